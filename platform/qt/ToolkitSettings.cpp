#include "platform/qt/ToolkitSettings.h"

#include <QSettings>
#include <QString>

#include "platform/FileSystem.h"

namespace vtl {

namespace {

// The user-scope folder of every QSettings made from here on. The toolkit's own dialogs make
// theirs in the native format, which falls back on the INI format's folder: both are set.
void pointAt(const QString& folder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

}  // namespace

void ToolkitSettings::keepWhereTheGateAllows(Runtime& rt, const std::filesystem::path& folder) {
    pointAt(QString::fromLatin1(kNowhere));
    // The name the toolkit gives the file of its own organisation in the user scope.
    const std::filesystem::path file = folder / "QtProject.conf";
    Executor& main = rt.main;
    const Logger log = rt.log.category("app");
    rt.workers.submit([file, folder, &main, log] {
        const WriteTarget target = writeTarget(file);
        main.post([file, folder, log, target] {
            if (!target.refused) {
                pointAt(QString::fromStdString(folder.string()));
                return;
            }
            log.notice("The toolkit's own settings {} are not used ({}: {}); its dialogs keep no state", file.string(),
                       target.path.string(), target.refused.message());
        });
    });
}

void ToolkitSettings::keepWhereTheGateAllows(Runtime& rt) { keepWhereTheGateAllows(rt, xdgConfigHome()); }

}  // namespace vtl
