#pragma once
#include <memory>

#include "Services/System/UpdaterController.h"
#include "platform/Runtime.h"

namespace vtl {

struct Platform;
class Localization;

// Holds the update component's controller for the whole process. The application delegate
// creates the one instance at launch, which starts the automatic checks; the settings page
// reaches the controller through shared().controller() for a check on request and the
// automatic-check switch.
class UpdaterService {
  public:
    // Creates the process-wide instance on the first call (with the program's runtime and
    // platform) and starts its updater; later calls return it.
    static UpdaterService& shared(Runtime& rt, Platform& platform);
    // The instance created at launch (it must exist).
    static UpdaterService& shared();
    // The instance when it was created, else none.
    static UpdaterService* sharedIfCreated();
    // Ends the instance before the runtime it uses goes away (at termination).
    static void releaseShared();

    UpdaterService(Runtime& rt, Platform& platform, Localization& localization);

    UpdaterController& controller() { return controller_; }

  private:
    UpdaterController controller_;
};

}  // namespace vtl
