/*
 * Formats an errno value as its name and its words, or the words alone where no name is known.
 */
#include "platform/ErrorText.h"

#include <cstring>

namespace vtl {

std::string errorText(int error) {
    const char* name = ::strerrorname_np(error);
    const std::string words = std::strerror(error);
    return name ? std::string(name) + " (" + words + ")" : words;
}

std::string errorText(const std::error_code& error) {
    // On Linux both categories carry errno values, so they get the named form; another category's
    // numbers would name the wrong errno.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return errorText(error.value());
    return error.message();
}

}  // namespace vtl
