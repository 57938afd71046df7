// The display-format parser under both callers' rules: one conversion of any
// letter with a wide cap (scalar properties), several numeric conversions
// with a narrow cap (component properties).
#include "ostrel2/properties/proDisplayFormat.h"

#include <gtest/gtest.h>

namespace
{

proDisplayFormatRules ScalarRules()
{
    // The letters are left at their default, which lets any conversion letter through: "%q" is
    // accepted below.
    proDisplayFormatRules rules;
    rules.count = 1;
    // Larger widths and precisions are clamped, not refused: "%2000.3000f" becomes "%1023.1023f".
    rules.maxField = 1023;
    rules.extraDotsEnd = true;
    return rules;
}

proDisplayFormatRules ComponentRules()
{
    proDisplayFormatRules rules;
    rules.count = 3;
    rules.maxField = 64;
    // Only numeric letters pass, so "%s" is refused, and so is "%lf", whose "l" is not in the
    // list.
    rules.letters = "defgioux";
    return rules;
}

TEST(DisplayFormatParser, RebuildsEachCallersConversionsOrRefusesTheFormat)
{
    struct Case {
        bool scalar;
        const char* format;
        const char* specs;  // rebuilt conversions joined by "|"; null: refused
    } cases[] = {
        {true, "Count=%d", "%d"},
        {true, "%05.2f", "%05.2f"},
        {true, "%1.2.3f", "%1.2f"},  // a second "." ends the precision
        {true, "%99999999999999999999d", "%1023d"},
        {true, "%2000.3000f", "%1023.1023f"},
        {true, "%0000005d", "%05d"},
        {true, "%.s", "%.0s"},
        {true, "%q", "%q"},  // the caller judges the letter
        {true, "%d of %d", nullptr},
        {true, "plain", nullptr},
        {true, "100%", nullptr},
        {true, "%-d", nullptr},
        {true, "%5", nullptr},
        {true, "%5%", nullptr},
        {false, "%f %f %f", "%f|%f|%f"},
        {false, "(%100.70f, %3d, %.x)", "%64.64f|%3d|%.0x"},
        {false, "%99999999999e %0000005d %07u", "%64e|%05d|%07u"},
        {false, "%1.2.3f %f %f", nullptr},  // here a second "." is refused
        {false, "%s %f %f", nullptr},
        {false, "%q %f %f", nullptr},
        {false, "%f %f", nullptr},
        {false, "%f %f %f %f", nullptr},
        {false, "%lf %f %f", nullptr},
        {false, "%f %f %", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<proDisplayConversion> out;
        const bool ok = proParseDisplayFormat(c.format, c.scalar ? ScalarRules() : ComponentRules(), out);
        // Stops the test on a mismatch, since a null specs must not reach the string comparison
        // below.
        ASSERT_EQ(ok, c.specs != nullptr) << c.format;
        if (!ok)
            continue;
        // Rebuilt conversions are joined with "|", so one comparison checks their number, order
        // and text.
        std::string specs;
        for (const proDisplayConversion& conversion : out)
            specs += (specs.empty() ? "" : "|") + conversion.Spec();
        EXPECT_EQ(specs, c.specs) << c.format;
    }
}

TEST(DisplayFormatParser, GivesWhereEachConversionSitsAndTakesALengthModifier)
{
    std::vector<proDisplayConversion> out;
    // The lambda is called on the spot to give rules that differ from the defaults only in the
    // count.
    ASSERT_TRUE(proParseDisplayFormat("x=%4.1f, y=%d!", [] {
        proDisplayFormatRules rules;
        rules.count = 2;
        return rules;
    }(), out));
    ASSERT_EQ(out.size(), 2u);
    // Offsets count from zero and the end is exclusive: "%4.1f" takes characters 2 to 6, so its
    // end is 7.
    EXPECT_EQ(out[0].start, 2u);
    EXPECT_EQ(out[0].end, 7u);
    EXPECT_EQ(out[1].start, 11u);
    EXPECT_EQ(out[1].end, 13u);
    // The length modifier goes between the precision and the letter.
    EXPECT_EQ(out[0].Spec("l"), "%4.1lf");
    // -1 marks a width or precision that the format did not give, which differs from a given zero.
    EXPECT_EQ(out[1].width, -1);
    EXPECT_EQ(out[1].precision, -1);
}

} // namespace
