// Short complex DFTs for the filter bank's modulation: the straight-line modules of 5, 8, 10,
// 16, 20 and 30 points (plus the 15-point module inside the 30-point one) on floats, and their
// dispatch. Nothing on the heap.
#include "fft.h"

#include "fft_internal.h"

typedef float FftReal;
#include "fft_modules.h"

void complexFft15(float *data)
{
    fft15(data);
}

void complexFft(float *data, int32_t length)
{
    switch (length) {
    case 5:
        fft5(data, 1);
        break;
    case 8:
        fft8(data);
        break;
    case 10:
        fft10(data);
        break;
    case 16:
        fft16(data);
        break;
    case 20:
        fft20(data);
        break;
    case 30:
        fft30(data);
        break;
    default:
        break;
    }
}
