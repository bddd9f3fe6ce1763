#pragma once
#include <string>
#include <string_view>

#include "Services/Localization/Localization.h"

namespace vtl {

// The update component's own texts (its dialog and notification), in every interface
// language. {version}, {installed} and {detail} stand for values.
struct UpdaterTexts {
    std::string_view title;
    std::string_view upToDate;         // {version}
    std::string_view updateAvailable;  // {version}, {installed}
    std::string_view notFromPackage;
    std::string_view noPackageManager;
    std::string_view failed;             // {detail}
    std::string_view notificationTitle;  // {version}
    std::string_view notificationBody;

    // auto_ reads as English.
    static const UpdaterTexts& forLanguage(Localization::Language language);
    // `text` with each {name} replaced.
    static std::string fill(std::string_view text, std::string_view version, std::string_view installed = {},
                            std::string_view detail = {});
};

}  // namespace vtl
