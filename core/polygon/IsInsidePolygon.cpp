/*
 * IsInsidePolygon.cpp --
 *
 *	The crossing-number test of Wave2DInPolygon. It decides the side of
 *	each crossing by comparing two products, so it never divides and
 *	needs no tolerance; a NaN coordinate simply makes its comparisons
 *	false.
 */

#include "IsInsidePolygon.h"

/*
 *----------------------------------------------------------------------
 *
 * IsInsidePolygon --
 *
 *	Counts the edges of the closed polygon (xp[k], yp[k]), k = 0 ..
 *	np-1, that cross the horizontal ray from (x, y) towards increasing
 *	x. A vertex whose y equals the test y counts as upper, so a rising
 *	edge through the point is crossed and a falling one is not.
 *
 * Results:
 *	1 when the count is odd (inside), 0 otherwise; 0 for np == 0
 *	without reading any vertex.
 *
 * Side effects:
 *	None.
 *
 *----------------------------------------------------------------------
 */

int
IsInsidePolygon(double x, double y, double *xp, double *yp, int np)
{
    if (np == 0) {
	return 0;
    }
    int inside = 0;

    /* The closing edge, last vertex to first, is taken first. */
    double vtx0 = xp[np - 1];
    double vty0 = yp[np - 1];
    int yflag0 = (vty0 >= y);
    for (int k = 0; k < np; k++) {
	double vtx1 = xp[k];
	double vty1 = yp[k];
	int yflag1 = (vty1 >= y);
	if (yflag0 != yflag1) {
	    /*
	     * The edge straddles the line: the sign test below is the
	     * crossing abscissa compared with x, multiplied out so that
	     * nothing is divided.
	     */
	    double l = (vty1 - y) * (vtx0 - vtx1);
	    double r = (vtx1 - x) * (vty0 - vty1);
	    if ((l >= r) == (yflag1 != 0)) {
		inside = !inside;
	    }
	}
	vtx0 = vtx1;
	vty0 = vty1;
	yflag0 = yflag1;
    }
    return inside;
}
