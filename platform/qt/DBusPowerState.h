#pragma once
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include "platform/Log.h"
#include "platform/PowerState.h"

class QDBusMessage;

namespace vtl {

// Low-power mode from the desktop's power-profiles service ("power-saver" is low power), with
// its change signal as the power-state notification. Without the service (no system bus, or
// nobody owns the name) it falls back to `fallback` for everything, at once. The power source
// always comes from `fallback`. The service's answer is kept where any thread may read it; only
// the fallback reads files.
class DBusPowerState final : public QObject, public PowerState {
    Q_OBJECT
  public:
    DBusPowerState(std::unique_ptr<PowerState> fallback, Log& log, QObject* parent = nullptr);
    ~DBusPowerState() override;

    bool isLowPowerModeEnabled() const override;
    Cancellable observePowerStateChange(std::function<void()> handler) override;
    bool isOnBattery() const override { return fallback_->isOnBattery(); }

    bool serviceAvailable() const { return lowPower_.load() != Answer::none; }
    // Takes a new active profile as the service would report it, notifying on a change of
    // low-power mode.
    void setActiveProfile(const QString& profile);

  private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

  private:
    void fetchActiveProfile(const QString& service);

    std::unique_ptr<PowerState> fallback_;
    Logger log_;
    // The service's answer: none yet, or whether its profile is the low-power one.
    enum class Answer { none, lowPower, other };
    std::atomic<Answer> lowPower_{Answer::none};
    std::map<std::uint64_t, std::function<void()>> handlers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::uint64_t nextId_ = 1;
    bool subscribed_ = false;
};

}  // namespace vtl
