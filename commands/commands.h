/*
 * commands.h --
 *
 *	The command procedures that Tcl_AppInit registers.
 */

#ifndef VORLEN_COMMANDS_H
#define VORLEN_COMMANDS_H

#include <tcl.h>

extern "C" {
/* Takes its arguments as strings, the Tcl_CmdProc signature, so it is registered through
   Tcl_CreateCommand. */
int Set2DImageProc(ClientData clientData, Tcl_Interp *interp, int argc,
	const char *argv[]);
int Wave2DInPolygonProc(ClientData clientData, Tcl_Interp *interp, int argc,
	const char *argv[]);
int Wave2DProjectProc(ClientData clientData, Tcl_Interp *interp, int argc,
	const char *argv[]);
/* Expects argc of 6, command name included. The reduction finishes in scratch before an output is
   resized, so rvectors may name the input vectors; a result of 0 leaves them untouched. */
int Wave2DReduceProc(ClientData clientData, Tcl_Interp *interp, int argc,
	const char *argv[]);
int FitIterateProc(ClientData clientData, Tcl_Interp *interp, int argc,
	const char *argv[]);
/* Takes Tcl_Obj arguments, the Tcl_ObjCmdProc signature, which needs Tcl_CreateObjCommand instead. */
int SpectrumFileObjProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);
int PolyFitObjProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);
int PeakFindObjProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);
int SpectrumMathObjProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);
}

/* Arrays for vectors from Tcl's allocator from now on (Blocks.h). */
void InstallTclBlocks();

#endif /* VORLEN_COMMANDS_H */
