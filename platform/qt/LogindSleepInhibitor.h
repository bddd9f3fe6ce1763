#pragma once
#include <QObject>

#include "platform/Log.h"
#include "platform/SleepInhibitor.h"

namespace vtl {

// logind's "delay" sleep lock (org.freedesktop.login1.Manager.Inhibit): logind waits for the
// lock's file descriptor to close, at most its InhibitDelayMaxSec, before the machine sleeps.
// The call is asynchronous; a lock released before logind answered closes the answer's
// descriptor at once. "Not available" without a system bus.
class LogindSleepInhibitor final : public QObject, public SleepInhibitor {
    Q_OBJECT
  public:
    explicit LogindSleepInhibitor(Log& log, QObject* parent = nullptr);

    std::unique_ptr<Lock> acquire(std::string_view why) override;
    bool isAvailable() const { return available_; }

  private:
    Logger log_;
    bool available_ = false;
};

}  // namespace vtl
