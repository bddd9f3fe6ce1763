// The update check against a small PackageKit of ours on a private bus, and without one; the
// component's dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMessageBox>
#include <QTest>

#include <cstdio>
#include <map>
#include <optional>

#include "UiTestSupport.h"
#include "platform/qt/PackageKitClient.h"
#include "platform/qt/UpdateCheckDialog.h"
#include "ui/PrivateBus.h"

namespace vtl {
namespace {

using Status = PackageUpdateCheck::Status;

// The part of PackageKit the client uses: transactions whose SearchFiles, RefreshCache and
// GetUpdates answer with Package signals and Finished, as set by the test.
class FakePackageKit final : public QDBusVirtualObject {
  public:
    // How the fake answers one method: a Package signal per id, an ErrorCode only when error is
    // set, then Finished with the exit code. The defaults mean success with no packages.
    struct Answer {
        QStringList packageIds;
        uint exit = PackageKitClient::kExitSuccess;
        QString error;
    };
    // Looked up with operator[], so a method the test never set answers with the default: success
    // and no packages.
    std::map<QString, Answer> answers;  // by method
    // One entry per transaction call, never for CreateTransaction, in the order the client made
    // them.
    QStringList calls;                  // "Method args"

    explicit FakePackageKit(QDBusConnection bus) : bus_(std::move(bus)) {}
    QString introspect(const QString&) const override { return {}; }
    // Each CreateTransaction gets a fresh object path (t1, t2, ...), so transactions from one
    // check, or from checks that follow, never share a path.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() == QLatin1String("CreateTransaction")) {
            const QString path = QStringLiteral("/org/freedesktop/PackageKit/t%1").arg(++count_);
            c.send(m.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            return true;
        }
        QStringList args;
        // Arguments become text: string lists joined with commas, anything else through toString.
        // SearchFiles with filter 4 and the program's path, for example, is recorded as
        // "SearchFiles 4 /usr/bin/Vantorel".
        for (const QVariant& a : m.arguments())
            args << (a.canConvert<QStringList>() && a.typeId() == QMetaType::QStringList ? a.toStringList().join(',')
                                                                                         : a.toString());
        calls << m.member() + QLatin1Char(' ') + args.join(QLatin1Char(' '));
        // The empty method reply goes out before any signal, so the client sees its call answered
        // before Package and Finished arrive.
        c.send(m.createReply());
        const Answer a = answers[m.member()];
        // Signals are sent on the transaction's own path under the Transaction interface, where
        // the client listens for that transaction.
        auto signal = [&](const char* name, QVariantList values) {
            QDBusMessage s = QDBusMessage::createSignal(
                m.path(), QStringLiteral("org.freedesktop.PackageKit.Transaction"), QString::fromLatin1(name));
            s.setArguments(values);
            c.send(s);
        };
        for (const QString& id : a.packageIds) signal("Package", {2u, id, QStringLiteral("summary")});
        if (!a.error.isEmpty()) signal("ErrorCode", {7u, a.error});
        // Finished is always sent last, after every Package and any ErrorCode, with the exit code
        // and a runtime of 10.
        signal("Finished", {a.exit, 10u});
        return true;
    }

  private:
    QDBusConnection bus_;
    int count_ = 0;
};

// Runs a private dbus-daemon. The fake registers only when startFake is called, so a test that
// skips it sees a bus where nobody owns the PackageKit name.
struct PackageKitFixture : ::testing::Test {
    testing::VirtualRuntime v;
    testing::PrivateBus bus;
    std::optional<QDBusConnection> serviceSide;
    std::unique_ptr<FakePackageKit> fake;

