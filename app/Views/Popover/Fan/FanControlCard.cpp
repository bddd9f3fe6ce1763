#include "Views/Popover/Fan/FanControlCard.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Services/FanControl/FanHelperInstaller.h"
#include "Services/FanControl/SMCFanController.h"
#include "Views/Popover/Fan/FanSection.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

using Style = VTLTheme::TextStyle;
using Key = L10n::Key;
using page::localized;
using page::setColor;
using page::setText;

// A target slider that leaves the mouse wheel to the page: scrolling past it never sets a fan.
class TargetSlider : public QSlider {
  public:
    // An arrow key moves the target by a step a fan can tell apart (one RPM would take a
    // keyboard user thousands of presses across the range), Page Up/Down by ten of them.
    static constexpr int kKeyStepRPM = 50;

    TargetSlider() : QSlider(Qt::Horizontal) {
        setSingleStep(kKeyStepRPM);
        setPageStep(10 * kKeyStepRPM);
    }

  protected:
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

QColor outline() {
    QColor c = VTLTheme::orange();
    c.setAlphaF(0.35f);
    return c;
}

}  // namespace

FanControlCard::FanControlCard(Runtime& rt, SMCFanController& control, FanHelperInstaller& installer)
    : FanPageCard(14, outline()),
      rt_(rt),
      control_(control),
      installer_(installer),
      whileShown_(
          *this,
          [this](const std::function<void()>& changed) {
              auto later = [changed](const auto&) { changed(); };
              std::vector<Cancellable> out;
              out.push_back(control_.state().subscribe(later));
              out.push_back(control_.consentGiven().subscribe(later));
              out.push_back(control_.enabled().subscribe(later));
              out.push_back(control_.forcedTargets().subscribe(later));
              out.push_back(control_.pendingTargets().subscribe(later));
              out.push_back(control_.stillForced().subscribe(later));
              out.push_back(control_.stillForcedRecords().subscribe(later));
              out.push_back(control_.statusNote().subscribe(later));
              out.push_back(installer_.state.subscribe(later));
              out.push_back(installer_.lastError.subscribe(later));
              out.push_back(installer_.detail.subscribe(later));
              out.push_back(installer_.isRegistering.subscribe(later));
              // A helper that cannot act now may come back while the card is on screen.
              out.push_back(installer_.follow());
              return out;
          },
          [this] { refresh(); }) {
    setObjectName(QStringLiteral("fanControlCard"));
    auto* col = body();
    col->setSpacing(10);

    auto* header = fanpage::bare(new QHBoxLayout, 8);
    header->addWidget(fanpage::symbol("slider.horizontal.3", 14, VTLTheme::orange()));
    title_ =
        fanpage::label(VTLTheme::font(Style::callout, QFont::DemiBold), VTLTheme::primaryText(), "fanControlTitle");
    header->addWidget(title_);
    header->addStretch(1);
    badge_ = new QWidget;
    auto* badgeRow = fanpage::bare(new QHBoxLayout(badge_), 4);
    badgeRow->addWidget(fanpage::symbol("checkmark.seal.fill", 11, VTLTheme::green()));
    badgeText_ = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::green(), "fanControlBadge");
    badgeRow->addWidget(badgeText_);
    header->addWidget(badge_);
    col->addLayout(header);

    warning_ = fanpage::label(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "fanControlWarning", true);
    col->addWidget(warning_);

    // Consent.
    consent_ = new QWidget;
    {
        auto* l = fanpage::bare(new QVBoxLayout(consent_), 8);
        consentTitle_ = fanpage::label(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText());
        consentBody_ = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), nullptr, true);
        consentToggle_ = new QCheckBox;
        consentToggle_->setObjectName(QStringLiteral("fanControlConsent"));
        consentToggle_->setFont(VTLTheme::font(Style::caption));
        QObject::connect(consentToggle_, &QCheckBox::toggled, this, [this](bool on) { control_.setConsentGiven(on); });
        l->addWidget(consentTitle_);
        l->addWidget(consentBody_);
        l->addWidget(consentToggle_);
    }
    col->addWidget(consent_);

    // The helper's registration.
    helper_ = new QWidget;
    {
        auto* l = fanpage::bare(new QVBoxLayout(helper_), 8);
        helperTitle_ = fanpage::label(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText());
        helperBody_ =
            fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "fanControlHelperBody", true);
        helperDetail_ =
            fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::orange(), "fanControlHelperDetail", true);
        helperRemedy_ =
            fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "fanControlHelperRemedy", true);
        helperRemedy_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        approval_ =
            fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::orange(), "fanControlApprovalNeeded", true);
        install_ = new QPushButton;
        install_->setObjectName(QStringLiteral("fanControlInstall"));
        install_->setFont(VTLTheme::font(Style::caption));
        QObject::connect(install_, &QPushButton::clicked, this, [this] { installer_.registerHelper(); });
        lastError_ =
            fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "fanControlLastError", true);
        l->addWidget(helperTitle_);
        l->addWidget(helperBody_);
        l->addWidget(helperDetail_);
        l->addWidget(helperRemedy_);
        l->addWidget(approval_);
        l->addWidget(install_, 0, Qt::AlignLeft);
        l->addWidget(lastError_);
    }
    col->addWidget(helper_);

    // The one-time verification.
    verify_ = new QWidget;
    {
        auto* l = fanpage::bare(new QVBoxLayout(verify_), 8);
        verifyTitle_ = fanpage::label(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText());
        verifyBody_ = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), nullptr, true);
        noResponse_ = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::orange(), "fanControlNoResponse", true);
        unknownModel_ =
            fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::orange(), "fanControlUnknownModel", true);
        test_ = new QPushButton;
        test_->setObjectName(QStringLiteral("fanControlTest"));
        test_->setFont(VTLTheme::font(Style::caption));
        QObject::connect(test_, &QPushButton::clicked, this, [this] {
            // The test runs on its own; the card follows it through the published state.
            (void)control_.verifyOnThisMac(fans_.empty() ? 0 : fans_.front().index);
        });
        l->addWidget(verifyTitle_);
        l->addWidget(verifyBody_);
        l->addWidget(noResponse_);
        l->addWidget(unknownModel_);
        l->addWidget(test_, 0, Qt::AlignLeft);
    }
    col->addWidget(verify_);

    verifying_ = new QWidget;
    {
        auto* l = fanpage::bare(new QHBoxLayout(verifying_), 8);
        auto* spinner = new QProgressBar;
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(60, 6);
        verifyingText_ = fanpage::label(VTLTheme::font(Style::caption), VTLTheme::primaryText(), "fanControlVerifying");
        l->addWidget(spinner);
        l->addWidget(verifyingText_);
        l->addStretch(1);
    }
    col->addWidget(verifying_);

    blocked_ = new QWidget;
    {
        auto* l = fanpage::bare(new QHBoxLayout(blocked_), 6);
        l->addWidget(fanpage::symbol("exclamationmark.triangle.fill", 12, VTLTheme::orange()), 0, Qt::AlignTop);
        blockedText_ = fanpage::label(VTLTheme::font(Style::caption), VTLTheme::orange(), "fanControlBlocked", true);
        l->addWidget(blockedText_, 1);
    }
    col->addWidget(blocked_);

    // A fan the helper could not hand back is still under manual control, whatever else is said;
    // so is one of a record it cannot place, named by its chip and attribute as far as known.
    stillForced_ = new QWidget;
    {
        auto* l = fanpage::bare(new QHBoxLayout(stillForced_), 6);
        l->addWidget(fanpage::symbol("exclamationmark.triangle.fill", 12, VTLTheme::orange()), 0, Qt::AlignTop);
        stillForcedText_ =
            fanpage::label(VTLTheme::font(Style::caption), VTLTheme::orange(), "fanControlStillForced", true);
        l->addWidget(stillForcedText_, 1);
    }
    col->addWidget(stillForced_);

    // Manual control.
    manual_ = new QWidget;
    {
        auto* l = fanpage::bare(new QVBoxLayout(manual_), 10);
        enable_ = new QCheckBox;
        enable_->setObjectName(QStringLiteral("fanControlEnable"));
        enable_->setFont(VTLTheme::font(Style::caption, QFont::DemiBold));
        QObject::connect(enable_, &QCheckBox::toggled, this, [this](bool on) { control_.setEnabled(on); });
        l->addWidget(enable_);
        slidersLayout_ = fanpage::bare(new QVBoxLayout, 10);
        l->addLayout(slidersLayout_);
    }
    col->addWidget(manual_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.1); border: none;"));
    col->addWidget(divider);
    failsafe_ = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "fanControlFailsafe", true);
    col->addWidget(failsafe_);
    // Filled by the page's first refresh, once the card has its place in it (shown without a
    // parent it would open as a window of its own).
}

