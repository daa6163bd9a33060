/*
 * Lets the user edit a FindSettings and hands back an edited copy, or nothing when the dialog is
 * cancelled. ask() runs the whole course: it builds the dialog, waits for it to close and reads
 * settings() while the widgets still exist. The starting settings are kept in m_start, so that
 * whatever the form does not show passes through unchanged. Find can be pressed only while at
 * least one kind is ticked.
 */
#include "findfacesdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace nimbrel {

namespace {
// A starting value outside the range is moved to the nearest end, so an `every` of 0 shows as 1.
// The suffix is display only: value() still gives the bare number.
QSpinBox* spinBox(QWidget* parent, const char* name, int least, int most, int value, const QString& suffix)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    // The range first: a value set before it would be held to the spin box's own 0 .. 99.
    spin->setRange(least, most);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
}
} // namespace

FindFacesDialog::FindFacesDialog(const FindSettings& start, QWidget* parent) : QDialog(parent), m_start(start)
{
    setObjectName(QStringLiteral("findFacesDialog"));
    setWindowTitle(QStringLiteral("Find Faces and Plates"));
    auto* layout = new QVBoxLayout(this);

    auto* kinds = new QGroupBox(QStringLiteral("Look for"), this);
    auto* kindsLayout = new QVBoxLayout(kinds);
    m_faces = new QCheckBox(QStringLiteral("&Faces"), kinds);
    m_faces->setObjectName(QStringLiteral("faces"));
    m_profiles = new QCheckBox(QStringLiteral("Faces in &profile"), kinds);
    m_profiles->setObjectName(QStringLiteral("profiles"));
    m_plates = new QCheckBox(QStringLiteral("&Number plates"), kinds);
    m_plates->setObjectName(QStringLiteral("plates"));
    kindsLayout->addWidget(m_faces);
    kindsLayout->addWidget(m_profiles);
    kindsLayout->addWidget(m_plates);
    layout->addWidget(kinds);

    auto* how = new QGroupBox(QStringLiteral("How"), this);
    auto* form = new QFormLayout(how);
    m_every = spinBox(how, "every", 1, kMostEvery, start.every, {});
    form->addRow(QStringLiteral("&Look on every N-th frame:"), m_every);
    m_minSize = spinBox(how, "minSize", kLeastSize, kMostSize, start.detect.minSize, QStringLiteral(" pixels"));
    form->addRow(QStringLiteral("&Smallest size to find:"), m_minSize);
    // The box holds whole percents, so a share of 12.5 is shown as 13. settings() repeats this
    // same rounding to tell whether the user changed it.
    m_grow = spinBox(how, "grow", 0, kMostGrow, int(std::lround(start.grow)), QStringLiteral(" %"));
    form->addRow(QStringLiteral("&Grow each box by:"), m_grow);
    layout->addWidget(how);

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttons"));
    // The accept role makes this button raise the box's accepted signal, which closes the dialog
    // as accepted.
    m_find = buttons->addButton(QStringLiteral("F&ind"), QDialogButtonBox::AcceptRole);
    m_find->setObjectName(QStringLiteral("find"));
    m_find->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(buttons);
    // Ties the window to the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QCheckBox* kind : {m_faces, m_profiles, m_plates})
        connect(kind, &QCheckBox::toggled, this, &FindFacesDialog::updateFind);

    m_faces->setChecked(start.detect.faces);
    m_profiles->setChecked(start.detect.profiles);
    m_plates->setChecked(start.detect.plates);
    // Ticking a box sends toggled only on a change. If all three kinds start unticked nothing is
    // sent, and Find would stay enabled without this call.
    updateFind();
}

// Disabling the default button also stops Enter from starting a search for nothing.
void FindFacesDialog::updateFind()
{
    m_find->setEnabled(m_faces->isChecked() || m_profiles->isChecked() || m_plates->isChecked());
}

// Starts from the settings given and overwrites the fields the form shows. With a starting share
// of 12.5, a box still at 13 returns 12.5, while 20 returns 20. Going to 14 and back to 13 also
// returns 12.5. A share outside the box's range never equals what is shown, so the limited value
// is returned.
FindSettings FindFacesDialog::settings() const
{
    FindSettings s = m_start;
    s.detect.faces = m_faces->isChecked();
    s.detect.profiles = m_profiles->isChecked();
    s.detect.plates = m_plates->isChecked();
    s.every = m_every->value();
    s.detect.minSize = m_minSize->value();
    // A share the spin box cannot show exactly is kept as it came while the box shows it.
    if (m_grow->value() != int(std::lround(m_start.grow)))
        s.grow = m_grow->value();
    return s;
}

// An empty result means cancelled or closed. Pressing Find with nothing changed still returns
// settings, so callers can tell the two apart.
std::optional<FindSettings> FindFacesDialog::ask(QWidget* parent, const FindSettings& start)
{
    FindFacesDialog dialog(start, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}

} // namespace nimbrel
