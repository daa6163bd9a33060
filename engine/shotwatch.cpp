/*
 * Finds where a tracking run has crossed into another shot and which masks it carried too far. The
 * run's frames go through look one by one; the stop it returns tells clearCarried what to remove
 * and shotStopText what to report.
 */
#include "shotwatch.h"

#include "searchpass.h"
#include "trackglobs.h"

#include <algorithm>

namespace nimbrel {

ShotWatch::ShotWatch(bool steady, int step) : m_steady(steady), m_step(step < 0 ? -1 : 1) {}

std::optional<ShotStop> ShotWatch::look(int32_t f, const QImage& frame)
{
    if (m_start < 0)
        m_start = f;
    m_finder.add(f, frame);
    if (!m_steady)
        return std::nullopt;
    const std::vector<ShotChange>& changes = m_finder.changes();
    if (changes.size() == m_known)
        return std::nullopt;
    m_known = changes.size();
    // The change nearest the run's start is where the run left its shot.
    const ShotChange* c = nullptr;
    // Forwards the first match is kept, backwards the last, which relies on the changes being in
    // frame order.
    for (const ShotChange& one : changes)
        if (cutBetween({one}, m_start, f) && (!c || m_step < 0))
            c = &one;
    if (!c)
        return std::nullopt;
    ShotStop stop;
    if (m_step > 0) {
        // The frames of the change itself still show the old shot fading: they keep their masks.
        stop.at = std::max(c->last, m_start + 1);
        stop.followed = stop.at - 1;
        stop.clearFrom = stop.at;
        stop.clearTo = f - 1;
    } else {
        // Running back from 30, a change with first = 20 noticed at f = 15 gives at 19, followed
        // 20 and frames 16 to 19 to clear.
        stop.at = std::min(c->first - 1, m_start - 1);
        stop.followed = stop.at + 1;
        stop.clearFrom = f + 1;
        stop.clearTo = stop.at;
    }
    return stop;
}

void clearCarried(MyTargetImage& target, const ShotStop& stop)
{
    // Masks set by hand stay, and a range whose start is past its end clears nothing.
    for (int32_t i = stop.clearFrom; i <= stop.clearTo; ++i)
        if (hasMask(target, i) && frameSource(target, i) != MaskSource::Hand)
            clearMasks(target, i, i);
}

QString shotStopText(const QString& object, const ShotStop& stop)
{
    return QStringLiteral("The shot changes at frame %1: %2 was followed to frame %3.")
        .arg(stop.at)
        .arg(object)
        .arg(stop.followed);
}

} // namespace nimbrel
