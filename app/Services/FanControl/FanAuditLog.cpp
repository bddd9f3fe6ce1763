/*
 * Builds and queues the audit lines. standardPath picks the file, and field escapes each free-text
 * field. line joins the six fields with tabs. append stamps the line with the clock's wall time,
 * queues the write on the writer thread and returns the text at once.
 */
#include "Services/FanControl/FanAuditLog.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/AppendOnlyFile.h"

namespace vtl {

std::optional<std::filesystem::path> FanAuditLog::standardPath() {
    std::filesystem::path base;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (data && data[0] == '/')
        base = data;
    else if (home && home[0] == '/')
        base = std::filesystem::path(home) / ".local" / "share";
    else
        return std::nullopt;
    return base / "Vantorel" / "fan-audit.log";
}

std::string FanAuditLog::field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, so bytes above 0x7F pass through as-is instead of reading as negative and
        // being escaped.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                // Remaining control bytes and DEL become \x plus two upper-case hex digits; 0x1B
                // gives \x1B.
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\x{:02X}", c);
                else
                    out += ch;
        }
    }
    return out;
}

std::string FanAuditLog::line(WallTime time, std::string_view action, std::string_view key,
                              std::optional<std::int64_t> value, const FanWriteResult& result, std::string_view model) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}", iso8601UTC(time), field(action), field(key),
                       value ? std::to_string(*value) : std::string("-"), result.text(), field(model));
}

std::string FanAuditLog::append(std::string_view action, std::string_view key, std::optional<std::int64_t> value,
                                const FanWriteResult& result, std::string_view model) {
    std::string text = line(clock_.wallNow(), action, key, value, result, model);
    // Path and text are copied into the task because it runs later on another thread. The line
    // feed goes only into the queued copy. With no path, the line is returned but never queued.
    if (path_) writer_.submit([path = *path_, text = text + "\n"] { appendLine(path, text, 0644); });
    return text;
}

}  // namespace vtl
