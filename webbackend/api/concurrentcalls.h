#pragma once

#include "httperror.h"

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

// Reads from what a cache holds: a value held is taken, an error held is thrown as its answer,
// and a value not read since its daemon appeared is asked of the daemon by run(), in the order
// the reads were added. take() is true when the call was kept for run().
class CachedReads {
public:
    template <typename Entry, typename T, typename Call>
    bool take(const Entry* entry, T& target, Call call)
    {
        if (entry && entry->state == Entry::Failed)
            throw HttpError(entry->status, entry->message);
        if (entry && entry->state == Entry::Read) {
            target = entry->value;
            return false;
        }
        m_calls.push_back(std::move(call));
        return true;
    }
    void add(std::function<void()> call) { m_calls.push_back(std::move(call)); }
    template <typename Entry> static bool held(const Entry* entry)
    {
        return entry && entry->state == Entry::Read;
    }
    void run() const
    {
        if (!m_calls.empty())
            runConcurrently(m_calls);
    }

private:
    std::vector<std::function<void()>> m_calls;
};

} // namespace api