void FanControlCard::setFans(std::vector<FanReading> fans) {
    fans_ = std::move(fans);
    refresh();
}

void FanControlCard::refresh() {
    // Only fans that can be set are handed to the card: without one there is nothing to offer.
    const bool hasFans = control_.hasFans() && !fans_.empty();
    setVisible(hasFans);
    if (!hasFans) return;
    using K = SMCFanController::StateKind;
    using I = FanHelperInstaller::State;
    const auto& state = control_.state().value();
    const auto& forced = control_.forcedTargets().value();
    Shown shown;

    setText(title_, localized(Key::fanControl_title));
    setText(badgeText_, localized(Key::fanControl_verifiedBadge));
    shown.set(badge_, control_.isVerified());
    setText(warning_, localized(Key::fanControl_warning));
    setText(failsafe_, localized(Key::fanControl_failsafeNote));

    shown.set(consent_, state.kind == K::needsConsent);
    setText(consentTitle_, localized(Key::fanControl_consentTitle));
    setText(consentBody_, localized(Key::fanControl_consentBody));
    consentToggle_->setText(QString::fromStdString(localized(Key::fanControl_consentToggle)));
    {
        QSignalBlocker quiet(consentToggle_);
        consentToggle_->setChecked(control_.consentGiven().value());
    }

    // Only a helper that answered can act: until then its problem and remedy stand in every
    // state of the card, and neither the test nor the sliders are offered.
    const I helperState = installer_.state.value();
    const bool helperReady = helperState == I::enabled;
    const auto& detail = installer_.detail.value();
    const bool notInstalled = detail && detail->kind == FanHelperProblem::Kind::notInstalled;
    // Installed but not enabled: registering it is the remedy.
    const bool registrable = helperState == I::notRegistered && !notInstalled;
    shown.set(helper_, !helperReady);
    shown.set(helperTitle_, registrable || notInstalled);
    shown.set(helperBody_, registrable || notInstalled);
    setText(helperTitle_, localized(Key::fanControl_helperTitle));
    setText(helperBody_, localized(Key::fanControl_helperBody));
    shown.set(helperDetail_, detail.has_value());
    if (detail) setText(helperDetail_, FanSection::problemText(*detail));
    const auto remedy = detail ? FanSection::remedyText(*detail) : std::nullopt;
    shown.set(helperRemedy_, remedy.has_value());
    if (remedy) setText(helperRemedy_, *remedy);
    // Access comes with the next login; no setting of ours can grant it sooner.
    shown.set(approval_, helperState == I::requiresApproval);
    setText(approval_, localized(Key::fanControl_helperApprovalNeeded));
    shown.set(install_, registrable);
    // A press of Install holds it off until the registration answers: the keyboard stays in the
    // card, as when a control goes, not sent on by the toolkit past it.
    const bool registering = installer_.isRegistering.value();
    const bool keyboardLeavesInstall = registering && install_->isEnabled() && QApplication::focusWidget() == install_;
    if (keyboardLeavesInstall) install_->clearFocus();
    install_->setEnabled(!registering);
    install_->setText(QString::fromStdString(localized(Key::fanControl_helperInstall)));
    // Said once: a failed registration that only repeats the problem above adds nothing.
    const auto& lastError = installer_.lastError.value();
    shown.set(lastError_, lastError.has_value() && lastError != detail);
    if (lastError) setText(lastError_, FanSection::problemText(*lastError));

    const bool unverified = state.kind == K::unverified;
    shown.set(verify_, unverified && helperReady);

    setText(verifyTitle_, localized(Key::fanControl_verifyTitle));
    setText(verifyBody_, localized(Key::fanControl_verifyBody));
    shown.set(noResponse_, control_.statusNote().value() == "no-response");
    setText(noResponse_, localized(Key::fanControl_noResponse));
    shown.set(unknownModel_, !control_.isModelKnown());
    setText(unknownModel_, localized(Key::fanControl_unknownModel));
    shown.set(test_, control_.isModelKnown());
    test_->setText(QString::fromStdString(localized(Key::fanControl_verifyButton)));

    shown.set(verifying_, state.kind == K::verifying);
    setText(verifyingText_, localized(Key::fanControl_verifying));

    // Said once: a block that only repeats the helper's problem above adds nothing.
    const std::string blockedText = state.kind == K::blocked ? FanSection::blockedText(state) : std::string();
    shown.set(blocked_,
              state.kind == K::blocked && !(!helperReady && detail && FanSection::problemText(*detail) == blockedText));
    if (state.kind == K::blocked) setText(blockedText_, blockedText);

    const auto& stillForced = control_.stillForced().value();
    const auto& stillForcedRecords = control_.stillForcedRecords().value();
    shown.set(stillForced_, !stillForced.empty() || !stillForcedRecords.empty());
    if (!stillForced.empty() || !stillForcedRecords.empty())
        setText(stillForcedText_, FanSection::stillForcedText(stillForced, stillForcedRecords));

    // While a fan is forced its way back to automatic stays on screen, whatever the state.
    const bool showManual =
        helperReady && (state.kind == K::ready || state.kind == K::manual || !forced.empty() || !stillForced.empty());
    shown.set(manual_, showManual);
    enable_->setText(QString::fromStdString(localized(Key::fanControl_enableToggle)));
    {
        QSignalBlocker quiet(enable_);
        enable_->setChecked(control_.enabled().value());
    }
    updateSliders(showManual, shown);
    applyShown(shown);
    // It goes to what says what Install does, which a screen reader then reads.
    if (keyboardLeavesInstall && !QApplication::focusWidget())
        giveKeyboardTo(helperRemedy_->isVisibleTo(this) ? helperRemedy_
                       : helperBody_->isVisibleTo(this) ? helperBody_
                                                        : standIn(install_));
}

