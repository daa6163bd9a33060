#include "objectbar.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

namespace nimbrel {

namespace {

// The pictures the window hands over fit 96 x 32 (see ObjectPictures).
constexpr int kFieldPicture = 18;
constexpr int kListPictureWidth = 96;
constexpr int kListPictureHeight = 32;

QIcon pictureIcon(const QImage& picture)
{
    return picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture));
}

} // namespace

ObjectBar::ObjectBar(QWidget* parent) : QWidget(parent)
{
    m_list = new QComboBox(this);
    m_list->setObjectName(QStringLiteral("ObjectList"));
    m_list->setGeometry(0, 0, 101, 22);
    m_list->setEditable(true);
    m_list->setInsertPolicy(QComboBox::NoInsert);
    m_list->setCompleter(nullptr);
    m_list->setToolTip(QStringLiteral("The object being worked on; double-click its name to rename it"));
    // The pictures show small beside the name and whole, about 32 pixels high, in the open list.
    m_list->setIconSize(QSize(kFieldPicture, kFieldPicture));
    m_list->view()->setIconSize(QSize(kListPictureWidth, kListPictureHeight));
    // The name field renames; the list's own habit of choosing the item whose name is typed
    // would turn a name already taken into a change of object.
    disconnect(nameField(), &QLineEdit::editingFinished, m_list, nullptr);
    nameField()->setMaxLength(100);
    nameField()->installEventFilter(this);
    m_list->installEventFilter(this);
    connect(m_list, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || index < 0)
            return;
        // Keys go back to the window (Space plays, W finds weak frames), not into the name.
        nameField()->clearFocus();
        emit chosen(index);
    });
    connect(nameField(), &QLineEdit::editingFinished, this, &ObjectBar::finishRename);

    m_shown = new QCheckBox(this);
    m_shown->setObjectName(QStringLiteral("ObjectShown"));
    m_shown->setGeometry(104, 2, 18, 18);
    m_shown->setToolTip(QStringLiteral("Show this object's disguise"));
    connect(m_shown, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            emit shownChanged(on);
    });

    const auto button = [this](const char* name, const QString& text, const QString& tip, int x) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(tip);
        b->setGeometry(x, 0, 24, 22);
        return b;
    };
    m_add = button("AddObjectBut", QStringLiteral("+"), QStringLiteral("Add an object"), 124);
    m_remove = button("RemoveObjectBut", QStringLiteral("\u2212"), QStringLiteral("Remove this object"), 149);
    m_menuButton = button("ObjectMenuBut", QStringLiteral("\u2026"), QStringLiteral("More for this object"), 174);
    connect(m_add, &QToolButton::clicked, this, &ObjectBar::addRequested);
    connect(m_remove, &QToolButton::clicked, this, &ObjectBar::removeRequested);

    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ObjectMenu"));
    m_rename = menu->addAction(QStringLiteral("&Rename..."));
    m_rename->setObjectName(QStringLiteral("RenameObject1"));
    connect(m_rename, &QAction::triggered, this, &ObjectBar::startRename);
    m_inverse = menu->addAction(QStringLiteral("Disguise &Everything Except This Object"));
    m_inverse->setObjectName(QStringLiteral("InverseObject1"));
    m_inverse->setCheckable(true);
    connect(m_inverse, &QAction::toggled, this, [this](bool on) {
        if (!m_filling)
            emit inverseChanged(on);
    });
    m_merge = menu->addMenu(QStringLiteral("&Merge With"));
    m_merge->setObjectName(QStringLiteral("MergeObjectMenu"));
    m_merge->setToolTip(QStringLiteral("Take another object's masks into this object, and remove it"));
    m_merge->menuAction()->setObjectName(QStringLiteral("MergeObject1"));
    m_merge->setEnabled(false);
    m_menuButton->setMenu(menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    // The button is too narrow for both its dots and the menu's arrow; the dots say enough.
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));

    setFixedSize(198, 22);
}

ObjectBar::~ObjectBar()
{
    // The window closing takes the keyboard from the name field, which would otherwise finish a
    // rename on a bar half taken down.
    disconnect(nameField(), nullptr, this, nullptr);
    disconnect(m_list, nullptr, this, nullptr);
}

