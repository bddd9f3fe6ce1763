#include "platform/linux/LinuxNVML.h"

#include <dlfcn.h>

namespace vtl {

namespace {

// The few NVML entry points used here, as the library's public documentation gives them: every
// call returns 0 on success; a device is an opaque handle.
using NvmlReturn = int;
using NvmlDevice = void*;
struct NvmlUtilization {
    unsigned int gpu;     // percent of the last sample period with work running on the GPU
    unsigned int memory;  // percent with device memory being read or written
};
constexpr NvmlReturn kNvmlSuccess = 0;
constexpr unsigned kNvmlNameLength = 96;

}  // namespace

struct LinuxNVML::Api {
    NvmlReturn (*init)();
    NvmlReturn (*handleByPciBusId)(const char* pciBusId, NvmlDevice* device);
    NvmlReturn (*utilizationRates)(NvmlDevice device, NvmlUtilization* utilization);
    NvmlReturn (*name)(NvmlDevice device, char* name, unsigned int length);
};

LinuxNVML::LinuxNVML(std::string library) : library_(std::move(library)) {}
LinuxNVML::~LinuxNVML() = default;

bool LinuxNVML::start() {
    if (tried_) return api_ != nullptr;
    tried_ = true;
    void* lib = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    auto bind = [lib](auto& fn, const char* symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, symbol));
        return fn != nullptr;
    };
    auto api = std::make_unique<Api>();
    if (!bind(api->init, "nvmlInit_v2") || !bind(api->handleByPciBusId, "nvmlDeviceGetHandleByPciBusId_v2") ||
        !bind(api->utilizationRates, "nvmlDeviceGetUtilizationRates") || !bind(api->name, "nvmlDeviceGetName") ||
        api->init() != kNvmlSuccess) {
        ::dlclose(lib);
        return false;
    }
    api_ = std::move(api);
    return true;
}

std::optional<LinuxNVML::Reading> LinuxNVML::read(const std::string& pciAddress) {
    std::lock_guard lock(mutex_);
    if (!start()) return std::nullopt;
    auto it = devices_.find(pciAddress);
    if (it == devices_.end()) {
        Device device;
        if (api_->handleByPciBusId(pciAddress.c_str(), &device.handle) != kNvmlSuccess || !device.handle)
            return std::nullopt;
        char name[kNvmlNameLength] = {};
        if (api_->name(device.handle, name, kNvmlNameLength) == kNvmlSuccess && name[0]) {
            name[kNvmlNameLength - 1] = '\0';
            device.name = name;
        }
        it = devices_.emplace(pciAddress, std::move(device)).first;
    }
    NvmlUtilization u{};
    if (api_->utilizationRates(it->second.handle, &u) != kNvmlSuccess) {
        // A device that went away (unbound, reset) is looked up afresh next time.
        devices_.erase(it);
        return std::nullopt;
    }
    return Reading{u.gpu, it->second.name};
}

std::optional<std::string> LinuxNVML::knownName(const std::string& pciAddress) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(pciAddress);
    return it == devices_.end() ? std::nullopt : it->second.name;
}

}  // namespace vtl
