/*
 * Works out what a write would paint and leave bare, and puts the questions before and after it to
 * the user. planWrite turns the object list into a WritePlan, whose ExportCheck is the kind
 * askBeforeWriting asks about. Once a file is written, askAfterChecks reports on it and hands over
 * to askAfterReadBack when the read-back failed. Nothing here writes a file, changes an object or
 * moves the view: answers go back as values, and the caller acts on them.
 */
#include "writequestions.h"
#include "userdialogs.h"
#include "clipwriter.h"
#include "effects.h"
#include "objectlist.h"
#include "videoclip.h"
#include "readback.h"

namespace nimbrel {

WritePlan planWrite(const ObjectList& objects, const MyTargetImage& target, const Disguise& current, int32_t accuracy,
                    const VideoClip& clip)
{
    WritePlan plan;
    plan.written = framesExported(clip);
    plan.frame = QSize(clip.fileInfo().width, clip.fileInfo().height);
    std::vector<ExportedObject> exported;
    // Hidden objects go into `exported` too, with their visible flag, so the check knows of them.
    // `named` takes the visible ones alone, so its positions may differ from the list's, and
    // v.index ties an entry back to its object. A hidden object without a mask is not named in
    // leftOut, having nothing to disguise.
    for (const ObjectList::View& v : objects.views(target, current)) {
        exported.push_back({v.object->name, v.track, v.object->visible});
        if (v.object->visible)
            plan.named.push_back({v.object->name, paintedObject(*v.track, v.disguise, v.object->inverse), v.index});
        else if (anyMask(*v.track))
            plan.leftOut << QStringLiteral("%1: hidden").arg(v.object->name);
    }
    // The clip's changes of shot known so far tell an object that comes in after one, or whose
    // shot ends, from one lost; the picture's size one found that leaves it.
    plan.check.emplace(exported, accuracy, plan.written, objects.size() > 1, objects.cuts(), plan.frame);
    return plan;
}


WriteDecision askBeforeWriting(UserDialogs& dialogs, QWidget* parent, const ExportCheck& check,
                               const std::vector<WeakDisguise>& weak)
{
    WriteDecision d;
    // Every stretch of frames that would go out undisguised, of every object, in one question.
    if (!check.undisguised().empty()) {
        UserDialogs::ListQuestion q;
        q.text = ExportCheck::question();
        q.columns = {QStringLiteral("Object"), QStringLiteral("Frames"), QStringLiteral("Why")};
        std::vector<std::pair<int, int32_t>> places; // each row's object and first frame
        for (const UndisguisedObject& u : check.undisguised())
            for (const UndisguisedFrames& s : u.stretches) {
                // Rows and places grow together, so the row chosen indexes places directly. An
                // object with two bare stretches gives two rows with the same object and different
                // first frames.
                q.rows << QStringList{u.name, s.frames(), s.why};
                places.emplace_back(u.object, s.first);
            }
        q.note = check.note();
        q.buttons = {QStringLiteral("Write anyway"), QStringLiteral("Go to frame"), QStringLiteral("Cancel")};
        q.defaultButton = 1; // Enter writes nothing
        const UserDialogs::ListAnswer answer = dialogs.chooseInList(parent, q);
        // Button 1 is Go to frame; a value other than 0 or 1, such as one for a closed dialog,
        // ends as Cancel.
        if (answer.button != 0) {
            d.then = answer.button == 1 ? WriteDecision::Then::GoTo : WriteDecision::Then::Cancel;
            // A row outside the list falls back to the first: with three places, both -1 and 3
            // give row 0. Object and frame are filled on Cancel as well, so the caller must look
            // at `then` first.
            const size_t row = answer.row >= 0 && size_t(answer.row) < places.size() ? size_t(answer.row) : 0;
            if (!places.empty()) {
                d.object = places[row].first;
                d.frame = places[row].second;
            }
            return d;
        }
        d.undisguisedAnswer = QStringLiteral("written anyway: the user answered Write anyway");
    }
    if (check.nothingMasked() && !dialogs.confirm(parent, ExportCheck::nothingMaskedQuestion())) {
        d.then = WriteDecision::Then::Cancel;
        return d;
    }
    // A Cancel at a later disguise returns with the earlier ones still in madeSafe, so they may be
    // applied only once `then` is known to be Write.
    for (const WeakDisguise& w : weak) {
        // A disguise that changes nothing cannot be kept: the object would be written as it is.
        const bool keepable = !w.changesNothing();
        QStringList buttons{QStringLiteral("Use %1").arg(w.safe)};
        if (keepable)
            buttons << QStringLiteral("Keep mine");
        buttons << QStringLiteral("Cancel");
        // Answers count by position: with Keep mine shown, 1 keeps and 2 cancels; without it, 1 is
        // already Cancel. That is why keepable is tested before the number.
        const int answer = dialogs.choose(parent, w.question(), buttons);
        if (answer == 0)
            d.madeSafe.push_back(w);
        else if (!keepable || answer != 1) {
            d.then = WriteDecision::Then::Cancel;
            return d;
        }
    }
    return d;
}

std::optional<int> askAfterReadBack(UserDialogs& dialogs, QWidget* parent, const ReadBackResult& checked, const QStringList& notes)
{
    QStringList lines;
    if (checked.end == ReadBackResult::End::NotRead)
        lines << QStringLiteral("The written file could not be read back: %1").arg(checked.error);
    const QStringList texts = checked.texts();
    // At most 12 findings are spelled out: 15 give 12 lines and "... and 3 more."
    for (int i = 0; i < texts.size() && i < 12; ++i)
        lines << texts[i];
    if (texts.size() > 12)
        lines << QStringLiteral("... and %1 more.").arg(texts.size() - 12);
    const QString text = QStringLiteral("The file was written, but reading it back found what it should not show:\n%1")
                             .arg((lines + notes).join(u'\n'));
    // With no failure listed there is no frame to offer, so this is a plain message and the result
    // is empty.
    if (checked.failures.empty()) {
        dialogs.message(parent, text, UserDialogs::Kind::Error);
        return std::nullopt;
    }
    if (dialogs.choose(parent, text, {QStringLiteral("Go to frame"), QStringLiteral("Close")}) != 0)
        return std::nullopt;
    return checked.failures.front().frame;
}

std::optional<WrittenChecks::Place> askAfterChecks(UserDialogs& dialogs, QWidget* parent, const WrittenChecks& checked,
                                                  const QStringList& notes)
{
    const bool readBackFailed = checked.readBack && !checked.readBack->passed();
    QStringList faces;
    // The lines come from a WrittenChecks holding the face result alone, so the read-back's
    // findings are not said twice.
    if (checked.faces && checked.faces->end == FaceCheckResult::End::NotRead)
        faces << QStringLiteral("The written file could not be searched for faces: %1").arg(checked.faces->error);
    else if (checked.faces)
        faces << WrittenChecks{std::nullopt, checked.faces}.lines();
    if (readBackFailed) {
        // The frame returned serves here only as a yes or no; the place to look at comes from
        // firstFault.
        const std::optional<int> frame = askAfterReadBack(dialogs, parent, *checked.readBack, faces + notes);
        if (!frame)
            return std::nullopt;
        return checked.firstFault();
    }
    // Reached when there is no run of faces to look at. The text says a check could not be made,
    // so call this only when the checks did not all pass.
    if (!checked.faces || checked.faces->runs.empty()) {
        dialogs.message(parent, (QStringList{QStringLiteral("The file was written, but not every check could be made:")}
                                 + faces + notes).join(u'\n'),
                        UserDialogs::Kind::Error);
        return std::nullopt;
    }
    const QString text =
        QStringLiteral("The file was written. Look at these frames before you publish it:\n%1").arg((faces + notes).join(u'\n'));
    if (dialogs.choose(parent, text, {QStringLiteral("Go to frame"), QStringLiteral("Keep")}) != 0)
        return std::nullopt;
    return checked.firstFault();
}

} // namespace nimbrel
