#include "Views/Popover/Fan/FanSection.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Services/FanControl/FanHelperInstaller.h"
#include "Services/FanControl/SMCFanController.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLTheme.h"
#include "Views/WhileShown.h"
#include "shared/FanControlConstants.h"

namespace vtl {
namespace {

using Style = VTLTheme::TextStyle;
using Key = L10n::Key;

const QColor& cyan() {
    static const QColor c(100, 210, 255);
    return c;
}

using page::localized;
using page::setColor;
using page::setText;

QLabel* makeLabel(const QFont& font, const QColor& color, const char* objectName = nullptr, bool wrap = false) {
    QLabel* label = page::makeLabel(font, color, objectName);
    label->setWordWrap(wrap);
    return label;
}

QLabel* symbolLabel(const char* name, int size, const QColor& color) {
    auto* label = new QLabel;
    page::setSymbol(label, name, color, size);
    return label;
}

template <class Layout>
Layout* bare(Layout* l, int spacing) {
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// The page's own card: padded content on a lightly filled rounded rectangle, optionally
// outlined (the fan-control card, in orange).
class FanPageCard : public QWidget {
  public:
    FanPageCard(int padding, std::optional<QColor> outline = std::nullopt) : outline_(outline) {
        layout_ = bare(new QVBoxLayout(this), 0);
        layout_->setContentsMargins(padding, padding, padding, padding);
    }
    QVBoxLayout* body() const { return layout_; }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        // A value that changed inside the straight part touches neither corners nor outline.
        const int inset = int(std::ceil(VTLCardStyle::kRadius));
        if (rect().adjusted(inset, inset, -inset, -inset).contains(event->rect())) {
            for (const QRect& r : event->region()) p.fillRect(r, VTLTheme::cardFill());
            return;
        }
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath fill;
        fill.addRoundedRect(QRectF(rect()), VTLCardStyle::kRadius, VTLCardStyle::kRadius);
        p.fillPath(fill, VTLTheme::cardFill());
        if (!outline_) return;
        constexpr qreal kLine = 0.5;
        QPainterPath edge;
        edge.addRoundedRect(QRectF(rect()).adjusted(kLine / 2, kLine / 2, -kLine / 2, -kLine / 2),
                            VTLCardStyle::kRadius - kLine / 2, VTLCardStyle::kRadius - kLine / 2);
        p.strokePath(edge, QPen(*outline_, kLine));
    }

  private:
    QVBoxLayout* layout_;
    std::optional<QColor> outline_;
};

// A fan's speed between its limits: a track, the fill up to the current speed and a thin
// marker at the target. 8 px high; the marker stands 2 px above and below it.
class FanGauge : public QWidget {
  public:
    static constexpr int kHeight = 8;
    static constexpr int kMarkerHeight = 12;

