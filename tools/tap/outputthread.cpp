/*
 * Runs queued jobs one after another on a single thread. Callers add work under the mutex, the
 * worker takes it off and runs it unlocked, and one condition variable carries news of work, room,
 * completion and stopping between them. The first failed job empties the queue for good: later
 * work is refused and waiting callers are let go.
 */
#include "outputthread.h"

#include "process/stopsignals.h"

OutputThread::OutputThread()
    : m_thread([this] { run(); })
{}

OutputThread::~OutputThread()
{
    finish();
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool OutputThread::post(Job job, bool mayBeDropped)
{
    std::unique_lock lock(m_mutex);
    if (m_failed)
        return false;
    if (m_jobs.size() >= kMaxWaiting) {
        if (mayBeDropped)
            return false;
        // Once a stop has come, the row goes on the queue anyway: the writing gives up on a
        // reader who does not read soon after, and the run must end.
        while (m_jobs.size() >= kMaxWaiting && !m_failed && !StopSignals::received())
            m_changed.wait_for(lock, kStopLookEvery);
        if (m_failed)
            return false;
    }
    m_jobs.push_back(std::move(job));
    lock.unlock();
    m_changed.notify_all();
    return true;
}

void OutputThread::finish()
{
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: the last job has left it while still being written, which
    // m_busy shows.
    m_changed.wait(lock, [this] { return (m_jobs.empty() && !m_busy) || m_failed; });
}

bool OutputThread::failed() const
{
    const std::lock_guard lock(m_mutex);
    return m_failed;
}

void OutputThread::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        // Stopping alone does not end the loop, since jobs still queued are run first.
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        const bool done = job();
        lock.lock();
        m_busy = false;
        if (!done) {
            m_failed = true;
            m_jobs.clear();
        }
        m_changed.notify_all();
    }
}
