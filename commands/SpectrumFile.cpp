/*
 * SpectrumFile.cpp --
 *
 *	The SpectrumFile command: reads spectrum files into BLT vectors and
 *	writes vectors as spectrum files. The formats are SpectrumFileCore's;
 *	this file parses the words, runs the progress script and commits.
 *
 *	A read fills malloc'd arrays that the vectors then adopt whole with
 *	Blt_ResetVector, so no vector changes until the whole file has been
 *	read, and the values are never copied.
 */

#include <tcl.h>
#include <bltVector.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "SpectrumFileCore.h"
#include "TclGlue.h"
#include "VectorLookup.h"
#include "commands.h"

namespace {

/* Every error carries {SPECTRUMFILE KIND}; see the README. */
const char kCommand[] = "SPECTRUMFILE";

void
SetError(Tcl_Interp *interp, const std::string &message, const char *code)
{
    CommandError(interp, kCommand, code, message);
}

/* A word of the call that Tcl or BLT refused, with its message. */
int
UsageError(Tcl_Interp *interp)
{
    return CommandError(interp, kCommand, "USAGE");
}

/* A writable copy of a vector name: Blt_GetVector cuts it in place. */
std::vector<char>
NameCopy(const char *name)
{
    return std::vector<char>(name, name + std::strlen(name) + 1);
}

/* Fails when name is taken by a command that is no vector. */
int
CheckVectorName(Tcl_Interp *interp, const char *name)
{
    std::vector<char> copy = NameCopy(name);
    if (*name == '\0') {
	SetError(interp, "empty vector name", "USAGE");
	return TCL_ERROR;
    }
    if (Blt_VectorExists(interp, copy.data())) {
	return TCL_OK;
    }
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, name, &info)) {
	SetError(interp, std::string("\"") + name
		+ "\" is a command, not a vector", "USAGE");
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * Hands values to the vector called name, creating it when it does not
 * exist. The vector is looked up here, at the moment of use: an earlier
 * reset may have run scripts that deleted or replaced it.
 */

int
CommitVector(Tcl_Interp *interp, const char *name, DoubleArray &values)
{
    std::vector<char> copy = NameCopy(name);
    Blt_Vector *vecPtr = nullptr;
    if (Blt_VectorExists(interp, copy.data())) {
	if (Blt_GetVector(interp, copy.data(), &vecPtr) != TCL_OK) {
	    return CommandError(interp, kCommand, "VECTOR");
	}
    } else if (Blt_CreateVector(interp, copy.data(), 0, &vecPtr) != TCL_OK) {
	return CommandError(interp, kCommand, "VECTOR");
    }
    if (values.capacity() == 0) {
	values.Reserve(1);	/* BLT wants an array even for no values. */
    }
    int length = (int) values.size(), size = (int) values.capacity();
    double *block = values.data();
    /* The block is Tcl's (Blocks.h): the vector owns it as its own. */
    if (Blt_ResetVector(vecPtr, block, length, size, TCL_DYNAMIC) != TCL_OK) {
	return CommandError(interp, kCommand, "VECTOR");
    }
    values.Release();
    return TCL_OK;
}

/* The progress script and what it last returned. */
struct Progress {
    Tcl_Interp *interp;
    Tcl_Obj *script;
    int code = TCL_OK;
};

bool
RunProgress(void *clientData, double fraction)
{
    Progress *progress = static_cast<Progress *>(clientData);
    Tcl_Obj *command = Tcl_DuplicateObj(progress->script);
    Tcl_IncrRefCount(command);
    Tcl_AppendToObj(command, " ", 1);
    Tcl_Obj *value = Tcl_NewDoubleObj(fraction);
    Tcl_IncrRefCount(value);
    Tcl_AppendObjToObj(command, value);
    Tcl_DecrRefCount(value);
    int code = Tcl_EvalObjEx(progress->interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    if (code == TCL_BREAK || code == TCL_ERROR) {
	progress->code = code;
	return false;
    }
    return true;
}

Tcl_Obj *
NumberOrEmpty(double value)
{
    return std::isfinite(value) ? Tcl_NewDoubleObj(value) : Tcl_NewObj();
}

Tcl_Obj *
InfoDict(const SpectrumInfo &info)
{
    Tcl_Obj *dict = Tcl_NewDictObj();
    auto put = [dict](const char *key, Tcl_Obj *value) {
	Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
    };
    put("format", Tcl_NewStringObj(info.format.c_str(), -1));
    put("dimension", Tcl_NewIntObj(info.dimension));
    Tcl_Obj *channels = Tcl_NewListObj(0, nullptr);
    for (long n : info.channels) {
	Tcl_ListObjAppendElement(nullptr, channels, Tcl_NewLongObj(n));
    }
    put("channels", channels);
    put("livetime", NumberOrEmpty(info.livetime));
    put("realtime", NumberOrEmpty(info.realtime));
    put("start", Tcl_NewStringObj(info.start.c_str(), -1));
    put("title", Tcl_NewStringObj(info.title.c_str(), -1));
    Tcl_Obj *calibration = Tcl_NewListObj(0, nullptr);
    for (double c : info.calibration) {
	Tcl_ListObjAppendElement(nullptr, calibration, Tcl_NewDoubleObj(c));
    }
    put("calibration", calibration);
    return dict;
}

/* 1D reads into three vectors get sigma = sqrt(max(y, 1)) when the file has none. */
void
FillSigma(SpectrumData &data)
{
    size_t n = data.column[1].size();
    data.column[2].Resize(n);
    for (size_t i = 0; i < n; i++) {
	data.column[2][i] = CountsSigma(data.column[1][i]);
    }
}

int
GetVectorNames(Tcl_Interp *interp, Tcl_Obj *list, WordList &names)
{
    if (SplitWords(interp, Tcl_GetString(list), names) != TCL_OK) {
	return UsageError(interp);
    }
    if (names.count != 2 && names.count != 3) {
	SetError(interp, "VECTORS must be {x y ?sigma?} or a Wave2D {x y z}",
		"USAGE");
	return TCL_ERROR;
    }
    return TCL_OK;
}

const char *const byteOrderNames[] = {"little", "big", nullptr};
const char *const rawTypeNames[] = {"int16", "uint16", "int32", "uint32",
	"float32", "float64", nullptr};
const RawType rawTypes[] = {RawType::Int16, RawType::UInt16, RawType::Int32,
	RawType::UInt32, RawType::Float32, RawType::Float64};

/*
 * Parses the options of read into request; returns TCL_ERROR with a
 * message at the first bad one.
 */

int
ParseReadOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
	ReadRequest &request, Tcl_Obj **scriptPtr)
{
    static const char *const options[] = {"-byteorder", "-dimension",
	    "-format", "-offset", "-progress", "-size", "-skipzero", "-type",
	    nullptr};
    enum { BYTEORDER, DIMENSION, FORMAT, OFFSET, PROGRESS, SIZE, SKIPZERO,
	    TYPE };
    for (int i = 4; i < objc; i += 2) {
	int index;
	if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &index)
		!= TCL_OK) {
	    return TCL_ERROR;
	}
	if (i + 1 == objc) {
	    SetError(interp, std::string("value for \"")
		    + Tcl_GetString(objv[i]) + "\" missing", "USAGE");
	    return TCL_ERROR;
	}
	Tcl_Obj *value = objv[i + 1];
	int n;
	switch (index) {
	case BYTEORDER:
	    if (Tcl_GetIndexFromObj(interp, value, byteOrderNames, "byte order",
		    0, &n) != TCL_OK) {
		return TCL_ERROR;
	    }
	    request.byteOrder = n == 0 ? ByteOrder::Little : ByteOrder::Big;
	    break;
	case DIMENSION:
	    if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) {
		return TCL_ERROR;
	    }
	    if (n != 1 && n != 2) {
		SetError(interp, "-dimension must be 1 or 2", "USAGE");
		return TCL_ERROR;
	    }
	    request.dimension = n;
	    break;
	case FORMAT: {
	    request.format = Tcl_GetString(value);
	    bool known = false;
	    for (const std::string &name : ReadableFormats()) {
		known = known || name == request.format;
	    }
	    if (!known) {
		SetError(interp, "unknown format \"" + request.format
			+ "\": see SpectrumFile formats", "USAGE");
		return TCL_ERROR;
	    }
	    break;
	}
	case OFFSET: {
	    Tcl_WideInt offset;
	    if (Tcl_GetWideIntFromObj(interp, value, &offset) != TCL_OK) {
		return TCL_ERROR;
	    }
	    if (offset < 0) {
		SetError(interp, "-offset must be 0 or more", "USAGE");
		return TCL_ERROR;
	    }
	    request.rawOffset = offset;
	    break;
	}
	case PROGRESS:
	    *scriptPtr = value;
	    break;
	case SIZE: {
	    Tcl_Obj **words;
	    int count, nx, ny;
	    if (Tcl_ListObjGetElements(interp, value, &count, &words) != TCL_OK) {
		return TCL_ERROR;
	    }
	    if (count != 2 || Tcl_GetIntFromObj(nullptr, words[0], &nx) != TCL_OK
		    || Tcl_GetIntFromObj(nullptr, words[1], &ny) != TCL_OK
		    || nx < 1 || ny < 1 || nx > kMaxChannelsPerAxis
		    || ny > kMaxChannelsPerAxis) {
		SetError(interp, "-size must be {nx ny}, each 1 to "
			+ std::to_string(kMaxChannelsPerAxis), "USAGE");
		return TCL_ERROR;
	    }
	    request.rawSize[0] = nx;
	    request.rawSize[1] = ny;
	    break;
	}
	case SKIPZERO:
	    if (Tcl_GetBooleanFromObj(interp, value, &n) != TCL_OK) {
		return TCL_ERROR;
	    }
	    request.skipZero = n != 0;
	    break;
	case TYPE:
	    if (Tcl_GetIndexFromObj(interp, value, rawTypeNames, "type", 0, &n)
		    != TCL_OK) {
		return TCL_ERROR;
	    }
	    request.rawType = rawTypes[n];
	    break;
	}
    }
    if (request.format == "raw" && request.rawSize[0] == 0) {
	SetError(interp, "-format raw needs -size {nx ny}", "USAGE");
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * SpectrumFile read FILE VECTORS ?-format NAME? ?-dimension 1|2?
 *	?-skipzero 0|1? ?-progress SCRIPT? ?-byteorder little|big?
 *	?-size {nx ny}? ?-type TYPE? ?-offset BYTES?
 *
 * Reads FILE into scratch, then hands the arrays to the vectors (created
 * when missing); returns the file's dict. A failure or a break from the
 * progress script changes no vector.
 */

int
ReadCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4 || objc % 2 != 0) {
	Tcl_WrongNumArgs(interp, 2, objv, "FILE VECTORS ?-option value ...?");
	return UsageError(interp);
    }
    ReadRequest request;
    Tcl_Obj *script = nullptr;
    if (ParseReadOptions(interp, objc, objv, request, &script) != TCL_OK) {
	return UsageError(interp);
    }
    WordList names;
    if (GetVectorNames(interp, objv[3], names) != TCL_OK) {
	return UsageError(interp);
    }
    for (int i = 0; i < names.count; i++) {
	if (CheckVectorName(interp, names.words[i]) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    if (names.count == 2) {
	if (request.dimension == 2) {
	    SetError(interp, "a 2D read needs a Wave2D {x y z}", "USAGE");
	    return TCL_ERROR;
	}
	request.dimension = 1;
    }

    Tcl_DString native;
    request.path = Tcl_UtfToExternalDString(nullptr, Tcl_GetString(objv[2]),
	    -1, &native);
    Tcl_DStringFree(&native);
    Progress progress{interp, script};
    if (script != nullptr) {
	request.progress = RunProgress;
	request.progressData = &progress;
    }

    SpectrumData data;
    SpectrumInfo info;
    ReadResult result = ReadSpectrum(request, &data, &info);
    if (result.status == ReadStatus::Cancelled) {
	if (progress.code == TCL_ERROR) {
	    Tcl_AddErrorInfo(interp, "\n    (SpectrumFile -progress script)");
	    return TCL_ERROR;
	}
	SetError(interp, "SpectrumFile read: cancelled", "CANCELLED");
	return TCL_ERROR;
    }
    if (result.status != ReadStatus::Ok) {
	SetError(interp, result.message, "READ");
	return TCL_ERROR;
    }
    if (data.column[0].size() > (size_t) INT_MAX) {
	SetError(interp, "too many channels for a vector", "READ");
	return TCL_ERROR;
    }
    if (info.dimension == 1 && names.count == 3 && !data.hasThird) {
	FillSigma(data);
    }

    Tcl_Obj *dict = InfoDict(info);
    Tcl_IncrRefCount(dict);
    int code = TCL_OK;
    for (int r = 0; r < names.count && code == TCL_OK; r++) {
	code = CommitVector(interp, names.words[r], data.column[r]);
    }
    if (code == TCL_OK) {
	Tcl_SetObjResult(interp, dict);
    }
    Tcl_DecrRefCount(dict);
    return code;
}

/* Reads -meta's dict into info; the keys of read's result are welcome. */
int
ParseMeta(Tcl_Interp *interp, Tcl_Obj *meta, SpectrumInfo &info)
{
    Tcl_DictSearch search;
    Tcl_Obj *key, *value;
    int done;
    if (Tcl_DictObjFirst(interp, meta, &search, &key, &value, &done) != TCL_OK) {
	return TCL_ERROR;
    }
    int code = TCL_OK;
    for (; !done && code == TCL_OK;
	    Tcl_DictObjNext(&search, &key, &value, &done)) {
	std::string k = Tcl_GetString(key);
	const char *text = Tcl_GetString(value);
	if (k == "title") {
	    info.title = text;
	} else if (k == "start") {
	    info.start = text;
	} else if (k == "livetime" || k == "realtime") {
	    double seconds = std::nan("");
	    if (*text != '\0' && Tcl_GetDoubleFromObj(interp, value, &seconds)
		    != TCL_OK) {
		code = TCL_ERROR;
	    }
	    (k == "livetime" ? info.livetime : info.realtime) = seconds;
	} else if (k == "calibration") {
	    Tcl_Obj **terms;
	    int count;
	    if (Tcl_ListObjGetElements(interp, value, &count, &terms) != TCL_OK) {
		code = TCL_ERROR;
	    }
	    for (int i = 0; code == TCL_OK && i < count; i++) {
		double c;
		code = Tcl_GetDoubleFromObj(interp, terms[i], &c);
		info.calibration.push_back(c);
	    }
	    /* What a reader refuses is not written: trailing zeros aside. */
	    size_t used = info.calibration.size();
	    while (used > 0 && info.calibration[used - 1] == 0.0) {
		used--;
	    }
	    if (code == TCL_OK && used > kMaxCalibrationTerms) {
		SetError(interp, "a calibration of " + std::to_string(used)
			+ " terms: at most " + std::to_string(kMaxCalibrationTerms)
			+ " (degree " + std::to_string(kMaxCalibrationTerms - 1)
			+ ") can be written", "USAGE");
		code = TCL_ERROR;
	    }
	} else if (k != "format" && k != "dimension" && k != "channels") {
	    SetError(interp, "unknown -meta key \"" + k + "\": should be title, "
		    "start, livetime, realtime or calibration", "USAGE");
	    code = TCL_ERROR;
	}
    }
    Tcl_DictObjDone(&search);
    return code;
}

/*
 * SpectrumFile write FILE VECTORS -format NAME ?-meta DICT?
 *
 * Writes the vectors ({x y ?sigma?} or a Wave2D {x y z}) in the format;
 * the y and third vectors must be at least as long as x.
 */

int
WriteCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4 || objc % 2 != 0) {
	Tcl_WrongNumArgs(interp, 2, objv,
		"FILE VECTORS -format NAME ?-meta DICT?");
	return UsageError(interp);
    }
    WriteRequest request;
    Tcl_Obj *meta = nullptr;
    static const char *const options[] = {"-format", "-meta", nullptr};
    for (int i = 4; i < objc; i += 2) {
	int index;
	if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &index)
		!= TCL_OK) {
	    return UsageError(interp);
	}
	if (index == 0) {
	    request.format = Tcl_GetString(objv[i + 1]);
	} else {
	    meta = objv[i + 1];
	}
    }
    int formatDimension = WriteFormatDimension(request.format);
    if (request.format.empty()) {
	SetError(interp, "SpectrumFile write needs -format", "USAGE");
	return TCL_ERROR;
    }
    if (formatDimension < 0) {
	SetError(interp, "unknown format \"" + request.format
		+ "\" for writing: see SpectrumFile formats", "USAGE");
	return TCL_ERROR;
    }
    if (meta != nullptr && ParseMeta(interp, meta, request.info) != TCL_OK) {
	return UsageError(interp);
    }
    WordList names;
    if (GetVectorNames(interp, objv[3], names) != TCL_OK) {
	return UsageError(interp);
    }
    request.dimension = formatDimension != 0 ? formatDimension
	    : names.count == 3 ? 2 : 1;
    if (request.dimension == 2 && names.count != 3) {
	SetError(interp, request.format + " needs a Wave2D {x y z}", "USAGE");
	return TCL_ERROR;
    }

    /* No script runs while writing, so the vectors can be read in place. */
    Blt_Vector *vecs[3] = {nullptr, nullptr, nullptr};
    for (int r = 0; r < names.count; r++) {
	vecs[r] = LookupVector(interp, names.words[r]);
	if (vecs[r] == nullptr) {
	    return UsageError(interp);
	}
    }
    int n = vecs[0]->numValues;
    for (int r = 1; r < names.count; r++) {
	if (vecs[r]->numValues < n) {
	    SetError(interp, std::string("vector \"") + names.words[r]
		    + "\" is shorter than \"" + names.words[0] + "\"", "USAGE");
	    return TCL_ERROR;
	}
    }
    for (int r = 0; r < names.count; r++) {
	request.column[r] = vecs[r]->valueArr;
    }
    request.count = (size_t) n;

    Tcl_DString native;
    request.path = Tcl_UtfToExternalDString(nullptr, Tcl_GetString(objv[2]),
	    -1, &native);
    Tcl_DStringFree(&native);
    std::string message = WriteSpectrum(request);
    if (!message.empty()) {
	SetError(interp, message, "WRITE");
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * SpectrumFile formats: {read {NAME ...} write {NAME ...} extensions
 * {NAME {.EXT ...} ...} channels N}: the formats, the extensions that tell
 * them (lower case; the file dialogs take them from here) and the most
 * channels an axis may have.
 */
int
FormatsCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 2, objv, nullptr);
	return UsageError(interp);
    }
    Tcl_Obj *dict = Tcl_NewDictObj();
    for (int w = 0; w < 2; w++) {
	Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
	for (const std::string &name : w ? WritableFormats() : ReadableFormats()) {
	    Tcl_ListObjAppendElement(nullptr, list,
		    Tcl_NewStringObj(name.c_str(), -1));
	}
	Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(w ? "write" : "read", -1),
		list);
    }
    Tcl_Obj *extensions = Tcl_NewDictObj();
    for (const auto &format : ReadExtensions()) {
	Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
	for (const std::string &extension : format.second) {
	    Tcl_ListObjAppendElement(nullptr, list,
		    Tcl_NewStringObj(extension.c_str(), -1));
	}
	Tcl_DictObjPut(nullptr, extensions,
		Tcl_NewStringObj(format.first.c_str(), -1), list);
    }
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("extensions", -1), extensions);
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("channels", -1),
	    Tcl_NewWideIntObj(kMaxChannelsPerAxis));
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

int
SpectrumFile(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const subcommands[] = {"formats", "read", "write",
	    nullptr};
    static int (*const handlers[])(Tcl_Interp *, int, Tcl_Obj *const[]) = {
	    FormatsCmd, ReadCmd, WriteCmd};
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "formats|read|write ?arg ...?");
	return UsageError(interp);
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0,
	    &index) != TCL_OK) {
	return UsageError(interp);
    }
    return handlers[index](interp, objc, objv);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * SpectrumFileObjProc --
 *
 *	Command procedure of SpectrumFile; clientData is ignored.
 *
 * Results:
 *	A standard Tcl result. An error carries {SPECTRUMFILE
 *	USAGE|READ|WRITE|CANCELLED|VECTOR|MEMORY|INTERNAL}; an error of the
 *	progress script is passed on as it is.
 *
 * Side effects:
 *	read replaces the named vectors' contents (creating missing ones)
 *	only on success; write creates or replaces a file.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
SpectrumFileObjProc(ClientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return GuardedCommand(interp, kCommand, "SpectrumFile: not enough memory",
	    "SpectrumFile: internal error",
	    [&] { return SpectrumFile(interp, objc, objv); });
}