    FanGauge() {
        setFixedHeight(kMarkerHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setValues(int current, std::optional<int> target, int min, int max) {
        if (current == current_ && target == target_ && min == min_ && max == max_) return;
        current_ = current;
        target_ = target;
        min_ = min;
        max_ = max;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = width();
        const QRectF track(0, (kMarkerHeight - kHeight) / 2.0, w, kHeight);
        QPainterPath capsule;
        capsule.addRoundedRect(track, kHeight / 2.0, kHeight / 2.0);
        QColor trackColor = VTLTheme::secondaryText();
        trackColor.setAlphaF(0.15f);
        p.fillPath(capsule, trackColor);
        const auto fill = FanSection::gaugeFraction(current_, min_, max_);
        if (!fill) return;
        if (*fill > 0) {
            QLinearGradient gradient(0, 0, w, 0);
            gradient.setColorAt(0, cyan());
            gradient.setColorAt(1, VTLTheme::orange());
            QPainterPath bar;
            bar.addRoundedRect(QRectF(track.left(), track.top(), w * *fill, kHeight), kHeight / 2.0, kHeight / 2.0);
            p.fillPath(bar, gradient);
        }
        if (target_) {
            QColor marker = VTLTheme::primaryText();
            marker.setAlphaF(0.4f);
            const qreal x = w * *FanSection::gaugeFraction(*target_, min_, max_);
            p.fillRect(QRectF(std::min(x, w - 1.5), 0, 1.5, kMarkerHeight), marker);
        }
    }

  private:
    int current_ = 0;
    std::optional<int> target_;
    int min_ = 0;
    int max_ = 0;
};

// A target slider that leaves the mouse wheel to the page: scrolling past it never sets a fan.
class TargetSlider : public QSlider {
  public:
    TargetSlider() : QSlider(Qt::Horizontal) {}

  protected:
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

}  // namespace

// The card through which the user drives manual fan control: consent, the helper's
// registration, the one-time verification, then the manual switch and a target slider per fan.
// It shows what the controller and the installer publish and holds only its sliders' positions.
class FanControlCard : public FanPageCard {
  public:
    // A keyboard edit of a target is finished once the keys rest this long (or focus leaves).
    static constexpr Duration kKeyboardSettle = std::chrono::milliseconds(500);

    FanControlCard(Runtime& rt, SMCFanController& control, FanHelperInstaller& installer)
        : FanPageCard(14,
                      [] {
                          QColor c = VTLTheme::orange();
                          c.setAlphaF(0.35f);
                          return c;
                      }()),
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
                  out.push_back(control_.statusNote().subscribe(later));
                  out.push_back(installer_.state.subscribe(later));
                  out.push_back(installer_.lastError.subscribe(later));
                  out.push_back(installer_.detail.subscribe(later));
                  out.push_back(installer_.isRegistering.subscribe(later));
                  return out;
              },
              [this] { refresh(); }) {
        setObjectName(QStringLiteral("fanControlCard"));
        auto* col = body();
        col->setSpacing(10);

        auto* header = bare(new QHBoxLayout, 8);
        header->addWidget(symbolLabel("slider.horizontal.3", 14, VTLTheme::orange()));
        title_ = makeLabel(VTLTheme::font(Style::callout, QFont::DemiBold), VTLTheme::primaryText(), "fanControlTitle");
        header->addWidget(title_);
        header->addStretch(1);
        badge_ = new QWidget;
        auto* badgeRow = bare(new QHBoxLayout(badge_), 4);
        badgeRow->addWidget(symbolLabel("checkmark.seal.fill", 11, VTLTheme::green()));
        badgeText_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::green(), "fanControlBadge");
        badgeRow->addWidget(badgeText_);
        header->addWidget(badge_);
        col->addLayout(header);

        warning_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "fanControlWarning", true);
        col->addWidget(warning_);

