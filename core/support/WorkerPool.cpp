/*
 * WorkerPool.cpp --
 *
 *	The threads behind RunTasks. Workers are started on first use, as
 *	many as the call asks for (never more than the core count), and wait
 *	on a condition variable between calls. Tasks are handed out through
 *	one atomic counter, so a slow thread never holds up the others' next
 *	task.
 */

#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;	/* A new job, or a worker may leave. */
    std::condition_variable done;	/* The last worker left a job. */
    std::vector<std::thread> threads;
    unsigned long generation = 0;	/* Counts jobs handed out. */
    size_t wanted = 0;			/* Workers that may join this job. */
    size_t joined = 0;			/* Workers that joined it. */
    size_t active = 0;			/* Workers still inside it. */
    WorkerTask task = nullptr;
    void *context = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};	/* The next task to hand out. */
    bool stopping = false;

    ~Pool() {
	{
	    std::lock_guard<std::mutex> lock(mutex);
	    stopping = true;
	}
	wake.notify_all();
	for (std::thread &thread : threads) {
	    thread.join();
	}
    }
};

Pool &
ThePool()
{
    static Pool pool;
    return pool;
}

void
TakeTasks(Pool &pool, WorkerTask task, void *context, size_t count)
{
    for (;;) {
	const size_t k = pool.next.fetch_add(1, std::memory_order_relaxed);
	if (k >= count) {
	    return;
	}
	task(context, k);
    }
}

void
WorkerMain(Pool &pool)
{
    unsigned long seen = 0;
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
	pool.wake.wait(lock, [&] {
	    return pool.stopping
		    || (pool.generation != seen && pool.joined < pool.wanted);
	});
	if (pool.stopping) {
	    return;
	}
	seen = pool.generation;
	pool.joined++;
	pool.active++;
	WorkerTask task = pool.task;
	void *context = pool.context;
	const size_t count = pool.count;
	lock.unlock();
	TakeTasks(pool, task, context, count);
	lock.lock();
	if (--pool.active == 0) {
	    pool.done.notify_one();
	}
    }
}

} // namespace

size_t
WorkerThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t most = cores > 0 ? cores : 1;
    const char *setting = std::getenv("VORLEN_THREADS");
    if (setting != nullptr && *setting != '\0') {
	char *end = nullptr;
	const long n = std::strtol(setting, &end, 10);
	// Never more than the cores: callers size per-thread scratch by it.
	if (*end == '\0' && n >= 1) {
	    return std::min(static_cast<size_t>(n), most);
	}
    }
    return most;
}

void
RunTasks(size_t count, size_t threads, WorkerTask task, void *context)
{
    if (count == 0) {
	return;
    }
    size_t helpers = std::min(threads, count) - (threads > 0 ? 1 : 0);
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores > 0 && helpers > cores) {
	helpers = cores;
    }
    if (helpers == 0) {
	for (size_t k = 0; k < count; k++) {
	    task(context, k);
	}
	return;
    }

    Pool &pool = ThePool();
    {
	std::unique_lock<std::mutex> lock(pool.mutex);
	// A worker late for the previous job may still be leaving it.
	pool.done.wait(lock, [&] { return pool.active == 0; });
	while (pool.threads.size() < helpers) {
	    try {
		pool.threads.emplace_back(WorkerMain, std::ref(pool));
	    } catch (const std::system_error &) {
		break;		// fewer helpers; the caller does the rest
	    }
	}
	pool.task = task;
	pool.context = context;
	pool.count = count;
	pool.next.store(0, std::memory_order_relaxed);
	pool.wanted = std::min(helpers, pool.threads.size());
	pool.joined = 0;
	pool.generation++;
    }
    pool.wake.notify_all();
    TakeTasks(pool, task, context, count);

    std::unique_lock<std::mutex> lock(pool.mutex);
    // Workers that have not joined yet will find no task left: stop
    // waiting for them, and wait only for those inside the job.
    pool.wanted = pool.joined;
    pool.done.wait(lock, [&] { return pool.active == 0; });
}

void
CopyValues(double *to, const double *from, size_t count, size_t threads)
{
    const size_t minPart = (size_t) 1 << 18;
    const size_t parts = std::max((size_t) 1,
	    std::min(threads, count / minPart));
    auto copy = [&](size_t k) {
	const size_t begin = count * k / parts, end = count * (k + 1) / parts;
	if (end > begin) {
	    std::memcpy(to + begin, from + begin, (end - begin) * sizeof(double));
	}
    };
    RunEach(parts, threads, copy);
}
