// Desktop notifications against a real D-Bus daemon: a private session bus started here, with a
// small notification server on it.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include <chrono>
#include <string>
#include <vector>

#include "Services/Localization/Localization.h"
#include "Services/System/AlertsService.h"
#include "UiTestSupport.h"
#include "platform/qt/DBusNotificationCenter.h"
#include "platform/sim/SimulatedDiskSpace.h"
#include "support/TestRuntime.h"
#include "support/WaitFor.h"
#include "ui/PrivateBus.h"

namespace vtl {
namespace {

// One Notify call as the fake server received it; a replacesId of 0 asks for a new notification,
// and any other value names the one to replace.
struct Shown {
    uint replacesId;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
};

// What a desktop's notification server does, as far as the program relies on it.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    // Every Notify call in the order it arrived. Tests read it only after waiting on the centre's
    // completions, so by then every call has landed.
    std::vector<Shown> shown;
    // The GetCapabilities answer. With "body-markup" listed, the centre escapes markup characters
    // in bodies (first test); with only "body", bodies go as typed (second test).
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};

  public slots:
    QStringList GetCapabilities() { return capabilities; }
    // ExportAllSlots turns this slot into a D-Bus method, so its parameters and their order follow
    // the specification's Notify call.
    uint Notify(const QString& /*appName*/, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints, int /*timeout*/) {
        shown.push_back({replacesId, icon, summary, body, hints});
        // A replacement keeps its id, and a new notification takes the next counter value: the
        // first new one gets 41, the second 42.
        return replacesId != 0 ? replacesId : nextId_++;
    }

  private:
    uint nextId_ = 41;
};

// Each test gets a fresh private bus. The client and server connections have names of their own,
// and TearDown closes both by name so that the next test can open them again on its new bus.
class DBusNotificationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApp();
        // An empty address means the private daemon did not start, so the test is skipped rather
        // than failed.
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
        // The centre talks over this connection to the private bus only, so the host desktop's
        // notification server is never reached.
        client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("vtl-client"));
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("vtl-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("vtl-server"));
    }
    // Puts the fake server on the bus under the well-known name.
    void startServer() {
        QDBusConnection server =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("vtl-server"));
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    // Reduces the answer to its granted flag, or nullopt when no answer came within the wait.
    std::optional<bool> authorize(DBusNotificationCenter& center) {
        auto answer = authorization(center);
        return answer ? std::optional(answer->granted) : std::nullopt;
    }
    // The completion writes into a local, and events are pumped until it does or 20 s pass. The
    // wait's own result is dropped because a missing answer already shows as nullopt.
    std::optional<NotificationCenter::Authorization> authorization(NotificationCenter& center) {
        std::optional<NotificationCenter::Authorization> answer;
        center.requestAuthorization([&](const auto& a) { answer = a; });
        (void)testing::waitFor([&] { return answer.has_value(); }, std::chrono::seconds(20), testing::runEventsBriefly);
        return answer;
    }

    testing::PrivateBus bus;
    QDBusConnection client{QString()};
    // startServer registers this object by address, so it has to outlive the server connection for
    // the whole test.
    FakeNotificationServer fake;
};

// Each post is sent only after the previous one completed, so cpu gets id 41, memory gets 42, and
// the second cpu post carries 41 to replace the first.
TEST_F(DBusNotificationsTest, ANotificationArrivesAndTheNextOfItsMetricReplacesIt) {
    startServer();
    DBusNotificationCenter center(client);
    ASSERT_EQ(authorize(center), true);

    // A nullopt for a post means success; a string would carry an error.
    std::vector<std::optional<std::string>> outcomes;
    auto record = [&](const std::optional<std::string>& e) { outcomes.push_back(e); };
    // Markup characters in the body, with the server advertising body-markup, check the escaping.
    center.post("vantorel.alert.cpu", "CPU usage high", "CPU at 95% <b>&</b>", record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == 1; }, 10000));
    center.post("vantorel.alert.memory", "Memory almost full", "RAM at 91% used", record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == 2; }, 10000));
    center.post("vantorel.alert.cpu", "CPU usage high", "CPU at 97%", record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == 3; }, 10000));

    ASSERT_EQ(fake.shown.size(), 3u);
    EXPECT_EQ(outcomes, (std::vector<std::optional<std::string>>(3, std::nullopt)));
    EXPECT_EQ(fake.shown[0].replacesId, 0u);
    EXPECT_EQ(fake.shown[0].summary, QStringLiteral("CPU usage high"));
    // The server reads markup: the body's own characters stay text.
    EXPECT_EQ(fake.shown[0].body, QStringLiteral("CPU at 95% &lt;b&gt;&amp;&lt;/b&gt;"));
    EXPECT_EQ(fake.shown[1].replacesId, 0u) << "another metric is a notification of its own";
    EXPECT_EQ(fake.shown[2].replacesId, 41u) << "the second of a metric replaces the first in place";
    EXPECT_EQ(fake.shown[2].body, QStringLiteral("CPU at 97%"));

    // The desktop files it under the program, with its icon, and sounds it.
    for (const Shown& s : fake.shown) {
        // Every notification carries the same icon, desktop-entry hint, normal urgency and sound
        // hint, whatever its metric.
        EXPECT_EQ(s.icon, QStringLiteral("com.vantorel.app"));
        EXPECT_EQ(s.hints.value(QStringLiteral("desktop-entry")), QVariant(QStringLiteral("com.vantorel.app")));
        const QVariant urgency = s.hints.value(QStringLiteral("urgency"));
        EXPECT_EQ(urgency.metaType(), QMetaType::fromType<uchar>()) << "the specification's urgency is a byte";
        EXPECT_EQ(urgency.value<uchar>(), 1) << "normal";
        EXPECT_EQ(s.hints.value(QStringLiteral("sound-name")), QVariant(QStringLiteral("message-new-instant")));
    }
}

