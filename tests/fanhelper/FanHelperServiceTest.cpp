// The service in virtual time: the simulated SMC, a manual clock and executor, the queue inline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "FanHelperTestSupport.h"
#include "fanhelper/FanHelperService.h"
#include "platform/SMCBlockLayout.h"
#include "platform/SMCKeyTable.h"
#include "platform/linux/LinuxHwmonSMCService.h"
#include "platform/sim/SimulatedMac.h"
#include "platform/sim/SimulatedSMC.h"
#include "support/TestRuntime.h"

using namespace vtl;
using namespace std::chrono_literals;
using ::testing::Contains;
using vtl::test::kPingAnswer;
using vtl::test::lines;
using vtl::test::readText;
using vtl::test::startLine;

namespace {

// One service reply, the flag and optional message its callbacks pass. The defaulted == lets
// EXPECT_EQ compare replies, and operator<< below prints a missing message as "nil".
struct Reply {
    bool ok = false;
    std::optional<std::string> message;
    bool operator==(const Reply&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Reply& r) {
    return os << "(" << r.ok << ", " << r.message.value_or("nil") << ")";
}

// The simulated SMC, except that chosen writes fail as a driver's transient EIO would.
class FlakySMCService final : public SMCService {
  public:
    // Keeps the wrapped service by reference, so the wrapped service must outlive it; Harness
    // declares `smcService` before `flaky` for that.
    explicit FlakySMCService(SMCService& inner) : inner_(inner) {}
    // Arming a key replaces any earlier count for it. The key is stored as the 32-bit code that
    // the SMC block carries, so a match is made on the block's key field.
    void failNextWrites(std::string_view key, int count) { failures_[smcblock::code(key)] = {count, false}; }
    // Only writes of zero (back to automatic, for a mode key).
    void failNextRestores(std::string_view key, int count) { failures_[smcblock::code(key)] = {count, true}; }

    std::vector<std::string> serviceNames() const override { return inner_.serviceNames(); }
    // Every connection it opens shares `failures_` by reference, so failures armed after
    // `startup()` has opened the SMC still apply. It returns null when the wrapped open fails.
    std::unique_ptr<SMCConnection> open(std::string_view name) override {
        auto inner = inner_.open(name);
        return inner ? std::make_unique<Connection>(std::move(inner), failures_) : nullptr;
    }

  private:
    // `count` is how many matching writes still fail. `zeroOnly` limits them to writes whose data
    // is all zero.
    struct Failures {
        int count = 0;
        bool zeroOnly = false;
    };
    struct Connection final : SMCConnection {
        Connection(std::unique_ptr<SMCConnection> c, std::map<std::uint32_t, Failures>& f)
            : inner(std::move(c)), failures(f) {}
        // Anything other than a write, a key without an entry, an exhausted count, or a non-zero
        // write under `zeroOnly` passes through unchanged. Otherwise the call reports kernel
        // success with a full block whose result byte is an error, so the service sees a refusal
        // from the SMC and reports it as "resultError(130)".
        SMCCallResult callStruct(std::uint32_t selector, const SMCBlock& in) override {
            auto it = failures.find(smcblock::getU32(in, smcblock::kKey));
            // Checks every byte from the data offset to the end of the block, not only the bytes
            // of the key's value.
            bool zero = std::all_of(in.begin() + smcblock::kData, in.end(), [](std::uint8_t b) { return b == 0; });
            if (in[smcblock::kCommand] != smcblock::kCommandWrite || it == failures.end() || it->second.count == 0 ||
                (it->second.zeroOnly && !zero))
                return inner->callStruct(selector, in);
            // Each faked failure uses up one count. failNextRestores("F0Md", 2) thus fails two
            // writes of zero to F0Md, and the third passes.
            --it->second.count;
            SMCCallResult r;
            r.kernelReturn = kSMCReturnSuccess;
            r.outputSize = kSMCBlockSize;
            r.output[smcblock::kResult] = SMCKeyTable::kResultError;
            return r;
        }
        std::unique_ptr<SMCConnection> inner;
        // A reference into the owning service's map, valid only while that service lives.
        std::map<std::uint32_t, Failures>& failures;
    };
    SMCService& inner_;
    std::map<std::uint32_t, Failures> failures_;
};

// TestRuntime supplies the executor, clock, pool and log. The member order smc, smcService, flaky
// matters because each later one refers to the one before it. `withSMC` false hands the service a
// null SMC.
struct Harness : vtl::testing::TestRuntime {
    vtl::test::TempDir dir;
    TableSysctlProvider sysctl{sim::sysctlTable()};
    std::shared_ptr<sim::SimulatedSMC> smc = sim::SimulatedSMC::makeStandard();
    sim::SimulatedSMCService smcService{smc};
    FlakySMCService flaky{smcService};
    // The logs folder is not created here; the startup test shows the service creating the file
    // with mode 0644.
    std::filesystem::path auditPath = dir.path / "logs" / "fan-audit.log";
    std::unique_ptr<FanHelperService> service;

    explicit Harness(bool withSMC = true) {
        FanHelperService::Config config;
        config.auditLogPath = auditPath;
        service =
            std::make_unique<FanHelperService>(exec, clock, pool, log, withSMC ? &flaky : nullptr, sysctl, config);
    }

