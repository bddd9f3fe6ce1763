#include "platform/linux/XdgAutostartLoginItem.h"

#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/FileSystem.h"
#include "platform/linux/ReadWatch.h"

namespace vtl {
namespace {

bool isReserved(char c) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    return reserved.find(c) != std::string_view::npos;
}

// An entry larger than this is none of ours, nor one a desktop's settings wrote.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// Hidden=true, or X-GNOME-Autostart-enabled=false (how GNOME's settings switch an entry off
// and keep it), in the [Desktop Entry] group.
bool isSwitchedOff(const std::string& entry) {
    std::istringstream in(entry);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
            return s;
        };
        const auto key = trim(std::string_view(line).substr(0, eq));
        const auto value = trim(std::string_view(line).substr(eq + 1));
        if (key == "Hidden" && value == "true") return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
    }
    return false;
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path folder, std::string program, Log* log)
    : folder_(std::move(folder)), program_(std::move(program)) {
    if (log) log_.emplace(log->category("LoginItem"));
}

std::filesystem::path XdgAutostartLoginItem::standardFolder() { return xdgConfigHome() / "autostart"; }

std::string XdgAutostartLoginItem::execValue(std::string_view program) {
    // Argument quoting first, then the escapes of every string value (which readers undo first).
    bool quote = program.empty();
    for (char c : program) quote = quote || isReserved(c);
    std::string arg;
    if (quote) arg += '"';
    for (char c : program) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
        arg += c;
        if (c == '%') arg += '%';  // a literal percent sign, not a field code
    }
    if (quote) arg += '"';
    std::string value;
    for (char c : arg) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

LoginItem::Status XdgAutostartLoginItem::status() const {
    // Opened without waiting, and used only as a regular file: a FIFO in its place would hold
    // the reader until someone writes to it. The desktop follows a link here, and so do we.
    const FileContents entry = readRegularFile(file(), kMaxEntryBytes, {.followLink = true, .owner = std::nullopt});
    if (entry.error == std::errc::no_such_file_or_directory || entry.error == std::errc::not_a_directory)
        return Status::notRegistered;
    // A socket is never opened: the kernel answers ENXIO for it.
    if (entry.error == ReadRefusal::notARegularFile || entry.error == std::errc::no_such_device_or_address) {
        // No desktop starts anything from it: named once, and left as it is.
        std::lock_guard lock(saidMutex_);
        if (log_ && !std::exchange(saidNotAFile_, true))
            log_->error("The autostart entry {} is not used: it is not a regular file", file().string());
        return Status::notRegistered;
    }
    // An entry we cannot read is still one the desktop finds.
    if (entry.error) return Status::enabled;
    return isSwitchedOff(entry.text) ? Status::notRegistered : Status::enabled;
}

void XdgAutostartLoginItem::registerItem() {
    if (program_.empty()) throw std::runtime_error("The program's own path is unknown, so it cannot start at login.");
    const std::string entry = fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vantorel\n"
        "Comment=System monitor at the top edge of the screen\n"
        "Exec={}\n"
        "Icon=com.vantorel.app\n"
        "Terminal=false\n",
        execValue(program_));
    if (auto error = writeFileAtomically(file(), entry, 0666))
        throw std::runtime_error(fmt::format("Could not write {}: {}", file().string(), error.message()));
}

void XdgAutostartLoginItem::unregisterItem() {
    sysfs::ReadWatch::writing(file());
    // Through the write gate: only this user's own entry (or own link) in a folder it allows.
    const WritableFolder folder = WritableFolder::reach(file(), {.lastLink = WritableFolder::Options::LastLink::take});
    std::error_code error = folder.error();
    if (error == std::errc::no_such_file_or_directory) return;  // no folder, no entry
    if (!error) error = folder.remove(folder.name());
    if (error) throw std::runtime_error(fmt::format("Could not remove {}: {}", file().string(), error.message()));
}

}  // namespace vtl
