// Small helpers every test suite may need.
#ifndef VELM_TESTS_TEST_UTIL_H
#define VELM_TESTS_TEST_UTIL_H

#include <cmath>

// Great-circle angle in degrees between (azimuth, elevation) pairs given in degrees.
inline double angleBetween(double az1, double el1, double az2, double el2)
{
    const double d = M_PI / 180.0;
    const double c =
        std::sin(el1 * d) * std::sin(el2 * d) + std::cos(el1 * d) * std::cos(el2 * d) * std::cos((az1 - az2) * d);
    return std::acos(std::fmin(1.0, std::fmax(-1.0, c))) / d;
}

#endif
