#pragma once
#include <QCollator>
#include <QLocale>
#include <mutex>

#include "platform/TextCollator.h"

namespace vtl {

// The order of a locale's collation (the system's by default, which follows LC_COLLATE),
// case ignored.
class QtTextCollator final : public TextCollator {
  public:
    explicit QtTextCollator(const QLocale& locale = QLocale::system().collation());
    void rank(std::span<const std::string_view> texts, std::vector<std::uint32_t>& out) const override;

  private:
    // One collator, used by one caller at a time.
    mutable std::mutex mutex_;
    mutable QCollator collator_;
};

}  // namespace vtl
