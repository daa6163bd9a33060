/*
 * Builds a modal form from an export target and a starting choice, then turns its widgets back
 * into a CompressionChoice on request. The constructor lays out the groups, connects the signals
 * and only then applies the starting values. From there the widgets are the sole record of what is
 * chosen: choice() reads them afresh, both for the caller and for showPreview(). The container is
 * kept because it decides which codecs are offered and what the sound is converted to.
 */
#include "compressiondialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace nimbrel {

CompressionDialog::CompressionDialog(const QImage& frame, const ExportTarget& target, const CompressionChoice& start,
                                     QWidget* parent)
    : QDialog(parent), m_frame(frame), m_container(target.container)
{
    setWindowTitle(QStringLiteral("Video Compression"));
    auto* layout = new QVBoxLayout(this);

    auto* video = new QGroupBox(QStringLiteral("Video Stream"), this);
    auto* form = new QFormLayout(video);
    m_codec = new QComboBox(video);
    // Each entry carries its encoder name as item data. The rest of the dialog finds and reads
    // codecs by that name, so titles can be reworded freely.
    for (const VideoCodecOffer& o : videoCodecOffers(m_container))
        m_codec->addItem(o.title, o.encoder);
    form->addRow(QStringLiteral("&Compressor:"), m_codec);

    auto* qualityRow = new QHBoxLayout;
    m_quality = new QSlider(Qt::Horizontal, video);
    m_quality->setRange(1, 100);
    m_qualityText = new QLabel(video);
    m_qualityText->setMinimumWidth(30);
    qualityRow->addWidget(m_quality);
    qualityRow->addWidget(m_qualityText);
    // A label beside a row of several fields needs its buddy named, or it shows the '&'.
    auto* qualityLabel = new QLabel(QStringLiteral("&Quality:"), video);
    qualityLabel->setBuddy(m_quality);
    form->addRow(qualityLabel, qualityRow);

    auto* keyRow = new QHBoxLayout;
    m_keyEvery = new QCheckBox(QStringLiteral("&Key frame every"), video);
    m_keyFrames = new QSpinBox(video);
    m_keyFrames->setRange(1, 1000);
    keyRow->addWidget(m_keyEvery);
    keyRow->addWidget(m_keyFrames);
    keyRow->addWidget(new QLabel(QStringLiteral("frames"), video));
    keyRow->addStretch();
    form->addRow(keyRow);
    layout->addWidget(video);

    auto* previewBox = new QGroupBox(QStringLiteral("Preview"), this);
    auto* previewLayout = new QVBoxLayout(previewBox);
    m_preview = new QLabel(previewBox);
    m_preview->setMinimumSize(200, 150);
    m_preview->setAlignment(Qt::AlignCenter);
    auto* previewButton = new QPushButton(QStringLiteral("&Preview"), previewBox);
    previewLayout->addWidget(m_preview);
    previewLayout->addWidget(previewButton, 0, Qt::AlignLeft);
    layout->addWidget(previewBox);

    auto* audio = new QGroupBox(QStringLiteral("Audio Stream"), this);
    auto* audioLayout = new QVBoxLayout(audio);
    m_copy = new QRadioButton(QStringLiteral("&No recompression"), audio);
    // The conversion's name picks both label and shortcut letter. The radio buttons exclude each
    // other because they share the group box as parent.
    const bool aac = audioConversionName(m_container) == QLatin1String("AAC");
    m_pcm = new QRadioButton(aac ? QStringLiteral("A&AC") : QStringLiteral("P&CM (uncompressed)"), audio);
    audioLayout->addWidget(m_copy);
    audioLayout->addWidget(m_pcm);
    m_audioNote = new QLabel(audio);
    m_audioNote->setWordWrap(true);
    audioLayout->addWidget(m_audioNote);
    m_audioNote->setVisible(!target.audioCopyFits);
    if (!target.audioCopyFits) {
        // With copying disabled, the starting values below check the conversion button even when
        // the starting choice asked for a copy, so choice() cannot return a copy here.
        m_copy->setEnabled(false);
        m_audioNote->setText(QStringLiteral("The sound (%1) cannot go into this file as it is, so it is stored as %2.")
                                 .arg(target.audioCodec, audioConversionName(m_container)));
    }
    // Hiding the group leaves its buttons with their state, so choice() still fills in audioPcm
    // for a clip without sound.
    audio->setVisible(target.hasAudio);
    layout->addWidget(audio);

    auto* report = new QGroupBox(QStringLiteral("Report"), this);
    auto* reportForm = new QFormLayout(report);
    m_operator = new QLineEdit(report);
    m_operator->setMaxLength(200);
    m_operator->setPlaceholderText(QStringLiteral("No one"));
    m_operator->setToolTip(QStringLiteral("The name the report beside the file gives as who wrote it. Left empty, the "
                                          "report names no one."));
    reportForm->addRow(QStringLiteral("&Operator:"), m_operator);
    layout->addWidget(report);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(previewButton, &QPushButton::clicked, this, &CompressionDialog::showPreview);
    connect(m_quality, &QSlider::valueChanged, this, [this](int q) { m_qualityText->setText(QString::number(q)); });
    connect(m_keyEvery, &QCheckBox::toggled, m_keyFrames, &QSpinBox::setEnabled);
    // Connected after the list is filled, since adding the first entry already changes the current
    // index, at a point when the preview label did not exist yet.
    connect(m_codec, &QComboBox::currentIndexChanged, this, &CompressionDialog::codecChanged);

    // A starting encoder this container does not offer gives -1. The container's default is tried
    // next, and if that is not listed either, the first entry is taken.
    const int at = m_codec->findData(start.encoder);
    m_codec->setCurrentIndex(at >= 0 ? at : std::max(0, m_codec->findData(defaultEncoderFor(m_container))));
    m_quality->setValue(start.quality);
    // Set by hand because valueChanged stays silent when the value does not move. Reading the
    // slider back shows the value after its range is applied: a starting quality of 0 reads as 1.
    m_qualityText->setText(QString::number(m_quality->value()));
    m_keyEvery->setChecked(start.keyFrameEvery > 0);
    // An interval of 0 means the box is unchecked. The spin box cannot hold 0, so it waits at 25
    // until the box is ticked.
    m_keyFrames->setValue(start.keyFrameEvery > 0 ? start.keyFrameEvery : 25);
    // An unchecked box that stays unchecked sends no toggled signal, so the starting state needs
    // this call.
    m_keyFrames->setEnabled(start.keyFrameEvery > 0);
    (start.audioPcm || !target.audioCopyFits ? m_pcm : m_copy)->setChecked(true);
    // Needed when the starting encoder is already the current entry: the index then does not
    // change and no signal would set the quality slider's state.
    codecChanged();
}

