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
#include <cstring>
#include <string>

#include "commands.h"

extern "C" int Tcl_AppInit(Tcl_Interp *interp);
static int HelpAppInit(Tcl_Interp *interp);
static bool AsksForHelp(int argc, char **argv);
static std::string StartupScript();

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
 *	system encoding from the locale and [info nameofexecutable]. A
 *	request for the usage goes to Tcl's main loop instead (which ends
 *	the process too), without Tk, which cannot start without a display.
 *
 *----------------------------------------------------------------------
 */

int
main(int argc, char **argv)
{
    std::signal(SIGXFSZ, SIG_IGN);
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (AsksForHelp(argc, argv)) {
	Tcl_MainEx(argc, argv, HelpAppInit, interp);
    }
    Tk_MainEx(argc, argv, Tcl_AppInit, interp);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * AsksForHelp --
 *
 *	Whether the command line is "vorlen ?.../Main.tcl? --help ...":
 *	the application's start-up script, named or not, asked for its
 *	usage. Any other script keeps Tk, whatever its arguments.
 *
 *----------------------------------------------------------------------
 */

static bool
AsksForHelp(int argc, char **argv)
{
    int first = 1;
    if (argc > 1 && argv[1][0] != '-') {
	const char *slash = std::strrchr(argv[1], '/');
	if (std::strcmp(slash ? slash + 1 : argv[1], "Main.tcl") != 0) {
	    return false;
	}
	first = 2;
    }
    return argc > first && std::strcmp(argv[first], "--help") == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * StartupScript --
 *
 *	$VorlenHome/Main.tcl, or Main.tcl in the current directory when
 *	VorlenHome is not set. The directory is used as given: no separator
 *	is removed or added. The path is composed in a string, so a
 *	VorlenHome of any length fits.
 *
 *----------------------------------------------------------------------
 */

static std::string
StartupScript()
{
    const char *home = std::getenv("VorlenHome");
    return home ? std::string(home) + "/Main.tcl" : "Main.tcl";
}

/*
 *----------------------------------------------------------------------
 *
 * HelpAppInit --
 *
 *	Initialises Tcl alone for "--help" and names the start-up script as
 *	Tcl_AppInit does; without a script on the command line that script
 *	is run, as Tk's shell would run it, and prints the usage.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with Tcl's message.
 *
 * Side effects:
 *	Sets the global tcl_rcFileName and, when none was given, the
 *	start-up script.
 *
 *----------------------------------------------------------------------
 */

static int
HelpAppInit(Tcl_Interp *interp)
{
    if (Tcl_Init(interp) == TCL_ERROR) {
	return TCL_ERROR;
    }
    std::string path = StartupScript();
    Tcl_SetVar(interp, "tcl_rcFileName", path.c_str(), TCL_GLOBAL_ONLY);
    if (Tcl_GetStartupScript(nullptr) == nullptr) {
	Tcl_SetStartupScript(Tcl_NewStringObj(path.c_str(), -1), nullptr);
    }
    return TCL_OK;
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
 *	SpectrumFile, Wave2DReduce, PolyFit, PeakFind, SpectrumMath, PeakFit
 *	and CurveFit and sets the global tcl_rcFileName.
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
    Tcl_CreateObjCommand(interp, "PeakFit", PeakFitObjProc, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "CurveFit", CurveFitObjProc, nullptr, nullptr);

    std::string path = StartupScript();
    Tcl_SetVar(interp, "tcl_rcFileName", path.c_str(), TCL_GLOBAL_ONLY);
    return TCL_OK;
}
