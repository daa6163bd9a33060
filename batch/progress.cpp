/*
 * Turns stop signals into a flag that long loops poll, and draws progress on standard error. The
 * handler only records the signal's number; work ends once a loop or the indexing callback sees
 * it, and the number then gives the exit status.
 */
#include "progress.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace nimbrel {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void noteStopSignal(int signal)
{
    g_stopSignal = signal;
}

} // namespace

void stopOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // a write under way finishes; the loop stops after it
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

int stopSignal()
{
    return int(g_stopSignal);
}

int stoppedBySignal(const QString& left)
{
    std::fputc('\n', stderr);
    std::fprintf(stderr, "nimbrel-batch: stopped by signal %d; %s\n", int(g_stopSignal), qPrintable(left));
    return 128 + int(g_stopSignal);
}

Progress::Progress(const char* what) : m_what(what), m_tty(isatty(2)) {}

void Progress::show(int done, int total)
{
    // Widened to 64 bits so that done * 100 cannot overflow; a total of 0 counts as complete.
    const int percent = total > 0 ? int(int64_t(done) * 100 / total) : 100;
    if (m_tty) {
        // Twenty cells of 5% each: 47% fills 9.
        const int filled = percent / 5;
        std::fprintf(stderr, "\r%s [%s%s] %3d%%", m_what, std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(20 - filled), '.').c_str(), percent);
        if (done >= total)
            std::fputc('\n', stderr);
    } else if (percent / 10 != m_last / 10 || done >= total) {
        // Printed when the tens change, as from 19 to 20; m_last starts at -1, and -1 / 10 is 0,
        // so 0 to 9% stay silent.
        std::fprintf(stderr, "%s %d%%\n", m_what, percent);
    }
    m_last = percent;
}

IndexProgress::IndexProgress()
{
    m_clock.start();
}

// A finished index shows its end; one stopped or failed only ends its line.
IndexProgress::~IndexProgress()
{
    // At 1000 the bar has already ended its own line.
    if (m_shown && m_last < 1000) {
        if (m_finished)
            m_shown->show(1000, 1000);
        else if (isatty(2))
            std::fputc('\n', stderr);
    }
}

VideoClip::Progress IndexProgress::callback()
{
    // Captures this, so the callback must not outlive the object.
    return [this](double done) {
        if (g_stopSignal)
            return false;
        if (!m_shown && m_clock.elapsed() < 1000)
            return true;
        if (!m_shown)
            m_shown = std::make_unique<Progress>("indexing");
        m_last = std::clamp(int(done * 1000), 0, 1000);
        m_shown->show(m_last, 1000);
        return true;
    };
}

} // namespace nimbrel
