/*
 * Runs independent loop bodies in parallel: the caller and its helper threads draw indices from
 * one atomic counter until it reaches the count or a body throws. Counter, stop flag and first
 * exception live on the caller's stack, so the helpers are joined before it returns. A separate
 * sort supplies a cost-based order of indices.
 */
#include "model/parallel.hpp"

#include "platform/os.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

namespace model {

unsigned thread_count(unsigned threads) {
    return threads != 0 ? threads : platform::os::usable_cpus();
}

void parallel_for(std::size_t count, unsigned threads,
                  const std::function<void(std::size_t)>& body) {
    const std::size_t workers = std::min<std::size_t>(thread_count(threads), count);
    // A count of 0 or 1 also lands here, where an exception leaves directly.
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex fault_mutex;
    std::exception_ptr fault;
    const auto work = [&]() noexcept {
        try {
            // Each worker's last fetch overshoots: 3 workers finishing 10 items leave next at 13.
            for (std::size_t i = next++; i < count && !stop; i = next++) {
                body(i);
            }
        } catch (...) {
            const std::lock_guard lock(fault_mutex);
            if (!fault) {
                fault = std::current_exception();
            }
            stop = true;
        }
    };
    {
        std::vector<std::jthread> pool;
        try {
            pool.reserve(workers - 1);
            for (std::size_t t = 1; t < workers; ++t) {
                pool.emplace_back(work);
            }
        } catch (const std::system_error&) {
            // No more threads to be had: carry on with those there are.
        } catch (const std::bad_alloc&) {
            // Likewise when a thread's stack or state cannot be had.
        }
        work();
    } // joins every thread
    // Needs no lock, as the joins put the helpers' writes before this read.
    if (fault) {
        std::rethrow_exception(fault);
    }
}

std::vector<std::size_t> longest_first(const std::vector<double>& work) {
    std::vector<std::size_t> order(work.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Costs {2, 5, 2} give {1, 0, 2}.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
    return order;
}

} // namespace model
