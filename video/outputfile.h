#pragma once
#include <QByteArray>
#include <QString>

struct AVFormatContext;
struct AVIOContext;

namespace nimbrel {

// The file an export is written into before it takes the chosen name: a hidden
// ".NAME.XXXXXX.part" beside it, made new (never one that was there), private (0600) and locked
// while it is written. Everything goes through the descriptor made with it, so that no name is
// followed twice: the folder is opened once, the muxer writes (and reads back, as the MP4 muxer
// does to put its index first) through I/O contexts on the descriptor, and the file takes the
// chosen name only while its hidden name still is this very file. Owns the descriptors and the
// I/O contexts; what was not put in place is removed when it goes.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the hidden file beside `path`, first removing the parts of `path` that an earlier
    // run left (one killed) and no running writer holds. false with errno set when it cannot.
    bool create(const QString& path);

    // Gives `oc` an I/O context writing into the file, and lets it open the file again for
    // reading only (any other open is refused). false when there is no memory for it.
    bool attach(AVFormatContext* oc);
    // Flushes `oc`'s I/O context, frees it and takes it from `oc`; with `durable` the data is
    // also put on the disk. The system's error (a negative AVERROR) of any write that failed,
    // else 0.
    int detach(AVFormatContext* oc, bool durable = true);

    // Gives the file the chosen name: the permissions of the file it replaces (a regular file's),
    // else those a new file gets. false, with `reason` set, when it cannot or when the hidden name
    // is no longer this file (something else was put there): the chosen path is then as it was.
    bool putInPlace(QString& reason);

    // Removes the hidden file, where it still is this one, and lets the descriptors go.
    void discard();

    // The hidden file's path (for tests and messages).
    QString partPath() const;

private:
    bool stillNamed(const QByteArray& name) const;

    int m_dir = -1;
    int m_fd = -1;
    QString m_folder;
    QByteArray m_part;   // the hidden file's name in the folder
    QByteArray m_target; // the chosen name in the folder
};

// The hidden name an export of `name` is written under, as a pattern: "." NAME ".XXXXXX.part",
// the name cut, a whole character at a time, so that the file system's limit on a name's
// length holds for it wherever it holds for `name`.
QString outputPartPattern(const QString& name);

} // namespace nimbrel
