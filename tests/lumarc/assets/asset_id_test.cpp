/*
 * Checks asset ids as values: making them from text or integers, comparing, ordering and printing
 * them, filtering names, finding type tags by extension, and writing and reading them as chunks.
 * An id's policy says whether it holds a name, an integer or nothing. Names are interned for the
 * whole process without regard to case and keep their first spelling, so a case that checks
 * spelling needs a name not used before. The id filter is process-wide too, so the case that
 * installs one takes it out again.
 */
#include "support/asset_test_support.h"

#include "lumarc/assets/assId.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using asstest::Capture;

TEST(AssetId, EmptyTextIsPolicyNone)
{
    assId id("");
    EXPECT_EQ(id.GetPolicy(), assPolicyNone);
    EXPECT_EQ(id.ToString(), "assId[NONE: <uninitialized>]");
    EXPECT_EQ(id, assId::Empty());
    EXPECT_EQ(assId::FromInteger(42).ToString(), "assId[INT: 42]");
    // A policy the code does not know still prints as a fixed text instead of failing.
    EXPECT_EQ(assId::Make(nullptr, 0, 7).ToString(), "INVALID assId type");
    // Policy-0 ids are equal whatever else they hold.
    EXPECT_EQ(assId::Make(nullptr, 5, assPolicyNone), assId());
}

TEST(AssetId, NamesInternIgnoringCaseAndKeepFirstSpelling)
{
    assId first("Rock_Interning.GEO");
    assId second("rock_interning.geo");
    EXPECT_EQ(first, second);
    // Compares pointers, not characters: both ids share one interned string.
    EXPECT_EQ(first.GetName(), second.GetName());
    EXPECT_STREQ(second.GetName(), "Rock_Interning.GEO");
    EXPECT_EQ(first.Hash(), second.Hash());
    EXPECT_NE(first, assId("other.geo"));
    EXPECT_NE(assId::FromInteger(1), assId::FromInteger(2));
    // Ordered by policy first.
    EXPECT_TRUE(assId() < first);
    // Policy outranks value: the empty id comes first, then names, then integers, even negative
    // ones.
    EXPECT_TRUE(first < assId::FromInteger(-5));
}

// Renames "old_*" ids to "new_*" and declines every other id.
bool RenameOld(const assId& id, assId& out)
{
    const std::string name = id.GetNameText();
    // Searching backwards from position 0 can match at the very start alone, so "very_old_x" is
    // declined. A declined id leaves out untouched.
    if (name.rfind("old_", 0) != 0)
        return false;
    // Skips the four characters of "old_": "old_rock.geo" becomes "new_rock.geo".
    out = assId("new_" + name.substr(4));
    return true;
}

TEST(AssetId, TheIdFilterRewritesOnlyWhenAskedAndInstalled)
{
    ASSERT_EQ(assId::GetIdFilter(), nullptr);
    // Nothing installed: the id is unchanged, with or without the flag.
    EXPECT_STREQ(assId(std::string("old_rock.geo"), true).GetName(), "old_rock.geo");
    EXPECT_EQ(assId::ApplyIdFilter(assId("old_rock.geo")), assId("old_rock.geo"));

    assId::SetIdFilter(&RenameOld);
    EXPECT_STREQ(assId(std::string("old_rock.geo"), true).GetName(), "new_rock.geo");
    EXPECT_STREQ(assId(std::string("old_rock.geo"), false).GetName(), "old_rock.geo");
    // A declined id, and the empty id, stay as they are.
    EXPECT_STREQ(assId(std::string("tree.geo"), true).GetName(), "tree.geo");
    EXPECT_EQ(assId(std::string(), true), assId::Empty());
    EXPECT_EQ(assId::ApplyIdFilter(assId::FromInteger(7)), assId::FromInteger(7));
    // Taken out again so that later cases see unfiltered ids. The next check shows that the
    // rewriting left the interned old name as it was.
    assId::SetIdFilter(nullptr);
    EXPECT_STREQ(assId(std::string("old_rock.geo"), true).GetName(), "old_rock.geo");
}

