#pragma once

// Threads kept from their first use to the end of the process, for the engine's loops that run
// in parallel (reading large signature files, looking up the code for signatures): starting
// threads anew for each loop took 40 to 150 us a thread, before the loop could start on it.

#include <cstddef>
#include <functional>

namespace korvelin {

// Calls task(i) for each i in [0, tasks), on up to `threads` threads at once, the calling thread
// among them, and returns when every call has returned. The calls are taken in order by
// whichever thread is free. Where there are no threads, or the workers are busy with another
// caller's tasks (or the caller is one of them), the calls are made here in turn. What a call
// throws is thrown here once every call has been made (the first, where several throw).
void run_tasks(std::size_t tasks, std::size_t threads,
               const std::function<void(std::size_t)>& task);

// Starts up to `threads` workers without waiting for them (run_tasks() starts as many as it
// needs), so that they are ready before their first tasks. Each worker started calls `first`,
// where given, before it takes any. Where threads cannot be started, there are fewer or none.
void start_workers(std::size_t threads, const std::function<void()>& first = {});

// How many threads the machine runs at once, at least 1.
std::size_t machine_threads();

}  // namespace korvelin
