/*
 * Works out which frames an export would write without a mask, and words the result for the window
 * and the batch tool. The ExportCheck constructor does all the weighing: it builds a TrackReview
 * for each shown object with a track and sorts what it learns into objects that come in late,
 * objects that end early and objects with undisguised stretches. The notes and the report only
 * read those lists afterwards, and an empty text from them means there is nothing to say.
 */
#include "exportcheck.h"

#include "trackreview.h"

namespace nimbrel {

QString UndisguisedFrames::frames() const
{
    if (first == last)
        return QStringLiteral("frame %1").arg(first);
    return QStringLiteral("%1 to %2 (%3 frames)").arg(first).arg(last).arg(count);
}

namespace {

// The stretches gapWarning counts, one for each of its sentences.
std::vector<UndisguisedFrames> stretchesOf(const TrackReview& review, int32_t written)
{
    std::vector<UndisguisedFrames> out;
    const int32_t first = review.firstMasked();
    const int32_t last = review.lastMasked();
    const auto lostFrom = [](int32_t f) { return QStringLiteral("the object was lost from frame %1").arg(f); };
    const int32_t from = review.bareFrom();
    // With the object lost from frame 10 and its first mask on frame 15, the stretch is 10 to 14,
    // 5 frames.
    if (const std::optional<int32_t> lost = review.lostBefore(); lost && from < first)
        out.push_back({from, first - 1, first - from, lostFrom(*lost)});
    // All gaps between the first and last mask go into one stretch, so its count can be far below
    // its span: gaps at 12, 20 and 40 give first 12, last 40 and count 3.
    UndisguisedFrames inside{0, 0, 0, QStringLiteral("no mask between its first and last masked frames")};
    for (const int32_t f : review.gaps()) {
        if (f <= first || f >= last)
            continue;
        if (inside.count++ == 0)
            inside.first = f;
        inside.last = f;
    }
    if (inside.count > 0)
        out.push_back(inside);
    // `end` is one past the last frame that counts. A negative `written` stands for the whole
    // track, and bareUntil() can end the count sooner.
    const int32_t end = std::min(written < 0 ? review.frames() : std::min(written, review.frames()), review.bareUntil());
    // With the last mask on frame 90 and `end` at 100, `after` is 9 and the stretch is 91 to 99. A
    // track without any mask has no frames after its last one, hence the test on `last`.
    if (const int32_t after = end - 1 - last; last >= 0 && after > 0) {
        const std::optional<int32_t> lost = review.lostAfter();
        out.push_back({last + 1, end - 1, after,
                       lost ? lostFrom(*lost) : QStringLiteral("no mask after its last masked frame")});
    }
    return out;
}

} // namespace

ExportCheck::ExportCheck(const std::vector<ExportedObject>& objects, int32_t accuracy, int32_t written, bool nameObjects,
                         const std::vector<ShotChange>& cuts, QSize picture)
{
    for (size_t k = 0; k < objects.size(); ++k) {
        const ExportedObject& o = objects[k];
        if (!o.shown || !o.track)
            continue;
        // Turns false at the first shown object with a mask and stays so. Hidden objects were
        // passed over above and cannot turn it.
        m_nothingMasked = m_nothingMasked && !anyMask(*o.track, written);
        const TrackReview review(*o.track, accuracy, cuts, picture);
        // entersAt() is asked first, so an object goes into m_appearing once at most. A frame at
        // or past `written` is not told, as the export does not reach it.
        if (const std::optional<int32_t> enters = review.entersAt(); enters && (written < 0 || *enters < written))
            m_appearing.push_back({int(k), o.name, *enters, true});
        else if (const std::optional<int32_t> from = review.appearsFrom(); from && (written < 0 || *from < written))
            m_appearing.push_back({int(k), o.name, *from});
        // Said only when frames written are left out of the count.
        const int32_t ends = review.bareUntil();
        if (review.lastMasked() >= 0 && ends < review.frames() && (written < 0 || ends < written)) {
            // `frame` differs in meaning between the two: the last frame before the object leaves
            // the picture, or the frame at which the shot changes.
            if (const std::optional<int32_t> left = review.leavesAfter())
                m_ending.push_back({int(k), o.name, *left, true});
            else
                m_ending.push_back({int(k), o.name, ends, false});
        }
        // gapWarning() decides whether the object is listed at all; the stretches only break down
        // what it says. This must come before gaps().front() below, which may not be called on an
        // empty list.
        const QString gaps = gapWarning(review, written);
        if (gaps.isEmpty())
            continue;
        UndisguisedObject u;
        u.object = int(k);
        u.name = o.name;
        u.words = nameObjects ? o.name + QStringLiteral(": ") + gaps : gaps;
        u.firstFrame = review.gaps().front();
        u.stretches = stretchesOf(review, written);
        m_undisguised.push_back(std::move(u));
    }
}

QString ExportCheck::question()
{
    return QStringLiteral("These frames have no mask. They would be written undisguised.");
}

QString ExportCheck::appearingNote() const
{
    const size_t n = m_appearing.size();
    if (n == 0)
        return {};
    // The first three by name, the rest counted; "appears" is said once until an object that
    // enters the picture comes between.
    QStringList named;
    for (size_t i = 0; i < n && i < 3; ++i) {
        const AppearingObject& a = m_appearing[i];
        const bool sayAppears = i == 0 || m_appearing[i - 1].enters;
        named << (a.enters     ? QStringLiteral("%1 enters the picture at frame %2")
                  : sayAppears ? QStringLiteral("%1 appears from frame %2")
                               : QStringLiteral("%1 from frame %2"))
                     .arg(a.name)
                     .arg(a.from);
    }
    if (n == 1)
        return named[0] + QStringLiteral(": its frames before are not counted.");
    QString said;
    // Five objects give three names parted by commas, then "and 2 more objects later". Two or
    // three are all named, with "and" before the last.
    if (n > 3)
        said = named.join(QStringLiteral(", ")) + (n == 4 ? QStringLiteral(" and 1 more object later")
                                                         : QStringLiteral(" and %1 more objects later").arg(n - 3));
    else
        said = named.mid(0, named.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + named.last();
    return said + QStringLiteral(": their frames before are not counted.");
}

QString ExportCheck::endingNote() const
{
    const size_t n = m_ending.size();
    if (n == 0)
        return {};
    // Each object gets its own verb here, since the two kinds of ending share no words that could
    // be said once for several.
    const auto said = [](const EndingObject& e) {
        return e.name + QStringLiteral(" ")
               + (e.leaves ? QStringLiteral("leaves the picture after frame %1") : QStringLiteral("ends at the change of shot at frame %1"))
                     .arg(e.frame);
    };
    if (n == 1)
        return said(m_ending[0]) + QStringLiteral(": its frames after are not counted.");
    // The first three by name, the rest counted.
    QStringList named;
    for (size_t i = 0; i < n && i < 3; ++i)
        named << said(m_ending[i]);
    QString all;
    if (n > 3)
        all = named.join(QStringLiteral(", ")) + (n == 4 ? QStringLiteral(" and 1 more object ends before the clip does")
                                                       : QStringLiteral(" and %1 more objects end before the clip does").arg(n - 3));
    else
        all = named.mid(0, named.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + named.last();
    return all + QStringLiteral(": their frames after are not counted.");
}

QString ExportCheck::note() const
{
    QStringList both;
    // An empty note is left out before joining, so no stray space is said when only one of them
    // has words.
    for (const QString& s : {appearingNote(), endingNote()})
        if (!s.isEmpty())
            both << s;
    return both.join(u' ');
}

QString ExportCheck::nothingMaskedQuestion()
{
    return QStringLiteral("No shown object has a mask: the clip would be written unchanged. Write it anyway?");
}

QString ExportCheck::report(bool strict) const
{
    if (m_undisguised.empty())
        return {};
    QStringList words;
    for (const UndisguisedObject& u : m_undisguised)
        words << u.words;
    // Each object's words are full sentences already, so one closing sentence serves them all.
    return words.join(u' ')
           + (strict ? QStringLiteral(" Nothing was written (--strict).") : QStringLiteral(" They are written undisguised."));
}

QString ExportCheck::nothingMaskedReport(bool named)
{
    return QStringLiteral("nothing would be disguised: no %1 has a mask (a hidden object is rendered when named with "
                          "--object); nothing was written")
        .arg(named ? QStringLiteral("object named") : QStringLiteral("shown object"));
}

} // namespace nimbrel
