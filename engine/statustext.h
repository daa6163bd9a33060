#pragma once
#include <QRect>
#include <QString>
#include <cstdint>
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

// "Tracking frame 123 of 0–599".
QString trackingStatus(int32_t frame, int32_t frames);

// "Writing frame 123 of 0–598 · 00:12 left": the time left estimated from `spentMs` taken so far
// for frames 0 to `frame`.
QString writingStatus(int32_t frame, int32_t of, int64_t spentMs);

// "Object lost on frame 206 · Frame 206 of 0–279": a run that could not find the object.
QString lostStatus(int32_t frame, int32_t frames);

} // namespace nimbrel
