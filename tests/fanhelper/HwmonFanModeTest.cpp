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

// The chip's own target comes back with its mode: its automatic mode may hold the fan there.
TEST(HwmonFanMode, AutomaticRestoresTheChipsOwnModeAndTargetAcrossARestart) {
    HwmonTree tree(true);
    tree.put("fan1_target", "1700");
    {
        LinuxHwmonSMCService service(tree.dir.path, tree.state);
        auto smc = openHelper(service);
        EXPECT_FALSE(smc->writeByte("F0Md", 1));
        EXPECT_EQ(tree.enable(), "1");
        EXPECT_FALSE(smc->writeRPM("F0Tg", 1500));
        EXPECT_FALSE(smc->writeByte("F0Md", 1));  // forcing again keeps the first-seen mode and target
        EXPECT_EQ(tree.value("fan1_target"), "1500");
    }
    LinuxHwmonSMCService restarted(tree.dir.path, tree.state);
    auto smc = openHelper(restarted);
    EXPECT_EQ(smc->readByte("F0Md"), 1);
    EXPECT_FALSE(smc->writeByte("F0Md", 0));
    EXPECT_EQ(tree.enable(), "5");
    EXPECT_EQ(tree.value("fan1_target"), "1700");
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

// Neither forced nor given a target: a chip with a mode but nothing to hold in it, and fans with
// a target but no mode to hand them back to (fan hubs, with or without a duty).
TEST(HwmonFanMode, FanWithoutATargetOrAWayBackCannotBeWritten) {
    struct Shape {
        const char* name;
        bool target;
        bool enable;
        bool duty;
        HelperSMC::WriteOutcome mode, rpm;
    };
    const auto notWritable = HelperSMC::SMCError::resultError(0x85), missing = HelperSMC::SMCError::keyMissing();
    const Shape shapes[] = {
        {"enable without a target", false, true, false, notWritable, missing},
        {"target only", true, false, false, missing, notWritable},
        {"target and duty without enable", true, false, true, missing, notWritable},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        HwmonTree tree(shape.target);
        if (shape.target) tree.put("fan1_target", "1700");
        if (!shape.enable) std::filesystem::remove(tree.chip / "pwm1_enable");
        if (shape.duty) tree.put("pwm1", "140");
        LinuxHwmonSMCService service(tree.dir.path, tree.state);
        auto smc = openHelper(service);
        EXPECT_EQ(smc->writeByte("F0Md", 1), shape.mode);
        EXPECT_EQ(smc->writeRPM("F0Tg", 1500), shape.rpm);
        EXPECT_EQ(smc->writeByte("F0Dc", 40), missing);
        if (shape.enable) {
            EXPECT_EQ(tree.enable(), "5");
        }
        if (shape.target) {
            EXPECT_EQ(tree.value("fan1_target"), "1700");
        }
        if (shape.duty) {
            EXPECT_EQ(tree.value("pwm1"), "140");
        }
    }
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

// The mode from before forcing is found again after the chip's driver was reloaded and the chip
// came back as another hwmonN, and so is a record kept before records were named after the
// device (named after the attribute's full path): a fan forced by then still goes back.
TEST(HwmonFanMode, TheWayBackSurvivesADriverReloadAndAnUpgrade) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool keptBefore;  // the record named after the attribute's full path
        bool reloaded;    // the chip back as hwmon9
    };
    for (const Case& c : {Case{"kept before, same hwmonN", true, false}, Case{"kept before, chip reloaded", true, true},
                          Case{"chip reloaded", false, true}}) {
        SCOPED_TRACE(c.name);
        vtl::test::TempDir dir;
        const fs::path state = dir.path / "run" / "hwmon-enable";
        const fs::path devices = dir.path / "sys" / "devices" / "platform" / "it87.656" / "hwmon";
        const fs::path classFolder = dir.path / "sys" / "class" / "hwmon";
        // As sysfs lays a chip out: hwmonN a link into its device's folder.
        auto link = [&](const char* hwmon) {
            fs::create_directories(classFolder);
            fs::create_directory_symlink(fs::path("../../devices/platform/it87.656/hwmon") / hwmon, classFolder / hwmon);
        };
        fs::create_directories(devices / "hwmon2");
        fs::create_directory_symlink("../../../it87.656", devices / "hwmon2" / "device");
        for (auto [file, text] : {std::pair{"name", "it8686"}, {"fan1_input", "1100"}, {"pwm1", "128"}, {"pwm1_enable", "5"}})
            std::ofstream(devices / "hwmon2" / file) << text << "\n";
        link("hwmon2");
        const fs::path enable = devices / "hwmon2" / "pwm1_enable";
        if (c.keptBefore) {
            // As an older helper named it: the attribute's full path, every other byte as '_'.
            std::string name = fs::canonical(classFolder / "hwmon2" / "pwm1_enable").string();
            for (char& ch : name)
                if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-') ch = '_';
            const fs::path record = state / name;
            fs::create_directories(state);
            std::ofstream(record) << "5\n";
            std::ofstream(enable) << "1\n";
        } else {
            LinuxHwmonSMCService service(dir.path, state);
            EXPECT_FALSE(openHelper(service)->writeByte("F0Md", 1));
        }
        auto value = [](const fs::path& file) {
            auto text = vtl::test::readText(file);
            return text.substr(0, text.find('\n'));
        };
        ASSERT_EQ(value(enable), "1");
        fs::path now = devices / "hwmon2";
        if (c.reloaded) {
            fs::rename(devices / "hwmon2", devices / "hwmon9");
            fs::remove(classFolder / "hwmon2");
            link("hwmon9");
            now = devices / "hwmon9";
        }
        LinuxHwmonSMCService restarted(dir.path, state);
        auto smc = openHelper(restarted);
        EXPECT_EQ(smc->readByte("F0Md"), 1);
        EXPECT_FALSE(smc->writeByte("F0Md", 0));
        EXPECT_EQ(value(now / "pwm1_enable"), "5");
        EXPECT_TRUE(fs::is_empty(state));
    }
}

