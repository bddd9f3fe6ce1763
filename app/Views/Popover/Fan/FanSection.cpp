/*
 * Builds the fan page and keeps its widgets in step with the coordinator's latest fan readings. It
 * also turns the fan helper's problems and the controller's blocks into localized sentences. The
 * constructor stacks a placeholder card, a summary card, a layout for the per-fan cards and, when
 * a helper installer exists, the fan-control card, then calls refresh once. Each refresh shows
 * either the placeholder or the summary. It rebuilds the per-fan cards only when the set of fans
 * changed, passes the controllable fans to the control card and fills the labels from the readings
 * and the forced targets.
 */
#include "Views/Popover/Fan/FanSection.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Services/FanControl/FanHelperInstaller.h"
#include "Services/FanControl/SMCFanController.h"
#include "Views/Popover/Fan/FanControlCard.h"
#include "Views/Popover/Fan/FanGauge.h"
#include "Views/Popover/Fan/FanPageCard.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/VTLTheme.h"
#include "shared/FanControlConstants.h"

namespace vtl {
namespace {

using Style = VTLTheme::TextStyle;
using Key = L10n::Key;

using fanpage::bare;
using page::localized;
using page::setColor;
using page::setText;

}  // namespace

// These are the widgets of one fan's card, kept so refresh can rewrite them. index is the fan's
// own number and tells whether the cards still match the readings. The struct is owned through
// fanCards_, and the widgets live inside card.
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

std::string FanSection::problemText(const FanHelperProblem& problem) {
    using P = FanHelperProblem::Kind;
    // Replaces only the first occurrence of the placeholder with the problem's detail. With no
    // placeholder given, the localized text is returned as it is.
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
    // Reached only for a kind value outside the listed ones, which then reads as a failed enable
    // with its detail.
    return text(Key::fanHelper_enableFailed, "{detail}");
}

namespace {

// Every place the placeholder stands (a message may name its fan twice).
std::string filled(std::string t, std::string_view placeholder, std::string_view value) {
    // The search resumes after the inserted value, so a value that itself contains the placeholder
    // is not replaced again. Example: "Fan {fan} and fan {fan}" with "2" gives "Fan 2 and fan 2".
    for (auto at = t.find(placeholder); at != std::string::npos; at = t.find(placeholder, at + value.size()))
        t.replace(at, placeholder.size(), value);
    return t;
}

std::string filled(Key key, std::string_view placeholder, std::string_view value) {
    return filled(localized(key), placeholder, value);
}

}  // namespace

std::optional<std::string> FanSection::remedyText(const FanHelperProblem& problem) {
    using P = FanHelperProblem::Kind;
    // The helper's unit name fills {unit} in the start and restart remedies.
    const std::string_view unit = FanControlConstants::helperUnitName;
    switch (problem.kind) {
        case P::notInstalled: return localized(Key::fanHelper_remedyInstall);
        case P::stopped: return filled(Key::fanHelper_remedyStart, "{unit}", unit);
        case P::failedToStart:
        case P::notAnswering:
        case P::wrongPeer: return filled(Key::fanHelper_remedyRestart, "{unit}", unit);
        // Every other kind gets no remedy text.
        default: return std::nullopt;
    }
}

std::string FanSection::blockedText(const SMCFanController::State& state) {
    using B = SMCFanController::Block;
    // Fans are numbered from 1 on the page.
    const std::string fan = state.fan ? std::to_string(*state.fan + 1) : std::string();
    // A state without a fan fills {fan} with an empty string; fan 0 is named "1".
    switch (state.reason) {
        case B::unreachable: return localized(Key::fanHelper_errorUnreachable);
        case B::connectionLost: return localized(Key::fanHelper_errorConnectionLost);
        case B::writeFailed: return filled(Key::fanHelper_errorWriteFailed, "{fan}", fan);
        case B::fanGivenUp: return filled(Key::fanHelper_errorFanGivenUp, "{fan}", fan);
        case B::otherFanStill:
            // Two passes fill the text. {fan} names the fan that was asked for and {other} the one
            // still held, both counted from 1. Example: fan 0 with stillFan 2 reads as 1 and 3.
            return filled(filled(Key::fanHelper_errorOtherFanStill, "{fan}", fan), "{other}",
                          state.stillFan ? std::to_string(*state.stillFan + 1) : std::string());
        case B::notAnswering: return localized(Key::fanHelper_notAnswering);
        case B::refused:
        case B::none: break;
    }
    // Refused, none and any unlisted value all end here with the refused text.
    return localized(Key::fanHelper_errorRefused);
}

std::string FanSection::stillForcedText(const std::set<int>& fans, const std::vector<std::string>& records) {
    // One line goes out per fan the helper could not hand back, counted from 1, then one per
    // record label. A newline goes only between lines, so empty inputs give an empty string.
    // Example: fans {0, 2} with no records give two lines naming fans 1 and 3.
    std::string out;
    for (int fan : fans) {
        if (!out.empty()) out += '\n';
        out += filled(Key::fanHelper_errorStillForced, "{fan}", std::to_string(fan + 1));
    }
    for (const auto& label : FanHelperInstaller::forcedRecordLabels(records)) {
        if (!out.empty()) out += '\n';
        out += filled(Key::fanHelper_errorRecordStillForced, "{fan}", label);
    }
    return out;
}

// ---- Page ----

FanSection::FanSection(MetricsCoordinator& coordinator, QWidget* parent) : MetricPage(coordinator, parent) {
    // Cards enter the page's column in their order on screen: placeholder, summary, fan cards,
    // control card.
    QVBoxLayout* col = &cards();
    {
        auto* card = new FanPageCard(14);
        card->setObjectName(QStringLiteral("fanPlaceholder"));
        auto* row = bare(new QHBoxLayout, 6);
        row->addWidget(fanpage::symbol("fan.slash", 16, VTLTheme::secondaryText()));
        placeholderText_ =
            fanpage::label(VTLTheme::font(Style::callout), VTLTheme::secondaryText(), "fanPlaceholderText", true);
        row->addWidget(placeholderText_, 1);
        card->body()->addLayout(row);
        placeholder_ = card;
        col->addWidget(card);
    }
    {
        auto* card = new FanPageCard(14);
        card->setObjectName(QStringLiteral("fanSummary"));
        auto* row = bare(new QHBoxLayout, 12);
        // Adds one big number over its caption to the summary row and hands both labels back
        // through the references, so refresh can fill them.
        auto block = [&](QLabel*& number, QLabel*& caption, const QColor& tint, const char* name) {
            auto* l = bare(new QVBoxLayout, 4);
            number = fanpage::label(VTLTheme::font(28, QFont::DemiBold), tint, name);
            caption = fanpage::label(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::secondaryText());
            l->addWidget(number);
            l->addWidget(caption);
            row->addLayout(l);
        };
        block(maxRPM_, maxRPMCaption_, VTLTheme::cyan(), "fanMaxRPM");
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
    // With no helper installer, controlCard_ stays null and refresh skips it.
    if (auto* installer = coordinator_.fanControl().helperInstaller()) {
        controlCard_ = new FanControlCard(coordinator_.runtime(), coordinator_.fanControl(), *installer);
        col->addWidget(controlCard_);
    }
    // Fills the widgets at once, so the page never shows its labels unset.
    refresh();
}

FanSection::~FanSection() {
    // Only the bookkeeping structs are deleted here; their card widgets were added to the page's
    // layout and are not deleted by this loop.
    for (auto* c : fanCards_) delete c;
}

void FanSection::rebuildFanCards(const std::vector<FanReading>& fans) {
    bool same = fanCards_.size() == fans.size();
    // The cards are kept when the readings name the same fans in the same order. Indices 0, 1
    // followed by 0, 1 keep them; 0, 1 followed by 0, 2 rebuild them all.
    for (std::size_t i = 0; same && i < fans.size(); ++i) same = fanCards_[i]->index == fans[i].index;
    if (same) return;
    for (auto* c : fanCards_) {
        // Deleting the card widget also deletes the labels and gauge inside it and takes it out of
        // fanCardsLayout_.
        delete c->card;
        delete c;
    }
    fanCards_.clear();
    for (const auto& fan : fans) {
        auto* c = new FanCard;
        c->index = fan.index;
        c->card = new FanPageCard(12);
        // Names such as fanCard0 follow the fan's own index, not its position in the list.
        c->card->setObjectName(QString::fromStdString(fmt::format("fanCard{}", fan.index)));
        auto* col = c->card->body();
        col->setSpacing(8);
        auto* header = bare(new QHBoxLayout, 6);
        header->addWidget(fanpage::symbol("fan", 13, VTLTheme::primaryText()));
        c->name = fanpage::label(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText(), "name");
        c->rpm = fanpage::label(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "rpm");
        header->addWidget(c->name);
        header->addStretch(1);
        header->addWidget(c->rpm);
        col->addLayout(header);
        c->gauge = new FanGauge;
        c->gauge->setObjectName(QStringLiteral("gauge"));
        col->addWidget(c->gauge);
        c->scale = new QWidget;
        auto* scale = bare(new QHBoxLayout(c->scale), 6);
        c->min = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "min");
        c->target = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "target");
        c->max = fanpage::label(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "max");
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
    // The placeholder text is set on every refresh, like the captions below, so each shows what
    // localized returns at that time.
    setText(placeholderText_, localized(Key::fan_unavailable));
    // Rebuilt before the loop below, which takes fanCards_[i] for stats.fans[i] and so needs one
    // card per fan in the same order.
    rebuildFanCards(stats.fans);
    if (controlCard_) {
        // Without fans the page shows the placeholder alone.
        if (none) {
            controlCard_->hide();
        } else {
            // A target slider only for a fan that can be set; the others are shown above alone.
            std::vector<FanReading> settable;
            std::copy_if(stats.fans.begin(), stats.fans.end(), std::back_inserter(settable),
                         [](const FanReading& f) { return f.controllable; });
            // Fans that cannot be controlled are left out; when none can be, the card still gets
            // an empty list.
            controlCard_->setFans(std::move(settable));
        }
    }
    // Without fans nothing more is filled, since the summary is hidden and rebuildFanCards has
    // removed every fan card.
    if (none) return;

    // A figure that is not known is the dash, never 0.
    const std::optional<int> top = stats.maxRPM();
    setText(maxRPM_, top ? std::to_string(*top) : std::string(format::kDash));
    setText(maxRPMCaption_, localized(Key::fan_currentRPM));
    setText(load_, format::spacedPercent(stats.averageLoad()));
    setText(loadCaption_, localized(Key::fan_load));
    // The targets this program forced, keyed by fan index, stand in where the chip reports none.
    const auto& forced = coordinator_.fanControl().forcedTargets().value();
    for (std::size_t i = 0; i < stats.fans.size(); ++i) {
        const FanReading& f = stats.fans[i];
        FanCard& c = *fanCards_[i];
        setText(c.name, fmt::format("{} {}", localized(Key::fan_label), f.index + 1));
        setText(c.rpm, format::rpm(f.currentRPM));
        // The gauge and its min/max scale need both limits. A fan missing either shows only its
        // name and speed.
        const bool limits = f.minRPM && f.maxRPM;
        c.gauge->setVisible(limits);
        c.scale->setVisible(limits);
        if (!limits) continue;
        // An automatic fan has no target; a fan held by the helper's loop on its duty has the one
        // this program set, the chip having none to read.
        std::optional<int> target = f.targetRPM;
        // Example: fan 1 with no chip target and a forced entry of 3000 shows 3000. A chip target,
        // when present, always wins.
        if (const auto it = forced.find(f.index); !target && it != forced.end()) target = it->second;
        c.gauge->setValues(f.currentRPM, target, *f.minRPM, *f.maxRPM);
        setText(c.min, std::to_string(*f.minRPM));
        setText(c.max, std::to_string(*f.maxRPM));
        // The target label is hidden when no target is known, leaving min and max at the row's
        // ends.
        c.target->setVisible(target.has_value());
        if (target) setText(c.target, fmt::format("{} {}", localized(Key::fan_target), *target));
    }
}

}  // namespace vtl
