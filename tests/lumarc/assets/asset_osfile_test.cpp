/*
 * Looks up files by asset id and checks what comes back: an open descriptor, a full path, or a
 * loaded and locked block of bytes. Each test gets a new directory tree, the shared search path
 * list pointed at it, and a manager with one file name resolver. The handles are given an id and
 * no manager, so the fixture's manager has to exist before the first Open. The same ids are then
 * used to ask the manager for reference counts.
 */
#include "support/asset_test_support.h"

#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assOSFileHandle.h"

#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using asstest::WriteFile;

class AssetFileHandleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        // Files left by an earlier run could otherwise answer a lookup that should fail.
        stoFileUtils::DeleteDirectory("osf", true);
        WriteFile("osf/data/Plain_File.bin", "plain bytes");
        WriteFile("osf/data/empty.bin", "");
        // The search path list is one shared instance, so it is cleared before and after each
        // test; paths added elsewhere would change what is found.
        assSearchPaths::Instance().Clear();
        assSearchPaths::Instance().AddPath("osf/data", ".*");
        manager = std::make_unique<assManager>();
        manager->AddResolver(new assFileNameResolver());
    }
    void TearDown() override
    {
        manager->DeleteResolvers();
        manager.reset();
        assSearchPaths::Instance().Clear();
    }
    std::unique_ptr<assManager> manager;
};

TEST_F(AssetFileHandleTest, OpenAndSetFindTheFileAndReferenceTheIdOnlyDuringTheCall)
{
    const struct {
        assId id;
        int result;
    } cases[] = {
        {assId("plain_file.BIN"), 0},  // looked up without regard to case
        {assId("empty.bin"), 0},
        {assId("absent.bin"), -1},
        {assId::FromInteger(4), -1},  // only names find files
        {assId(), -1},
    };
    // A result of 0 must go with a descriptor of at least 0 and a path with text in it. The
    // reference count is read while file and path still exist, so it shows that neither keeps the
    // id referenced.
    for (const auto& c : cases) {
        assOSFileHandle file;
        EXPECT_EQ(file.Open(c.id), c.result) << c.id.ToString();
        EXPECT_EQ(file.GetHandle() >= 0, c.result == 0) << c.id.ToString();
        EXPECT_EQ(manager->GetReferenceCount(c.id), 0) << c.id.ToString();
        assOSFilePath path;
        EXPECT_EQ(path.Set(c.id), c.result) << c.id.ToString();
        EXPECT_EQ(path.GetPath().empty(), c.result != 0);
        EXPECT_EQ(manager->GetReferenceCount(c.id), 0);
    }
    assOSFileHandle file;
    ASSERT_EQ(file.Open(assId("Plain_File.bin")), 0);
    char bytes[32] = {};
    // "plain bytes" is 11 bytes long; the zeroed rest of the array ends the string for the
    // comparison below.
    EXPECT_EQ(read(file.GetHandle(), bytes, sizeof bytes), 11);
    EXPECT_STREQ(bytes, "plain bytes");
    // Nothing reads through the block.
    EXPECT_EQ(file.Read(nullptr, assId(), nullptr), 0);
    EXPECT_TRUE(file.ReadsOnLoaderThread());

    assOSFilePath path;
    ASSERT_EQ(path.Set(assId("Plain_File.bin")), 0);
    // The search path "osf/data" is relative, yet the path comes back absolute.
    EXPECT_EQ(path.GetPath()[0], '/');
    EXPECT_NE(path.GetPath().find("osf/data/Plain_File.bin"), std::string::npos);
    EXPECT_FALSE(path.ReadsOnLoaderThread());
    EXPECT_STREQ(assHandle<assBaseOSFileHandle>::GetMetaInterface()->GetTypeName(), "UNKNOWN");
}

TEST_F(AssetFileHandleTest, GenericHandleOpenLoadsAndLocksOrReports)
{
    assHandle<assBaseGeneric> handle;
    ASSERT_EQ(handle.Open(assId("Plain_File.bin")), 0);
    ASSERT_NE(handle.Get(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(handle.Get()->GetData()), size_t(handle.Get()->GetLength())),
              "plain bytes");
    EXPECT_EQ(handle.GetStatus(), 0);
    // Open has done both steps: one reference from binding and one lock on the block.
    EXPECT_EQ(manager->GetReferenceCount(assId("Plain_File.bin")), 1);
    EXPECT_EQ(handle.Base().GetBlock()->GetLockCount(), 1);
    handle.Release();

    // No resolver answers and no failure block stands in.
    assHandle<assBaseGeneric> missing;
    EXPECT_EQ(missing.Open(assId("absent.bin")), -1);
    EXPECT_FALSE(missing.Base().IsBound());

    // A failure block (bound earlier without flag 1) and no fallback object:
    // nothing to lock, reported by the id's text.
    assHandle<assBaseGeneric> earlier;
    ASSERT_EQ(earlier.Bind(assId("gone.bin")), 1);
    // Capturing starts after the Bind above, so the count of two covers just the failed Open and
    // the unbound GetStatus.
    asstest::Capture capture;
    assHandle<assBaseGeneric> failed;
    EXPECT_EQ(failed.Open(assId("gone.bin")), -1);
    assHandle<assBaseGeneric> unbound;
    EXPECT_EQ(unbound.GetStatus(), -1);
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Could not lock asset assId[STR: gone.bin].");
    EXPECT_EQ(messages[1], "Could not lock asset assId[NONE: <uninitialized>].");
}

}  // namespace
