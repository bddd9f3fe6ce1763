#pragma once
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vtl {

inline constexpr std::string_view kLogSubsystem = "com.vantorel.app";

// "default" is the unified log's middle level; `notice` writes it.
enum class LogLevel { debug, info, notice, error };
std::string_view logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

class StderrLogSink final : public LogSink {
  public:
    void write(const LogRecord& record) override;
};

class JournaldLogSink final : public LogSink {
  public:
    void write(const LogRecord& record) override;
};

// Keeps every record for tests to read.
class MemoryLogSink final : public LogSink {
  public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    bool contains(std::string_view text) const;
    std::size_t count(std::string_view text) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

class Log;

// One category of the log. Messages carry only public values: never pass a secret.
class Logger {
  public:
    Logger(Log& log, std::string category) : log_(&log), category_(std::move(category)) {}

    template <class... A>
    void debug(fmt::format_string<A...> f, A&&... a) const {
        write(LogLevel::debug, fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A>
    void info(fmt::format_string<A...> f, A&&... a) const {
        write(LogLevel::info, fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A>
    void notice(fmt::format_string<A...> f, A&&... a) const {
        write(LogLevel::notice, fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A>
    void error(fmt::format_string<A...> f, A&&... a) const {
        write(LogLevel::error, fmt::format(f, std::forward<A>(a)...));
    }

    void write(LogLevel level, std::string message) const;
    const std::string& category() const { return category_; }

  private:
    Log* log_;
    std::string category_;
};

// The process's log, under one subsystem. Thread-safe.
class Log {
  public:
    explicit Log(std::shared_ptr<LogSink> sink, std::string subsystem = std::string(kLogSubsystem))
        : sink_(std::move(sink)), subsystem_(std::move(subsystem)) {}
    // journald when its socket exists, else stderr.
    static std::shared_ptr<LogSink> systemSink();

    Logger category(std::string name) { return Logger(*this, std::move(name)); }
    void write(LogLevel level, const std::string& category, std::string message);
    // Records below this level are dropped (debug is dropped unless VANTOREL_DEBUG is set).
    void setMinimumLevel(LogLevel level) { minimum_ = level; }

  private:
    std::shared_ptr<LogSink> sink_;
    std::string subsystem_;
    LogLevel minimum_ = LogLevel::debug;
};

}  // namespace vtl