    void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "dbus-daemon gave no address"; }
    // Named connections are dropped so the next test can reuse the names on its own bus.
    void TearDown() override {
        if (serviceSide) QDBusConnection::disconnectFromBus(QStringLiteral("fake-packagekit"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
    void startFake() {
        // The fake uses a connection name of its own, separate from the client's, so the two are
        // distinct peers on the bus.
        serviceSide =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("fake-packagekit"));
        ASSERT_TRUE(serviceSide->isConnected());
        fake = std::make_unique<FakePackageKit>(*serviceSide);
        // SubPath lets the fake also receive calls for the transaction paths below this one.
        ASSERT_TRUE(serviceSide->registerVirtualObject(QStringLiteral("/org/freedesktop/PackageKit"), fake.get(),
                                                       QDBusConnection::SubPath));
        // Owning the well-known name is what lets the client find PackageKit on this bus.
        ASSERT_TRUE(serviceSide->registerService(QStringLiteral("org.freedesktop.PackageKit")));
    }
    // Builds a new client on the "client" connection for each call and processes events for up to
    // 20 s until the callback fires; returns nullopt if it never does.
    std::optional<PackageUpdateCheck> check(bool refresh) {
        PackageKitClient client(
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("client")),
            "/usr/bin/Vantorel", v.log);
        std::optional<PackageUpdateCheck> got;
        client.checkForUpdates(refresh, [&](PackageUpdateCheck r) { got = std::move(r); });
        (void)QTest::qWaitFor([&] { return got.has_value(); }, 20000);
        return got;
    }
};

// SearchFiles names the installed package vantorel 1.0.0. Among the offered updates only the entry
// whose name is exactly vantorel counts, giving 1.1.0; libfoo1 and vantorel-extra are ignored.
TEST_F(PackageKitFixture, MatchesTheUpdatesToThePackageThatInstalledThisProgram) {
    startFake();
    fake->answers["SearchFiles"].packageIds = {QStringLiteral("vantorel;1.0.0;amd64;installed:local")};
    fake->answers["GetUpdates"].packageIds = {QStringLiteral("libfoo1;2.0;amd64;debian"),
                                              QStringLiteral("vantorel;1.1.0;amd64;debian-updates"),
                                              QStringLiteral("vantorel-extra;9.0;all;debian")};
    auto got = check(/*refresh=*/true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, Status::updateAvailable);
    EXPECT_EQ(got->packageName, "vantorel");
    EXPECT_EQ(got->installedVersion, "1.0.0");
    EXPECT_EQ(got->availableVersion, "1.1.0");
    // A refresh requested means three calls in this order: find the owning package, refresh the
    // cache, then list updates.
    EXPECT_EQ(fake->calls, (QStringList{QStringLiteral("SearchFiles 4 /usr/bin/Vantorel"),
                                        QStringLiteral("RefreshCache false"), QStringLiteral("GetUpdates 2")}));

    // Only other packages offered: up to date; an automatic check does not refresh.
    fake->calls.clear();
    fake->answers["GetUpdates"].packageIds = {QStringLiteral("vantorel-extra;9.0;all;debian")};
    got = check(/*refresh=*/false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, Status::upToDate);
    EXPECT_EQ(fake->calls,
              (QStringList{QStringLiteral("SearchFiles 4 /usr/bin/Vantorel"), QStringLiteral("GetUpdates 2")}));
}

// With no SearchFiles answer the program belongs to no package, so the check stops after that
// first call.
TEST_F(PackageKitFixture, AProgramFromNoPackageAndPackageKitErrorsSaySo) {
    startFake();
    auto got = check(true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, Status::notInstalledFromPackage);
    EXPECT_EQ(fake->calls.size(), 1) << "nothing to refresh or look up";

    fake->answers["SearchFiles"].packageIds = {QStringLiteral("vantorel;1.0.0;amd64;installed:local")};
    // RefreshCache fails with exit 2 and an error text; the result must carry that text as its
    // detail.
    fake->answers["RefreshCache"].exit = 2;
    fake->answers["RefreshCache"].error = QStringLiteral("Cannot download Release file");
    got = check(true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, Status::failed);
    EXPECT_EQ(got->detail, "Cannot download Release file");
}

TEST_F(PackageKitFixture, WithoutPackageKitTheSystemsPackageManagerIsNamed) {
    auto got = check(true);  // a bus, but nobody owns org.freedesktop.PackageKit
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, Status::unavailable);

    // An address where no bus can be reached at all.
    PackageKitClient noBus(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus")),
        "/usr/bin/Vantorel", v.log);
    std::optional<PackageUpdateCheck> none;
    noBus.checkForUpdates(true, [&](PackageUpdateCheck r) { none = r; });
    // With no bus the callback runs inside checkForUpdates itself, before it returns.
    ASSERT_TRUE(none) << "answered at once";
    EXPECT_EQ(none->status, Status::unavailable);
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}

TEST(UpdateCheckDialog, ShowsTheOutcomeWithoutBlockingAndANewOneReplacesIt) {
    testing::qtApp();
    UpdateCheckDialog dialog;
    dialog.showCheckResult("Software Update", "Vantorel 1.0.0 is the newest version available.");
    // The QPointer becomes null if the box is deleted, which the check after the second result
    // relies on.
    QPointer<QMessageBox> first = dialog.visibleDialog();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Software Update"));
    EXPECT_EQ(first->text(), QStringLiteral("Vantorel 1.0.0 is the newest version available."));
    dialog.showCheckResult("Software Update", "The update check cannot run: PackageKit is not available.");
    // Runs pending deferred deletions, so a first box scheduled for deletion is really gone before
    // it is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Either outcome is accepted: the first box is deleted, or it is still alive but hidden.
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_EQ(dialog.visibleDialog()->text(),
              QStringLiteral("The update check cannot run: PackageKit is not available."));
}

}  // namespace
}  // namespace vtl
