// Refusal to open an output over a file the run reads or writes already: a recording given twice on
// the command line must not be truncated before it is read.
#ifndef VELM_COMMON_FILE_GUARD_H
#define VELM_COMMON_FILE_GUARD_H

#include <cstdio>

// The two messages, one line each.
constexpr const char *FILE_GUARD_SAME_AS_INPUT = "Output file is the same as an input file\n";
constexpr const char *FILE_GUARD_SAME_OUTPUTS = "Output files are the same file\n";

// Fatal with message when path names an existing regular file that is the file open in stream:
// same device and inode, so hard links, symbolic links and other spellings of the name are caught.
// A path that does not exist yet, devices, pipes and FIFOs pass (two outputs to /dev/null stay
// allowed). Called before the output is created or truncated.
void fileGuardRefuseSameAsStream(const char *path, FILE *stream, const char *message);

// The same for two names, before either is opened.
void fileGuardRefuseSamePaths(const char *path, const char *otherPath, const char *message);

// True when path names the file open on descriptor 1 (same device and inode, any kind of file:
// "/dev/stdout" on a pipe, or the file standard output is redirected to).
bool fileGuardIsStandardOutput(const char *path);

#endif
