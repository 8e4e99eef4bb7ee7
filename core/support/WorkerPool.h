/*
 * WorkerPool.h --
 *
 *	A few threads, kept for the life of the process, that share the work
 *	of one call of a command over disjoint parts of its data. Tcl-free.
 *	Only one thread (the interpreter's) hands out work at a time.
 */

#ifndef VORLEN_WORKERPOOL_H
#define VORLEN_WORKERPOOL_H

#include <cstddef>

/*
 * WorkerThreads --
 *	The threads a call may use, the caller's own counted: the machine's
 *	core count, or the positive number in the environment variable
 *	VORLEN_THREADS up to that count (1 switches threads off), read on
 *	every call. Anything else in the variable counts as unset.
 */

size_t WorkerThreads();

/*
 * RunTasks --
 *	Calls task(context, k) once for each k in 0 .. count-1, spread over
 *	at most `threads` threads, the caller's included, and returns when
 *	every call has returned. Tasks must not throw and must not share
 *	anything they write. Runs everything on the caller's thread when no
 *	worker can be started.
 */

typedef void (*WorkerTask)(void *context, size_t k);

void RunTasks(size_t count, size_t threads, WorkerTask task, void *context);

/*
 * RunEach --
 *	RunTasks for a callable: fn(k) for k in 0 .. count-1.
 */

template <typename Fn>
void
RunEach(size_t count, size_t threads, Fn &fn)
{
    RunTasks(count, threads,
	    [](void *context, size_t k) { (*static_cast<Fn *>(context))(k); },
	    &fn);
}

/*
 * CopyValues --
 *	memcpy of count doubles, in parts over `threads` threads when it is
 *	large enough to pay.
 */

void CopyValues(double *to, const double *from, size_t count,
	size_t threads);

#endif /* VORLEN_WORKERPOOL_H */