FanControlCard::~FanControlCard() {
    for (const auto& [index, timer] : keyboardEdits_) rt_.main.cancel(timer);
}

bool FanControlCard::eventFilter(QObject* watched, QEvent* event) {
    // Focus leaving a slider finishes its keyboard edit at once.
    if (event->type() == QEvent::FocusOut)
        for (const auto& b : blocks_)
            if (b.slider == watched) finishKeyboardEdit(b.index);
    return FanPageCard::eventFilter(watched, event);
}

void FanControlCard::showEvent(QShowEvent* e) {
    FanPageCard::showEvent(e);
    if (!whileShown_.shown()) return;
    control_.refreshState();
    installer_.refresh();
    refresh();
}

void FanControlCard::hideEvent(QHideEvent* e) {
    FanPageCard::hideEvent(e);
    // The page hands it the fans on every change; hidden, it needs nothing else.
    whileShown_.hidden();
}

FanControlCard::Range FanControlCard::rangeOf(const FanReading& fan) const {
    const int lo = std::max(fan.minRPM.value_or(0), 0);
    const int hi = std::max(fan.maxRPM.value_or(6000), lo + 100);
    const auto& forced = control_.forcedTargets().value();
    std::optional<int> target;
    if (const auto it = forced.find(fan.index); it != forced.end())
        target = it->second;
    else if (control_.stillForced().value().contains(fan.index))
        target = fan.targetRPM;
    return {lo, hi, target ? target : fan.currentRPM, target};
}

