#pragma once
#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class Tsettingsform;
}

namespace nimbrel {

// The Settings dialog: search accuracy and object speed bars, blur amount and pixellation size,
// the Not Tracking switch and whether Play keeps the clip's speed. It works on the settings variables directly: Reset and the check
// box change them at once, OK stores the bars and spin edits. Made once and kept, so its
// controls keep their state between showings.
class Tsettingsform : public QDialog {
    Q_OBJECT
public:
    explicit Tsettingsform(QWidget* parent = nullptr);
    ~Tsettingsform() override;
    Ui::Tsettingsform& ui() { return *m_ui; }

    void formshow();
    void TrackBar1Change(int position);
    void TrackBar2Change(int position);
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void Checkbox1Click();
    // Whether the pixel size and blur shown were set in this showing, by OK or Reset: only then
    // do they go to the store. Until then they may be an object's disguise, not the settings.
    bool disguiseSet() const { return m_disguiseSet; }
    // Asked on OK with the pixel size and blur shown: whether they make a disguise of the effect
    // in hand. One that refuses (having said why) keeps the dialog open with nothing stored, the
    // spin edit refused (SpinEdit2 for the pixel size, SpinEdit1 for the blur) given the focus.
    enum class Refused { None, PixelSize, Blur };
    void setDisguiseCheck(std::function<Refused(int pixsize, int blur)> check) { m_disguiseCheck = std::move(check); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Tsettingsform> m_ui;
    bool m_disguiseSet = false;
    std::function<Refused(int pixsize, int blur)> m_disguiseCheck;
};

} // namespace nimbrel
