#pragma once
// A read that waits at a gate, as a file behind a hung bus or driver would; tests that block a
// source open every gate when they end, also when they fail.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/HostStatistics.h"
#include "platform/IORegistry.h"
#include "platform/NetworkInterfaces.h"
#include "platform/SMCBlockLayout.h"
#include "platform/SMCService.h"

namespace vtl::testing {

class Gate {
  public:
    void pass() const {
        ++reads;
        std::unique_lock lock(mutex_);
        // Only a read held at the gate counts as waiting: one passing an open gate is at work.
        if (open_) return;
        ++waiting;
        const auto opening = openings_;
        cv_.wait(lock, [&] { return openings_ != opening; });
    }
    // Opening releases every read held: they count as at work from that moment, not from when
    // their threads get to run, which on a loaded machine can be long after a test that waits
    // for the reads that can return has looked (and passed virtual time on without them). A
    // read released goes on even when the gate closes again before its thread runs.
    void setOpen(bool open) {
        {
            std::lock_guard lock(mutex_);
            if (open && !open_) {
                ++openings_;
                waiting = 0;
            }
            open_ = open;
        }
        cv_.notify_all();
    }
    mutable std::atomic<int> reads{0};
    mutable std::atomic<std::size_t> waiting{0};

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool open_ = true;
    std::size_t openings_ = 0;
};

// The kernel's host counters with the per-CPU load (/proc/stat) and the page counts
// (/proc/meminfo) read through gates.
class GatedHost final : public HostStatistics {
  public:
    GatedHost(std::unique_ptr<HostStatistics> inner, const Gate& cpu, const Gate& memory)
        : inner_(std::move(inner)), cpu_(cpu), memory_(memory) {}
    KernReturn processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) override {
        cpu_.pass();
        return inner_->processorLoadInfo(cpuCount, info);
    }
    KernReturn vmStatistics64(VMStatistics64& out) override {
        memory_.pass();
        return inner_->vmStatistics64(out);
    }
    KernReturn pageSize(std::uint64_t& out) override { return inner_->pageSize(out); }

  private:
    std::unique_ptr<HostStatistics> inner_;
    const Gate& cpu_;
    const Gate& memory_;
};

// The interfaces and their byte counters read through a gate.
class GatedNetwork final : public NetworkInterfaces {
  public:
    GatedNetwork(std::unique_ptr<NetworkInterfaces> inner, const Gate& gate) : inner_(std::move(inner)), gate_(gate) {}
    InterfaceAddressList read() override {
        gate_.pass();
        return inner_->read();
    }

  private:
    std::unique_ptr<NetworkInterfaces> inner_;
    const Gate& gate_;
};

// The SMC's calls (the temperature sensors' and the fans' keys, but the fan count) through a gate.
class GatedSMC final : public SMCService {
  public:
    GatedSMC(std::unique_ptr<SMCService> inner, const Gate& gate) : inner_(std::move(inner)), gate_(gate) {}
    std::vector<std::string> serviceNames() const override { return inner_->serviceNames(); }
    std::unique_ptr<SMCConnection> open(std::string_view serviceName) override {
        auto connection = inner_->open(serviceName);
        if (!connection) return nullptr;
        return std::make_unique<Connection>(std::move(connection), gate_);
    }

  private:
    class Connection final : public SMCConnection {
      public:
        Connection(std::unique_ptr<SMCConnection> inner, const Gate& gate) : inner_(std::move(inner)), gate_(gate) {}
        SMCCallResult callStruct(std::uint32_t selector, const SMCBlock& input) override {
            // The fan count is the Linux service's own constant, no file behind it: it answers
            // while the sensors' files hang (the fan control asks for it on the main thread).
            if (smcblock::getU32(input, smcblock::kKey) != smcblock::code("FNum")) gate_.pass();
            return inner_->callStruct(selector, input);
        }

      private:
        std::unique_ptr<SMCConnection> inner_;
        const Gate& gate_;
    };
    std::unique_ptr<SMCService> inner_;
    const Gate& gate_;
};

// A second provider of a registry class that finds nothing, asked in the same read as the
// first: every read of that class (the GPU's statistics, the battery controller) waits at the
// gate.
inline void gateRegistryClass(ProviderIORegistry& registry, std::string className, const Gate& gate) {
    registry.addClass(std::move(className), [&gate] {
        gate.pass();
        return std::vector<RegistryEntry>{};
    });
}

}  // namespace vtl::testing
