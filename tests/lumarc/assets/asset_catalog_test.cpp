/*
 * Checks how a catalog is read from chunk data: reference counts by id, edges from one id to the
 * ids it refers to, and the list of ids. Cases fill a CatalogChunk, turn it into bytes in binary
 * or text mode, and pass them to ReadCatalog, which puts a memory file and a chunk reader in front
 * of Unserialize. A read starts from an empty catalog, while one that fails part-way keeps what it
 * had taken in. The last case loads a catalog as an asset through the manager.
 */
#include "support/asset_test_support.h"

#include "lumarc/assets/assCatalog.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"

#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using asstest::Capture;
using asstest::CatalogChunk;

// Returns Unserialize's own answer: 0 for a complete read, -1 for refused or cut-off data. An
// invalid reader marks the test as failed but does not stop the call.
int ReadCatalog(const std::string& bytes, assCatalog& catalog)
{
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    EXPECT_TRUE(reader.IsValid());
    return catalog.Unserialize(reader);
}

TEST(AssetCatalog, RefusedAndEmptyForms)
{
    CatalogChunk empty;
    CatalogChunk oldVersion;
    oldVersion.version = 2;
    CatalogChunk newer;
    newer.version = 4;
    CatalogChunk zero;
    zero.version = 0;
    CatalogChunk badCounts;
    badCounts.countsMarker = 2;
    // If marker 2 were accepted, this id would turn up in GetAllIds and give the error away.
    badCounts.counts = {{assId("never.geo"), 1}};
    CatalogChunk badEdges;
    badEdges.edgesMarker = 0;
    CatalogChunk wrongTag;
    wrongTag.tag = assFourCC('C', 'T', 'L', 'X');
    // The chunks are held by reference, so they have to be named locals that outlive the table.
    const struct {
        const char* what;
        const CatalogChunk& chunk;
        int result;
        const char* message;  // null: no report
    } cases[] = {
        {"empty", empty, 0, nullptr},
        {"version 2", oldVersion, -1, "Old (and unsupported) catalog version found."},
        {"version 4", newer, -1, nullptr},
        {"version 0", zero, -1, nullptr},
        {"counts marker 2", badCounts, -1, nullptr},
        {"edges marker 0", badEdges, -1, nullptr},
        {"wrong tag", wrongTag, -1, "Invalid TAG unserializing assCatalog"},
    };
    for (const auto& c : cases) {
        for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
            // Made anew for each read, so the number of messages counts the reports of this read
            // alone.
            Capture capture;
            assCatalog catalog;
            EXPECT_EQ(ReadCatalog(c.chunk.Bytes(mode), catalog), c.result) << c.what << " mode " << mode;
            std::vector<assId> ids;
            catalog.GetAllIds(ids);
            EXPECT_TRUE(ids.empty()) << c.what;
            const auto messages = capture.Messages();
            if (c.message) {
                ASSERT_EQ(messages.size(), 1u) << c.what;
                EXPECT_EQ(messages[0], c.message);
            } else {
                EXPECT_TRUE(messages.empty()) << c.what << ": " << (messages.empty() ? "" : messages[0]);
            }
        }
    }
}

TEST(AssetCatalog, ReadsCountsAndEdgesAndListsIdsInIdOrder)
{
    const assId root("Catalog_Root.geo"), tree("catalog_tree.geo"), bark("catalog_bark.dds");
    const assId seven = assId::FromInteger(7), minus = assId::FromInteger(-3);
    CatalogChunk chunk;
    // Read order differs from id order; an id read twice keeps its first count.
    chunk.counts = {{seven, 2}, {bark, 3}, {minus, 1}, {tree, 1}, {root, 0}, {bark, 9}};
    // Eight pairs are read: one from the empty id, three and one from root, three from tree. The
    // second root->tree and the second root->bark are dropped, which leaves six. A source may
    // appear in more than one group.
    chunk.groups = {{assId(), {root}}, {root, {tree, bark, tree}}, {root, {bark}}, {tree, {bark, seven, minus}}};
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        assCatalog catalog;
        ASSERT_EQ(ReadCatalog(chunk.Bytes(mode), catalog), 0) << "mode " << mode;
        std::vector<assId> ids;
        catalog.GetAllIds(ids);
        // Six count records, with bark twice, give five ids. The empty id is the source of an edge
        // but has no count, so it is not listed.
        ASSERT_EQ(ids.size(), 5u);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        // Strings come before integers, integers ascend.
        EXPECT_EQ(ids[3], minus);
        EXPECT_EQ(ids[4], seven);
        EXPECT_EQ(catalog.GetReferenceCounts().at(bark), 3u);
        EXPECT_EQ(catalog.GetReferenceCounts().at(seven), 2u);
        // Each pair once: empty->root, root->tree, root->bark, tree->bark, tree->7, tree->-3.
        EXPECT_EQ(catalog.GetEdges().size(), 6u);
        EXPECT_EQ(catalog.GetEdges().count(root), 2u);
        EXPECT_EQ(catalog.GetEdges().count(assId()), 1u);
        // Names keep their interned spelling through the chunk.
        EXPECT_EQ(ids[0].GetPolicy(), assPolicyString);
    }
}