// Matches the slider to the chosen encoder and drops the preview, which was made with the previous
// one. An encoder found in no offer leaves the slider enabled.
void CompressionDialog::codecChanged()
{
    const QString encoder = m_codec->currentData().toString();
    bool hasQuality = true;
    for (const VideoCodecOffer& o : videoCodecOffers(m_container))
        if (o.encoder == encoder)
            hasQuality = o.hasQuality;
    m_quality->setEnabled(hasQuality);
    m_preview->clear();
}

// The quality is passed on even while its slider is disabled, and an unticked key frame box gives
// 0 whatever the spin box shows.
CompressionChoice CompressionDialog::choice() const
{
    CompressionChoice c;
    c.encoder = m_codec->currentData().toString();
    c.quality = m_quality->value();
    c.keyFrameEvery = m_keyEvery->isChecked() ? m_keyFrames->value() : 0;
    c.audioPcm = m_pcm->isChecked();
    return c;
}

// Text of nothing but spaces also comes out empty, and so names no one.
QString CompressionDialog::reportOperator() const
{
    return m_operator->text().simplified();
}

// The field's limit applies here as well: a name beyond 200 characters is cut.
void CompressionDialog::setReportOperator(const QString& name)
{
    m_operator->setText(name);
}

// Runs directly in the click handler, so the window waits until the frame is compressed. A null
// image is the sign that no preview could be made, and text takes the picture's place.
void CompressionDialog::showPreview()
{
    const QImage shown = compressedPreview(m_frame, choice());
    if (shown.isNull()) {
        m_preview->setText(QStringLiteral("No preview for this compression"));
        return;
    }
    // Fits the picture inside the label without distorting it: a 1920 x 1080 frame in a 200 x 150
    // label becomes 200 x 112.
    m_preview->setPixmap(QPixmap::fromImage(shown.scaled(m_preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

} // namespace nimbrel
