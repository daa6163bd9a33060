/*
 * Lays out four labels in a status bar and shows refusals as timed messages over them, which
 * loopEnded can take away early.
 */
#include "statusline.h"

#include "commandgate.h"

#include <QLabel>
#include <QStatusBar>

namespace nimbrel {

namespace {

constexpr int kRefusalShownMs = 6000;

QLabel* label(QStatusBar* bar, const char* name, const QString& text = {})
{
    auto* l = new QLabel(text, bar);
    l->setObjectName(QLatin1String(name));
    return l;
}

} // namespace

StatusLine::StatusLine(QStatusBar* bar)
    : m_bar(bar),
      m_where(label(bar, "whereLabel")),
      m_hint(label(bar, "hintLabel", QStringLiteral("To mark the object, drag a box around it in the picture."))),
      m_zoom(label(bar, "zoomLabel")),
      m_file(label(bar, "fileLabel"))
{
    m_hint->hide();
    bar->setSizeGripEnabled(false);
    bar->addWidget(m_where, 1);
    bar->addWidget(m_hint);
    // Permanent widgets stay visible while a temporary message covers the where and hint labels.
    bar->addPermanentWidget(m_zoom);
    bar->addPermanentWidget(m_file);
}

void StatusLine::clear()
{
    m_where->clear();
    m_file->clear();
    m_hint->hide();
}

void StatusLine::show(const QString& where, const QString& file)
{
    m_where->setText(where);
    m_file->setText(file);
}

void StatusLine::showHint(bool shown)
{
    m_hint->setVisible(shown);
}

QString StatusLine::whereText() const
{
    return m_where->text();
}

QString StatusLine::hintText() const
{
    // isHidden asks about the label itself; isVisible would also be false while the window is not
    // shown.
    return m_hint->isHidden() ? QString() : m_hint->text();
}

void StatusLine::tellRefusal(const QString& why)
{
    m_bar->showMessage(why, kRefusalShownMs);
}

void StatusLine::loopEnded()
{
    // Other messages are left to run out their time; with none showing, currentMessage() is empty.
    if (isLoopRefusal(m_bar->currentMessage()))
        m_bar->clearMessage();
}

} // namespace nimbrel
