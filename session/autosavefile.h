#pragma once
#include "trackobjects.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace nimbrel {

class ProjectReader;
struct ClipFacts;

// The file a running copy of the program keeps its unsaved track in, so that a crash or a power
// cut loses little of it, and the tracks earlier runs left there.
//
// Each running copy holds a lock on its own autosave (`NAME.lock` beside it, held by the system
// for as long as the copy runs, and let go by the system when it dies). A copy started while
// another holds `autosave.nmd` takes the first free of its numbered siblings (`autosave-2.nmd`,
// ...), and never writes, offers or drops the autosave of a copy that is alive.
class AutosaveFile {
public:
    static constexpr int kPlaces = 16; // running copies that each keep an autosave

    AutosaveFile() = default;
    ~AutosaveFile();
    AutosaveFile(const AutosaveFile&) = delete;
    AutosaveFile& operator=(const AutosaveFile&) = delete;

    // Claims the autosave at `path` (or, while other copies hold it, a sibling) for this copy;
    // an empty path keeps nothing. Returns the path claimed, empty when none could be.
    QString claim(const QString& path);
    // The autosave this copy keeps; empty: none.
    const QString& path() const { return m_path; }

    // Writes the track whole or not at all, readable by the user alone, with what is known of its
    // clip; the error text, empty on success.
    QString write(const QString& clipPath, int32_t lastframe, const std::vector<TrackObject>& objects,
                  const ClipFacts* clip = nullptr);
    // The track was saved or thrown away on purpose: its autosave goes.
    void drop();

    // The tracks that copies no longer running left behind, this copy's own place first. Each
    // is held by this copy until it is restored, kept or discarded below. A track a restore cut
    // short had set aside is put back first, to be offered again.
    QStringList leftovers();
    // Sets a leftover aside while it is restored (so that opening its clip, which drops this
    // copy's autosave, cannot take it); returns where it lies now.
    QString setAside(const QString& leftover);
    // The restore could not begin: the leftover goes back to its place, kept for the next start.
    void putBack(const QString& leftover);
    // The restore is done (its track is this copy's unsaved work now): the copy set aside goes.
    void restored(const QString& leftover);
    // The user threw the leftover away.
    void discard(const QString& leftover);
    // The leftover stays for a later start. Kept in this copy's own place, it makes this copy
    // move its autosave to a free place.
    void keep(const QString& leftover);

    // Where a restore sets `leftover` aside.
    static QString asidePath(const QString& leftover);

private:
    QString placePath(int n) const;
    void release(const QString& leftover);
    void leavePlace();

    QString m_base;   // the autosave the program names; its siblings are numbered
    QString m_path;   // the one this copy claimed
    int m_lock = -1;  // the open lock of m_path
    std::map<QString, int> m_held; // the open locks of leftovers of other places
};

// What restoring the tracks earlier runs left asks of the program.
struct LeftoverRestore {
    // Whether the track goes on the clip opened for it: Same when the clip is the one the track
    // was kept with; Changed when it changed since and the user chose to restore the track on
    // it all the same; Refused when the user did not.
    enum class Fit { Same, Changed, Refused };
    // The question about one leftover; 0 restores it, 1 keeps it for later (as does closing the
    // question), 2 throws it away.
    std::function<int(const QString& question, const QStringList& answers)> ask;
    // Opens the clip the track belongs to; false when it could not be opened (it has said why).
    std::function<bool(const QString& clip)> openClip;
    // Tells, once its clip is open, whether the track goes on it (asking the user when the clip
    // changed); none: it does.
    std::function<Fit(ProjectReader& restored)> fits;
    // Reads the restored track's objects in; returns what of them could not be read, in words.
    std::function<QString(ProjectReader& restored)> load;
    // Says what went wrong with a leftover the user chose to restore.
    std::function<void(const QString& error)> tell;
};

// Offers each leftover of `autosave` in turn until one is restored (the others wait for the next
// start). Restored, its clip is open with its track as unsaved work, and this copy's autosave is
// written again by the caller; discarded, it goes; kept, or when its clip cannot be opened, it
// stays for the next start. A track whose clip changed since it was kept is never written over
// by what it becomes on the clip as it is: refused, it stays as it was for the next start, and
// restored all the same, it stays beside this copy's work, kept for a later start, so that
// nothing of it is lost when the right clip comes back. Returns whether one was restored.
bool offerLeftovers(AutosaveFile& autosave, const LeftoverRestore& restore);

} // namespace nimbrel
