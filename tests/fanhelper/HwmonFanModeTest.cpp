// Forcing and releasing a generic hwmon fan through the helper's SMC access: "automatic" is
// the pwm mode the chip had before, even for a helper that restarted in between.
#include <gtest/gtest.h>

#include "FanHelperTestSupport.h"
#include "fanhelper/HelperSMC.h"
#include "platform/SMCKeyTable.h"
#include "platform/linux/LinuxHwmonSMCService.h"

using namespace vtl;
using vtl::test::HwmonTree;

namespace {

std::unique_ptr<HelperSMC> openHelper(LinuxHwmonSMCService& service) {
    auto smc = std::make_unique<HelperSMC>(&service);
    EXPECT_FALSE(smc->open());
    return smc;
}

}  // namespace

TEST(HwmonFanMode, AutomaticRestoresTheChipsOwnModeAcrossARestart) {
    HwmonTree tree(true);
    {
        LinuxHwmonSMCService service(tree.dir.path, tree.state);
        auto smc = openHelper(service);
        EXPECT_FALSE(smc->writeByte("F0Md", 1));
        EXPECT_EQ(tree.enable(), "1");
        EXPECT_FALSE(smc->writeByte("F0Md", 1));  // forcing again keeps the first-seen mode
    }
    LinuxHwmonSMCService restarted(tree.dir.path, tree.state);
    auto smc = openHelper(restarted);
    EXPECT_EQ(smc->readByte("F0Md"), 1);
    EXPECT_FALSE(smc->writeByte("F0Md", 0));
    EXPECT_EQ(tree.enable(), "5");
    EXPECT_TRUE(std::filesystem::is_empty(tree.state));
}

TEST(HwmonFanMode, FanNeverForcedHereIsLeftAlone) {
    for (const char* mode : {"0", "1", "2"}) {
        HwmonTree tree(true, mode);
        LinuxHwmonSMCService service(tree.dir.path, tree.state);
        auto smc = openHelper(service);
        EXPECT_FALSE(smc->writeByte("F0Md", 0));
        EXPECT_EQ(tree.enable(), mode);
    }
}

TEST(HwmonFanMode, FanFoundInManualModeIsHandedToTheAutomaticMode) {
    HwmonTree tree(true, "1");
    LinuxHwmonSMCService service(tree.dir.path, tree.state);
    auto smc = openHelper(service);
    ASSERT_FALSE(smc->writeByte("F0Md", 1));
    ASSERT_FALSE(smc->writeByte("F0Md", 0));
    EXPECT_EQ(tree.enable(), "2");
}

TEST(HwmonFanMode, ChipWithoutASpeedTargetCannotBeForced) {
    HwmonTree tree(false);
    LinuxHwmonSMCService service(tree.dir.path, tree.state);
    auto smc = openHelper(service);
    EXPECT_EQ(smc->writeByte("F0Md", 1), HelperSMC::SMCError::resultError(0x85));
    EXPECT_EQ(smc->writeRPM("F0Tg", 1500), HelperSMC::SMCError::keyMissing());
    EXPECT_EQ(tree.enable(), "5");
}

TEST(HwmonFanMode, FanIsNotForcedWhenItsWayBackCannotBeRecorded) {
    HwmonTree tree(true);
    std::filesystem::create_directories(tree.state.parent_path());
    std::ofstream(tree.state) << "a file where the folder should be";
    LinuxHwmonSMCService service(tree.dir.path, tree.state);
    auto smc = openHelper(service);
    EXPECT_EQ(smc->writeByte("F0Md", 1), HelperSMC::SMCError::resultError(SMCKeyTable::kResultError));
    EXPECT_EQ(tree.enable(), "5");
}
