#pragma once
#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vtl {

// The desktop's own helpers for the process list: the file manager that shows a file, the
// system monitor, and programs started detached. Paths travel as file URIs or as a program's
// own arguments, never through a shell.
class DesktopLauncher {
  public:
    // The system monitors tried, in order.
    static const QStringList& systemMonitors();
    // The first of them that `find` locates (by default on PATH).
    static std::optional<QString> systemMonitorProgram(
        const std::function<QString(const QString&)>& find = defaultFind);

    // The file manager's ShowItems argument, and the folder xdg-open gets without one.
    static QString fileUri(const QString& path);
    static QString folderUri(const QString& path);

    // Starts `program` detached with exactly `arguments`; false when it could not start.
    using Starter = std::function<bool(const QString& program, const QStringList& arguments)>;
    static bool startDetached(const QString& program, const QStringList& arguments);

    // Shows `path` selected in the desktop's file manager (org.freedesktop.FileManager1 on
    // `bus`); where no file manager answers, opens the folder that holds it with xdg-open.
    static void showInFileManager(const QString& path, QDBusConnection bus = QDBusConnection::sessionBus(),
                                  Starter start = startDetached);
    // Starts the system monitor detached; false when none is installed.
    static bool openSystemMonitor(const std::function<QString(const QString&)>& find = defaultFind,
                                  const Starter& start = startDetached);

  private:
    static QString defaultFind(const QString& program);
};

}  // namespace vtl
