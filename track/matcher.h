#pragma once
#include "trackglobs.h"

class QImage;

namespace nimbrel {

// Grey levels (R + G + B) / 3 of the pixels x0..x1-1, y0..y1-1 of `bitmap` into
// pixels[x - x0][y - y0]; a pixel outside the bitmap is 0.0. `pixels` must be large enough.
bool GreyFromBitmap(const QImage& bitmap, int x0, int x1, int y0, int y1, PixelArray& pixels);

// Mean and variance of the target's grey levels. A target without pixels has none: false, and
// both are set to 0.0.
bool TargetStats(MyTargetImage& target);

// Statistics of the target-sized window at (x, y) of a search region, each floored at 1.0,
// and the updates that derive a window's statistics from its left or upper neighbour.
double FirstWindowMean(int x, int y, const MyTargetImage& target, const PixelArray& region);
double WindowMeanRight(int x, int y, const MyTargetImage& target, double previousMean, const PixelArray& region);
double WindowMeanDown(int x, int y, const MyTargetImage& target, double previousMean, const PixelArray& region);
double FirstWindowVariance(int x, int y, const MyTargetImage& target, double windowMean, const PixelArray& region);
double WindowVarianceRight(int x, int y, const MyTargetImage& target, double newMean, double previousVariance,
                           double previousMean, const PixelArray& region);
double WindowVarianceDown(int x, int y, const MyTargetImage& target, double newMean, double previousVariance,
                          double previousMean, const PixelArray& region);

// The correlation at (x, y). Calls must come in scan order: (0, 0) first, then rows in
// ascending y and, within a row, x ascending from 0; windowmeans[x] and windowvars[x] carry the
// running window statistics from one call to the next.
double MatchAt(int x, int y, const MyTargetImage& target, const PixelArray& region, locationarray& windowmeans,
               locationarray& windowvars);

// Normalised cross-correlation of the target with the window at (x, y); 0.0 when the
// denominator is zero.
double Correlation(int x, int y, const MyTargetImage& target, double windowMean, double windowVariance,
                   const PixelArray& region);

struct SearchResult {
    double best = -999.0; // the highest correlation, -999.0 when no offset was tried
    int bx = 0;
    int by = 0;
};

// One search: the correlation at every offset (x, y), 0 <= x, y < offsets, in scan order,
// stored in corrmap[x][y]; the first highest wins. windowmeans and windowvars are left as the
// scan leaves them. The target's statistics must be set (TargetStats) and the region must have
// at least target.Width + offsets - 1 columns of target.Height + offsets - 1 rows.
//
// searchReference calls MatchAt at every offset. search gives the same results within 1e-9,
// using running sums for the window statistics (with the floors carried along the same chain)
// and a Fourier transform for the covariances.
SearchResult searchReference(const MyTargetImage& target, const PixelArray& region, int offsets,
                             PixelArray& corrmap, locationarray& windowmeans, locationarray& windowvars);
SearchResult search(const MyTargetImage& target, const PixelArray& region, int offsets, PixelArray& corrmap,
                    locationarray& windowmeans, locationarray& windowvars);

// The same search for a handful of offsets (up to kNearOffsets a side, as a correction looks
// round a place it already has): every window is summed directly, which is quicker there than
// the Fourier transform, and the correlations equal search's within 1e-9. More offsets, or a
// window so dark or flat that its statistics would meet the floors, go to search; summed
// directly, windowmeans and windowvars are left as they were.
constexpr int kNearOffsets = 5;
SearchResult searchNear(const MyTargetImage& target, const PixelArray& region, int offsets, PixelArray& corrmap,
                        locationarray& windowmeans, locationarray& windowvars);

// Threads one search may use: 0 (the default) for one per core, 1 for none beside the caller.
void setSearchThreads(int threads);

} // namespace nimbrel
