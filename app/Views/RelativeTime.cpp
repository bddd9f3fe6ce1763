/*
 * Turns an age into a short, localized past-tense phrase with ICU's relative date formatter, using
 * the largest whole unit up to days. When ICU cannot format the phrase, it falls back to a fixed
 * English form.
 */
#include "Views/RelativeTime.h"

#include <unicode/ureldatefmt.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace vtl {

std::string relativeAgePhrase(std::chrono::seconds age, const QLocale& locale) {
    // Negative ages count as zero.
    const long long s = std::max<long long>(0, age.count());
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    long long count = s;
    // Integer division truncates: 3725 s gives 1 hour, 90000 s gives 1 day, and 59 s stays 59
    // seconds.
    if (s >= 86400) {
        unit = UDAT_REL_UNIT_DAY;
        count = s / 86400;
    } else if (s >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        count = s / 3600;
    } else if (s >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        count = s / 60;
    }
    // "C" has no words of its own: English.
    const QByteArray name = locale.language() == QLocale::C ? QByteArray("en") : locale.name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    URelativeDateTimeFormatter* formatter =
        ureldatefmt_open(name.constData(), nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, &status);
    std::array<UChar, 128> buffer{};
    int32_t length = 0;
    if (U_SUCCESS(status)) {
        // Negative: in the past; -0.0 keeps "0 sec. ago" in the past too.
        length = ureldatefmt_formatNumeric(formatter, -double(count), unit, buffer.data(), int32_t(buffer.size()),
                                           &status);
    }
    // The formatter may be null when opening it failed.
    if (formatter) ureldatefmt_close(formatter);
    // An ICU failure, an empty result or a length beyond the buffer all take the fallback, which
    // gives for instance "1 h ago".
    if (U_FAILURE(status) || length <= 0 || length > int32_t(buffer.size())) {
        static constexpr const char* kUnits[] = {"s", "min", "h", "d"};
        const int index = unit == UDAT_REL_UNIT_SECOND ? 0 : unit == UDAT_REL_UNIT_MINUTE ? 1 : unit == UDAT_REL_UNIT_HOUR ? 2 : 3;
        return fmt::format("{} {} ago", count, kUnits[index]);
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), length).toStdString();
}

}  // namespace vtl