void FanControlCard::updateSliders(bool manualShown, Shown& shown) {
    bool sameFans = blocks_.size() == fans_.size();
    for (std::size_t i = 0; sameFans && i < fans_.size(); ++i) sameFans = blocks_[i].index == fans_[i].index;
    if (!sameFans) {
        for (auto& b : blocks_) delete b.box;
        blocks_.clear();
        for (const auto& fan : fans_) blocks_.push_back(makeBlock(fan.index));
    }
    const auto& forced = control_.forcedTargets().value();
    const auto& pending = control_.pendingTargets().value();
    const auto& stillForced = control_.stillForced().value();
    for (std::size_t i = 0; i < fans_.size(); ++i) {
        auto& b = blocks_[i];
        const FanReading& fan = fans_[i];
        const bool isForced = forced.contains(fan.index);
        const bool isStillForced = stillForced.contains(fan.index);
        // With manual control off, only a fan that is (or may be) forced still shows its block.
        const bool offered =
            manualShown && (control_.enabled().value() || isForced || isStillForced || pending.contains(fan.index));
        shown.set(b.box, offered);
        if (!offered) continue;
        const Range r = rangeOf(fan);
        const bool editing = b.slider->isSliderDown() || keyboardEdits_.contains(fan.index);
        // A target let go of stays under the thumb until the helper answered it; the label
        // only ever names a target that was confirmed (or the one being picked).
        if (!editing && !pending.contains(fan.index)) sliderValues_.erase(fan.index);
        const auto stored = sliderValues_.find(fan.index);
        const double thumb = stored != sliderValues_.end() ? stored->second : r.base ? *r.base : b.slider->value();
        // An automatic fan has no target: its speed is never named as one.
        const std::optional<double> named = editing    ? std::optional<double>(thumb)
                                            : r.target ? std::optional<double>(*r.target)
                                                       : std::nullopt;
        const std::string fanName = fmt::format("{} {}", localized(Key::fan_label), fan.index + 1);
        setText(b.name, fanName);
        setText(b.value, localized(Key::fanControl_targetLabel) + ": " +
                             (named ? format::rpm(static_cast<int>(*named)) : std::string(format::kDash)));
        setColor(b.value, isForced || isStillForced ? VTLTheme::orange() : VTLTheme::secondaryText());
        setText(b.lo, std::to_string(r.lo));
        setText(b.hi, std::to_string(r.hi));
        b.automatic->setText(QString::fromStdString(localized(Key::fanControl_autoButton)));
        // Every fan has its Automatic: a screen reader hears which fan this one hands back.
        if (const QString name = QString::fromStdString(page::actingOn(fanName, localized(Key::fanControl_autoButton)));
            b.automatic->accessibleName() != name)
            b.automatic->setAccessibleName(name);
        // The way back is there for a fan that may be forced already.
        shown.set(b.automatic, isForced || pending.contains(fan.index));
        if (!b.slider->isSliderDown()) {
            updatingSliders_ = true;
            b.slider->setRange(r.lo, r.hi);
            b.slider->setValue(static_cast<int>(thumb));
            updatingSliders_ = false;
        }
    }
}

