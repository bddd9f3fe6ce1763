// The toolkit's own state (QtProject.conf, which its file dialog reads when it opens and rewrites
// when it closes, through QSettings, asking no one) lands only where the write gate allows:
// until the gate has answered, and for a name it refuses, the dialog reads and writes nothing in
// the folder, which stays byte for byte, and the refusal is said once; an allowed file, or this
// user's own link to this user's own file, gets the dialog's state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/qt/ToolkitSettings.h"
#include "support/FileTree.h"
#include "support/Scratch.h"
#include "support/TestRuntime.h"
#include "ui/UiTestSupport.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

QString toolkitSettingsFile() { return QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(); }

// A Save As of the toolkit's own look, opened in `folder` and closed, as the export's is.
void openAndCloseAFileDialog(const fs::path& folder) {
    auto* dialog = new QFileDialog;
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(QString::fromStdString(folder.string()));
    delete dialog;
}

TEST(ToolkitSettings, TheFileDialogsStateGoesOnlyWhereTheGateAllows) {
    testing::qtApp();
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path& folder)> make;  // what stands in the configuration folder
        bool allowed;
        const char* written;  // the file that then holds the dialog's state
    } cases[] = {
        {"nothing there yet", false, [](const fs::path&) {}, true, "QtProject.conf"},
        {"this user's own file", false, [](const fs::path& f) { std::ofstream(f / "QtProject.conf") << "[General]\n"; },
         true, "QtProject.conf"},
        {"this user's own link to this user's own file", false,
         [](const fs::path& f) {
             std::ofstream(f / "dotfiles.conf") << "[General]\n";
             fs::create_symlink("dotfiles.conf", f / "QtProject.conf");
         },
         true, "dotfiles.conf"},
        {"a FIFO", false, [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "QtProject.conf").c_str(), 0600), 0); },
         false, nullptr},
        {"a link to another user's file", true,
         [](const fs::path& f) {
             std::ofstream(f / "theirs") << "10 3 * * * root /usr/local/sbin/backup\n";
             ASSERT_EQ(::chown((f / "theirs").c_str(), 65532, 65532), 0);
             fs::create_symlink("theirs", f / "QtProject.conf");
         },
         false, nullptr},
        {"a configuration folder everyone may write", false,
         [](const fs::path& f) { fs::permissions(f, fs::perms(0777)); }, false, nullptr},
    };
    int skipped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            ++skipped;
            continue;
        }
        testing::ScratchDir scratch("vtl-qtconf");
        const fs::path folder = scratch.path / "config";
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0700));
        c.make(folder);
        const auto before = testing::treeSnapshot(scratch.path);

        testing::TestRuntime v;
        ToolkitSettings::keepWhereTheGateAllows(v.rt, folder);
        // Until the answer is back on the main thread, nothing of the folder is read or written.
        EXPECT_TRUE(toolkitSettingsFile().startsWith(QStringLiteral("/dev/null/")))
            << toolkitSettingsFile().toStdString();
        openAndCloseAFileDialog(scratch.path);
        EXPECT_EQ(testing::treeSnapshot(scratch.path), before);
        v.exec.runUntilIdle();

        openAndCloseAFileDialog(scratch.path);
        if (c.allowed) {
            EXPECT_EQ(toolkitSettingsFile().toStdString(), (folder / "QtProject.conf").string());
            EXPECT_NE(testing::fileText(folder / c.written).find("[FileDialog]"), std::string::npos);
            EXPECT_FALSE(v.logSink->contains("are not used"));
        } else {
            EXPECT_TRUE(toolkitSettingsFile().startsWith(QStringLiteral("/dev/null/")));
            EXPECT_EQ(testing::treeSnapshot(scratch.path), before);
            EXPECT_EQ(v.logSink->count((folder / "QtProject.conf").string() + " are not used"), 1u);
        }
    }
    // Back where the rest of the program's tests keep it: their own configuration folder.
    const QString standard = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, standard);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, standard);
    if (skipped > 0) GTEST_SKIP() << skipped << " cases need root to make another user's file";
}

}  // namespace
}  // namespace vtl
