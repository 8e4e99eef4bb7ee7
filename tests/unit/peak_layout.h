// Test helpers for the process-wide peaks layout: a scope that sets it and
// puts the default back, and a layout from its three settings.

#ifndef VORLEN_TEST_PEAK_LAYOUT_H
#define VORLEN_TEST_PEAK_LAYOUT_H

#include "models.h"

struct LayoutScope {
    explicit LayoutScope(const PeakLayout &layout) { gPeakLayout = layout; }
    ~LayoutScope() { gPeakLayout = PeakLayout(); }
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

#endif // VORLEN_TEST_PEAK_LAYOUT_H
