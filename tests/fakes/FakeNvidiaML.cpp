// A stand-in for NVIDIA's management library with the few calls the GPU source makes, and
// controls the tests reach through dlsym on the same handle.
#include <cstring>
#include <map>
#include <string>

namespace {

struct Device {
    std::string name;
    unsigned gpu = 0;
};

int initResult = 0;
int initCalls = 0;
int utilizationCalls = 0;
std::map<std::string, Device> devices;

}  // namespace

extern "C" {

// Controls.
void fakeNvmlReset(int initReturn) {
    initResult = initReturn;
    initCalls = 0;
    utilizationCalls = 0;
    devices.clear();
}
void fakeNvmlSetDevice(const char* pciBusId, const char* name, unsigned gpuPercent) {
    devices[pciBusId] = Device{name, gpuPercent};
}
void fakeNvmlRemoveDevice(const char* pciBusId) { devices.erase(pciBusId); }
int fakeNvmlInitCalls() { return initCalls; }
int fakeNvmlUtilizationCalls() { return utilizationCalls; }

// The library's calls: 0 is success, 2 an invalid argument, 6 not found.
int nvmlInit_v2() {
    ++initCalls;
    return initResult;
}

int nvmlDeviceGetHandleByPciBusId_v2(const char* pciBusId, void** device) {
    if (!pciBusId || !device) return 2;
    auto it = devices.find(pciBusId);
    if (it == devices.end()) return 6;
    *device = &it->second;
    return 0;
}

int nvmlDeviceGetUtilizationRates(void* device, unsigned* utilization) {
    ++utilizationCalls;
    for (auto& [id, d] : devices) {
        if (&d != device) continue;
        utilization[0] = d.gpu;
        utilization[1] = 0;
        return 0;
    }
    return 6;
}

int nvmlDeviceGetName(void* device, char* name, unsigned length) {
    for (auto& [id, d] : devices) {
        if (&d != device || length == 0) continue;
        std::strncpy(name, d.name.c_str(), length - 1);
        name[length - 1] = '\0';
        return 0;
    }
    return 6;
}
}
