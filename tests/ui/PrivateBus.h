#pragma once
// A D-Bus daemon of the test's own, so that no desktop service of the machine answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/Scratch.h"

extern char** environ;

namespace vtl::testing {

// The configuration of a test's bus, written to `folder/bus.conf`, which it returns; the bus
// listens in `folder`. It is a session bus's without its service folders: the session
// configuration reads the standard ones, and a bus of its would start whatever the machine has
// installed there (a desktop's notification daemon answering in place of the test's own
// server, or failing without a display) when a test's client asks for a name. Here a name is
// there only while the test's own connection holds it. Every connection may send, receive and
// own names, as on a session bus.
inline std::filesystem::path writeBusConfig(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "bus.conf";
    std::ofstream(file) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << folder.string()
                        << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    return file;
}

// What goes before a script's command line to run it on a session bus of its own with that
// configuration (runUnderXvfb's `wrapper`); the bus ends with the script.
inline std::string privateSessionBus(const std::filesystem::path& folder) {
    return "dbus-run-session --config-file='" + writeBusConfig(folder).string() + "' -- ";
}

// A private bus: dbus-daemon with writeBusConfig's configuration on its own socket, ended with
// the test.
class PrivateBus {
  public:
    PrivateBus() {
        std::string folder = (std::filesystem::temp_directory_path() / "vantorel-bus-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return;
        folder_ = folder;
        const std::string config = "--config-file=" + writeBusConfig(folder_).string();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char program[] = "dbus-daemon";
        char nofork[] = "--nofork";
        char nopidfile[] = "--nopidfile";
        char print[] = "--print-address=1";
        char* argv[] = {program, const_cast<char*>(config.c_str()), nofork, nopidfile, print, nullptr};
        if (::posix_spawnp(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The daemon prints its address once it listens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buffer[512];
        while (pid_ > 0 && address_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            address_.append(buffer, std::size_t(n));
        }
        ::close(out[0]);
        if (auto nl = address_.find('\n'); nl != std::string::npos)
            address_.resize(nl);
        else
            address_.clear();
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) vtl::testing::removeTree(folder_);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::filesystem::path folder_;
    std::string address_;
};

}  // namespace vtl::testing
