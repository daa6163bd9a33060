#pragma once
#include <QAbstractButton>
#include <algorithm>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QWidget>

namespace nimbrel {

// The text a label or button shows, without its shortcut marks.
inline QString shownText(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    out.remove(u'&');
    out.replace(u'\x01', u'&');
    return out;
}

// The width a label, radio button or check box has for its text; -1 for any other widget, or
// one whose text wraps or that shows a picture.
inline int textRoom(const QWidget* w)
{
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->wordWrap() || l->text().isEmpty() || l->textFormat() == Qt::RichText)
            return -1;
        return l->contentsRect().width() - 2 * l->margin() - 2 * std::max(l->indent(), 0);
    }
    const bool radio = qobject_cast<const QRadioButton*>(w) != nullptr;
    if (radio || qobject_cast<const QCheckBox*>(w)) {
        const auto* b = static_cast<const QAbstractButton*>(w);
        if (b->text().isEmpty())
            return -1;
        const QStyle* s = b->style();
        const int indicator = s->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, b);
        const int spacing = s->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr, b);
        return b->width() - indicator - spacing - 2;
    }
    return -1;
}

inline QString widgetText(const QWidget* w)
{
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return shownText(l->text());
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return shownText(b->text());
    return {};
}

// Makes every label, radio button and check box under `root` show its whole text in the room
// its fixed place gives it, with a smaller font where the text is too wide for this desktop's.
inline void fitTexts(QWidget* root)
{
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const int room = textRoom(w);
        if (room < 0)
            continue;
        const QString text = widgetText(w);
        QFont font = w->font();
        while (QFontMetrics(font).horizontalAdvance(text) > room && font.pointSizeF() > 6.0) {
            font.setPointSizeF(font.pointSizeF() - 0.5);
            w->setFont(font);
        }
    }
}

} // namespace nimbrel
