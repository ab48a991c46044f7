#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// std::thread, which some thread models of mingw-w64's libstdc++ lack.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define KORVELIN_WORKER_THREADS 1
#endif

namespace korvelin {
namespace {

// The first exception that calls of tasks threw, from any thread, thrown once they are done.
class FirstFailure {
  public:
    // Calls task(i), keeping what it throws.
    void call(const std::function<void(std::size_t)>& task, std::size_t i) {
        try {
            task(i);
        } catch (...) {
#ifdef KORVELIN_WORKER_THREADS
            const std::lock_guard lock(mutex_);
#endif
            if (!failure_) failure_ = std::current_exception();
        }
    }
    // Throws what was kept, and forgets it.
    void rethrow() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

  private:
#ifdef KORVELIN_WORKER_THREADS
    std::mutex mutex_;
#endif
    std::exception_ptr failure_;
};

#ifdef KORVELIN_WORKER_THREADS
// Whether this thread is running tasks: a task's own run_tasks() makes its calls in turn.
thread_local bool in_tasks = false;

// The workers, and the tasks of one caller at a time. Each worker started starts up to two
// more while more are wanted, so that a caller does not wait for them, and they are up in a
// few rounds instead of one after the other.
class Workers {
  public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // `first`, where given, is called by each worker started for this call before its tasks.
    void start(std::size_t count, const std::function<void()>& first) {
        const std::lock_guard lock(mutex_);
        wanted_threads_ = std::max(wanted_threads_, count);
        if (starting_ == 0) add_thread(first);
    }

    // False where another caller's tasks are running.
    bool run(std::size_t tasks, std::size_t threads, const std::function<void(std::size_t)>& task) {
        const std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy) return false;
        start(threads - 1, {});
        {
            const std::lock_guard lock(mutex_);
            task_ = &task;
            tasks_ = tasks;
            next_ = 0;
            wanted_ = threads - 1;  // workers still starting join when they are up
        }
        wake_.notify_all();
        take();
        std::unique_lock lock(mutex_);
        wanted_ = 0;  // a worker that wakes only now has nothing left to take
        done_.wait(lock, [this] { return active_ == 0; });
        task_ = nullptr;
        failure_.rethrow();
        return true;
    }

  private:
    // Under mutex_: a worker more, where more are wanted and one can be started.
    void add_thread(const std::function<void()>& first) {
        if (threads_ >= wanted_threads_) return;
        ++starting_;
        try {
            std::thread([this, first] {
                spread(first);
                try {
                    if (first) first();
                } catch (...) {
                    // Only a preparation: the worker takes tasks all the same.
                }
                work();
            }).detach();
            ++threads_;
        } catch (const std::system_error&) {
            wanted_threads_ = threads_;  // no more to be had
            started(first);
        }
    }

    // Two more workers started by this new one.
    void spread(const std::function<void()>& first) {
        const std::lock_guard lock(mutex_);
        add_thread(first);
        add_thread(first);
        started(first);
    }

    // Under mutex_: one worker has done starting others. The last to do so starts more where
    // more were wanted meanwhile.
    void started(const std::function<void()>& first) {
        if (--starting_ == 0) add_thread(first);
    }

    // The tasks not yet taken, in turn; the first failure is kept for the caller.
    void take() {
        in_tasks = true;
        for (std::size_t i = next_++; i < tasks_; i = next_++) failure_.call(*task_, i);
        in_tasks = false;
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return wanted_ > 0; });
            --wanted_;
            ++active_;
            lock.unlock();
            take();
            lock.lock();
            if (--active_ == 0) done_.notify_one();
        }
    }

    std::mutex busy_;   // held by the caller whose tasks run
    std::mutex mutex_;  // for what follows
    std::condition_variable wake_, done_;
    std::size_t threads_ = 0;  // started
    std::size_t wanted_threads_ = 0;
    std::size_t starting_ = 0;  // workers started that have yet to start their own two
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t tasks_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t wanted_ = 0;  // workers still to join the tasks
    std::size_t active_ = 0;  // workers taking tasks
    FirstFailure failure_;
};

// Never destroyed, its workers never joined: a caller may still be running tasks while the
// process exits, and the workers end with it.
Workers& workers() {
    static Workers* const w = new Workers;
    return *w;
}
#endif

void in_turn(std::size_t tasks, const std::function<void(std::size_t)>& task) {
    FirstFailure failure;
    for (std::size_t i = 0; i < tasks; ++i) failure.call(task, i);
    failure.rethrow();
}

}  // namespace

void run_tasks(std::size_t tasks, std::size_t threads,
               const std::function<void(std::size_t)>& task) {
#ifdef KORVELIN_WORKER_THREADS
    if (threads > 1 && tasks > 1 && !in_tasks && workers().run(tasks, threads, task)) return;
#else
    (void)threads;
#endif
    in_turn(tasks, task);
}

void start_workers(std::size_t threads, const std::function<void()>& first) {
#ifdef KORVELIN_WORKER_THREADS
    workers().start(threads, first);
#else
    (void)threads;
    (void)first;
#endif
}

std::size_t machine_threads() {
#ifdef KORVELIN_WORKER_THREADS
    // hardware_concurrency() reads a file of /sys each time.
    static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
    return count;
#else
    return 1;
#endif
}

}  // namespace korvelin
