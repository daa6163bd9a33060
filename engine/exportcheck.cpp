/*
 * Finds what an export would leave undisguised and puts it into words. The constructor does all
 * the judging in one pass over the objects and stores the outcome; report() only reads what was
 * stored, and the static functions supply fixed wording round it for the window and the batch
 * tool.
 */
#include "exportcheck.h"

#include "trackreview.h"

namespace nimbrel {

ExportCheck::ExportCheck(const std::vector<ExportedObject>& objects, int32_t accuracy, int32_t written, bool nameObjects)
{
    for (size_t k = 0; k < objects.size(); ++k) {
        const ExportedObject& o = objects[k];
        if (!o.shown || !o.track)
            continue;
        // Comes before the test for gap words, because an object without any is skipped there and
        // could not clear the flag. With no object shown the flag stays true.
        m_nothingMasked = m_nothingMasked && !anyMask(*o.track, written);
        const TrackReview review(*o.track, accuracy);
        const QString gaps = gapWarning(review, written);
        if (gaps.isEmpty())
            continue;
        UndisguisedObject u;
        // The index counts skipped objects too: with the second object hidden, the third is still
        // 2.
        u.object = int(k);
        u.words = nameObjects ? o.name + QStringLiteral(": ") + gaps : gaps;
        u.firstFrame = review.gaps().front();
        m_undisguised.push_back(std::move(u));
    }
}

QString ExportCheck::question(const UndisguisedObject& object)
{
    return object.words + QStringLiteral(" They would be written undisguised.");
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
