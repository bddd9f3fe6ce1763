// The records of forced fans: named after their chip's identity, read back as they were made,
// and placed only on the chip they are certain to be of (hwmonN alone places none), also a
// record an older helper left.
#include <gtest/gtest.h>

#include <algorithm>

#include "FanHelperTestSupport.h"
#include "platform/linux/HwmonEnableState.h"
#include "platform/linux/SysFs.h"

using namespace vtl;
namespace fs = std::filesystem;

namespace {

// A machine root of chips with one fan mode each.
struct Tree : vtl::test::HwmonChips {
    HwmonEnableState state{dir.path / "run" / "hwmon-enable"};

    // The chip's fan mode. `under`: the device's folder, "" for a chip of no device.
    fs::path chip(const std::string& hwmon, const std::string& under, const std::string& name, const char* mode = "5") {
        const fs::path attribute = HwmonChips::chip(hwmon, under, name) / "pwm1_enable";
        std::ofstream(attribute) << mode << "\n";
        return attribute;
    }
    void unplug(const std::string& hwmon) {
        fs::remove_all(fs::canonical(classFolder / hwmon));
        fs::remove(classFolder / hwmon);
    }
    void force(const std::string& hwmon) {
        ASSERT_TRUE(state.rememberBeforeForcing(classFolder / hwmon / "pwm1_enable"));
    }
    std::vector<fs::path> attributes() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(classFolder)) out.push_back(e.path() / "pwm1_enable");
        std::sort(out.begin(), out.end());
        return out;
    }
    // What an older helper named a record: every byte but letters, digits, '.' and '-' as '_'.
    static std::string olderName(std::string text) {
        for (char& c : text)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
        return text;
    }
};

}  // namespace

TEST(HwmonEnableState, ARecordsNameReadsBackAsItWasMade) {
    struct Case {
        std::optional<fs::path> device;
        std::string chip;
        bool shared;
        std::string attribute;
    };
    const Case cases[] = {
        {fs::path("/sys/devices/platform/it87.656"), "it8686", false, "pwm2_enable"},
        {fs::path("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/0003:1E71:2007.0005"), "nzxt_smart2", true,
         "fan3_target"},
        // A chip of no device; a name with every kind of byte a driver could give.
        {std::nullopt, "dell_smm", false, "pwm1_enable"},
        {std::nullopt, "a b~c+d%e_f/g\n\xff", true, "fan12_target"},
        {fs::path("/odd_dir/with%25percent~tilde+plus"), "", false, "pwm10_enable"},
    };
    for (const Case& c : cases) {
        HwmonChipIdentity chip;
        chip.device = c.device;
        chip.name = c.chip;
        chip.hwmon = "hwmon12";
        chip.node = 4026532117ULL;
        const std::string name = HwmonEnableState::nameFor(chip, c.shared, c.attribute);
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) ||
                   std::string_view("._-~+%").find(ch) != std::string_view::npos;
        }));
        // The mode's or the target's attribute stays at its end, as the application reads it.
        EXPECT_TRUE(name.ends_with("_" + c.attribute));
        auto read = HwmonEnableState::parse(name);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->device, c.device);
        EXPECT_EQ(read->chip, c.chip);
        EXPECT_EQ(read->hwmon, "hwmon12");
        EXPECT_EQ(read->node, 4026532117ULL);
        EXPECT_EQ(read->shared, c.shared);
        EXPECT_EQ(read->attribute, c.attribute);
    }
    // Names this helper never gives: an older helper's, a stranger's, and near misses.
    for (const char* name :
         {"device_sys_devices_platform_it87.656_it8686_pwm1_enable", "_sys_class_hwmon_hwmon3_pwm2_enable", "README",
          "chip~it87~hwmon2.77_pwm1", "chip~it87~hwmon2_pwm1_enable", "chip~it87~hwmon2.x7_pwm1_enable",
          "chip~it%3a87~hwmon2.7_pwm1_enable", "chip~it%4187~hwmon2.7_pwm1_enable", "chipsys~it87~hwmon2.7_pwm1_enable",
          "chip~it87~hwmon2.7_temp1_enable", "chip_sys~it87_pwm1_enable"})
        EXPECT_FALSE(HwmonEnableState::parse(name)) << name;
}

