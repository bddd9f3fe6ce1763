#pragma once
// How the fan controller reads fan speeds and writes fan keys, and what a write came to.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vtl {

class FanWriteResult {
  public:
    // `sent`: the write went to the helper and is not done until it answers.
    enum class Kind { ok, notPermitted, unsupported, failed, sent };

    static FanWriteResult ok() { return FanWriteResult(Kind::ok, 0); }
    static FanWriteResult sent() { return FanWriteResult(Kind::sent, 0); }
    static FanWriteResult notPermitted() { return FanWriteResult(Kind::notPermitted, 0); }
    static FanWriteResult unsupported() { return FanWriteResult(Kind::unsupported, 0); }
    // The kernel call failed with this return code.
    static FanWriteResult failed(std::int32_t kernelReturn) { return FanWriteResult(Kind::failed, kernelReturn); }

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }
    bool isOK() const { return kind_ == Kind::ok; }
    // Done, or on its way with its answer to come.
    bool isAccepted() const { return kind_ == Kind::ok || kind_ == Kind::sent; }

    // "ok", "notPermitted", "unsupported", "failed(-536870207)", "sent".
    std::string text() const {
        switch (kind_) {
            case Kind::ok: return "ok";
            case Kind::notPermitted: return "notPermitted";
            case Kind::unsupported: return "unsupported";
            case Kind::failed: return "failed(" + std::to_string(code_) + ")";
            case Kind::sent: return "sent";
        }
        return "failed(" + std::to_string(code_) + ")";
    }
    bool operator==(const FanWriteResult& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::failed || code_ == other.code_);
    }

  private:
    FanWriteResult(Kind k, std::int32_t c) : kind_(k), code_(c) {}
    Kind kind_;
    std::int32_t code_;
};

// What became of a write that was `sent`: the helper's answer, or why none came.
struct FanWriteAnswer {
    FanWriteResult result = FanWriteResult::notPermitted();
    std::string key;
    std::int64_t value = 0;
    // The helper's own words, or why no answer came.
    std::string message;
    // The helper holds its connection but gave no answer in time.
    bool unanswered = false;
};

class FanControlWriter {
  public:
    // Runs once, on the main thread, with the answer to a write the call reported as `sent`.
    using Answered = std::function<void(const FanWriteAnswer&)>;

    virtual ~FanControlWriter() = default;
    // 0 when it cannot be read.
    virtual int fanCount() = 0;
    // The key's value decoded by its type; nothing when it cannot be read.
    virtual std::optional<double> readRPM(std::string_view key) = 0;
    // A raw byte such as a fan mode. Any result but `sent` is final and `answered` is not called.
    virtual FanWriteResult writeByte(std::string_view key, std::uint8_t value, Answered answered = {}) = 0;
    // A speed, encoded by the key's data type; answered as writeByte.
    virtual FanWriteResult writeRPM(std::string_view key, double rpm, Answered answered = {}) = 0;
};

}  // namespace vtl
