#pragma once
// Records a session's packets into a file (kind, delay since the previous
// record, the compressed packed message, the channel) or replays such a file.
#include "shared/mv/serialize/databuffer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Morvane {

class Serializer;
class SerializerInFile;
class SerializerOut;

class SessionRecorder
{
public:
    enum : char { NOTHING = 'N', RECEIVED = 'R', SENT = 'S', END = 'E' };
    // Largest packed message a record may hold once decompressed.
    static constexpr std::uint32_t kMaxRecordedPacket = 16u << 20;

    SessionRecorder();
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Opened once, never through a link, and readable by the user alone
    // (an existing file is truncated and its mode set so).
    bool OpenRecord(const std::string& path);
    bool RecordPacket(char kind, const DataBuffer& packed, std::uint8_t channel);
    void CloseRecord();
    bool OpenPlayback(const std::string& path);
    void ReadNext();
    // Microseconds until the next packet is due (0 when due).
    std::int64_t TimeUntilNext() const;
    void TakePacket(DataBuffer& out, std::uint8_t& channel);
    void ClosePlayback();

    bool IsRecording() const { return m_writer != nullptr; }
    bool IsReplaying() const { return m_reader != nullptr; }
    char GetState() const { return m_state; }

private:
    std::unique_ptr<Serializer> m_writer;
    std::unique_ptr<SerializerOut> m_outFile;
    std::int64_t m_lastPacket;
    std::unique_ptr<Serializer> m_reader;
    std::unique_ptr<SerializerInFile> m_inFile;
    char m_state = NOTHING;
    std::int64_t m_nextPacket;
    DataBuffer m_packet;
    std::uint8_t m_channel = 0;
};

}  // namespace Morvane
