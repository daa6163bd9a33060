/*
 * Runs the program's modal dialogs and hands their answers back as an enum, index, path or
 * optional value. File dialogs have two layers: openFileName() and saveFileName() choose the
 * starting path and remember the result, while the virtual runOpenDialog() and runSaveDialog()
 * just show the dialog, so overriding those keeps the path logic in use. choose() and
 * chooseInList() share withMnemonics() for their button labels. The members hold the last paths,
 * colour, compression and operator name; a cancelled dialog leaves them as they were.
 */
#include "userdialogs.h"
#include "compressiondialog.h"
#include "findfacesdialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QDesktopServices>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace nimbrel {

UserDialogs::~UserDialogs() = default;

UserDialogs::SaveAnswer UserDialogs::askSave(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Save);
    box.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("&Cancel"));
    // exec() returns the standard button whatever its label says, so the new texts do not affect
    // the switch. Escape and closing the box end in the default case, as Cancel.
    switch (box.exec()) {
    case QMessageBox::Save: return SaveAnswer::Save;
    case QMessageBox::Discard: return SaveAnswer::Discard;
    default: return SaveAnswer::Cancel;
    }
}

bool UserDialogs::confirm(QWidget* parent, const QString& text)
{
    // No is the default button, so a stray Enter does not approve the action, and any answer but
    // Yes counts as false.
    return QMessageBox::question(parent, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

namespace {
// Each answer with a key of its own, Alt and its underlined letter: the first letter of the
// answer's words not taken yet, else any letter of it. An answer that names its own keeps it.
QStringList withMnemonics(const QStringList& answers)
{
    // Keys that answers name for themselves are collected from the whole list first, so that an
    // earlier answer cannot take the key of a later one.
    QString taken;
    for (const QString& a : answers)
        if (const int amp = a.indexOf(u'&'); amp >= 0 && amp + 1 < a.size())
            taken += a.at(amp + 1).toLower();
    QStringList out;
    for (const QString& a : answers) {
        if (a.contains(u'&')) {
            out << a;
            continue;
        }
        int at = -1;
        // The first pass looks at word starts, the second at every letter. Save, Skip and Cancel
        // become &Save, S&kip (the S is taken) and &Cancel.
        for (int pass = 0; pass < 2 && at < 0; ++pass)
            for (int i = 0; i < a.size() && at < 0; ++i) {
                const bool wordStart = i == 0 || !a.at(i - 1).isLetterOrNumber();
                if (a.at(i).isLetter() && (pass == 1 || wordStart) && !taken.contains(a.at(i).toLower()))
                    at = i;
            }
        // With no free letter the answer goes in without a key. It must still be added, because
        // callers pair labels and buttons by index.
        if (at < 0) {
            out << a;
            continue;
        }
        taken += a.at(at).toLower();
        out << a.left(at) + u'&' + a.mid(at);
    }
    return out;
}
} // namespace

int UserDialogs::choose(QWidget* parent, const QString& text, const QStringList& buttons)
{
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> made;
    // Escape (and closing the box) answer "Cancel" where it is offered and nothing otherwise:
    // never one of the answers that go on.
    QAbstractButton* cancel = nullptr;
    const QStringList labels = withMnemonics(buttons);
    for (int i = 0; i < buttons.size(); ++i) {
        // The caller's own text is compared, since the label may have an & in it by now and would
        // not match.
        const bool isCancel = buttons[i] == QLatin1String("Cancel");
        made << box.addButton(labels[i], isCancel         ? QMessageBox::RejectRole
                                         : made.isEmpty() ? QMessageBox::AcceptRole
                                                          : QMessageBox::ActionRole);
        if (isCancel)
            cancel = made.last();
    }
    if (!made.isEmpty())
        box.setDefaultButton(static_cast<QPushButton*>(made.first()));
    box.setEscapeButton(cancel);
    box.exec();
    // `made` keeps the order of `buttons`, so the position of the clicked button is the caller's
    // index; a null pointer is not in the list and gives -1.
    return int(made.indexOf(box.clickedButton()));
}

UserDialogs::ListAnswer UserDialogs::chooseInList(QWidget* parent, const ListQuestion& question)
{
    QDialog box(parent);
    box.setObjectName(QStringLiteral("listQuestion"));
    box.setWindowTitle(QApplication::applicationName());
    auto* layout = new QVBoxLayout(&box);
    auto* text = new QLabel(question.text, &box);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* list = new QTreeWidget(&box);
    list->setObjectName(QStringLiteral("listQuestionRows"));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHeaderLabels(question.columns);
    for (const QStringList& row : question.rows)
        list->addTopLevelItem(new QTreeWidgetItem(row));
    // Done after the rows are in, as the width is measured from the contents.
    for (int c = 0; c < question.columns.size(); ++c)
        list->resizeColumnToContents(c);
    layout->addWidget(list);
    if (!question.note.isEmpty()) {
        auto* note = new QLabel(question.note, &box);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    auto* buttons = new QDialogButtonBox(&box);
    layout->addWidget(buttons);
    const QStringList labels = withMnemonics(question.buttons);
    int pressed = -1;
    for (int i = 0; i < labels.size(); ++i) {
        QPushButton* b = buttons->addButton(labels[i], question.buttons[i] == QLatin1String("Cancel")
                                                            ? QDialogButtonBox::RejectRole
                                                            : QDialogButtonBox::ActionRole);
        // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
        // then take Enter from the default button.
        b->setAutoDefault(false);
        b->setDefault(i == question.defaultButton);
        // Every button, Cancel included, stores its index and closes with Accepted, so the
        // rejected handler below is left to Escape and closing the window.
        QObject::connect(b, &QPushButton::clicked, &box, [&box, &pressed, i] {
            pressed = i;
            box.done(QDialog::Accepted);
        });
    }
    // Escape rejects: an answer only where "Cancel" is offered.
    QObject::connect(&box, &QDialog::rejected, &box, [&] {
        if (pressed < 0)
            pressed = int(question.buttons.indexOf(QStringLiteral("Cancel")));
    });
    box.resize(std::max(box.sizeHint().width(), 560), box.sizeHint().height());
    box.exec();
    // The list belongs to `box`, which is destroyed on return, so the row is read out here, as an
    // index and not as an item.
    ListAnswer answer;
    answer.button = pressed;
    // An item can be current without being selected, so both are checked. The row is filled in
    // whichever button was pressed, Cancel included, so a caller has to look at the button first.
    // Rows are top-level items in the order of question.rows, which makes the index valid there.
    if (QTreeWidgetItem* chosen = list->currentItem(); chosen && chosen->isSelected())
        answer.row = list->indexOfTopLevelItem(chosen);
    return answer;
}

void UserDialogs::message(QWidget* parent, const QString& text, Kind kind, const QString& title,
                          const QString& details)
{
    const QString caption = title.isEmpty() ? QApplication::applicationName() : title;
    // A carriage return alone starts a new line in the box, as the messages intend.
    QString shown = text;
    // The pair is replaced first; the other way round, one "\r\n" would turn into two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QMessageBox box(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::Information, caption, shown,
                    QMessageBox::Ok, parent);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

namespace {
// "AVI Movie|*.avi" names a filter the way the menus describe it, "||" parts several.
QStringList filterPatterns(const QString& filter)
{
    // "Video|*.avi *.mp4||Project|*.prj" gives *.avi, *.mp4 and *.prj; a part without a bar adds
    // no pattern.
    QStringList patterns;
    for (const QString& one : filter.split(QStringLiteral("||"))) {
        const int bar = one.indexOf(QLatin1Char('|'));
        if (bar >= 0)
            patterns << one.mid(bar + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return patterns;
}

QString runFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                      const QString& filter, const QString& suffix, const QString& offered)
{
    // Qt wants "AVI Movie (*.avi)", parted by ";;".
    QStringList filters;
    // "AVI Movie|*.avi" becomes "AVI Movie (*.avi)"; a part without a bar is passed on as it is.
    for (const QString& one : filter.split(QStringLiteral("||"))) {
        const int bar = one.indexOf(QLatin1Char('|'));
        filters << (bar >= 0 ? one.left(bar) + QStringLiteral(" (") + one.mid(bar + 1) + QLatin1Char(')') : one);
    }
    QFileDialog dialog(parent, title, QString(), filters.join(QStringLiteral(";;")));
    dialog.setAcceptMode(mode);
    dialog.setDefaultSuffix(suffix);
    // Saving over an existing file asks first, with the platform's own question.
    if (mode == QFileDialog::AcceptOpen)
        dialog.setFileMode(QFileDialog::ExistingFile);
    if (!offered.isEmpty()) {
        // For /clips/a.avi the dialog opens in /clips with a.avi selected. A trailing slash, which
        // openFileName() adds to a bare folder, means there is no file name to select.
        const QFileInfo at(offered);
        dialog.setDirectory(at.absolutePath());
        if (!offered.endsWith(QLatin1Char('/')))
            dialog.selectFile(at.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
} // namespace

QString UserDialogs::runOpenDialog(QWidget* parent, const QString& title, const QString& filter,
                                   const QString& defaultSuffix, const QString& offered)
{
    return runFileDialog(parent, QFileDialog::AcceptOpen, title, filter, defaultSuffix, offered);
}

QString UserDialogs::runSaveDialog(QWidget* parent, const QString& title, const QString& filter,
                                   const QString& defaultSuffix, const QString& offered)
{
    return runFileDialog(parent, QFileDialog::AcceptSave, title, filter, defaultSuffix, offered);
}

QString UserDialogs::openFileName(QWidget* parent, const QString& title, const QString& filter,
                                  const QString& defaultSuffix, const QString& suggested)
{
    QString offered = suggested;
    if (offered.isEmpty() && !m_lastOpenPath.isEmpty()) {
        // The last file opened is chosen again only when this dialog opens that kind of file: a
        // project dialog starts in the clip's folder, not on the clip.
        const QString name = QFileInfo(m_lastOpenPath).fileName();
        const QStringList patterns = filterPatterns(filter);
        const bool listed = std::any_of(patterns.begin(), patterns.end(), [&](const QString& p) {
            return QDir::match(p, name);
        });
        // With /clips/a.avi opened last, a dialog for *.avi offers that file, and one for *.prj
        // offers /clips/.
        offered = listed ? m_lastOpenPath : QFileInfo(m_lastOpenPath).absolutePath() + QLatin1Char('/');
    }
    const QString chosen = runOpenDialog(parent, title, filter, defaultSuffix, offered);
    // Cancelling gives an empty path, which must not wipe the remembered one.
    if (!chosen.isEmpty())
        m_lastOpenPath = chosen;
    return chosen;
}

QString UserDialogs::lastSaveFolder() const
{
    return m_lastSavePath.isEmpty() ? QString() : QFileInfo(m_lastSavePath).absolutePath();
}

QString UserDialogs::offeredSaveName(const QString& suffix) const
{
    // The last name chosen, with this command's own extension: a project is never offered the
    // name of the video just written, nor a video the project's.
    if (m_lastSavePath.isEmpty() || suffix.isEmpty())
        return m_lastSavePath;
    const QFileInfo last(m_lastSavePath);
    // Compared without regard to case, so a name ending in .AVI is kept as it is for avi.
    if (last.suffix().compare(suffix, Qt::CaseInsensitive) == 0)
        return m_lastSavePath;
    // completeBaseName() drops just the last extension: /out/trip.cut.avi asked for prj becomes
    // /out/trip.cut.prj.
    return last.dir().filePath(last.completeBaseName() + u'.' + suffix);
}

QString UserDialogs::saveFileName(QWidget* parent, const QString& title, const QString& filter,
                                  const QString& defaultSuffix, const QString& suggested)
{
    const QString offered = suggested.isEmpty() ? offeredSaveName(defaultSuffix) : suggested;
    const QString chosen = runSaveDialog(parent, title, filter, defaultSuffix, offered);
    if (!chosen.isEmpty())
        m_lastSavePath = chosen;
    return chosen;
}

std::optional<QColor> UserDialogs::chooseColour(QWidget* parent)
{
    const QColor c = QColorDialog::getColor(m_lastColour, parent);
    // getColor() returns an invalid colour on cancel; the last colour then stays for the next
    // time.
    if (!c.isValid())
        return std::nullopt;
    m_lastColour = c;
    return c;
}

} // namespace nimbrel

namespace nimbrel {

bool UserDialogs::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

std::optional<CompressionChoice> UserDialogs::chooseCompression(QWidget* parent, const QImage& frame,
                                                               const ExportTarget& target)
{
    // The last choice is offered again for the same kind of file; another kind starts at its own
    // usual compression.
    CompressionChoice start = m_lastCompression;
    // Just the encoder is replaced; the rest of the last choice carries over. The remembered
    // container starts as avi, so a first avi export begins with the default-constructed choice.
    if (target.container != m_lastCompressionContainer)
        start.encoder = defaultEncoderFor(target.container);
    CompressionDialog dialog(frame, target, start, parent);
    dialog.setReportOperator(m_reportOperator);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Choice, operator name and container are stored together, after acceptance. The container
    // records which kind of file the encoder was chosen for; a stale one would let the next export
    // start with an encoder meant for another kind.
    m_lastCompression = dialog.choice();
    m_reportOperator = dialog.reportOperator();
    m_lastCompressionContainer = target.container;
    return m_lastCompression;
}

std::optional<FindSettings> UserDialogs::chooseFindSettings(QWidget* parent, const FindSettings& start)
{
    return FindFacesDialog::ask(parent, start);
}

} // namespace nimbrel
