// Where the programs' warnings and reports go. Their place is standard output, but when an output
// file of the run is standard output itself (a pipe through "/dev/stdout"), text there would land
// inside the audio or metadata stream: the messages then go to standard error.
#ifndef VELM_COMMON_MESSAGE_STREAM_H
#define VELM_COMMON_MESSAGE_STREAM_H

#include <cstdio>

// Called with the name of every output file, before the first message is printed (the name may
// not exist yet: a new file cannot be standard output).
void messageStreamAvoidOutput(const char *path);

// Standard output, or standard error once an output was found to be standard output.
FILE *messageStream();

#endif
