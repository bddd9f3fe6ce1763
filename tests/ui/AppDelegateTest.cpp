// Launch and termination of the application delegate.
#include <gtest/gtest.h>

#include "Controllers/AppDelegate.h"
#include "Controllers/MenuBarController.h"
#include "UiTestSupport.h"

namespace vtl {
namespace {

TEST(AppDelegate, TerminationWithoutLaunchOnlyLogs) {
    testing::VirtualRuntime env;
    {
        AppDelegate delegate(env.rt, *env.platform);
        EXPECT_EQ(delegate.menuBarController(), nullptr);
        EXPECT_FALSE(delegate.activity());
        delegate.applicationWillTerminate();
    }
    // Read after the delegate's scope has closed, so the count of one also shows that destroying
    // the delegate adds no record to the one termination wrote.
    const auto records = env.logSink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Vantorel terminating");
    EXPECT_EQ(records[0].category, "app");
    EXPECT_EQ(records[0].subsystem, "com.vantorel.app");
}

TEST(AppDelegate, LaunchBuildsTheMenuBarAndBeginsTheActivity) {
    testing::VirtualRuntime env;
    AppDelegate delegate(env.rt, *env.platform);
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.menuBarController(), nullptr);
    ASSERT_TRUE(delegate.activity());
    EXPECT_EQ(delegate.activity()->options, 0xEFFFFFu);
    EXPECT_EQ(delegate.activity()->reason, "Live Menu Bar Updates");
    // Launch has turned off Qt's quit on last window closed, so closing the popover or a dialog
    // does not end the program.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    const auto records = env.logSink->records();
    ASSERT_FALSE(records.empty());
    // The launch line comes first in the log and carries the system description.
    EXPECT_EQ(records.front().message, "Vantorel launching (" + AppDelegate::systemDescription() + ")");
    EXPECT_NE(AppDelegate::systemDescription().find(", Linux "), std::string::npos);
    delegate.applicationWillTerminate();
    EXPECT_FALSE(delegate.activity());
    // Launch gave the coordinator a refresh task: it is cancelled and the runtime settled before
    // the delegate and runtime go out of scope.
    delegate.menuBarController()->coordinator().cancelRefreshTask();
    env.settle();
}

}  // namespace
}  // namespace vtl