FanControlCard::SliderBlock FanControlCard::makeBlock(int index) {
    SliderBlock b;
    b.index = index;
    b.box = new QWidget;
    b.box->setObjectName(QString::fromStdString(fmt::format("fanSlider{}", index)));
    auto* col = fanpage::bare(new QVBoxLayout(b.box), 4);
    auto* top = fanpage::bare(new QHBoxLayout, 6);
    b.name = fanpage::label(VTLTheme::font(Style::caption2, QFont::DemiBold), VTLTheme::primaryText());
    b.value = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "value");
    top->addWidget(b.name);
    top->addStretch(1);
    top->addWidget(b.value);
    col->addLayout(top);
    b.slider = new TargetSlider;
    b.slider->setObjectName(QStringLiteral("slider"));
    // A screen reader names the slider by the fan it sets; its value is the target in RPM.
    b.name->setBuddy(b.slider);
    col->addWidget(b.slider);
    auto* scale = fanpage::bare(new QHBoxLayout, 6);
    b.lo = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "lo");
    b.hi = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "hi");
    b.automatic = new QPushButton;
    b.automatic->setObjectName(QStringLiteral("automatic"));
    b.automatic->setFont(VTLTheme::font(Style::caption2));
    scale->addWidget(b.lo);
    scale->addStretch(1);
    scale->addWidget(b.automatic);
    scale->addStretch(1);
    scale->addWidget(b.hi);
    col->addLayout(scale);
    slidersLayout_->addWidget(b.box);

    QSlider* slider = b.slider;
    QLabel* valueLabel = b.value;
    QObject::connect(slider, &QSlider::valueChanged, this, [this, index, slider, valueLabel](int v) {
        if (updatingSliders_) return;
        sliderValues_[index] = v;
        setText(valueLabel, localized(Key::fanControl_targetLabel) + ": " + format::rpm(v));
        // The keyboard moves the slider without a press, step by step: the edit is finished
        // once the keys rest.
        if (!slider->isSliderDown()) keyboardEdited(index);
    });
    QObject::connect(slider, &QSlider::sliderReleased, this, [this, index] {
        cancelKeyboardEdit(index);
        commit(index);
    });
    slider->installEventFilter(this);
    QObject::connect(b.automatic, &QPushButton::clicked, this, [this, index] {
        control_.restoreAuto(index);
        sliderValues_.erase(index);
        refresh();
    });
    return b;
}

