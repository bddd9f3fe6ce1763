/*
 * Runs an update check as a chain of PackageKit transactions sharing one Check. checkForUpdates
 * starts SearchFiles, and each continuation (afterSearch, afterRefresh, afterUpdates) reads what
 * the finished transaction gathered, then starts the next step through run. run first obtains a
 * transaction path from createTransaction, then attaches a PackageKitTransaction listener before
 * calling the method. Whatever ends the check first (a result, a D-Bus error or a failed exit
 * code) calls finish, which consumes the completion, so later replies and continuations see
 * ended() and stop.
 */
#include "platform/qt/PackageKitClient.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <vector>

namespace vtl {
namespace {

const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
constexpr int kCallTimeoutMs = 25000;

struct PackageId {
    std::string name;
    std::string version;
};

// "name;version;arch;data"
PackageId parsePackageId(const QString& id) {
    // Missing fields come back empty, and fields past the second are dropped:
    // "foo;1.2-3;x86_64;installed" gives name "foo", version "1.2-3".
    const QStringList parts = id.split(QLatin1Char(';'));
    return {parts.value(0).toStdString(), parts.value(1).toStdString()};
}

}  // namespace

// One transaction's signals, gathered until it finishes.
class PackageKitTransaction final : public QObject {
    Q_OBJECT
  public:
    PackageKitTransaction(QDBusConnection bus, QString path, std::function<void()> finished, QObject* parent)
        : QObject(parent), bus_(std::move(bus)), path_(std::move(path)), finished_(std::move(finished)) {
        // The destructor unsubscribes the same four signals, so a deleted listener receives
        // nothing more.
        for (const char* name : {"Package", "Packages", "ErrorCode", "Finished"})
            bus_.connect(kService, path_, kTransactionInterface, QString::fromLatin1(name), this,
                         SLOT(onSignal(QDBusMessage)));
    }
    ~PackageKitTransaction() override {
        for (const char* name : {"Package", "Packages", "ErrorCode", "Finished"})
            bus_.disconnect(kService, path_, kTransactionInterface, QString::fromLatin1(name), this,
                            SLOT(onSignal(QDBusMessage)));
    }

    std::vector<QString> packageIds;
    QString errorDetail;
    std::uint32_t exitCode = 0;
    const QString& path() const { return path_; }

  private slots:
    void onSignal(const QDBusMessage& m) {
        const QList<QVariant> args = m.arguments();
        const QString member = m.member();
        if (member == QLatin1String("Package") && args.size() >= 2) {
            packageIds.push_back(args[1].toString());
        } else if (member == QLatin1String("Packages") && !args.isEmpty()) {
            // Each structure's id is appended in order, so packageIds collects ids from both the
            // single Package and the batched Packages signals.
            const QDBusArgument list = args[0].value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                uint info = 0;
                QString id, summary;
                list.beginStructure();
                list >> info >> id >> summary;
                list.endStructure();
                packageIds.push_back(id);
            }
            list.endArray();
        } else if (member == QLatin1String("ErrorCode") && args.size() >= 2) {
            errorDetail = args[1].toString();
        } else if (member == QLatin1String("Finished") && !args.isEmpty()) {
            exitCode = args[0].toUInt();
            // Emptied before the call, so a repeated Finished never runs the continuation twice.
            if (auto f = std::exchange(finished_, nullptr)) f();
        }
    }

  private:
    QDBusConnection bus_;
    QString path_;
    std::function<void()> finished_;
};

struct PackageKitClient::Check {
    bool refresh = false;
    std::function<void(PackageUpdateCheck)> completion;
    PackageUpdateCheck result;
    // Owned by the client; released with deleteLater, since a transaction ends from its own slot.
    PackageKitTransaction* transaction = nullptr;

    // True once finish has consumed the completion; every continuation and late reply checks this
    // first.
    bool ended() const { return !completion; }
    void setTransaction(PackageKitTransaction* t) {
        // Deferred because the previous transaction is replaced from inside its own Finished slot,
        // through the continuation that starts the next step.
        if (transaction) transaction->deleteLater();
        transaction = t;
    }
    void finish(PackageUpdateCheck r) {
        setTransaction(nullptr);
        // The completion runs at most once; any later finish or fail finds it empty and does
        // nothing.
        if (auto c = std::exchange(completion, nullptr)) c(std::move(r));
    }
    void fail(std::string detail) {
        // Starts from the partial result, so a failure still reports the package name and version
        // found so far.
        PackageUpdateCheck r = result;
        r.status = PackageUpdateCheck::Status::failed;
        r.detail = std::move(detail);
        finish(std::move(r));
    }
};

PackageKitClient::PackageKitClient(QDBusConnection bus, std::string programPath, Log& log, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), programPath_(std::move(programPath)), log_(log.category("Updater")) {}

PackageKitClient::~PackageKitClient() = default;

