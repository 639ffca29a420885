#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace controls {

// Work on the disk that runs on threads of its own, counted, so that the end of the program can
// wait for it from any thread, within a deadline.
class DiskWork
{
public:
    void begin()
    {
        const std::lock_guard lock(m_mutex);
        ++m_running;
    }

    void end()
    {
        {
            const std::lock_guard lock(m_mutex);
            --m_running;
        }
        m_ended.notify_all();
    }

    // True when none runs any more.
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_ended.wait_until(lock, deadline, [this] { return m_running == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_running = 0;
};

} // namespace controls
