#pragma once
#include "userdialogs.h"

#include <QStringList>
#include <deque>
#include <functional>

// Answers every dialog from a queue and records every message, in place of the real boxes.
class FakeDialogs : public nimbrel::UserDialogs {
public:
    QStringList messages;
    QStringList titlesAsked;
    std::deque<QString> answers; // file names; an empty one cancels

    QStringList details; // what each message's Show Details... holds, in step with `messages`

    // Questions asked, and their answers: none left discards the work and goes on.
    QStringList questions;
    std::deque<SaveAnswer> saveAnswers;
    std::deque<bool> confirmAnswers;
    SaveAnswer askSave(QWidget*, const QString& text) override
    {
        questions << text;
        if (saveAnswers.empty())
            return SaveAnswer::Discard;
        const SaveAnswer a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
    bool confirm(QWidget*, const QString& text) override
    {
        questions << text;
        if (confirmAnswers.empty())
            return true;
        const bool a = confirmAnswers.front();
        confirmAnswers.pop_front();
        return a;
    }
    std::deque<int> choices; // answers to choose(); none left takes the first button
    QList<QStringList> buttons; // the buttons of each choose()
    int choose(QWidget*, const QString& text, const QStringList& offeredButtons) override
    {
        questions << text;
        buttons << offeredButtons;
        if (choices.empty())
            return 0;
        const int a = choices.front();
        choices.pop_front();
        return a;
    }
    // Answers to chooseInList(), each the button and the row chosen; a question with none left is
    // closed unanswered and kept among the messages, so that a test that did not expect it fails.
    // With `realLists` the real dialog is shown instead, for the test to click in.
    std::deque<ListAnswer> listAnswers;
    QList<ListQuestion> lists; // every list question asked
    bool realLists = false;
    ListAnswer chooseInList(QWidget* parent, const ListQuestion& question) override
    {
        questions << question.text;
        lists << question;
        if (realLists)
            return UserDialogs::chooseInList(parent, question);
        if (listAnswers.empty()) {
            messages << QStringLiteral("unexpected question: ") + question.text;
            details << QString();
            return {};
        }
        const ListAnswer a = listAnswers.front();
        listAnswers.pop_front();
        return a;
    }
    void message(QWidget*, const QString& text, Kind, const QString&, const QString& why) override
    {
        messages << text;
        details << why;
    }
    QStringList offered; // the file each open or save dialog started on, in step with `titlesAsked`
    QString runOpenDialog(QWidget*, const QString& title, const QString&, const QString&, const QString& start) override
    {
        offered << start;
        return next(title);
    }
    // Called as each file or compression dialog shows, to look at the window behind it.
    std::function<void()> whileAsked;
    QString lastSaveFilter; // the filters and default extension the last save dialog offered
    QString lastSaveSuffix;
    QString runSaveDialog(QWidget*, const QString& title, const QString& filter, const QString& suffix,
                          const QString& start) override
    {
        if (whileAsked)
            whileAsked();
        lastSaveFilter = filter;
        lastSaveSuffix = suffix;
        offered << start;
        return next(title);
    }
    // Answers to the compression dialog; none left, or one without an encoder, cancels.
    QList<nimbrel::CompressionChoice> compressions;
    int compressionDialogs = 0;
    nimbrel::ExportTarget lastTarget; // what the last compression dialog was asked for
    std::optional<nimbrel::CompressionChoice> chooseCompression(QWidget*, const QImage&,
                                                                const nimbrel::ExportTarget& target) override
    {
        if (whileAsked)
            whileAsked();
        ++compressionDialogs;
        lastTarget = target;
        if (compressions.isEmpty())
            return std::nullopt;
        nimbrel::CompressionChoice c = compressions.takeFirst();
        if (c.encoder.isEmpty())
            return std::nullopt;
        return c;
    }
    // Answers to Find Faces and Plates; an empty one, or none left, cancels. `findStarts` holds
    // what each showing started on.
    std::deque<std::optional<nimbrel::FindSettings>> findSettings;
    QList<nimbrel::FindSettings> findStarts;
    std::optional<nimbrel::FindSettings> chooseFindSettings(QWidget*, const nimbrel::FindSettings& start) override
    {
        findStarts << start;
        if (findSettings.empty())
            return std::nullopt;
        std::optional<nimbrel::FindSettings> s = findSettings.front();
        findSettings.pop_front();
        return s;
    }
    QList<QUrl> opened;
    bool desktopOpens = true; // whether the desktop has a program for what is opened
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return desktopOpens;
    }
    std::deque<std::optional<QColor>> colours; // answers to the colour dialog; none cancels
    int colourDialogs = 0;
    std::optional<QColor> chooseColour(QWidget*) override
    {
        ++colourDialogs;
        if (colours.empty())
            return std::nullopt;
        std::optional<QColor> c = colours.front();
        colours.pop_front();
        return c;
    }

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
