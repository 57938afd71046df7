/*
 * Runs a client's datagram connection over a polled, non-blocking socket, from key negotiation
 * through messages to the closing handshake. The base class builds and checks datagrams and
 * handles closing, and reaches the socket through virtual calls that UDPOutConnection implements.
 * An encryptor has to be set before Open, because even the first plain request needs its digest;
 * the key exchanger has to be there when the offer arrives. After Open the owner keeps calling
 * Process, which repeats lost steps and moves m_state to CONNECTED, and then Send and Receive
 * carry data. Once either side starts closing, Process has to be called until the state is CLOSED.
 */
#include "shared/mv/net/udpconnection.h"

#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"
#include "shared/mv/net/netlog.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/loglevel.h"

#include <cstring>
#include <string>

namespace Morvane {

namespace {

const char kFile[] = "src/shared/mv/net/udpconnection";

// Macros rather than functions, so that __LINE__ and __func__ expand at the place that reports.
#define UDP_REPORT(level, ...) NetReport(level, kFile, __LINE__, __func__, __VA_ARGS__)
#define UDP_LOG(level, ...) NetLog(level, kFile, __LINE__, __func__, __VA_ARGS__)
#define UDP_PEER_REPORT(...) NET_PEER_REPORT(kFile, __VA_ARGS__)

// Little-endian whatever the host's byte order: 01 02 00 00 loads as 1 + 2 * 256 = 513. The caller
// must have four readable bytes.
std::uint32_t Load32(const std::uint8_t* b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// The inverse of Load32: 513 is written as 01 02 00 00.
void Store32(std::uint8_t* b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

BaseUDPConnection::BaseUDPConnection()
{
    m_stateChange = m_lastSent = NetNowMicroseconds();
}

BaseUDPConnection::~BaseUDPConnection() = default;

void BaseUDPConnection::SetEncryptor(Encryptor* encryptor, bool owned) { m_ciphers.SetEncryptor(encryptor, owned); }

void BaseUDPConnection::SetKeyExchanger(KeyExchanger* exchanger, bool owned) { m_ciphers.SetKeyExchanger(exchanger, owned); }

// Ends the connection at once without telling the peer. A caller that wants a last CLOSE or
// CLOSE_ACK to go out must send it first, since the socket is gone afterwards.
void BaseUDPConnection::EndSocket()
{
    CloseSocket();
    m_state = CLOSED;
}

// Lays out one datagram: digest in bytes 0 to 3, flags in byte 4, zeros in 5 to 7, payload from 8.
// The digest covers everything from byte 4 in clear form, so the flags count in the check although
// they travel unencrypted. With plain set, the unencrypted form is used even after m_encryption is
// on. A false result with status still SEND_OK marks a failure that is not about room or size,
// such as a missing encryptor or a failed encryption.
bool BaseUDPConnection::SendInternal(const std::uint8_t* payload, std::uint32_t n, std::uint8_t flags,
                                     std::uint32_t& status, bool plain)
{
    status = SEND_OK;
    // 492 payload bytes and the header make 500 before encryption. Longer input is refused, not
    // split, as one message is one datagram.
    if (n > kMaxPayload) {
        status = SEND_TOO_LARGE;
        return false;
    }
    if (!m_ciphers.encryptor)
        return false;
    std::vector<std::uint8_t> clear(kHeader + n, 0);
    clear[4] = flags;
    if (n)
        std::memcpy(clear.data() + kHeader, payload, n);
    const bool encrypt = m_encryption && !plain;
    std::vector<std::uint8_t>& out = m_datagram;
    if (encrypt) {
        // Taken over the clear bytes before encrypting, because the receiver checks it after
        // decrypting.
        const std::uint32_t digest = m_ciphers.encryptor->KeyedDigest(clear.data() + 4, kHeader - 4 + n);
        const std::uint32_t size = m_ciphers.encryptor->GetEncryptedSize(n);
        out.assign(kHeader + size, 0);
        std::uint8_t* target = out.data() + kHeader;
        std::uint32_t capacity = size;
        const std::int32_t r = m_ciphers.encryptor->Encrypt(&target, &capacity, clear.data() + kHeader, n, false);
        if (r != 0) {
            UDP_REPORT(LEVEL_WARNING, "Encryption failed during SendInternal: %d", int(r));
            return false;
        }
        // capacity now holds the length Encrypt wrote; trimming to it keeps unused room out of the
        // datagram.
        out.resize(kHeader + capacity);
        Store32(out.data(), digest);
    } else {
        out = clear;
        Store32(out.data(), m_ciphers.encryptor->PlainDigest(clear.data() + 4, kHeader - 4 + n));
    }
    out[4] = flags;
    const bool sent = SendDatagram(out.data(), static_cast<std::uint32_t>(out.size()), status);
    // Set after a failed attempt too, so a blocked socket is tried again at the resend interval
    // and not on every Process call.
    m_lastSent = NetNowMicroseconds();
    return sent;
}

// Pads a handshake datagram that has no content to the full 492 bytes. Callers ignore the result:
// a CLOSE that gets lost goes out again from Process.
bool BaseUDPConnection::SendZeros(std::uint8_t flags)
{
    static const std::uint8_t zeros[kMaxPayload] = {};
    std::uint32_t status = 0;
    return SendInternal(zeros, kMaxPayload, flags, status);
}

// Returns the next datagram that passes the length, decryption and digest checks. Failing ones are
// dropped and the loop goes on, so a bad datagram does not hide a good one behind it. After a
// false result header may hold values of a dropped datagram and must not be used.
bool BaseUDPConnection::ReceiveInternal(std::vector<std::uint8_t>& payload, DatagramHeader& header)
{
    for (;;) {
        const std::uint32_t available = BytesAvailable();
        if (available == 0)
            return false;
        std::vector<std::uint8_t> datagram(available);
        std::uint32_t size = available;
        if (!RecvDatagram(datagram.data(), size, false))
            return false;
        if (size < kHeader)
            continue;
        header.digest = Load32(datagram.data());
        header.flags = datagram[4];
        const std::uint32_t n = size - kHeader;
        std::vector<std::uint8_t> plain(kHeader);
        std::memcpy(plain.data(), datagram.data(), kHeader);
        // An empty payload has nothing to decrypt, but its digest is still checked with the key
        // below.
        if (n > 0 && m_encryption) {
            std::vector<std::uint8_t> out(m_ciphers.encryptor->GetDecryptedSize(n) + 8);
            std::uint8_t* target = out.data();
            std::uint32_t capacity = static_cast<std::uint32_t>(out.size());
            if (m_ciphers.encryptor->Decrypt(&target, &capacity, datagram.data() + kHeader, n, false) != 0) {
                UDP_PEER_REPORT("Packet decryption failed during receive!");
                continue;
            }
            plain.insert(plain.end(), out.begin(), out.begin() + capacity);
        } else {
            plain.insert(plain.end(), datagram.begin() + kHeader, datagram.begin() + size);
        }
        // Must cover the same range as in SendInternal, from the flags on: a 20-byte payload makes
        // plain 28 bytes long and the digest runs over 24.
        const std::uint32_t digest = m_encryption
                                         ? m_ciphers.encryptor->KeyedDigest(plain.data() + 4, std::uint32_t(plain.size() - 4))
                                         : m_ciphers.encryptor->PlainDigest(plain.data() + 4, std::uint32_t(plain.size() - 4));
        if (digest != header.digest) {
            UDP_PEER_REPORT("Packet digest check failed");
            continue;
        }
        payload.assign(plain.begin() + kHeader, plain.end());
        return true;
    }
}

// Outside CONNECTED nothing is sent or queued and status reads SEND_WOULD_BLOCK, so the caller has
// to keep the message.
bool BaseUDPConnection::Send(DataBuffer& message, std::uint32_t& status)
{
    if (m_state != CONNECTED) {
        status = SEND_WOULD_BLOCK;
        return false;
    }
    return SendInternal(message.GetData(), message.GetLength(), DATA, status);
}

// Delivers at most one message per call and answers handshake datagrams met on the way. False can
// mean that no data is there or that the peer has begun closing; IsConnected tells the two apart.
bool BaseUDPConnection::Receive(DataBuffer& message)
{
    if (m_state != CONNECTED) {
        UDP_REPORT(LEVEL_WARNING, "trying to receive over a not-yet-connected or closing connection");
        return false;
    }
    std::vector<std::uint8_t> payload;
    DatagramHeader h;
    // After an empty, repeated KEY_ACK or unknown datagram, data behind it is discarded for the
    // rest of this call. The flag is local, so the next call delivers data again.
    bool dropData = false;
    while (ReceiveInternal(payload, h)) {
        if (h.flags == DATA) {
            if (payload.empty()) {
                UDP_PEER_REPORT("Empty packet received.");
                dropData = true;
                continue;
            }
            if (dropData)
                continue;
            message.Allocate(payload.size());
            message.Write(payload.data(), static_cast<std::uint32_t>(payload.size()));
            return true;
        }
        // The answer sent during negotiation may have been lost, so a further KEY_ACK is answered
        // again.
        if (h.flags == KEY_ACK) {
            std::uint32_t status = 0;
            SendInternal(nullptr, 0, KEY_ACK_ANSWER, status);
            dropData = true;
            continue;
        }
        // Tests the bit, so CLOSE_ACK (9) is taken here as well as CLOSE (8). Our own CLOSE goes
        // back, and Process then waits for the CLOSE_ACK.
        if (h.flags & CLOSE) {
            m_state = CLOSING_THERE;
            m_closingBegan = NetNowMicroseconds();
            UDP_LOG(LEVEL_DEBUG, "UDP connection received packet with close flag set.");
            SendZeros(CLOSE);
            m_lastClose = NetNowMicroseconds();
            return false;
        }
        UDP_PEER_REPORT("packet header unknown flags (%x) set", unsigned(h.flags));
        dropData = true;
    }
    return false;
}

// Only starts the closing: the socket stays open until Process sees the peer's answer or times
// out. In any other state, negotiation included, it does nothing and returns false.
bool BaseUDPConnection::Close()
{
    if (m_state != CONNECTED)
        return false;
    m_state = CLOSING_HERE;
    m_closingBegan = NetNowMicroseconds();
    SendZeros(CLOSE);
    m_lastClose = NetNowMicroseconds();
    return true;
}

// True while the connection is up or still negotiating, false while closing or closed. False
// therefore does not end the polling, as the closing states need further calls to resend and time
// out. In CONNECTED nothing is read here; Receive drains the socket.
bool BaseUDPConnection::Process()
{
    switch (m_state) {
    case CONNECTED: return true;
    case CLOSING_HERE:
    case CLOSING_THERE: {
        std::vector<std::uint8_t> payload;
        DatagramHeader h;
        if (ReceiveInternal(payload, h)) {
            // The side that began closing waits for a CLOSE and answers with CLOSE_ACK. The other
            // side waits for exactly CLOSE_ACK, so a repeated CLOSE does not end it early.
            if (m_state == CLOSING_HERE && (h.flags & CLOSE)) {
                SendZeros(CLOSE_ACK);
                EndSocket();
            } else if (m_state == CLOSING_THERE && h.flags == CLOSE_ACK) {
                EndSocket();
            }
            return false;
        }
        // The timers are looked at only in a call that found no datagram.
        const std::int64_t now = NetNowMicroseconds();
        if (now - m_closingBegan > kClosingTimeout) {
            if (m_state == CLOSING_HERE)
                UDP_LOG(LEVEL_DEBUG, "UDP connection receive timeout while closing.");
            // Either closing state above accepts a CLOSE_ACK, since 9 & 8 is not zero, so this
            // last datagram can end the peer's wait too.
            SendZeros(CLOSE_ACK);
            EndSocket();
        } else if (now - m_lastClose > kCloseResend) {
            SendZeros(CLOSE);
            m_lastClose = now;
        }
        return false;
    }
    case REQUEST_SENT:
    case KEY_SENT: return ProcessInternal();
    default: return false;
    }
}

// --- the client's connection ------------------------------------------------

UDPOutConnection::UDPOutConnection() = default;

// Closed here and not in the base destructor, where the derived part is already gone and the
// virtual CloseSocket could not reach it.
UDPOutConnection::~UDPOutConnection() { CloseSocket(); }

// True means that the request is under way, not that the connection is up. Each failure after the
// socket is created closes it again, so m_socket is null as before.
bool UDPOutConnection::Open(const SocketAddress& remote, const SocketAddress& local)
{
    if (m_socket) {
        UDP_REPORT(LEVEL_ERROR, "Attempting to open a UDPOutConnection that already has a socket associated with it");
        return false;
    }
    m_socket = std::make_unique<NetSocket>();
    if (!m_socket->Create(NetSocket::DATAGRAM)) {
        UDP_REPORT(LEVEL_ERROR, "unable to bind new UDP socket (out of file descriptors?)");
        CloseSocket();
        return false;
    }
    // Process and Receive are polled; a blocking socket could stall their caller.
    m_socket->SetNonBlocking(true);
    // Port-unreachable answers are not errors of the connection.
    m_socket->SetOptBrokenWinsockUDPBehaviour(false);
    if (!m_socket->Bind(local)) {
        UDP_REPORT(LEVEL_WARNING, "Bind failed");
        CloseSocket();
        return false;
    }
    if (!m_socket->Connect(remote)) {
        UDP_REPORT(LEVEL_WARNING, "Connect failed");
        CloseSocket();
        return false;
    }
    m_state = REQUEST_SENT;
    m_stateChange = NetNowMicroseconds();
    static const std::uint8_t zeros[kMaxPayload] = {};
    std::uint32_t status = 0;
    // A full socket or a size refusal keeps the connection, because ProcessInternal sends the
    // request again after half a second. Other failures, a missing encryptor among them, end it.
    if (SendInternal(zeros, kMaxPayload, CONNECT_REQUEST, status) || status == SEND_WOULD_BLOCK ||
        status == SEND_TOO_LARGE) {
        m_stateChange = NetNowMicroseconds();
        return true;
    }
    EndSocket();
    return false;
}

// Without a socket a fresh NetSocket gives the answer, so callers need not test for one.
SocketAddress UDPOutConnection::GetRemoteAddress() const
{
    return m_socket ? m_socket->GetPeerAddress() : NetSocket().GetPeerAddress();
}

SocketAddress UDPOutConnection::GetLocalAddress() const
{
    return m_socket ? m_socket->GetSockAddress() : NetSocket().GetSockAddress();
}

void UDPOutConnection::SetSocketBufferSize(int bytes)
{
    if (!m_socket) {
        UDP_REPORT(LEVEL_ERROR, "Attempting to set UDP connection socket buffer when there is no socket!");
        return;
    }
    if (!m_socket->SetReceiveBufferSize(bytes))
        UDP_REPORT(LEVEL_WARNING, "Unable to set receive buffer to %d bytes.", bytes);
    if (!m_socket->SetSendBufferSize(bytes))
        UDP_REPORT(LEVEL_WARNING, "Unable to set send buffer to %d bytes.", bytes);
}

bool UDPOutConnection::SendDatagram(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t& status)
{
    std::uint32_t sent = 0;
    if (!m_socket || !m_socket->Send(bytes, length, status, sent)) {
        UDP_LOG(LEVEL_DEBUG, "UDP out connection: error sending datagram");
        return false;
    }
    // NetSocket::Send can return true with another status. That datagram did not go out, but the
    // socket stays open for a later try.
    if (status != SEND_OK)
        return false;
    // The rest of a datagram cannot follow in a second send, so a short send closes the socket.
    // The status is how the caller learns of it, as m_state is not changed here.
    if (sent != length) {
        status = SEND_PARTIAL_CLOSED;
        CloseSocket();
        return false;
    }
    return true;
}

// size is the room in buffer on entry and the received length on return; a failure leaves it
// unchanged.
bool UDPOutConnection::RecvDatagram(std::uint8_t* buffer, std::uint32_t& size, bool peek)
{
    if (!m_socket || !m_socket->IsValid())
        return false;
    std::uint32_t received = 0;
    if (!m_socket->Receive(buffer, size, peek, received)) {
        UDP_LOG(LEVEL_DEBUG, "UDP out connection: error receiving datagram");
        return false;
    }
    size = received;
    return true;
}

// A repeated call finds no socket and does nothing, which the destructor relies on after
// EndSocket.
bool UDPOutConnection::CloseSocket()
{
    if (m_socket) {
        m_socket->Close();
        m_socket.reset();
    }
    return true;
}

std::uint32_t UDPOutConnection::BytesAvailable()
{
    // The count is the next datagram's size, so an empty datagram at the head
    // reads as nothing while the socket stays readable: it would hold every
    // datagram behind it. Such datagrams are taken off and dropped. A
    // datagram may arrive between the count and the readability check, so
    // the count is taken again: only a head that still counts nothing is
    // empty (a one-byte read of a real datagram fails and closes the socket).
    for (int empty = 0; empty < kMaxEmptyDatagrams; ++empty) {
        if (!m_socket || !m_socket->IsValid())
            return 0;
        std::uint32_t n = m_socket->BytesAvailable();
        if (n > 0 || !m_socket->IsReadable())
            return n;
        n = m_socket->BytesAvailable();
        if (n > 0 || !m_socket->IsValid())
            return n;
        std::uint8_t byte = 0;
        std::uint32_t received = 0;
        // Reading an empty datagram removes it and yields zero bytes, so the loop can look at the
        // next one. A failed read, or one that yields data, ends the look.
        if (!m_socket->Receive(&byte, 1, false, received) || received > 0)
            return 0;
    }
    return 0;
}

// The payload is the key's length in four bytes, the key, and zeros up to 492. size is the room of
// 128 on entry and the key's length afterwards. It goes out plain even with m_encryption on,
// because the server needs this key before it can compute the shared one.
bool UDPOutConnection::SendPublicKey()
{
    std::uint8_t payload[kMaxPayload] = {};
    std::uint32_t size = 128;
    if (!m_ciphers.exchanger || m_ciphers.exchanger->GetPublicKey(payload + 4, &size) != 0)
        return false;
    Store32(payload, size);
    std::uint32_t status = 0;
    return SendInternal(payload, kMaxPayload, CLIENT_KEY, status, true) || status == SEND_WOULD_BLOCK;
}

// Reads three 4-byte lengths, then the generator, prime and public key in that order, and sets up
// the encryptor from the resulting shared key. The caller must pass at least 12 bytes, since the
// lengths are read before the size is checked.
bool UDPOutConnection::TakeKeyOffer(const std::vector<std::uint8_t>& payload)
{
    const std::uint64_t g = Load32(payload.data()), q = Load32(payload.data() + 4), p = Load32(payload.data() + 8);
    // The 64-bit lengths keep the sum from wrapping. With g = 1, q = 64 and p = 64 the payload
    // must hold 12 + 1 + 64 + 64 = 141 bytes.
    if (g < 1 || g > 16 || q < 1 || q > 64 || p < 1 || p > 128 || payload.size() < 12 + g + q + p) {
        UDP_PEER_REPORT("Received a packet that is not large enough to contain key/prime/generator");
        return false;
    }
    const std::uint8_t* generator = payload.data() + 12;
    const std::uint8_t* prime = generator + g;
    const std::uint8_t* key = prime + q;
    if (!m_ciphers.exchanger || !m_ciphers.encryptor ||
        m_ciphers.exchanger->SetPrimeAndGenerator(prime, std::uint32_t(q), generator, std::uint32_t(g)) != 0) {
        UDP_PEER_REPORT("Failed setting prime and/or generator, prime is %u bytes, generator is %u bytes",
                   unsigned(q), unsigned(g));
        return false;
    }
    std::string shared;
    // Declared after shared, so on every return path it is destroyed first, while the string still
    // exists.
    const KeyTextWiper wipe(shared);
    const std::int32_t r = m_ciphers.exchanger->ComputeSharedKey(key, std::uint32_t(p), shared);
    if (r == 3) {
        UDP_PEER_REPORT("Key exchanger said that remote public key was bad.");
        return false;
    }
    if (r != 0) {
        UDP_PEER_REPORT("Failed retrieving shared key from exchanger, remote public key was %u bytes",
                   unsigned(p));
        return false;
    }
    if (shared.empty()) {
        UDP_PEER_REPORT("Shared key retrieved was zero-length?!?");
        return false;
    }
    if (m_ciphers.encryptor->Init(shared, 0) != 0) {
        UDP_PEER_REPORT("Unable to initialize encryptor - bad private key?");
        return false;
    }
    return true;
}

// Does one step of the negotiation: REQUEST_SENT waits for the key offer, KEY_SENT for an
// acknowledgement under the new key. True means keep polling.
bool UDPOutConnection::ProcessInternal()
{
    const std::int64_t now = NetNowMicroseconds();
    if (m_state == REQUEST_SENT) {
        std::vector<std::uint8_t> payload;
        DatagramHeader h;
        const bool got = ReceiveInternal(payload, h);
        if (got && h.flags == KEY_OFFER && payload.size() > 12) {
            // A rejected offer leaves the state as it is; the request is repeated and a later
            // offer can still be taken.
            if (!TakeKeyOffer(payload))
                return true;
            // The result is not needed, as KEY_SENT sends the key again until it is acknowledged.
            SendPublicKey();
            m_encryption = true;
            m_state = KEY_SENT;
            m_stateChange = NetNowMicroseconds();
            return true;
        }
        if (got && (h.flags & CLOSE)) {
            UDP_LOG(LEVEL_DEBUG, "Terminating UDP out connection: close flag is set on packet.");
            EndSocket();
            return false;
        }
        // m_lastSent restarts with each request while m_stateChange stays, so the 15 seconds run
        // from Open and leave room for about 30 requests at half-second steps.
        if (now - m_lastSent > kNegotiationResend) {
            static const std::uint8_t zeros[kMaxPayload] = {};
            std::uint32_t status = 0;
            if (!SendInternal(zeros, kMaxPayload, CONNECT_REQUEST, status) &&
                (status == SEND_OK || status == SEND_PARTIAL_CLOSED)) {
                UDP_LOG(LEVEL_DEBUG, "Terminating UDP out connection: send failed");
                EndSocket();
                return false;
            }
        } else if (now - m_stateChange > kNegotiationTimeout) {
            UDP_LOG(LEVEL_DEBUG, "Terminating UDP out connection: negotiation timeout");
            EndSocket();
            return false;
        }
        return true;
    }
    if (m_state == KEY_SENT) {
        // ReceiveInternal cannot be used here: m_encryption is already on, so it would drop a
        // repeated KEY_OFFER, which comes plain. The datagram is tried with the key first and then
        // as plain.
        const std::uint32_t available = BytesAvailable();
        std::vector<std::uint8_t> datagram(available);
        std::uint32_t size = available;
        if (available > 0 && RecvDatagram(datagram.data(), size, false) && size > kHeader) {
            const std::uint32_t digest = Load32(datagram.data());
            const std::uint8_t flags = datagram[4];
            const std::uint32_t n = size - kHeader;
            std::vector<std::uint8_t> plain(datagram.begin(), datagram.begin() + kHeader);
            std::vector<std::uint8_t> out(n + 8);
            std::uint8_t* target = out.data();
            std::uint32_t capacity = static_cast<std::uint32_t>(out.size());
            bool keyed = false;
            // A failure is expected for a plain datagram, so it is not reported.
            if (m_ciphers.encryptor->Decrypt(&target, &capacity, datagram.data() + kHeader, n, false) == 0) {
                plain.insert(plain.end(), out.begin(), out.begin() + capacity);
                keyed = m_ciphers.encryptor->KeyedDigest(plain.data() + 4, std::uint32_t(plain.size() - 4)) == digest;
            }
            if (keyed) {
                if (flags == KEY_ACK) {
                    std::uint32_t status = 0;
                    SendInternal(nullptr, 0, KEY_ACK_ANSWER, status);
                    m_state = CONNECTED;
                    m_stateChange = NetNowMicroseconds();
                    // The encryptor holds the shared key by now, and a late KEY_ACK is answered in
                    // Receive without the exchanger.
                    m_ciphers.DropKeyExchanger();
                } else if (flags & CLOSE) {
                    EndSocket();
                    return false;
                }
                return true;
            }
            if (m_ciphers.encryptor->PlainDigest(datagram.data() + 4, size - 4) == digest) {
                // A repeated offer is not taken again, as the encryptor is already set up; it
                // shows that our key should be sent once more.
                if (flags == KEY_OFFER)
                    SendPublicKey();
                else if (flags & CLOSE) {
                    UDP_LOG(LEVEL_DEBUG, "Terminating UDP out connection: close flag was set on packet");
                    EndSocket();
                    return false;
                } else {
                    UDP_PEER_REPORT("Received a garbage message waiting for key acknowledgement.");
                }
            }
            return true;
        }
        if (now - m_lastSent > kNegotiationResend) {
            SendPublicKey();
        } else if (now - m_stateChange > kNegotiationTimeout) {
            UDP_LOG(LEVEL_DEBUG, "Terminating UDP out connection: negotiation timeout");
            // Has to go before EndSocket, which takes the socket away.
            SendZeros(CLOSE);
            EndSocket();
            return false;
        }
        return true;
    }
    // Process comes here only in the two states above, so this is reached by a direct call in
    // another state.
    UDP_REPORT(LEVEL_ERROR, "UDP negotiation run outside the negotiation states (state %u)", m_state);
    return false;
}

}  // namespace Morvane
