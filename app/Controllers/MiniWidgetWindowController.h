#pragma once
#include <QObject>

namespace vtl {

class MetricsCoordinator;

// The floating mini widget. Until the widget exists this keeps only whether a panel would be
// there: show() creates it (or brings it forward), close() drops it.
class MiniWidgetWindowController : public QObject {
  public:
    explicit MiniWidgetWindowController(MetricsCoordinator& coordinator, QObject* parent = nullptr)
        : QObject(parent), coordinator_(coordinator) {}

    void show() { hasPanel_ = true; }
    void close() { hasPanel_ = false; }
    bool hasPanel() const { return hasPanel_; }

  private:
    MetricsCoordinator& coordinator_;
    bool hasPanel_ = false;
};

}  // namespace vtl
