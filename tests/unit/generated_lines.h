// Test helpers for generated spectra: gaussian lines {position, area},
// their counts in a channel, and the area a line of a significance needs.

#ifndef VORLEN_TEST_GENERATED_LINES_H
#define VORLEN_TEST_GENERATED_LINES_H

#include <cmath>
#include <cstddef>

#include "PeakModel.h"

struct Line {
    double position, area;
};

/* The line's counts in channel i: its gaussian of sigma integrated over
 * the channel. */
inline double
CountsInChannel(const Line &l, double sigma, size_t i)
{
    double a = (i - 0.5 - l.position) / (sigma * M_SQRT2);
    double b = (i + 0.5 - l.position) / (sigma * M_SQRT2);
    return l.area * 0.5 * (std::erf(b) - std::erf(a));
}

/* The area of a line of a significance: net area A over its standard
 * deviation sqrt(A + B), B the continuum counts within +-1 FWHM. */
inline double
AreaFor(double significance, double continuum, double fwhm)
{
    double s2 = significance * significance, b = continuum * 2 * fwhm;
    return s2 / 2 + std::sqrt(s2 * s2 / 4 + s2 * b);
}

#endif
