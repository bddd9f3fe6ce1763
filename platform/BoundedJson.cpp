#include "platform/BoundedJson.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace vtl {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the JSON number at `at` (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?), or
// nothing when none starts there whole.
std::optional<std::size_t> numberEnd(std::string_view text, std::size_t at) {
    std::size_t i = at;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return std::nullopt;
    }
    return i;
}

// Whether a JSON number (as numberEnd found it) is too large for a double, beyond ±1.8e308,
// which the parser refuses. One too small to tell from zero is no fault: the parser reads it
// as zero or nearly.
bool overflows(std::string_view number) {
    double value = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc::result_out_of_range)
        return false;
    // Out of range on one side or the other: the value is 0.d... times 10 to the power of
    // `place` plus the exponent, which is far above zero for an overflow, far below for an
    // underflow.
    std::size_t i = number.starts_with('-') ? 1 : 0;
    const std::size_t integerStart = i;
    while (i < number.size() && isDigit(number[i])) ++i;
    const std::string_view integer = number.substr(integerStart, i - integerStart);
    std::string_view fraction;
    if (i < number.size() && number[i] == '.') {
        const std::size_t fractionStart = ++i;
        while (i < number.size() && isDigit(number[i])) ++i;
        fraction = number.substr(fractionStart, i - fractionStart);
    }
    std::int64_t place = 0;
    if (integer != "0") {
        place = std::int64_t(integer.size());  // JSON writes no leading zeros
    } else {
        const std::size_t first = fraction.find_first_not_of('0');
        if (first == std::string_view::npos) return false;  // zero
        place = -std::int64_t(first);
    }
    std::int64_t exponent = 0;
    if (i < number.size()) {  // 'e' or 'E', a sign perhaps, digits
        const bool negative = number[++i] == '-';
        if (number[i] == '+' || number[i] == '-') ++i;
        for (; i < number.size(); ++i)
            exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    return place + exponent > 0;
}

// `text` with each number beyond a double written as the largest double on its side, so that
// one such number (1e999, which a hand-edited file may hold) costs no other value; nothing
// when there is none. Strings are passed over as they are.
std::optional<std::string> withOverflowsBounded(std::string_view text) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && !isDigit(c)) continue;
        const auto end = numberEnd(text, i);
        if (!end) continue;
        const std::string_view number = text.substr(i, *end - i);
        if (overflows(number)) {
            if (!out) out.emplace();
            out->append(text.substr(copied, i - copied));
            out->append(number.starts_with('-') ? "-1.7976931348623157e308" : "1.7976931348623157e308");
            copied = *end;
        }
        i = *end - 1;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

// A first pass that builds nothing and stops at the first level past the limit, so that the
// real parse never sees such a document.
struct DepthCheck {
    std::size_t limit;
    std::size_t depth = 0;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(nlohmann::json::number_integer_t) { return true; }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
    bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool key(std::string&) { return true; }
    bool start_object(std::size_t) { return ++depth <= limit; }
    bool end_object() {
        --depth;
        return true;
    }
    bool start_array(std::size_t) { return ++depth <= limit; }
    bool end_array() {
        --depth;
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }
};

}  // namespace

nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxDepth) {
    const std::optional<std::string> bounded = withOverflowsBounded(text);
    if (bounded) text = *bounded;
    DepthCheck check{maxDepth};
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &check))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace vtl
