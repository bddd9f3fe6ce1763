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
    explicit UnixSignalNotifier(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignalNotifier() override;

    bool isActive() const { return notifier_ != nullptr; }

  signals:
    void received(int signalNumber);

  private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
    std::initializer_list<int>::size_type count_ = 0;
    int installed_[8] = {};
};

}  // namespace vtl
