#include "platform/qt/DBusNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vtl {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

DBusNotificationCenter::DBusNotificationCenter(Log& log, QObject* parent)
    : QObject(parent), log_(log.category("Notifications")) {
    connected_ = QDBusConnection::sessionBus().isConnected();
    if (!connected_) log_.info("Desktop notifications not available (no session bus)");
}

DBusNotificationCenter::~DBusNotificationCenter() { *alive_ = false; }

void DBusNotificationCenter::requestAuthorization(std::function<void(bool)> completion) {
    if (!completion) return;
    if (!connected_) {
        completion(false);
        return;
    }
    // Granted when a notification service owns its name; asked without blocking.
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    msg << kService;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [completion](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<bool> reply = *w;
        w->deleteLater();
        completion(!reply.isError() && reply.value());
    });
}

void DBusNotificationCenter::post(const std::string& identifier, const std::string& title, const std::string& body) {
    if (!connected_) return;
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const auto it = shownIds_.find(identifier);
    const uint replaces = it == shownIds_.end() ? 0u : it->second;
    msg << QStringLiteral("Vantorel") << replaces << QString() << QString::fromStdString(title)
        << QString::fromStdString(body) << QStringList() << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            log_.info("Notification not shown ({})", reply.error().name().toStdString());
            return;
        }
        shownIds_[identifier] = reply.value();
    });
}

}  // namespace vtl
