#pragma once
#include <QObject>

#include <memory>

#include "platform/async/Clock.h"

namespace vtl {

// One program per user and X display. The first start owns a selection named for its user on
// the display's server, for as long as its connection lives (a crash gives it up with the
// connection); a later start finds it owned, asks the owner to show itself and ends. The owner's
// event loop answers once it has done so, and only that answer counts: an owner whose GUI thread
// is held (a dialog looking at a folder on a dead mount) never answers, and the later start says
// so rather than claim a window came forward. Made before the application object, so that a
// later start costs no more than a few round trips. Destroyed as soon as the program's quit
// begins, so that a start during a quit that waits on a disk starts, instead of asking a program
// that is going to show itself.
class InstanceLock final : public QObject {
    Q_OBJECT
  public:
    // How long a later start waits for the owner's answer: a loop that is free answers at once,
    // one still starting (a settings file waited for, kReadWithin) within this.
    static constexpr Duration kAnswerWithin = std::chrono::seconds(5);

    enum class Claim {
        owned,       // this is the one program: carry on
        handedOver,  // another one runs here, and answered that it shows itself
        noAnswer,    // another one runs here, and did not answer within the bound
        noServer,    // DISPLAY names no X server that answers
        unsupported  // built without X11
    };

    // Connects to the X server that DISPLAY names and claims the selection of user `uid`;
    // where another program owns it, asks it to show itself and waits `answerWithin` for its
    // answer.
    InstanceLock(unsigned uid, const Clock& clock, Duration answerWithin = kAnswerWithin);
    ~InstanceLock() override;

    Claim claim() const { return claim_; }
    // From here on (once the application object exists), later starts' requests arrive as
    // reopenRequested() on the event loop; each is answered once that has returned.
    void listen();

  signals:
    void reopenRequested();

  private:
    struct State;
    std::unique_ptr<State> s_;
    Claim claim_ = Claim::unsupported;
};

}  // namespace vtl
