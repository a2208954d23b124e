// What every program and tool answers the same way: "--help" and "--version" given alone, and
// (for the tools) a bad command line named in one line.
#ifndef VELM_COMMON_PROGRAM_INFO_H
#define VELM_COMMON_PROGRAM_INFO_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"

// The project's version comes from the build (the VERSION of the CMake project) and nowhere else.
#ifndef VELM_VERSION
#error "VELM_VERSION is defined by the build from the project's version"
#endif

// Answers "--help" (printUsage's text on standard output) or "--version" (one line: the name and
// the version) when it is the whole command line, and then ends the process with status 0. Any
// other command line, however bad, is left to the caller, so that its own rules stay as they are.
inline void programAnswerHelpOrVersion(int argc, char **argv, const char *name,
                                       void (*printUsage)())
{
    if (argc != 2) {
        return;
    }
    if (strcmp(argv[1], "--help") == 0) {
        printUsage();
    } else if (strcmp(argv[1], "--version") == 0) {
        printf("%s %s\n", name, VELM_VERSION);
    } else {
        return;
    }
    exit(fflush(stdout) == 0 ? 0 : 1);
}

// A tool's bad command line: one line on standard error naming what is wrong, then status 1.
[[gnu::format(printf, 2, 3)]] [[noreturn]] inline void programBadArguments(const char *name,
                                                                           const char *format, ...)
{
    char problem[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(problem, sizeof problem, format, arguments);
    va_end(arguments);
    char message[1200];
    snprintf(message, sizeof message, "%s: %s; %s --help shows the usage\n", name, problem, name);
    fatalExit(message);
}

#endif
