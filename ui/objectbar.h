#pragma once
#include <QImage>
#include <QList>
#include <QStringList>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QToolButton;

namespace nimbrel {

// The row above the target view that names the objects of the track: a list to choose the one
// being worked on, whose name is edited in place (double-click selects it, Enter keeps the new
// one, Escape puts the old one back), a tick showing or hiding its disguise, buttons to add and
// remove objects, and a menu with Rename, the inverse disguise and Merge With, which takes
// another object into the chosen one. Each object shows a small picture of itself beside its
// name where the window has one.
class ObjectBar : public QWidget {
    Q_OBJECT
public:
    explicit ObjectBar(QWidget* parent = nullptr);
    ~ObjectBar() override;

    // Shows the objects by name with `selected` chosen, and the chosen one's settings; each
    // object's picture where `pictures` (in the order of `names`) holds one that is not null.
    void setObjects(const QStringList& names, int selected, bool shown, bool inverse,
                    const QList<QImage>& pictures = {});
    int selected() const;
    QStringList names() const;

    // Puts the keyboard in the chosen object's name, selected whole.
    void startRename();

    QComboBox* list() const { return m_list; }
    QCheckBox* shownBox() const { return m_shown; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* removeButton() const { return m_remove; }
    QToolButton* menuButton() const { return m_menuButton; }
    QAction* renameAction() const { return m_rename; }
    QAction* inverseAction() const { return m_inverse; }
    // The other objects, one item each; disabled while there is no other.
    QMenu* mergeMenu() const { return m_merge; }
    QLineEdit* nameField() const;

signals:
    void chosen(int index);
    void addRequested();
    void removeRequested();
    void renamed(int index, const QString& name);
    void shownChanged(bool shown);
    void inverseChanged(bool inverse);
    // Object `other` (its index) is to be merged into the chosen one.
    void mergeRequested(int other);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishRename();
    void fillMergeMenu(const QStringList& names, int selected, const QList<QImage>& pictures);
    void showPictures(const QList<QImage>& pictures);
    QComboBox* m_list = nullptr;
    QCheckBox* m_shown = nullptr;
    QToolButton* m_add = nullptr;
    QToolButton* m_remove = nullptr;
    QToolButton* m_menuButton = nullptr;
    QAction* m_rename = nullptr;
    QAction* m_inverse = nullptr;
    QMenu* m_merge = nullptr;
    QList<qint64> m_pictureKeys; // which picture each item shows, so that only new ones are set
    bool m_filling = false;
};

} // namespace nimbrel
