#pragma once
#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <string>

#include "platform/Log.h"
#include "platform/PackageManager.h"

namespace vtl {

// The distribution's packages through PackageKit (org.freedesktop.PackageKit on the system
// bus). A check finds the installed package that owns this program's file (SearchFiles),
// refreshes the package lists when asked to (RefreshCache), then looks for that package among
// the offered updates (GetUpdates), matched by name. Without a bus or a PackageKit service the
// check reports that none is there, at once.
class PackageKitClient final : public QObject, public PackageManager {
    Q_OBJECT
  public:
    static constexpr std::uint64_t kFilterNone = 1u << 1;
    static constexpr std::uint64_t kFilterInstalled = 1u << 2;
    static constexpr std::uint32_t kExitSuccess = 1;

    // `programPath`: the file whose package is asked about (this program's own).
    PackageKitClient(QDBusConnection bus, std::string programPath, Log& log, QObject* parent = nullptr);
    ~PackageKitClient() override;

    void checkForUpdates(bool refreshPackageLists, std::function<void(PackageUpdateCheck)> completion) override;

  private:
    struct Check;
    void createTransaction(std::shared_ptr<Check> check, std::function<void(const QString& path)> next);
    void run(std::shared_ptr<Check> check, const QString& method, const QVariantList& args, std::function<void()> next);
    void afterSearch(std::shared_ptr<Check> check);
    void afterRefresh(std::shared_ptr<Check> check);
    void afterUpdates(std::shared_ptr<Check> check);

    QDBusConnection bus_;
    std::string programPath_;
    Logger log_;
};

}  // namespace vtl
