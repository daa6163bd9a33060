/*
 * Applies the clip view's zoom to the view, its scroll bars and the scale label. choose() records
 * the user's wish and, like setFitted(), ends in apply(), which does nothing until attach() has
 * supplied a view; the area and label must come with it.
 */
#include "viewzoom.h"
#include "imageview.h"

#include <QLabel>
#include <QScrollArea>
#include <cmath>

namespace nimbrel {

void ViewZoom::attach(ImageView* view, QScrollArea* area, QLabel* label)
{
    m_view = view;
    m_area = area;
    m_label = label;
}

void ViewZoom::choose(bool fit)
{
    m_fitChosen = fit;
    setFitted(fit);
}

void ViewZoom::setFitted(bool fit)
{
    m_fit = fit;
    apply();
}

void ViewZoom::apply()
{
    if (!m_view)
        return;
    // Set before the viewport is measured, since visible scroll bars can make it smaller and the
    // fitted scale with it.
    const Qt::ScrollBarPolicy bars = m_fit ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    m_area->setHorizontalScrollBarPolicy(bars);
    m_area->setVerticalScrollBarPolicy(bars);
    const QSize picture = m_view->picture().size();
    m_view->setScale(m_fit ? ImageView::fitScale(picture, m_area->viewport()->size()) : 1.0);
    // Without a clip the view takes no room, and the scroll area has nothing to scroll.
    m_view->resize(picture.isEmpty() ? QSize(0, 0) : m_view->scaledSize());
    m_label->setText(picture.isEmpty() ? QString() : QStringLiteral("%1 %").arg(std::lround(m_view->scale() * 100.0)));
}

QString ViewZoom::text() const
{
    return m_label ? m_label->text() : QString();
}

} // namespace nimbrel
