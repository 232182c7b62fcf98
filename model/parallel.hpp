#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace model {

// The threads a `threads` argument asks for: 0 means one per CPU this process may run on (its
// affinity mask, so `taskset -c 0` gives 1), any other number itself.
[[nodiscard]] unsigned thread_count(unsigned threads);

// Runs body(i) once for every i in [0, count), on up to thread_count(threads) threads, the
// caller's included; indices are handed out one at a time, so a body that writes only its
// own slot gives results independent of the thread count. When the system refuses a thread
// the others take its share. An exception from a body (std::bad_alloc included) stops the
// handing out; once every thread has finished, the first one is rethrown here.
void parallel_for(std::size_t count, unsigned threads,
                  const std::function<void(std::size_t)>& body);

// The order to hand out items of these estimated costs in so that the longest start first and
// the threads finish nearly together: by cost, largest first, equal costs in index order.
[[nodiscard]] std::vector<std::size_t> longest_first(const std::vector<double>& work);

} // namespace model