TEST(AssetCatalog, ACatalogCutShortKeepsWhatWasReadAndAReadStartsEmpty)
{
    const assId a("cut_a.geo"), b("cut_b.geo");
    CatalogChunk chunk;
    chunk.counts = {{a, 1}, {b, 1}};
    chunk.groups = {{a, {b}}};
    // Without its end mark the read fails, but only after both counts and the edge have been
    // stored.
    chunk.terminated = false;
    Capture quiet;
    assCatalog catalog;
    EXPECT_EQ(ReadCatalog(chunk.Bytes(), catalog), -1);
    EXPECT_EQ(catalog.GetReferenceCounts().size(), 2u);
    EXPECT_EQ(catalog.GetEdges().size(), 1u);

    CatalogChunk other;
    other.counts = {{assId("cut_c.geo"), 4}};
    // Reads into the same catalog object: a, b and their edge must be gone, not merged with the
    // new id.
    ASSERT_EQ(ReadCatalog(other.Bytes(), catalog), 0);
    std::vector<assId> ids;
    catalog.GetAllIds(ids);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], assId("cut_c.geo"));
    EXPECT_TRUE(catalog.GetEdges().empty());

    // A count far beyond the data fails at the first missing id, allocating nothing for it.
    CatalogChunk huge;
    huge.counts = {{a, 1}};
    std::string bytes = huge.Bytes();
    // The number of ids follows the chunk header (16 bytes after the 8-byte file header) and the marker.
    const uint32_t big = 0xFFFFFFF0u;
    memcpy(&bytes[8 + 16 + 4], &big, 4);
    EXPECT_EQ(ReadCatalog(bytes, catalog), -1);
    // The one id really present was read before the data ran out, and cut_c.geo from the read
    // before is no longer counted.
    EXPECT_EQ(catalog.GetReferenceCounts().size(), 1u);
}

TEST(AssetCatalog, ContextsAndTheCatalogAsset)
{
    assCatalogContext one(1), same(1), two(2);
    EXPECT_EQ(one.GetType(), assFourCC('a', 'C', 'C', 'x'));
    // Two separate objects with the same value match, so contexts are compared by content and not
    // by address.
    EXPECT_TRUE(assContextsMatch(&one, &same));
    EXPECT_FALSE(assContextsMatch(&one, &two));
    std::unique_ptr<assContextBase> clone(two.Clone());
    EXPECT_TRUE(assContextsMatch(clone.get(), &two));

    thrEnableThreading();
    asstest::Journal journal;
    auto manager = std::make_unique<assManager>();
    auto* resolver = new asstest::BytesResolver(&journal);
    CatalogChunk chunk;
    chunk.counts = {{assId("asset_listed.geo"), 1}};
    // Both names bind, since the resolver has bytes for them; that raw.ctl holds no chunk shows
    // only when it is loaded.
    resolver->files = {{"good.ctl", chunk.Bytes(stoChunkText)}, {"raw.ctl", "not a chunk file"}};
    manager->AddResolver(resolver);
    EXPECT_STREQ(assHandle<assCatalogMaster>::GetMetaInterface()->GetTypeName(), "assCatalogMaster");
    {
        // Scoped so that both handles let go of their blocks before the resolvers and the manager
        // are destroyed.
        assHandle<assCatalogMaster> good;
        ASSERT_EQ(good.Bind(assId("good.ctl")), 0);
        assCatalogMaster* master = good.Lock();
        ASSERT_NE(master, nullptr);
        ASSERT_NE(master->GetCatalog(), nullptr);
        std::vector<assId> ids;
        master->GetCatalog()->GetAllIds(ids);
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids[0], assId("asset_listed.geo"));

        // Installed after the good load, so the first message belongs to raw.ctl.
        Capture capture;
        assHandle<assCatalogMaster> raw;
        ASSERT_EQ(raw.Bind(assId("raw.ctl")), 0);
        EXPECT_EQ(raw.Lock(), nullptr);  // no failure callback for the type
        EXPECT_LT(raw.Base().Status(), 0);
        const auto messages = capture.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], "Serialized asset [assId[STR: raw.ctl]] not valid\n");
    }
    manager->DeleteResolvers();
    manager.reset();
}

}  // namespace
