/*
 * Records one packet through SessionRecorder into a file that already exists and into a new one,
 * then plays each back and checks that nothing else is in it. Both files must end up with mode
 * 0600, whatever they had before. A symbolic link given as the record path must be refused, with
 * its target left as it was. The files live in a temporary directory that the test makes first and
 * removes last.
 */
#include "shared/mv/clientnet/sessionrecorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace Morvane {
namespace {

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text, mode_t mode)
{
    // The unnamed stream closes at the end of this statement, so the text is written before the
    // mode changes. The chmod then sets the exact mode, which the umask could otherwise narrow.
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

TEST(SessionRecorder, RecordFilesAreTheUsersAloneAndNeverFollowALink)
{
    char dir[] = "/tmp/mv_recorder_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string existing = std::string(dir) + "/existing.rec";
    const std::string fresh = std::string(dir) + "/fresh.rec";
    const std::string target = std::string(dir) + "/target";
    const std::string link = std::string(dir) + "/link.rec";
    ASSERT_NO_FATAL_FAILURE(Write(existing, "an older, longer record", 0644));
    ASSERT_NO_FATAL_FAILURE(Write(target, "not a record", 0644));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    DataBuffer packet;
    const std::uint8_t bytes[] = {1, 2, 3};
    packet.Write(bytes, 3);
    for (const std::string& path : {existing, fresh}) {
        SCOPED_TRACE(path);
        {
            SessionRecorder r;
            ASSERT_TRUE(r.OpenRecord(path));
            EXPECT_TRUE(r.RecordPacket(SessionRecorder::RECEIVED, packet, 2));
            r.CloseRecord();
        }
        struct stat st{};
        // lstat describes the path itself, so a link standing in for the record would not pass as
        // its target.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // What was there before is gone: the record plays back alone.
        SessionRecorder back;
        ASSERT_TRUE(back.OpenPlayback(path));
        ASSERT_EQ(back.GetState(), SessionRecorder::RECEIVED);
        DataBuffer got;
        std::uint8_t channel = 0;
        back.TakePacket(got, channel);
        EXPECT_EQ(got.GetLength(), 3u);
        EXPECT_EQ(channel, 2);
        EXPECT_EQ(back.GetState(), SessionRecorder::END);
    }

    SessionRecorder throughLink;
    EXPECT_FALSE(throughLink.OpenRecord(link));
    EXPECT_FALSE(throughLink.IsRecording());
    EXPECT_EQ(Contents(target), "not a record");

    for (const std::string& path : {existing, fresh, target, link})
        std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace Morvane
