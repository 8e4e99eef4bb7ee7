// Test helpers for the peaks model: a layout from its three settings, and
// a point function of the layout a scope sets, for the code under test
// that takes a ModelFunction (data made from a model, finite differences).

#ifndef VORLEN_TEST_PEAK_LAYOUT_H
#define VORLEN_TEST_PEAK_LAYOUT_H

#include <vector>

#include "PeakModel.h"

inline PeakLayout gTestLayout;

struct LayoutScope {
    explicit LayoutScope(const PeakLayout &layout) { gTestLayout = layout; }
    ~LayoutScope() { gTestLayout = PeakLayout(); }
    LayoutScope(const LayoutScope &) = delete;
    LayoutScope &operator=(const LayoutScope &) = delete;
};

inline PeakLayout
Layout(int background, PeakShape shape, bool shared)
{
    PeakLayout layout;
    layout.background = background;
    layout.shape = shape;
    layout.sharedWidth = shared;
    return layout;
}

// peaks in the scope's layout at one x, a and dyda offset from 1.
inline void
peaks(double x, double *a, double *y, double *dyda, int na)
{
    std::vector<double> row(na > 0 ? na : 1);
    EvaluatePeaks(gTestLayout, a + 1, na, &x, 1, y, row.data());
    for (int j = 0; j < na; j++) {
	dyda[j + 1] = row[j];
    }
}

#endif // VORLEN_TEST_PEAK_LAYOUT_H
