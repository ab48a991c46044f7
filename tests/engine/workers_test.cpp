// The workers that run the engine's parallel loops: every task once, also where a task throws,
// runs tasks of its own or two callers run theirs at once.

#include "workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvelin {
namespace {

// How many times run_tasks() called each task.
std::vector<int> calls_of(std::size_t tasks, std::size_t threads) {
    // Sized once and never grown, as atomics can be neither copied nor moved; each count starts at
    // 0.
    std::vector<std::atomic<int>> calls(tasks);
    run_tasks(tasks, threads, [&](std::size_t i) { ++calls[i]; });
    std::vector<int> out;
    // Plain reads suffice only because run_tasks() returns after its last task; a task still
    // running would also write to a dead vector.
    for (const auto& c : calls) out.push_back(c.load());
    return out;
}

TEST(Workers, EachTaskOnce) {
    struct Case {
        std::size_t tasks, threads;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{5, 1}, Case{100, 8}, Case{3, 16}}) {
        SCOPED_TRACE(testing::Message() << c.tasks << " tasks, " << c.threads << " threads");
        // A skipped task shows as 0 and a repeated one as 2; for 0 tasks both vectors are empty.
        EXPECT_EQ(calls_of(c.tasks, c.threads), std::vector<int>(c.tasks, 1));
    }
}

TEST(Workers, AFailureThrownOnceEveryTaskRan) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<std::atomic<int>> calls(50);
        EXPECT_THROW(run_tasks(50, threads,
                               [&](std::size_t i) {
                                   // Counted before the throw, so that failing tasks count too.
                                   ++calls[i];
                                   // Throws for 3, 10, 17 and so on to 45: seven of the 50 tasks,
                                   // yet the caller catches one exception.
                                   if (i % 7 == 3) throw std::runtime_error("task");
                               }),
                     std::runtime_error);
        for (const auto& c : calls) EXPECT_EQ(c.load(), 1);
        EXPECT_EQ(calls_of(20, threads), std::vector<int>(20, 1));  // and the workers still work
    }
}

TEST(Workers, TasksOfATask) {
    std::atomic<int> inner{0};
    // Outer tasks may occupy every worker, so an inner call that merely waited for a free one
    // would hang. 4 x 10 gives 40.
    run_tasks(4, 4, [&](std::size_t) { run_tasks(10, 4, [&](std::size_t) { ++inner; }); });
    EXPECT_EQ(inner, 40);
}

TEST(Workers, TwoCallersAtOnce) {
    start_workers(4);
    std::vector<std::vector<int>> seen(2);
    {
        // Leaving this block joins both callers, so seen is read only after they end.
        std::vector<std::jthread> callers;
        for (auto& s : seen)
            callers.emplace_back([&s] {
                for (int round = 0; round < 50; ++round) {
                    const std::vector<int> calls = calls_of(64, 4);
                    // Each caller writes only its own element, so no lock is needed; it stays
                    // empty unless a round miscounts.
                    if (calls != std::vector<int>(64, 1)) s = calls;
                }
            });
    }
    for (const auto& s : seen) EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace korvelin