        // Consent.
        consent_ = new QWidget;
        {
            auto* l = bare(new QVBoxLayout(consent_), 8);
            consentTitle_ = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText());
            consentBody_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), nullptr, true);
            consentToggle_ = new QCheckBox;
            consentToggle_->setObjectName(QStringLiteral("fanControlConsent"));
            consentToggle_->setFont(VTLTheme::font(Style::caption));
            QObject::connect(consentToggle_, &QCheckBox::toggled, this,
                             [this](bool on) { control_.setConsentGiven(on); });
            l->addWidget(consentTitle_);
            l->addWidget(consentBody_);
            l->addWidget(consentToggle_);
        }
        col->addWidget(consent_);

        // The helper's registration.
        helper_ = new QWidget;
        {
            auto* l = bare(new QVBoxLayout(helper_), 8);
            helperTitle_ = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText());
            helperBody_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), nullptr, true);
            helperDetail_ =
                makeLabel(VTLTheme::font(Style::caption2), VTLTheme::orange(), "fanControlHelperDetail", true);
            helperRemedy_ =
                makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "fanControlHelperRemedy", true);
            helperRemedy_->setTextInteractionFlags(Qt::TextSelectableByMouse);
            approval_ =
                makeLabel(VTLTheme::font(Style::caption2), VTLTheme::orange(), "fanControlApprovalNeeded", true);
            install_ = new QPushButton;
            install_->setObjectName(QStringLiteral("fanControlInstall"));
            install_->setFont(VTLTheme::font(Style::caption));
            QObject::connect(install_, &QPushButton::clicked, this, [this] { installer_.registerHelper(); });
            lastError_ =
                makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "fanControlLastError", true);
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
            auto* l = bare(new QVBoxLayout(verify_), 8);
            verifyTitle_ = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText());
            verifyBody_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), nullptr, true);
            noResponse_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::orange(), "fanControlNoResponse", true);
            unknownModel_ =
                makeLabel(VTLTheme::font(Style::caption2), VTLTheme::orange(), "fanControlUnknownModel", true);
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
            auto* l = bare(new QHBoxLayout(verifying_), 8);
            auto* spinner = new QProgressBar;
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(60, 6);
            verifyingText_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::primaryText(), "fanControlVerifying");
            l->addWidget(spinner);
            l->addWidget(verifyingText_);
            l->addStretch(1);
        }
        col->addWidget(verifying_);

        blocked_ = new QWidget;
        {
            auto* l = bare(new QHBoxLayout(blocked_), 6);
            l->addWidget(symbolLabel("exclamationmark.triangle.fill", 12, VTLTheme::orange()), 0, Qt::AlignTop);
            blockedText_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::orange(), "fanControlBlocked", true);
            l->addWidget(blockedText_, 1);
        }
        col->addWidget(blocked_);

        // Manual control.
        manual_ = new QWidget;
        {
            auto* l = bare(new QVBoxLayout(manual_), 10);
            enable_ = new QCheckBox;
            enable_->setObjectName(QStringLiteral("fanControlEnable"));
            enable_->setFont(VTLTheme::font(Style::caption, QFont::DemiBold));
            QObject::connect(enable_, &QCheckBox::toggled, this, [this](bool on) { control_.setEnabled(on); });
            l->addWidget(enable_);
            slidersLayout_ = bare(new QVBoxLayout, 10);
            l->addLayout(slidersLayout_);
        }
        col->addWidget(manual_);

        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.1); border: none;"));
        col->addWidget(divider);
        failsafe_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "fanControlFailsafe", true);
        col->addWidget(failsafe_);
        // Filled by the page's first refresh, once the card has its place in it (shown without a
        // parent it would open as a window of its own).
    }

    void setFans(std::vector<FanReading> fans) {
        fans_ = std::move(fans);
        refresh();
    }

    void refresh() {
        const bool hasFans = control_.hasFans();
        setVisible(hasFans);
        if (!hasFans) return;
        using K = SMCFanController::StateKind;
        using I = FanHelperInstaller::State;
        const auto& state = control_.state().value();
        const auto& forced = control_.forcedTargets().value();

        setText(title_, localized(Key::fanControl_title));
        setText(badgeText_, localized(Key::fanControl_verifiedBadge));
        badge_->setVisible(control_.isVerified());
        setText(warning_, localized(Key::fanControl_warning));
        setText(failsafe_, localized(Key::fanControl_failsafeNote));

        consent_->setVisible(state.kind == K::needsConsent);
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
        helper_->setVisible(!helperReady);
        helperTitle_->setVisible(registrable || notInstalled);
        helperBody_->setVisible(registrable || notInstalled);
        setText(helperTitle_, localized(Key::fanControl_helperTitle));
        setText(helperBody_, localized(Key::fanControl_helperBody));
        helperDetail_->setVisible(detail.has_value());
        if (detail) setText(helperDetail_, FanSection::problemText(*detail));
        const auto remedy = detail ? FanSection::remedyText(*detail) : std::nullopt;
        helperRemedy_->setVisible(remedy.has_value());
        if (remedy) setText(helperRemedy_, *remedy);
        // Access comes with the next login; no setting of ours can grant it sooner.
        approval_->setVisible(helperState == I::requiresApproval);
        setText(approval_, localized(Key::fanControl_helperApprovalNeeded));
        install_->setVisible(registrable);
        install_->setEnabled(!installer_.isRegistering.value());
        install_->setText(QString::fromStdString(localized(Key::fanControl_helperInstall)));
        // Said once: a failed registration that only repeats the problem above adds nothing.
        const auto& lastError = installer_.lastError.value();
        lastError_->setVisible(lastError.has_value() && lastError != detail);
        if (lastError) setText(lastError_, FanSection::problemText(*lastError));

        const bool unverified = state.kind == K::unverified;
        verify_->setVisible(unverified && helperReady);

        setText(verifyTitle_, localized(Key::fanControl_verifyTitle));
        setText(verifyBody_, localized(Key::fanControl_verifyBody));
        noResponse_->setVisible(control_.statusNote().value() == "no-response");
        setText(noResponse_, localized(Key::fanControl_noResponse));
        unknownModel_->setVisible(!control_.isModelKnown());
        setText(unknownModel_, localized(Key::fanControl_unknownModel));
        test_->setVisible(control_.isModelKnown());
        test_->setText(QString::fromStdString(localized(Key::fanControl_verifyButton)));

        verifying_->setVisible(state.kind == K::verifying);
        setText(verifyingText_, localized(Key::fanControl_verifying));

        blocked_->setVisible(state.kind == K::blocked);
        if (state.kind == K::blocked) setText(blockedText_, FanSection::blockedText(state));

        // While a fan is forced its way back to automatic stays on screen, whatever the state.
        const bool showManual = helperReady && (state.kind == K::ready || state.kind == K::manual || !forced.empty());
        manual_->setVisible(showManual);
        enable_->setText(QString::fromStdString(localized(Key::fanControl_enableToggle)));
        {
            QSignalBlocker quiet(enable_);
            enable_->setChecked(control_.enabled().value());
        }
        updateSliders(control_.enabled().value() || !forced.empty());
    }

    ~FanControlCard() override {
        for (const auto& [index, timer] : keyboardEdits_) rt_.main.cancel(timer);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Focus leaving a slider finishes its keyboard edit at once.
        if (event->type() == QEvent::FocusOut)
            for (const auto& b : blocks_)
                if (b.slider == watched) finishKeyboardEdit(b.index);
        return FanPageCard::eventFilter(watched, event);
    }

    void showEvent(QShowEvent* e) override {
        FanPageCard::showEvent(e);
        if (!whileShown_.shown()) return;
        control_.refreshState();
        installer_.refresh();
        refresh();
    }
    void hideEvent(QHideEvent* e) override {
        FanPageCard::hideEvent(e);
        // The page hands it the fans on every change; hidden, it needs nothing else.
        whileShown_.hidden();
    }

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
        int lo, hi, base;
    };
    Range rangeOf(const FanReading& fan) const {
        const int lo = std::max(fan.minRPM.value_or(0), 0);
        const int hi = std::max(fan.maxRPM.value_or(6000), lo + 100);
        const auto& forced = control_.forcedTargets().value();
        const auto it = forced.find(fan.index);
        return {lo, hi, it != forced.end() ? it->second : fan.currentRPM};
    }

    void updateSliders(bool shown) {
        bool sameFans = blocks_.size() == fans_.size();
        for (std::size_t i = 0; sameFans && i < fans_.size(); ++i) sameFans = blocks_[i].index == fans_[i].index;
        if (!sameFans) {
            for (auto& b : blocks_) delete b.box;
            blocks_.clear();
            for (const auto& fan : fans_) blocks_.push_back(makeBlock(fan.index));
        }
        const auto& forced = control_.forcedTargets().value();
        for (std::size_t i = 0; i < fans_.size(); ++i) {
            auto& b = blocks_[i];
            b.box->setVisible(shown);
            if (!shown) continue;
            const FanReading& fan = fans_[i];
            const Range r = rangeOf(fan);
            const bool isForced = forced.contains(fan.index);
            const auto stored = sliderValues_.find(fan.index);
            const double value = stored != sliderValues_.end() ? stored->second : r.base;
            setText(b.name, fmt::format("{} {}", localized(Key::fan_label), fan.index + 1));
            setText(b.value,
                    fmt::format("{}: {} RPM", localized(Key::fanControl_targetLabel), static_cast<int>(value)));
            setColor(b.value, isForced ? VTLTheme::orange() : VTLTheme::secondaryText());
            setText(b.lo, std::to_string(r.lo));
            setText(b.hi, std::to_string(r.hi));
            b.automatic->setText(QString::fromStdString(localized(Key::fanControl_autoButton)));
            b.automatic->setVisible(isForced);
            if (!b.slider->isSliderDown()) {
                updatingSliders_ = true;
                b.slider->setRange(r.lo, r.hi);
                b.slider->setValue(static_cast<int>(value));
                updatingSliders_ = false;
            }
        }
    }

    SliderBlock makeBlock(int index) {
        SliderBlock b;
        b.index = index;
        b.box = new QWidget;
        b.box->setObjectName(QString::fromStdString(fmt::format("fanSlider{}", index)));
        auto* col = bare(new QVBoxLayout(b.box), 4);
        auto* top = bare(new QHBoxLayout, 6);
        b.name = makeLabel(VTLTheme::font(Style::caption2, QFont::DemiBold), VTLTheme::primaryText());
        b.value = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "value");
        top->addWidget(b.name);
        top->addStretch(1);
        top->addWidget(b.value);
        col->addLayout(top);
        b.slider = new TargetSlider;
        b.slider->setObjectName(QStringLiteral("slider"));
        col->addWidget(b.slider);
        auto* scale = bare(new QHBoxLayout, 6);
        b.lo = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "lo");
        b.hi = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "hi");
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
            setText(valueLabel, fmt::format("{}: {} RPM", localized(Key::fanControl_targetLabel), v));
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

    void keyboardEdited(int index) {
        cancelKeyboardEdit(index);
        keyboardEdits_[index] = rt_.main.postAfter(kKeyboardSettle, [this, index] {
            keyboardEdits_.erase(index);
            commit(index);
        });
    }
    void cancelKeyboardEdit(int index) {
        if (auto it = keyboardEdits_.find(index); it != keyboardEdits_.end()) {
            rt_.main.cancel(it->second);
            keyboardEdits_.erase(it);
        }
    }
    void finishKeyboardEdit(int index) {
        if (!keyboardEdits_.contains(index)) return;
        cancelKeyboardEdit(index);
        commit(index);
    }

    // Nothing is written while the slider is dragged; letting go sets the fan.
    void commit(int index) {
        const auto fan = std::find_if(fans_.begin(), fans_.end(), [&](const auto& f) { return f.index == index; });
        if (fan == fans_.end()) return;
        const auto stored = sliderValues_.find(index);
        const double value = stored != sliderValues_.end() ? stored->second : rangeOf(*fan).base;
        control_.setManual(index, static_cast<int>(value));
    }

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
    QWidget* manual_ = nullptr;
    QCheckBox* enable_ = nullptr;
    QVBoxLayout* slidersLayout_ = nullptr;
    QLabel* failsafe_ = nullptr;
};

