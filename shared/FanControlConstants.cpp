/*
 * Builds the signing requirement for the application editions from teamID and appBundleIDs.
 */
#include "shared/FanControlConstants.h"

namespace vtl {

const std::vector<std::string>& FanControlConstants::appBundleIDs() {
    static const std::vector<std::string> ids{"com.vantorel.app", "com.vantorel.app-zebrun"};
    return ids;
}

std::string FanControlConstants::appCodeRequirement() {
    std::string clauses;
    for (const auto& id : appBundleIDs()) {
        // Joins the clauses with " or ": identifiers A and B give identifier "A" or identifier
        // "B".
        if (!clauses.empty()) clauses += " or ";
        clauses += "identifier \"" + id + "\"";
    }
    return "anchor apple generic and certificate leaf[subject.OU] = \"" + std::string(teamID) + "\" and (" + clauses +
           ")";
}

}  // namespace vtl
