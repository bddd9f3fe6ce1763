#pragma once
#include <QDBusConnection>
#include <QObject>

#include <map>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"

namespace vtl {

// Desktop notifications (org.freedesktop.Notifications on the session bus). Authorization is
// granted when a notification server answers GetCapabilities, which also starts a server the
// bus activates on demand; without a session bus (at once) or a server, notifications are
// unavailable and the answer says which, for its caller to say. A later notification with the
// same identifier replaces the earlier one in place (the id the server returned goes back as
// replaces_id). Bodies are escaped for servers that read markup in them.
class DBusNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
  public:
    // On the session bus.
    explicit DBusNotificationCenter(QObject* parent = nullptr);
    explicit DBusNotificationCenter(const QDBusConnection& bus, QObject* parent = nullptr);

    void requestAuthorization(std::function<void(const Authorization&)> completion) override;
    void post(const std::string& identifier, const std::string& title, const std::string& body,
              PostCompletion completion) override;

    // The body as the server reads it: plain text, or escaped markup.
    static QString bodyText(const std::string& body, bool serverReadsMarkup);

  private:
    struct Content {
        std::string title;
        std::string body;
        PostCompletion completion;
    };
    void send(const std::string& identifier, Content content);

    QDBusConnection bus_;
    bool connected_ = false;
    bool bodyMarkup_ = false;
    std::map<std::string, uint> shownIds_;
    // A notification waiting for the server's answer to an earlier one with its identifier,
    // so that it replaces that one rather than appearing beside it.
    std::map<std::string, std::optional<Content>> inFlight_;
};

}  // namespace vtl
