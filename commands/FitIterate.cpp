/*
 * FitIterate.cpp -- placeholder until the command is built.
 */

#include "commands.h"

extern "C" int
FitIterateProc(ClientData, Tcl_Interp *interp, int, const char *[])
{
    Tcl_SetResult(interp, const_cast<char *>("FitIterate is not built yet"),
	    TCL_STATIC);
    return TCL_ERROR;
}
