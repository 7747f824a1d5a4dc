/*
 * Turns each finished URL request into a stored record that a test can wait for and then inspect.
 * The callback appends under the mutex and wakes the waiters; the readers lock the same mutex and
 * hand out copies, so their results stay usable while further answers arrive. A test hands out
 * callbacks first, waits for the expected number, then reads.
 */
#pragma once

#include "map/engine/url_response.h"
#include "support/gate.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Collects the answers of URL requests from any thread, by tag.
class UrlRecorder
{
public:
    struct Answer
    {
        int tag;
        bool failed;
        std::string error;
        std::string content;
        std::thread::id thread;
    };

    // The returned function keeps a pointer to this recorder, so the recorder must outlive every
    // request that holds it.
    MapEngine::UrlCallback callback(int tag)
    {
        return [this, tag](MapEngine::UrlResponse&& response) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(Answer{tag, response.error != nullptr, response.error ? response.error : "",
                                     std::string(response.content.begin(), response.content.end()),
                                     std::this_thread::get_id()});
            changed.notify_all();
        };
    }

    // False when fewer than count answers came within the gate time-out.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before sleeping, so answers that came earlier count too.
        return changed.wait_for(lock, kGateTimeout, [&] { return answers.size() >= count; });
    }

    std::vector<Answer> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers;
    }

    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.size();
    }

    // How often each tag was answered.
    std::map<int, int> tally() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::map<int, int> counts;
        for (const Answer& answer : answers)
            ++counts[answer.tag];
        return counts;
    }

    // Gives the earliest answer for a repeated tag; an unanswered tag yields a failed record with
    // tag -1.
    Answer of(int tag) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Answer& answer : answers)
            if (answer.tag == tag)
                return answer;
        return Answer{-1, true, "no answer", "", {}};
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
};
