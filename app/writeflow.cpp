#include "writeflow.h"

#include "clipfacts.h"
#include "clipwriter.h"
#include "exportreport.h"
#include "exportrun.h"
#include "storedsettings.h"
#include "userdialogs.h"
#include "userfiles.h"
#include "videoclip.h"

#include <QFileInfo>
#include <algorithm>

namespace nimbrel {

void WriteFlow::write()
{
    VideoClip* clip = m_surface.clipToWrite();
    if (!clip)
        return;
    // Nothing slips through unasked: frames inside a track without a mask, or past where a run
    // lost the object, would show it; a clip with nothing to disguise is written as it is only
    // when the user says so; a disguise too weak for its object's size is offered a safe one.
    const WritePlan plan = m_surface.planNow();
    const WriteDecision decision =
        askBeforeWriting(dialogs(), m_parent, *plan.check, weakAmong(plan.named, plan.written, plan.frame));
    if (decision.then == WriteDecision::Then::GoTo)
        m_surface.lookAt(decision.object, decision.frame);
    if (decision.then != WriteDecision::Then::Write)
        return;
    for (const WeakDisguise& w : decision.madeSafe)
        m_surface.makeSafe(plan.named[size_t(w.object)].checked, w);
    m_writtenAnyway = decision.undisguisedAnswer;
    // The clip's own kind of file is offered first; AVI, MP4, MOV and Matroska are written.
    const QString suffix = defaultExportSuffix(*clip);
    // The clip's own name with a word added, so that the offer is never the clip itself.
    const QString path = dialogs().saveFileName(m_parent, QStringLiteral("Save AVI as ...."), exportFilters(*clip), suffix,
                                                m_surface.offeredName(suffix, QStringLiteral("-disguised")));
    m_surface.rememberSaveFolder(path);
    if (!path.isEmpty()
        && checkOutput(path, {{clip->path(), QStringLiteral("clip")}}, exportSuffixes(), QString()).problem
               == OutputProblem::IsRead)
        dialogs().message(m_parent, QStringLiteral("The output file is the clip being read. Please choose another name."),
                          UserDialogs::Kind::Error);
    else if (!path.isEmpty())
        writeTo(path);
    m_writtenAnyway.clear();
}

void WriteFlow::writeTo(const QString& path)
{
    VideoClip* clip = m_surface.clipToWrite();
    if (!clip)
        return;
    // The compression is chosen first: a cancel costs nothing and writes nothing.
    const std::optional<CompressionChoice> choice =
        dialogs().chooseCompression(m_parent, m_surface.exportFrame(), exportTarget(*clip, path));
    if (!choice)
        return;
    // The report beside the file is named before anything is written; a name that would take
    // the place of another file is refused with the export.
    std::optional<ReportTargets> report;
    if (m_surface.stored().report) {
        report = reportTargets(path, {}, {{clip->path(), QStringLiteral("clip")}});
        // A folder that is not there fails the export itself, which says so.
        if (report->refused() && !QFileInfo(QFileInfo(path).absolutePath()).isDir())
            report.reset();
        else if (report->refused()) {
            dialogs().message(m_parent, report->refusal, UserDialogs::Kind::Error);
            return;
        }
    }
    const WritePlan plan = m_surface.planNow();
    const uint64_t generation = m_surface.clipGeneration();
    const auto stillOpen = [&] { return m_surface.stillOpen(generation); };
    // The progress shows once the writing starts, not while a dialog still asks, and goes
    // once everything about the file has been said.
    struct ProgressShown {
        WriteSurface& surface;
        bool shown = false;
        ~ProgressShown()
        {
            if (shown)
                surface.showProgress(false);
        }
    } progressShown{m_surface};
    ExportHooks hooks;
    hooks.started = [&] {
        m_surface.exportStarts();
        m_surface.setProgress(0, false);
        m_surface.setProgressText(QStringLiteral("Preparing Images")); // not the last export's last words
        m_surface.showProgress(true);
        progressShown.shown = true;
        return stillOpen();
    };
    hooks.progress = [&](int32_t done, int32_t total) {
        if (done < total) {
            m_surface.setProgress(int(double(done) / double(std::max(total, 1)) * 100.0), false);
            return true;
        }
        m_surface.setProgressText(savingText(containerForPath(path)));
        m_surface.setProgress(100, true);
        return true;
    };
    hooks.fetchFailed = [&](int32_t) { dialogs().message(m_parent, QStringLiteral("Error")); };
    // Each frame is shown as it is written.
    hooks.painted = [&](int32_t i, const QRect& changed) { return m_surface.showWritten(i, changed) && stillOpen(); };
    const QString clipPath = clip->path();
    const int width = clip->fileInfo().width, height = clip->fileInfo().height;
    // The file is read back as it is written.
    std::vector<ReadBackObject> objects;
    for (const ExportedPainted& o : plan.named)
        objects.push_back({o.name, o.painted});
    const ExportResult result = runExport(*clip, path, *choice, m_surface.exportFrame(),
                                          [this](int32_t f) { return m_surface.paintedOn(f); }, hooks, &objects);
    const ExportSaid said = windowSays(result, width, height);
    if (!said.text.isEmpty())
        dialogs().message(m_parent, said.text, said.error ? UserDialogs::Kind::Error : UserDialogs::Kind::Information, {},
                          said.details);
    if (result.end == ExportResult::End::NotBegun)
        return;
    // The written file is read back before anything is said of it: a frame that shows what was to
    // be disguised is said, never "Done".
    const WrittenChecks checked =
        result.written() && result.readBack && stillOpen() ? checkWritten(path, objects, *result.readBack) : WrittenChecks{};
    m_surface.exportEnds();
    if (!result.written() || !stillOpen() || checked.cancelled())
        return;
    QStringList notes = result.notes;
    if (report && !report->skipped.isEmpty())
        notes << report->skipped;
    else if (report) {
        ExportReport made = exportReport(clipPath, path, plan.written, plan.named, *plan.check,
                                         weakAmong(plan.named, plan.written, plan.frame), m_writtenAnyway, result.notes,
                                         nullptr);
        checked.intoReport(made);
        made.encoder = result.encoder;
        made.objectsLeftOut = plan.leftOut;
        // No one is named unless the user typed who in the compression dialog.
        made.operatorName = dialogs().reportOperator();
        if (const QString unwritten = writeReport(made, *report); !unwritten.isEmpty())
            notes << QStringLiteral("The report could not be written: %1").arg(unwritten);
    }
    if (checked.passed()) {
        // Frames repeated to one rate and sound tracks left out are told with it, a line each.
        dialogs().message(m_parent, (QStringList{QStringLiteral("Done")} + notes).join(u'\n'));
        return;
    }
    const std::optional<WrittenChecks::Place> look = askAfterChecks(dialogs(), m_parent, checked, notes);
    if (!look)
        return;
    m_surface.lookAt(look->object >= 0 ? plan.named[size_t(look->object)].checked : -1, look->frame);
    // A face left bare is pointed at where the check found it.
    if (!look->face.isEmpty())
        m_surface.markOnView(look->face.toAlignedRect());
}

WrittenChecks WriteFlow::checkWritten(const QString& path, const std::vector<ReadBackObject>& objects,
                                      const ReadBackResult& readBack)
{
    m_surface.setProgressText(QStringLiteral("Checking the written file"));
    m_surface.setProgress(0, false);
    const uint64_t generation = m_surface.clipGeneration();
    const auto going = [&] { return m_surface.stillOpen(generation); };
    // The clip is read again by a reader of its own, leaving the window's where it is (and free
    // to go while the checks run on threads of their own).
    WrittenCheckStage shown = WrittenCheckStage::ReadBack;
    const auto progress = [&](WrittenCheckStage stage, double done) {
        if (stage != shown)
            m_surface.setProgressText(QStringLiteral("Looking for faces in the written file"));
        shown = stage;
        m_surface.setProgress(int(done * 100.0), true);
        return going();
    };
    const QString clip = m_surface.clipToWrite()->path();
    return checkWrittenFile(readBack, clip, path, objects, m_surface.stored().faceCheck, progress, [&](double) {
        m_surface.setProgress(0, true);
        return going();
    });
}

} // namespace nimbrel
