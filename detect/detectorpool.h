#pragma once
#include "detector.h"

#include <QImage>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbrel {

// Pictures searched on worker threads, each with a detector of its own, while the caller goes on
// (decoding the next frames, following what was found). Frames are handed in by number and their
// boxes taken out by number, in any order. A frame the detector could not get the memory for
// finds nothing and is counted in failed().
class DetectorPool {
public:
    // The detector threads a pass takes by default: every core but the one that decodes, and
    // at least two.
    static int defaultThreads();
    // The cores this process may run on (a process held to some cores counts only those).
    static int cores();
    DetectorPool(const Detector& detector, int threads);
    ~DetectorPool();
    DetectorPool(const DetectorPool&) = delete;
    DetectorPool& operator=(const DetectorPool&) = delete;

    // Hands frame f in; waits while twice as many frames as there are threads wait to be begun.
    void add(int32_t f, const QImage& picture);
    // The boxes of frame f (which must have been added), once found; empty for a failed frame.
    std::vector<Detection> take(int32_t f);
    // Waits for every frame added (with `drop`, the ones not begun are left) and gives the boxes
    // of those not taken and not failed, by frame. The workers are gone after it.
    std::map<int32_t, std::vector<Detection>> finish(bool drop = false);
    // The frames the detector failed on so far.
    int failed() const;

private:
    void work(Detector& detector);

    std::vector<std::unique_ptr<Detector>> m_detectors;
    std::vector<std::thread> m_workers;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready, m_room, m_doneOne;
    std::deque<std::pair<int32_t, QImage>> m_queue;
    struct Found {
        std::vector<Detection> boxes;
        bool failed = false;
    };
    std::map<int32_t, Found> m_found;
    bool m_done = false;
    int m_failed = 0;
};

} // namespace nimbrel
