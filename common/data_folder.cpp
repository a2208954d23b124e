// The data-folder search. The install's layout is known at configure time only as relative paths
// (from the bin and lib folders to the data folder), so the install can be moved as a whole.
#include "data_folder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Set by the build from the install directories; the defaults are the usual layout.
#ifndef VELM_BIN_TO_DATA
#define VELM_BIN_TO_DATA "../share/velm"
#endif
#ifndef VELM_LIB_TO_DATA
#define VELM_LIB_TO_DATA "../share/velm"
#endif

// folder of file (its text up to the last '/') joined with relative into out; empty out when the
// result does not fit or file has no folder.
static void besideFile(const char *file, const char *relative, char *out)
{
    out[0] = '\0';
    const char *slash = strrchr(file, '/');
    if (slash == nullptr) {
        return;
    }
    const size_t folderBytes = (size_t)(slash - file);
    if (folderBytes + 1 + strlen(relative) + 1 > DATA_FOLDER_PATH_BYTES) {
        return;
    }
    memcpy(out, file, folderBytes);
    out[folderBytes] = '/';
    strcpy(out + folderBytes + 1, relative);
}

void dataFolderOfProgram(DataFolder *folder)
{
    folder->given[0] = '\0';
    folder->install[0] = '\0';
    char executable[DATA_FOLDER_PATH_BYTES];
    const ssize_t got = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (got <= 0) {
        return;
    }
    executable[got] = '\0';
    besideFile(executable, VELM_BIN_TO_DATA, folder->install);
}

bool dataFolderOfLibrary(DataFolder *folder, const char *given)
{
    folder->given[0] = '\0';
    folder->install[0] = '\0';
    if (given != nullptr) {
        if (given[0] == '\0' || strlen(given) >= DATA_FOLDER_PATH_BYTES) {
            return false;
        }
        strcpy(folder->given, given);
        return true;
    }
    Dl_info info;
    if (dladdr((void *)&dataFolderOfLibrary, &info) != 0 && info.dli_fname != nullptr) {
        besideFile(info.dli_fname, VELM_LIB_TO_DATA, folder->install);
    }
    return true;
}

static FILE *openIn(const char *folder, const char *name)
{
    char path[DATA_FOLDER_PATH_BYTES + 64];
    const size_t folderBytes = strlen(folder), nameBytes = strlen(name);
    if (folderBytes + 1 + nameBytes + 1 > sizeof path) {
        return nullptr;
    }
    memcpy(path, folder, folderBytes);
    path[folderBytes] = '/';
    memcpy(path + folderBytes + 1, name, nameBytes + 1);
    return fopen(path, "rb");
}

FILE *dataFolderOpen(const DataFolder *folder, const char *name)
{
    if (folder != nullptr && folder->given[0] != '\0') {
        return openIn(folder->given, name);
    }
    FILE *file = fopen(name, "rb");
    if (file == nullptr && folder != nullptr && folder->install[0] != '\0') {
        file = openIn(folder->install, name);
    }
    return file;
}
