#pragma once
#include <QColor>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Models/MemoryStats.h"
#include "Models/ProcessSnapshot.h"
#include "Services/Memory/MemoryPurgeService.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "Views/Popover/Parts/PageParts.h"
#include "platform/async/Clock.h"

class QLabel;
class QVBoxLayout;

namespace vtl {

class ElidedLabel;
class HistoryRangePicker;
class MemoryCompositionBar;
class MetricChartView;
class PressureBanner;
class ProminentButton;
class UsageBar;
class VTLCardStyle;

// The memory page: used memory with its share and what is available, the pressure level, the
// composition bar with a grid of its categories; a pressure banner while the system reports
// pressure; the purge card, which frees cached memory with administrator rights and reports
// what that freed; the user's largest processes; and the history chart. It keeps no state:
// the purge's progress and outcome live in the purge service, which it observes.
class MemorySection : public MetricPage {
    Q_OBJECT
  public:
    static constexpr int kTopConsumerLimit = 6;
    static constexpr const char* kUnknownError = "Unbekannter Fehler";

    MemorySection(MetricsCoordinator& coordinator, MemoryPurgeService& purge, int topConsumerLimit = kTopConsumerLimit,
                  QWidget* parent = nullptr);
    ~MemorySection() override;

    // The summary's derived values: available never negative; the share rounded half away
    // from zero, 0 when the total is 0.
    static std::uint64_t availableBytes(std::uint64_t used, std::uint64_t total);
    static std::optional<long long> usedPercent(std::uint64_t used, std::uint64_t total);
    // "of 16.0 GB": the catalogue's text with its placeholder replaced as text, never read as
    // a format.
    static std::string ofTotalText(const std::string& format, std::uint64_t totalBytes);

    // A consumer's share of the total, 0 for a total of 0, at most 1.
    static double consumerFraction(std::uint64_t resident, std::uint64_t total);

    // What a purge result shows.
    struct ResultView {
        bool grew = false;   // used memory is higher after the purge
        std::string title;   // "Freed: 512 MB"
        std::string detail;  // "8.0 GB → 7.5 GB  ·  1.2 s"
        const char* symbol = "";
        QColor color;
    };
    static ResultView resultView(const MemoryPurgeService::PurgeResult& result);
    static std::string errorText(const MemoryPurgeService::PurgeError& error);

    // What the purge button does: runs one purge with fresh measurements before and after.
    // Nothing of the page is needed once it started.
    static void startPurge(MetricsCoordinator& coordinator);

    void refresh() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Cell {
        QWidget* widget = nullptr;
        QLabel* label = nullptr;
        QLabel* value = nullptr;
    };
    struct ConsumerRow {
        QWidget* widget = nullptr;
        ElidedLabel* name = nullptr;
        QLabel* size = nullptr;
        UsageBar* bar = nullptr;
    };
    void buildSummary();
    void buildPurgeCard();
    void buildConsumers();
    void buildChart();
    void refreshSummary();
    void refreshPurge();
    void refreshConsumers();
    void refreshChart(const DisplayPreferences& prefs);
    void dismissBanners();

    MemoryPurgeService& purge_;
    int topConsumerLimit_;
    // The purge's progress is shown at once, not only with the next change of a reading.
    WhileShown purgeWhileShown_;

    QLabel* used_ = nullptr;
    QLabel* usedLabel_ = nullptr;
    QLabel* share_ = nullptr;
    QLabel* ofTotal_ = nullptr;
    QLabel* pill_ = nullptr;
    QLabel* available_ = nullptr;
    QLabel* availableLabel_ = nullptr;
    MemoryCompositionBar* bar_ = nullptr;
    std::vector<Cell> cells_;

    PressureBanner* banner_ = nullptr;

    QLabel* purgeTitle_ = nullptr;
    QLabel* purgeBody_ = nullptr;
    ProminentButton* purgeButton_ = nullptr;
    QWidget* resultBanner_ = nullptr;
    QWidget* resultDismiss_ = nullptr;
    QWidget* errorDismiss_ = nullptr;
    // The purge button, disabled while it runs, passed the keyboard on to this widget; it takes
    // the keyboard back with the outcome unless the user has moved on.
    bool keyboardAwaitsOutcome_ = false;
    QPointer<QWidget> keyboardPassedTo_;
    QLabel* resultSymbol_ = nullptr;
    QLabel* resultTitle_ = nullptr;
    QLabel* resultDetail_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorText_ = nullptr;

    QLabel* consumersTitle_ = nullptr;
    QLabel* consumersAge_ = nullptr;
    QLabel* consumersNote_ = nullptr;
    QVBoxLayout* consumerRows_ = nullptr;
    std::vector<ConsumerRow> consumers_;

    VTLCardStyle* chartCard_ = nullptr;
    QLabel* chartTitle_ = nullptr;
    HistoryRangePicker* picker_ = nullptr;
    MetricChartView* chart_ = nullptr;
};

}  // namespace vtl
