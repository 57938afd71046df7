#pragma once
// Typed platform messages: a type byte and a fixed list of fields, written to
// and read from binary chunk streams without header. Each class lists its
// fields once in Fields(), which both the writer and the reader walk.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class stoChunkReader;
class stoChunkWriter;
class msgBuffer;
class netSessionBase;

class msgAttachment {
public:
    virtual ~msgAttachment() = default;
};

class msgMessage {
public:
    explicit msgMessage(uint16_t type) : type(type) {}
    virtual ~msgMessage();
    // Type byte, then the fields; 0.
    virtual int Write(stoChunkWriter& writer) = 0;
    // The fields only (the type byte is the creator's); a failed field keeps
    // its zero value and the rest are still tried; 0 when every field read
    // whole, -1 when one did not.
    virtual int Read(stoChunkReader& reader) = 0;

    // Serialises the message and hands the bytes to the session with the option.
    int Send(netSessionBase& session, int option);
    // The message's bytes as Send would hand them over.
    void Serialize(msgBuffer& out);

    msgAttachment* ReleaseAttachment();
    void SetAttachment(msgAttachment* attachment);

    static int WriteString(stoChunkWriter& writer, const std::string& text);
    static int ReadString(stoChunkReader& reader, std::string& text);
    // UTF-16 units at the boundary, wide characters inside; null text writes
    // the empty string. On a short read out becomes null and a WARNING is made.
    static int WriteWideString(stoChunkWriter& writer, const wchar_t* text);
    static int ReadWideString(stoChunkReader& reader, std::unique_ptr<wchar_t[]>& out);
    static int ReadBlock(stoChunkReader& reader, msgBuffer& out);

    uint16_t type;
    uint32_t sessionId = 0;

    msgMessage(const msgMessage&) = delete;
    msgMessage& operator=(const msgMessage&) = delete;

private:
    msgAttachment* m_attachment = nullptr;
};

// Walkers of a class's fields.
class msgFieldWriter {
public:
    explicit msgFieldWriter(stoChunkWriter& writer) : m_writer(writer) {}
    void operator()(uint8_t& v);
    void operator()(uint16_t& v);
    void operator()(uint32_t& v);
    template <size_t N>
    void operator()(uint8_t (&bytes)[N]) { Bytes(bytes, N); }
    void operator()(std::unique_ptr<wchar_t[]>& text);
    template <class Entry>
    void operator()(std::vector<Entry>& list, uint8_t* extra = nullptr)
    {
        uint8_t count = uint8_t(list.size() < 255 ? list.size() : 255);
        (*this)(count);
        if (extra)
            (*this)(*extra);
        for (uint8_t i = 0; i < count; ++i)
            list[i].Fields(*this);
    }

private:
    void Bytes(uint8_t* bytes, size_t n);
    stoChunkWriter& m_writer;
};

// Notes a field that did not read whole; a list keeps the entries read
// whole before the first that did not.
class msgFieldReader {
public:
    explicit msgFieldReader(stoChunkReader& reader) : m_reader(reader) {}
    bool Failed() const { return m_failed; }
    void operator()(uint8_t& v);
    void operator()(uint16_t& v);
    void operator()(uint32_t& v);
    template <size_t N>
    void operator()(uint8_t (&bytes)[N]) { Bytes(bytes, N); }
    void operator()(std::unique_ptr<wchar_t[]>& text);
    template <class Entry>
    void operator()(std::vector<Entry>& list, uint8_t* extra = nullptr)
    {
        uint8_t count = 0;
        (*this)(count);
        if (extra)
            (*this)(*extra);
        list.clear();
        for (uint8_t i = 0; i < count && !m_failed; ++i) {
            list.emplace_back();
            list.back().Fields(*this);
            if (m_failed)
                list.pop_back();
        }
    }

private:
    void Bytes(uint8_t* bytes, size_t n);
    stoChunkReader& m_reader;
    bool m_failed = false;
};

template <class Derived, uint8_t Type>
class msgMessageOf : public msgMessage {
public:
    static constexpr uint8_t kType = Type;
    msgMessageOf() : msgMessage(Type) {}
    int Write(stoChunkWriter& writer) override
    {
        msgFieldWriter io(writer);
        uint8_t type = Type;
        io(type);
        static_cast<Derived*>(this)->Fields(io);
        return 0;
    }
    int Read(stoChunkReader& reader) override
    {
        msgFieldReader io(reader);
        static_cast<Derived*>(this)->Fields(io);
        return io.Failed() ? -1 : 0;
    }
    static msgMessage* Create() { return new Derived; }
};

// Two uint32 words, the shape of several classes.
template <class Derived, uint8_t Type>
class msgTwoWords : public msgMessageOf<Derived, Type> {
public:
    template <class IO>
    void Fields(IO& io) { io(first); io(second); }
    uint32_t first = 0, second = 0;
};

template <class Derived, uint8_t Type>
class msgReasonByte : public msgMessageOf<Derived, Type> {
public:
    template <class IO>
    void Fields(IO& io) { io(reason); }
    uint8_t reason = 0;
};

// Client to server (login stream).
class AuthLoginRequest : public msgMessageOf<AuthLoginRequest, 0> {
public:
    template <class IO>
    void Fields(IO& io) { io(name); io(password); io(value32); io(value16); }
    uint8_t name[14] = {};
    uint8_t password[16] = {};
    uint32_t value32 = 0;
    uint16_t value16 = 0;
};

