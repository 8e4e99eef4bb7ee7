/*
 * TclGlue.h --
 *
 *	Small pieces the command procedures share: setting results, and an
 *	owner for the word array of Tcl_SplitList.
 */

#ifndef VORLEN_TCLGLUE_H
#define VORLEN_TCLGLUE_H

#include <tcl.h>

#include <cstring>
#include <new>
#include <string>

/* A fixed text, not copied. */
inline void
SetStaticResult(Tcl_Interp *interp, const char *text)
{
    Tcl_SetResult(interp, const_cast<char *>(text), TCL_STATIC);
}

/* A composed text, copied whole: never cut off. */
inline void
SetCopiedResult(Tcl_Interp *interp, const std::string &text)
{
    Tcl_SetResult(interp, const_cast<char *>(text.c_str()), TCL_VOLATILE);
}

/*
 * The word array of one Tcl_SplitList call; freed with Tcl_Free. The words
 * live in one writable block, which matters for Blt_GetVector: it cuts a
 * qualified name in place while parsing it.
 */

struct WordList {
    int count = 0;
    const char **words = nullptr;

    WordList() = default;
    WordList(const WordList &) = delete;
    WordList &operator=(const WordList &) = delete;
    ~WordList() {
	if (words != nullptr) {
	    Tcl_Free(reinterpret_cast<char *>(words));
	}
    }
};

inline int
SplitWords(Tcl_Interp *interp, const char *list, WordList &wordList)
{
    return Tcl_SplitList(interp, list, &wordList.count, &wordList.words);
}

/*
 * Gives a failing call the error code {COMMAND KIND}, keeping the message
 * in the result (the command's own, or the one Tcl or BLT left), and
 * returns TCL_ERROR. The message goes in first: Tcl_ResetResult clears the
 * code too.
 */
inline int
CommandError(Tcl_Interp *interp, const char *command, const char *kind)
{
    Tcl_SetErrorCode(interp, command, kind, nullptr);
    return TCL_ERROR;
}

inline int
CommandError(Tcl_Interp *interp, const char *command, const char *kind,
	const std::string &message)
{
    SetCopiedResult(interp, message);
    return CommandError(interp, command, kind);
}

/*
 * The failures of one command: each returns TCL_ERROR with the code
 * {COMMAND KIND}, the message given or already set.
 */
struct CommandErrors {
    const char *command;

    int operator()(Tcl_Interp *interp, const char *kind) const
    {
	return CommandError(interp, command, kind);
    }
    int operator()(Tcl_Interp *interp, const char *kind,
	    const std::string &message) const
    {
	return CommandError(interp, command, kind, message);
    }
};

/*
 * A failure that no step gave a code of its own gets {COMMAND KIND}: the
 * fallback of a command whose parsers leave the code to their caller.
 * A code already set (a progress script's own, a refusal's) stays.
 */
inline int
FallbackErrorCode(Tcl_Interp *interp, int code, const char *command,
	const char *kind)
{
    if (code != TCL_ERROR) {
	return code;
    }
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_Obj *errorCode = nullptr;
    Tcl_IncrRefCount(key);
    Tcl_DictObjGet(nullptr, options, key, &errorCode);
    bool unset = errorCode == nullptr || std::strcmp(Tcl_GetString(errorCode), "NONE") == 0;
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    if (unset) {
	Tcl_SetErrorCode(interp, command, kind, nullptr);
    }
    return code;
}

/*
 * Runs a command's body so that no exception crosses into Tcl: an
 * exhausted heap answers outOfMemory, anything else unexpected, both with
 * TCL_ERROR. Given the command's code word, those two failures carry the
 * error codes {COMMAND MEMORY} and {COMMAND INTERNAL}.
 */
template <typename Body>
int
GuardedCommand(Tcl_Interp *interp, const char *outOfMemory,
	const char *unexpected, Body &&body) noexcept
{
    try {
	return body();
    } catch (const std::bad_alloc &) {
	SetStaticResult(interp, outOfMemory);
    } catch (...) {
	SetStaticResult(interp, unexpected);
    }
    return TCL_ERROR;
}

template <typename Body>
int
GuardedCommand(Tcl_Interp *interp, const char *command,
	const char *outOfMemory, const char *unexpected, Body &&body) noexcept
{
    try {
	return body();
    } catch (const std::bad_alloc &) {
	SetStaticResult(interp, outOfMemory);
	return CommandError(interp, command, "MEMORY");
    } catch (...) {
	SetStaticResult(interp, unexpected);
	return CommandError(interp, command, "INTERNAL");
    }
}

#endif /* VORLEN_TCLGLUE_H */