struct FanSection::FanCard {
    int index = 0;
    FanPageCard* card = nullptr;
    QLabel* name = nullptr;
    QLabel* rpm = nullptr;
    FanGauge* gauge = nullptr;
    QWidget* scale = nullptr;
    QLabel* min = nullptr;
    QLabel* target = nullptr;
    QLabel* max = nullptr;
};

// ---- Formatters ----

std::optional<double> FanSection::gaugeFraction(int value, int min, int max) {
    const double span = static_cast<double>(max) - min;
    if (!(span >= 1)) return std::nullopt;
    return std::clamp((static_cast<double>(value) - min) / span, 0.0, 1.0);
}

std::string FanSection::problemText(const FanHelperProblem& problem) {
    using P = FanHelperProblem::Kind;
    auto text = [&](Key key, std::string_view placeholder = {}) {
        std::string t = localized(key);
        if (const auto at = placeholder.empty() ? std::string::npos : t.find(placeholder); at != std::string::npos)
            t.replace(at, placeholder.size(), problem.detail);
        return t;
    };
    switch (problem.kind) {
        case P::noServiceManager: return text(Key::fanHelper_noServiceManager);
        case P::notInstalled: return text(Key::fanHelper_notInstalled);
        case P::failedToStart: return text(Key::fanHelper_failedToStart, "{unit}");
        case P::filesNotProtected: return text(Key::fanHelper_filesNotProtected);
        case P::cancelled: return text(Key::fanHelper_cancelled);
        case P::notAuthorized: return text(Key::fanHelper_notAuthorized);
        case P::groupNotJoined: return text(Key::fanHelper_groupNotJoined);
        case P::notEnabled: return text(Key::fanHelper_notEnabled);
        case P::enableFailed: return text(Key::fanHelper_enableFailed, "{detail}");
        case P::wrongPeer: return text(Key::fanHelper_wrongPeer);
        case P::notAnswering: return text(Key::fanHelper_notAnswering);
        case P::stopped: return text(Key::fanHelper_stopped);
    }
    return text(Key::fanHelper_enableFailed, "{detail}");
}

