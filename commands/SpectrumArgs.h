/*
 * SpectrumArgs.h --
 *
 *	Reading a spectrum argument {x y ?sigma?} (BLT vector names) into
 *	plain arrays, for the commands that compute on whole spectra.
 */

#ifndef VORLEN_SPECTRUMARGS_H
#define VORLEN_SPECTRUMARGS_H

#include <tcl.h>
#include <bltVector.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "TclGlue.h"
#include "VectorLookup.h"

struct SpectrumData {
    std::vector<double> x, y;
    std::vector<double> sigma;	/* empty when the spectrum has none */
};

/*
 * GetSpectrum --
 *	Copies the spectrum's values: as many points as x holds; y and
 *	sigma must hold at least as many. The copies are taken at once, so
 *	nothing is held across later Tcl calls.
 */

inline int
GetSpectrum(Tcl_Interp *interp, Tcl_Obj *spectrumObj, SpectrumData &data)
{
    int count;
    Tcl_Obj **names;
    if (Tcl_ListObjGetElements(interp, spectrumObj, &count, &names) != TCL_OK) {
	return TCL_ERROR;
    }
    if (count != 2 && count != 3) {
	SetStaticResult(interp, "a spectrum is a list of two or three vector names {x y ?sigma?}");
	return TCL_ERROR;
    }
    std::vector<double> *targets[3] = {&data.x, &data.y, &data.sigma};
    const char *roles[3] = {"x", "y", "sigma"};
    size_t length = 0;
    for (int i = 0; i < count; i++) {
	/* without Blt_GetVector's pass over every value for its range */
	Blt_Vector *vecPtr = LookupVector(interp, Tcl_GetString(names[i]));
	if (vecPtr == nullptr) {
	    return TCL_ERROR;
	}
	if (i == 0) {
	    length = static_cast<size_t>(vecPtr->numValues);
	} else if (static_cast<size_t>(vecPtr->numValues) < length) {
	    SetCopiedResult(interp, std::string("the ") + roles[i] + " vector \"" +
		    Tcl_GetString(names[i]) + "\" is shorter than x");
	    return TCL_ERROR;
	}
	targets[i]->assign(vecPtr->valueArr, vecPtr->valueArr + length);
    }
    return TCL_OK;
}

/*
 * GetDecimal --
 *	A number written in decimal: sign, digits, point, exponent. Tcl's own
 *	conversions also take hexadecimal, octal-looking integers ("010" is
 *	8) and "Inf", none of which a user means in a spectrum's options.
 */

inline bool
IsDecimal(const char *text, bool integer)
{
    const char *c = text;
    if (*c == '+' || *c == '-') {
	c++;
    }
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*c))) {
	c++;
	digits++;
    }
    if (!integer && *c == '.') {
	c++;
	while (std::isdigit(static_cast<unsigned char>(*c))) {
	    c++;
	    digits++;
	}
    }
    if (digits == 0) {
	return false;
    }
    if (!integer && (*c == 'e' || *c == 'E')) {
	c++;
	if (*c == '+' || *c == '-') {
	    c++;
	}
	if (!std::isdigit(static_cast<unsigned char>(*c))) {
	    return false;
	}
	while (std::isdigit(static_cast<unsigned char>(*c))) {
	    c++;
	}
    }
    return *c == '\0';
}

inline int
GetDecimal(Tcl_Interp *interp, Tcl_Obj *obj, const char *what, double &value)
{
    const char *text = Tcl_GetString(obj);
    if (!IsDecimal(text, false)) {
	SetCopiedResult(interp, std::string(what) + ": \"" + text + "\" is not a number");
	return TCL_ERROR;
    }
    value = std::strtod(text, nullptr);
    return TCL_OK;
}

inline int
GetDecimalInt(Tcl_Interp *interp, Tcl_Obj *obj, const char *what, int &value)
{
    const char *text = Tcl_GetString(obj);
    long v = std::strtol(text, nullptr, 10);
    if (!IsDecimal(text, true) || v < -1000000 || v > 1000000) {
	SetCopiedResult(interp, std::string(what) + ": \"" + text + "\" is not a decimal integer");
	return TCL_ERROR;
    }
    value = static_cast<int>(v);
    return TCL_OK;
}

/* Results: a list of doubles, and one dict entry. */

inline Tcl_Obj *
DoubleList(const double *values, size_t count)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (size_t i = 0; i < count; i++) {
	Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(values[i]));
    }
    return list;
}

inline void
Put(Tcl_Obj *dict, const char *key, Tcl_Obj *value)
{
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
}

#endif /* VORLEN_SPECTRUMARGS_H */
