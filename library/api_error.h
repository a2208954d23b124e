// The C interface's error record filled from the status of the call that failed.
#ifndef VELM_LIBRARY_API_ERROR_H
#define VELM_LIBRARY_API_ERROR_H

#include "status.h"
#include "velm/velm.h"

static_assert(STATUS_MESSAGE_BYTES == VELM_API_MESSAGE_BYTES, "message sizes");
static_assert((int)STATUS_METADATA == (int)VELM_ERROR_METADATA, "status codes");

// Copies status into error (when not null); returns its code.
int apiError(VelmError *error, const Status *status);

// The same for a failure of the interface's own (a null pointer, a value out of range).
int apiFail(VelmError *error, int code, const char *message);

// Clears error (when not null) and returns VELM_OK.
int apiOk(VelmError *error);

#endif