// Both posts go out before the first reply. The second still carries 41, so the centre has to hold
// it until the first Notify returns its id.
TEST_F(DBusNotificationsTest, APostWhileTheFirstIsUnansweredStillReplacesIt) {
    startServer();
    // Set before the centre is created and asks, so "a < b" is expected exactly as typed.
    fake.capabilities = {QStringLiteral("body")};  // plain text bodies
    DBusNotificationCenter center(client);
    ASSERT_EQ(authorize(center), true);
    int answered = 0;
    center.post("vantorel.alert.temp", "Temperature high", "a < b", [&](const auto&) { ++answered; });
    center.post("vantorel.alert.temp", "Temperature high", "again", [&](const auto&) { ++answered; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, 10000));
    ASSERT_EQ(fake.shown.size(), 2u);
    EXPECT_EQ(fake.shown[0].body, QStringLiteral("a < b"));
    EXPECT_EQ(fake.shown[1].replacesId, 41u);
}

// The alerts over the real centre on a bus where no server runs: they are asked at start and
// again a minute later, and say once that notifications are unavailable, not that the user
// refused them.
TEST_F(DBusNotificationsTest, WithoutAServerNotificationsAreUnavailableAndAlertsSaySoOnce) {
    // Nothing owns the notification name on this bus, so the call fails with ServiceUnknown and
    // the answer is a denial that carries that error.
    DBusNotificationCenter center(client);
    EXPECT_EQ(authorization(center), (NotificationCenter::Authorization{
                                         false, "no notification server: org.freedesktop.DBus.Error.ServiceUnknown"}));

    // Counts the answers the alerts get, so that the test knows when the second one came.
    struct Counting final : NotificationCenter {
        NotificationCenter& real;
        int answers = 0;
        explicit Counting(NotificationCenter& r) : real(r) {}
        void requestAuthorization(std::function<void(const Authorization&)> completion) override {
            // The completion is captured by value, so it still exists when the asynchronous answer
            // arrives after this call has returned.
            real.requestAuthorization([this, completion](const Authorization& a) {
                ++answers;
                completion(a);
            });
        }
        void post(const std::string& i, const std::string& t, const std::string& b, PostCompletion c) override {
            real.post(i, t, b, std::move(c));
        }
    } counting(center);
    testing::TestRuntime vr;
    sim::SimulatedDiskSpace disk;
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    AlertsService alerts{vr.rt, &counting, disk, localization};
    // Runs the service's start-up work, which sends the first authorization request.
    vr.exec.runUntilIdle();
    ASSERT_TRUE(
        testing::waitFor([&] { return counting.answers == 1; }, std::chrono::seconds(20), testing::runEventsBriefly));
    DisplayPreferences p;
    p.alertCPUEnabled = true;
    // Advancing the clock by exactly the retry interval makes the next evaluation, with CPU alerts
    // on, ask for authorization again.
    vr.clock.advance(AlertsService::kPermissionRetryInterval);
    alerts.evaluate(p, CPUStats{}, {}, {}, {}, {}, {});
    ASSERT_TRUE(
        testing::waitFor([&] { return counting.answers == 2; }, std::chrono::seconds(20), testing::runEventsBriefly));
    // Two unavailable answers arrive, yet the log line appears once and no denial is logged.
    EXPECT_FALSE(alerts.permissionGranted.value());
    EXPECT_EQ(vr.logSink->count("Notifications unavailable (no notification server: "
                                "org.freedesktop.DBus.Error.ServiceUnknown) — alerts disabled"),
              1u);
    EXPECT_FALSE(vr.logSink->contains("User denied"));

    // A server that appears later is found by the next request.
    startServer();
    EXPECT_EQ(authorize(center), true);
}

}  // namespace
}  // namespace vtl

#include "DBusNotificationsTest.moc"
