#include "Services/FanControl/RoutingFanWriter.h"

#include <cmath>

namespace vtl {

RoutingFanWriter::RoutingFanWriter(Executor& main, std::unique_ptr<DirectSMCFanWriter> direct,
                                   std::shared_ptr<FanHelperInstaller> installer, bool directWrites)
    : main_(main), direct_(std::move(direct)), installer_(std::move(installer)), directWrites_(directWrites) {}

RoutingFanWriter::~RoutingFanWriter() { self_.reset(); }

int RoutingFanWriter::fanCount() { return direct_ ? direct_->fanCount() : 0; }

std::optional<double> RoutingFanWriter::readRPM(std::string_view key) {
    return direct_ ? direct_->readRPM(key) : std::nullopt;
}

bool RoutingFanWriter::routesToHelper() const {
    // A helper that went silent is still the route: what it is sent waits, in order, until it
    // runs again, and a write is never refused as if no helper were there.
    return installer_ && installer_->reachesHelperOverSocket() &&
           (installer_->state.value() == FanHelperInstaller::State::enabled || installer_->isSilent());
}

std::optional<FanWriteResult> RoutingFanWriter::writeToHelper(std::string_view key, std::int64_t value, bool isFloat,
                                                              Answered answered) {
    if (!routesToHelper()) return std::nullopt;
    auto weak = self_.weak();
    Executor* main = &main_;
    std::string k(key);
    // Both run off the main thread (or on it, for a deadline); only the main thread touches
    // the writer.
    auto report = [weak, main, answered = std::move(answered)](FanWriteAnswer answer) {
        main->post([weak, answered, answer = std::move(answer)] {
            auto* self = weak.get();
            if (!self) return;
            RoutingFanWriter& me = *self;
            if (answered)
                answered(answer);
            else if (!answer.result.isOK() && me.onAsyncError)
                me.onAsyncError(answer);
            me.settled();
        });
    };
    auto onError = [report, k, value](FanHelperInstaller::RequestFailure failure) {
        report({FanWriteResult::failed(kHelperUnreachable), k, value, std::move(failure.text), failure.unanswered});
    };
    bool sent = installer_->send(
        [report, k, value, isFloat](FanControlXPC& helper) {
            helper.writeFanKey(k, value, isFloat, [report, k, value](bool ok, std::optional<std::string> message) {
                report({ok ? FanWriteResult::ok() : FanWriteResult::notPermitted(), k, value, message.value_or(""),
                        false});
            });
        },
        onError);
    // The route is the helper, but it cannot be reached: the write fails, it is not made
    // behind the helper's back.
    if (!sent) {
        installer_->refresh();
        return FanWriteResult::failed(kHelperUnreachable);
    }
    ++pending_;
    return FanWriteResult::sent();
}

void RoutingFanWriter::settled() {
    if (pending_ > 0) --pending_;
    if (pending_ > 0) return;
    auto waiting = std::move(whenSettled_);
    whenSettled_.clear();
    for (auto& f : waiting) f();
}

void RoutingFanWriter::whenSettled(std::function<void()> done) {
    if (pending_ == 0) return done();
    whenSettled_.push_back(std::move(done));
}

FanWriteResult RoutingFanWriter::writeByte(std::string_view key, std::uint8_t value, Answered answered) {
    if (auto r = writeToHelper(key, value, false, std::move(answered))) return *r;
    if (!directWrites_) return FanWriteResult::notPermitted();
    return direct_ ? direct_->writeByte(key, value) : FanWriteResult::unsupported();
}

FanWriteResult RoutingFanWriter::writeRPM(std::string_view key, double rpm, Answered answered) {
    if (routesToHelper()) {
        // No whole number stands for a speed that is not finite: nothing is sent.
        if (!std::isfinite(rpm) || std::fabs(rpm) >= 9.2e18) return FanWriteResult::unsupported();
        if (auto r = writeToHelper(key, static_cast<std::int64_t>(std::round(rpm)), true, std::move(answered)))
            return *r;
    }
    if (!directWrites_) return FanWriteResult::notPermitted();
    return direct_ ? direct_->writeRPM(key, rpm) : FanWriteResult::unsupported();
}

}  // namespace vtl
