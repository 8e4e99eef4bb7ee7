/*
 * Wave2DInPolygon.cpp -- placeholder until the command is built.
 */

#include "commands.h"

extern "C" int
Wave2DInPolygonProc(ClientData, Tcl_Interp *interp, int, const char *[])
{
    Tcl_SetResult(interp, const_cast<char *>("Wave2DInPolygon is not built yet"),
	    TCL_STATIC);
    return TCL_ERROR;
}