class AuthSelectServerRequest : public msgMessageOf<AuthSelectServerRequest, 2> {
public:
    template <class IO>
    void Fields(IO& io) { io(word1); io(word2); io(serverId); }
    uint32_t word1 = 0, word2 = 0;
    uint8_t serverId = 0;
};

class AuthLogoutRequest : public msgTwoWords<AuthLogoutRequest, 3> {};

class AuthServerListRequest : public msgMessageOf<AuthServerListRequest, 5> {
public:
    template <class IO>
    void Fields(IO& io) { io(word1); io(word2); io(flag); }
    uint32_t word1 = 0, word2 = 0;
    uint8_t flag = 0;
};

class AuthType6Request : public msgTwoWords<AuthType6Request, 6> {};
// Login session.
class AuthSessionRequest : public msgTwoWords<AuthSessionRequest, 7> {};

// Server to client (login stream).
class AuthInitMessage : public msgTwoWords<AuthInitMessage, 0> {};
class AuthLoginFailMessage : public msgReasonByte<AuthLoginFailMessage, 1> {};

class AuthBlockedAccountMessage : public msgMessageOf<AuthBlockedAccountMessage, 2> {
public:
    template <class IO>
    void Fields(IO& io) { io(value); }
    uint32_t value = 0;
};

// The login reply record: nine words and a byte, in wire order.
struct AuthLoginReply {
    uint32_t words[9] = {};
    uint8_t flag = 0;
};

class AuthLoginOkMessage : public msgMessageOf<AuthLoginOkMessage, 3> {
public:
    template <class IO>
    void Fields(IO& io)
    {
        for (uint32_t& w : reply.words)
            io(w);
        io(reply.flag);
    }
    AuthLoginReply reply;
};

struct AuthServerEntry {
    template <class IO>
    void Fields(IO& io) { io(id); io(address); io(value1); io(value2); io(value3); io(value4); io(value5); io(value6); }
    uint8_t id = 0;
    uint32_t address = 0;  // first octet in the first byte
    uint32_t value1 = 0;
    uint8_t value2 = 0, value3 = 0;
    uint16_t value4 = 0, value5 = 0;
    uint8_t value6 = 0;
};

class AuthServerListMessage : public msgMessageOf<AuthServerListMessage, 4> {
public:
    template <class IO>
    void Fields(IO& io) { io(servers, &extra); }
    uint8_t extra = 0;
    std::vector<AuthServerEntry> servers;
};

class AuthServerFailMessage : public msgReasonByte<AuthServerFailMessage, 5> {};
class AuthPlayFailMessage : public msgReasonByte<AuthPlayFailMessage, 6> {};

class AuthPlayOkMessage : public msgMessageOf<AuthPlayOkMessage, 7> {
public:
    template <class IO>
    void Fields(IO& io) { io(value1); io(value2); io(value3); }
    uint32_t value1 = 0, value2 = 0;
    uint8_t value3 = 0;
};

class AuthAccountKickedMessage : public msgReasonByte<AuthAccountKickedMessage, 8> {};

struct AuthBlockedText {
    template <class IO>
    void Fields(IO& io) { io(kind); io(value); io(text); }
    uint8_t kind = 0;
    uint32_t value = 0;
    std::unique_ptr<wchar_t[]> text;  // null when it could not be read
};

class AuthBlockedAccountTextMessage : public msgMessageOf<AuthBlockedAccountTextMessage, 9> {
public:
    template <class IO>
    void Fields(IO& io) { io(entries); }
    std::vector<AuthBlockedText> entries;
};

class AuthServerMessage10 : public msgMessageOf<AuthServerMessage10, 10> {
public:
    template <class IO>
    void Fields(IO& io) { io(value1); io(value2); }
    uint32_t value1 = 0;
    uint8_t value2 = 0;
};

struct AuthServerMessage11Entry {
    template <class IO>
    void Fields(IO& io) { io(value1); io(value2); io(value3); io(value4); }
    uint8_t value1 = 0, value2 = 0;
    uint32_t value3 = 0, value4 = 0;
};

class AuthServerMessage11 : public msgMessageOf<AuthServerMessage11, 11> {
public:
    template <class IO>
    void Fields(IO& io) { io(entries); }
    std::vector<AuthServerMessage11Entry> entries;
};

class AuthServerMessage12 : public msgMessageOf<AuthServerMessage12, 12> {
public:
    template <class IO>
    void Fields(IO& io) { io(value1); io(value2); io(value3); }
    uint32_t value1 = 0, value2 = 0;
    uint8_t value3 = 0;
};

// Login session.
class AuthSessionMessage13 : public msgTwoWords<AuthSessionMessage13, 13> {};

class AuthSessionMessage14 : public msgMessageOf<AuthSessionMessage14, 14> {
public:
    template <class IO>
    void Fields(IO& io) { io(address); io(port); io(value1); io(value2); }
    uint32_t address = 0;  // network byte order
    uint32_t port = 0;
    uint32_t value1 = 0, value2 = 0;
};

// Session events, posted locally by the message session.
class msgSessionLostMessage : public msgMessageOf<msgSessionLostMessage, 252> {
public:
    template <class IO>
    void Fields(IO& io) { io(address); io(port); }
    uint32_t address = 0;
    uint16_t port = 0;
};

class msgSessionFailedMessage : public msgMessageOf<msgSessionFailedMessage, 253> {
public:
    template <class IO>
    void Fields(IO& io) { io(value); }
    uint32_t value = 0;
};

class msgSessionConnectedMessage : public msgMessageOf<msgSessionConnectedMessage, 254> {
public:
    template <class IO>
    void Fields(IO& io) { io(address); io(port); }
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;     // host order
};
