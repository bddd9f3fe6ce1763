// Drives the fan helper's service with arbitrary requests, decoded as the socket decodes them,
// against the simulated SMC in virtual time: between requests time moves on (leases run out,
// restores are retried) and fan mode keys start or stop failing. Every request must get a reply
// its client can decode, no fan may be manual without the service counting it as forced, and
// the shutdown must leave every fan automatic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fanhelper/FanHelperService.h"
#include "platform/async/ManualExecutor.h"
#include "platform/sim/SimulatedSMC.h"
#include "platform/xpc/XPCReply.h"
#include "shared/FanControlXPCCodec.h"
#include "shared/FanControlXPCExporter.h"

using namespace vtl;

namespace {

struct Capture final : xpc::XPCReplyChannel {
    std::optional<std::vector<std::uint8_t>> body;
    void sendReply(std::uint64_t, std::vector<std::uint8_t> b) override { body = std::move(b); }
};

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    bool empty() const { return size == 0; }
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, size);
        std::span<const std::uint8_t> out(data, n);
        data += n;
        size -= n;
        return out;
    }
};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ManualClock clock;
    ManualExecutor exec(clock);
    InlineWorkerPool pool;
    Log log(std::make_shared<MemoryLogSink>());
    TableSysctlProvider sysctl({{"hw.model", SysctlValue::text("Mac14,12")}});
    auto smc = sim::SimulatedSMC::makeStandard();
    sim::SimulatedSMCService smcService(smc);
    FanHelperService::Config config;
    config.auditLogPath = "/dev/null";  // not a regular file: every line is formatted, none written
    FanHelperService service(exec, clock, pool, log, &smcService, sysctl, config);
    service.startup();
    auto handler = FanControlXPCExporter::handler(service);
    const std::size_t fans = smc->fanCount();

    auto send = [&](std::vector<std::uint8_t> body) {
        auto request = FanControlXPCCodec::decodeRequest(body);
        auto channel = std::make_shared<Capture>();
        bool accepted = handler(body, xpc::XPCReply(channel, 1));
        check(accepted == request.has_value());
        exec.runUntilIdle();
        if (!request) return;
        check(channel->body.has_value());
        std::span<const std::uint8_t> reply(*channel->body);
        switch (request->operation) {
            case FanControlOperation::writeFanKey:
            case FanControlOperation::restoreAuto:
                check(FanControlXPCCodec::decodeResult(request->operation, reply).has_value());
                break;
            case FanControlOperation::status: check(FanControlXPCCodec::decodeStatus(reply).has_value()); break;
            case FanControlOperation::ping: check(FanControlXPCCodec::decodePing(reply).has_value()); break;
        }
    };
    auto forcedFans = [&] {
        std::string forced;
        service.status([&](std::map<std::string, std::string> s) { forced = s["forcedFans"]; });
        return forced;
    };

    Input in{data, size};
    while (!in.empty()) {
        switch (in.byte() % 4) {
            case 0: {  // a body as it arrived
                std::size_t n = (std::size_t(in.byte()) << 8) | in.byte();
                auto bytes = in.take(n);
                send(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                break;
            }
            case 1: {  // a well-formed request, to reach the service's checks quickly
                static const char* const keys[] = {"F0Md", "F1Md", "F0Tg", "F1Tg", "F2Md", "F9Tg", "F0Mx", "B0AT"};
                FanControlRequest r;
                r.operation = FanControlOperation(1 + in.byte() % 4);
                r.key = keys[in.byte() % 8];
                std::int64_t value = 0;
                for (int i = 0; i < 8; ++i) value = (value << 8) | in.byte();
                r.value = (in.byte() & 1) ? value % 13000 : value;
                r.isFloat = in.byte() & 1;
                send(FanControlXPCCodec::encodeRequest(r));
                break;
            }
            case 2:  // time passes
                exec.advance(std::chrono::milliseconds(250) * in.byte());
                break;
            case 3: {  // a fan's mode key starts or stops failing
                std::uint8_t b = in.byte();
                smc->setKeyFailing("F" + std::to_string(b % fans) + "Md", b & 0x80);
                break;
            }
        }
        std::string forced = forcedFans();
        for (std::size_t i = 0; i < fans; ++i)
            if (smc->fan(i).mode == 1) check(forced.find(std::to_string(i)) != std::string::npos);
    }
    for (std::size_t i = 0; i < fans; ++i) smc->setKeyFailing("F" + std::to_string(i) + "Md", false);
    check(service.shutdownReleasing());
    for (std::size_t i = 0; i < fans; ++i) check(smc->fan(i).mode == 0);
    return 0;
}
