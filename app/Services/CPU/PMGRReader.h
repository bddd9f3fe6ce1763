#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Models/ClusterFrequencyTables.h"
#include "platform/IORegistry.h"
#include "platform/Log.h"

namespace vtl {

// Reads the CPU clusters' DVFS step tables from the power-manager device ("pmgr"). Stateless:
// each call reads the registry anew; callable from any thread.
namespace PMGRReader {

std::optional<ClusterFrequencyTables> detectFrequencyTables(const IORegistry& registry, Log& log);

// The steps below, exposed for tests.
std::optional<RegistryDict> pmgrProperties(const IORegistry& registry);
struct ClusterKeys {
    std::string eKey;
    std::string pKey;
};
std::optional<ClusterKeys> clusterKeys(const RegistryDict& properties);
std::vector<double> decodeSteps(const std::string& key, const RegistryDict& properties);

}  // namespace PMGRReader

}  // namespace vtl
