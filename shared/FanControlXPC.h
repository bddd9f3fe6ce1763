#pragma once
// The interface the fan helper serves and the application calls. Every operation answers
// only through its reply, which the server calls exactly once.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vtl {

class FanControlXPC {
  public:
    using ResultReply = std::function<void(bool ok, std::optional<std::string> message)>;
    using StatusReply = std::function<void(std::map<std::string, std::string>)>;
    using PingReply = std::function<void(std::string)>;

    virtual ~FanControlXPC() = default;
    // `isFloat`: the value is a speed in RPM rather than a raw byte such as a mode.
    virtual void writeFanKey(std::string key, std::int64_t value, bool isFloat, ResultReply reply) = 0;
    virtual void restoreAuto(ResultReply reply) = 0;
    virtual void status(StatusReply reply) = 0;
    virtual void ping(PingReply reply) = 0;
};

}  // namespace vtl
