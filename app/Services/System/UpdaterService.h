#pragma once

namespace vtl {

// Minimal stand-in until the real update service lands.
class UpdaterService {
  public:
    static UpdaterService& shared() {
        static UpdaterService instance;
        return instance;
    }

  private:
    UpdaterService() = default;
};

}  // namespace vtl
