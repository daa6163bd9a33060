#pragma once
#include "userdialogs.h"

#include <QStringList>
#include <deque>

// Answers every dialog from a queue and records every message, in place of the real boxes.
class FakeDialogs : public nimbrel::UserDialogs {
public:
    QStringList messages;
    QStringList titlesAsked;
    std::deque<QString> answers; // file names; an empty one cancels

    void message(QWidget*, const QString& text, Kind, const QString&) override { messages << text; }
    QString openFileName(QWidget*, const QString& title, const QString&, const QString&) override
    {
        return next(title);
    }
    QString saveFileName(QWidget*, const QString& title, const QString&, const QString&) override
    {
        return next(title);
    }
    std::optional<QColor> chooseColour(QWidget*) override { return std::nullopt; }

private:
    QString next(const QString& title)
    {
        titlesAsked << title;
        if (answers.empty())
            return {};
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};
