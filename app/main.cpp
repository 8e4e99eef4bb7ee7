/*
 * main.cpp --
 *
 *	Process entry and application initialisation of Vorlen: a Tk shell
 *	with the compiled commands of the spectrum-analysis application,
 *	whose start-up script is found through VorlenHome.
 */

#include <tcl.h>
#include <tk.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "commands.h"

extern "C" int Tcl_AppInit(Tcl_Interp *interp);

/*
 *----------------------------------------------------------------------
 *
 * main --
 *
 *	Creates the interpreter and hands it to Tk's main loop together with
 *	the unchanged command line.
 *
 * Results:
 *	None in practice: Tk_MainEx ends the process itself.
 *
 * Side effects:
 *	SIGXFSZ is ignored, so that a write past the file-size limit fails
 *	with EFBIG, an error the scripts see as they see a full disk, instead
 *	of ending the process with the unsaved work. Tcl_FindExecutable
 *	comes before any other Tcl call, as in Tk's own shell: it sets the
 *	system encoding from the locale and [info nameofexecutable].
 *
 *----------------------------------------------------------------------
 */

int
main(int argc, char **argv)
{
    std::signal(SIGXFSZ, SIG_IGN);
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tk_MainEx(argc, argv, Tcl_AppInit, interp);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * Tcl_AppInit --
 *
 *	Initialises Tcl and Tk, registers the application's commands and
 *	names the start-up script: $VorlenHome/Main.tcl, or Main.tcl in the
 *	current directory when VorlenHome is not set.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with Tcl's or Tk's message when either fails to
 *	initialise.
 *
 * Side effects:
 *	Creates Set2DImage, Wave2DInPolygon, FitIterate, Wave2DProject,
 *	SpectrumFile, Wave2DReduce, PolyFit, PeakFind and SpectrumMath and
 *	sets the global tcl_rcFileName.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Tcl_AppInit(Tcl_Interp *interp)
{
    if (Tcl_Init(interp) == TCL_ERROR) {
	return TCL_ERROR;
    }
    if (Tk_Init(interp) == TCL_ERROR) {
	return TCL_ERROR;
    }
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);

    /* Before any command makes an array a vector will own. */
    InstallTclBlocks();

    Tcl_CreateCommand(interp, "Set2DImage", Set2DImageProc, nullptr, nullptr);
    Tcl_CreateCommand(interp, "Wave2DInPolygon", Wave2DInPolygonProc, nullptr,
	    nullptr);
    Tcl_CreateCommand(interp, "FitIterate", FitIterateProc, nullptr, nullptr);
    Tcl_CreateCommand(interp, "Wave2DProject", Wave2DProjectProc, nullptr,
	    nullptr);
    Tcl_CreateObjCommand(interp, "SpectrumFile", SpectrumFileObjProc, nullptr,
	    nullptr);
    Tcl_CreateCommand(interp, "Wave2DReduce", Wave2DReduceProc, nullptr,
	    nullptr);
    Tcl_CreateObjCommand(interp, "PolyFit", PolyFitObjProc, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "PeakFind", PeakFindObjProc, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "SpectrumMath", SpectrumMathObjProc, nullptr,
	    nullptr);

    /*
     * The directory is used as given: no separator is removed or added.
     * The path is composed in a string, so a VorlenHome of any length fits.
     */

    const char *home = std::getenv("VorlenHome");
    std::string path = home ? std::string(home) + "/Main.tcl" : "Main.tcl";
    Tcl_SetVar(interp, "tcl_rcFileName", path.c_str(), TCL_GLOBAL_ONLY);
    return TCL_OK;
}
