/*
 * Parses the "Key: value" lines of a meminfo file into ten optional fields and caches the last
 * result. read returns the cached values while they are no older than maxAge by the clock;
 * otherwise it reads the file again. readFresh always reads the file. Every read goes through
 * readFileLocked, which counts it and then replaces or clears the cache, and one mutex guards all
 * of this state.
 */
#include "platform/linux/LinuxMeminfo.h"

#include <charconv>

#include "platform/linux/SysFs.h"

namespace vtl {

LinuxMeminfo::LinuxMeminfo(std::filesystem::path path, const Clock* clock) : clock_(clock), file_(std::move(path)) {}

LinuxMeminfo::Values LinuxMeminfo::parse(std::string_view text) {
    Values v;
    struct Field {
        std::string_view key;
        std::optional<std::uint64_t> Values::*member;
    };
    // Each entry maps a key to the optional member it fills, so a field missing from the text
    // stays empty.
    static constexpr Field fields[] = {
        {"MemTotal", &Values::memTotal},         {"MemFree", &Values::memFree},
        {"MemAvailable", &Values::memAvailable}, {"Unevictable", &Values::unevictable},
        {"KernelStack", &Values::kernelStack},   {"PageTables", &Values::pageTables},
        {"SUnreclaim", &Values::sUnreclaim},     {"Zswap", &Values::zswap},
        {"SwapTotal", &Values::swapTotal},       {"SwapFree", &Values::swapFree},
    };
    // The fields wanted come in the first half of the file: the rest is not looked at once
    // each has been seen.
    constexpr unsigned kAll = (1u << std::size(fields)) - 1;
    // Bit i is set once fields[i] has been seen; with ten fields kAll is 1023.
    unsigned seen = 0;
    sysfs::forEachLine(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        const std::string_view key = line.substr(0, colon);
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            const Field& f = fields[i];
            if (f.key != key) continue;
            // The field is marked seen even when its number fails to parse, so a bad value does
            // not keep the scan going.
            seen |= 1u << i;
            const std::string_view rest = sysfs::trim(line.substr(colon + 1));
            std::uint64_t kb = 0;
            // from_chars stops at the space before "kB", so "16384 kB" stores 16384.
            if (auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb); ec == std::errc())
                v.*f.member = kb;
            break;
        }
        // Returning false ends forEachLine once all ten keys have been found.
        return seen != kAll;
    });
    return v;
}

std::optional<LinuxMeminfo::Values> LinuxMeminfo::read(Duration maxAge) {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_ ? clock_->continuousNow() : TimePoint{};
    // The cache is used only with a clock and only if time has not gone backwards since the last
    // read; without a clock, every call reads the file.
    if (clock_ && last_ && now - readAt_ <= maxAge && now >= readAt_) return last_;
    return readFileLocked(now);
}

std::optional<LinuxMeminfo::Values> LinuxMeminfo::readFresh() {
    std::lock_guard lock(mutex_);
    return readFileLocked(clock_ ? clock_->continuousNow() : TimePoint{});
}

std::optional<LinuxMeminfo::Values> LinuxMeminfo::readFileLocked(TimePoint now) {
    ++fileReads_;
    const auto text = file_.read();
    if (!text) {
        // A failed read clears the cache, so a later read() cannot return older values.
        last_.reset();
        return std::nullopt;
    }
    last_ = parse(*text);
    readAt_ = now;
    return last_;
}

std::string LinuxMeminfo::failure() const {
    std::lock_guard lock(mutex_);
    return file_.failure();
}

std::size_t LinuxMeminfo::fileReads() const {
    std::lock_guard lock(mutex_);
    return fileReads_;
}

}  // namespace vtl
