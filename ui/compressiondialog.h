#pragma once
#include "clipwriter.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace nimbrel {

// The compression choice of an export: the video compression (what the chosen container can
// hold) with its quality and key frame interval and a preview of one compressed frame, and for a
// clip with sound whether the audio is copied as it is or recompressed (PCM, AAC in MP4). Sound
// the container cannot hold as it is can only be recompressed, and the dialog says why. Who the
// report beside the file names as its operator is asked here too: no one unless a name is typed.
class CompressionDialog : public QDialog {
    Q_OBJECT
public:
    CompressionDialog(const QImage& frame, const ExportTarget& target, const CompressionChoice& start,
                      QWidget* parent = nullptr);

    CompressionChoice choice() const;
    QComboBox* codecBox() const { return m_codec; }
    QSlider* qualitySlider() const { return m_quality; }
    QCheckBox* keyFrameCheck() const { return m_keyEvery; }
    QSpinBox* keyFrameSpin() const { return m_keyFrames; }
    QRadioButton* pcmButton() const { return m_pcm; }
    QRadioButton* copyButton() const { return m_copy; }
    QLabel* previewLabel() const { return m_preview; }
    QLabel* audioNote() const { return m_audioNote; }
    QLineEdit* operatorEdit() const { return m_operator; }
    // The operator's name as typed, its spaces made single; empty for no one.
    QString reportOperator() const;
    void setReportOperator(const QString& name);
    // Compresses the frame with the current choice and shows the result.
    void showPreview();

private:
    void codecChanged();

    QImage m_frame;
    QComboBox* m_codec = nullptr;
    QSlider* m_quality = nullptr;
    QLabel* m_qualityText = nullptr;
    QCheckBox* m_keyEvery = nullptr;
    QSpinBox* m_keyFrames = nullptr;
    QRadioButton* m_copy = nullptr;
    QRadioButton* m_pcm = nullptr;
    QLabel* m_preview = nullptr;
    QLabel* m_audioNote = nullptr;
    QLineEdit* m_operator = nullptr;
    QString m_container;
};

} // namespace nimbrel
