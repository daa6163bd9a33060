#pragma once
#include <cstddef>
#include "framecolumn.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// Growable array of doubles; a new length keeps the elements that were there and fills the
// rest with 0.0.
using locationarray = std::vector<double>;

// Growable two-dimensional array of doubles indexed [x][y]: `columns` columns of `rows` rows,
// stored column by column. Growing keeps every element at its [x][y] place and fills the new
// ones with 0.0.
class PixelArray {
public:
    void setSize(int columns, int rows);
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    double* operator[](int x) { return m_data.data() + size_t(x) * size_t(m_rows); }
    const double* operator[](int x) const { return m_data.data() + size_t(x) * size_t(m_rows); }

private:
    int m_columns = 0;
    int m_rows = 0;
    std::vector<double> m_data;
};

// How a frame's mask came to be.
enum class MaskSource : uint8_t {
    None = 0,     // no mask recorded by this program (an older project: counted as tracked)
    Hand = 1,     // marked, moved or resized by the user, or imported
    Tracked = 2,  // found by the search
    Filled = 3,   // placed between two masks by Fill Gaps
    Carried = 4,  // carried on from the frame before without a search
    Found = 5,    // placed where the face and plate detector found the object
};

constexpr double kNoMask = -1.0;
constexpr double kNoScore = -999.0;

// The per-frame records of a track: frames without a mask take next to no memory.
using framearray = FrameColumn<double>;

// The tracked target and, per frame of the clip, the mask rectangle found there.
struct MyTargetImage {
    int32_t Width = 0;
    int32_t Height = 0;
    double Mean = 0.0;
    double Variance = 0.0;
    framearray FrameX{kNoMask}; // -1.0 marks a frame without a mask
    framearray FrameY;
    framearray FrameW;
    framearray FrameH;
    // The best correlation the search found in each frame, kNoScore where none ran (set by
    // hand, carried on, loaded from a project).
    framearray FrameScore{kNoScore};
    FrameColumn<MaskSource> FrameSource{MaskSource::None};
    PixelArray Pixels; // grey levels, Width columns of Height rows
    int32_t MaskFrame = 0;
};

// Gives the track one element per frame (keeping what was there) and marks every frame
// unmasked, unscored and of no source. FrameY, FrameW and FrameH keep their values.
void resetTrack(MyTargetImage& target, int32_t frames);

bool hasMask(const MyTargetImage& target, int32_t frame);
// A rectangle whose left edge lies at x = -1 would read as no mask at all, since -1 marks a frame
// without one: frame f's is recorded one pixel to the right and one pixel narrower, which covers
// the same pixels of the picture (column -1 lies outside it).
void keepAsMask(MyTargetImage& target, int32_t frame);
// The search's score on frame `frame`, when one is recorded.
std::optional<double> frameScore(const MyTargetImage& target, int32_t frame);
MaskSource frameSource(const MyTargetImage& target, int32_t frame);
// Records how frame `frame`'s mask came to be and its score (kNoScore: none).
void setFrameOrigin(MyTargetImage& target, int32_t frame, MaskSource source, double score = kNoScore);
// The bytes the track's per-frame records hold.
size_t trackBytes(const MyTargetImage& target);

} // namespace nimbrel
