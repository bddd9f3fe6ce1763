#pragma once
#include <mutex>
#include <vector>

#include "platform/NetworkInterfaces.h"
#include "platform/async/Clock.h"

namespace vtl::sim {

// The simulated Mac's interfaces, named and kinded as a Mac names them: lo0, en0 (Wi-Fi),
// en1 (Ethernet, cable out), utun3 (VPN) and awdl0. Counters grow with the clock at fixed
// rates; tests may replace the whole list.
class SimulatedNetworkInterfaces final : public NetworkInterfaces {
  public:
    explicit SimulatedNetworkInterfaces(const Clock& clock);

    InterfaceAddressList read() override;
    // A fixed answer from now on (the clock no longer moves the counters).
    void setList(InterfaceAddressList list);

    // The Mac's kind of an interface by its name.
    static InterfaceKind kindForName(std::string_view name);

  private:
    const Clock& clock_;
    TimePoint start_;
    std::mutex mutex_;
    std::optional<InterfaceAddressList> fixed_;
};

}  // namespace vtl::sim