void ObjectBar::setObjects(const QStringList& names, int selected, bool shown, bool inverse,
                           const QList<QImage>& pictures)
{
    m_filling = true;
    if (names != this->names()) {
        m_list->clear();
        m_list->addItems(names);
        m_pictureKeys.clear();
    }
    showPictures(pictures);
    m_list->setCurrentIndex(selected);
    m_shown->setChecked(shown);
    m_inverse->setChecked(inverse);
    m_remove->setEnabled(names.size() > 1);
    fillMergeMenu(names, selected, pictures);
    m_filling = false;
}

void ObjectBar::showPictures(const QList<QImage>& pictures)
{
    m_pictureKeys.resize(m_list->count(), 0);
    int widest = 0;
    for (int k = 0; k < m_list->count(); ++k) {
        const QImage picture = k < pictures.size() ? pictures[k] : QImage();
        const qint64 key = picture.isNull() ? 0 : picture.cacheKey();
        if (key != m_pictureKeys[k])
            m_list->setItemIcon(k, pictureIcon(picture));
        m_pictureKeys[k] = key;
        if (!picture.isNull())
            widest = std::max(widest, picture.width());
    }
    // The open list is as wide as the widest picture beside the longest name needs.
    const QFontMetrics metrics = m_list->view()->fontMetrics();
    int text = 0;
    for (int k = 0; k < m_list->count(); ++k)
        text = std::max(text, metrics.horizontalAdvance(m_list->itemText(k)));
    m_list->view()->setMinimumWidth(widest > 0 ? widest + text + 24 : 0);
}

void ObjectBar::fillMergeMenu(const QStringList& names, int selected, const QList<QImage>& pictures)
{
    m_merge->clear();
    for (int k = 0; k < names.size(); ++k) {
        if (k == selected)
            continue;
        // An ampersand in a name is shown, not taken for a shortcut.
        QString label = names[k];
        label.replace(u'&', QStringLiteral("&&"));
        QAction* a = m_merge->addAction(label);
        if (k < pictures.size())
            a->setIcon(pictureIcon(pictures[k]));
        connect(a, &QAction::triggered, this, [this, k] { emit mergeRequested(k); });
    }
    m_merge->setEnabled(!m_merge->isEmpty());
}

int ObjectBar::selected() const
{
    return m_list->currentIndex();
}

// Reads the stored items, not the line edit, so a name still being typed does not count.
QStringList ObjectBar::names() const
{
    QStringList out;
    for (int k = 0; k < m_list->count(); ++k)
        out << m_list->itemText(k);
    return out;
}

QLineEdit* ObjectBar::nameField() const
{
    return m_list->lineEdit();
}

void ObjectBar::startRename()
{
    if (m_list->currentIndex() < 0 || !isEnabled())
        return;
    nameField()->setFocus();
    nameField()->selectAll();
}

// Runs when editing ends, by Enter or by leaving the field. The item's text is not changed here:
// the owner hears renamed and brings the new name in through setObjects.
void ObjectBar::finishRename()
{
    const int index = m_list->currentIndex();
    if (m_filling || index < 0)
        return;
    // Trims the ends and joins inner runs of white space, so "  Left   face " becomes "Left face".
    const QString name = nameField()->text().simplified();
    // An empty or unchanged name is no rename. The stored name goes back into the field, which
    // also removes any extra spaces typed around it.
    if (name.isEmpty() || name == m_list->itemText(index)) {
        nameField()->setText(m_list->itemText(index));
        return;
    }
    emit renamed(index, name);
    // Keys go back to the window once the name is kept.
    nameField()->clearFocus();
}

bool ObjectBar::eventFilter(QObject* watched, QEvent* event)
{
    // The list holds the focus while its name field is typed in, and hands the field its keys.
    if ((watched == nameField() || watched == m_list) && event->type() == QEvent::ShortcutOverride) {
        // Undo and Redo are the track's unless a name is being typed: the field would take them
        // even with nothing of its own to undo.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool undo = key->matches(QKeySequence::Undo);
        const bool redo = key->matches(QKeySequence::Redo)
                          || key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
        if ((undo && !nameField()->isUndoAvailable()) || (redo && !nameField()->isRedoAvailable())) {
            event->ignore();
            return true;
        }
    }
    if (watched == nameField()) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            nameField()->selectAll();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            nameField()->setText(m_list->itemText(m_list->currentIndex()));
            nameField()->clearFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace nimbrel
