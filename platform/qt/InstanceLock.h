#pragma once
#include <QObject>

#include <memory>

namespace vtl {

// One program per user and X display. The first start owns a selection named for its user on
// the display's server, for as long as its connection lives (a crash gives it up with the
// connection); a later start finds it owned, asks the owner to show itself and ends. Made
// before the application object, so that a later start costs no more than a round trip or two.
// Destroyed as soon as the program's quit begins, so that a start during a quit that waits on
// a disk starts, instead of asking a program that is going to show itself.
class InstanceLock final : public QObject {
    Q_OBJECT
  public:
    enum class Claim {
        owned,       // this is the one program: carry on
        handedOver,  // another one runs here and was asked to show itself
        noServer,    // DISPLAY names no X server that answers
        unsupported  // built without X11
    };

    // Connects to the X server that DISPLAY names and claims the selection of user `uid`.
    explicit InstanceLock(unsigned uid);
    ~InstanceLock() override;

    Claim claim() const { return claim_; }
    // From here on (once the application object exists), later starts' requests arrive as
    // reopenRequested() on the event loop.
    void listen();

  signals:
    void reopenRequested();

  private:
    struct State;
    std::unique_ptr<State> s_;
    Claim claim_ = Claim::unsupported;
};

}  // namespace vtl
