// Numbers are written and read with a decimal point whatever the process locale: the
// locale is shared by the whole process.
#include <string>

#include <gtest/gtest.h>

#include "kest/JsonTestText.h"
#include "kest/ProcessGuards.h"
#include "kest/json/Value.h"
#include "kest/util/StringUtils.h"

using kest::json::Value;
using kest::testing::DecimalCommaLocale;
using kest::util::StringUtils;

TEST(NumberLocale, StringUtilsIgnoreTheProcessLocale)
{
    DecimalCommaLocale locale;
    KEST_REQUIRE_DECIMAL_COMMA(locale);
    EXPECT_EQ(StringUtils::toString(2.5), "2.5");
    EXPECT_EQ(StringUtils::toDouble("2.5"), 2.5);
    double strict = 0;
    EXPECT_TRUE(StringUtils::toDouble("0.125", strict));
    EXPECT_EQ(strict, 0.125);
}

TEST(NumberLocale, JsonIgnoresTheProcessLocale)
{
    DecimalCommaLocale locale;
    KEST_REQUIRE_DECIMAL_COMMA(locale);
    EXPECT_EQ(Value(1.5).stringify(), "1.5");
    EXPECT_EQ(Value(0.00015).stringify(), "0.00015");
    EXPECT_EQ(Value(123456789012345.0).stringify(), "1.2345678901234e+14");
    EXPECT_EQ(kest::testing::parse("2.25").asDouble(), 2.25);
    EXPECT_EQ(kest::testing::parse("[1e-3,-7.5]").stringify(), "[0.001,-7.5]");
}
