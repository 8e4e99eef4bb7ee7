/*
 * IsInsidePolygon.h --
 *
 *	Even-odd point-in-polygon test on plain arrays of doubles.
 */

#ifndef VORLEN_ISINSIDEPOLYGON_H
#define VORLEN_ISINSIDEPOLYGON_H

int IsInsidePolygon(double x, double y, double *xp, double *yp, int np);

#endif /* VORLEN_ISINSIDEPOLYGON_H */
