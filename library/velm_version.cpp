// The library's version: the project's, as every program prints it for --version.
#include "velm/velm.h"

const char *velm_version(void)
{
    return VELM_VERSION;
}
