/*
 * Turns frame numbers, times, a mask and a score into the status bar's strings. whereStatus picks
 * one text in a fixed order: an export first, then a running search, then a lost object, then the
 * plain frame status. It returns the lost-frame marker with the text, either unchanged or cleared
 * to -1. Nothing is kept between calls, so the same facts give the same text.
 */
#include "statustext.h"
#include "searchpass.h"

#include "trackglobs.h"

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

QString twoDigits(int64_t v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

const QString kDot = QStringLiteral(" \u00b7 ");

// Frame n among `frames` frames, numbered from 0 as the strip, the track texts and the batch
// tool number them: "Frame 76 of 0–76".
QString numbered(const QString& what, int32_t frame, int32_t frames)
{
    // A count of 0 reads "0 of 0–0" instead of ending in -1.
    return QStringLiteral("%1 %2 of 0\u2013%3").arg(what).arg(frame).arg(std::max(frames - 1, 0));
}

} // namespace

QString clockText(double seconds)
{
    // Rounding comes before the split so that a carry reaches the seconds and minutes: 59.996 s
    // becomes 6000 hundredths and reads 01:00.00, not 00:60.00. Negative times read 00:00.00.
    const int64_t hundredths = std::llround(std::max(seconds, 0.0) * 100.0);
    const int64_t hours = hundredths / 360000;
    const QString rest = twoDigits(hundredths / 6000 % 60) + u':' + twoDigits(hundredths / 100 % 60) + u'.'
                         + twoDigits(hundredths % 100);
    return hours > 0 ? QString::number(hours) + u':' + rest : rest;
}

QString frameStatus(int32_t frame, int32_t frames, double frameSeconds, const std::optional<QRect>& mask,
                    std::optional<double> score)
{
    return frameStatusAt(frame, frames, frame * frameSeconds, frames * frameSeconds, mask, score);
}

QString frameStatusAt(int32_t frame, int32_t frames, double at, double total, const std::optional<QRect>& mask,
                      std::optional<double> score)
{
    QString text = numbered(QStringLiteral("Frame"), frame, frames) + kDot + clockText(at) + QStringLiteral(" / ")
                   + clockText(total);
    if (mask)
        text += kDot + QStringLiteral("mask %1, %2, %3 x %4").arg(mask->x()).arg(mask->y()).arg(mask->width()).arg(mask->height());
    // NaN and infinity are left out because rounding them to an integer has no defined result. A
    // correlation of 0.874 reads 87 %.
    if (mask && score && std::isfinite(*score))
        text += kDot + QStringLiteral("score %1 %").arg(std::lround(std::clamp(*score, -1.0, 1.0) * 100.0));
    return text;
}

QString trackingStatus(int32_t frame, int32_t frames)
{
    return numbered(QStringLiteral("Tracking frame"), frame, frames);
}

QString writingStatus(int32_t frame, int32_t of, int64_t spentMs)
{
    QString text = numbered(QStringLiteral("Writing frame"), frame, of);
    const int64_t done = int64_t(frame) + 1;
    if (done > 0 && spentMs > 0) {
        // Mean time per finished frame times the frames still to write: frame 9 of 30 after 5000
        // ms gives 500 ms x 20, shown as 00:10. Minutes run on past 59, so 3700 s reads 61:40.
        const int64_t left = std::llround(double(spentMs) / double(done) * double(std::max<int64_t>(of - done, 0)) / 1000.0);
        text += kDot + twoDigits(left / 60) + u':' + twoDigits(left % 60) + QStringLiteral(" left");
    }
    return text;
}

QString lostStatus(int32_t frame, int32_t frames)
{
    return QStringLiteral("Object lost on frame %1").arg(frame) + kDot + numbered(QStringLiteral("Frame"), frame, frames);
}

Where whereStatus(const WhereFacts& facts)
{
    if (facts.exporting)
        return {writingStatus(facts.current, facts.exported, facts.exportMs), facts.lostAt};
    // Once the object is lost, a run still marked as active falls through to the lost text below.
    if (facts.inRun && facts.lostAt < 0)
        return {trackingStatus(facts.current, facts.frames), facts.lostAt};
    // The frame named is the one in view: after a run that is the frame processed last.
    const int32_t shown = facts.inView >= 0 && facts.inView < facts.frames ? facts.inView : facts.current;
    // With no run active, a view on frame 207 clears a marker of 206; during a run the marker
    // stays whatever is shown.
    const int32_t lostAt = shown != facts.lostAt && !facts.inRun ? -1 : facts.lostAt;
    if (shown == lostAt)
        return {lostStatus(shown, facts.frames), lostAt};
    std::optional<QRect> mask;
    std::optional<double> score;
    if (facts.track && hasMask(*facts.track, shown)) {
        const size_t f = size_t(shown);
        const MyTargetImage& t = *facts.track;
        mask = QRect(pixelPos(t.FrameX[f]), pixelPos(t.FrameY[f]), pixelPos(t.FrameW[f]), pixelPos(t.FrameH[f]));
        score = frameScore(t, shown);
    }
    const double at = facts.secondsOf ? facts.secondsOf(shown) : 0.0;
    return {frameStatusAt(shown, facts.frames, at, facts.total, mask, score), lostAt};
}

} // namespace nimbrel
