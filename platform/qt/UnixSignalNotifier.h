#pragma once
#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <functional>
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
// the loop has not taken it within `answerWithin` (after `giveUp`, which says what is given up
// and picks the status). Once the loop has taken it, the normal shut-down path runs however long
// it takes; a second signal during it that the loop no longer takes ends the program the same
// way, unless the shut-down has said it is under way (quitting()): then the signals are its to
// hear, and its own bound ends it.
class UnixSignalNotifier final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kAnswerWithin{5000};
    // Called on the notifier's own thread, with the signal the loop did not take; returns the
    // status to end with.
    using GiveUp = std::function<int(int signalNumber)>;

    // From the program's first instant, before anything has started that needs an orderly end:
    // until a notifier exists, one of these signals ends the program at once with status 0
    // (also while it waits for an X server that does not answer).
    static bool exitOnSignals(std::initializer_list<int> signalNumbers);

    explicit UnixSignalNotifier(std::initializer_list<int> signalNumbers,
                                std::chrono::milliseconds answerWithin = kAnswerWithin, GiveUp giveUp = {},
                                QObject* parent = nullptr);
    ~UnixSignalNotifier() override;

    // The event loop has ended and the shut-down runs: from now on each signal is handed to
    // `onSignal`, on the notifier's own thread, and no longer ends the program.
    void quitting(std::function<void(int signalNumber)> onSignal);

    bool isActive() const { return notifier_ != nullptr; }

  signals:
    void received(int signalNumber);

  private:
    void drain();
    void watch(std::chrono::milliseconds answerWithin, GiveUp giveUp);

    std::unique_ptr<QSocketNotifier> notifier_;
    std::thread watchdog_;
};

}  // namespace vtl
