// Fatal error reporting.
#include "fatal.h"

#include <cstdio>
#include <cstdlib>

#include "progress.h"

void fatalExit(const char *message)
{
    // A progress line on the terminal would otherwise run into the message.
    progressClearShown();
    fputs(message, stderr);
    exit(1);
}
