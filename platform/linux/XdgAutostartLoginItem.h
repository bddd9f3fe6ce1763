#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Log.h"
#include "platform/LoginItem.h"

namespace vtl {

// The login item as an XDG autostart entry, <folder>/com.vantorel.app.desktop. It is enabled
// while that file exists and does not say Hidden=true (the desktop's own way to switch an
// entry off). Registering writes the file atomically; unregistering removes it; both through
// the write gate. Something other than a regular file under the name (a FIFO) is no entry: it
// is not read, said once in the log, and left as it is.
class XdgAutostartLoginItem final : public LoginItem {
  public:
    static constexpr std::string_view kFileName = "com.vantorel.app.desktop";

    // `program` is the absolute path the entry starts; `log`, if any, hears of an entry that
    // is not used.
    XdgAutostartLoginItem(std::filesystem::path folder, std::string program, Log* log = nullptr);
    // $XDG_CONFIG_HOME/autostart (~/.config/autostart).
    static std::filesystem::path standardFolder();

    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;

    std::filesystem::path file() const { return folder_ / kFileName; }
    // `program` as the value of an Exec key: quoted where the desktop-entry rules ask for it,
    // with field-code and string escapes.
    static std::string execValue(std::string_view program);

  private:
    std::filesystem::path folder_;
    std::string program_;
    std::optional<Logger> log_;
    mutable std::mutex saidMutex_;
    mutable bool saidNotAFile_ = false;
};

}  // namespace vtl