void PackageKitClient::checkForUpdates(bool refreshPackageLists, std::function<void(PackageUpdateCheck)> completion) {
    auto check = std::make_shared<Check>();
    check->refresh = refreshPackageLists;
    check->completion = std::move(completion);
    if (!bus_.isConnected()) {
        // Reported before checkForUpdates returns, with a default result.
        check->finish(PackageUpdateCheck{});
        return;
    }
    const QVariantList search{QVariant::fromValue<qulonglong>(kFilterInstalled),
                              QStringList{QString::fromStdString(programPath_)}};
    run(check, QStringLiteral("SearchFiles"), search, [this, check] { afterSearch(check); });
}

void PackageKitClient::createTransaction(std::shared_ptr<Check> check, std::function<void(const QString&)> next) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CreateTransaction"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [check, next](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            const QString name = reply.error().name();
            // No PackageKit on this bus (not installed, or not activatable): nobody to ask.
            if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                check->finish(PackageUpdateCheck{});
            } else {
                check->fail(reply.error().message().toStdString());
            }
            return;
        }
        next(reply.value().path());
    });
}

void PackageKitClient::run(std::shared_ptr<Check> check, const QString& method, const QVariantList& args,
                           std::function<void()> next) {
    // Each step costs two calls: CreateTransaction for a fresh object path, then the method on
    // that path. next runs from the transaction's Finished signal, not from the method's reply.
    createTransaction(check, [this, check, method, args, next](const QString& path) {
        // Listen before calling: the transaction may finish as soon as it is asked.
        if (check->ended()) return;
        check->setTransaction(new PackageKitTransaction(bus_, path, next, this));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kTransactionInterface, method);
        call.setArguments(args);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [check, method](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<> reply = *w;
            w->deleteLater();
            // A successful reply carries nothing, since results arrive as signals; only an error
            // ends the check here.
            if (reply.isError() && !check->ended())
                check->fail(method.toStdString() + ": " + reply.error().message().toStdString());
        });
    });
}

void PackageKitClient::afterSearch(std::shared_ptr<Check> check) {
    if (check->ended()) return;
    // Not ended, so transaction still points at the SearchFiles transaction whose Finished led
    // here.
    auto& t = *check->transaction;
    if (t.exitCode != kExitSuccess) {
        check->fail(t.errorDetail.isEmpty() ? "the package search failed" : t.errorDetail.toStdString());
        return;
    }
    if (t.packageIds.empty()) {
        check->result.status = PackageUpdateCheck::Status::notInstalledFromPackage;
        check->finish(check->result);
        return;
    }
    // When several packages claim the file, only the first reported one is used.
    const PackageId owner = parsePackageId(t.packageIds.front());
    check->result.packageName = owner.name;
    check->result.installedVersion = owner.version;
    if (check->refresh) {
        run(check, QStringLiteral("RefreshCache"), {QVariant(false)}, [this, check] { afterRefresh(check); });
    } else {
        // Here transaction is still the search one, which is why afterRefresh reads an exit code
        // only when a refresh ran.
        afterRefresh(check);
    }
}

void PackageKitClient::afterRefresh(std::shared_ptr<Check> check) {
    if (check->ended()) return;
    if (check->refresh) {
        auto& t = *check->transaction;
        if (t.exitCode != kExitSuccess) {
            check->fail(t.errorDetail.isEmpty() ? "the package lists could not be refreshed"
                                                : t.errorDetail.toStdString());
            return;
        }
    }
    run(check, QStringLiteral("GetUpdates"), {QVariant::fromValue<qulonglong>(kFilterNone)},
        [this, check] { afterUpdates(check); });
}

void PackageKitClient::afterUpdates(std::shared_ptr<Check> check) {
    if (check->ended()) return;
    auto& t = *check->transaction;
    if (t.exitCode != kExitSuccess) {
        check->fail(t.errorDetail.isEmpty() ? "the update list could not be read" : t.errorDetail.toStdString());
        return;
    }
    check->result.status = PackageUpdateCheck::Status::upToDate;
    // Matched by name only, and the first match wins: with package "foo" and offered ids "bar;2"
    // and "foo;1.3", the result is updateAvailable with version "1.3".
    for (const QString& id : t.packageIds) {
        const PackageId offered = parsePackageId(id);
        if (offered.name == check->result.packageName) {
            check->result.status = PackageUpdateCheck::Status::updateAvailable;
            check->result.availableVersion = offered.version;
            break;
        }
    }
    // availableVersion stays empty when upToDate, which the log shows as "no update".
    log_.debug("PackageKit: {} {} -> {}", check->result.packageName, check->result.installedVersion,
               check->result.availableVersion.empty() ? "no update" : check->result.availableVersion);
    check->finish(check->result);
}

}  // namespace vtl

#include "PackageKitClient.moc"
