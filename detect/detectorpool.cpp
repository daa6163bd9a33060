/*
 * Runs pictures through cloned detectors on worker threads. add() queues a numbered frame, a
 * worker searches it and stores the boxes under that number, and take() or finish() moves them
 * out. One mutex guards the queue, the results, the done flag and the failure count; the search
 * itself runs outside it. After finish(), add() ignores what it is given.
 */
#include "detectorpool.h"

#include <algorithm>
#include <exception>
#include <sched.h>

namespace nimbrel {

int DetectorPool::cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

int DetectorPool::defaultThreads()
{
    return std::max(2, cores() - 1);
}

DetectorPool::DetectorPool(const Detector& detector, int threads)
{
    // All clones exist before the first thread starts, so the vector cannot reallocate while
    // workers hold references from it.
    for (int i = 0; i < std::max(threads, 1); ++i)
        m_detectors.push_back(detector.clone());
    // The destructor does not run when a constructor throws, and destroying a thread still
    // joinable would terminate the program.
    try {
        for (size_t i = 0; i < m_detectors.size(); ++i)
            m_workers.emplace_back([this, i] { work(*m_detectors[i]); });
    } catch (...) {
        finish(true); // the threads started are joined before the failure goes on
        throw;
    }
}

DetectorPool::~DetectorPool()
{
    finish(true);
}

void DetectorPool::add(int32_t f, const QImage& picture)
{
    std::unique_lock lock(m_mutex);
    // Frames already being searched don't count: with 3 threads, add() waits once 6 are queued.
    m_room.wait(lock, [&] { return m_done || m_queue.size() < 2 * m_detectors.size(); });
    if (m_done)
        return;
    m_queue.emplace_back(f, picture);
    m_ready.notify_one();
}

std::vector<Detection> DetectorPool::take(int32_t f)
{
    std::unique_lock lock(m_mutex);
    // Without the second condition, asking for a frame that finish() dropped or gave out would
    // wait forever.
    m_doneOne.wait(lock, [&] { return m_found.count(f) > 0 || m_workers.empty(); });
    const auto at = m_found.find(f);
    if (at == m_found.end())
        return {};
    std::vector<Detection> out = std::move(at->second.boxes);
    m_found.erase(at);
    return out;
}

std::map<int32_t, std::vector<Detection>> DetectorPool::finish(bool drop)
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        if (drop)
            m_queue.clear();
        m_ready.notify_all();
        m_room.notify_all();
    }
    // Joined without the lock, since a worker needs it to store its last result.
    for (std::thread& t : m_workers)
        t.join();
    std::lock_guard lock(m_mutex);
    m_workers.clear();
    m_doneOne.notify_all();
    std::map<int32_t, std::vector<Detection>> out;
    for (auto& [f, found] : m_found)
        if (!found.failed)
            out.emplace(f, std::move(found.boxes));
    m_found.clear();
    return out;
}

int DetectorPool::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

void DetectorPool::work(Detector& detector)
{
    for (;;) {
        std::pair<int32_t, QImage> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_done || !m_queue.empty(); });
            // Checked instead of m_done, so that frames still queued at a plain finish() are
            // searched before the workers leave.
            if (m_queue.empty())
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_room.notify_one();
        }
        Found found;
        try {
            found.boxes = detector.detect(job.second);
        } catch (const std::exception&) {
            found.failed = true; // no memory for this frame: it finds nothing
        }
        std::lock_guard lock(m_mutex);
        m_failed += found.failed ? 1 : 0;
        m_found[job.first] = std::move(found);
        // Wakes all, as each waiting take() may want a different frame.
        m_doneOne.notify_all();
    }
}

} // namespace nimbrel
