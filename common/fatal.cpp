// Fatal error reporting.
#include "fatal.h"

#include <cstdio>
#include <cstdlib>

void fatalExit(const char *message)
{
    fputs(message, stderr);
    exit(1);
}
