/*
 * Client side of FanControlXPC. Each call encodes a request, sends it on connection_ and decodes
 * the reply that comes back before calling the caller's callback. When no body arrives or it fails
 * to decode, the error handler gets a short reason instead, and the caller's callback is not
 * called.
 */
#include "shared/FanControlXPCProxy.h"

#include "shared/FanControlXPCCodec.h"

namespace vtl {

namespace {
const char* kLost = "connection interrupted";
const char* kGarbled = "reply could not be decoded";

// Only the operation is set. The other fields keep their defaults, which encodeRequest does not
// write for these operations.
FanControlRequest only(FanControlOperation op) {
    FanControlRequest r;
    r.operation = op;
    return r;
}

// With no error handler set, a failure is dropped and neither callback runs.
void fail(const std::function<void(std::string)>& handler, const char* why) {
    if (handler) handler(why);
}
}  // namespace

void FanControlXPCProxy::writeFanKey(std::string key, std::int64_t value, bool isFloat, ResultReply reply) {
    FanControlRequest req{FanControlOperation::writeFanKey, std::move(key), value, isFloat};
    // errorHandler_ is captured by value, so a handler set after this call is not used for this
    // request.
    connection_->send(FanControlXPCCodec::encodeRequest(req), [err = errorHandler_, reply](auto body) {
        if (!body) return fail(err, kLost);
        // decodeResult checks the reply tag against writeFanKey, so the reply of another operation
        // counts as garbled.
        auto r = FanControlXPCCodec::decodeResult(FanControlOperation::writeFanKey, *body);
        if (!r) return fail(err, kGarbled);
        reply(r->ok, std::move(r->message));
    });
}

void FanControlXPCProxy::restoreAuto(ResultReply reply) {
    connection_->send(FanControlXPCCodec::encodeRequest(only(FanControlOperation::restoreAuto)),
                      [err = errorHandler_, reply](auto body) {
                          if (!body) return fail(err, kLost);
                          auto r = FanControlXPCCodec::decodeResult(FanControlOperation::restoreAuto, *body);
                          if (!r) return fail(err, kGarbled);
                          reply(r->ok, std::move(r->message));
                      });
}

void FanControlXPCProxy::status(StatusReply reply) {
    connection_->send(FanControlXPCCodec::encodeRequest(only(FanControlOperation::status)),
                      [err = errorHandler_, reply](auto body) {
                          if (!body) return fail(err, kLost);
                          // decodeStatus also refuses duplicate keys and more than
                          // maxStatusEntries entries, and those failures are reported as garbled.
                          auto r = FanControlXPCCodec::decodeStatus(*body);
                          if (!r) return fail(err, kGarbled);
                          reply(std::move(*r));
                      });
}

void FanControlXPCProxy::ping(PingReply reply) {
    connection_->send(FanControlXPCCodec::encodeRequest(only(FanControlOperation::ping)),
                      [err = errorHandler_, reply](auto body) {
                          if (!body) return fail(err, kLost);
                          auto r = FanControlXPCCodec::decodePing(*body);
                          if (!r) return fail(err, kGarbled);
                          reply(std::move(*r));
                      });
}

}  // namespace vtl
