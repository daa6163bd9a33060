#pragma once
#include "clipwriter.h"
#include "facefinder.h"

#include <QColor>
#include <QImage>
#include <QUrl>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace nimbrel {

// Every message box and file or colour dialog the program shows goes through here, so that
// tests can read each message and answer each dialog without a modal loop.
class UserDialogs {
public:
    enum class Kind { Information, Error };
    enum class SaveAnswer { Save, Discard, Cancel };
    virtual ~UserDialogs();
    // Asks whether unsaved work is saved first: Save, Discard or Cancel.
    virtual SaveAnswer askSave(QWidget* parent, const QString& text);
    // Asks before an action that throws work away; true to go on.
    virtual bool confirm(QWidget* parent, const QString& text);
    // Asks a question answered by one of `buttons` (the first is the default); the index of the
    // answer, -1 when the box was closed without one.
    virtual int choose(QWidget* parent, const QString& text, const QStringList& buttons);
    // A question about several things at once: `text`, a table under it (a heading for each
    // column, a row for each thing), `note` under the table when given, and `buttons` to answer
    // with, as choose() offers them (`defaultButton` the one Enter presses; Escape and closing
    // answer "Cancel" where it is offered and nothing otherwise).
    struct ListQuestion {
        QString text;
        QStringList columns;
        QList<QStringList> rows;
        QString note;
        QStringList buttons;
        int defaultButton = 0;
    };
    // The index of the button pressed (-1 when closed without an answer) and of the row chosen
    // when it was (-1 when none was).
    struct ListAnswer {
        int button = -1;
        int row = -1;
    };
    virtual ListAnswer chooseInList(QWidget* parent, const ListQuestion& question);

    // `details`, when given, says in plain words what went wrong; the box offers it under
    // Show Details....
    virtual void message(QWidget* parent, const QString& text, Kind kind = Kind::Information,
                         const QString& title = {}, const QString& details = {});
    // Empty when the user cancels. `suggested`, when given, is the file the dialog starts on;
    // otherwise it starts in the folder of the last file opened, with that file chosen when it is
    // of a kind the filter lists.
    QString openFileName(QWidget* parent, const QString& title, const QString& filter,
                         const QString& defaultSuffix, const QString& suggested = {});
    // Offers `suggested` (a name made from what is being saved), or without one the last name
    // saved with `defaultSuffix` as its extension, and asks before it replaces an existing file.
    QString saveFileName(QWidget* parent, const QString& title, const QString& filter,
                         const QString& defaultSuffix, const QString& suggested = {});
    // Where the next open dialog starts: the folder of `path`, with it chosen.
    void setLastOpenPath(const QString& path) { m_lastOpenPath = path; }
    // The name the next save dialog starts from.
    void setLastSavePath(const QString& path) { m_lastSavePath = path; }
    // The folder of the last file saved; empty before the first.
    QString lastSaveFolder() const;
    // The name a save dialog for files ending in `suffix` offers when the caller suggests none.
    QString offeredSaveName(const QString& suffix) const;
    virtual std::optional<QColor> chooseColour(QWidget* parent);
    // Opens a document or web page with the desktop's program for it; false when no program
    // took it.
    virtual bool openUrl(const QUrl& url);
    // The compression of an export into `target`, for a clip whose shown frame is `frame`; empty
    // on cancel.
    virtual std::optional<CompressionChoice> chooseCompression(QWidget* parent, const QImage& frame,
                                                               const ExportTarget& target);
    // Who the report of an export names as its operator, as the compression dialog was last
    // given it (offered again there); empty for no one.
    QString reportOperator() const { return m_reportOperator; }
    void setReportOperator(const QString& name) { m_reportOperator = name; }
    // What Find Faces and Plates looks for, starting on `start`; empty on cancel. Nothing is
    // kept here: the caller holds the settings between runs.
    virtual std::optional<FindSettings> chooseFindSettings(QWidget* parent, const FindSettings& start);

protected:
    // The dialogs themselves, started on `offered` (a path, or empty for nowhere in particular);
    // the chosen path, empty on cancel.
    virtual QString runOpenDialog(QWidget* parent, const QString& title, const QString& filter,
                                  const QString& defaultSuffix, const QString& offered);
    virtual QString runSaveDialog(QWidget* parent, const QString& title, const QString& filter,
                                  const QString& defaultSuffix, const QString& offered);

private:
    QString m_lastOpenPath;
    QString m_lastSavePath;
    QColor m_lastColour = Qt::black;
    CompressionChoice m_lastCompression;
    QString m_reportOperator;
    QString m_lastCompressionContainer = QStringLiteral("avi"); // what the last choice was made for
};

} // namespace nimbrel
