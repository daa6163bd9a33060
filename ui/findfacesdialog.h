#pragma once
#include "facefinder.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace nimbrel {

// What Find Faces and Plates looks for and how: faces, faces in profile and number plates, on
// every Nth frame, from the smallest size given, each box grown by a share of its size. Find
// stays off until one kind is chosen. The dialog keeps nothing between showings: it starts on
// what the caller gives and hands back the settings chosen, with the ones it does not show
// (the tracking's accuracy and radius, the threads) as they came.
class FindFacesDialog : public QDialog {
    Q_OBJECT
public:
    // The ranges the dialog takes, the same as the batch tool's options.
    static constexpr int kMostEvery = 1000;
    static constexpr int kLeastSize = 8;
    static constexpr int kMostSize = 16384; // the longest side a picture may have
    static constexpr int kMostGrow = 200;   // percent

    explicit FindFacesDialog(const FindSettings& start, QWidget* parent = nullptr);

    // Shows the dialog over `parent`: the settings chosen, or empty on Cancel.
    static std::optional<FindSettings> ask(QWidget* parent, const FindSettings& start);

    FindSettings settings() const;

private:
    void updateFind();

    FindSettings m_start;
    QCheckBox* m_faces = nullptr;
    QCheckBox* m_profiles = nullptr;
    QCheckBox* m_plates = nullptr;
    QSpinBox* m_every = nullptr;
    QSpinBox* m_minSize = nullptr;
    QSpinBox* m_grow = nullptr;
    QPushButton* m_find = nullptr;
};

} // namespace nimbrel
