/*
 * Tests a table that maps interned names to lists of pack entries. One name is added in two
 * spellings, once through Append and once through FindOrInsert, and both entries must land in one
 * list in the order they were added.
 */
#include "lumarc/assets/assPackEntryTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

TEST(assPackEntryTableTest, NamesDifferingInCaseShareOneList)
{
    utlStringTable& strings = utlStringTable::GetGlobal();
    assPackEntryTable table;
    stoPackEntry a;
    a.position = 1;
    stoPackEntry b;
    b.position = 2;
    table.Append(strings.AddString("Tex/Rock.dds"), a);
    table.FindOrInsert(strings.AddString("TEX/ROCK.DDS")).push_back(b);
    table.Append(strings.AddString("other"), a);
    ASSERT_EQ(table.NameCount(), 2u);
    const assPackEntryTable::List* list = table.Find(strings.GetId("tex/rock.dds"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].position, 1u);
    EXPECT_EQ((*list)[1].position, 2u);
    EXPECT_EQ(table.Find(strings.AddString("never added")), nullptr);

    std::map<std::string, size_t> seen;
    // ForEach reports a shared list once, under the spelling interned first, "Tex/Rock.dds".
    table.ForEach([&](utlStringId name, const assPackEntryTable::List& l) { seen[name.GetString()] = l.size(); });
    EXPECT_EQ(seen, (std::map<std::string, size_t>{{"Tex/Rock.dds", 2}, {"other", 1}}));
}

} // namespace
