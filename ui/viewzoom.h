#pragma once
#include <QString>

class QLabel;
class QScrollArea;

namespace nimbrel {

class ImageView;

// The clip view's zoom: fitted to its scroll area or at 1:1, with the scale shown beside it, and
// the user's last choice, which clips opened after it keep.
class ViewZoom {
public:
    void attach(ImageView* view, QScrollArea* area, QLabel* label);
    // View > Fit to Window (true) or Actual Size (false).
    void choose(bool fit);
    // The choice a run before left.
    void setFitChosen(bool fit) { m_fitChosen = fit; }
    bool fitChosen() const { return m_fitChosen; }
    // A clip opened: fitted or not as the caller decided from its size and the choice.
    void setFitted(bool fit);
    bool fitted() const { return m_fit; }
    // Lays the view out again, for a picture of another size or an area resized.
    void apply();
    QString text() const;

private:
    ImageView* m_view = nullptr;
    QScrollArea* m_area = nullptr;
    QLabel* m_label = nullptr;
    bool m_fit = false;
    bool m_fitChosen = false;
};

} // namespace nimbrel
