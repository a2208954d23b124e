// The single exit path for fatal errors: one fixed line on standard error, exit status 1.
#ifndef VELM_COMMON_FATAL_H
#define VELM_COMMON_FATAL_H

// Writes message (which carries its own newline) to standard error and ends the process with
// status 1. Open output streams are flushed by exit(), so output written so far stays.
[[noreturn]] void fatalExit(const char *message);

#endif
