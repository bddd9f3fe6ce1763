#pragma once
// The system's memory-pressure events: normal, warning and critical.
#include <functional>

#include "platform/observe/Cancellable.h"

namespace vtl {

class MemoryPressureSource {
  public:
    // Event bits; one delivery may carry several.
    enum Event : unsigned { normal = 1u << 0, warning = 1u << 1, critical = 1u << 2 };
    using Handler = std::function<void(unsigned events)>;

    virtual ~MemoryPressureSource() = default;
    // Delivers level changes to `handler` on the main executor until the returned
    // subscription ends. No delivery happens after that.
    [[nodiscard]] virtual Cancellable start(Handler handler) = 0;
};

}  // namespace vtl
