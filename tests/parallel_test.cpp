#include "model/error.hpp"
#include "model/parallel.hpp"
#include "platform/os.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs `body` in a child process; true when it returned true.
bool in_child(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The threads that ran parallel_for's bodies, and how often each index ran.
struct Tally {
    std::vector<std::atomic<int>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    explicit Tally(std::size_t count) : runs(count) {}
    void operator()(std::size_t i) {
        ++runs[i];
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
    [[nodiscard]] bool each_once() const {
        return std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n == 1; });
    }
};

TEST(ParallelFor, RunsEveryIndexOnce) {
    for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
        for (const unsigned threads : {1u, 2u, 16u, 0u}) {
            SCOPED_TRACE(std::to_string(count) + " indices on " + std::to_string(threads));
            Tally run(count);
            model::parallel_for(count, threads, std::ref(run));
            EXPECT_TRUE(run.each_once());
            if (threads != 0) {
                EXPECT_LE(run.threads.size(), std::max(1u, threads));
            }
        }
    }
}

// A fault in any body, std::bad_alloc included, reaches the caller once every thread has
// stopped (nothing runs after it is caught), and the handing out of indices stops early.
TEST(ParallelFor, AFaultInAThreadIsRethrownToTheCaller) {
    const std::vector<std::function<void()>> faults{
        [] { throw std::bad_alloc(); },
        [] { throw model::Error("test", "a fault"); },
    };
    for (std::size_t k = 0; k < faults.size(); ++k) {
        SCOPED_TRACE(k);
        std::atomic<int> running{0};
        std::atomic<int> started{0};
        const auto caller = std::this_thread::get_id();
        bool thrown = false;
        try {
            model::parallel_for(10'000, 4, [&](std::size_t i) {
                ++running;
                ++started;
                // The fault comes from a thread other than the caller's.
                if (i >= 8 && std::this_thread::get_id() != caller) {
                    --running;
                    faults[k]();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                --running;
            });
        } catch (const std::bad_alloc&) {
            thrown = k == 0;
        } catch (const model::Error& e) {
            thrown = k == 1 && std::string(e.what()) == "a fault";
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(running, 0) << "a body still ran when the fault reached the caller";
        EXPECT_LT(started, 10'000) << "indices went on being handed out";
    }
}

// `taskset -c 0` or a container's CPU set: 0 threads means the CPUs the process may use, not
// those the machine has.
TEST(ParallelFor, ZeroThreadsMeansTheCpusOfTheAffinityMask) {
    EXPECT_TRUE(in_child([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<std::size_t>(sched_getcpu()), &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            return false;
        }
        Tally run(200);
        model::parallel_for(200, 0, std::ref(run));
        return platform::os::usable_cpus() == 1 && model::thread_count(0) == 1 &&
               run.threads.size() == 1 && run.each_once();
    }));
}

// A process that may start no more threads (here: one process of its user at most) still
// gets every index done, on the caller's thread.
TEST(ParallelFor, CarriesOnWhenNoThreadCanBeStarted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become a user whose process count can be limited";
    }
    EXPECT_TRUE(in_child([] {
        const struct rlimit none { 0, 0 };
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
            return false;
        }
        try {
            std::thread([] {}).join();
            return false; // the limit does not hold here: the test would show nothing
        } catch (const std::system_error&) {
        }
        Tally run(100);
        model::parallel_for(100, 8, std::ref(run));
        return run.threads.size() == 1 && run.each_once();
    }));
}

// Largest first; equal costs keep their order, so the order is a function of the costs alone.
TEST(LongestFirst, OrdersByCostLargestFirstEqualOnesInIndexOrder) {
    EXPECT_EQ(model::longest_first({}), std::vector<std::size_t>{});
    EXPECT_EQ(model::longest_first({1, 3, 2}), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(model::longest_first({2, 5, 2, 5, 1}), (std::vector<std::size_t>{1, 3, 0, 2, 4}));
}

} // namespace
