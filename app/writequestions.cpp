#include "writequestions.h"
#include "userdialogs.h"

namespace nimbrel {

WriteDecision askBeforeWriting(UserDialogs& dialogs, QWidget* parent, const ExportCheck& check,
                               const std::vector<WeakDisguise>& weak)
{
    WriteDecision d;
    bool writtenAnyway = false;
    for (const UndisguisedObject& u : check.undisguised()) {
        const int answer = dialogs.choose(parent, ExportCheck::question(u),
                                          {QStringLiteral("Go to frame"), QStringLiteral("Write anyway"),
                                           QStringLiteral("Cancel")});
        if (answer == 1) {
            writtenAnyway = true;
            continue;
        }
        d.then = answer == 0 ? WriteDecision::Then::GoTo : WriteDecision::Then::Cancel;
        d.object = u.object;
        d.frame = u.firstFrame;
        return d;
    }
    if (writtenAnyway)
        d.undisguisedAnswer = QStringLiteral("written anyway: the user answered Write anyway");
    if (check.nothingMasked() && !dialogs.confirm(parent, ExportCheck::nothingMaskedQuestion())) {
        d.then = WriteDecision::Then::Cancel;
        return d;
    }
    for (const WeakDisguise& w : weak) {
        const int answer = dialogs.choose(parent, w.question(),
                                          {QStringLiteral("Use %1").arg(w.safe), QStringLiteral("Keep mine"),
                                           QStringLiteral("Cancel")});
        if (answer == 0)
            d.madeSafe.push_back(w);
        else if (answer != 1) {
            d.then = WriteDecision::Then::Cancel;
            return d;
        }
    }
    return d;
}

} // namespace nimbrel
