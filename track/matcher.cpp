/*
 * Finds where a target-sized window of a search region correlates best with the target, summing
 * directly over the pixels. Grey levels go into arrays indexed column first, TargetStats sets the
 * target's mean and variance, and searchReference then takes the offsets row by row through
 * MatchAt. MatchAt derives each window's mean and variance from a neighbouring window, so the two
 * running arrays tie its calls to scan order. The covariance has no such shortcut and is a full
 * sum over the window at each offset.
 */
#include "matcher.h"

#include <QImage>
#include <algorithm>
#include <cmath>

namespace nimbrel {

// Every step keeps its intermediate values in extended precision and stores a double.
using Wide = long double;

bool GreyFromBitmap(const QImage& bitmap, int x0, int x1, int y0, int y1, PixelArray& pixels)
{
    // An empty range counts as success and leaves pixels untouched.
    if (x1 <= x0 || y1 <= y0)
        return true;
    if (bitmap.format() == QImage::Format_Grayscale8) {
        // A grey picture: its level is the grey of (v, v, v), with no picture made in colour.
        const int w = bitmap.width();
        const int h = bitmap.height();
        for (int x = x0; x < x1; ++x) {
            double* column = pixels[x - x0];
            const bool inX = x >= 0 && x < w;
            // The range tests come before constScanLine in the && chain, so a row outside the
            // picture is never asked for.
            for (int y = y0; y < y1; ++y)
                column[y - y0] = inX && y >= 0 && y < h ? double(bitmap.constScanLine(y)[x]) : 0.0;
        }
        return true;
    }
    // The loop below reads each scan line as an array of QRgb, which fits only the 32-bit formats;
    // any other format is converted first. Alpha plays no part in the grey level.
    const QImage rgb = (bitmap.format() == QImage::Format_RGB32 || bitmap.format() == QImage::Format_ARGB32)
                           ? bitmap
                           : bitmap.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    for (int x = x0; x < x1; ++x) {
        double* column = pixels[x - x0];
        const bool inX = x >= 0 && x < w;
        for (int y = y0; y < y1; ++y) {
            double grey = 0.0;
            if (inX && y >= 0 && y < h) {
                const QRgb p = reinterpret_cast<const QRgb*>(rgb.constScanLine(y))[x];
                // The integer sum becomes a double before the division, so thirds survive: (10,
                // 20, 31) gives 61 / 3 = 20.33, not 20.
                grey = double(qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
            }
            column[y - y0] = grey;
        }
    }
    return true;
}

bool TargetStats(MyTargetImage& target)
{
    const int64_t n = int64_t(target.Width) * int64_t(target.Height);
    // Both fields double as the accumulators of the loops below, so they must start at zero.
    target.Mean = 0.0;
    target.Variance = 0.0;
    if (target.Width <= 0 || target.Height <= 0)
        return false;
    for (int y = 0; y < target.Height; ++y)
        for (int x = 0; x < target.Width; ++x)
            target.Mean = double(Wide(target.Mean) + Wide(target.Pixels[x][y]));
    // The mean must be final before the second pass, which measures every deviation from it.
    // Levels 10, 20, 30, 40 give mean 25 and variance 500 / 4 = 125.
    target.Mean = double(Wide(target.Mean) / Wide(n));
    for (int y = 0; y < target.Height; ++y)
        for (int x = 0; x < target.Width; ++x) {
            const Wide d = Wide(target.Pixels[x][y]) - Wide(target.Mean);
            target.Variance = double(Wide(target.Variance) + d * d);
        }
    target.Variance = double(Wide(target.Variance) / Wide(n));
    return true;
}

namespace {

Wide pixelCount(const MyTargetImage& target)
{
    return Wide(int64_t(target.Width) * int64_t(target.Height));
}

// A flat window's variance of 0 becomes 1.0, so in a scan only a target variance of zero can make
// Correlation's denominator zero. The floored value is also what the next update starts from.
double floored(Wide value)
{
    return double(std::max(value, Wide(1.0)));
}

} // namespace

double FirstWindowMean(int x, int y, const MyTargetImage& target, const PixelArray& region)
{
    double s = 0.0;
    for (int i = 0; i < target.Height; ++i)
        for (int j = 0; j < target.Width; ++j)
            s = double(Wide(s) + Wide(region[x + j][y + i]));
    return floored(Wide(s) / pixelCount(target));
}

// Needs x >= 1 and the mean of the window at (x - 1, y). With Width 3 and x = 5, column 4 leaves
// the window and column 7 enters.
double WindowMeanRight(int x, int y, const MyTargetImage& target, double previousMean, const PixelArray& region)
{
    double d = 0.0;
    const double* enter = region[x - 1 + target.Width];
    const double* leave = region[x - 1];
    for (int i = 0; i < target.Height; ++i)
        d = double(Wide(d) + (Wide(enter[y + i]) - Wide(leave[y + i])));
    return floored(Wide(previousMean) + Wide(d) / pixelCount(target));
}

// Needs y >= 1 and the mean at (x, y - 1). With Height 4 and y = 2, row 1 leaves and row 5 enters.
double WindowMeanDown(int x, int y, const MyTargetImage& target, double previousMean, const PixelArray& region)
{
    double d = 0.0;
    for (int j = 0; j < target.Width; ++j)
        d = double(Wide(d) + (Wide(region[x + j][y - 1 + target.Height]) - Wide(region[x + j][y - 1])));
    return floored(Wide(previousMean) + Wide(d) / pixelCount(target));
}

double FirstWindowVariance(int x, int y, const MyTargetImage& target, double windowMean, const PixelArray& region)
{
    double s = 0.0;
    for (int i = 0; i < target.Height; ++i)
        for (int j = 0; j < target.Width; ++j) {
            const Wide d = Wide(region[x + j][y + i]) - Wide(windowMean);
            s = double(Wide(s) + d * d);
        }
    return floored(Wide(s) / pixelCount(target));
}

namespace {

// Uses variance = mean of squares - mean squared; d is the change in the sum of squares. Going
// from {2, 6} to {6, 14}, d = 196 - 4 = 192, and 4 + 192 / 2 - 100 + 16 = 16. Once a floor has
// acted, the result follows the floored values rather than the window's exact variance.
double varianceUpdate(double d, const MyTargetImage& target, double newMean, double previousVariance,
                      double previousMean)
{
    return floored(Wide(previousVariance) + Wide(d) / pixelCount(target) - Wide(newMean) * Wide(newMean)
                   + Wide(previousMean) * Wide(previousMean));
}

} // namespace

double WindowVarianceRight(int x, int y, const MyTargetImage& target, double newMean, double previousVariance,
                           double previousMean, const PixelArray& region)
{
    double d = 0.0;
    const double* enter = region[x - 1 + target.Width];
    const double* leave = region[x - 1];
    for (int i = 0; i < target.Height; ++i) {
        const Wide a = enter[y + i];
        const Wide b = leave[y + i];
        d = double(Wide(d) + (a * a - b * b));
    }
    return varianceUpdate(d, target, newMean, previousVariance, previousMean);
}

double WindowVarianceDown(int x, int y, const MyTargetImage& target, double newMean, double previousVariance,
                          double previousMean, const PixelArray& region)
{
    double d = 0.0;
    for (int j = 0; j < target.Width; ++j) {
        const Wide a = region[x + j][y - 1 + target.Height];
        const Wide b = region[x + j][y - 1];
        d = double(Wide(d) + (a * a - b * b));
    }
    return varianceUpdate(d, target, newMean, previousVariance, previousMean);
}

double Correlation(int x, int y, const MyTargetImage& target, double windowMean, double windowVariance,
                   const PixelArray& region)
{
    double cov = 0.0;
    for (int i = 0; i < target.Height; ++i)
        for (int j = 0; j < target.Width; ++j)
            cov = double(Wide(cov) + (Wide(target.Pixels[j][i]) - Wide(target.Mean))
                                         * (Wide(region[x + j][y + i]) - Wide(windowMean)));
    // cov is a sum, not an average, hence the factor of the pixel count. Target {0, 4} against
    // window {0, 8} gives cov 16 and sqrt(4 * 16) * 2 = 16, a correlation of 1.
    const Wide denominator = std::sqrt(Wide(target.Variance) * Wide(windowVariance)) * pixelCount(target);
    if (denominator == 0.0L)
        return 0.0;
    return double(Wide(cov) / denominator);
}

double MatchAt(int x, int y, const MyTargetImage& target, const PixelArray& region, locationarray& windowmeans,
               locationarray& windowvars)
{
    if (x > 0) {
        // Slot x - 1 already belongs to this row. The mean goes first because the variance update
        // needs both the new and the previous one.
        windowmeans[x] = WindowMeanRight(x, y, target, windowmeans[x - 1], region);
        windowvars[x] = WindowVarianceRight(x, y, target, windowmeans[x], windowvars[x - 1], windowmeans[x - 1], region);
    } else if (y > 0) {
        // Slot 0 still holds the first window of the row above. Its mean is saved before being
        // overwritten, as the variance update needs it too.
        const double mold = windowmeans[0];
        windowmeans[0] = WindowMeanDown(0, y, target, mold, region);
        windowvars[0] = WindowVarianceDown(0, y, target, windowmeans[0], windowvars[0], mold, region);
    } else {
        windowmeans[0] = FirstWindowMean(0, 0, target, region);
        windowvars[0] = FirstWindowVariance(0, 0, target, windowmeans[0], region);
    }
    return Correlation(x, y, target, windowmeans[x], windowvars[x], region);
}

SearchResult searchReference(const MyTargetImage& target, const PixelArray& region, int offsets,
                             PixelArray& corrmap, locationarray& windowmeans, locationarray& windowvars)
{
    SearchResult r;
    if (offsets <= 0 || target.Width <= 0 || target.Height <= 0)
        return r;
    corrmap.setSize(offsets, offsets);
    windowmeans.resize(size_t(offsets));
    windowvars.resize(size_t(offsets));
    // y must be the outer loop, because MatchAt builds on the window to the left, or on the one
    // above at x = 0.
    for (int y = 0; y < offsets; ++y)
        for (int x = 0; x < offsets; ++x) {
            const double c = MatchAt(x, y, target, region, windowmeans, windowvars);
            corrmap[x][y] = c;
            if (c > r.best) {
                r.best = c;
                r.bx = x;
                r.by = y;
            }
        }
    return r;
}

} // namespace nimbrel
