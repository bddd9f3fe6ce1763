#pragma once
#include <QObject>

#include <functional>
#include <string>

namespace vtl {

class MetricsCoordinator;

// The detachable dashboard window. This is the least the menu-bar controller needs until the
// dashboard itself exists: it shows nothing and reports no visibility change.
class DashboardWindowController : public QObject {
  public:
    explicit DashboardWindowController(MetricsCoordinator& coordinator, QObject* parent = nullptr)
        : QObject(parent), coordinator_(coordinator) {}

    // Called with true when the window becomes visible and false when it closes.
    std::function<void(bool)> onVisibilityChange;

    void show(const std::string& section) { lastSection_ = section; }
    const std::string& lastSection() const { return lastSection_; }

  private:
    MetricsCoordinator& coordinator_;
    std::string lastSection_;
};

}  // namespace vtl
