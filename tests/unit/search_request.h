// Test helper for the peak search: a request over a whole spectrum.

#ifndef VORLEN_TEST_SEARCH_REQUEST_H
#define VORLEN_TEST_SEARCH_REQUEST_H

#include <vector>

#include "PeakSearch.h"

/* A search over the whole spectrum (fwhm 0: estimated). */
inline PeakSearchRequest
Whole(const std::vector<double> &y, double fwhm)
{
    PeakSearchRequest req;
    req.y = y.data();
    req.count = y.size();
    req.hi = y.size() - 1;
    req.fwhm = fwhm;
    return req;
}

#endif
