// Launch at login: the published state follows what the system reports after each change.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Services/System/LoginItemService.h"
#include "core/MonitorTestSupport.h"
#include "platform/linux/XdgAutostartLoginItem.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

// A system that accepts a change but may report another status afterwards, or refuse.
class ScriptedLoginItem final : public LoginItem {
  public:
    Status status() const override { return reported; }
    void registerItem() override {
        if (refusal) throw std::runtime_error(refusal);
        reported = statusAfterChange;
    }
    void unregisterItem() override {
        if (refusal) throw std::runtime_error(refusal);
        reported = Status::notRegistered;
    }
    Status reported = Status::notRegistered;
    Status statusAfterChange = Status::enabled;
    const char* refusal = nullptr;
};

TEST(LoginItemService, SwitchesARealAutostartEntryAndReportsAFailureReadably) {
    monitortest::TempRoot tmp;
    const fs::path folder = tmp.path / "config dir" / "autostart";
    XdgAutostartLoginItem item(folder, "/opt/Vantorel build/Vantorel");
    testing::TestRuntime v;
    LoginItemService service(v.rt, item);
    EXPECT_FALSE(service.isEnabled.value());
    EXPECT_FALSE(service.lastError.value());

    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled.value());
    EXPECT_TRUE(fs::exists(folder / "com.vantorel.app.desktop"));
    LoginItemService restarted(v.rt, item);
    EXPECT_TRUE(restarted.isEnabled.value()) << "the state is read from the file at start";

    // A folder that cannot be written: the description is kept and logged, the state stays.
    std::ofstream(tmp.path / "plain") << "x";
    XdgAutostartLoginItem broken(tmp.path / "plain" / "autostart", "/usr/bin/Vantorel");
    LoginItemService failing(v.rt, broken);
    failing.setEnabled(true);
    EXPECT_FALSE(failing.isEnabled.value());
    ASSERT_TRUE(failing.lastError.value());
    EXPECT_NE(failing.lastError.value()->find("plain/autostart/com.vantorel.app.desktop"), std::string::npos);
    EXPECT_TRUE(v.logSink->contains("Login item toggle failed: Could not write"));

    service.setEnabled(false);
    EXPECT_FALSE(service.isEnabled.value());
    EXPECT_FALSE(fs::exists(folder / "com.vantorel.app.desktop"));
}

TEST(LoginItemService, PublishesTheStatusTheSystemReportsNotTheOneAskedFor) {
    testing::TestRuntime v;
    ScriptedLoginItem item;
    LoginItemService service(v.rt, item);

    item.statusAfterChange = LoginItem::Status::notRegistered;  // accepted, yet not enabled
    service.setEnabled(true);
    EXPECT_FALSE(service.isEnabled.value());
    EXPECT_FALSE(service.lastError.value());

    item.reported = LoginItem::Status::enabled;
    item.refusal = "Could not remove the entry: Permission denied";
    service.setEnabled(false);
    EXPECT_EQ(service.lastError.value(), std::optional<std::string>("Could not remove the entry: Permission denied"));
    EXPECT_TRUE(service.isEnabled.value()) << "still enabled, as the system reports";

    item.refusal = nullptr;
    service.setEnabled(false);
    EXPECT_FALSE(service.lastError.value()) << "a successful change clears the error";
    EXPECT_FALSE(service.isEnabled.value());
}

}  // namespace
}  // namespace vtl
