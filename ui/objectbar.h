#pragma once
#include <QStringList>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;

namespace nimbrel {

// The row above the target view that names the objects of the track: a list to choose the one
// being worked on, whose name is edited in place (double-click selects it, Enter keeps the new
// one, Escape puts the old one back), a tick showing or hiding its disguise, buttons to add and
// remove objects, and a menu with Rename and the inverse disguise.
class ObjectBar : public QWidget {
    Q_OBJECT
public:
    explicit ObjectBar(QWidget* parent = nullptr);

    // Shows the objects by name with `selected` chosen, and the chosen one's settings.
    void setObjects(const QStringList& names, int selected, bool shown, bool inverse);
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
    QLineEdit* nameField() const;

signals:
    void chosen(int index);
    void addRequested();
    void removeRequested();
    void renamed(int index, const QString& name);
    void shownChanged(bool shown);
    void inverseChanged(bool inverse);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishRename();
    QComboBox* m_list = nullptr;
    QCheckBox* m_shown = nullptr;
    QToolButton* m_add = nullptr;
    QToolButton* m_remove = nullptr;
    QToolButton* m_menuButton = nullptr;
    QAction* m_rename = nullptr;
    QAction* m_inverse = nullptr;
    bool m_filling = false;
};

} // namespace nimbrel
