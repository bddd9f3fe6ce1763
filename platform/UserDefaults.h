#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Log.h"

namespace vtl {

// The application's key-value settings store. "Data" values (bytes such as a JSON document)
// are stored as strings.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual std::vector<std::string> keys() const = 0;

    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::string> data(const std::string& key) const { return string(key); }
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
};

class MemoryUserDefaults final : public UserDefaults {
  public:
    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
};

// A JSON object in one file, rewritten atomically (temp file, fsync, rename) on each change.
// A missing file reads as empty; an unreadable one reads as empty and is moved aside to
// "<name>.corrupt" before anything overwrites it.
class JsonFileUserDefaults final : public UserDefaults {
  public:
    JsonFileUserDefaults(std::filesystem::path file, Log& log);
    // $XDG_CONFIG_HOME/vantorel/defaults.json (or ~/.config/...).
    static std::filesystem::path standardPath();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override;

    const std::filesystem::path& file() const { return file_; }

  private:
    void saveLocked();

    std::filesystem::path file_;
    Logger log_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    bool corruptPending_ = false;
};

}  // namespace vtl
