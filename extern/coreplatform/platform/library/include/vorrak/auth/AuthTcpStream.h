#pragma once
// The byte level of the login connection: frames of a 16-bit length (which
// counts itself), enciphered with the login Blowfish cipher once the cipher
// is switched on, moved between two buffers and a non-blocking socket.
#include <cstdint>
#include <vector>

class AuthBlowfishCipher;
class netSocket;

class AuthTcpStream {
public:
    // The most unread bytes one Pump takes in: one whole frame of the largest size.
    static constexpr uint32_t kMaxUnread = 65536 + 2;

    // Over a connected socket (not owned) and the cipher the frames use once on.
    AuthTcpStream(netSocket& socket, AuthBlowfishCipher& cipher);
    ~AuthTcpStream();

    // The first call switches the cipher on; later calls change nothing.
    void SetCipher(uint32_t initWord);
    bool IsCipherOn() const { return m_cipherOn; }
    // One outgoing frame holding the n message bytes; nothing for 0 bytes.
    void Enqueue(const uint8_t* bytes, uint32_t n);
    // The next complete frame's payload (deciphered and checked, an enciphered
    // one without its 8-byte trailer: the message and its zero padding);
    // false when none.
    bool PopFrame(std::vector<uint8_t>& payload);
    // False when the connection is broken (peer closed, socket error, or a
    // frame no sender could have made).
    bool Pump();
    void Close();
    // A frame length below 2, or an enciphered payload under 8 bytes, was met.
    bool IsBroken() const { return m_broken; }
    uint32_t QueuedBytes() const { return m_sendCount; }
    uint32_t UnreadBytes() const { return m_unread; }

    AuthTcpStream(const AuthTcpStream&) = delete;
    AuthTcpStream& operator=(const AuthTcpStream&) = delete;

private:
    netSocket& m_socket;
    AuthBlowfishCipher& m_cipher;
    bool m_cipherOn = false;
    uint32_t m_cipherRecord[4] = {};
    std::vector<uint8_t> m_receive;
    uint32_t m_readPosition = 0;
    uint32_t m_unread = 0;
    std::vector<uint8_t> m_send;
    uint32_t m_sendCount = 0;
    bool m_broken = false;
};
