#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Writes the tap's lines and log rows on a thread of its own, in the order they were handed
// over, so that a reader who stops reading (a pager, a full pipe) never holds up the bytes on
// the line. Work that may be left out (a line for the screen) is dropped beyond a bound; work
// that may not (a row of the log) waits for room.
class OutputThread
{
public:
    // A piece of writing; false when it failed, which ends the writing.
    using Job = std::function<bool()>;

    OutputThread();
    // Finishes what was handed over.
    ~OutputThread();
    OutputThread(const OutputThread &) = delete;
    OutputThread &operator=(const OutputThread &) = delete;

    // False when it was dropped because too much waits. Work that may not be dropped waits
    // for room, until a stop signal comes.
    bool post(Job job, bool mayBeDropped);
    // Waits until everything handed over has been written, or has failed.
    void finish();
    // A job failed; nothing after it was written.
    bool failed() const;

    static constexpr size_t kMaxWaiting = 10000;
    // The stop signals land on another thread: a post that waits looks at their flag this often.
    static constexpr std::chrono::milliseconds kStopLookEvery{20};

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_failed = false;
    bool m_stopping = false;
    std::thread m_thread;
};
