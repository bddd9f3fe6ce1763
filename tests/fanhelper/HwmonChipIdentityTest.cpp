// What names an hwmon chip, over trees laid out as sysfs lays its chips out: by its device and
// name, whatever its hwmonN; its registration only tells apart chips that share both.
#include <gtest/gtest.h>

#include "FanHelperTestSupport.h"
#include "platform/linux/HwmonChipIdentity.h"

using namespace vtl;
namespace fs = std::filesystem;

// A machine root of chips, laid out as sysfs lays them out.
using Tree = vtl::test::HwmonChips;

TEST(HwmonChipIdentity, NamesAChipByItsDeviceAndNameWhereverItLies) {
    struct Case {
        const char* name;
        std::function<fs::path(Tree&)> make;
        std::optional<std::string> device;  // under the tree's sys/devices
        std::string chipName;
    };
    const Case cases[] = {
        {"linked to its device", [](Tree& t) { return t.chip("hwmon2", "platform/it87.656", "it8686"); },
         "platform/it87.656", "it8686"},
        {"under its device, no link",
         [](Tree& t) { return t.chip("hwmon3", "pci0000:00/0000:00:01.0", "amdgpu", false); },
         "pci0000:00/0000:00:01.0", "amdgpu"},
        {"virtual", [](Tree& t) { return t.chip("hwmon4", "", "twin"); }, std::nullopt, "twin"},
        {"a copy of a tree's class folder",
         [](Tree& t) {
             fs::create_directories(t.classFolder / "hwmon0");
             std::ofstream(t.classFolder / "hwmon0" / "name") << "nct6775\n";
             return t.classFolder / "hwmon0";
         },
         std::nullopt, "nct6775"},
        // An older driver keeps its name with its attributes, in its device's folder.
        {"name in the device's folder",
         [](Tree& t) {
             auto chip = t.chip("hwmon5", "platform/applesmc.768", "");
             std::ofstream(t.devices / "platform/applesmc.768" / "name") << "applesmc\n";
             return chip;
         },
         "platform/applesmc.768", "applesmc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        const fs::path chip = c.make(t);
        const auto id = HwmonChipIdentity::of(chip);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->name, c.chipName);
        EXPECT_EQ(id->device, c.device ? std::optional<fs::path>(fs::canonical(t.devices / *c.device)) : std::nullopt);
        EXPECT_EQ(id->hwmon, chip.filename().string());
        EXPECT_EQ(id->folder, fs::canonical(chip));
        EXPECT_EQ(id->deviceOrFolder(), id->device.value_or(fs::canonical(chip)));
    }
    Tree t;
    EXPECT_FALSE(HwmonChipIdentity::of(t.classFolder / "hwmon9"));
    EXPECT_EQ(HwmonChipIdentity::folderOf(t.classFolder / "hwmon5" / "device" / "fan1_input"),
              t.classFolder / "hwmon5");
    EXPECT_EQ(HwmonChipIdentity::folderOf(t.classFolder / "hwmon5" / "pwm1_enable"), t.classFolder / "hwmon5");
}

// A chip reloaded under another number may be the chip it was, never in the same registration;
// two chips of one device and name, or two virtual ones of one name, may each be the other, and
// only their registrations tell them apart.
TEST(HwmonChipIdentity, OnlyTheRegistrationTellsApartChipsOfOneDeviceAndName) {
    Tree t;
    const auto it87 = *HwmonChipIdentity::of(t.chip("hwmon2", "platform/it87.656", "it8686"));
    const auto sibling = *HwmonChipIdentity::of(t.chip("hwmon3", "platform/it87.656", "it8686"));
    const auto other = *HwmonChipIdentity::of(t.chip("hwmon6", "platform/it87.656", "nct6775"));
    const auto twin = *HwmonChipIdentity::of(t.chip("hwmon4", "", "twin"));
    const auto twin2 = *HwmonChipIdentity::of(t.chip("hwmon5", "", "twin"));
    t.reload({{"hwmon2", "hwmon9"}});
    const auto reloaded = *HwmonChipIdentity::of(t.classFolder / "hwmon9");

    EXPECT_TRUE(reloaded.mayBe(it87));
    EXPECT_FALSE(reloaded.isSameRegistration(it87));
    EXPECT_TRUE(it87.isSameRegistration(it87));
    EXPECT_TRUE(sibling.mayBe(it87));
    EXPECT_FALSE(sibling.isSameRegistration(it87));
    EXPECT_FALSE(other.mayBe(it87));
    EXPECT_TRUE(twin2.mayBe(twin));
    EXPECT_FALSE(twin2.isSameRegistration(twin));
    EXPECT_FALSE(twin.mayBe(it87));
    EXPECT_EQ(HwmonChipIdentity::all(t.classFolder).size(), 5u);
}
