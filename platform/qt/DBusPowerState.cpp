/*
 * Tracks whether the power-profiles service's active profile is the power-saver one. The
 * constructor subscribes to the service's PropertiesChanged signal and asks once for
 * ActiveProfile; both answers pass through setActiveProfile, which stores the result atomically
 * and tells the observers registered by observePowerStateChange when low-power mode flips. Until
 * an answer arrives, or when there is no system bus or the call fails, lowPower_ stays none and
 * isLowPowerModeEnabled asks the fallback instead.
 */
#include "platform/qt/DBusPowerState.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vtl {
namespace {
const QString kPath = QStringLiteral("/net/hadess/PowerProfiles");
const QString kInterface = QStringLiteral("net.hadess.PowerProfiles");
const QString kService = QStringLiteral("net.hadess.PowerProfiles");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
}  // namespace

DBusPowerState::DBusPowerState(std::unique_ptr<PowerState> fallback, Log& log, QObject* parent)
    : QObject(parent), fallback_(std::move(fallback)), log_(log.category("PowerState")) {
    QDBusConnection bus = QDBusConnection::systemBus();
    // Returning here leaves lowPower_ at none, so every query goes to the fallback.
    if (!bus.isConnected()) {
        log_.info("Power profiles not available (no system bus)");
        return;
    }
    subscribed_ = bus.connect(kService, kPath, kProps, QStringLiteral("PropertiesChanged"), this,
                              SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    fetchActiveProfile(kService);
}

DBusPowerState::~DBusPowerState() {
    *alive_ = false;
    if (subscribed_)
        QDBusConnection::systemBus().disconnect(kService, kPath, kProps, QStringLiteral("PropertiesChanged"), this,
                                                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

void DBusPowerState::fetchActiveProfile(const QString& service) {
    // Asynchronous: start-up never waits for the service.
    QDBusMessage msg = QDBusMessage::createMethodCall(service, kPath, kProps, QStringLiteral("Get"));
    msg << kInterface << QStringLiteral("ActiveProfile");
    // The watcher is a child of this object and the handler's context is this object, so a late
    // reply never reaches a destroyed one. A failed or timed-out call leaves the fallback in
    // charge.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(msg, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusVariant> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            log_.info("Power profiles not available ({})", reply.error().name().toStdString());
            return;
        }
        setActiveProfile(reply.value().variant().toString());
    });
}

bool DBusPowerState::isLowPowerModeEnabled() const {
    const Answer answer = lowPower_.load();
    if (answer != Answer::none) return answer == Answer::lowPower;
    return fallback_->isLowPowerModeEnabled();
}

Cancellable DBusPowerState::observePowerStateChange(std::function<void()> handler) {
    const auto id = nextId_++;
    handlers_.emplace(id, std::move(handler));
    std::weak_ptr<bool> alive = alive_;
    return Cancellable([this, alive, id] {
        if (auto a = alive.lock(); a && *a) handlers_.erase(id);
    });
}

void DBusPowerState::setActiveProfile(const QString& profile) {
    const Answer now = profile == QLatin1String("power-saver") ? Answer::lowPower : Answer::other;
    // The first answer is told as a change: what was assumed before it came from the fallback,
    // which is not read here (the main thread reads no file).
    if (lowPower_.exchange(now) == now) return;
    // Handlers run from a copy so that one may cancel itself or others; the count check skips any
    // handler cancelled earlier in the same round.
    const auto copy = handlers_;
    for (const auto& [id, h] : copy)
        if (handlers_.count(id)) h();
}

void DBusPowerState::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    // PropertiesChanged reports properties of any interface on the path, so only the profiles
    // interface counts, and a change without ActiveProfile is ignored.
    if (interface != kInterface) return;
    auto it = changed.find(QStringLiteral("ActiveProfile"));
    if (it != changed.end()) setActiveProfile(it->toString());
}

}  // namespace vtl
