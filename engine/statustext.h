#pragma once
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace nimbrel {

// The texts of the window's status bar, made from plain numbers so that they can be checked
// without a window.

// A time as minutes, seconds and hundredths ("01:04.92"), with hours in front from an hour on.
QString clockText(double seconds);

// Frames are numbered from 0, and the count is said as the range of numbers.
// "Frame 123 of 0–599 · 00:04.92 / 00:24.00", and " · mask X, Y, W x H" for a masked frame, with
// " · score 87 %" where the search scored it (a correlation, 1 for a perfect match).
// `frameSeconds` is the time one frame lasts.
QString frameStatus(int32_t frame, int32_t frames, double frameSeconds, const std::optional<QRect>& mask,
                    std::optional<double> score = std::nullopt);

// The same with the frame's own time `at` and the clip's total time, both in seconds.
QString frameStatusAt(int32_t frame, int32_t frames, double at, double total, const std::optional<QRect>& mask,
                      std::optional<double> score = std::nullopt);

// "Tracking frame 123 of 0–599".
QString trackingStatus(int32_t frame, int32_t frames);

// "Writing frame 123 of 0–598 · 00:12 left": the time left estimated from `spentMs` taken so far
// for frames 0 to `frame`.
QString writingStatus(int32_t frame, int32_t of, int64_t spentMs);

// "Object lost on frame 206 · Frame 206 of 0–279": a run that could not find the object.
QString lostStatus(int32_t frame, int32_t frames);

struct MyTargetImage;

// What the window's status bar depends on.
struct WhereFacts {
    int32_t frames = 0;   // the clip's
    int32_t current = 0;  // the frame in hand
    int32_t inView = -1;  // the frame the view shows, -1 when not known
    int32_t lostAt = -1;  // where a run lost the object and it has not been said on that frame yet
    bool inRun = false;
    bool exporting = false;
    int32_t exported = 0; // the frames an export writes
    int64_t exportMs = 0; // spent writing so far
    const MyTargetImage* track = nullptr; // the chosen object's
    std::function<double(int32_t)> secondsOf; // when frame n starts
    double total = 0.0;                       // the clip's total time
};

// Which status text applies, and whether the lost frame is still to be said (`lostAt`, -1 once
// the view has moved off it: it is said on that frame only).
struct Where {
    QString text;
    int32_t lostAt = -1;
};
Where whereStatus(const WhereFacts& facts);

} // namespace nimbrel
