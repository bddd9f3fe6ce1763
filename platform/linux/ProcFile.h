#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtl {

// A /proc or /sys file read again and again: opened once, then read from its start with pread,
// which spares the path lookup, the open and the close of every read (the kernel writes such a
// file's text anew for each read from offset 0). Any other file, as in a fixture tree, is opened
// for every read, so a file replaced or removed meanwhile is seen as it is now. Not safe for
// concurrent use: each owner reads from one thread at a time.
class ProcFile {
  public:
    explicit ProcFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~ProcFile();
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;

    // The whole text, valid until the next read; nothing when the file cannot be opened or read.
    // A file that could not be opened is tried again next time.
    std::optional<std::string_view> read(std::size_t limit = 1 << 20);
    const std::filesystem::path& path() const { return path_; }
    // Why the last read failed ("Input/output error", "not a regular file"); empty after one
    // that worked.
    const std::string& failure() const { return failure_; }
    // Whether the descriptor is kept between reads.
    bool keepsDescriptor() const { return keep_; }

  private:
    void close();

    std::filesystem::path path_;
    int fd_ = -1;
    bool keep_ = false;
    // Kept between reads and never cleared: a read writes over it, so a tick fills no bytes
    // that the kernel then overwrites.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::string failure_;
};

}  // namespace vtl
