#pragma once
#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class Taboutfrm;
}

namespace nimbrel {

// The About box: the logo, the version, the maker and the maker's web address. A click on the
// address or a double click on the logo opens the maker's page through `openPage`.
class Taboutfrm : public QDialog {
    Q_OBJECT
public:
    explicit Taboutfrm(std::function<void()> openPage, QWidget* parent = nullptr);
    ~Taboutfrm() override;
    Ui::Taboutfrm& ui() { return *m_ui; }

    void Image1DblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Taboutfrm> m_ui;
    std::function<void()> m_openPage;
};

} // namespace nimbrel
