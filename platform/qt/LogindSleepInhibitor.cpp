/*
 * Takes logind's sleep lock without blocking: acquire sends Inhibit over the system bus and
 * returns a LogindLock at once, before logind answers. The lock and the reply handler share one
 * Held. The handler stores a duplicate of the answered descriptor unless the lock is already gone,
 * and dropping the lock marks Held released and closes any descriptor it holds.
 */
#include "platform/qt/LogindSleepInhibitor.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <memory>

namespace vtl {

namespace {

// Shared between the lock and the pending answer, whichever ends last closes the descriptor.
struct Held {
    int fd = -1;
    bool released = false;
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
};

class LogindLock final : public SleepInhibitor::Lock {
  public:
    explicit LogindLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
    ~LogindLock() override {
        // Set first, so that a reply arriving after this skips the dup and its descriptor closes
        // with the reply, leaving logind nothing to wait for.
        held_->released = true;
        if (held_->fd >= 0) {
            ::close(held_->fd);
            held_->fd = -1;
        }
    }

  private:
    std::shared_ptr<Held> held_;
};

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor(Log& log, QObject* parent)
    : QObject(parent), log_(log.category("SleepInhibitor")) {
    QDBusConnection bus = QDBusConnection::systemBus();
    // Decided once, here: when the bus or logind is missing, every acquire returns null, even if
    // logind registers later.
    available_ = bus.isConnected() && bus.interface() &&
                 bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value();
    if (!available_) log_.info("Sleep inhibitor not available (no system bus or no logind)");
}

std::unique_ptr<SleepInhibitor::Lock> LogindSleepInhibitor::acquire(std::string_view why) {
    if (!available_) return nullptr;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Vantorel")
         << QString::fromUtf8(why.data(), qsizetype(why.size())) << QStringLiteral("delay");
    auto held = std::make_shared<Held>();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, held](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        w->deleteLater();
        // The lock already handed out stays valid but holds no descriptor, so releasing it closes
        // nothing.
        if (reply.isError()) {
            log_.error("Inhibit failed: {}", reply.error().message().toStdString());
            return;
        }
        // The descriptor in the reply closes with it: keep a copy for as long as the lock lives.
        if (!held->released) held->fd = ::dup(reply.value().fileDescriptor());
    });
    return std::make_unique<LogindLock>(held);
}

}  // namespace vtl
