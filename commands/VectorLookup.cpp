/*
 * VectorLookup.cpp --
 *
 *	Blt_GetVector computes the vector's minimum and maximum over every
 *	value on each call (about 14 ms per 16.7 M values), and so does the
 *	id-based look-up; a command that only reads or replaces the values
 *	has no use for that range, and BLT recomputes it for whoever reads
 *	it. Blt_AllocVectorId resolves the name the same way without that
 *	pass but gives no record; the record is the client data of the
 *	vector's own Tcl command, which BLT creates under the vector's
 *	qualified name. That record is taken only when the command is one
 *	of BLT's vector commands and BLT names the same vector for it as for
 *	the id; otherwise Blt_GetVector answers.
 */

#include "VectorLookup.h"

#include <atomic>
#include <string>

namespace {

/*
 * A command's procedure and client data: the object-based pair when it was
 * made as one, else the string-based pair (the object procedure of every
 * string command is one and the same Tcl wrapper).
 */

using AnyProc = void (*)();

struct Command {
    AnyProc proc = nullptr;
    void *clientData = nullptr;
};

Command
FindCommand(Tcl_Interp *interp, const char *name)
{
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, name, &info) == 0) {
	return {};
    }
    if (info.isNativeObjectProc) {
	return {reinterpret_cast<AnyProc>(info.objProc), info.objClientData};
    }
    return {reinterpret_cast<AnyProc>(info.proc), info.clientData};
}

/* BLT's vector command procedure, learnt from a vector Blt_GetVector found. */
std::atomic<AnyProc> vectorCommandProc{nullptr};

Blt_Vector *
LookupByRange(Tcl_Interp *interp, const char *name)
{
    std::string copy(name);	/* BLT edits a name while parsing it. */
    Blt_Vector *vecPtr = nullptr;
    if (Blt_GetVector(interp, &copy[0], &vecPtr) != TCL_OK) {
	return nullptr;
    }
    if (vectorCommandProc.load() == nullptr) {
	Command command = FindCommand(interp, Blt_NameOfVector(vecPtr));
	if (command.proc != nullptr && command.clientData == vecPtr) {
	    vectorCommandProc.store(command.proc);
	}
    }
    return vecPtr;
}

} // namespace

Blt_Vector *
LookupVector(Tcl_Interp *interp, const char *name)
{
    AnyProc proc = vectorCommandProc.load();
    if (proc == nullptr) {
	return LookupByRange(interp, name);
    }
    std::string copy(name);
    Blt_VectorId id = Blt_AllocVectorId(interp, &copy[0]);
    if (id == nullptr) {
	// Blt_GetVector answers a name it refuses with its own message,
	// which callers pass on.
	Tcl_ResetResult(interp);
	return LookupByRange(interp, name);
    }
    const char *qualified = Blt_NameOfVectorId(id);
    Blt_Vector *vecPtr = nullptr;
    Command command;
    if (qualified != nullptr) {
	command = FindCommand(interp, qualified);
    }
    if (command.proc == proc) {
	// A vector command's client data is its vector; the name BLT keeps
	// is that vector's own storage, so equal pointers mean one vector.
	Blt_Vector *candidate = static_cast<Blt_Vector *>(command.clientData);
	if (candidate != nullptr && Blt_NameOfVector(candidate) == qualified) {
	    vecPtr = candidate;
	}
    }
    Blt_FreeVectorId(id);
    return vecPtr != nullptr ? vecPtr : LookupByRange(interp, name);
}
