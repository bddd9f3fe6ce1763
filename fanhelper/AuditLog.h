#pragma once
// The helper's root-owned audit log: one line per write, refusal and restore, "<UTC time>  <text>".
// Append-only, never truncated, never through a symlink; failures are ignored so that auditing
// never stops the operation it records. The file stays open, so that a restore still gets its
// line when the process is out of descriptors; once the file is rotated away (renamed or
// removed), the next line reopens the path.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/async/Clock.h"

namespace vtl {

class AuditLog {
  public:
    AuditLog(std::filesystem::path path, const Clock& clock) : path_(std::move(path)), clock_(clock) {}
    ~AuditLog();
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    void append(std::string_view text);
    const std::filesystem::path& path() const { return path_; }

    // 2026-03-01T12:00:00Z
    static std::string timestamp(WallTime t);
    // Client text fit for a log line: printable ASCII kept (backslash doubled), everything else
    // as \xHH, cut after `limit` bytes with "..." appended.
    static std::string escaped(std::string_view clientText, std::size_t limit = 16);

  private:
    // The file now at the path, opened or created; -1 when that fails.
    int openPath() const;

    std::filesystem::path path_;
    const Clock& clock_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace vtl