TEST(AssetId, StringPolicyTypes)
{
    assStringPolicy policy;
    policy.Initialize();
    policy.AddExtension("pkg", assFourCC('F', 'P', 'K', 'G'));
    policy.AddExtension("geo", assFourCC('X', 'X', 'X', 'X'));  // present: keeps its tag
    policy.AddExtension("UPPER", assFourCC('U', 'P', 'P', 'R'));  // exact compare: never found
    // The text after the last dot decides, so "archive.tar.psyo" is looked up as "psyo". The id's
    // extension is compared in lower case while the table keeps its keys as given: "Rock.GEO"
    // finds "geo", but "shout.upper" cannot find "UPPER".
    const struct {
        const char* name;
        int result;
        uint32_t tag;
    } cases[] = {
        {"Rock.GEO", 0, assFourCC('G', 'B', 'O', 'D')},
        {"archive.tar.psyo", 0, assFourCC('P', 'S', 'Y', 'S')},
        {"sky.DDS", 0, assFourCC('R', 'T', 'T', 'X')},
        {"level.pkg", 0, assFourCC('F', 'P', 'K', 'G')},
        {"noextension", -1, 0},
        {"notes.txt", -1, 0},
        {"shout.upper", -1, 0},
        {"trailingdot.", -1, 0},
    };
    for (const auto& c : cases) {
        // A value no case expects, so the failing names prove that GetType sets the tag to 0 and
        // does not just leave it alone.
        uint32_t tag = 123;
        EXPECT_EQ(policy.GetType(assId(c.name), &tag), c.result) << c.name;
        EXPECT_EQ(tag, c.tag) << c.name;
    }
    uint32_t tag = 1;
    // A policy answers for ids of its own kind alone; the integer policy below refuses names in
    // the same way.
    EXPECT_EQ(policy.GetType(assId::FromInteger(3), &tag), -1);
    EXPECT_EQ(policy.GetInvalidId(), assId("INVALID"));

    assIntegerPolicy integers;
    EXPECT_EQ(integers.GetType(assId("a.geo"), &tag), -1);
    EXPECT_EQ(integers.GetInvalidId(), assId::FromInteger(0));
}

TEST(AssetId, ChunkRoundTripsInBothModes)
{
    const assId ids[] = {assId("RoundTrip.geo"), assId::FromInteger(-77), assId()};
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        for (const assId& id : ids) {
            stoFileMemory file(256);
            {
                // The inner scope destroys the writer before the file is rewound and read.
                stoChunkWriter writer(&file, mode);
                ASSERT_EQ(id.Serialize(writer), 0);
            }
            file.Rewind();
            stoChunkReader reader(&file);
            ASSERT_TRUE(reader.IsValid());
            // Starts as an unrelated id, so that reading back the empty id must really overwrite
            // it.
            assId back = assId::FromInteger(999);
            ASSERT_EQ(back.Unserialize(reader), 0) << id.ToString() << " mode " << mode;
            EXPECT_EQ(back, id);
            EXPECT_EQ(back.GetName(), id.GetName());
        }
    }
}

TEST(AssetId, WrongChunkVersionAndPolicyAreRefused)
{
    Capture capture;
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        // Same kind of chunk as an integer id, but with version 2, which Unserialize must refuse.
        writer.BeginChunk(assFourCC('I', 'I', 'N', 'T'), 2);
        int32_t value = 5;
        writer.WriteInt32(&value);
        writer.EndChunk();
        // Refused while writing, so its message comes before the one from reading.
        EXPECT_EQ(assId::Make(nullptr, 0, 9).Serialize(writer), -1);
    }
    file.Rewind();
    stoChunkReader reader(&file);
    assId id("unchanged.geo");
    EXPECT_EQ(id.Unserialize(reader), -1);
    // A refused read leaves the id as it was.
    EXPECT_EQ(id, assId("unchanged.geo"));
    ASSERT_EQ(capture.messages.size(), 2u);
    EXPECT_EQ(capture.messages[0], "Invalid Lookup Policy: 9");
    EXPECT_EQ(capture.messages[1], "Invalid tag unserializing assId");
}

TEST(AssetId, StripDirectory)
{
    // Both kinds of slash count as separators, and the last of either ends the directory part. A
    // path that ends in one leaves an empty name.
    EXPECT_EQ(assStripDirectory("C:\\art\\props/rock.geo"), "rock.geo");
    EXPECT_EQ(assStripDirectory("rock.geo"), "rock.geo");
    EXPECT_EQ(assStripDirectory("dir/"), "");
}

}  // namespace