namespace {

std::string filled(Key key, std::string_view placeholder, std::string_view value) {
    std::string t = localized(key);
    if (const auto at = t.find(placeholder); at != std::string::npos) t.replace(at, placeholder.size(), value);
    return t;
}

}  // namespace

std::optional<std::string> FanSection::remedyText(const FanHelperProblem& problem) {
    using P = FanHelperProblem::Kind;
    const std::string_view unit = FanControlConstants::helperUnitName;
    switch (problem.kind) {
        case P::notInstalled: return localized(Key::fanHelper_remedyInstall);
        case P::stopped: return filled(Key::fanHelper_remedyStart, "{unit}", unit);
        case P::failedToStart:
        case P::notAnswering:
        case P::wrongPeer: return filled(Key::fanHelper_remedyRestart, "{unit}", unit);
        default: return std::nullopt;
    }
}

std::string FanSection::blockedText(const SMCFanController::State& state) {
    using B = SMCFanController::Block;
    // Fans are numbered from 1 on the page.
    const std::string fan = state.fan ? std::to_string(*state.fan + 1) : std::string();
    switch (state.reason) {
        case B::unreachable: return localized(Key::fanHelper_errorUnreachable);
        case B::connectionLost: return localized(Key::fanHelper_errorConnectionLost);
        case B::writeFailed: return filled(Key::fanHelper_errorWriteFailed, "{fan}", fan);
        case B::fanGivenUp: return filled(Key::fanHelper_errorFanGivenUp, "{fan}", fan);
        case B::refused:
        case B::none: break;
    }
    return localized(Key::fanHelper_errorRefused);
}

