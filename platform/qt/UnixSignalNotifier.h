#pragma once
#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <thread>

namespace vtl {

// Turns termination signals into a Qt signal on the event loop (self-pipe), so that quitting
// always runs the normal shut-down path instead of dying inside a handler. One instance per
// process.
//
// A GUI thread that never comes back to its loop (held in a read, a dialog's or anyone's) would
// never hear the signal, and the program would ignore it: a thread of the notifier's own waits
// for each signal to be taken by the loop, and ends the program at once, with status 0, when
// the loop has not taken it within `answerWithin`. Once the loop has taken it, the normal
// shut-down path runs however long it takes; a second signal during it that the loop no longer
// takes ends the program the same way.
class UnixSignalNotifier final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kAnswerWithin{5000};

    // From the program's first instant, before anything has started that needs an orderly end:
    // until a notifier exists, one of these signals ends the program at once with status 0
    // (also while it waits for an X server that does not answer).
    static bool exitOnSignals(std::initializer_list<int> signalNumbers);

    explicit UnixSignalNotifier(std::initializer_list<int> signalNumbers,
                                std::chrono::milliseconds answerWithin = kAnswerWithin, QObject* parent = nullptr);
    ~UnixSignalNotifier() override;

    bool isActive() const { return notifier_ != nullptr; }

  signals:
    void received(int signalNumber);

  private:
    void drain();
    void watch(std::chrono::milliseconds answerWithin);

    std::unique_ptr<QSocketNotifier> notifier_;
    std::thread watchdog_;
};

}  // namespace vtl
