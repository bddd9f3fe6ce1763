// The fan helper's unit as systemd has it, read under fixture roots, and its registration
// through the root step, with the command runner and the step's runner replaced.
#include <gtest/gtest.h>

#include "core/MonitorTestSupport.h"
#include "platform/linux/SystemdServiceRegistration.h"

using namespace vtl;
using Unit = ServiceRegistration::UnitState;

namespace {

// The root step's runner, answering with a fixed outcome.
class FixedRegistrar final : public Authorization {
  public:
    std::string path = "/usr/bin/true";  // root-owned and protected on any system
    std::optional<Outcome> outcome;
    int runs = 0;
    std::string toolPath() const override { return path; }
    bool toolIsExecutable() const override { return true; }
    void runTool(std::function<void(Outcome)> completion) override {
        ++runs;
        completion(*outcome);
    }
};

struct Machine {
    monitortest::TempRoot root;
    std::vector<std::vector<std::string>> ran;
    std::optional<CommandResult> answer = CommandResult{1, ""};
    std::shared_ptr<FixedRegistrar> registrar = std::make_shared<FixedRegistrar>();

    SystemdServiceRegistration registration() {
        SystemdServiceRegistration::Config c;
        c.root = root.path;
        c.unitName = "com.vantorel.fanhelper.service";
        c.clientGroup = "vantorel";
        c.registrar = registrar;
        c.run = [this](const std::vector<std::string>& argv) {
            ran.push_back(argv);
            return answer;
        };
        return SystemdServiceRegistration(std::move(c));
    }
    std::optional<std::string> registered() {
        std::optional<std::string> result = "not called";
        registration().registerService([&](std::optional<std::string> r) { result = std::move(r); });
        return result;
    }
};

}  // namespace

TEST(SystemdServiceRegistration, UnitStateFromTheInstalledFiles) {
    Machine m;
    EXPECT_EQ(m.registration().status().state, Unit::unavailable);
    EXPECT_NE(m.registration().status().detail, "");
    m.root.write("/run/systemd/system/.keep", "");
    EXPECT_EQ(m.registration().status().state, Unit::notInstalled);
    m.root.write("/lib/systemd/system/com.vantorel.fanhelper.service", "[Service]\n");
    EXPECT_EQ(m.registration().status().state, Unit::disabled);
    m.root.write("/etc/systemd/system/multi-user.target.wants/com.vantorel.fanhelper.service", "");
    EXPECT_EQ(m.registration().status().state, Unit::enabled);
    EXPECT_EQ(m.ran.back(), (std::vector<std::string>{"/usr/bin/systemctl", "is-failed", "--quiet",
                                                      "com.vantorel.fanhelper.service"}));
    m.answer = CommandResult{0, ""};  // systemd gave up on it
    auto failed = m.registration().status();
    EXPECT_EQ(failed.state, Unit::failed);
    EXPECT_NE(failed.detail.find("journalctl -u com.vantorel.fanhelper.service"), std::string::npos);
}

TEST(SystemdServiceRegistration, RegistrationRunsOnlyAProtectedRootStep) {
    Machine m;
    m.root.write("/step", "#!/bin/sh\n");
    // Anywhere but a root-owned, protected place the step is never worth an administrator's password.
    m.registrar->path = (m.root.path / "step").string();
    EXPECT_EQ(m.registered(), "The fan helper is not installed on this computer.");
    EXPECT_EQ(m.registrar->runs, 0);
    m.registrar->path = "/usr/bin/true";
    using Kind = Authorization::Outcome::Kind;
    struct Case {
        Kind kind;
        int status;
        const char* detail;
        const char* expected;  // null: registered
    };
    const Case cases[] = {
        {Kind::exited, 0, "", nullptr},
        {Kind::exited, 126, "", "Authentication was cancelled."},
        {Kind::exited, 127, "", "Not authorized to enable the fan helper."},
        {Kind::exited, 5, "", "systemd is not running on this computer, and fan control needs it."},
        {Kind::notFound, 0, "no pkexec", "The fan helper is not installed on this computer."},
        {Kind::signalled, 9, "killed", "The fan helper could not be enabled: killed"},
    };
    for (const auto& c : cases) {
        m.registrar->outcome = Authorization::Outcome{c.kind, c.status, c.detail};
        auto expected = c.expected ? std::optional<std::string>(c.expected) : std::nullopt;
        EXPECT_EQ(m.registered(), expected);
    }
}
