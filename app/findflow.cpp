#include "findflow.h"
#include "clipwriter.h"
#include "findprogress.h"
#include "indexprogress.h"
#include "userdialogs.h"
#include "videoclip.h"

namespace nimbrel {

FoundForWindow findFacesForWindow(QWidget* parent, UserDialogs& dialogs, const VideoClip& clip, FindSettings& asked,
                                  const std::vector<TrackObject>& existing, const Disguise& current, int32_t coeff,
                                  int32_t surround, const std::function<bool()>& stillOpen,
                                  const std::function<int64_t()>& indexClock)
{
    FoundForWindow out;
    // The smallest size follows the clip's picture until the user sets one of their own.
    const int automatic = minSizeFor(QSize(clip.storedWidth(), clip.storedHeight()));
    FindSettings start = asked;
    if (start.detect.minSize <= 0)
        start.detect.minSize = automatic;
    const std::optional<FindSettings> chosen = dialogs.chooseFindSettings(parent, start);
    if (!chosen)
        return out;
    asked = *chosen;
    if (asked.detect.minSize == automatic)
        asked.detect.minSize = 0;
    FindSettings settings = *chosen;
    settings.Coeff = coeff;
    settings.surround = surround;
    // The clip is read by a reader of its own: the window's stays on the frame it shows, and may
    // go while the run lets events pass.
    // Its index is made again: a long one (a clip padded with zeros, say) shows its progress,
    // and Cancel stops it.
    std::unique_ptr<VideoClip> reader;
    const QString path = clip.path();
    VideoClip::OpenResult opened;
    {
        IndexProgressDialog indexing(parent, path, indexClock);
        opened = VideoClip::open(path, reader, indexing.callback());
    }
    if (opened.stage == VideoClip::OpenStage::Cancelled || !stillOpen())
        return out;
    if (opened.stage != VideoClip::OpenStage::Ok) {
        dialogs.message(parent, QStringLiteral("Faces and plates cannot be looked for: the clip could not be opened again."),
                        UserDialogs::Kind::Error);
        return out;
    }
    FindResult found;
    {
        FindProgressDialog progress(parent, path);
        found = findInClip(*reader, settings, progress.callback());
    }
    if (found.cancelled || !stillOpen())
        return out;
    // Another detector looked: said before what it found.
    if (!found.notice.isEmpty() && !found.noDetector)
        dialogs.message(parent, found.notice);
    out.cuts = found.cuts;
    if (found.noDetector) {
        dialogs.message(parent, QStringLiteral("Faces and plates cannot be looked for: %1").arg(found.error),
                        UserDialogs::Kind::Error);
        return out;
    }
    if (!found.error.isEmpty() || found.objects.empty()) {
        dialogs.message(parent, found.error.isEmpty() ? QStringLiteral("No faces or plates were found.") : found.error);
        return out;
    }
    // Each found object is one of the list, disguised as the one in hand but strong enough for its size.
    out.names = adoptFound(found, existing, current, framesExported(clip),
                           QSize(clip.fileInfo().width, clip.fileInfo().height));
    out.objects = std::move(found.objects);
    return out;
}

} // namespace nimbrel