// A record that is not a whole number a mode takes says the fan was forced here, but not what to
// hand it back to: nothing is written (neither a guessed mode nor the number as it stands), the
// fan stays forced with its record kept, and it is not forced afresh over it. A record mended
// hands it back.
TEST(HwmonFanMode, ARecordThatIsNoModeIsNeverWrittenBack) {
    const std::string sevens(1 << 20, '7');
    for (const std::string& text : {std::string(), std::string("automatic\n"), std::string("-2\n"),
                                    std::string("9223372036854775807\n"), std::string("256\n"), sevens}) {
        SCOPED_TRACE(text.substr(0, 24));
        HwmonTree tree(false, "5");
        tree.put("pwm1", "128");  // driven by its duty: the mode is its only record
        {
            LinuxHwmonSMCService service(tree.dir.path, tree.state);
            ASSERT_FALSE(openHelper(service)->writeByte("F0Md", 1));
        }
        std::filesystem::path record;
        for (const auto& e : std::filesystem::directory_iterator(tree.state)) record = e.path();
        std::ofstream(record, std::ios::trunc) << text;

        LinuxHwmonSMCService restarted(tree.dir.path, tree.state);
        auto smc = openHelper(restarted);
        const auto failed = HelperSMC::SMCError::resultError(SMCKeyTable::kResultError);
        EXPECT_EQ(smc->writeByte("F0Md", 0), failed);
        EXPECT_EQ(smc->writeByte("F0Md", 1), failed);
        auto walk = restarted.handBack();
        ASSERT_EQ(walk.records.size(), 1u);
        EXPECT_EQ(walk.records[0].fan, 0);
        EXPECT_TRUE(walk.records[0].kept.value_or("").starts_with("its record cannot be read: " + record.string()))
            << walk.records[0].kept.value_or("");
        EXPECT_EQ(tree.enable(), "1");
        EXPECT_TRUE(std::filesystem::exists(record));

        std::ofstream(record, std::ios::trunc) << "5\n";
        walk = restarted.handBack();
        ASSERT_EQ(walk.records.size(), 1u);
        EXPECT_EQ(walk.records[0].kept, std::nullopt);
        EXPECT_EQ(tree.enable(), "5");
        EXPECT_TRUE(std::filesystem::is_empty(tree.state));
    }
}

// A fan is forced exactly while its record is there: a hand-back whose record cannot be removed
// answers an error, naming the record and why, and the fan goes on counting as forced until
// the record is gone.
TEST(HwmonFanMode, ARecordThatCannotBeRemovedLeavesTheFanForced) {
    HwmonTree tree(true);
    LinuxHwmonSMCService service(tree.dir.path, tree.state);
    auto smc = openHelper(service);
    ASSERT_FALSE(smc->writeByte("F0Md", 1));
    std::filesystem::path record;
    for (const auto& e : std::filesystem::directory_iterator(tree.state))
        if (e.path().filename().string().ends_with("_pwm1_enable")) record = e.path();
    ASSERT_FALSE(record.empty());
    // Something in the record's place that unlink() cannot take.
    std::filesystem::remove(record);
    std::filesystem::create_directories(record / "in-the-way");
    service.takeRefusals();

    EXPECT_EQ(smc->writeByte("F0Md", 0), HelperSMC::SMCError::resultError(SMCKeyTable::kResultError));
    EXPECT_EQ(tree.enable(), "5");
    const auto said = service.takeRefusals();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], (tree.chip / "pwm1_enable").string() + ": its record cannot be removed: " + record.string() +
                           ": EISDIR (Is a directory)");
    auto walk = service.handBack();
    ASSERT_EQ(walk.records.size(), 2u);
    EXPECT_EQ(walk.records[0].fan, 0);
    EXPECT_TRUE(walk.records[0].kept);

    std::filesystem::remove_all(record);
    EXPECT_FALSE(smc->writeByte("F0Md", 0));
    EXPECT_TRUE(std::filesystem::is_empty(tree.state));
}
