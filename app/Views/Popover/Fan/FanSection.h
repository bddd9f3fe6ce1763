#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Models/FanReading.h"
#include "Services/FanControl/SMCFanController.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "platform/ServiceRegistration.h"

class QLabel;
class QVBoxLayout;

namespace vtl {

class FanControlCard;

// The fan page: a summary of all fans (highest speed, average load), one card per fan with its
// speed gauge, and below them the fan-control card; a single placeholder card on a machine
// whose fans cannot be read. It keeps no readings of its own.
class FanSection : public MetricPage {
    Q_OBJECT
  public:
    explicit FanSection(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~FanSection() override;

    // Why the fan helper cannot be used, in the interface language.
    static std::string problemText(const FanHelperProblem& problem);
    // What the user can do about it, where something can be done.
    static std::optional<std::string> remedyText(const FanHelperProblem& problem);
    // Why the controller is blocked, in the interface language (the helper's own words and
    // codes go to the log only).
    static std::string blockedText(const SMCFanController::State& state);
    // The fans the helper could not hand back, one sentence each, in the interface language;
    // then its records of fans it cannot place now, each named as a person tells the fan.
    static std::string stillForcedText(const std::set<int>& fans, const std::vector<std::string>& records = {});

    void refresh() override;

  private:
    struct FanCard;
    void rebuildFanCards(const std::vector<FanReading>& fans);

    QWidget* placeholder_ = nullptr;
    QLabel* placeholderText_ = nullptr;
    QWidget* summary_ = nullptr;
    QLabel* maxRPM_ = nullptr;
    QLabel* maxRPMCaption_ = nullptr;
    QLabel* load_ = nullptr;
    QLabel* loadCaption_ = nullptr;
    QVBoxLayout* fanCardsLayout_ = nullptr;
    std::vector<FanCard*> fanCards_;
    FanControlCard* controlCard_ = nullptr;
};

}  // namespace vtl