// Each record forced on a chip, the chips changed, the records placed: on the chip in the same
// registration; on the one chip of its device and name after a reload, unless it had a twin
// when it was forced; nowhere where two chips could be its chip, or none; an older helper's
// record where exactly one attribute could have had its name. A record placed under another
// name is renamed to the one a forcing would look for, keeping its value.
TEST(HwmonEnableState, ARecordIsPlacedOnlyOnTheChipItIsCertainToBeOf) {
    struct Case {
        const char* name;
        std::function<void(Tree&)> setUp;  // the chips, and the records forced on them
        std::function<void(Tree&)> change;
        std::vector<std::string> outcome;  // each record: the hwmonN it is placed on, or why not
    };
    const std::string several = "several chips match its record";
    const std::string none = "no chip matches its record";
    const std::string untold = "which of them it is cannot be told";
    const Case cases[] = {
        {"same registration",
         [](Tree& t) {
             t.chip("hwmon2", "platform/it87.656", "it8686");
             t.force("hwmon2");
         },
         [](Tree&) {},
         {"hwmon2"}},
        {"its device's chip reloaded",
         [](Tree& t) {
             t.chip("hwmon2", "platform/it87.656", "it8686");
             t.force("hwmon2");
         },
         [](Tree& t) {
             t.reload({{"hwmon2", "hwmon9"}});
         },
         {"hwmon9"}},
        {"a chip of no device reloaded, alone of its name",
         [](Tree& t) {
             t.chip("hwmon4", "", "twin");
             t.chip("hwmon5", "", "other");
             t.force("hwmon4");
         },
         [](Tree& t) {
             t.reload({{"hwmon4", "hwmon5"}, {"hwmon5", "hwmon4"}});
         },
         {"hwmon5"}},
        {"twins without a device swapped",
         [](Tree& t) {
             t.chip("hwmon4", "", "twin");
             t.chip("hwmon5", "", "twin", "2");
             t.force("hwmon4");
         },
         [](Tree& t) {
             t.reload({{"hwmon4", "hwmon5"}, {"hwmon5", "hwmon4"}});
         },
         {several}},
        {"twins, kept as they were",
         [](Tree& t) {
             t.chip("hwmon4", "", "twin");
             t.chip("hwmon5", "", "twin", "2");
             t.force("hwmon4");
             t.force("hwmon5");
         },
         [](Tree&) {},
         {"hwmon4", "hwmon5"}},
        {"twins, one unplugged and the other reloaded",
         [](Tree& t) {
             t.chip("hwmon4", "", "twin");
             t.chip("hwmon5", "", "twin", "2");
             t.force("hwmon4");
         },
         [](Tree& t) {
             t.unplug("hwmon5");
             t.reload({{"hwmon4", "hwmon8"}});
         },
         {untold}},
        {"alone when forced, a twin plugged in, reloaded",
         [](Tree& t) {
             t.chip("hwmon4", "", "twin");
             t.force("hwmon4");
         },
         [](Tree& t) {
             t.chip("hwmon5", "", "twin");
             t.reload({{"hwmon4", "hwmon8"}});
         },
         {several}},
        {"two chips of one name under one device",
         [](Tree& t) {
             t.chip("hwmon2", "platform/it87.656", "it8686");
             t.chip("hwmon3", "platform/it87.656", "it8686", "2");
             t.force("hwmon2");
             t.force("hwmon3");
         },
         [](Tree&) {},
         {"hwmon2", "hwmon3"}},
        {"its chip gone",
         [](Tree& t) {
             t.chip("hwmon2", "platform/it87.656", "it8686");
             t.chip("hwmon3", "platform/nct6775.656", "nct6798");
             t.force("hwmon2");
         },
         [](Tree& t) { t.unplug("hwmon2"); },
         {none}},
        {"an older helper's record named after the attribute's path, its chip reloaded",
         [](Tree& t) {
             t.chip("hwmon2", "platform/it87.656", "it8686");
             fs::create_directories(t.state.folder());
             std::ofstream(t.state.folder() / Tree::olderName(fs::canonical(t.classFolder / "hwmon2" / "pwm1_enable")))
                 << "5\n";
         },
         [](Tree& t) {
             t.reload({{"hwmon2", "hwmon7"}});
         },
         {"hwmon7"}},
        {"an older helper's record of a chip of no device, which could be either of two",
         [](Tree& t) {
             t.chip("hwmon2", "", "it87");
             t.chip("hwmon3", "", "it87");
             fs::create_directories(t.state.folder());
             const fs::path virtualChips = fs::canonical(t.devices / "virtual" / "hwmon");
             std::ofstream(t.state.folder() /
                           ("device" + Tree::olderName((virtualChips / "hwmon2" / "it87" / "pwm1_enable").string())))
                 << "5\n";
         },
         [](Tree&) {},
         {several}},
        {"an older helper's record of its device's chip",
         [](Tree& t) {
             t.chip("hwmon2", "platform/it87.656", "it8686");
             fs::create_directories(t.state.folder());
             std::ofstream(
                 t.state.folder() /
                 ("device" + Tree::olderName(
                                 (fs::canonical(t.devices / "platform/it87.656") / "it8686" / "pwm1_enable").string())))
                 << "5\n";
         },
         [](Tree& t) {
             t.reload({{"hwmon2", "hwmon3"}});
         },
         {"hwmon3"}},
        {"a stranger's file",
         [](Tree& t) {
             t.chip("hwmon2", "platform/it87.656", "it8686");
             fs::create_directories(t.state.folder());
             std::ofstream(t.state.folder() / "README") << "5\n";
         },
         [](Tree&) {},
         {none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        c.setUp(t);
        c.change(t);
        const auto attributes = t.attributes();
        const auto placed = t.state.adopt(attributes);
        ASSERT_FALSE(placed.unreadable);
        std::vector<std::string> outcome;
        for (const auto& record : placed.records) {
            if (!record.attribute) {
                outcome.push_back(record.whyNot);
                continue;
            }
            const fs::path& attribute = attributes.at(*record.attribute);
            outcome.push_back(attribute.parent_path().filename().string());
            // Under the name a forcing looks for now, with the value its own chip had (each
            // chip's mode is still as it was: nothing forced it).
            EXPECT_EQ(t.state.recordFor(attribute), t.state.folder() / record.name);
            EXPECT_EQ(t.state.automaticValueOf(record.name), vtl::sysfs::readInt(attribute));
        }
        std::sort(outcome.begin(), outcome.end());
        ASSERT_EQ(outcome.size(), c.outcome.size());
        for (std::size_t i = 0; i < outcome.size(); ++i)
            EXPECT_NE(outcome[i].find(c.outcome[i]), std::string::npos) << outcome[i];
        // Nothing removed: a record placed nowhere stays for an administrator to see.
        EXPECT_EQ(std::distance(fs::directory_iterator(t.state.folder()), fs::directory_iterator()),
                  std::ptrdiff_t(c.outcome.size()));
    }
}

// A record is read only when it is a regular file of this helper's own, opened without
// waiting: a FIFO or a link in its place is named with why, never waited on or followed.
TEST(HwmonEnableState, ARecordThatIsNoFileOfOursIsNamedNotWaitedOn) {
    Tree t;
    const fs::path enable = t.chip("hwmon2", "platform/it87.656", "it8686");
    t.force("hwmon2");
    const fs::path record = *t.state.recordFor(enable);
    const std::string name = record.filename().string();
    fs::remove(record);
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    std::string why;
    EXPECT_EQ(t.state.automaticValueOf(name, &why), std::nullopt);
    EXPECT_EQ(why, "its record cannot be read: " + record.string() + ": Not a regular file");
    EXPECT_TRUE(t.state.recorded(enable));

    fs::remove(record);
    std::ofstream(t.dir.path / "elsewhere") << "5\n";
    fs::create_symlink(t.dir.path / "elsewhere", record);
    EXPECT_EQ(t.state.automaticValueOf(name, &why), std::nullopt);
    EXPECT_NE(why.find("ELOOP"), std::string::npos) << why;
}
