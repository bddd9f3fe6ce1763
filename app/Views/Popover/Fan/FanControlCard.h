#pragma once
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Models/FanReading.h"
#include "Views/Popover/Fan/FanPageCard.h"
#include "Views/WhileShown.h"
#include "platform/Runtime.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace vtl {

class FanHelperInstaller;
class SMCFanController;

// The card through which the user drives manual fan control: consent, the helper's
// registration, the one-time verification, then the manual switch and a target slider per fan.
// It shows what the controller and the installer publish and holds only its sliders' positions.
class FanControlCard : public FanPageCard {
  public:
    // A keyboard edit of a target is finished once the keys rest this long (or focus leaves).
    static constexpr Duration kKeyboardSettle = std::chrono::milliseconds(500);

    FanControlCard(Runtime& rt, SMCFanController& control, FanHelperInstaller& installer);
    ~FanControlCard() override;

    void setFans(std::vector<FanReading> fans);
    void refresh();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    struct SliderBlock {
        int index = 0;
        QWidget* box = nullptr;
        QLabel* name = nullptr;
        QLabel* value = nullptr;
        QSlider* slider = nullptr;
        QLabel* lo = nullptr;
        QLabel* hi = nullptr;
        QPushButton* automatic = nullptr;
    };
    struct Range {
        int lo, hi;
        // Where an untouched thumb rests: the fan's target while it has one, else its speed;
        // none while neither is known (the thumb then stays where it stands).
        std::optional<int> base;
        // The target the helper confirmed, or that a fan still forced reads; none while automatic.
        std::optional<int> target;
    };
    // What one refresh shows and hides, made visible together.
    struct Shown {
        std::vector<std::pair<QWidget*, bool>> changes;
        void set(QWidget* w, bool on) { changes.emplace_back(w, on); }
    };
    Range rangeOf(const FanReading& fan) const;
    // `manualShown`: the manual part of the card is on screen.
    void updateSliders(bool manualShown, Shown& shown);
    // Shows what comes first, then hides what goes. A control that goes with the keyboard
    // hands it to the one that now stands in its place (the next in the card, else the nearest
    // before), or while none is offered to the first text after it.
    void applyShown(const Shown& shown);
    QWidget* standIn(QWidget* gone) const;
    void giveKeyboardTo(QWidget* to);
    SliderBlock makeBlock(int index);
    void keyboardEdited(int index);
    void cancelKeyboardEdit(int index);
    void finishKeyboardEdit(int index);
    void commit(int index);

    Runtime& rt_;
    SMCFanController& control_;
    FanHelperInstaller& installer_;
    std::vector<FanReading> fans_;
    // Keyboard edits waiting for the keys to rest, by fan index.
    std::map<int, TimerId> keyboardEdits_;
    std::map<int, double> sliderValues_;
    std::vector<SliderBlock> blocks_;
    bool updatingSliders_ = false;
    WhileShown whileShown_;

    QLabel* title_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* badgeText_ = nullptr;
    QLabel* warning_ = nullptr;
    QWidget* consent_ = nullptr;
    QLabel* consentTitle_ = nullptr;
    QLabel* consentBody_ = nullptr;
    QCheckBox* consentToggle_ = nullptr;
    QWidget* helper_ = nullptr;
    QLabel* helperTitle_ = nullptr;
    QLabel* helperBody_ = nullptr;
    QLabel* helperDetail_ = nullptr;
    QLabel* helperRemedy_ = nullptr;
    QLabel* approval_ = nullptr;
    QPushButton* install_ = nullptr;
    QLabel* lastError_ = nullptr;
    QWidget* verify_ = nullptr;
    QLabel* verifyTitle_ = nullptr;
    QLabel* verifyBody_ = nullptr;
    QLabel* noResponse_ = nullptr;
    QLabel* unknownModel_ = nullptr;
    QPushButton* test_ = nullptr;
    QWidget* verifying_ = nullptr;
    QLabel* verifyingText_ = nullptr;
    QWidget* blocked_ = nullptr;
    QLabel* blockedText_ = nullptr;
    QWidget* stillForced_ = nullptr;
    QLabel* stillForcedText_ = nullptr;
    QWidget* manual_ = nullptr;
    QCheckBox* enable_ = nullptr;
    QVBoxLayout* slidersLayout_ = nullptr;
    QLabel* failsafe_ = nullptr;
};

}  // namespace vtl
