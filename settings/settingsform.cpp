/*
 * Carries values between the settings variables and the dialog's controls. Each showing runs
 * formshow, which loads the controls from the variables; OK writes the bars, spin edits and
 * tracking choice back once the disguise check has agreed. Reset and CheckBox1 to CheckBox3 write
 * their variables at once, so Cancel, which only rejects, does not take them back. m_disguiseSet
 * is cleared by formshow and set by OK and Reset.
 */
#include "settingsform.h"
#include "fittexts.h"
#include "globals.h"
#include "ui_settingsform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace nimbrel {

Tsettingsform::Tsettingsform(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::Tsettingsform>())
{
    m_ui->setupUi(this);
    Ui::Tsettingsform& u = *m_ui;
    setFixedSize(473, 401);
    fitTexts(this);
    u.BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    u.BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    u.BitBtn3->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));

    connect(u.TrackBar1, &QSlider::valueChanged, this, &Tsettingsform::TrackBar1Change);
    connect(u.TrackBar2, &QSlider::valueChanged, this, &Tsettingsform::TrackBar2Change);
    connect(u.BitBtn1, &QPushButton::clicked, this, &Tsettingsform::BitBtn1Click);
    connect(u.BitBtn2, &QPushButton::clicked, this, &Tsettingsform::BitBtn2Click);
    connect(u.BitBtn3, &QPushButton::clicked, this, &Tsettingsform::BitBtn3Click);
    // clicked comes from the user's clicks, whereas setChecked in formshow does not raise it, so
    // loading the boxes does not run these handlers.
    connect(u.CheckBox1, &QCheckBox::clicked, this, &Tsettingsform::Checkbox1Click);
    // Takes effect at once, as Not Tracking does, and is stored with the settings.
    connect(u.CheckBox2, &QCheckBox::clicked, this, [this] { playfast = m_ui->CheckBox2->isChecked(); });
    connect(u.CheckBox3, &QCheckBox::clicked, this, [this] { handstop = m_ui->CheckBox3->isChecked(); });
    // The size follows only in steady tracking.
    connect(u.RadioSteady, &QRadioButton::toggled, u.CheckBoxScale, &QWidget::setEnabled);
}

Tsettingsform::~Tsettingsform() = default;

void Tsettingsform::showEvent(QShowEvent* event)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    formshow();
    QDialog::showEvent(event);
}

void Tsettingsform::formshow()
{
    m_disguiseSet = false;
    // A bar moved into its range raises its change handler first; the texts then show the
    // variables as they are.
    m_ui->TrackBar1->setValue(Coeff);
    m_ui->StaticText1->setText(QString::number(Coeff));
    m_ui->TrackBar2->setValue(surround);
    m_ui->StaticText2->setText(QString::number(surround));
    m_ui->SpinEdit2->setValue(pixsize);
    m_ui->SpinEdit1->setValue(blur);
    m_ui->CheckBox2->setChecked(playfast);
    m_ui->CheckBox3->setChecked(handstop);
    m_ui->FillGapEdit->setValue(fillgap);
    (steadytrack ? m_ui->RadioSteady : m_ui->RadioClassic)->setChecked(true);
    m_ui->CheckBoxScale->setChecked(followsize);
    // toggled comes only when the button changes state, so a showing that finds RadioSteady as it
    // was needs the box enabled or disabled here.
    m_ui->CheckBoxScale->setEnabled(steadytrack);
}

void Tsettingsform::TrackBar1Change(int position)
{
    m_ui->StaticText1->setText(QString::number(position) + QStringLiteral(" %"));
}

void Tsettingsform::TrackBar2Change(int position)
{
    m_ui->StaticText2->setText(QString::number(position));
}

void Tsettingsform::BitBtn1Click()
{
    // Takes in text still being typed. Both numbers are read before anything is stored, so a
    // refusal leaves the variables as they were.
    const int cells = m_ui->SpinEdit2->currentValue(), amount = m_ui->SpinEdit1->currentValue();
    // With no check set, OK goes straight on to storing.
    if (const Refused refused = m_disguiseCheck ? m_disguiseCheck(cells, amount) : Refused::None; refused != Refused::None) {
        SpinEdit* edit = refused == Refused::PixelSize ? m_ui->SpinEdit2 : m_ui->SpinEdit1;
        edit->setFocus();
        edit->selectAll();
        return;
    }
    Coeff = m_ui->TrackBar1->value();
    surround = m_ui->TrackBar2->value();
    pixsize = cells;
    blur = amount;
    m_disguiseSet = true;
    fillgap = m_ui->FillGapEdit->value();
    steadytrack = m_ui->RadioSteady->isChecked();
    followsize = m_ui->CheckBoxScale->isChecked();
    accept();
}

void Tsettingsform::BitBtn2Click()
{
    reject();
}

void Tsettingsform::BitBtn3Click()
{
    // These numbers equal the kReset constants in storedsettings.h and must change together with
    // them. Each variable is read back from its control, so it holds what the control took.
    m_ui->TrackBar1->setValue(70);
    Coeff = m_ui->TrackBar1->value();
    m_ui->TrackBar2->setValue(12);
    surround = m_ui->TrackBar2->value();
    m_ui->SpinEdit2->setValue(4);
    pixsize = m_ui->SpinEdit2->value();
    m_ui->SpinEdit1->setValue(4);
    blur = m_ui->SpinEdit1->value();
    m_disguiseSet = true;
}

void Tsettingsform::Checkbox1Click()
{
    // A ticked box gives trackmode 0, a clear one 1.
    trackmode = m_ui->CheckBox1->isChecked() ? 0 : 1;
}

} // namespace nimbrel
