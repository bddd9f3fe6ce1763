// Launch at login: the published state follows what the system reports after each change, and
// the entry is written and read on the service's own thread, never on the caller's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Services/System/LoginItemService.h"
#include "core/MonitorTestSupport.h"
#include "platform/linux/ReadWatch.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "support/Gate.h"
#include "support/WaitFor.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A system that accepts a change but may report another status afterwards, or refuse.
class ScriptedLoginItem final : public LoginItem {
  public:
    Status status() const override {
        // The read at start waits at the gate, as on a home folder whose disk does not answer.
        if (statusReads++ == 0 && startGate) startGate->pass();
        ++statusReturns;
        return reported;
    }
    void registerItem() override {
        calls.push_back({"register", std::this_thread::get_id()});
        if (refusal) throw std::runtime_error(refusal);
        reported = statusAfterChange;
    }
    void unregisterItem() override {
        calls.push_back({"unregister", std::this_thread::get_id()});
        if (refusal) throw std::runtime_error(refusal);
        reported = Status::notRegistered;
    }
    // Read on the start's own thread too.
    std::atomic<Status> reported{Status::notRegistered};
    Status statusAfterChange = Status::enabled;
    const testing::Gate* startGate = nullptr;
    mutable std::atomic<int> statusReads{0};
    mutable std::atomic<int> statusReturns{0};
    const char* refusal = nullptr;
    struct Call {
        std::string what;
        std::thread::id thread;
    };
    std::vector<Call> calls;
};

// A change as the settings page makes it, until its outcome is published.
void change(testing::TestRuntime& v, LoginItemService& service, bool enabled) {
    service.setEnabled(enabled);
    service.flush();
    v.exec.runUntilIdle();
}

TEST(LoginItemService, SwitchesARealAutostartEntryAndReportsAFailureReadably) {
    monitortest::TempRoot tmp;
    const fs::path folder = tmp.path / "config dir" / "autostart";
    auto item = std::make_shared<XdgAutostartLoginItem>(folder, "/opt/Vantorel build/Vantorel");
    // A folder that cannot be written: a file is in its way.
    std::ofstream(tmp.path / "plain") << "x";
    auto broken = std::make_shared<XdgAutostartLoginItem>(tmp.path / "plain" / "autostart", "/usr/bin/Vantorel");
    testing::TestRuntime v;
    LoginItemService service(v.rt, item);
    LoginItemService failing(v.rt, broken);
    EXPECT_FALSE(service.isEnabled.value());
    EXPECT_FALSE(service.lastError.value());
    // Past start-up, no change touches a file on the caller's thread.
    std::vector<std::string> touchedHere;
    auto watchHere = [&] {
        sysfs::ReadWatch::watch(std::this_thread::get_id(),
                                [&](const std::string& path) { touchedHere.push_back(path); });
    };
    watchHere();

    change(v, service, true);
    EXPECT_TRUE(service.isEnabled.value());
    EXPECT_TRUE(fs::exists(folder / "com.vantorel.app.desktop"));
    // The description is kept and logged, the state stays.
    change(v, failing, true);
    EXPECT_FALSE(failing.isEnabled.value());
    ASSERT_TRUE(failing.lastError.value());
    EXPECT_NE(failing.lastError.value()->find("plain/autostart/com.vantorel.app.desktop"), std::string::npos);
    EXPECT_TRUE(v.logSink->contains("Login item toggle failed: Could not write"));

    sysfs::ReadWatch::stop();
    LoginItemService restarted(v.rt, item);
    EXPECT_TRUE(testing::waitFor([&] {
        v.exec.runUntilIdle();
        return restarted.isEnabled.value();
    })) << "the state is read from the file at start";
    watchHere();
    change(v, service, false);
    EXPECT_FALSE(service.isEnabled.value());
    EXPECT_FALSE(fs::exists(folder / "com.vantorel.app.desktop"));
    sysfs::ReadWatch::stop();
    EXPECT_EQ(touchedHere, std::vector<std::string>{});
}

TEST(LoginItemService, PublishesTheStatusTheSystemReportsNotTheOneAskedFor) {
    testing::TestRuntime v;
    auto item = std::make_shared<ScriptedLoginItem>();
    LoginItemService service(v.rt, item);

    item->statusAfterChange = LoginItem::Status::notRegistered;  // accepted, yet not enabled
    change(v, service, true);
    EXPECT_FALSE(service.isEnabled.value());
    EXPECT_FALSE(service.lastError.value());

    item->reported = LoginItem::Status::enabled;
    item->refusal = "Could not remove the entry: Permission denied";
    change(v, service, false);
    EXPECT_EQ(service.lastError.value(), std::optional<std::string>("Could not remove the entry: Permission denied"));
    EXPECT_TRUE(service.isEnabled.value()) << "still enabled, as the system reports";

    item->refusal = nullptr;
    change(v, service, false);
    EXPECT_FALSE(service.lastError.value()) << "a successful change clears the error";
    EXPECT_FALSE(service.isEnabled.value());
}

