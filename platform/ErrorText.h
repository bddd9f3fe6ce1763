#pragma once
// An error as an administrator looks it up: the errno's name and its words ("EIO (Input/output
// error)"); an error of another category by its words alone.
#include <string>
#include <system_error>

namespace vtl {

std::string errorText(int error);
std::string errorText(const std::error_code& error);

}  // namespace vtl
