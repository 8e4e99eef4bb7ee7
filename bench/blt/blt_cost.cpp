/*
 * blt_cost.cpp --
 *
 *	What BLT's vector interface costs per call at the size of a 4096 x
 *	4096 matrix: Blt_GetVector, the id-based lookup, and
 *	Blt_ResizeVector, each on a vector of 16,777,216 values with the
 *	Tcl array variable that "blt::vector create" links to it. Prints the
 *	median of several calls of each, in milliseconds.
 *
 *	Usage: build/bench/vorlen_bltcost ?values?
 */

#include <tcl.h>
#include <tk.h>
#include <bltVector.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

double
MedianMs(int runs, const std::function<void()> &call)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; r++) {
	auto t0 = std::chrono::steady_clock::now();
	call();
	auto t1 = std::chrono::steady_clock::now();
	ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

int
Fail(Tcl_Interp *interp)
{
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    return 1;
}

} // namespace

int
main(int argc, char **argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 4096L * 4096L;
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
	return Fail(interp);
    }
    std::string script = "package require BLT; blt::vector create ::v("
	    + std::to_string(n) + "); ::v seq 0 " + std::to_string(n - 1)
	    + "; blt::vector create ::w(" + std::to_string(n) + ")";
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
	return Fail(interp);
    }
    char name[] = "::v";
    char wName[] = "::w";
    Blt_Vector *vecPtr = nullptr;
    const int runs = 9;

    double get = MedianMs(runs, [&] { Blt_GetVector(interp, name, &vecPtr); });
    double exists = MedianMs(runs, [&] { Blt_VectorExists(interp, name); });
    double allocId = MedianMs(runs, [&] {
	Blt_FreeVectorId(Blt_AllocVectorId(interp, name));
    });
    double byId = MedianMs(runs, [&] {
	Blt_VectorId id = Blt_AllocVectorId(interp, name);
	Blt_GetVectorById(interp, id, &vecPtr);
	Blt_FreeVectorId(id);
    });
    Blt_GetVector(interp, wName, &vecPtr);
    double resizeSame = MedianMs(runs, [&] {
	Blt_ResizeVector(vecPtr, vecPtr->numValues);
    });
    // Growth to n after a cut to 0 (BLT keeps no spare storage when a
    // vector is cut), then the cut alone.
    double resizeGrow = MedianMs(runs, [&] {
	Blt_ResizeVector(vecPtr, 0);
	Blt_ResizeVector(vecPtr, static_cast<int>(n));
    });
    std::vector<double> cuts;
    for (int r = 0; r < runs; r++) {
	Blt_ResizeVector(vecPtr, static_cast<int>(n));
	auto t0 = std::chrono::steady_clock::now();
	Blt_ResizeVector(vecPtr, static_cast<int>(n / 2));
	auto t1 = std::chrono::steady_clock::now();
	cuts.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(cuts.begin(), cuts.end());
    const double resizeCut = cuts[cuts.size() / 2];
    // The flush of the array variable: elements read through it are
    // cached there and cleared on every change.
    double resizeCached = MedianMs(runs, [&] {
	Tcl_Eval(interp, "set ::w(0); set ::w(1); set ::w(2)");
	Blt_ResizeVector(vecPtr, vecPtr->numValues);
    });
    std::printf("values %ld, medians of %d calls\n", n, runs);
    std::printf("Blt_GetVector                           %8.3f ms\n", get);
    std::printf("Blt_VectorExists                        %8.3f ms\n", exists);
    std::printf("Blt_AllocVectorId + Blt_FreeVectorId    %8.3f ms\n", allocId);
    std::printf("Blt_AllocVectorId + GetVectorById + Free %7.3f ms\n", byId);
    std::printf("Blt_ResizeVector to its own length      %8.3f ms\n", resizeSame);
    std::printf("Blt_ResizeVector 0, then n              %8.3f ms\n", resizeGrow);
    std::printf("Blt_ResizeVector n to n/2               %8.3f ms\n", resizeCut);
    std::printf("3 elements read, Blt_ResizeVector same  %8.3f ms\n", resizeCached);
    Tcl_DeleteInterp(interp);
    return 0;
}
