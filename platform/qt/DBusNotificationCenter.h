#pragma once
#include <QObject>

#include <map>
#include <memory>
#include <string>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace vtl {

// Desktop notifications (org.freedesktop.Notifications on the session bus). A later
// notification with the same identifier replaces the earlier one. Without a session bus or a
// notification service, authorization is refused at once and nothing is shown.
class DBusNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
  public:
    explicit DBusNotificationCenter(Log& log, QObject* parent = nullptr);
    ~DBusNotificationCenter() override;

    void requestAuthorization(std::function<void(bool granted)> completion) override;
    void post(const std::string& identifier, const std::string& title, const std::string& body) override;

  private:
    Logger log_;
    bool connected_ = false;
    std::map<std::string, uint> shownIds_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vtl
