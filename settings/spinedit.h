#pragma once
#include <QSpinBox>
#include <climits>

namespace nimbrel {

// A spin edit without bounds: it takes any 32-bit integer, and a text that is not a number
// (an emptied edit, a lone minus sign) counts as 0.
class SpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinEdit(QWidget* parent = nullptr) : QSpinBox(parent)
    {
        setRange(INT_MIN, INT_MAX);
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    }

    // The value of the text as it stands now, also while it is being edited.
    int currentValue()
    {
        interpretText();
        return value();
    }

protected:
    void fixup(QString& input) const override
    {
        bool ok = false;
        input.trimmed().toInt(&ok);
        if (!ok)
            input = QStringLiteral("0");
    }
};

} // namespace nimbrel
