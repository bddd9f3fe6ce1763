#pragma once
#include <QObject>

#include <functional>
#include <map>
#include <memory>

#include "platform/Log.h"
#include "platform/Workspace.h"

namespace vtl {

// Sleep and wake from logind's PrepareForSleep signal on the system bus, and the frontmost
// application from the X11 active window's _NET_WM_PID. Either part reports "not available"
// at once where its bus or display is absent; nothing here blocks start-up. A Wayland session
// does not tell other programs which window has the focus (an X11 view through XWayland sees
// only X11 windows), so there is no frontmost application there.
class QtWorkspace final : public QObject, public Workspace {
    Q_OBJECT
  public:
    explicit QtWorkspace(Log& log, QObject* parent = nullptr);
    ~QtWorkspace() override;

    Cancellable observeWillSleep(std::function<void()> handler) override;
    Cancellable observeDidWake(std::function<void()> handler) override;
    std::optional<int> frontmostApplicationPid() const override;

    bool sleepSignalAvailable() const { return sleepAvailable_; }

    // Whether the environment describes a Wayland session.
    static bool isWaylandSession(const char* waylandDisplay, const char* sessionType);

    // Delivers the sleep signal as logind would (true: going to sleep, false: woke up).
    void deliverPrepareForSleep(bool start);

  private slots:
    void onPrepareForSleep(bool start);

  private:
    using Handlers = std::map<std::uint64_t, std::function<void()>>;
    Cancellable add(const std::shared_ptr<Handlers>& set, std::function<void()> handler);

    Logger log_;
    bool sleepAvailable_ = false;
    bool wayland_ = false;
    mutable bool frontmostUnavailableLogged_ = false;
    // X11 atoms, looked up on first use (0: not yet).
    mutable std::uint32_t activeWindowAtom_ = 0;
    mutable std::uint32_t wmPidAtom_ = 0;
    std::shared_ptr<Handlers> willSleep_ = std::make_shared<Handlers>();
    std::shared_ptr<Handlers> didWake_ = std::make_shared<Handlers>();
    std::uint64_t nextId_ = 1;
};

}  // namespace vtl
