// The fan helper's unit as systemd has it, read under fixture roots, and its registration
// through the root step, with the command runner and the step's runner replaced.
#include <gtest/gtest.h>

#include "core/MonitorTestSupport.h"
#include "platform/linux/SystemdServiceRegistration.h"

using namespace vtl;
using Unit = ServiceRegistration::UnitState;
using Problem = FanHelperProblem::Kind;

namespace {

// The root step's runner, answering with a fixed outcome.
class FixedRegistrar final : public Authorization {
  public:
    // toolPath returns this, and the registration checks it before running anything: the second
    // test shows a step under the temporary root is refused with no run.
    std::string path = "/usr/bin/true";  // root-owned and protected on any system
    // Must be set before runTool is called, which dereferences it; the second test sets it for
    // each case.
    std::optional<Outcome> outcome;
    // Counts calls to runTool, so a test can show the step was never started.
    int runs = 0;
    std::string toolPath() const override { return path; }
    void runTool(std::function<void(Outcome)> completion) override {
        ++runs;
        // The completion runs at once on the caller's thread, which registered() relies on.
        completion(*outcome);
    }
};

struct Machine {
    monitortest::TempRoot root;
    // Every argv passed to the runner, in order; the first test checks the last one.
    std::vector<std::vector<std::string>> ran;
    // Exit status 1 with no output. With it an installed, wanted unit reads as enabled; status 0
    // from is-failed reads as failed.
    std::optional<CommandResult> answer = CommandResult{1, ""};
    std::shared_ptr<FixedRegistrar> registrar = std::make_shared<FixedRegistrar>();

    // Builds a new registration on each call, so each status read looks at the files under root
    // afresh. The runner captures this, so the Machine must outlive the registration.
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
    std::optional<FanHelperProblem> registered() {
        // Starts as a problem, not nullopt, so a completion that never runs cannot pass for a
        // successful registration.
        std::optional<FanHelperProblem> result = FanHelperProblem{Problem::enableFailed, "not called"};
        registration().registerService([&](std::optional<FanHelperProblem> r) { result = std::move(r); });
        return result;
    }
};

}  // namespace

TEST(SystemdServiceRegistration, UnitStateFromTheInstalledFiles) {
    Machine m;
    EXPECT_EQ(m.registration().status().state, Unit::unavailable);
    EXPECT_EQ(m.registration().status().problem, (FanHelperProblem{Problem::noServiceManager, {}}));
    // This marker alone moves the state from unavailable to notInstalled.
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
    // The journal of this unit tells why.
    EXPECT_EQ(failed.problem, (FanHelperProblem{Problem::failedToStart, "com.vantorel.fanhelper.service"}));
}

TEST(SystemdServiceRegistration, RegistrationRunsOnlyAProtectedRootStep) {
    Machine m;
    // The step exists, but under the temporary root rather than a root-owned place.
    m.root.write("/step", "#!/bin/sh\n");
    // Anywhere but a root-owned, protected place the step is never worth an administrator's password.
    m.registrar->path = (m.root.path / "step").string();
    EXPECT_EQ(m.registered(), (FanHelperProblem{Problem::notInstalled, {}}));
    EXPECT_EQ(m.registrar->runs, 0);
    m.registrar->path = "/usr/bin/true";
    using Kind = Authorization::Outcome::Kind;
    struct Case {
        Kind kind;
        int status;
        const char* detail;
        std::optional<FanHelperProblem> expected;  // nothing: registered
    };
    // Exit statuses 126, 127, 5 and 6 map to their own kinds; any other status, such as 42,
    // becomes enableFailed with detail "status 42", and a signal keeps its detail.
    const Case cases[] = {
        {Kind::exited, 0, "", std::nullopt},
        {Kind::exited, 126, "", FanHelperProblem{Problem::cancelled, {}}},
        {Kind::exited, 127, "", FanHelperProblem{Problem::notAuthorized, {}}},
        {Kind::exited, 5, "", FanHelperProblem{Problem::noServiceManager, {}}},
        {Kind::exited, 6, "", FanHelperProblem{Problem::groupNotJoined, {}}},
        {Kind::exited, 42, "", FanHelperProblem{Problem::enableFailed, "status 42"}},
        {Kind::notFound, 0, "no pkexec", FanHelperProblem{Problem::notInstalled, {}}},
        {Kind::signalled, 9, "killed", FanHelperProblem{Problem::enableFailed, "killed"}},
    };
    for (const auto& c : cases) {
        m.registrar->outcome = Authorization::Outcome{c.kind, c.status, c.detail};
        // The registrar and its runs count are shared across cases; only the outcome changes.
        EXPECT_EQ(m.registered(), c.expected) << c.status;
    }
}
