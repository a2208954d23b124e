// Where the data files are read from: a folder the caller names, or the search of the programs
// and the library: the working directory first, then the data folder of the install they belong
// to, found relative to the executable or to the shared library (so a moved prefix still works).
#ifndef VELM_COMMON_DATA_FOLDER_H
#define VELM_COMMON_DATA_FOLDER_H

#include <cstdio>

constexpr int DATA_FOLDER_PATH_BYTES = 4096;

struct DataFolder {
    char given[DATA_FOLDER_PATH_BYTES];    // not empty: the one folder read
    char install[DATA_FOLDER_PATH_BYTES];  // searched after the working directory; empty: none
};

// The search of the programs: the install's data folder beside the running executable.
void dataFolderOfProgram(DataFolder *folder);

// given when not null; otherwise the search with the install's data folder beside the shared
// library this function is part of. False for a given name that is empty or too long to hold.
bool dataFolderOfLibrary(DataFolder *folder, const char *given);

// Opens the data file name for reading from folder (null: the working directory only, as the
// tests and benchmarks read their build's data); null when no folder searched holds it.
FILE *dataFolderOpen(const DataFolder *folder, const char *name);

#endif
