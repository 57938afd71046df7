/*
 * Tests how asset names are found on an ordered list of search paths and loaded through a file
 * name resolver. The fixture writes a small directory tree, empties the process-wide path list and
 * gives a fresh manager one resolver; each test then adds the paths it needs. A lookup pairs the
 * name's extension with the pattern of each path, and the resolver turns the file found into a
 * size, a timestamp, a memory file or a block.
 */
#include "support/asset_test_support.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"

#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using asstest::WriteFile;

std::string Cwd()
{
    std::string cwd;
    stoFileUtils::GetCurrentDirectory(cwd);
    // Guarantees a trailing slash, so that expected paths can be built by appending. back() needs
    // a non-empty string, so the call above must have filled it.
    if (cwd.back() != '/')
        cwd.push_back('/');
    return cwd;
}

class AssetResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        // TearDown leaves the tree on disk, so whatever an earlier test wrote is removed here.
        stoFileUtils::DeleteDirectory("res", true);
        WriteFile("res/data/rock.geo", "data rock");
        WriteFile("res/art/rock.geo", "art rock");
        WriteFile("res/art/rock.tga", "art texture");
        WriteFile("res/art/Mixed/Deep/Tree.GEO", "tree");
        WriteFile("res/art/Mixed/bush.anm", "bush");
        WriteFile("res/art/plain", "no extension");
        assSearchPaths::Instance().Clear();
        manager = std::make_unique<assManager>();
        resolver = new assFileNameResolver();
        manager->AddResolver(resolver);
    }
    void TearDown() override
    {
        manager->DeleteResolvers();
        manager.reset();
        assSearchPaths::Instance().Clear();
    }
    std::unique_ptr<assManager> manager;
    // Borrowed pointer: the resolver is handed to the manager in SetUp and goes away with
    // DeleteResolvers in TearDown.
    assFileNameResolver* resolver = nullptr;
};

TEST_F(AssetResolverTest, SearchOrderAndPatterns)
{
    auto& paths = assSearchPaths::Instance();
    paths.AddPath("res/data", ".geo");
    paths.AddPath("res/art/", ".*");
    paths.AddPath("res/art", "GEO");  // no dot: never matches an extension
    paths.AddPath("res/art", "");     // empty: names without an extension
    // A path given without a trailing slash gets one when it is stored.
    EXPECT_EQ(paths.GetPairs()[0].first, "res/data/");

    // "rock.geo" exists in both directories and comes from res/data because that path was added
    // first. "ROCK.TGA" shows that case is ignored and that the result carries the spelling on
    // disk.
    const struct {
        const char* name;
        bool found;
        const char* path;
    } cases[] = {
        {"rock.geo", true, "res/data/rock.geo"},
        {"ROCK.TGA", true, "res/art/rock.tga"},  // mixed case on disk
        {"plain", true, "res/art/plain"},
        {"nothing.geo", false, ""},
        {"Mixed", false, ""},  // a directory is no asset file
        {"/", false, ""},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(paths.FindFile(c.name, path), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(path, Cwd() + c.path) << c.name;
        }
    }
    // An absolute name that exists comes back unchanged.
    const std::string absolute = Cwd() + "res/art/rock.tga";
    std::string path;
    EXPECT_TRUE(paths.FindFile(absolute.c_str(), path));
    EXPECT_EQ(path, absolute);

    // With only a GEO pattern nothing is found.
    paths.Clear();
    paths.AddPath("res/art", "GEO");
    // The file does exist in res/art; in the table above the other patterns would have hidden that
    // "GEO" matches nothing.
    EXPECT_FALSE(paths.FindFile("rock.geo", path));
}

TEST_F(AssetResolverTest, TreeIsAddedBreadthFirst)
{
    auto& paths = assSearchPaths::Instance();
    // The closing "..." stands for the directory itself and the directories below it, so this one
    // call adds three pairs.
    paths.AddPath("res/art/...", ".*");
    std::vector<std::string> directories;
    for (const auto& pair : paths.GetPairs())
        directories.push_back(pair.first);
    EXPECT_EQ(directories, (std::vector<std::string>{"res/art/", "res/art/Mixed/", "res/art/Mixed/Deep/"}));
    std::string path;
    EXPECT_TRUE(paths.FindFile("tree.geo", path));
    EXPECT_EQ(path, Cwd() + "res/art/Mixed/Deep/Tree.GEO");
}

TEST_F(AssetResolverTest, BlocksSizesTimesAndEnumeration)
{
    assSearchPaths::Instance().AddPath("res/art", ".*");
    const assId rock("rock.geo");
    EXPECT_EQ(resolver->CreateBlock(rock, nullptr, nullptr, 3), nullptr);
    // Not on the path, flag 1: no block at all.
    assHandleBase absent;
    // "bush.anm" lies in res/art/Mixed, which a path without "..." does not reach.
    EXPECT_EQ(absent.Bind(assId("bush.anm"), &assHandleMetaInterfaceT<assBaseGeneric>::Instance(), nullptr, 1), -1);
    // An id made from an integer has no name to look up.
    EXPECT_EQ(resolver->CreateBlock(assId::FromInteger(3), nullptr, nullptr, 0), nullptr);
    // The file holds "art rock", which is 8 bytes.
    EXPECT_EQ(resolver->GetSize(rock), 8);
    EXPECT_NE(resolver->GetTimestamp(rock), 0u);
    EXPECT_EQ(resolver->GetSize(assId("nothing.geo")), 0);
    EXPECT_EQ(manager->GetAssetTimestamp(rock), resolver->GetTimestamp(rock));

    std::unique_ptr<stoFileMemory> memory(resolver->OpenMemory(rock));
    ASSERT_NE(memory, nullptr);
    // The length is passed explicitly, so the comparison does not depend on a terminating zero
    // after the data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory->GetData()), size_t(memory->GetLength())), "art rock");
    EXPECT_EQ(resolver->OpenMemory(assId("nothing.geo")), nullptr);

    assHandle<assBaseGeneric> handle;
    ASSERT_EQ(handle.Bind(rock), 0);
    // The block's data is read only between Lock and Release.
    ASSERT_NE(handle.Lock(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(handle.Get()->GetData()), size_t(handle.Get()->GetLength())),
              "art rock");
    handle.Release();

    std::vector<assId> geo, all;
    // A type code narrows the list to matching assets, here just "rock.geo", while 0 applies no
    // filter.
    manager->EnumerateAssets(assFourCC('G', 'B', 'O', 'D'), geo);
    manager->EnumerateAssets(0, all);
    EXPECT_EQ(geo, (std::vector<assId>{rock}));
    // Mixed is listed by name although FindFile refuses it as a directory, and the files inside it
    // are not counted.
    EXPECT_EQ(all.size(), 4u);  // rock.geo, rock.tga, plain, Mixed
}

}  // namespace
