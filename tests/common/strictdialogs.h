#pragma once
#include "userdialogs.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// Stands in for every box and dialog the window can open, so that a benchmark or test never waits
// on a modal loop: messages are kept (with what Show Details... holds), the compression dialog is
// answered with `choice`, and any other question or dialog is answered as if cancelled and kept
// among the messages with its text, so that whatever met it fails and says why. A stand-in that
// expects a question overrides its answer.
class StrictDialogs : public nimbrel::UserDialogs {
public:
    nimbrel::CompressionChoice choice;
    QStringList messages;
    QStringList details; // in step with `messages`

    void message(QWidget*, const QString& text, Kind, const QString&, const QString& why) override
    {
        messages << text;
        details << why;
    }
    std::optional<nimbrel::CompressionChoice> chooseCompression(QWidget*, const QImage&,
                                                                const nimbrel::ExportTarget&) override
    {
        return choice;
    }
    SaveAnswer askSave(QWidget*, const QString& text) override
    {
        unexpected(text);
        return SaveAnswer::Cancel;
    }
    bool confirm(QWidget*, const QString& text) override
    {
        unexpected(text);
        return false;
    }
    int choose(QWidget*, const QString& text, const QStringList&) override
    {
        unexpected(text);
        return -1;
    }
    ListAnswer chooseInList(QWidget*, const ListQuestion& question) override
    {
        unexpected(question.text);
        return {};
    }
    std::optional<QColor> chooseColour(QWidget*) override
    {
        unexpected(QStringLiteral("the colour dialog"));
        return std::nullopt;
    }
    bool openUrl(const QUrl& url) override
    {
        unexpected(url.toString());
        return false;
    }
    std::optional<nimbrel::FindSettings> chooseFindSettings(QWidget*, const nimbrel::FindSettings&) override
    {
        unexpected(QStringLiteral("the Find Faces and Plates dialog"));
        return std::nullopt;
    }

protected:
    QString runOpenDialog(QWidget*, const QString& title, const QString&, const QString&, const QString&) override
    {
        unexpected(title);
        return {};
    }
    QString runSaveDialog(QWidget*, const QString& title, const QString&, const QString&, const QString&) override
    {
        unexpected(title);
        return {};
    }

    void unexpected(const QString& what)
    {
        messages << QStringLiteral("unexpected question: ") + what;
        details << QString();
    }
};
