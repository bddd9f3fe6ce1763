/*
 * Finds and starts desktop helpers through lookup and start functions that callers can replace.
 * The system monitor is the first program in a fixed list that the lookup finds. Showing a file
 * asks the file manager's ShowItems over D-Bus, and falls back to opening the containing folder
 * with xdg-open when the bus is absent or the call fails.
 */
#include "platform/qt/DesktopLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace vtl {

const QStringList& DesktopLauncher::systemMonitors() {
    static const QStringList list{QStringLiteral("gnome-system-monitor"), QStringLiteral("plasma-systemmonitor"),
                                  QStringLiteral("ksysguard"), QStringLiteral("xfce4-taskmanager"),
                                  QStringLiteral("mate-system-monitor")};
    return list;
}

QString DesktopLauncher::defaultFind(const QString& program) { return QStandardPaths::findExecutable(program); }

std::optional<QString> DesktopLauncher::systemMonitorProgram(const std::function<QString(const QString&)>& find) {
    // An empty result means the lookup did not find the program, which is how findExecutable
    // reports a missing one.
    for (const QString& name : systemMonitors())
        if (QString found = find(name); !found.isEmpty()) return found;
    return std::nullopt;
}

QString DesktopLauncher::fileUri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

QString DesktopLauncher::folderUri(const QString& path) {
    // absolutePath is the directory that holds the file, so xdg-open opens that folder rather than
    // the file itself.
    return QUrl::fromLocalFile(QFileInfo(path).absolutePath()).toString(QUrl::FullyEncoded);
}

bool DesktopLauncher::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

void DesktopLauncher::showInFileManager(const QString& path, QDBusConnection bus, Starter start) {
    const QString folder = folderUri(path);
    auto fallback = [folder, start] { start(QStringLiteral("xdg-open"), {folder}); };
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The second argument is the startup id, left empty.
    call << QStringList{fileUri(path)} << QString();
    // The watcher has no parent; the finished handler deletes it whether or not the call failed.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, fallback] {
        if (watcher->isError()) fallback();
        watcher->deleteLater();
    });
}

bool DesktopLauncher::openSystemMonitor(const std::function<QString(const QString&)>& find, const Starter& start) {
    const auto program = systemMonitorProgram(find);
    // Returns false both when no monitor is found and when the one found fails to start.
    return program && start(*program, {});
}

}  // namespace vtl
