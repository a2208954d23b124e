// Same-file checks on the identity the file system gives a file (device and inode number).
#include "file_guard.h"

#include <sys/stat.h>

#include "fatal.h"

// Inode numbers are unique only within one device, so both numbers must match before two names
// count as one file.
static bool sameRegularFile(const struct stat *a, const struct stat *b)
{
    return S_ISREG(a->st_mode) && S_ISREG(b->st_mode) && a->st_dev == b->st_dev &&
           a->st_ino == b->st_ino;
}

void fileGuardRefuseSameAsStream(const char *path, FILE *stream, const char *message)
{
    struct stat output;
    struct stat opened;
    // A null stream or a failed lookup, such as an output not created yet, ends the check without
    // an error. stat follows symbolic links, so a link compares as its target.
    if (stream == nullptr || stat(path, &output) != 0 || fstat(fileno(stream), &opened) != 0) {
        return;
    }
    if (sameRegularFile(&output, &opened)) {
        fatalExit(message);
    }
}

void fileGuardRefuseSamePaths(const char *path, const char *otherPath, const char *message)
{
    struct stat first;
    struct stat second;
    if (stat(path, &first) != 0 || stat(otherPath, &second) != 0) {
        return;
    }
    if (sameRegularFile(&first, &second)) {
        fatalExit(message);
    }
}

bool fileGuardIsStandardOutput(const char *path)
{
    struct stat named;
    struct stat standardOutput;
    // The && order keeps either struct from being read unless its call filled it; a closed
    // descriptor 1 gives false.
    return stat(path, &named) == 0 && fstat(1, &standardOutput) == 0 &&
           named.st_dev == standardOutput.st_dev && named.st_ino == standardOutput.st_ino;
}
