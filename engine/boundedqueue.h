#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace nimbrel {

// A queue between threads that holds at most `most` items and `mostBytes` bytes of them (each
// item's bytes told as it goes in). An item larger than the byte bound goes in alone, into an
// empty queue. Closed, it takes nothing more and gives what it holds, then nothing; cancelled,
// it drops what it holds as well.
template <typename T>
class BoundedQueue {
public:
    BoundedQueue(size_t most, size_t mostBytes) : m_most(most < 1 ? 1 : most), m_mostBytes(mostBytes) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for room; false (the item dropped) once the queue is closed.
    bool push(T item, size_t bytes)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || fits(bytes); });
        return add(std::move(item), bytes, lock);
    }
    // The same without waiting: false, the item left with the caller, when there is no room.
    bool tryPush(T& item, size_t bytes)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_closed || !fits(bytes))
            return false;
        return add(std::move(item), bytes, lock);
    }
    // Waits for an item; nothing once the queue is closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_items.empty(); });
        if (m_items.empty())
            return std::nullopt;
        std::optional<T> out(std::move(m_items.front().first));
        m_bytes -= m_items.front().second;
        m_items.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return out;
    }
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }
    void cancel()
    {
        std::deque<std::pair<T, size_t>> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            dropped.swap(m_items);
            m_bytes = 0;
        }
        m_changed.notify_all();
    }
    // The most items and bytes it held at once.
    size_t peak() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peak;
    }
    size_t peakBytes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peakBytes;
    }

private:
    bool fits(size_t bytes) const
    {
        return m_items.empty() || (m_items.size() < m_most && m_bytes + bytes <= m_mostBytes);
    }
    bool add(T item, size_t bytes, std::unique_lock<std::mutex>& lock)
    {
        if (m_closed)
            return false;
        m_items.emplace_back(std::move(item), bytes);
        m_bytes += bytes;
        m_peak = m_items.size() > m_peak ? m_items.size() : m_peak;
        m_peakBytes = m_bytes > m_peakBytes ? m_bytes : m_peakBytes;
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    const size_t m_most;
    const size_t m_mostBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<T, size_t>> m_items;
    size_t m_bytes = 0;
    size_t m_peak = 0;
    size_t m_peakBytes = 0;
    bool m_closed = false;
};

} // namespace nimbrel
