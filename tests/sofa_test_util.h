// The measured HRIR set hrir.bin is designed from, read raw with libmysofa, and the cues of its
// measurement nearest to a direction: the reference of the HRIR and binaural tests.
#ifndef VELM_TESTS_SOFA_TEST_UTIL_H
#define VELM_TESTS_SOFA_TEST_UTIL_H

#include <mysofa.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lib_hrir_measure.h"

// The SOFA set at its own rate, ears ordered left, right.
struct Measured {
    double rate = 0;
    int taps = 0;
    std::vector<double> directions;  // [measurement][azimuth, elevation], degrees
    std::vector<float> ir;           // [measurement][ear][tap]
};

inline bool loadMeasured(Measured *set)
{
    int err = 0;
    MYSOFA_HRTF *hrtf = mysofa_load(VELM_HRIR_SOFA, &err);
    if (!hrtf || hrtf->R != 2 || hrtf->ReceiverPosition.elements < 6)
        return false;
    set->rate = hrtf->DataSamplingRate.values[0];
    set->taps = (int)hrtf->N;
    const bool swap = hrtf->ReceiverPosition.values[4] > hrtf->ReceiverPosition.values[1];
    const char *type = "";
    for (MYSOFA_ATTRIBUTE *a = hrtf->SourcePosition.attributes; a; a = a->next)
        if (strcmp(a->name, "Type") == 0)
            type = a->value;
    const bool cartesian = strcmp(type, "cartesian") == 0;
    for (unsigned d = 0; d < hrtf->M; d++) {
        const float *p = hrtf->SourcePosition.values + 3 * d;
        double az = p[0], el = p[1];
        if (cartesian) {
            az = std::atan2(p[1], p[0]) * 180.0 / M_PI;
            el = std::atan2(p[2], std::hypot(p[0], p[1])) * 180.0 / M_PI;
        }
        set->directions.push_back(az);
        set->directions.push_back(el);
        for (int j = 0; j < 2; j++) {
            const float *x = hrtf->DataIR.values + ((size_t)d * 2 + (swap ? 1 - j : j)) * hrtf->N;
            set->ir.insert(set->ir.end(), x, x + hrtf->N);
        }
    }
    mysofa_free(hrtf);
    return true;
}

// Cues of the measurement nearest to (azimuth, elevation); its distance goes to *distance.
inline HrirCues measuredCues(const Measured &set, double azimuth, double elevation,
                             double *distance)
{
    const int d = hrirNearestDirection(set.directions.data(), (int)set.directions.size() / 2,
                                       azimuth, elevation, distance);
    HrirCues cues;
    const float *left = &set.ir[(size_t)2 * d * set.taps];
    hrirMeasureCues(left, left + set.taps, set.taps, set.rate, &cues);
    return cues;
}

#endif
