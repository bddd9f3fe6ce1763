#pragma once
#include <QObject>
#include <QSocketNotifier>

#include <initializer_list>
#include <memory>

namespace vtl {

// Turns termination signals into a Qt signal on the event loop (self-pipe), so that quitting
// always runs the normal shut-down path instead of dying inside a handler. One instance per
// process.
class UnixSignalNotifier final : public QObject {
    Q_OBJECT
  public:
    // From the program's first instant, before anything has started that needs an orderly end:
    // until a notifier exists, one of these signals ends the program at once with status 0
    // (also while it waits for an X server that does not answer).
    static bool exitOnSignals(std::initializer_list<int> signalNumbers);

    explicit UnixSignalNotifier(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignalNotifier() override;

    bool isActive() const { return notifier_ != nullptr; }

  signals:
    void received(int signalNumber);

  private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vtl