    // The queue runs inline, so the callback fires before writeFanKey returns. If no reply came,
    // the expectation fails and a default Reply of false with no message is returned.
    Reply write(const std::string& key, std::int64_t value, bool isFloat = false) {
        std::optional<Reply> r;
        service->writeFanKey(key, value, isFloat, [&](bool ok, std::optional<std::string> m) { r = Reply{ok, m}; });
        EXPECT_TRUE(r.has_value()) << "no reply for " << key;
        return r.value_or(Reply{});
    }
    Reply restoreAuto() {
        std::optional<Reply> r;
        service->restoreAuto([&](bool ok, std::optional<std::string> m) { r = Reply{ok, m}; });
        EXPECT_TRUE(r.has_value());
        return r.value_or(Reply{});
    }
    // Left empty if the service does not call back before returning.
    std::map<std::string, std::string> status() {
        std::map<std::string, std::string> s;
        service->status([&](std::map<std::string, std::string> v) { s = std::move(v); });
        return s;
    }
    // Audit lines without their timestamps.
    std::vector<std::string> audit() {
        // The first 22 characters of each line are the timestamp and two spaces, as the startup
        // test checks.
        std::vector<std::string> out;
        for (auto& l : lines(readText(auditPath))) out.push_back(l.size() > 22 ? l.substr(22) : l);
        return out;
    }
    // Drops the first line, the start line that `startup()` writes, so it is meaningful only after
    // startup.
    std::vector<std::string> auditSinceStart() {
        auto all = audit();
        if (!all.empty()) all.erase(all.begin());
        return all;
    }
    // Reads the simulated fan's mode directly, bypassing the service.
    int mode(int fan) { return smc->fan(std::size_t(fan)).mode; }
};

const Reply kOK{true, std::nullopt};

}  // namespace

// Both fans are set to manual before startup, as an earlier run could have left them, and startup
// must return them to 0.
TEST(FanHelperService, StartupReturnsEveryFanToAutomaticAndWritesTheStartLine) {
    Harness h;
    h.smc->setNumber("F0Md", 1);
    h.smc->setNumber("F1Md", 1);
    h.service->startup();
    EXPECT_EQ(h.mode(0), 0);
    EXPECT_EQ(h.mode(1), 0);
    EXPECT_EQ(h.audit(), (std::vector<std::string>{startLine("model=Mac14,12 fans=2")}));
    auto line = lines(readText(h.auditPath)).at(0);
    // The timestamp of the manual clock's wall time followed by two spaces makes up the
    // 22-character prefix that the audit helpers strip.
    EXPECT_EQ(line.substr(0, 22), AuditLog::timestamp(h.clock.wallNow()) + "  ");
    EXPECT_EQ(line.substr(0, 20), "2027-01-15T08:00:00Z");

    struct stat st {};
    ASSERT_EQ(::stat(h.auditPath.c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so these must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FanHelperService, RepliesToEveryKindOfWrite) {
    struct Case {
        Case(std::string key, std::int64_t value, bool isFloat, Reply reply, std::vector<std::string> audit)
            : key(std::move(key)), value(value), isFloat(isFloat), reply(std::move(reply)), audit(std::move(audit)) {}
        std::string key;
        std::int64_t value;
        bool isFloat;
        Reply reply;
        std::vector<std::string> audit;
    };
    // A key must be exactly "F", one digit naming an existing fan, then "Md" or "Tg". Lower case,
    // letters, a trailing space, the empty key and fan 2 on a two-fan machine are all refused and
    // audited. Refused values are not audited. Control bytes are written as \xNN, a backslash is
    // doubled, and a long key is cut to a few characters and "...".
    const std::vector<Case> cases = {
        {"F0Tg", 2500, false, kOK, {"write F0Tg=2500"}},
        {"F1Tg", 3000, true, kOK, {"write F1Tg=3000"}},
        {"F0Md", 1, false, kOK, {"write F0Md=1"}},
        {"F0Md", 0, false, kOK, {"write F0Md=0"}},
        {"F0Tg", 12001, false, {false, "RPM out of range"}, {}},
        {"F0Tg", -1, false, {false, "RPM out of range"}, {}},
        // Inside the global range but outside this fan's own limits (1200 ... 5779).
        {"F0Tg", 1199, false, {false, "RPM out of range"}, {}},
        {"F0Tg", 5780, false, {false, "RPM out of range"}, {}},
        {"F0Md", 2, false, {false, "Bad mode value"}, {}},
        {"F0Md", -1, false, {false, "Bad mode value"}, {}},
        {"F0Md", 1, true, {false, "Bad mode value"}, {}},
        {"F10Md", 1, false, {false, "Refused: F10Md is not a fan-control key"}, {"REJECTED non-fan key F10Md"}},
        {"f0Md", 1, false, {false, "Refused: f0Md is not a fan-control key"}, {"REJECTED non-fan key f0Md"}},
        {"FaMd", 1, false, {false, "Refused: FaMd is not a fan-control key"}, {"REJECTED non-fan key FaMd"}},
        {"F0Mx", 1, false, {false, "Refused: F0Mx is not a fan-control key"}, {"REJECTED non-fan key F0Mx"}},
        {"F0Md ", 1, false, {false, "Refused: F0Md  is not a fan-control key"}, {"REJECTED non-fan key F0Md "}},
        {"", 1, false, {false, "Refused:  is not a fan-control key"}, {"REJECTED non-fan key "}},
        // A fan this machine does not have (two fans: 0 and 1).
        {"F2Md", 1, false, {false, "Refused: F2Md is not a fan-control key"}, {"REJECTED non-fan key F2Md"}},
        // Client text never reaches the log raw: escaped and cut short.
        {"F0\nMd",
         1,
         false,
         {false, "Refused: F0\\x0AMd is not a fan-control key"},
         {"REJECTED non-fan key F0\\x0AMd"}},
        {"B0AT\\" + std::string(40, 'x'),
         1,
         false,
         {false, "Refused: B0AT\\\\xxxxxxxxxxx... is not a fan-control key"},
         {"REJECTED non-fan key B0AT\\\\xxxxxxxxxxx..."}},
    };
    // A fresh harness per case, so that the once-per-minute limit on repeated refusals cannot hide
    // one case's audit line behind an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + std::to_string(c.value));
        Harness h;
        h.service->startup();
        EXPECT_EQ(h.write(c.key, c.value, c.isFloat), c.reply);
        EXPECT_EQ(h.auditSinceStart(), c.audit);
    }
}

TEST(FanHelperService, WritesLandInTheSMCAndDriveTheForcedSet) {
    Harness h;
    h.service->startup();
    EXPECT_EQ(h.write("F1Tg", 3000), kOK);
    EXPECT_DOUBLE_EQ(h.smc->fan(1).target, 3000);
    // Existing comment: "a target alone forces the fan". A target write also switches the fan to
    // manual mode, which a later restore undoes.
    EXPECT_EQ(h.status().at("forcedFans"), "1");  // a target alone forces the fan
    EXPECT_EQ(h.mode(1), 1);                        // in its manual mode, which the restores undo
    EXPECT_EQ(h.write("F0Md", 1), kOK);
    EXPECT_EQ(h.mode(0), 1);
    // With an SMC open, the status carries exactly these six keys, and forced fans are listed in
    // ascending order, separated by commas.
    EXPECT_EQ(h.status(), (std::map<std::string, std::string>{{"version", std::string(kVersion)},
                                                              {"model", "Mac14,12"},
                                                              {"smcOpen", "1"},
                                                              {"fanCount", "2"},
                                                              {"forcedFans", "0,1"},
                                                              {"leaseSeconds", "20"}}));
    // While any fan is forced, two timers run: the lease and the hard cap.
    EXPECT_EQ(h.exec.pendingTimers(), 2u);  // lease and hard cap

    // Handing the fans back one by one: the last one ends the manual period without a restore.
    EXPECT_EQ(h.write("F1Md", 0), kOK);
    EXPECT_EQ(h.write("F0Md", 0), kOK);
    EXPECT_EQ(h.status().at("forcedFans"), "");
    EXPECT_EQ(h.exec.pendingTimers(), 0u);
    EXPECT_EQ(h.mode(0), 0);
    h.exec.advance(3600s);
    EXPECT_EQ(h.auditSinceStart(),
              (std::vector<std::string>{"write F1Tg=3000", "write F0Md=1", "write F1Md=0", "write F0Md=0"}));
}

TEST(FanHelperService, FullGlobalRangeIsUsableWhereTheFanAllowsIt) {
    Harness h;
    // Raising fan 0's own maximum to 12000 makes the global top value usable. 12001 stays refused
    // because it is above the global range.
    h.smc->setNumber("F0Mx", 12000);
    h.service->startup();
    EXPECT_EQ(h.write("F0Tg", 12000), kOK);
    EXPECT_EQ(h.write("F0Tg", 12001), (Reply{false, "RPM out of range"}));
    EXPECT_DOUBLE_EQ(h.smc->fan(0).target, 12000);
}

// The lease counts from the last forcing write. Written at 0 s and renewed at 15 s, it runs out at
// 35 s: at 34 s the fan is still manual, and one second later it is automatic.
TEST(FanHelperService, LeaseRunsOutTwentySecondsAfterTheLastForcingWrite) {
    Harness h;
    h.service->startup();
    ASSERT_EQ(h.write("F0Md", 1), kOK);
    h.exec.advance(15s);
    ASSERT_EQ(h.write("F0Tg", 2000), kOK);  // renews
    h.exec.advance(19s);                    // 34 s after the first write
    EXPECT_EQ(h.mode(0), 1);
    h.exec.advance(1s);
    EXPECT_EQ(h.mode(0), 0);
    EXPECT_EQ(h.status().at("forcedFans"), "");
    EXPECT_EQ(h.exec.pendingTimers(), 0u);
    EXPECT_EQ(h.auditSinceStart(),
              (std::vector<std::string>{"write F0Md=1", "write F0Tg=2000", "lease expired \u2014 fail-safe",
                                        "restore \u2192 automatic (lease expired); fans=[0]"}));
    EXPECT_TRUE(h.logSink->contains("Fan lease expired \u2014 fail-safe restoring automatic"));
}

// Writes at 0 s force both fans, and releasing fan 1 at 10 s does not renew the lease. Fan 0 is
// therefore restored at 20 s, not at 30 s, and only fan 0 is named because fan 1 was already
// handed back.
TEST(FanHelperService, ModeZeroDoesNotRenewTheLease) {
    Harness h;
    h.service->startup();
    ASSERT_EQ(h.write("F0Md", 1), kOK);
    ASSERT_EQ(h.write("F1Md", 1), kOK);
    h.exec.advance(10s);
    ASSERT_EQ(h.write("F1Md", 0), kOK);
    h.exec.advance(10s);
    EXPECT_EQ(h.mode(0), 0);
    EXPECT_EQ(h.auditSinceStart().back(), "restore \u2192 automatic (lease expired); fans=[0]");
}

// Renewals at 5, 10, ... 1795 s keep the lease alive (359 writes in all), so at 1795 s the fan is
// still manual. The cap then fires at 1800 s, counted from the first write.
TEST(FanHelperService, HardCapEndsAManualPeriodThatKeepsBeingRenewed) {
    Harness h;
    h.service->startup();
    ASSERT_EQ(h.write("F1Md", 1), kOK);
    // The application re-asserts every 5 s; the cap still counts from the first write.
    for (int t = 5; t < 1800; t += 5) {
        h.exec.advance(5s);
        ASSERT_EQ(h.write("F1Md", 1), kOK) << t;
    }
    EXPECT_EQ(h.mode(1), 1);
    h.exec.advance(5s);
    EXPECT_EQ(h.mode(1), 0);
    auto audit = h.auditSinceStart();
    ASSERT_GE(audit.size(), 2u);
    EXPECT_EQ(audit[audit.size() - 2], "max manual duration reached \u2014 fail-safe");
    EXPECT_EQ(audit.back(), "restore \u2192 automatic (hard cap); fans=[1]");
    // A new manual period gets a fresh cap.
    ASSERT_EQ(h.write("F1Md", 1), kOK);
    h.exec.advance(19s);
    EXPECT_EQ(h.mode(1), 1);
}

// A restore asked for by the client writes every fan's mode, even one forced outside the helper.
// It adds no audit line when nothing was forced through the helper.
TEST(FanHelperService, RestoreAutoWritesEveryFanAndReportsAFailure) {
    Harness h;
    h.service->startup();
    h.smc->setNumber("F1Md", 1);  // forced behind the helper's back
    EXPECT_EQ(h.restoreAuto(), kOK);
    EXPECT_EQ(h.mode(1), 0);
    EXPECT_EQ(h.auditSinceStart(), std::vector<std::string>{});

    ASSERT_EQ(h.write("F0Md", 1), kOK);
    ASSERT_EQ(h.write("F1Md", 1), kOK);
    h.flaky.failNextWrites("F0Md", 1);
    // Fan 1 is still restored, fan 0 could not be: the caller must hear it.
    auto r = h.restoreAuto();
    EXPECT_FALSE(r.ok);
    // The reply carries the failed fan's error while fan 1, restored, is listed under fans=[1] in
    // the audit line.
    EXPECT_EQ(r.message, "resultError(130)");
    EXPECT_EQ(h.mode(1), 0);
    EXPECT_EQ(h.auditSinceStart().back(),
              "restore \u2192 automatic incomplete (app requested); fans=[1]; failed=[0: resultError(130)]");

    // A fan without a mode key was never manual: nothing to report.
    Harness noModeKey;
    noModeKey.service->startup();
    // The key is removed after startup, so the restore meets a fan with no mode key and still
    // reports success.
    noModeKey.smc->removeKey("F1Md");
    EXPECT_EQ(noModeKey.restoreAuto(), kOK);
}

// The lease restore fails at 20 s and again at 20.5 s, then succeeds by 21.5 s. Only the first
// failure and the final success are audited, and no timer remains afterwards.
TEST(FanHelperService, ARestoreThatFailsTwiceIsRetriedUntilTheFanIsAutomatic) {
    Harness h;
    h.service->startup();
    ASSERT_EQ(h.write("F0Md", 1), kOK);
    h.flaky.failNextRestores("F0Md", 2);
    h.exec.advance(20s);  // the lease runs out; the first try fails
    EXPECT_EQ(h.mode(0), 1);
    EXPECT_EQ(h.status().at("forcedFans"), "0");
    h.exec.advance(500ms);  // the second fails the same way: nothing new for the log
    EXPECT_EQ(h.mode(0), 1);
    h.exec.advance(1s);
    EXPECT_EQ(h.mode(0), 0);
    EXPECT_EQ(h.status().at("forcedFans"), "");
    EXPECT_EQ(h.exec.pendingTimers(), 0u);
    EXPECT_EQ(h.auditSinceStart(),
              (std::vector<std::string>{"write F0Md=1", "lease expired \u2014 fail-safe",
                                        "restore \u2192 automatic incomplete (lease expired); fans=[]; failed=[0: "
                                        "resultError(130)]",
                                        "restore \u2192 automatic (lease expired); fans=[0]"}));
}

// Each way back to automatic, when fan 0's write of zero fails, must leave fan 0 forced and
// listed, audit it as incomplete under its own reason, and succeed on a retry within 500 ms.
// `restored` is the fans= list of the incomplete line.
TEST(FanHelperService, EveryWayBackToAutomaticKeepsAFailedFanForcedAndRetriesIt) {
    struct Case {
        const char* reason;
        std::function<void(Harness&)> trigger;  // makes fan 0's next write back to automatic fail
        std::string restored = "[]";
    };
    const std::vector<Case> cases = {
        {"startup baseline",
         [](Harness& h) {
             h.smc->setNumber("F0Md", 1);  // left manual by an earlier run
             h.flaky.failNextRestores("F0Md", 1);
             h.service->startup();
         }},
        {"lease expired",
         [](Harness& h) {
             h.service->startup();
             ASSERT_EQ(h.write("F0Md", 1), kOK);
             h.flaky.failNextRestores("F0Md", 1);
             h.exec.advance(20s);
         }},
        {"hard cap",
         [](Harness& h) {
             h.service->startup();
             for (int t = 0; t < 1800; t += 5) {
                 ASSERT_EQ(h.write("F0Md", 1), kOK);
                 h.exec.advance(5s);
                 // The failure is armed after the advance to 1795 s, so the next loop pass writes
                 // at 1795 s and its advance reaches 1800 s, where the cap's restore meets the
                 // failure.
                 if (t == 1790) h.flaky.failNextRestores("F0Md", 1);
             }
         }},
        {"write error",
         [](Harness& h) {
             h.service->startup();
             ASSERT_EQ(h.write("F0Md", 1), kOK);
             // The failing target write sets off a restore for "write error", and that restore's
             // write of zero to F0Md fails as well.
             h.flaky.failNextWrites("F0Tg", 1);
             h.flaky.failNextRestores("F0Md", 1);
             EXPECT_EQ(h.write("F0Tg", 2000), (Reply{false, "resultError(130)"}));
         }},
        {"app requested",
         [](Harness& h) {
             h.service->startup();
             ASSERT_EQ(h.write("F0Md", 1), kOK);
             ASSERT_EQ(h.write("F1Md", 1), kOK);
             h.flaky.failNextRestores("F0Md", 1);
             EXPECT_EQ(h.restoreAuto(), (Reply{false, "resultError(130)"}));
         },
         "[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        Harness h;
        c.trigger(h);
        EXPECT_EQ(h.mode(0), 1);
        EXPECT_EQ(h.status().at("forcedFans"), "0");
        EXPECT_THAT(h.audit(), Contains(fmt::format(
                                   "restore \u2192 automatic incomplete ({}); fans={}; failed=[0: resultError(130)]",
                                   c.reason, c.restored)));
        h.exec.advance(500ms);
        EXPECT_EQ(h.mode(0), 0);
        EXPECT_EQ(h.status().at("forcedFans"), "");
        EXPECT_EQ(h.audit().back(), fmt::format("restore \u2192 automatic ({}); fans=[0]", c.reason));
    }
}

// The lease restore at 20 s fails, and the client forces fan 0 again at the same moment. From then
// on the new lease rules: no retry at 30 s, and the restore at 40 s, 20 s after the new write.
TEST(FanHelperService, ForcingAFanWhoseRestoreFailedHandsItBackToTheLease) {
    Harness h;
    h.service->startup();
    ASSERT_EQ(h.write("F0Md", 1), kOK);
    h.flaky.failNextWrites("F0Md", 1);
    h.exec.advance(20s);
    ASSERT_EQ(h.mode(0), 1);
    ASSERT_EQ(h.write("F0Md", 1), kOK);  // the application takes it again
    h.exec.advance(10s);
    EXPECT_EQ(h.mode(0), 1);  // no retry pulls it away
    h.exec.advance(10s);
    EXPECT_EQ(h.mode(0), 0);
    EXPECT_EQ(h.auditSinceStart().back(), "restore \u2192 automatic (lease expired); fans=[0]");
}

TEST(FanHelperService, ShutdownSaysWhenAFanStaysForced) {
    Harness h;
    h.service->startup();
    ASSERT_EQ(h.write("F0Md", 1), kOK);
    h.flaky.failNextWrites("F0Md", 1);
    // shutdownReleasing returns false when a fan stays forced, and it leaves no retry timer
    // behind.
    EXPECT_FALSE(h.service->shutdownReleasing());
    EXPECT_EQ(h.auditSinceStart().back(),
              "restore \u2192 automatic incomplete (shutdown); fans=[]; failed=[0: resultError(130)]");
    EXPECT_EQ(h.exec.pendingTimers(), 0u);
}

// The same refused key is written once per minute. 100 refusals of B0AT give one line, and after
// 60 s the next one first writes "repeated 99 more times" and then its own line. A different key,
// F0Mx, gets its own line at once.
TEST(FanHelperService, RepeatedRefusalsAreWrittenOncePerMinute) {
    Harness h;
    h.service->startup();
    for (int i = 0; i < 100; ++i) h.write("B0AT", 1);
    h.write("F0Mx", 1);
    EXPECT_EQ(h.auditSinceStart(),
              (std::vector<std::string>{"REJECTED non-fan key B0AT", "REJECTED non-fan key F0Mx"}));
    h.exec.advance(60s);
    EXPECT_EQ(h.write("B0AT", 1), (Reply{false, "Refused: B0AT is not a fan-control key"}));
    EXPECT_EQ(h.auditSinceStart(), (std::vector<std::string>{"REJECTED non-fan key B0AT", "REJECTED non-fan key F0Mx",
                                                             "REJECTED non-fan key B0AT (repeated 99 more times)",
                                                             "REJECTED non-fan key B0AT"}));

    // Ever-different keys fill the log no faster: beyond a limit they are only counted.
    Harness flood;
    flood.service->startup();
    for (int i = 0; i < 100; ++i) flood.write(fmt::format("K{:03}", i), 1);
    // 100 different keys: 64 are written, and the remaining 100 − 64 = 36 are only counted,
    // reported in one line at shutdown.
    EXPECT_EQ(flood.auditSinceStart().size(), 64u);
    flood.service->shutdownReleasing();
    EXPECT_EQ(flood.auditSinceStart().back(), "36 more refusals not written (too many different ones)");
}

// A failed write restores every forced fan before it replies. The client sees "keyMissing", fan 0
// is back to 0, the timers are gone, and the reason audited is "write error".
TEST(FanHelperService, FailedWriteRestoresEverythingBeforeReplying) {
    Harness h;
    h.service->startup();
    ASSERT_EQ(h.write("F0Md", 1), kOK);
    h.smc->removeKey("F1Tg");
    EXPECT_EQ(h.write("F1Tg", 2000), (Reply{false, "keyMissing"}));
    EXPECT_EQ(h.mode(0), 0);
    EXPECT_EQ(h.status().at("forcedFans"), "");
    EXPECT_EQ(h.exec.pendingTimers(), 0u);
    EXPECT_EQ(h.auditSinceStart().back(), "restore \u2192 automatic (write error); fans=[0]");
}

// Each case builds its own service and helper over the harness's runtime. The unprivileged case
// uses a service that refuses its client, and the setup runs after startup so the baseline restore
// is not disturbed.
TEST(FanHelperService, WriteErrorsCarryTheSMCsAnswer) {
    struct Case {
        const char* name;
        bool privileged;
        std::function<void(sim::SimulatedSMC&)> setup;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The kernel refuses an unprivileged user client.
        {"not privileged", false, [](sim::SimulatedSMC&) {}, "callFailed(-536870207)"},
        // The SMC answers a result byte (0x85: not writable).
        {"result byte", true, [](sim::SimulatedSMC& smc) { smc.setKey("F0Md", "ui8 ", {0}); }, "resultError(133)"},
        {"vanished key", true, [](sim::SimulatedSMC& smc) { smc.removeKey("F0Md"); }, "resultError(132)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        sim::SimulatedSMCService service(h.smc, c.privileged);
        FanHelperService::Config config;
        config.auditLogPath = h.auditPath;
        FanHelperService helper(h.exec, h.clock, h.pool, h.log, &service, h.sysctl, config);
        helper.startup();
        c.setup(*h.smc);
        std::optional<Reply> r;
        helper.writeFanKey("F0Md", 1, false, [&](bool ok, std::optional<std::string> m) { r = Reply{ok, m}; });
        EXPECT_EQ(r, (Reply{false, c.message}));
    }
}

// Without an SMC, startup still writes its start line with fans=0, and both writes and restores
// answer "SMC not open".
TEST(FanHelperService, WithoutAnSMCEverythingIsRefused) {
    Harness h(false);
    h.service->startup();
    EXPECT_EQ(h.write("F0Md", 1), (Reply{false, "SMC not open"}));
    EXPECT_EQ(h.restoreAuto(), (Reply{false, "SMC not open"}));
    EXPECT_EQ(h.status().at("smcOpen"), "0");
    EXPECT_EQ(h.status().at("fanCount"), "0");
    EXPECT_EQ(h.audit(), (std::vector<std::string>{startLine("model=Mac14,12 fans=0")}));
    EXPECT_TRUE(h.logSink->contains("SMC open failed: notOpen"));
}

// After shutdown, the service behaves as if no SMC were open: a later write is refused and fan 0
// stays at 0.
TEST(FanHelperService, ShutdownRestoresAndNothingQueuedAfterItReachesTheSMC) {
    Harness h;
    h.service->startup();
    ASSERT_EQ(h.write("F0Md", 1), kOK);
    h.service->shutdownReleasing();
    EXPECT_EQ(h.mode(0), 0);
    EXPECT_EQ(h.auditSinceStart().back(), "restore \u2192 automatic (shutdown); fans=[0]");
    EXPECT_EQ(h.write("F0Md", 1), (Reply{false, "SMC not open"}));
    EXPECT_EQ(h.mode(0), 0);
    EXPECT_EQ(h.exec.pendingTimers(), 0u);
}

// Shutdown still writes every fan back to automatic, here fan 1, which was set outside the helper,
// but adds no audit line when nothing was forced through the helper.
TEST(FanHelperService, ShutdownWithNothingForcedWritesEveryFanWithoutAnAuditLine) {
    Harness h;
    h.service->startup();
    h.smc->setNumber("F1Md", 1);
    h.service->shutdownReleasing();
    EXPECT_EQ(h.mode(1), 0);
    EXPECT_EQ(h.auditSinceStart(), std::vector<std::string>{});
}

// Answered synchronously, even before `startup()` has run.
TEST(FanHelperService, PingAnswersAtOnce) {
    Harness h;
    std::string answer;
    h.service->ping([&](std::string s) { answer = std::move(s); });
    EXPECT_EQ(answer, kPingAnswer);
}

// Returns the kind of key and the fan digit for valid keys, and a false value for anything else.
// The sv literal "F0Tg\0" keeps its trailing NUL, so a key is refused unless it is exactly four
// characters.
TEST(FanHelperService, ClassifiesOnlyModeAndTargetKeysOfOneDigitFans) {
    using K = FanHelperService::Key;
    EXPECT_EQ(FanHelperService::classify("F0Md"), (K{K::Kind::mode, 0}));
    EXPECT_EQ(FanHelperService::classify("F9Tg"), (K{K::Kind::target, 9}));
    using namespace std::string_view_literals;
    // The eleventh fan on is named by a letter, and is read-only.
    for (std::string_view bad : {"F0Ac"sv, "F0md"sv, "G0Md"sv, "F-Md"sv, "F0Tg\0"sv, "F0T"sv, "FF0Md"sv, "F\xD9Md"sv,
                                 "FAMd"sv, "FzTg"sv})
        EXPECT_FALSE(FanHelperService::classify(bad)) << bad;
}

// After the file is renamed, the next append lands in a new file at the original path, created
// with mode 0644, while the renamed file keeps only its earlier line.
TEST(AuditLog, LinesFollowTheFileAcrossARotation) {
    vtl::test::TempDir dir;
    vtl::testing::TestRuntime v;
    ManualClock& clock = v.clock;
    auto path = dir.path / "fan-audit.log";
    AuditLog log(path, clock);
    log.append("before");
    std::filesystem::rename(path, dir.path / "fan-audit.log.1");
    log.append("after");
    auto texts = [](const std::filesystem::path& p) {
        std::vector<std::string> out;
        for (auto& l : lines(readText(p))) out.push_back(l.substr(22));
        return out;
    };
    EXPECT_EQ(texts(dir.path / "fan-audit.log.1"), std::vector<std::string>{"before"});
    EXPECT_EQ(texts(path), std::vector<std::string>{"after"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

namespace {

// The service over hwmon chips that hold their fans' speed targets themselves, each under its
// device, with the records of the fans it forces in the tree.
struct HwmonHarness : vtl::testing::TestRuntime {
    // A machine root laid out like sysfs, with the class folder of hwmon links, a record folder
    // for the modes the helper changes, and an empty sysctl table.
    vtl::test::TempDir dir;
    std::filesystem::path classFolder = dir.path / "sys" / "class" / "hwmon";
    std::filesystem::path records = dir.path / "run" / "hwmon-enable";
    std::filesystem::path auditPath = dir.path / "fan-audit.log";
    TableSysctlProvider sysctl{{}};
    std::unique_ptr<LinuxHwmonSMCService> smc;
    std::unique_ptr<FanHelperService> service;

    // A chip of two fans at hwmonN, its modes 5 and its targets 1700.
    std::filesystem::path chip(const std::string& hwmon, const std::string& device) {
        // Builds the chip's real folder under the platform device, links it from the class folder
        // by a relative path, and gives it a "device" link to the device folder two levels up. It
        // writes the chip's name, fan readings and targets of 1700, and enable values of 5 for
        // fans 1 and 2.
        const auto folder = dir.path / "sys" / "devices" / "platform" / device / "hwmon" / hwmon;
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(classFolder);
        std::filesystem::create_directory_symlink(std::filesystem::relative(folder, classFolder), classFolder / hwmon);
        std::filesystem::create_directory_symlink("../..", folder / "device");
        std::ofstream(folder / "name") << "tchip\n";
        for (int n : {1, 2}) {
            std::ofstream(folder / fmt::format("fan{}_input", n)) << "1700\n";
            std::ofstream(folder / fmt::format("fan{}_target", n)) << "1700\n";
            std::ofstream(folder / fmt::format("pwm{}_enable", n)) << "5\n";
        }
        // Returns the class path, so file reads and writes through it go through the symlink.
        return classFolder / hwmon;
    }
    void start() {
        // Passing the hwmon service as `records` makes startup and every restore keep the record
        // folder. Call this after `chip()`, so the chips exist at startup.
        smc = std::make_unique<LinuxHwmonSMCService>(dir.path, records);
        FanHelperService::Config config;
        config.auditLogPath = auditPath;
        config.records = smc.get();
        service = std::make_unique<FanHelperService>(exec, clock, pool, log, smc.get(), sysctl, config);
        service->startup();
    }
    // No expectation on the reply; a missing one reads as false with no message.
    Reply write(const std::string& key, std::int64_t value) {
        std::optional<Reply> r;
        service->writeFanKey(key, value, false, [&](bool ok, std::optional<std::string> m) { r = Reply{ok, m}; });
        return r.value_or(Reply{});
    }
    std::map<std::string, std::string> status() {
        std::map<std::string, std::string> s;
        service->status([&](std::map<std::string, std::string> v) { s = std::move(v); });
        return s;
    }
    static std::string value(const std::filesystem::path& file) {
        auto text = readText(file);
        return text.substr(0, text.find('\n'));
    }
};

}  // namespace

// A chip unplugged while the helper serves renumbers the fans of the tree, not the helper's: a
// fan a client holds stays forced and listed under its number, and each fan it hands back is
// named once.
TEST(FanHelperService, AChipUnpluggedWhileServingLeavesEveryFanItsNumber) {
    HwmonHarness h;
    h.chip("hwmon0", "first.0");
    const auto second = h.chip("hwmon1", "second.0");
    h.start();
    // Two chips of two fans each: fans 0 and 1 are the first chip's, and fans 2 and 3 are pwm1 and
    // pwm2 of the second.
    ASSERT_TRUE(h.write("F2Md", 1).ok);
    ASSERT_TRUE(h.write("F3Md", 1).ok);
    // canonical resolves the class link to the chip's real folder, which is removed with its
    // files; the dangling link itself goes next.
    std::filesystem::remove_all(std::filesystem::canonical(h.classFolder / "hwmon0"));
    std::filesystem::remove(h.classFolder / "hwmon0");

    // Fan 2 handed back by the client; fan 3, which it still holds, stays forced.
    EXPECT_EQ(h.write("F2Md", 0), kOK);
    // Fan 2 still maps to the second chip's pwm1 after the first chip vanished, even though that
    // chip would now be fan 0 of the tree.
    EXPECT_EQ(HwmonHarness::value(second / "pwm1_enable"), "5");
    EXPECT_EQ(HwmonHarness::value(second / "pwm2_enable"), "1");
    EXPECT_EQ(h.status().at("forcedFans"), "3");

    std::optional<bool> back;
    h.service->restoreAuto([&](bool ok, std::optional<std::string>) { back = ok; });
    EXPECT_EQ(back, true);
    EXPECT_EQ(HwmonHarness::value(second / "pwm2_enable"), "5");
    EXPECT_EQ(h.status().at("forcedFans"), "");
    std::vector<std::string> restores;
    for (const auto& line : lines(readText(h.auditPath)))
        if (line.find("restore") != std::string::npos) restores.push_back(line.substr(22));
    // Only fan 3 is named in a restore line: fan 2 went back through its own mode write, not
    // through a restore. The record folder is empty afterwards.
    EXPECT_EQ(restores, (std::vector<std::string>{"restore \u2192 automatic (app requested); fans=[3]"}));
    EXPECT_TRUE(std::filesystem::is_empty(h.records));
}

// What the client learns of a refused write is its result byte; the helper's log and audit
// name the file and the error.
TEST(FanHelperService, ARefusedWriteIsNamedWithItsFileAndError) {
    HwmonHarness h;
    const auto chip = h.chip("hwmon0", "first.0");
    h.start();
    ASSERT_TRUE(h.write("F0Md", 1).ok);
    // The chip's target no longer takes a value (as a driver's store that fails).
    const auto target = std::filesystem::canonical(chip / "fan1_target");
    std::filesystem::remove(target);
    std::filesystem::create_directory(target);

    EXPECT_EQ(h.write("F0Tg", 1500), (Reply{false, "resultError(130)"}));
    // The message names the class path the write went through, not the resolved path.
    const std::string named = "writing 1500 to " + (chip / "fan1_target").string() + " failed: EISDIR (Is a directory)";
    EXPECT_TRUE(h.logSink->contains("write F0Tg=1500 failed: " + named));
    EXPECT_NE(readText(h.auditPath).find("write F0Tg=1500 failed: " + named), std::string::npos)
        << readText(h.auditPath);
}

// Names in the record folder that are none of the helper's are named as forced, each in one
// line whatever bytes it holds, and a folder full of them gives lines of a few names each.
TEST(FanHelperService, StrangeNamesInTheRecordFolderNeitherSplitNorFloodALine) {
    HwmonHarness h;
    h.chip("hwmon0", "first.0");
    std::filesystem::create_directories(h.records);
    // A name holding a newline followed by text shaped like an audit line, with 2000 ordinary
    // strangers next to it.
    std::ofstream(h.records / "forced\nrestore \u2192 automatic (startup baseline); fans=[0]") << "5\n";
    for (int i = 0; i < 2000; ++i) std::ofstream(h.records / fmt::format("stranger-{:04}", i)) << "5\n";
    h.start();

    const auto audit = lines(readText(h.auditPath));
    // Every line is one of the audit's own, beginning with its time.
    for (const auto& line : audit) {
        // A timestamp puts 'T' at index 10 and "Z  " at indexes 19 to 21, so a line failing this
        // check began in the middle of some name.
        EXPECT_TRUE(line.size() > 22 && line[10] == 'T' && line.substr(19, 3) == "Z  ")
            << "a name split a line: " << line;
        EXPECT_LT(line.size(), 4096u);
    }
    EXPECT_NE(readText(h.auditPath).find("record forced\\x0Arestore"), std::string::npos);
    // 2001 names were placed in the folder; those not listed are summed up by count.
    EXPECT_NE(readText(h.auditPath).find("1993 more records"), std::string::npos) << readText(h.auditPath);
    // Fewer than twelve log lines mention records, so the names are grouped several to a line.
    EXPECT_LT(h.logSink->count("record"), 12u);
    // All named in the status, as many as it carries.
    EXPECT_NE(h.status().at("forcedRecords").find("more"), std::string::npos);
}
