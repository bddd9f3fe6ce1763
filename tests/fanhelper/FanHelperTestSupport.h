#pragma once
// Helpers of the fan helper's tests: a temporary folder, a hwmon tree, raw and blocking clients
// over the socket, the daemon binary as a child process, and waiting for a condition with a
// deadline.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Version.h"
#include "platform/xpc/XPCConnection.h"
#include "shared/FanControlXPCProxy.h"

#include "support/Scratch.h"
#include "support/WaitFor.h"

namespace vtl::test {

// The daemon's answer to a ping and its start line in the audit log name the build's version.
inline const std::string kPingAnswer = "ok " + std::string(kVersion);
inline std::string startLine(const std::string& rest) {
    return "helper " + std::string(kVersion) + " started; " + rest;
}

struct TempDir : vtl::testing::ScratchDir {
    TempDir() : ScratchDir("vtl-fanhelper") {}
};

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A generic hwmon chip with one fan under a temporary root, and a folder for the fan's mode
// from before forcing.
struct HwmonTree {
    TempDir dir;
    std::filesystem::path chip = dir.path / "sys" / "class" / "hwmon" / "hwmon0";
    std::filesystem::path state = dir.path / "run" / "hwmon-enable";

    explicit HwmonTree(bool withTarget = true, const char* enable = "5") {
        std::filesystem::create_directories(chip);
        put("name", "nct6775");
        put("fan1_input", "1100");
        put("fan1_min", "300");
        put("fan1_max", "2400");
        if (withTarget) put("fan1_target", "0");
        put("pwm1_enable", enable);
    }
    void put(const std::string& name, const std::string& text) const { std::ofstream(chip / name) << text << "\n"; }
    // An attribute's first line.
    std::string value(const std::string& name) const {
        auto text = readText(chip / name);
        return text.substr(0, text.find('\n'));
    }
    std::string enable() const { return value("pwm1_enable"); }
};

// A machine root of hwmon chips laid out as sysfs lays them out: each hwmonN a link from the
// class folder into its device's folder (or the virtual devices').
struct HwmonChips {
    TempDir dir;
    std::filesystem::path classFolder = dir.path / "sys" / "class" / "hwmon";
    std::filesystem::path devices = dir.path / "sys" / "devices";

    // The chip's class link. `under`: the device's folder, "" for a chip of no device; `name`:
    // "" for none; `linked`: with a `device` link.
    std::filesystem::path chip(const std::string& hwmon, const std::string& under, const std::string& name,
                               bool linked = true) const {
        namespace fs = std::filesystem;
        const fs::path folder = devices / (under.empty() ? "virtual" : under) / "hwmon" / hwmon;
        fs::create_directories(folder);
        fs::create_directories(classFolder);
        fs::create_directory_symlink(fs::relative(folder, classFolder), classFolder / hwmon);
        if (!name.empty()) std::ofstream(folder / "name") << name << "\n";
        if (!under.empty() && linked) fs::create_directory_symlink("../..", folder / "device");
        return classFolder / hwmon;
    }
    // Each chip's driver reloaded at once: it comes back under another number (so that two may
    // swap theirs).
    void reload(const std::vector<std::pair<std::string, std::string>>& renames) const {
        namespace fs = std::filesystem;
        std::vector<std::pair<fs::path, fs::path>> moving;
        for (const auto& [was, now] : renames) {
            const fs::path folder = fs::canonical(classFolder / was);
            fs::rename(folder, folder.parent_path() / (now + ".moving"));
            fs::remove(classFolder / was);
            moving.emplace_back(folder.parent_path() / (now + ".moving"), folder.parent_path() / now);
        }
        for (const auto& [from, to] : moving) {
            fs::rename(from, to);
            fs::create_directory_symlink(fs::relative(to, classFolder), classFolder / to.filename());
        }
    }
};

// A raw client socket connected to `path`; -1 when the connection fails.
inline int rawConnect(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// The other end has closed this connection (end of stream or reset) within the deadline.
inline bool closedByPeer(int fd, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(deadline.count())) <= 0) return false;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

using vtl::testing::waitFor;

// FanControlXPC over the socket, each call waiting for its reply (or the connection's loss)
// up to a deadline.
class BlockingClient {
  public:
    static std::unique_ptr<BlockingClient> connect(const std::filesystem::path& socket) {
        auto c = xpc::XPCConnection::connect(socket);
        if (!c) return nullptr;
        return std::unique_ptr<BlockingClient>(new BlockingClient(std::move(c)));
    }

    struct Result {
        bool ok;
        std::optional<std::string> message;
    };

