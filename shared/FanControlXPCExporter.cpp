/*
 * Turns one FanControlXPC object into a listener handler. Each body is decoded into a request and
 * the matching method is called. Its callback then encodes the answer and sends it through the
 * XPCReply. Returning false for a body that does not decode makes the listener close that
 * connection.
 */
#include "shared/FanControlXPCExporter.h"

#include "shared/FanControlXPCCodec.h"

namespace vtl {

xpc::XPCListener::Handler FanControlXPCExporter::handler(FanControlXPC& exported) {
    // exported is captured by reference, so it must outlive every listener that calls this
    // handler.
    return [&exported](std::vector<std::uint8_t> body, xpc::XPCReply reply) {
        auto request = FanControlXPCCodec::decodeRequest(body);
        if (!request) return false;
        auto op = request->operation;
        switch (op) {
            case FanControlOperation::writeFanKey:
                exported.writeFanKey(std::move(request->key), request->value, request->isFloat,
                                     [reply](bool ok, std::optional<std::string> message) {
                                         reply.send(FanControlXPCCodec::encodeResult(FanControlOperation::writeFanKey,
                                                                                     {ok, std::move(message)}));
                                     });
                break;
            case FanControlOperation::restoreAuto:
                exported.restoreAuto([reply](bool ok, std::optional<std::string> message) {
                    reply.send(
                        FanControlXPCCodec::encodeResult(FanControlOperation::restoreAuto, {ok, std::move(message)}));
                });
                break;
            case FanControlOperation::status:
                exported.status([reply](std::map<std::string, std::string> status) {
                    reply.send(FanControlXPCCodec::encodeStatus(status));
                });
                break;
            case FanControlOperation::ping:
                exported.ping([reply](std::string text) { reply.send(FanControlXPCCodec::encodePing(text)); });
                break;
        }
        return true;
    };
}

}  // namespace vtl
