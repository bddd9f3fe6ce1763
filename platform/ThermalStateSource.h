#pragma once
// The system's thermal state as the process-information facility reports it: an integer,
// 0 nominal, 1 fair, 2 serious, 3 critical, with a notification when it changes.
#include <functional>

#include "platform/observe/Cancellable.h"

namespace vtl {

class ThermalStateSource {
  public:
    virtual ~ThermalStateSource() = default;
    virtual int thermalState() const = 0;
    // `handler` may run on any thread. Dropping the token removes the observer.
    [[nodiscard]] virtual Cancellable observeThermalStateChange(std::function<void()> handler) = 0;
};

}  // namespace vtl