// ---- Page ----

FanSection::FanSection(MetricsCoordinator& coordinator, QWidget* parent) : MetricPage(coordinator, parent) {
    QVBoxLayout* col = &cards();
    {
        auto* card = new FanPageCard(14);
        card->setObjectName(QStringLiteral("fanPlaceholder"));
        auto* row = bare(new QHBoxLayout, 6);
        row->addWidget(symbolLabel("fan.slash", 16, VTLTheme::secondaryText()));
        placeholderText_ =
            makeLabel(VTLTheme::font(Style::callout), VTLTheme::secondaryText(), "fanPlaceholderText", true);
        row->addWidget(placeholderText_, 1);
        card->body()->addLayout(row);
        placeholder_ = card;
        col->addWidget(card);
    }
    {
        auto* card = new FanPageCard(14);
        card->setObjectName(QStringLiteral("fanSummary"));
        auto* row = bare(new QHBoxLayout, 12);
        auto block = [&](QLabel*& number, QLabel*& caption, const QColor& tint, const char* name) {
            auto* l = bare(new QVBoxLayout, 4);
            number = makeLabel(VTLTheme::font(28, QFont::DemiBold), tint, name);
            caption = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::secondaryText());
            l->addWidget(number);
            l->addWidget(caption);
            row->addLayout(l);
        };
        block(maxRPM_, maxRPMCaption_, cyan(), "fanMaxRPM");
        auto* divider = new QFrame;
        divider->setFixedSize(1, 50);
        divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.1); border: none;"));
        row->addWidget(divider);
        block(load_, loadCaption_, VTLTheme::orange(), "fanLoad");
        row->addStretch(1);
        card->body()->addLayout(row);
        summary_ = card;
        col->addWidget(card);
    }
    fanCardsLayout_ = bare(new QVBoxLayout, 14);
    col->addLayout(fanCardsLayout_);
    if (auto* installer = coordinator_.fanControl().helperInstaller()) {
        controlCard_ = new FanControlCard(coordinator_.runtime(), coordinator_.fanControl(), *installer);
        col->addWidget(controlCard_);
    }
    refresh();
}

