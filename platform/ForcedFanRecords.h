#pragma once
// The records a fan control keeps of each fan's mode from before it forced the fan. A fan is
// forced exactly while its record exists, whatever number the fan has now: the way back walks
// the records, not the fan numbers, so that a fan whose number changed (its chip reloaded, or
// another chip added before it) is still handed back, and one whose chip cannot be found is
// still named as forced.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vtl {

class ForcedFanRecords {
  public:
    struct Record {
        std::string name;  // the record's name in its folder
        // The fan it belongs to, numbered as the connection opened last numbers the fans (the
        // numbers the fan helper and its clients use); nothing for a record of no fan now, or
        // of a fan that connection does not include (its chip came after it).
        std::optional<int> fan;
        // Nothing once handed back (the value written, read back, the record removed); else
        // why the record is kept and its fan still forced, naming the file and the error.
        std::optional<std::string> kept;
    };
    struct Walk {
        std::vector<Record> records;
        // Every fan whose way back is a record: a pass over fan numbers leaves these to the walk.
        std::set<int> recordedFans;
        // Why (an errno) the records could not be listed: their fans are then unknown, and may
        // be forced.
        std::optional<int> unreadable;
    };

    virtual ~ForcedFanRecords() = default;
    // Hands back every fan a record is kept for, but the fans in `held` (a client holds them).
    virtual Walk handBack(const std::set<int>& held = {}) = 0;
    // The writes refused and the records not kept or not removed since the last call, each
    // naming its file and error: what the result byte of a refused write cannot say.
    virtual std::vector<std::string> takeRefusals() = 0;
};

}  // namespace vtl
