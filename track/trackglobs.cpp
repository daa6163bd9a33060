/*
 * Keeps a track's per-frame records and answers questions about them by frame number, with FrameX
 * alone deciding whether a frame has a mask. Asking about a frame outside the records gives no
 * mask, no score or no source, and writing to one does nothing. Each check uses the length of the
 * record it touches, so records of unequal length are tolerated.
 */
#include "trackglobs.h"

#include <algorithm>

namespace nimbrel {

void PixelArray::setSize(int columns, int rows)
{
    columns = std::max(columns, 0);
    rows = std::max(rows, 0);
    if (columns == m_columns && rows == m_rows)
        return;
    std::vector<double> grown(size_t(columns) * size_t(rows), 0.0);
    const int keepX = std::min(columns, m_columns);
    const int keepY = std::min(rows, m_rows);
    // A new row count moves where columns start, so each is copied on its own: going from 3 rows
    // to 4, column 1 moves from element 3 to element 4.
    for (int x = 0; x < keepX; ++x)
        std::copy_n(m_data.data() + size_t(x) * size_t(m_rows), keepY,
                    grown.data() + size_t(x) * size_t(rows));
    m_data.swap(grown);
    m_columns = columns;
    m_rows = rows;
}

void resetTrack(MyTargetImage& target, int32_t frames)
{
    const size_t n = size_t(std::max(frames, 0));
    // Rectangles left in the three resized records don't count while FrameX is blank.
    target.FrameX.assign(n, kNoMask);
    target.FrameY.resize(n);
    target.FrameW.resize(n);
    target.FrameH.resize(n);
    target.FrameScore.assign(n, kNoScore);
    target.FrameSource.assign(n, MaskSource::None);
}

bool hasMask(const MyTargetImage& target, int32_t frame)
{
    return frame >= 0 && size_t(frame) < target.FrameX.size() && target.FrameX[size_t(frame)] != kNoMask;
}

std::optional<double> frameScore(const MyTargetImage& target, int32_t frame)
{
    if (frame < 0 || size_t(frame) >= target.FrameScore.size() || target.FrameScore[size_t(frame)] == kNoScore)
        return std::nullopt;
    return target.FrameScore[size_t(frame)];
}

MaskSource frameSource(const MyTargetImage& target, int32_t frame)
{
    if (frame < 0 || size_t(frame) >= target.FrameSource.size())
        return MaskSource::None;
    return target.FrameSource[size_t(frame)];
}

void setFrameOrigin(MyTargetImage& target, int32_t frame, MaskSource source, double score)
{
    if (frame < 0)
        return;
    const size_t f = size_t(frame);
    if (f < target.FrameSource.size())
        target.FrameSource[f] = source;
    if (f < target.FrameScore.size())
        target.FrameScore[f] = score;
}

size_t trackBytes(const MyTargetImage& target)
{
    return target.FrameX.heldBytes() + target.FrameY.heldBytes() + target.FrameW.heldBytes()
        + target.FrameH.heldBytes() + target.FrameScore.heldBytes() + target.FrameSource.heldBytes();
}

void keepAsMask(MyTargetImage& target, int32_t frame)
{
    const size_t f = size_t(frame);
    if (frame < 0 || f >= target.FrameX.size() || f >= target.FrameW.size() || target.FrameX[f] != kNoMask)
        return;
    // With x = -1 and width 5 the right edge is at 4, and x = 0 with width 4 keeps it there. Call
    // this only once a rectangle is written: an unmasked frame holds -1 too and would become a
    // mask.
    target.FrameX[f] = 0.0;
    target.FrameW[f] = std::max(target.FrameW[f] - 1.0, 0.0);
}

} // namespace nimbrel
