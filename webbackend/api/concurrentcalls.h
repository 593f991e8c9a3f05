#pragma once

#include <exception>
#include <functional>
#include <future>
#include <vector>

namespace api {

// Runs the calls at once, each on a thread of its own, and waits for all of them: a request
// that needs several bus calls then takes as long as its slowest call, not their sum. The first
// failure in the order of the calls is thrown once all have ended.
inline void runConcurrently(const std::vector<std::function<void()>>& calls)
{
    if (calls.size() == 1) {
        calls.front()();
        return;
    }
    std::vector<std::future<void>> running;
    running.reserve(calls.size());
    for (const auto& call : calls)
        running.push_back(std::async(std::launch::async, call));
    std::exception_ptr first;
    for (auto& call : running) {
        try {
            call.get();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace api
