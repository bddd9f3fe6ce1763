#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/IORegistry.h"
#include "platform/linux/ProcFile.h"
#include "platform/linux/SysFs.h"

namespace vtl {

// Block-storage drivers from /proc/diskstats, physical disks only: those under /sys/block
// with a `device` link, so that loop, ram, zram, device-mapper and md volumes (whose bytes
// reach a physical disk too) are not counted twice; partitions are not under /sys/block.
// Each disk is served as a registry entry of the class "IOBlockStorageDriver" with its
// "Statistics" (512-byte sectors turned into bytes), a child carrying the "BSD Name" and a
// parent device whose "Device Characteristics" hold the "Product Name" (device/model).
class LinuxBlockStorage {
  public:
    static constexpr std::string_view kClassName = "IOBlockStorageDriver";

    explicit LinuxBlockStorage(std::filesystem::path root = "/")
        : root_(std::move(root)), diskstats_(sysfs::under(root_, "/proc/diskstats")) {}

    // One read of /proc/diskstats; whether a disk is physical and its model are looked up
    // once per disk name and forgotten when the name leaves the list. Throws, naming the file
    // and the error, when the file cannot be read.
    std::vector<RegistryEntry> drivers();

    static void registerWith(ProviderIORegistry& registry, std::shared_ptr<LinuxBlockStorage> storage);

  private:
    struct Disk {
        bool physical = false;
        std::shared_ptr<const RegistryEntry> device;  // the parent entry with the model
        std::uint64_t seenInPass = 0;                 // the last read that listed it
    };
    Disk describe(const std::string& name) const;

    std::filesystem::path root_;
    std::mutex mutex_;
    ProcFile diskstats_;
    std::map<std::string, Disk, std::less<>> disks_;
    std::uint64_t pass_ = 0;
};

}  // namespace vtl
