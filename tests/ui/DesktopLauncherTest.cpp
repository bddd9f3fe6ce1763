// The desktop's helpers for the process list: the system monitor found by name from a fixed
// list, and "show in folder" through a file manager on a private session bus, with xdg-open of
// the folder when none answers. Programs get their arguments as a list, never a shell line.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QObject>
#include <QTest>

#include <utility>
#include <vector>

#include "UiTestSupport.h"
#include "platform/qt/DesktopLauncher.h"
#include "ui/PrivateBus.h"

namespace vtl {
namespace {

using Started = std::vector<std::pair<QString, QStringList>>;

// The program's own search order decides, not the order of the installed list. With ksysguard and
// gnome-system-monitor both found, gnome-system-monitor is expected. With none found, nothing
// starts and openSystemMonitor returns false.
TEST(DesktopLauncher, TheFirstInstalledSystemMonitorStartsWithoutArguments) {
    struct Case {
        QStringList installed;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{QStringLiteral("mate-system-monitor")}, QStringLiteral("/usr/bin/mate-system-monitor")},
        {{QStringLiteral("ksysguard"), QStringLiteral("gnome-system-monitor")},
         QStringLiteral("/usr/bin/gnome-system-monitor")},
    };
    for (const Case& c : cases) {
        // Stands in for a PATH lookup: the full path when the name is installed, an empty string
        // when it is not.
        auto find = [&](const QString& name) {
            return c.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        };
        Started started;
        auto start = [&](const QString& program, const QStringList& args) {
            started.emplace_back(program, args);
            return true;
        };
        EXPECT_EQ(DesktopLauncher::systemMonitorProgram(find), c.expected);
        EXPECT_EQ(DesktopLauncher::openSystemMonitor(find, start), c.expected.has_value());
        // A monitor that is found is started once, with an empty argument list.
        EXPECT_EQ(started, (c.expected ? Started{{*c.expected, {}}} : Started{}));
    }
}

// Spaces become %20 and '#' becomes %23, while ';', '$', '(', ')' and '~' stay as they are, so
// "run#1" turns into "run%231". folderUri gives the same URI without its last segment.
TEST(DesktopLauncher, PathsBecomeEncodedFileUris) {
    const QString odd = QStringLiteral("/opt/my tools/a;b$(rm -rf ~)/run#1");
    EXPECT_EQ(DesktopLauncher::fileUri(odd), QStringLiteral("file:///opt/my%20tools/a;b$(rm%20-rf%20~)/run%231"));
    EXPECT_EQ(DesktopLauncher::folderUri(odd), QStringLiteral("file:///opt/my%20tools/a;b$(rm%20-rf%20~)"));
}

// What a desktop's file manager does, as far as the program relies on it.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    // The URI list of each ShowItems call, in order.
    std::vector<QStringList> shown;

  public slots:
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown.push_back(uris); }
};

// Connection names differ from the notification test's, and TearDown closes both so that the names
// are free for the next test.
class DesktopLauncherBus : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApp();
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
        client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("vtl-fm-client"));
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("vtl-fm-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("vtl-fm-server"));
    }
    // Records each start instead of launching it, and reports success.
    DesktopLauncher::Starter recorder() {
        return [this](const QString& program, const QStringList& args) {
            started.emplace_back(program, args);
            return true;
        };
    }

    testing::PrivateBus bus;
    QDBusConnection client{QString()};
    FakeFileManager fake;
    Started started;
};

// With a file manager on the bus, it receives the encoded URI of the file itself, and no program
// is started.
TEST_F(DesktopLauncherBus, AFileManagerOnTheBusShowsTheFileItself) {
    QDBusConnection server =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("vtl-fm-server"));
    ASSERT_TRUE(
        server.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    DesktopLauncher::showInFileManager(QStringLiteral("/opt/my tools/run"), client, recorder());
    // The call is asynchronous; qWaitFor pumps events until the fake is called or 10 s pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.shown.empty(); }, 10000));
    EXPECT_EQ(fake.shown, (std::vector<QStringList>{{QStringLiteral("file:///opt/my%20tools/run")}}));
    EXPECT_TRUE(started.empty());
}

// Nobody owns the file manager name, so after the call fails, the folder (not the file) goes to
// xdg-open as a single argument.
TEST_F(DesktopLauncherBus, WithoutAFileManagerTheFolderOpensWithXdgOpen) {
    DesktopLauncher::showInFileManager(QStringLiteral("/opt/my tools/run"), client, recorder());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !started.empty(); }, 10000));
    EXPECT_EQ(started, (Started{{QStringLiteral("xdg-open"), {QStringLiteral("file:///opt/my%20tools")}}}));

    // No bus at all: the same folder, at once.
    started.clear();
    // With a connection that was never connected, the fallback runs synchronously, which is why no
    // wait comes before the check.
    DesktopLauncher::showInFileManager(QStringLiteral("/opt/my tools/run"), QDBusConnection(QString()), recorder());
    EXPECT_EQ(started, (Started{{QStringLiteral("xdg-open"), {QStringLiteral("file:///opt/my%20tools")}}}));
}

}  // namespace
}  // namespace vtl

#include "DesktopLauncherTest.moc"
