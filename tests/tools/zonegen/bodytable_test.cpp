// The bodies' table for the scripts, read back as a reader of its own text
// reads it: the header naming the columns, then one line a placement in the
// placements' order, each field apart by one space, each number the very
// float the placement holds, each kind a plain name whose ".geo" is the
// kind's geometry in the pack.
#include "tools/zonegen/bodytable.h"
#include "tools/zonegen/startterrain.h"
#include "tools/zonegen/zonewriter.h"

#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace zg = Morvane::zonegen;
using B = zg::StartBodies;

std::string TableText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fields of a line split at each single space.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ' ')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The number a field spells, as a float; false when the field holds more.
bool ReadFloat(const std::string& field, float& value)
{
    if (field.empty())
        return false;
    char* end = nullptr;
    value = std::strtof(field.c_str(), &end);
    return end == field.c_str() + field.size();
}

TEST(ZoneBodyTable, ItsLinesAreThePlacementsReadBack)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    for (uint32_t seed : {zg::kDefaultSeed, 7u}) {
        SCOPED_TRACE(seed);
        const std::vector<B::Placement> placed = B::Place(zg::StartTerrain(seed));
        ASSERT_FALSE(placed.empty());
        std::string error;
        ASSERT_TRUE(zg::WriteBodyTable(placed, "bodies.txt", error)) << error;
        const std::string text = TableText("bodies.txt");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        ASSERT_EQ(lines.size(), placed.size() + 1);
        EXPECT_EQ(lines[0], "kind x y z yaw scale");
        for (size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(lines[i + 1]);
            const B::Placement& p = placed[i];
            const std::vector<std::string> fields = Fields(lines[i + 1]);
            ASSERT_EQ(fields.size(), 6u);
            EXPECT_EQ(fields[0] + ".geo", B::kKinds[p.kind].geometry);
            const float expected[5] = {p.x, p.y, p.z, p.yaw, p.scale};
            for (int f = 0; f < 5; ++f) {
                float value = 0.0f;
                ASSERT_TRUE(ReadFloat(fields[size_t(f) + 1], value)) << fields[size_t(f) + 1];
                EXPECT_EQ(value, expected[f]) << "column " << f + 1;
            }
        }
        // Written again: the same bytes.
        ASSERT_TRUE(zg::WriteBodyTable(placed, "again.txt", error)) << error;
        EXPECT_EQ(TableText("again.txt"), text);
    }
}

// The scripts take a kind of letters, digits and underscores only; the
// numbers are spelt in nine significant digits, with an exponent only for
// the very small.
TEST(ZoneBodyTable, EveryKindIsAPlainNameAndEveryNumberNineDigits)
{
    for (int k = 0; k < B::kKindCount; ++k) {
        const std::string kind = zg::BodyTable::KindName(B::Kind(k));
        SCOPED_TRACE(kind);
        ASSERT_FALSE(kind.empty());
        for (char c : kind)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << c;
        EXPECT_EQ(kind + ".geo", B::kKinds[k].geometry);
    }
    // Small, negative and whole numbers as the table spells them.
    const std::vector<B::Placement> rows = {{B::kRockSmall, -97.25f, 0.0f, 1e-6f, 6.25f, 1.0f},
                                            {B::kHouse, 255.5f, -3.0f, -256.0f, 0.1f, 0.7f}};
    const std::string text = zg::BodyTable::Text(rows);
    EXPECT_EQ(text, "kind x y z yaw scale\n"
                    "start_rock_small -97.25 0 9.99999997e-07 6.25 1\n"
                    "start_house 255.5 -3 -256 0.100000001 0.699999988\n");
}

}  // namespace
