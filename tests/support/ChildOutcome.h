#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace vtl::testing {

// In a child process (a death test's, or one that changed its user or mounts): runs `body`,
// writes its failures to the error output the parent shows, and exits with its outcome, 1 for a
// failure and 0 otherwise; the body may exit with a status of its own (a skip) first.
[[noreturn]] inline void exitWithOutcome(const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(&results);
        body();
    }
    bool failed = false;
    for (int i = 0; i < results.size(); ++i) {
        const auto& r = results.GetTestPartResult(i);
        if (!r.failed()) continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: %s\n", r.file_name(), r.line_number(), r.message());
    }
    std::_Exit(failed ? 1 : 0);
}

}  // namespace vtl::testing
