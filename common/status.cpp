// Failure records.
#include "status.h"

#include <cstdio>

bool statusFail(Status *status, int32_t code, const char *message)
{
    if (status != nullptr) {
        status->code = code;
        // Keeps at most 255 characters plus the terminator, so a longer message loses its final
        // newline; "%s" prints percent signs literally.
        snprintf(status->message, sizeof status->message, "%s", message);
    }
    return false;
}

bool statusOk(Status *status)
{
    if (status != nullptr) {
        status->code = STATUS_OK;
        // Empties the string only; bytes of an earlier message remain after the terminator.
        status->message[0] = '\0';
    }
    return true;
}
