// The root step that enables the fan helper takes no arguments and its user only from pkexec.
// Only its refusals run here: they end before it looks at the system.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/CommandRunner.h"

using namespace vtl;

TEST(RegisterStep, TakesNoArgumentsAndItsUserOnlyFromPkexec) {
    struct Case {
        std::vector<std::string> args;
        const char* uid;
        const char* says;
    };
    const Case cases[] = {
        {{"register"}, "1000", "takes no arguments"},    {{"--user=root"}, "1000", "takes no arguments"},
        {{}, nullptr, "must be started through pkexec"}, {{}, "0; id", "must be started through pkexec"},
        {{}, "", "must be started through pkexec"},      {{}, "4294967296000", "must be started through pkexec"},
    };
    for (const auto& c : cases) {
        if (c.uid)
            ::setenv("PKEXEC_UID", c.uid, 1);
        else
            ::unsetenv("PKEXEC_UID");
        std::vector<std::string> argv{VTL_FAN_REGISTER_HELPER_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = runCommand(argv);
        ::unsetenv("PKEXEC_UID");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exitCode, 2) << c.says;
        EXPECT_NE(r->output.find(c.says), std::string::npos) << r->output;
    }
}