void FanControlCard::applyShown(const Shown& shown) {
    for (const auto& [widget, on] : shown.changes)
        if (on) widget->setVisible(true);
    // The keyboard on a control that goes now: the toolkit would send it on past the card (to
    // the page's tab); it stays where the user was, on what stands there now.
    QPointer<QWidget> from = QApplication::focusWidget();
    bool leaves = false;
    if (from && isAncestorOf(from))
        for (const auto& [widget, on] : shown.changes)
            leaves = leaves || (!on && widget->isVisible() && (widget == from || widget->isAncestorOf(from)));
    if (leaves) from->clearFocus();
    for (const auto& [widget, on] : shown.changes)
        if (!on) widget->setVisible(false);
    if (leaves && from) giveKeyboardTo(standIn(from));
}

void FanControlCard::giveKeyboardTo(QWidget* to) {
    if (!to) return;
    to->setFocus(Qt::OtherFocusReason);
    // On screen too, as Tab would bring it: the page scrolls to it once its new layout is made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(to);
            break;
        }
}

QWidget* FanControlCard::standIn(QWidget* gone) const {
    // The Tab order runs from the window round to it again.
    QWidget* top = window();
    const auto inCard = [&](QWidget* w) { return isAncestorOf(w) && w->isVisibleTo(top); };
    const auto control = [&](QWidget* w) { return inCard(w) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus); };
    // The next control in the Tab order, else the nearest before it: first within the fan whose
    // control went (a fan's Automatic gives way to that fan's slider, never to the next fan's),
    // then within the card.
    const QWidget* own = nullptr;
    for (const auto& b : blocks_)
        if (b.box->isAncestorOf(gone)) own = b.box;
    for (const QWidget* scope : {own, static_cast<const QWidget*>(this)}) {
        if (!scope) continue;
        const auto near = [&](QWidget* w) { return control(w) && scope->isAncestorOf(w); };
        for (QWidget* w = gone->nextInFocusChain(); w != top && w != gone; w = w->nextInFocusChain())
            if (near(w)) return w;
        for (QWidget* w = gone->previousInFocusChain(); w != top && w != gone; w = w->previousInFocusChain())
            if (near(w)) return w;
    }
    // None offered (a test under way, a block): the text that now says why holds the keyboard
    // until a control comes back, and a screen reader reads it.
    for (QWidget* w = gone->nextInFocusChain(); w != top && w != gone; w = w->nextInFocusChain())
        if (auto* label = qobject_cast<QLabel*>(w); label && inCard(w) && !label->text().isEmpty()) return w;
    return nullptr;
}

void FanControlCard::keyboardEdited(int index) {
    cancelKeyboardEdit(index);
    keyboardEdits_[index] = rt_.main.postAfter(kKeyboardSettle, [this, index] {
        keyboardEdits_.erase(index);
        commit(index);
    });
}

void FanControlCard::cancelKeyboardEdit(int index) {
    if (auto it = keyboardEdits_.find(index); it != keyboardEdits_.end()) {
        rt_.main.cancel(it->second);
        keyboardEdits_.erase(it);
    }
}

void FanControlCard::finishKeyboardEdit(int index) {
    if (!keyboardEdits_.contains(index)) return;
    cancelKeyboardEdit(index);
    commit(index);
}

// Nothing is written while the slider is dragged; letting go sets the fan.
void FanControlCard::commit(int index) {
    const auto fan = std::find_if(fans_.begin(), fans_.end(), [&](const auto& f) { return f.index == index; });
    if (fan == fans_.end()) return;
    const auto stored = sliderValues_.find(index);
    double value = 0;
    if (stored != sliderValues_.end()) {
        value = stored->second;
    } else if (const auto base = rangeOf(*fan).base) {
        value = *base;
    } else {
        // Neither target nor speed known: the thumb as it stands on screen.
        const auto block =
            std::find_if(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.index == index; });
        if (block == blocks_.end()) return;
        value = block->slider->value();
    }
    control_.setManual(index, static_cast<int>(value));
}

}  // namespace vtl
