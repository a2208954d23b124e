// Error records of the C interface.
#include "api_error.h"

#include <cstring>

// Every way out of the interface fills the caller's optional record and returns its code, so
// callers can end in one return; apiFail builds a Status so that apiError does all failure
// copying.
int apiError(VelmError *error, const Status *status)
{
    if (error != nullptr) {
        error->code = status->code;
        memcpy(error->message, status->message, sizeof error->message);
    }
    return status->code;
}

int apiFail(VelmError *error, int code, const char *message)
{
    Status status;
    statusFail(&status, code, message);
    return apiError(error, &status);
}

int apiOk(VelmError *error)
{
    if (error != nullptr) {
        error->code = VELM_OK;
        error->message[0] = '\0';
    }
    return VELM_OK;
}
