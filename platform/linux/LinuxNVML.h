#pragma once
// NVIDIA's driver publishes no busy figure in sysfs; its management library (NVML) tells it.
// The library comes with the driver, so it is loaded at run time, once, and only when an
// NVIDIA device is awake to be asked; a machine without it simply has no reading.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vtl {

class LinuxNVML {
  public:
    static constexpr const char* kLibrary = "libnvidia-ml.so.1";

    struct Reading {
        unsigned utilizationPercent = 0;
        std::optional<std::string> name;
    };

    // `library` is what dlopen is given (tests pass a library of their own).
    explicit LinuxNVML(std::string library = kLibrary);
    ~LinuxNVML();
    LinuxNVML(const LinuxNVML&) = delete;
    LinuxNVML& operator=(const LinuxNVML&) = delete;

    // The load of the GPU at a PCI address as sysfs names it ("0000:01:00.0"); nothing when the
    // library cannot be loaded or started, or does not know the device. The first call loads
    // the library; a failure to load or start is final. Any thread.
    std::optional<Reading> read(const std::string& pciAddress);

    // The device's name once a read has learned it (a sleeping device is not asked).
    std::optional<std::string> knownName(const std::string& pciAddress);

  private:
    struct Api;
    bool start();

    std::mutex mutex_;
    std::string library_;
    bool tried_ = false;
    // Function entries once started. The library is never unloaded: the driver's state behind
    // it lives until the process ends.
    std::unique_ptr<const Api> api_;
    struct Device {
        void* handle = nullptr;
        std::optional<std::string> name;
    };
    std::map<std::string, Device> devices_;  // by PCI address
};

}  // namespace vtl