// Changes are made in the order asked, off the caller's thread; until the outcome reaches the
// main thread the switch shows what was asked, and nothing is published.
TEST(LoginItemService, ChangesRunInOrderOffTheCallersThreadAndArePublishedOnTheMainThread) {
    testing::TestRuntime v;
    auto item = std::make_shared<ScriptedLoginItem>();
    LoginItemService service(v.rt, item);
    int done = 0;
    service.setEnabled(true, [&] { ++done; });
    service.setEnabled(false, [&] { ++done; });
    service.setEnabled(true, [&] { ++done; });
    service.flush();
    EXPECT_EQ(service.changingTo(), std::optional<bool>(true));
    EXPECT_FALSE(service.isEnabled.value()) << "published on the main thread only";
    EXPECT_EQ(done, 0);
    v.exec.runUntilIdle();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(service.changingTo(), std::nullopt);
    EXPECT_TRUE(service.isEnabled.value());
    ASSERT_EQ(item->calls.size(), 3u);
    const char* order[] = {"register", "unregister", "register"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(item->calls[i].what, order[i]);
        EXPECT_NE(item->calls[i].thread, std::this_thread::get_id());
    }
}

// The status at start is read on a thread of its own. An entry that is not there costs the main
// thread nothing; a read that does not come back leaves the switch off and holds neither a change
// (which reads the status again, and whose outcome stands when the first read comes back after
// all) nor the service's end; one that took kReadWithin or more is said once, when it comes back,
// when a change overtakes it or at the end.
TEST(LoginItemService, AStatusReadAtStartThatDoesNotComeBackHoldsNothingAndIsSaid) {
    testing::TestRuntime v;
    testing::Gate gate;
    auto item = std::make_shared<ScriptedLoginItem>();
    item->startGate = &gate;
    const std::string said =
        "Whether the program starts at login could not be read within 2 s (its disk does not "
        "answer): ";
    {
        LoginItemService quick(v.rt, item);
        // The read's thread lets go of the item once its result is in.
        ASSERT_TRUE(testing::waitFor([&] { return item.use_count() == 2; }));
        EXPECT_EQ(v.exec.runUntilIdle(), 0u);
        v.exec.advance(LoginItemService::kReadWithin);
        change(v, quick, false);
    }
    {
        LoginItemService quick(v.rt, item);
        ASSERT_TRUE(testing::waitFor([&] { return item.use_count() == 2; }));
        v.exec.advance(LoginItemService::kReadWithin);
    }
    EXPECT_FALSE(v.logSink->contains(said)) << "a read that came back was held by no disk";
    item->calls.clear();
    // Read again from the start, each time at a gate that stays shut until the test opens it.
    auto heldFromNowOn = [&](LoginItem::Status status) {
        gate.setOpen(false);
        item->reported = status;
        item->statusReads = 0;
        item->statusReturns = 0;
    };
    heldFromNowOn(LoginItem::Status::enabled);
    {
        LoginItemService service(v.rt, item);
        ASSERT_TRUE(testing::waitFor([&] { return gate.waiting.load() == 1; }));
        v.exec.advance(LoginItemService::kReadWithin);
        EXPECT_FALSE(service.isEnabled.value());
        EXPECT_FALSE(v.logSink->contains(said));

        item->statusAfterChange = LoginItem::Status::notRegistered;
        change(v, service, false);
        EXPECT_FALSE(service.isEnabled.value());
        EXPECT_EQ(item->calls.size(), 1u);
        EXPECT_EQ(v.logSink->count(said + "a change overtook it after 2 s"), 1u);
        // The disk answers at last, with the state from before the change: the change stands.
        gate.setOpen(true);
        ASSERT_TRUE(testing::waitFor([&] { return item->statusReturns.load() == 2; }));
        v.exec.runUntilIdle();
        EXPECT_FALSE(service.isEnabled.value());
        EXPECT_EQ(v.logSink->count(said), 1u);
    }
    heldFromNowOn(LoginItem::Status::enabled);
    {
        LoginItemService held(v.rt, item);
        ASSERT_TRUE(testing::waitFor([&] { return gate.waiting.load() == 1; }));
        v.exec.advance(3s);
    }  // goes without waiting for its read
    EXPECT_TRUE(v.logSink->contains(said + "the program ended without it after 3 s"));
    gate.setOpen(true);
    heldFromNowOn(LoginItem::Status::enabled);
    {
        LoginItemService late(v.rt, item);
        ASSERT_TRUE(testing::waitFor([&] { return gate.waiting.load() == 1; }));
        v.exec.advance(5s);
        gate.setOpen(true);
        EXPECT_TRUE(testing::waitFor([&] {
            v.exec.runUntilIdle();
            return late.isEnabled.value();
        }));
        EXPECT_TRUE(v.logSink->contains(said + "the read came back after 5 s"));
    }
    ASSERT_TRUE(testing::waitFor([&] { return item.use_count() == 1; })) << "a read never let its item go";
}

}  // namespace
}  // namespace vtl
