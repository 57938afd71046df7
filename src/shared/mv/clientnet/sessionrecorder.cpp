/*
 * Writes packets to a file with the time gap before each one, or feeds them back at the same pace.
 * Playback runs one record ahead: OpenPlayback loads the first, the caller watches GetState and
 * TimeUntilNext, and TakePacket hands out the loaded packet and reads the next. Running out of
 * input and meeting a malformed record both lead to END, which only a new OpenPlayback leaves.
 */
#include "shared/mv/clientnet/sessionrecorder.h"

#include "shared/mv/net/netsocket.h"
#include "shared/mv/serialize/serializer.h"

#include "ostrel2/thread/thrTimeValue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace Morvane {

namespace {

// The record's bytes into a stream the recorder opened itself.
class RecordFile : public SerializerOut
{
public:
    explicit RecordFile(std::FILE* file) : m_file(file) {}
    ~RecordFile() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    // Fails when the close fails, so a short file never passes as written.
    int End() override
    {
        if (!m_file)
            return 1;
        const int rc = std::fclose(m_file);
        m_file = nullptr;
        return rc == 0;
    }
    int Write(std::uint32_t, const void* source, std::uint32_t n) override
    {
        return m_file && (n == 0 || std::fwrite(source, 1, n, m_file) == n);
    }

private:
    std::FILE* m_file;
};

}  // namespace

SessionRecorder::SessionRecorder() : m_lastPacket(NetNowMicroseconds()), m_nextPacket(m_lastPacket) {}

SessionRecorder::~SessionRecorder()
{
    // Closing here writes the END marker and finishes the stream even when the caller never called
    // CloseRecord.
    if (m_writer)
        CloseRecord();
    if (m_reader)
        ClosePlayback();
}

bool SessionRecorder::OpenRecord(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    // The mode given to open applies only to a file it creates, so fchmod covers one that already
    // existed. If either call fails, the descriptor still belongs to this function and is closed
    // below.
    std::FILE* file = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        ::close(fd);
        return false;
    }
    m_outFile = std::make_unique<RecordFile>(file);
    m_writer = std::make_unique<Serializer>();
    if (!m_writer->BeginWrite(m_outFile.get(), Serializer::kTagged, 0)) {
        m_writer.reset();
        m_outFile.reset();
        return false;
    }
    m_lastPacket = NetNowMicroseconds();
    return true;
}

bool SessionRecorder::RecordPacket(char kind, const DataBuffer& packed, std::uint8_t channel)
{
    if (!m_writer)
        return false;
    DataBuffer copy(packed);
    if (!copy.Compress())
        return false;
    const std::int64_t now = NetNowMicroseconds();
    const TimeValue delay(now - m_lastPacket);
    m_lastPacket = now;
    // The order of these four fields is the file format: ReadNext reads them back in the same
    // order.
    return m_writer->WriteUInt8(static_cast<std::uint8_t>(kind)) && m_writer->WriteTimeValue(delay) &&
           m_writer->WriteBuffer(copy) && m_writer->WriteUInt8(channel);
}

void SessionRecorder::CloseRecord()
{
    if (!m_writer)
        return;
    m_writer->WriteUInt8(END);
    m_writer->EndWrite();
    m_writer.reset();
    m_outFile.reset();
}

bool SessionRecorder::OpenPlayback(const std::string& path)
{
    m_inFile = std::make_unique<SerializerInFile>(path.c_str(), 0);
    m_reader = std::make_unique<Serializer>();
    if (!m_reader->BeginRead(m_inFile.get(), Serializer::kTagged, 0)) {
        m_reader.reset();
        m_inFile.reset();
        return false;
    }
    m_nextPacket = NetNowMicroseconds();
    m_state = NOTHING;
    // An empty recording still opens successfully; the caller sees END in GetState.
    ReadNext();
    return true;
}

void SessionRecorder::ReadNext()
{
    if (m_state == END || !m_reader)
        return;
    std::uint8_t kind = 0;
    if (!m_reader->ReadUInt8(kind) || (kind != RECEIVED && kind != SENT)) {
        m_state = END;
        return;
    }
    TimeValue delay;
    DataBuffer data;
    std::uint8_t channel = 0;
    // The record is read into locals, so m_packet and m_channel change only once all of it has
    // passed the checks.
    if (!m_reader->ReadTimeValue(delay) || !m_reader->ReadBuffer(data) || !m_reader->ReadUInt8(channel)) {
        m_state = END;
        return;
    }
    // The stated length is refused above the cap before anything is made.
    if (data.GetLength() >= 5 && data.PeekByte(0) == 1) {
        std::uint32_t stated = 0;
        // The length starts at offset 1, where a direct 32-bit read could be misaligned.
        std::memcpy(&stated, data.GetData() + 1, 4);
        if (stated > kMaxRecordedPacket) {
            m_state = END;
            return;
        }
    }
    if (delay.GetMicroseconds() < 0 || delay.GetMicroseconds() >= 1000000 || !data.Decompress()) {
        m_state = END;
        return;
    }
    // Delays add to the schedule, not to the present time, so a late caller catches up: delays of
    // 200 and 300 fall due 200 and 500 microseconds after opening, even if the first was taken at
    // 450.
    m_nextPacket += delay.ToMicroseconds();
    m_packet.Allocate(0);
    m_packet.Swap(data);
    m_channel = channel;
    m_state = static_cast<char>(kind);
}

std::int64_t SessionRecorder::TimeUntilNext() const
{
    const std::int64_t left = m_nextPacket - NetNowMicroseconds();
    return left > 0 ? left : 0;
}

void SessionRecorder::TakePacket(DataBuffer& out, std::uint8_t& channel)
{
    // With no packet loaded, out and channel keep what they held.
    if (m_state != RECEIVED && m_state != SENT)
        return;
    out.Swap(m_packet);
    channel = m_channel;
    ReadNext();
}

void SessionRecorder::ClosePlayback()
{
    m_state = END;
    m_reader.reset();
    m_inFile.reset();
}

}  // namespace Morvane
