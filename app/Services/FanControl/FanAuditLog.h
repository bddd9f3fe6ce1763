#pragma once
// The application's own record of every fan write it makes on the user's behalf: one line of
// six tab-separated fields (UTC time, action, key, value, result, model), appended to
// $XDG_DATA_HOME/Vantorel/fan-audit.log and never truncated. Fields are escaped, so that no
// text (a model name with a tab, say) can break a line or forge another. Lines are appended on
// the log's own writer thread, in order: the fan controller runs on the GUI thread, and the
// file is in the user's home folder, which may be slow or hung.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Services/FanControl/FanControlWriter.h"
#include "platform/async/Clock.h"
#include "platform/async/WriterThread.h"

namespace vtl {

class FanAuditLog {
  public:
    // No path: nowhere to write (lines are lost, never sent to a shared folder).
    FanAuditLog(std::optional<std::filesystem::path> path, const Clock& clock)
        : path_(std::move(path)), clock_(clock) {}

    // $XDG_DATA_HOME/Vantorel/fan-audit.log, or ~/.local/share/...; nothing without either.
    static std::optional<std::filesystem::path> standardPath();

    // The line as written, without its line feed.
    static std::string line(WallTime time, std::string_view action, std::string_view key,
                            std::optional<std::int64_t> value, const FanWriteResult& result, std::string_view model);
    // Backslash, tab, line breaks and other control characters written as escapes.
    static std::string field(std::string_view text);

    // Returns the line, stamped now and written soon after; a file that cannot be written loses
    // it silently.
    std::string append(std::string_view action, std::string_view key, std::optional<std::int64_t> value,
                       const FanWriteResult& result, std::string_view model);
    // Returns once every line appended before the call is written (or lost).
    void flush() { writer_.flush(); }

    const std::optional<std::filesystem::path>& path() const { return path_; }

  private:
    std::optional<std::filesystem::path> path_;
    const Clock& clock_;
    // Going, it writes the lines still waiting: the last hand-back of a program that quits is
    // recorded too.
    WriterThread writer_;
};

}  // namespace vtl
