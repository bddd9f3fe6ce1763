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

#include "UiTestSupport.h"
#include "platform/qt/DBusNotificationCenter.h"
#include "ui/PrivateBus.h"

namespace vtl {
namespace {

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
    std::vector<Shown> shown;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};

  public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& /*appName*/, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints, int /*timeout*/) {
        shown.push_back({replacesId, icon, summary, body, hints});
        return replacesId != 0 ? replacesId : nextId_++;
    }

  private:
    uint nextId_ = 41;
};

class DBusNotificationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApp();
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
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
    std::optional<bool> authorize(DBusNotificationCenter& center) {
        std::optional<bool> granted;
        center.requestAuthorization([&](bool g) { granted = g; });
        (void)QTest::qWaitFor([&] { return granted.has_value(); }, 20000);
        return granted;
    }

    testing::PrivateBus bus;
    QDBusConnection client{QString()};
    FakeNotificationServer fake;
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    Log log{sink};
};

TEST_F(DBusNotificationsTest, ANotificationArrivesAndTheNextOfItsMetricReplacesIt) {
    startServer();
    DBusNotificationCenter center(log, client);
    ASSERT_EQ(authorize(center), true);

    std::vector<std::optional<std::string>> outcomes;
    auto record = [&](const std::optional<std::string>& e) { outcomes.push_back(e); };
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
        EXPECT_EQ(s.icon, QStringLiteral("com.vantorel.app"));
        EXPECT_EQ(s.hints.value(QStringLiteral("desktop-entry")), QVariant(QStringLiteral("com.vantorel.app")));
        const QVariant urgency = s.hints.value(QStringLiteral("urgency"));
        EXPECT_EQ(urgency.metaType(), QMetaType::fromType<uchar>()) << "the specification's urgency is a byte";
        EXPECT_EQ(urgency.value<uchar>(), 1) << "normal";
        EXPECT_EQ(s.hints.value(QStringLiteral("sound-name")), QVariant(QStringLiteral("message-new-instant")));
    }
}

TEST_F(DBusNotificationsTest, APostWhileTheFirstIsUnansweredStillReplacesIt) {
    startServer();
    fake.capabilities = {QStringLiteral("body")};  // plain text bodies
    DBusNotificationCenter center(log, client);
    ASSERT_EQ(authorize(center), true);
    int answered = 0;
    center.post("vantorel.alert.temp", "Temperature high", "a < b", [&](const auto&) { ++answered; });
    center.post("vantorel.alert.temp", "Temperature high", "again", [&](const auto&) { ++answered; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, 10000));
    ASSERT_EQ(fake.shown.size(), 2u);
    EXPECT_EQ(fake.shown[0].body, QStringLiteral("a < b"));
    EXPECT_EQ(fake.shown[1].replacesId, 41u);
}

TEST_F(DBusNotificationsTest, WithoutAServerPermissionIsRefusedAndSaidOnce) {
    DBusNotificationCenter center(log, client);
    EXPECT_EQ(authorize(center), false);
    EXPECT_EQ(authorize(center), false);
    EXPECT_EQ(sink->count("no notification server"), 1u);

    // A server that appears later is found by the next request.
    startServer();
    EXPECT_EQ(authorize(center), true);
}

}  // namespace
}  // namespace vtl

#include "DBusNotificationsTest.moc"
