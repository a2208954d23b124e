// The outcome of a set-up or frame call that can fail: a code and the line the programs print for
// it. The code's values are the C interface's VelmStatus values; the programs print the message
// and exit with status 1, the library hands both to its caller.
#ifndef VELM_COMMON_STATUS_H
#define VELM_COMMON_STATUS_H

#include <cstdint>

enum StatusCode : int32_t {
    STATUS_OK = 0,
    STATUS_ARGUMENT = 1,    // a null pointer, an unknown mode, a value out of its range
    STATUS_MEMORY = 2,      // a reservation failed
    STATUS_DATA_OPEN = 3,   // a data file is missing or unreadable
    STATUS_DATA_SHORT = 4,  // a data file holds fewer values than it must
    STATUS_DATA_RANGE = 5,  // a data file holds values its content cannot have
    STATUS_METADATA = 6,    // a metadata frame is short or is not ours
};

constexpr int STATUS_MESSAGE_BYTES = 256;

struct Status {
    int32_t code;                        // StatusCode
    char message[STATUS_MESSAGE_BYTES];  // ends in a newline; empty with STATUS_OK
};

// Fills status (when not null) with code and message and returns false, so that a failing path
// reads `return statusFail(status, ...)`.
bool statusFail(Status *status, int32_t code, const char *message);

// Clears status (when not null) to STATUS_OK and returns true.
bool statusOk(Status *status);

#endif
