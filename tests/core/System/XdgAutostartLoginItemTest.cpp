// The login item over a real autostart file in a temporary config folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>

#include "core/MonitorTestSupport.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program an Exec value starts, read the way a desktop reads it: string escapes first,
// then the argument's quoting, then the field codes.
std::string programOfExec(const std::string& value) {
    std::string s;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            s += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
        } else {
            s += value[i];
        }
    }
    std::string arg;
    if (!s.empty() && s[0] == '"') {
        std::size_t i = 1;
        for (; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) ++i;
            arg += s[i];
        }
        EXPECT_EQ(i + 1, s.size()) << "text after the quoted program: " << value;
    } else {
        EXPECT_EQ(s.find_first_of(" \t\"'\\"), std::string::npos) << "unquoted reserved character: " << value;
        arg = s;
    }
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        out += arg[i];
        if (arg[i] == '%') {
            EXPECT_TRUE(i + 1 < arg.size() && arg[i + 1] == '%') << "a field code in " << value;
            ++i;
        }
    }
    return out;
}

std::string execLine(const fs::path& entry) {
    std::istringstream in(readFile(entry));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return {};
}

TEST(XdgAutostartLoginItem, RoundTripsProgramPathsThroughARealAutostartFile) {
    const char* programs[] = {
        "/usr/bin/Vantorel",  "/opt/My Apps/Vantorel",   "/home/a\"b$c`d\\e/x'y/Vantorel",
        "/opt/100%/Vantorel", "/srv/tab\there/Vantorel",
    };
    monitortest::TempRoot tmp;
    const fs::path folder = tmp.path / "config with spaces" / "autostart";
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        XdgAutostartLoginItem item(folder, program);
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
        item.registerItem();
        EXPECT_EQ(item.status(), LoginItem::Status::enabled);
        EXPECT_EQ(item.file(), folder / "com.vantorel.app.desktop");
        EXPECT_EQ(programOfExec(execLine(item.file())), program);
        const std::string check = "desktop-file-validate '" + item.file().string() + "' 2>&1";
        FILE* p = ::popen(check.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string complaints;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) complaints += buf;
        EXPECT_EQ(::pclose(p), 0) << complaints;
        EXPECT_EQ(complaints, "");
        // A data file of the user's: as readable as the umask makes new files.
        const mode_t umask = ::umask(0);
        ::umask(umask);
        EXPECT_EQ(fs::status(item.file()).permissions() & fs::perms::all, fs::perms(0666 & ~umask));

        item.unregisterItem();
        EXPECT_FALSE(fs::exists(item.file()));
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
        EXPECT_NO_THROW(item.unregisterItem());  // nothing to remove is no error
    }
}

TEST(XdgAutostartLoginItem, AnEntryTheDesktopSwitchedOffIsNotEnabledUntilRegisteredAgain) {
    struct Case {
        const char* entry;
        LoginItem::Status status;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/usr/bin/Vantorel\nHidden = true\n",
         LoginItem::Status::notRegistered},
        // GNOME's settings switch an entry off this way and keep the file.
        {"[Desktop Entry]\nExec=/usr/bin/Vantorel\nX-GNOME-Autostart-enabled=false\n",
         LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled = false\n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=true\nHidden=false\n", LoginItem::Status::enabled},
        // Keys of another group do not count.
        {"[Desktop Entry]\nExec=x\n[Desktop Action other]\nHidden=true\nX-GNOME-Autostart-enabled=false\n",
         LoginItem::Status::enabled},
    };
    monitortest::TempRoot tmp;
    XdgAutostartLoginItem item(tmp.path, "/usr/bin/Vantorel");
    for (const Case& c : cases) {
        std::ofstream(item.file()) << c.entry;
        EXPECT_EQ(item.status(), c.status) << c.entry;
        // Switching on writes the whole entry again, switched on.
        item.registerItem();
        EXPECT_EQ(item.status(), LoginItem::Status::enabled) << c.entry;
    }
}

TEST(XdgAutostartLoginItem, AFolderThatCannotBeMadeIsAReadableError) {
    monitortest::TempRoot tmp;
    std::ofstream(tmp.path / "plain-file") << "x";
    XdgAutostartLoginItem item(tmp.path / "plain-file" / "autostart", "/usr/bin/Vantorel");
    try {
        item.registerItem();
        FAIL() << "registering under a plain file succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("plain-file/autostart/com.vantorel.app.desktop"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST(XdgAutostartLoginItem, StandardFolderFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/some config", 1);
    EXPECT_EQ(XdgAutostartLoginItem::standardFolder(), fs::path("/tmp/some config/autostart"));
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    const char* home = std::getenv("HOME");
    EXPECT_EQ(XdgAutostartLoginItem::standardFolder(),
              (home && *home ? fs::path(home) / ".config" : fs::path("/tmp")) / "autostart");
    if (saved)
        ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// Something other than a regular file under the entry's name (put there by the user or another
// program) is no entry: the status comes at once, never waiting for a FIFO's writer, the name is
// said once in the log however often the status is asked, and the thing stays as it is, also
// when launching at login is switched on or off (switching off takes away the user's own link,
// as ever, and leaves what it led to).
TEST(XdgAutostartLoginItem, AnythingButARegularFileIsNamedOnceAndLeftAsItIs) {
    const struct {
        const char* name;
        std::function<void(const fs::path& entry)> make;
    } cases[] = {
        {"a FIFO", [](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); }},
        {"the user's link to a FIFO",
         [](const fs::path& entry) {
             ASSERT_EQ(::mkfifo((entry.parent_path() / "pipe").c_str(), 0644), 0);
             fs::create_symlink("pipe", entry);
         }},
        {"a socket",
         [](const fs::path& entry) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, entry.c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitortest::TempRoot tmp;
        testing::TestRuntime v;
        XdgAutostartLoginItem item(tmp.path, "/usr/bin/Vantorel", &v.log);
        c.make(item.file());
        const auto kind = fs::symlink_status(item.file()).type();
        auto asked = std::async(std::launch::async, [&item] { return item.status(); });
        if (asked.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Held by a FIFO with no writer: one opened here lets it go, so the test can end.
            const int writer = ::open(item.file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            asked.wait();
            FAIL() << "asking the status waited for a writer";
        }
        EXPECT_EQ(asked.get(), LoginItem::Status::notRegistered);
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
        EXPECT_THROW(item.registerItem(), std::runtime_error);
        EXPECT_EQ(fs::symlink_status(item.file()).type(), kind);
        EXPECT_EQ(v.logSink->count(item.file().string() + " is not used"), 1u);
        if (kind == fs::file_type::symlink) {
            EXPECT_NO_THROW(item.unregisterItem());
            EXPECT_FALSE(fs::exists(fs::symlink_status(item.file())));
            EXPECT_TRUE(fs::is_fifo(tmp.path / "pipe"));
        } else {
            EXPECT_THROW(item.unregisterItem(), std::runtime_error);
            EXPECT_EQ(fs::symlink_status(item.file()).type(), kind);
        }
    }
}

}  // namespace
}  // namespace vtl
