#pragma once
#include "trackreview.h"

#include <QColor>
#include <QWidget>

class QSlider;

namespace nimbrel {

// The timeline under the frame slider: a mark per frame saying how its mask came to be and how
// sure the search was (frames grouped per pixel on long clips, the worst of a group deciding its
// colour), the shown frame outlined, each change of shot a dark tick along the top (a fade or
// dissolve a dark band). Its tooltip names a frame and a click goes there.
class TrackStrip : public QWidget {
    Q_OBJECT
public:
    explicit TrackStrip(QWidget* parent = nullptr);

    // The track it shows, kept by pointer (null: nothing), and the accuracy it is read against.
    void setTrack(const MyTargetImage* track, int32_t frames);
    void setAccuracy(int32_t accuracy);
    // The clip's known changes of shot, kept by pointer (null: none): each is marked, and a mask
    // carried across one is weak.
    void setCuts(const std::vector<ShotChange>* cuts);
    void setCurrent(int32_t frame);
    int32_t frames() const { return m_frames; }

    // The frame under x, and the x range of a frame's mark.
    int32_t frameAt(int x) const;
    int xOf(int32_t frame) const;
    // What the tooltip says of a frame.
    QString describe(int32_t frame) const;

    // The colours of the marks, told apart by colour-blind eyes too (and by lightness in grey).
    static QColor colourOf(FrameState state);

signals:
    void frameChosen(int32_t frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    TrackReview review() const;

    const MyTargetImage* m_track = nullptr;
    const std::vector<ShotChange>* m_cuts = nullptr;
    int32_t m_frames = 0;
    int32_t m_accuracy = 70;
    int32_t m_current = -1;
};

// The frame slider stretches across `panel` from x = `left` to `margin` short of its right edge,
// and the strip lies under the slider's groove, frame for frame.
void layOutTrackRow(const QWidget* panel, QSlider* bar, TrackStrip* strip, int left, int margin);
// The progress words under the clip made `width` pixels wide (at least the form's 97) and the
// progress bar put after them; returns where the slider then starts (224 at the form's width).
int fitProgressWords(QWidget* words, QWidget* bar, int width);

} // namespace nimbrel