    std::optional<Result> write(const std::string& key, std::int64_t value, bool isFloat = false) {
        return call<Result>([&](auto done) {
            proxy_->writeFanKey(key, value, isFloat, [done](bool ok, std::optional<std::string> m) {
                done(Result{ok, m});
            });
        });
    }
    std::optional<Result> restoreAuto() {
        return call<Result>([&](auto done) {
            proxy_->restoreAuto([done](bool ok, std::optional<std::string> m) { done(Result{ok, m}); });
        });
    }
    std::optional<std::map<std::string, std::string>> status() {
        return call<std::map<std::string, std::string>>([&](auto done) { proxy_->status(done); });
    }
    std::optional<std::string> ping() {
        return call<std::string>([&](auto done) { proxy_->ping(done); });
    }
    xpc::XPCConnection& connection() { return *connection_; }
    ~BlockingClient() {
        proxy_.reset();
        connection_.reset();  // joins the reader, which may still report a loss to failed()
    }

  private:
    explicit BlockingClient(std::unique_ptr<xpc::XPCConnection> c) : connection_(std::move(c)) {
        proxy_ = std::make_unique<FanControlXPCProxy>(connection_, [this](std::string) { failed(); });
    }

    template <class T, class Send>
    std::optional<T> call(Send send) {
        auto promise = std::make_shared<std::promise<std::optional<T>>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            failPending_ = [promise] {
                try {
                    promise->set_value(std::nullopt);
                } catch (...) {}
            };
        }
        send([promise](T value) {
            try {
                promise->set_value(std::move(value));
            } catch (...) {}
        });
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
    void failed() {
        std::lock_guard lock(mutex_);
        if (failPending_) failPending_();
    }

    std::shared_ptr<xpc::XPCConnection> connection_;
    std::unique_ptr<FanControlXPCProxy> proxy_;
    std::mutex mutex_;
    std::function<void()> failPending_;
};

// The daemon binary as a child process; killed (SIGKILL) if still running at destruction.
class DaemonProcess {
  public:
    // Standard error is kept only when asked: a serving daemon logs there, and a pipe nobody
    // reads would stall it once full.
    enum class Stderr { inherit, capture };

    // `env`: "NAME=value" entries in place of the test's own of those names; `as`: another
    // user it runs as (the test must be root), with that user's id as its group and no others.
    explicit DaemonProcess(std::vector<std::string> args, Stderr errors = Stderr::inherit,
                           std::vector<std::string> env = {}, std::optional<uid_t> as = std::nullopt)
        : args_(std::move(args)), env_(std::move(env)) {
        // Another user may not reach the build folder (a clone in root's home): it runs a copy
        // from the test's temporary folder, which every user of the test can reach.
        if (as) {
            namespace fs = std::filesystem;
            copy_.emplace("fanhelper-program");
            const fs::path program = copy_->path / fs::path(bin_).filename();
            std::error_code ec;
            fs::copy_file(bin_, program, ec);
            fs::permissions(copy_->path, fs::perms(0755), ec);
            fs::permissions(program, fs::perms(0755), ec);
            bin_ = program.string();
        }
        // Everything the child needs is built before fork: it only calls dup2, close_range and execve.
        std::vector<char*> argv;
        argv.push_back(bin_.data());
        for (auto& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const bool replaced = std::any_of(env_.begin(), env_.end(), [&](const std::string& own) {
                return own.substr(0, own.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
            });
            if (!replaced) envp.push_back(*e);
        }
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        int err[2] = {-1, -1};
        if (errors == Stderr::capture && ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (err[1] >= 0) ::dup2(err[1], STDERR_FILENO);
            // Only the three standard streams: the daemon's descriptors are its own.
            ::close_range(3, ~0U, 0);
            if (as && (::setgroups(0, nullptr) != 0 || ::setresgid(*as, *as, *as) != 0 ||
                       ::setresuid(*as, *as, *as) != 0))
                ::_exit(126);
            ::execve(bin_.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        stdout_ = out[0];
        if (err[1] >= 0) ::close(err[1]);
        stderr_ = err[0];
    }
    ~DaemonProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
        if (stderr_ >= 0) ::close(stderr_);
    }
    pid_t pid() const { return pid_; }
    void signal(int signo) { ::kill(pid_, signo); }

    // The exit status once the process has ended within the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        if (status_) return status_;
        waitFor(
            [&] {
                int st = 0;
                if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
                return status_.has_value();
            },
            deadline);
        return status_;
    }
    // Everything the process wrote to stdout (call after it has exited).
    std::string output() { return readAll(stdout_); }
    // Everything it wrote to stderr, when captured (call after it has exited).
    std::string errors() { return readAll(stderr_); }

  private:
    static std::string readAll(int fd) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
        return text;
    }

    std::optional<vtl::testing::ScratchDir> copy_;
    std::string bin_ = VTL_FANHELPER_BIN;
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::optional<int> status_;
};

}  // namespace vtl::test
