// Forcing and releasing a generic hwmon fan through the helper's SMC access: "automatic" is
// the pwm mode the chip had before, even for a helper that restarted in between.
#include <gtest/gtest.h>

#include <fstream>

#include "FanHelperTestSupport.h"
#include "fanhelper/HelperSMC.h"
#include "platform/linux/LinuxHwmonSMCService.h"
#include "platform/linux/SysFs.h"

using namespace vtl;
using vtl::test::readText;

namespace {

struct HwmonTree {
    vtl::test::TempDir dir;
    std::filesystem::path chip = dir.path / "sys" / "class" / "hwmon" / "hwmon0";
    std::filesystem::path state = dir.path / "run" / "hwmon-enable";

    explicit HwmonTree(bool withTarget, const char* enable = "5") {
        std::filesystem::create_directories(chip);
        put("name", "nct6775");
        put("fan1_input", "1100");
        put("fan1_min", "300");
        put("fan1_max", "2400");
        if (withTarget) put("fan1_target", "0");
        put("pwm1_enable", enable);
    }
    void put(const std::string& name, const std::string& text) { std::ofstream(chip / name) << text << "\n"; }
    std::string enable() const { return std::string(vtl::sysfs::trim(readText(chip / "pwm1_enable"))); }
    std::unique_ptr<HelperSMC> open(LinuxHwmonSMCService& service) {
        auto smc = std::make_unique<HelperSMC>(&service);
        EXPECT_FALSE(smc->open());
        return smc;
    }
};

}  // namespace

TEST(HwmonFanMode, AutomaticRestoresTheChipsOwnModeAcrossARestart) {
    HwmonTree tree(true);
    {
        LinuxHwmonSMCService service(tree.dir.path, tree.state);
        auto smc = tree.open(service);
        EXPECT_FALSE(smc->writeByte("F0Md", 1));
        EXPECT_EQ(tree.enable(), "1");
        EXPECT_FALSE(smc->writeByte("F0Md", 1));  // forcing again keeps the first-seen mode
    }
    LinuxHwmonSMCService restarted(tree.dir.path, tree.state);
    auto smc = tree.open(restarted);
    EXPECT_EQ(smc->readByte("F0Md"), 1);
    EXPECT_FALSE(smc->writeByte("F0Md", 0));
    EXPECT_EQ(tree.enable(), "5");
    EXPECT_TRUE(std::filesystem::is_empty(tree.state));
}

TEST(HwmonFanMode, FanNeverForcedHereIsLeftAlone) {
    for (const char* mode : {"0", "1", "2"}) {
        HwmonTree tree(true, mode);
        LinuxHwmonSMCService service(tree.dir.path, tree.state);
        auto smc = tree.open(service);
        EXPECT_FALSE(smc->writeByte("F0Md", 0));
        EXPECT_EQ(tree.enable(), mode);
    }
}

TEST(HwmonFanMode, FanFoundInManualModeIsHandedToTheAutomaticMode) {
    HwmonTree tree(true, "1");
    LinuxHwmonSMCService service(tree.dir.path, tree.state);
    auto smc = tree.open(service);
    ASSERT_FALSE(smc->writeByte("F0Md", 1));
    ASSERT_FALSE(smc->writeByte("F0Md", 0));
    EXPECT_EQ(tree.enable(), "2");
}

TEST(HwmonFanMode, ChipWithoutASpeedTargetCannotBeForced) {
    HwmonTree tree(false);
    LinuxHwmonSMCService service(tree.dir.path, tree.state);
    auto smc = tree.open(service);
    EXPECT_EQ(smc->writeByte("F0Md", 1), HelperSMC::SMCError::resultError(0x85));
    EXPECT_EQ(smc->writeRPM("F0Tg", 1500), HelperSMC::SMCError::keyMissing());
    EXPECT_EQ(tree.enable(), "5");
}
