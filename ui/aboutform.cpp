/*
 * Fills a fixed-size dialog from its form and the texts of maker.h, and leads two mouse gestures
 * to one callback. The constructor makes the dialog the event filter of the picture and the
 * address label; eventFilter picks out the gestures, and Image1DblClick runs the callback, if one
 * was given.
 */
#include "aboutform.h"
#include "maker.h"
#include "nimbrelversion.h"
#include "ui_aboutform.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

// The logo lives in the library's resources, which a static library must register itself.
static void registerResources()
{
    // The macro declares a function at global scope, so this helper has to stay outside the
    // namespace.
    Q_INIT_RESOURCE(ui);
}

namespace nimbrel {

Taboutfrm::Taboutfrm(std::function<void()> openPage, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Taboutfrm>()), m_openPage(std::move(openPage))
{
    registerResources();
    m_ui->setupUi(this);
    setFixedSize(350, 234);
    m_ui->Label1->setText(QStringLiteral("Version " NIMBREL_VERSION));
    m_ui->Label2->setText(makerLine());
    m_ui->Label3->setText(makerAddressText());
    m_ui->Label3->setToolTip(makerAddress());
    m_ui->Image1->installEventFilter(this);
    m_ui->Label3->installEventFilter(this);
    connect(m_ui->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

Taboutfrm::~Taboutfrm() = default;

void Taboutfrm::showEvent(QShowEvent* event)
{
    // On a 1920x1040 area the centres are (959, 519) and (174, 116), so the dialog goes to (785,
    // 403).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

bool Taboutfrm::eventFilter(QObject* watched, QEvent* event)
{
    const bool logoDoubleClick = watched == m_ui->Image1 && event->type() == QEvent::MouseButtonDblClick;
    const bool addressClick = watched == m_ui->Label3 && event->type() == QEvent::MouseButtonRelease
                              && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (logoDoubleClick || addressClick) {
        Image1DblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Taboutfrm::Image1DblClick()
{
    if (m_openPage)
        m_openPage();
}

} // namespace nimbrel
