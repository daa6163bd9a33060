#pragma once
#include "videoclip.h"

#include <QElapsedTimer>
#include <QString>
#include <memory>

namespace nimbrel {

// The stop on signals: SIGINT, SIGTERM and SIGHUP ask a long run to stop. The loops look between
// steps, so that a half-written file beside the output is removed by its writer, and the run
// ends with the status of that signal, 128 + N.
void stopOnSignals();
// The signal that asked the run to stop, 0 while none has.
int stopSignal();
// Says that the run was stopped and what it left (`left`: by default that nothing was written);
// returns the exit status, 128 + N.
int stoppedBySignal(const QString& left = QStringLiteral("nothing was written"));

// Progress on standard error: a bar on a terminal, a line every tenth elsewhere.
class Progress {
public:
    explicit Progress(const char* what);
    void show(int done, int total);

private:
    const char* m_what;
    bool m_tty;
    int m_last = -1;
};

// A clip whose pictures must be indexed at length (a long transport stream) shows how far that
// has come, once it has taken more than a moment; a stop signal ends the indexing.
class IndexProgress {
public:
    IndexProgress();
    ~IndexProgress();
    VideoClip::Progress callback();
    // Whether the open it shows came to its end.
    void finished(bool ok) { m_finished = ok; }

private:
    QElapsedTimer m_clock;
    std::unique_ptr<Progress> m_shown;
    int m_last = 0;
    bool m_finished = false;
};

} // namespace nimbrel
