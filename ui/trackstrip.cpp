/*
 * Paints a clip's frames as a horizontal strip coloured by mask state, and turns mouse positions
 * on it back into frame numbers. The setters store their input and ask for a repaint; painting and
 * tooltips then build a fresh TrackReview from the stored track, accuracy and cuts. frameAt() and
 * xOf() convert between pixels and frames. Track and cuts are borrowed pointers, so the caller
 * must keep both alive while they are set. The two free functions at the end place widgets around
 * the strip.
 */
#include "trackstrip.h"
#include <QStyleOptionSlider>
#include <QStyle>
#include <QSlider>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace nimbrel {

TrackStrip::TrackStrip(QWidget* parent) : QWidget(parent)
{
    // Qt no longer erases the background before painting, so paintEvent() has to cover the whole
    // widget; the full fillRect at its start does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
}

void TrackStrip::setTrack(const MyTargetImage* track, int32_t frames)
{
    m_track = track;
    // No track means zero frames, which makes frameAt() return -1, so clicks and tooltips find no
    // frame.
    m_frames = track ? std::max(frames, 0) : 0;
    update();
}

void TrackStrip::setAccuracy(int32_t accuracy)
{
    if (accuracy != m_accuracy) {
        m_accuracy = accuracy;
        update();
    }
}

void TrackStrip::setCuts(const std::vector<ShotChange>* cuts)
{
    m_cuts = cuts;
    update();
}

TrackReview TrackStrip::review() const
{
    // Dereferences m_track, so callers check it for null first, as describe() and paintEvent() do.
    // The cut list is copied on each call; painting therefore builds one review and reuses it for
    // its columns.
    return TrackReview(*m_track, m_accuracy, m_cuts ? *m_cuts : std::vector<ShotChange>{});
}

void TrackStrip::setCurrent(int32_t frame)
{
    if (frame != m_current) {
        m_current = frame;
        update();
    }
}

int32_t TrackStrip::frameAt(int x) const
{
    if (m_frames <= 0 || width() <= 0)
        return -1;
    // The product is taken in 64 bits, as x times the frame count can pass 32. With 300 frames on
    // 100 pixels, x = 50 gives frame 150 and x = 99 gives 297; an x outside the strip counts as
    // its nearest edge.
    const int64_t f = int64_t(std::clamp(x, 0, width() - 1)) * m_frames / width();
    return int32_t(std::clamp<int64_t>(f, 0, m_frames - 1));
}

int TrackStrip::xOf(int32_t frame) const
{
    if (m_frames <= 0)
        return 0;
    // Passing m_frames gives width(), the exclusive right edge, so xOf(frame + 1) is a valid end
    // for the last frame's mark too.
    return int(int64_t(frame) * width() / m_frames);
}

QColor TrackStrip::colourOf(FrameState state)
{
    // Okabe and Ito's palette, each far from the others in lightness as well.
    switch (state) {
    case FrameState::Unmasked:
        return QColor(0xdd, 0xdd, 0xdd);
    case FrameState::Good:
        return QColor(0x00, 0x9e, 0x73); // bluish green
    case FrameState::Hand:
        return QColor(0x00, 0x3f, 0x8a); // dark blue
    case FrameState::Filled:
        return QColor(0x56, 0xb4, 0xe9); // sky blue
    case FrameState::Weak:
        return QColor(0xe6, 0x9f, 0x00); // orange
    case FrameState::Gap:
        return QColor(0xff, 0xff, 0xff); // white, outlined: no mask inside the track
    case FrameState::Lost:
        return QColor(0xb0, 0x30, 0x00); // vermilion, dark
    case FrameState::Found:
        return QColor(0xcc, 0x79, 0xa7); // reddish purple: where the detector found the object
    }
    return Qt::gray;
}

QString TrackStrip::describe(int32_t frame) const
{
    if (!m_track || frame < 0 || frame >= m_frames)
        return {};
    const TrackReview review = this->review();
    const std::optional<double> score = frameScore(*m_track, frame);
    // A score of 0.876 reads as 88 %; without a score this stays empty and is left out of the
    // text.
    const QString points = score ? QStringLiteral("score %1 %").arg(std::lround(*score * 100.0)) : QString();
    QString what;
    switch (review.state(frame)) {
    case FrameState::Unmasked:
        what = QStringLiteral("no mask");
        break;
    case FrameState::Gap:
        what = QStringLiteral("no mask, inside the track");
        break;
    case FrameState::Hand:
        what = QStringLiteral("set by hand");
        break;
    case FrameState::Filled:
        what = QStringLiteral("filled");
        break;
    case FrameState::Good:
        what = frameSource(*m_track, frame) == MaskSource::Carried ? QStringLiteral("carried on") : QStringLiteral("tracked");
        break;
    case FrameState::Weak:
        what = review.carriedAcrossCut(frame) ? QStringLiteral("carried across a shot change")
                                              : QStringLiteral("tracked, weak");
        break;
    case FrameState::Lost:
        what = QStringLiteral("object lost");
        break;
    case FrameState::Found:
        what = QStringLiteral("found by the detector");
        break;
    }
    QString text = QStringLiteral("Frame %1: %2").arg(frame).arg(what);
    if (!points.isEmpty())
        text += QStringLiteral(", ") + points;
    if (m_cuts)
        for (const ShotChange& c : *m_cuts)
            if (frame == c.first)
                text += c.first == c.last ? QStringLiteral("; a new shot begins")
                                          : QStringLiteral("; the shot changes up to frame %1").arg(c.last);
    return text;
}

void TrackStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    p.fillRect(rect(), colourOf(FrameState::Unmasked));
    if (!m_track || m_frames <= 0 || w <= 0)
        return;
    const TrackReview review = this->review();
    // One state per pixel column, or per frame when frames are wider than a pixel; runs of one
    // colour are filled at once.
    const auto stateAt = [&](int x) {
        // With 1000 frames on 100 pixels, column 0 covers frames 0 to 9 and the last column runs
        // from 990 to the end. With 10 frames on 100 pixels, neighbouring columns share a frame,
        // and begin + 1 keeps the range from being empty.
        const int32_t begin = frameAt(x);
        const int32_t end = std::max<int32_t>(begin + 1, x + 1 < w ? frameAt(x + 1) : m_frames);
        return review.worst(begin, end);
    };
    int runStart = 0;
    FrameState runState = stateAt(0);
    QList<QRect> gaps;
    // Reads runStart and runState by reference, so it must run before they move on to the next
    // run. Gaps are put aside for drawing later; unmasked runs need nothing, as the background has
    // their colour.
    const auto flush = [&](int end) {
        if (runState == FrameState::Gap)
            gaps << QRect(runStart, 0, end - runStart, h);
        else if (runState != FrameState::Unmasked)
            p.fillRect(QRect(runStart, 0, end - runStart, h), colourOf(runState));
    };
    for (int x = 1; x < w; ++x) {
        const FrameState s = stateAt(x);
        if (s != runState) {
            flush(x);
            runStart = x;
            runState = s;
        }
    }
    // The loop flushes when the state changes, so the last run is still open here.
    flush(w);
    // A gap is white with a dark edge above and below, so it reads without colour.
    for (const QRect& g : gaps) {
        p.fillRect(g, colourOf(FrameState::Gap));
        p.fillRect(QRect(g.left(), 0, g.width(), 1), Qt::black);
        p.fillRect(QRect(g.left(), h - 1, g.width(), 1), Qt::black);
    }
    // A change of shot: a dark tick over the top third where the new shot begins, over a fade or
    // dissolve a band; the frames' colours show below.
    if (m_cuts)
        for (const ShotChange& c : *m_cuts) {
            if (c.first < 0 || c.first >= m_frames)
                continue;
            const int x0 = xOf(c.first);
            // At least two pixels wide, so that a hard cut, where first equals last, stays
            // visible.
            const int x1 = std::max(x0 + 2, xOf(std::min(c.last, m_frames)));
            p.fillRect(QRect(x0, 0, x1 - x0, std::max(2, h / 3)), QColor(0x30, 0x30, 0x30));
        }
    // Drawn last, so that it lies over marks and ticks. A one-pixel pen reaches one pixel past the
    // given width and height, hence h - 1; moving the left edge out by one puts the lines around
    // the frame: a mark on columns 20 and 21 gets lines at 19 and 22.
    if (m_current >= 0 && m_current < m_frames) {
        const int x0 = xOf(m_current);
        const int x1 = std::max(x0 + 1, xOf(m_current + 1));
        p.setPen(Qt::black);
        p.drawRect(QRect(x0, 0, std::max(1, x1 - x0), h - 1).adjusted(-1, 0, 0, 0));
    }
}

void TrackStrip::mousePressEvent(QMouseEvent* e)
{
    // The click is only announced; the outline stays where it is until setCurrent() is called.
    const int32_t f = frameAt(int(e->position().x()));
    if (f >= 0 && e->button() == Qt::LeftButton)
        emit frameChosen(f);
}

bool TrackStrip::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString text = describe(frameAt(help->pos().x()));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(e);
}

void layOutTrackRow(const QWidget* panel, QSlider* bar, TrackStrip* strip, int left, int margin)
{
    const int width = std::max(40, panel->width() - left - margin);
    bar->setGeometry(left, 8, width, 25);
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Horizontal;
    const int handle = bar->style()->pixelMetric(QStyle::PM_SliderLength, &option, bar);
    // The handle's centre travels from half a handle inside the slider to half a handle short of
    // its end, and the strip covers just that span. A slider 466 wide with an 11 pixel handle
    // gives a strip starting 5 pixels in and 455 wide.
    strip->setGeometry(left + handle / 2, 1, std::max(1, width - handle), 12);
}

int fitProgressWords(QWidget* words, QWidget* bar, int width)
{
    // The row as the form lays it out: the words' width, the room before the bar, the slider's start.
    constexpr int kWordsWidth = 97, kGap = 11, kSliderLeft = 224;
    const int room = std::max(kWordsWidth, width);
    QRect w = words->geometry();
    QRect b = bar->geometry();
    w.setWidth(room);
    b.moveLeft(w.left() + room + kGap);
    words->setGeometry(w);
    bar->setGeometry(b);
    // Words 120 wide move the slider's start 23 to the right, to 247; any width up to 97 leaves it
    // at 224.
    return kSliderLeft + (room - kWordsWidth);
}

} // namespace nimbrel
