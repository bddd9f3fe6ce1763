/*
 * Tests that a fan-control spec survives a JSON round trip and that decoding refuses missing,
 * out-of-range, fractional or mistyped fields and non-object text while accepting unknown fields.
 * Also tests that fan keys come from putting the fan index in place rather than from printf
 * formatting, and that the allowlist ships empty and knows only the program's own spec.
 */
#include <gtest/gtest.h>

#include "Models/FanControlAllowlist.h"
#include "Models/FanControlSpec.h"
#include "platform/SMCFanKeys.h"

using namespace vtl;

TEST(FanControlSpec, JSONRoundTripAndStrictDecoding) {
    const auto spec = FanControlSpec::verified();
    EXPECT_EQ(FanControlSpec::fromJSON(spec.toJSON()), spec);
    // Each entry lacks autoMode, sets forcedMode to 256, -1 or 1.5, gives a number as a format, is
    // an array, or is empty.
    const char* refused[] = {
        R"({"modeKeyFormat":"F%dMd","targetKeyFormat":"F%dTg","forcedMode":1})",
        R"({"modeKeyFormat":"F%dMd","targetKeyFormat":"F%dTg","forcedMode":256,"autoMode":0})",
        R"({"modeKeyFormat":"F%dMd","targetKeyFormat":"F%dTg","forcedMode":-1,"autoMode":0})",
        R"({"modeKeyFormat":"F%dMd","targetKeyFormat":"F%dTg","forcedMode":1.5,"autoMode":0})",
        R"({"modeKeyFormat":7,"targetKeyFormat":"F%dTg","forcedMode":1,"autoMode":0})",
        R"(["F%dMd"])",
        "",
    };
    for (const char* text : refused) EXPECT_FALSE(FanControlSpec::fromJSON(text)) << text;
    // An unknown extra field is ignored, not refused.
    EXPECT_TRUE(FanControlSpec::fromJSON(
        R"({"modeKeyFormat":"F%dMd","targetKeyFormat":"F%dTg","forcedMode":1,"autoMode":0,"extra":true})"));
    EXPECT_NE(spec, (FanControlSpec{"F%dMd", "F%dTg", 1, 1}));
}

TEST(FanControlSpec, KeysAreSubstitutedNeverFormatted) {
    EXPECT_EQ(FanControlSpec::key("F%dMd", 1), "F1Md");
    EXPECT_EQ(FanControlSpec::verified().targetKey(0), "F0Tg");
    // Every fan's key spelt as every other part spells it, from the eleventh fan on too.
    for (int fan : {0, 9, 10, 35, 36, 61}) {
        EXPECT_EQ(FanControlSpec::verified().modeKey(fan), smcfan::key(fan, "Md")) << fan;
        EXPECT_EQ(smcfan::parse(*smcfan::key(fan, "Md"))->fan, fan);
    }
    // Fan 10 is spelled as the single letter A, not as two digits.
    EXPECT_EQ(FanControlSpec::verified().modeKey(10), "FAMd");
    EXPECT_FALSE(FanControlSpec::verified().modeKey(smcfan::kMaxFans));
    EXPECT_FALSE(FanControlSpec::verified().modeKey(-1));
    // Any format but a single %d yields no key, whether it has %s, %n, %x, no placeholder or an
    // escaped %%.
    for (const char* format : {"F%sMd", "F%d%nMd", "%xF%dMd", "FMd", "F%%dMd"})
        EXPECT_FALSE(FanControlSpec::key(format, 0)) << format;
}

TEST(FanControlAllowlist, ShipsEmptyAndKnowsOnlyTheProgramsOwnSpecs) {
    EXPECT_TRUE(FanControlAllowlist::verified().empty());
    EXPECT_TRUE(FanControlAllowlist::isKnown(FanControlSpec::verified()));
    // The same formats with other mode bytes are not known.
    EXPECT_FALSE(FanControlAllowlist::isKnown({"F%dMd", "F%dTg", 1, 2}));
}