FanSection::~FanSection() {
    for (auto* c : fanCards_) delete c;
}

void FanSection::rebuildFanCards(const std::vector<FanReading>& fans) {
    bool same = fanCards_.size() == fans.size();
    for (std::size_t i = 0; same && i < fans.size(); ++i) same = fanCards_[i]->index == fans[i].index;
    if (same) return;
    for (auto* c : fanCards_) {
        delete c->card;
        delete c;
    }
    fanCards_.clear();
    for (const auto& fan : fans) {
        auto* c = new FanCard;
        c->index = fan.index;
        c->card = new FanPageCard(12);
        c->card->setObjectName(QString::fromStdString(fmt::format("fanCard{}", fan.index)));
        auto* col = c->card->body();
        col->setSpacing(8);
        auto* header = bare(new QHBoxLayout, 6);
        header->addWidget(symbolLabel("fan", 13, VTLTheme::primaryText()));
        c->name = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText(), "name");
        c->rpm = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "rpm");
        header->addWidget(c->name);
        header->addStretch(1);
        header->addWidget(c->rpm);
        col->addLayout(header);
        c->gauge = new FanGauge;
        c->gauge->setObjectName(QStringLiteral("gauge"));
        col->addWidget(c->gauge);
        c->scale = new QWidget;
        auto* scale = bare(new QHBoxLayout(c->scale), 6);
        c->min = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "min");
        c->target = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "target");
        c->max = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "max");
        scale->addWidget(c->min);
        scale->addStretch(1);
        scale->addWidget(c->target);
        scale->addStretch(1);
        scale->addWidget(c->max);
        col->addWidget(c->scale);
        fanCardsLayout_->addWidget(c->card);
        fanCards_.push_back(c);
    }
}

void FanSection::refresh() {
    const auto& stats = coordinator_.fan().latest.value();
    const bool none = stats.fans.empty();
    placeholder_->setVisible(none);
    summary_->setVisible(!none);
    setText(placeholderText_, localized(Key::fan_unavailable));
    rebuildFanCards(stats.fans);
    if (controlCard_) {
        // Without fans the page shows the placeholder alone.
        if (none)
            controlCard_->hide();
        else
            controlCard_->setFans(stats.fans);
    }
    if (none) return;

    setText(maxRPM_, std::to_string(stats.maxRPM().value_or(0)));
    setText(maxRPMCaption_, localized(Key::fan_currentRPM));
    // No load yet reads as 0 %, not as a dash.
    const std::optional<double> load = stats.averageLoad();
    setText(load_, format::spacedPercent(load && std::isfinite(*load) ? *load : 0.0));
    setText(loadCaption_, localized(Key::fan_load));
    const auto& forced = coordinator_.fanControl().forcedTargets().value();
    for (std::size_t i = 0; i < stats.fans.size(); ++i) {
        const FanReading& f = stats.fans[i];
        FanCard& c = *fanCards_[i];
        setText(c.name, fmt::format("{} {}", localized(Key::fan_label), f.index + 1));
        setText(c.rpm, fmt::format("{} RPM", f.currentRPM));
        const bool limits = f.minRPM && f.maxRPM;
        c.gauge->setVisible(limits);
        c.scale->setVisible(limits);
        if (!limits) continue;
        // An automatic fan has no target; a fan held by the helper's loop on its duty has the one
        // this program set, the chip having none to read.
        std::optional<int> target = f.targetRPM;
        if (const auto it = forced.find(f.index); !target && it != forced.end()) target = it->second;
        c.gauge->setValues(f.currentRPM, target, *f.minRPM, *f.maxRPM);
        setText(c.min, std::to_string(*f.minRPM));
        setText(c.max, std::to_string(*f.maxRPM));
        c.target->setVisible(target.has_value());
        if (target) setText(c.target, fmt::format("{} {}", localized(Key::fan_target), *target));
    }
}

}  // namespace vtl
