/*
 * Set2DImage.cpp -- placeholder until the command is built.
 */

#include "commands.h"

extern "C" int
Set2DImageProc(ClientData, Tcl_Interp *interp, int, const char *[])
{
    Tcl_SetResult(interp, const_cast<char *>("Set2DImage is not built yet"),
	    TCL_STATIC);
    return TCL_ERROR;
}
