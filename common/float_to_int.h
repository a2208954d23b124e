// Float-to-integer steps that are defined for every float, including NaN and infinities:
// the data files and the input audio come from outside the program, so no conversion may be
// undefined behaviour. NaN gives 0; values beyond the int32 range saturate to its ends.
#ifndef VELM_COMMON_FLOAT_TO_INT_H
#define VELM_COMMON_FLOAT_TO_INT_H

#include <cstdint>

int32_t floatToIntTrunc(float x);  // towards zero
int32_t floatToIntRound(float x);  // nearest, halves away from zero (roundf)
int32_t floatToIntFloor(float x);
int32_t floatToIntCeil(float x);

// Nearest 16-bit value of x (halves away from zero), saturated to -32768..32767; NaN gives 0.
int16_t floatToInt16Saturate(float x);

#endif
