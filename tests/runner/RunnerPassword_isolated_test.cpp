// The MQTT password from the environment, where other local users cannot read it; the
// command line wins, and the variable is not handed on to anything the runner starts.

#include "runner/RunnerArgs.h"
#include "runner/Runner.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kest::testing;
using kest::runner::Runner;

namespace {

TEST(RunnerPassword, FromTheEnvironmentUnlessGivenOnTheCommandLine)
{
    const struct {
        std::vector<std::string> options;
        const char* environment;
        const char* password;
    } cases[] = {
        {{"--lib", "x"}, "from-environment", "from-environment"},
        {{"--lib", "x", "--password", "from-line"}, "from-environment", "from-line"},
        {{"--lib", "x"}, nullptr, ""},
        {{"--lib", "x"}, "", ""},
    };
    for (const auto& c : cases) {
        if (c.environment)
            ::setenv(Runner::sPasswordVariable.c_str(), c.environment, 1);
        else
            ::unsetenv(Runner::sPasswordVariable.c_str());
        Runner runner;
        Args args(c.options);
        const Parsed parsed = parse(runner, args);
        ASSERT_EQ(parsed.code, -1);
        EXPECT_EQ(runner.getPassword(), c.password);
        EXPECT_EQ(std::getenv(Runner::sPasswordVariable.c_str()), nullptr);
        EXPECT_EQ(parsed.out.find("from-"), std::string::npos);
        EXPECT_EQ(parsed.err.find("from-"), std::string::npos);
    }
}

} // namespace
