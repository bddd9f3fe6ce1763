#pragma once
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Models/ThermalStats.h"
#include "platform/observe/Cancellable.h"

namespace vtl {

class MetricsCoordinator;

// The row of live tiles inside the status item, or in compact mode the one tile of the most
// critical metric. It keeps no state of its own: every redraw derives tiles, labels and the
// spoken summary from the preferences and the monitors' latest readings.
class MenuBarStripView : public QWidget {
    Q_OBJECT
  public:
    // Everything the strip reads, taken from the coordinator and its monitors.
    struct Inputs {
        DisplayPreferences preferences;
        std::string criticalMetric = "cpu";
        std::optional<double> cpuUsage;  // cpu.latest?.totalUsage
        bool gpuAvailable = false;
        std::optional<double> gpuUtilization;  // gpu.latest?.deviceUtilization
        ThermalStats::Level thermalLevel = ThermalStats::Level::nominal;
        std::optional<double> cpuMaxC;  // temperature.latest?.cpuMaxC
        struct Memory {
            std::uint64_t usedBytes = 0;
            std::uint64_t totalBytes = 0;
            bool operator==(const Memory&) const = default;
        };
        std::optional<Memory> memory;
        bool hasDiskReading = false;
        std::optional<double> diskReadPerSecond;
        std::optional<double> diskWritePerSecond;
        std::optional<int> fanMaxRPM;  // fan.latest.maxRPM

        bool operator==(const Inputs&) const = default;
    };

    enum class TileKind { cpu, gpu, memory, thermal, disk, fan };

    struct Tile {
        std::string id;
        std::string symbol;
        TileKind kind;
        std::optional<std::string> label;  // present when the tile's live label is on
        bool operator==(const Tile&) const = default;
    };

    // Geometry of the strip, in logical pixels.
    static constexpr qreal kPadding = 6;
    static constexpr qreal kLiveSpacing = 6;
    static constexpr qreal kCompactSpacing = 4;
    static constexpr qreal kTileSpacing = 3;
    static constexpr qreal kFontPixelSize = 11;
    static constexpr qreal kSymbolSize = 14;
    static constexpr int kHeight = 24;

    explicit MenuBarStripView(QWidget* parent = nullptr);
    // Observes the coordinator and its seven monitors and redraws when what it shows changed.
    explicit MenuBarStripView(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~MenuBarStripView() override;

    const Inputs& inputs() const { return inputs_; }
    void setInputs(Inputs inputs);
    static Inputs inputsFrom(const MetricsCoordinator& coordinator);

    // The tiles of the strip, in drawing order (ids that draw nothing are left out).
    static std::vector<Tile> tiles(const Inputs& in);
    // The tile of one id, or nothing.
    static std::optional<Tile> tile(std::string_view id, const Inputs& in);
    // The label the strip shows for the tile `id`: nothing while that tile is not drawn (off,
    // not in the order, not the compact strip's one) or its live label is off.
    static std::optional<std::string> shownLabel(std::string_view id, const Inputs& in);
    static std::string_view placeholder(TileKind kind);
    // "Nominal", "Fair", "Serious", "Critical".
    static std::string levelName(ThermalStats::Level level);
    // used / total clamped to 0 ... 1; 0 when the total is 0.
    static double usedShare(const Inputs::Memory& memory);

    static std::string accessibilitySummary(const Inputs& in);
    std::string accessibilitySummary() const { return accessibilitySummary(inputs_); }

    static QFont stripFont();
    // The width of the strip's content (tiles, spacing and padding) for these inputs.
    static qreal contentWidth(const Inputs& in);
    // The width for the latest readings, a refresh still queued included.
    qreal contentWidth();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static qreal tileWidth(const Tile& tile, const QFontMetricsF& fm);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void observe(MetricsCoordinator& coordinator);
    void refreshFromCoordinator();
    void applyQueuedRefresh();

    Inputs inputs_;
    // What the last inputs put on screen and in the spoken summary.
    std::vector<Tile> drawnTiles_;
    bool drawnCompact_ = false;
    std::string summary_;
    MetricsCoordinator* coordinator_ = nullptr;
    bool refreshQueued_ = false;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace vtl
