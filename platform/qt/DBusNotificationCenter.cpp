/*
 * Posts desktop notifications by calling the notification server's Notify method asynchronously on
 * a D-Bus connection fixed at construction. requestAuthorization asks the server for its
 * capabilities, and that answer decides whether later bodies are HTML-escaped; until it arrives,
 * bodies go as plain text. post and send keep at most one call in flight per identifier: a post
 * made meanwhile waits in inFlight_, and each successful reply records the server's id in
 * shownIds_ so the next notification with that identifier replaces the shown one.
 */
#include "platform/qt/DBusNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

namespace vtl {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The installed icon and desktop entry share the application's id.
const QString kAppId = QStringLiteral("com.vantorel.app");

// What the desktop needs to file, show and sound an alert: the sending application's entry,
// a normal urgency (critical ones would stay on screen until dismissed), and the theme's
// default sound for a new message.
QVariantMap notificationHints() {
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kAppId);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    return hints;
}
}  // namespace

DBusNotificationCenter::DBusNotificationCenter(QObject* parent)
    : DBusNotificationCenter(QDBusConnection::sessionBus(), parent) {}

DBusNotificationCenter::DBusNotificationCenter(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus), connected_(bus_.isConnected()) {}

QString DBusNotificationCenter::bodyText(const std::string& body, bool serverReadsMarkup) {
    const QString text = QString::fromStdString(body);
    return serverReadsMarkup ? text.toHtmlEscaped() : text;
}

void DBusNotificationCenter::requestAuthorization(std::function<void(const Authorization&)> completion) {
    // With no one to tell, the server is not asked at all.
    if (!completion) return;
    if (!connected_) {
        completion({false, "no session bus"});
        return;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
    // The bus may have to start the server first: the call keeps the bus's default timeout.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, completion](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            completion({false, "no notification server: " + reply.error().name().toStdString()});
            return;
        }
        // Bodies are escaped only for a server that lists body-markup, which would otherwise read
        // tags in them.
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        completion({true});
    });
}

void DBusNotificationCenter::post(const std::string& identifier, const std::string& title, const std::string& body,
                                  PostCompletion completion) {
    if (!connected_) {
        if (completion) completion("no session bus");
        return;
    }
    // A post for an identifier whose Notify is still pending is parked, so that it can carry the
    // server's id as replaces_id. Only the newest parked post survives: posts A, B and C before
    // A's reply leave C waiting, B's completion hears it was replaced, and C goes out once A
    // answers.
    if (auto it = inFlight_.find(identifier); it != inFlight_.end()) {
        if (it->second && it->second->completion)
            it->second->completion("replaced by a newer notification before it was shown");
        it->second = Content{title, body, std::move(completion)};
        return;
    }
    send(identifier, Content{title, body, std::move(completion)});
}

void DBusNotificationCenter::send(const std::string& identifier, Content content) {
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const auto shown = shownIds_.find(identifier);
    // Zero asks the server for a new notification; a known id replaces that one in place.
    const uint replaces = shown == shownIds_.end() ? 0u : shown->second;
    // Notify's arguments in order: application name, replaces id, icon, summary, body, no actions,
    // hints, and -1 for the server's own expiry time.
    msg << QStringLiteral("Vantorel") << replaces << kAppId << QString::fromStdString(content.title)
        << bodyText(content.body, bodyMarkup_) << QStringList() << notificationHints() << int(-1);
    inFlight_[identifier] = std::nullopt;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, completion = std::move(content.completion)](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    if (completion) completion(reply.error().message().toStdString());
                } else {
                    // Only a success records the id; after an error the next post with this
                    // identifier appears as a new notification.
                    shownIds_[identifier] = reply.value();
                    if (completion) completion(std::nullopt);
                }
                // The waiting post is taken out before the entry is erased, and send marks the
                // identifier in flight again, so a chain of replacements runs one call at a time.
                auto waiting = std::move(inFlight_[identifier]);
                inFlight_.erase(identifier);
                if (waiting) send(identifier, std::move(*waiting));
            });
}

}  // namespace vtl
