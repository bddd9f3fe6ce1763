/*
 * Formats log records for three sinks and routes every Log write through a minimum-level filter to
 * one shared sink. Stderr gets one text line per record, and journald gets a structured entry with
 * the subsystem and category as their own fields. The memory sink keeps copies under a mutex.
 */
#include "platform/Log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdio>

namespace vtl {

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "default";
        case LogLevel::error: return "error";
    }
    // Covers a value outside the four enumerators.
    return "default";
}

void StderrLogSink::write(const LogRecord& r) {
    std::string line = fmt::format("[{}:{}] {}: {}\n", r.subsystem, r.category, logLevelName(r.level), r.message);
    // The whole line is formatted first so one fwrite carries it, e.g. "[sub:app] error: text\n".
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void JournaldLogSink::write(const LogRecord& r) {
    int priority = LOG_NOTICE;
    switch (r.level) {
        case LogLevel::debug: priority = LOG_DEBUG; break;
        case LogLevel::info: priority = LOG_INFO; break;
        case LogLevel::notice: priority = LOG_NOTICE; break;
        case LogLevel::error: priority = LOG_ERR; break;
    }
    // The message and names pass as %s arguments, never as the format, so a '%' in them prints as
    // is.
    sd_journal_send("MESSAGE=%s", r.message.c_str(), "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=vantorel",
                    "VANTOREL_SUBSYSTEM=%s", r.subsystem.c_str(), "VANTOREL_CATEGORY=%s", r.category.c_str(), nullptr);
}

void MemoryLogSink::write(const LogRecord& r) {
    std::lock_guard lock(mutex_);
    records_.push_back(r);
}

std::vector<LogRecord> MemoryLogSink::records() const {
    std::lock_guard lock(mutex_);
    // A copy is taken under the lock, so callers read it without holding the mutex.
    return records_;
}

bool MemoryLogSink::contains(std::string_view text) const { return count(text) > 0; }

// Counts records that contain text at least once, not occurrences; an empty text matches every
// record.
std::size_t MemoryLogSink::count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& r : records_)
        if (r.message.find(text) != std::string::npos) ++n;
    return n;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void Logger::write(LogLevel level, std::string message) const { log_->write(level, category_, std::move(message)); }

std::shared_ptr<LogSink> Log::systemSink() {
    struct stat st {};
    // Journald is chosen only when that path exists and is a socket; a missing path or a plain
    // file falls back to stderr.
    if (::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode))
        return std::make_shared<JournaldLogSink>();
    return std::make_shared<StderrLogSink>();
}

void Log::write(LogLevel level, const std::string& category, std::string message) {
    // The enum order makes this a threshold: with the minimum at notice, debug and info are
    // dropped. The default, debug, keeps all.
    if (level < minimum_) return;
    sink_->write(LogRecord{level, subsystem_, category, std::move(message)});
}

}  // namespace vtl
