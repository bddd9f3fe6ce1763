#pragma once
// The helper's root-owned audit log: one line per write, refusal and restore, "<UTC time>  <text>".
// Opened append-only for every line, never truncated, never through a symlink; failures are
// ignored so that auditing never stops the operation it records.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/async/Clock.h"

namespace vtl {

class AuditLog {
  public:
    AuditLog(std::filesystem::path path, const Clock& clock) : path_(std::move(path)), clock_(clock) {}

    void append(std::string_view text) const;
    const std::filesystem::path& path() const { return path_; }

    // 2026-03-01T12:00:00Z
    static std::string timestamp(WallTime t);
    // Client text fit for a log line: printable ASCII kept (backslash doubled), everything else
    // as \xHH, cut after `limit` bytes with "..." appended.
    static std::string escaped(std::string_view clientText, std::size_t limit = 16);

  private:
    std::filesystem::path path_;
    const Clock& clock_;
};

}  // namespace vtl
