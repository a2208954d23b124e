// The stream of warnings and reports: decided by the identity of the output files.
#include "message_stream.h"

#include "file_guard.h"

static bool outputIsStandardOutput = false;

void messageStreamAvoidOutput(const char *path)
{
    if (fileGuardIsStandardOutput(path)) {
        outputIsStandardOutput = true;
    }
}

FILE *messageStream()
{
    return outputIsStandardOutput ? stderr : stdout;
}
