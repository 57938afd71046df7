/*
 * Turns login messages into length-prefixed frames and back over a non-blocking socket. Enqueue
 * appends a finished frame to m_send, Pump sends what the socket takes and gathers arriving bytes
 * in m_receive, and PopFrame cuts complete frames out of them. Enciphering happens while a frame
 * is queued and deciphering while it is popped, not in Pump, so SetCipher affects only frames
 * handled after it. Once m_broken is set, all three refuse to work.
 */
#include "vorrak/auth/AuthTcpStream.h"

#include "../net/netReport.h"
#include "../net/netSockets.h"
#include "vorrak/auth/AuthCiphers.h"
#include "vorrak/net/netSocket.h"

#include <cstring>
#include <openssl/crypto.h>

namespace {

const char* const kSource = "auth/AuthTcpStream";
constexpr uint32_t kCipherConstant = 0x5A3C96E1u;

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// XORs the whole little-endian words together. A tail under 4 bytes would be ignored, so callers
// pass multiples of 8; no bytes give 0.
uint32_t CheckWord(const uint8_t* bytes, uint32_t n)
{
    uint32_t word = 0;
    for (uint32_t at = 0; at + 4 <= n; at += 4)
        word ^= Get32(bytes + at);
    return word;
}

}  // namespace

AuthTcpStream::AuthTcpStream(netSocket& socket, AuthBlowfishCipher& cipher) : m_socket(socket), m_cipher(cipher) {}

AuthTcpStream::~AuthTcpStream() = default;

void AuthTcpStream::SetCipher(uint32_t initWord)
{
    if (m_cipherOn)
        return;
    m_cipherRecord[0] = m_cipherRecord[2] = initWord;
    m_cipherRecord[1] = m_cipherRecord[3] = kCipherConstant;
    m_cipherOn = true;
}

void AuthTcpStream::Enqueue(const uint8_t* bytes, uint32_t n)
{
    if (!m_socket.IsValid() || n == 0 || m_broken)
        return;
    // Rounds up to whole 8-byte cipher blocks and adds one block for the trailer: 13 message bytes
    // pad to 16, the payload is 24 and the length field 26. In clear the same message has length
    // 15.
    const uint32_t padded = (n + 7) & ~7u;
    const uint32_t payload = m_cipherOn ? padded + 8 : n;
    if (payload + 2 > 0xFFFF) {
        NET_REPORT(kSource, corLevelError, "Login message of %u bytes is too long for one frame", n);
        return;
    }
    if (m_send.empty())
        m_send.resize(1024);
    if (m_send.size() < m_sendCount + payload + 2)
        m_send.resize(m_sendCount + payload + 2);
    uint8_t* frame = m_send.data() + m_sendCount;
    const uint32_t length = payload + 2;
    frame[0] = uint8_t(length);
    frame[1] = uint8_t(length >> 8);
    memcpy(frame + 2, bytes, n);
    if (m_cipherOn) {
        // Clears the padding and the trailer together; the check word then fills the trailer's
        // first 4 bytes and the other 4 stay zero.
        memset(frame + 2 + n, 0, payload - n);
        Put32(frame + 2 + padded, CheckWord(frame + 2, padded));
        if (!m_cipher.Encipher(frame + 2, payload)) {
            // An unkeyed cipher never lets a frame out in clear: the stream is done.
            OPENSSL_cleanse(frame, length);
            NET_REPORT(kSource, corLevelError, "The login stream's cipher is not keyed: the connection is closed");
            m_broken = true;
            return;
        }
    }
    m_sendCount += length;
}

bool AuthTcpStream::PopFrame(std::vector<uint8_t>& payload)
{
    if (m_broken || m_unread <= 2)
        return false;
    const uint8_t* p = m_receive.data() + m_readPosition;
    const uint32_t length = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    if (length < 2) {
        m_broken = true;
        return false;
    }
    // Nothing has been consumed yet, so a later call can try again once Pump has brought the rest.
    if (m_unread < length)
        return false;
    payload.assign(p + 2, p + length);
    m_readPosition += length;
    m_unread -= length;
    if (m_unread == 0)
        m_readPosition = 0;
    if (!m_cipherOn)
        return true;
    const uint32_t n = length - 2;
    if (n < 8) {
        m_broken = true;
        payload.clear();
        return false;
    }
    if (n % 8 != 0) {
        payload.clear();
        return false;
    }
    if (!m_cipher.Decipher(payload.data(), n)) {
        payload.clear();
        m_broken = true;
        return false;
    }
    if (CheckWord(payload.data(), n - 8) != Get32(payload.data() + n - 8)) {
        payload.clear();
        return false;
    }
    // The message bytes and their zero padding, without the trailer.
    payload.resize(n - 8);
    return true;
}

bool AuthTcpStream::Pump()
{
    if (!m_socket.IsValid() || m_broken)
        return false;
    // Readable with no bytes waiting is how a socket shows that the peer has closed.
    if (m_socket.IsReadable() && m_socket.GetBytesAvailable() == 0)
        return false;

    uint32_t offer = m_sendCount;
    while (m_sendCount != 0) {
        if (offer > m_sendCount)
            offer = m_sendCount;
        uint32_t sent = 0;
        int32_t status = 0;
        if (m_socket.Send(m_send.data(), offer, sent, status) != 0)
            return false;
        // When the socket takes nothing, a smaller piece is offered: 3000 queued bytes are tried
        // as 3000, 1976 and 952, then left for the next Pump.
        if (sent == 0) {
            if (offer <= 1024)
                break;
            offer -= 1024;
            continue;
        }
        memmove(m_send.data(), m_send.data() + sent, m_sendCount - sent);
        m_sendCount -= sent;
        offer = m_sendCount;
    }

    if (m_receive.empty())
        m_receive.resize(2048);
    while (m_unread <= kMaxUnread) {
        uint32_t free = uint32_t(m_receive.size()) - m_readPosition - m_unread;
        if (free < 1024) {
            // Slides the unread bytes to the front when that gives 1024 free bytes, otherwise
            // grows the storage. With 2048 bytes of storage, position 900 and 600 unread, the free
            // tail of 548 becomes 1448.
            if (free + m_readPosition >= 1024) {
                memmove(m_receive.data(), m_receive.data() + m_readPosition, m_unread);
                m_readPosition = 0;
            } else {
                m_receive.resize(m_receive.size() + 1024);
            }
            free = uint32_t(m_receive.size()) - m_readPosition - m_unread;
        }
        uint32_t received = 0;
        if (m_socket.Receive(m_receive.data() + m_readPosition + m_unread, free - 1, received, false) != 0)
            return false;
        if (received == 0)
            break;
        m_unread += received;
    }
    return true;
}

// Queued bytes are not flushed, and complete frames already received can still be popped.
void AuthTcpStream::Close()
{
    if (m_socket.IsValid()) {
        m_socket.Shutdown(SD_BOTH);
        m_socket.Close();
    }
}
