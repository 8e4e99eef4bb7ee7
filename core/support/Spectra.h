/*
 * Spectra.h --
 *
 *	Facts about spectra that every core, the glue and (through the
 *	commands) the scripts share, each said once here.
 */

#ifndef VORLEN_SPECTRA_H
#define VORLEN_SPECTRA_H

#include <algorithm>
#include <cmath>

/* Channel coordinates and channel counts per axis stay below this. */
constexpr long kMaxChannelsPerAxis = 65536;

/*
 * The variance of counts without an error of their own: the counts, but
 * at least 1, so that an empty channel still weighs something.
 */
inline double
CountsVariance(double y)
{
    return std::max(y, 1.0);
}

/* sqrt(max(y, 1)): the sigma a spectrum read without one gets. */
inline double
CountsSigma(double y)
{
    return std::sqrt(CountsVariance(y));
}

#endif /* VORLEN_SPECTRA_H */
