#include "platform/BoundedJson.h"

#include <string>

namespace vtl {

namespace {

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
    DepthCheck check{maxDepth};
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &check))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace vtl
