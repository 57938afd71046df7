/*
 * Carries length-prefixed messages over a non-blocking TCP stream, after a key exchange that
 * switches encryption on. Repeated calls to Process drive the handshake: the accepting side offers
 * its public key, prime and generator, the connecting side answers with its public key, and the
 * accepting side returns an encrypted confirmation. Handshake packets and later messages share
 * SendInternal and ReceiveFrame, which hold unfinished data in m_output and m_received between
 * calls. An encryptor and a key exchanger must be set before the key steps run. Failures go
 * through Fail, which drops the socket.
 */
#include "shared/mv/net/tcpconnection.h"

#include "shared/mv/net/encryptor.h"
#include "shared/mv/net/keyexchanger.h"
#include "shared/mv/net/netlog.h"
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/loglevel.h"

#include <cstring>
#include <string>

namespace Morvane {

namespace {

const char kFile[] = "src/shared/mv/net/tcpconnection";
// Six bytes go into the packet; the terminating zero is not sent.
const char kConfirmation[] = "ENC OK";

// Assembled byte by byte, so neither host byte order nor alignment matters: 06 00 00 00 gives 6.
std::uint32_t LoadLE32(const std::uint8_t* b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

void StoreLE32(std::uint8_t* b, std::uint32_t v)
{
    b[0] = std::uint8_t(v);
    b[1] = std::uint8_t(v >> 8);
    b[2] = std::uint8_t(v >> 16);
    b[3] = std::uint8_t(v >> 24);
}

// Macros rather than functions, so that __LINE__ and __func__ name the place that reports.
#define TCP_REPORT(level, ...) NetReport(level, kFile, __LINE__, __func__, __VA_ARGS__)
#define TCP_LOG(level, ...) NetLog(level, kFile, __LINE__, __func__, __VA_ARGS__)

}  // namespace

TCPConnection::TCPConnection() : m_negotiationStart(NetNowMicroseconds()) {}

TCPConnection::~TCPConnection()
{
    if (m_socket)
        m_socket->Close();
}

// Gives callers a one-line exit. Afterwards m_socket is null, which ReceiveFrame uses to tell a
// closed connection from one that merely has no data.
bool TCPConnection::Fail()
{
    Close();
    return false;
}

bool TCPConnection::Open(const SocketAddress& remote, const SocketAddress& local)
{
    // An open or half-open connection is left as it is; the caller must Close it first.
    if (m_state != CLOSED || m_socket)
        return false;
    m_socket = std::make_unique<NetSocket>();
    if (!m_socket->Create(NetSocket::STREAM)) {
        TCP_REPORT(LEVEL_ERROR, "unable to initialize a new TCP socket (out of file descriptors?)");
        return Fail();
    }
    if (!m_socket->Bind(local)) {
        TCP_REPORT(LEVEL_ERROR, "unable to bind local port %s!!!", FormatSocketAddress(local, true).c_str());
        return Fail();
    }
    std::uint32_t status = 0;
    if (!m_socket->ConnectNonBlocking(remote, status)) {
        TCP_LOG(LEVEL_INFO, "unable to connect to %s", FormatSocketAddress(remote, true).c_str());
        return Fail();
    }
    m_negotiationStart = NetNowMicroseconds();
    // A connect that finishes at once skips CONNECTING. The connecting side then waits, because
    // the other end speaks first.
    m_state = status == SEND_WOULD_BLOCK ? CONNECTING : WAITING_KEY_OFFER;
    return true;
}

bool TCPConnection::Adopt(int acceptedSocket)
{
    // The NetSocket now owns the accepted handle and closes it when it is destroyed.
    m_socket = std::make_unique<NetSocket>(acceptedSocket);
    m_socket->SetNonBlocking(true);
    // The accepting side has no connect to wait for and makes the key offer, so it enters the
    // handshake here.
    m_state = SENDING_KEY_OFFER;
    m_negotiationStart = NetNowMicroseconds();
    return false;
}

// Can be called repeatedly. Both directions are shut down before the handle is released.
bool TCPConnection::Close()
{
    m_state = CLOSED;
    if (m_socket) {
        m_socket->Shutdown(2);
        m_socket->Close();
        m_socket.reset();
    }
    return true;
}

// True only once the handshake is finished; an open socket that is still negotiating does not
// count.
bool TCPConnection::IsConnected() const { return m_state == ESTABLISHED && m_socket && m_socket->IsValid(); }

SocketAddress TCPConnection::GetRemoteAddress() const
{
    return m_socket ? m_socket->GetPeerAddress() : NetSocket().GetPeerAddress();
}

SocketAddress TCPConnection::GetLocalAddress() const
{
    return m_socket ? m_socket->GetSockAddress() : NetSocket().GetSockAddress();
}

void TCPConnection::SetEncryptor(Encryptor* encryptor, bool owned) { m_ciphers.SetEncryptor(encryptor, owned); }

void TCPConnection::SetKeyExchanger(KeyExchanger* exchanger, bool owned) { m_ciphers.SetKeyExchanger(exchanger, owned); }

// Counts framed bytes still waiting, including their 4-byte length prefixes.
std::uint32_t TCPConnection::PendingOutput() const
{
    return static_cast<std::uint32_t>(m_output.size() - m_outputOffset);
}

void TCPConnection::SetSocketBufferSize(int bytes)
{
    if (!m_socket || !m_socket->IsValid()) {
        TCP_REPORT(LEVEL_ERROR, "Attempting to set the socket buffer when the connection has no socket");
        return;
    }
    if (!m_socket->SetReceiveBufferSize(bytes))
        TCP_REPORT(LEVEL_WARNING, "Unable to set socket receive buffer to %d", bytes);
    if (!m_socket->SetSendBufferSize(bytes))
        TCP_REPORT(LEVEL_WARNING, "Unable to set socket send buffer to %d", bytes);
}

// True means the message was accepted, not that it has left. With SEND_WOULD_BLOCK it is already
// queued, so sending it again would duplicate it. An empty message adds no frame and only pushes
// out queued bytes.
bool TCPConnection::Send(DataBuffer& message, std::uint32_t& status)
{
    if (m_state != ESTABLISHED)
        return false;
    // The limit applies to the plain message, before encryption can change its size. An oversized
    // message is refused without closing the connection.
    if (message.GetLength() > kMaxMessage) {
        TCP_REPORT(LEVEL_WARNING, "TCP session send: message of %u bytes too big", message.GetLength());
        status = SEND_TOO_LARGE;
        return false;
    }
    return SendInternal(message.GetData(), message.GetLength(), status);
}

// Appends one frame to m_output, then sends from the front of that queue until it is empty or the
// socket stops taking data. Older bytes go first, so frames never interleave. False means the
// connection has been closed.
bool TCPConnection::SendInternal(const std::uint8_t* bytes, std::uint32_t n, std::uint32_t& status)
{
    if (!m_socket || !m_socket->IsValid())
        return Fail();
    if (n > 0) {
        const std::uint32_t length = m_encryption ? m_ciphers.encryptor->GetEncryptedSize(n) : n;
        // Keep the unsent bytes contiguous; reclaim what already went.
        if (m_outputOffset > 0 && m_outputOffset * 2 >= m_output.size()) {
            // Waits until at least half the buffer has been sent, so the bytes are not moved on
            // each call: 600 sent of 1000 is reclaimed, 400 of 1000 is not.
            m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(m_outputOffset));
            m_outputOffset = 0;
        }
        const std::size_t at = m_output.size();
        m_output.resize(at + 4 + length);
        // The prefix holds the size on the wire, after encryption, and does not count its own 4
        // bytes.
        StoreLE32(m_output.data() + at, length);
        if (m_encryption) {
            std::uint8_t* target = m_output.data() + at + 4;
            std::uint32_t capacity = length;
            // Encrypts straight into the queue. The prefix is already written, so an output size
            // other than the predicted one would throw the peer's framing out of step and is
            // treated as failure.
            if (m_ciphers.encryptor->Encrypt(&target, &capacity, bytes, n, false) != 0 || capacity != length) {
                // Removes the half-built frame from the queue before failing.
                m_output.resize(at);
                TCP_REPORT(LEVEL_ERROR, "Encryption of outbound packet failed!");
                return Fail();
            }
        } else {
            std::memcpy(m_output.data() + at + 4, bytes, n);
        }
    }
    status = SEND_OK;
    // Largest piece offered in one call; it shrinks when the socket refuses and returns to full
    // size after a success.
    std::uint32_t limit = 65535;
    while (m_outputOffset < m_output.size()) {
        const std::uint32_t unsent = static_cast<std::uint32_t>(m_output.size() - m_outputOffset);
        const std::uint32_t chunk = unsent < limit ? unsent : limit;
        std::uint32_t sendStatus = 0, sent = 0;
        if (!m_socket->Send(m_output.data() + m_outputOffset, chunk, sendStatus, sent)) {
            TCP_REPORT(LEVEL_WARNING, "fatal send error, closing connection");
            return Fail();
        }
        if (sendStatus == SEND_OK && sent == chunk) {
            m_outputOffset += chunk;
            limit = 65535;
            continue;
        }
        if (sendStatus == SEND_WOULD_BLOCK) {
            // Even a small piece was refused, so the rest stays queued for a later call. This
            // still counts as success.
            if (chunk <= 128) {
                status = SEND_WOULD_BLOCK;
                return true;
            }
            // Retries with half the size, but not below 128, because a smaller piece may still
            // fit: 65535, 32767, 16383 and so on down to 255, then 128.
            limit = chunk / 2 < 128 ? 128 : chunk / 2;
            continue;
        }
        // A short send means the socket took what it could. The offset moves past those bytes and
        // the remainder waits, with status left at SEND_OK.
        if ((sendStatus == SEND_OK && sent < chunk) || sendStatus == SEND_PARTIAL_CLOSED) {
            m_outputOffset += sent;
            return true;
        }
        TCP_REPORT(LEVEL_WARNING,
                   "TCP Session: socket returned OK result, but retry was unknown/unhandled value %d (sent = %d, "
                   "sendBytes = %d)!",
                   int(sendStatus), int(sent), int(chunk));
        return Fail();
    }
    m_output.clear();
    m_outputOffset = 0;
    return true;
}

// Reads what the socket has; false when nothing came or the read failed
// (then the connection is closed).
bool TCPConnection::ReadAvailable()
{
    // A failed query closes the socket and also returns 0, so validity is checked before 0 is
    // taken to mean "no data".
    std::uint32_t available = m_socket->BytesAvailable();
    if (!m_socket->IsValid())
        return Fail();
    if (available == 0)
        return false;
    // Limits how much the buffer grows in one read; the callers loop if they need more.
    if (available > kMaxMessage)
        available = kMaxMessage;
    if (m_receivedOffset > 0) {
        // Drops frames already consumed before appending. This moves the data, so pointers into
        // m_received do not survive a call.
        m_received.erase(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(m_receivedOffset));
        m_receivedOffset = 0;
    }
    const std::size_t at = m_received.size();
    m_received.resize(at + available);
    std::uint32_t got = 0;
    if (!m_socket->Receive(m_received.data() + at, available, false, got)) {
        m_received.resize(at);
        TCP_LOG(LEVEL_INFO, "Error receiving %d bytes, connection terminated", int(available));
        return Fail();
    }
    // Fewer bytes may arrive than were announced, so the buffer is trimmed to what was really
    // read.
    m_received.resize(at + got);
    return got > 0;
}

// Returns 1 with one whole payload, 0 when more data is needed, and -1 once the connection has
// been closed. A partial frame stays in m_received, so the next call resumes where this one
// stopped. One read may bring several frames; later calls take them from the buffer.
int TCPConnection::ReceiveFrame(std::vector<std::uint8_t>& payload)
{
    if (!m_socket || !m_socket->IsValid()) {
        Fail();
        return -1;
    }
    while (m_received.size() - m_receivedOffset < 4) {
        if (m_socket->AtEndOfStream()) {
            TCP_LOG(LEVEL_DEBUG, "Closing connection: at end of stream during read.");
            Fail();
            return -1;
        }
        // A null socket means ReadAvailable failed and closed the connection, as opposed to
        // finding nothing to read.
        if (!ReadAvailable())
            return m_socket ? 0 : -1;
    }
    const std::uint32_t length = LoadLE32(m_received.data() + m_receivedOffset);
    // Checked before waiting for the body, so a huge announced length cannot make the buffer grow
    // without limit.
    if (length >= kMaxFrame) {
        TCP_REPORT(LEVEL_WARNING, "Received a packet that exceeds the max payload size (packet size %u)", length);
        Fail();
        return -1;
    }
    // Prefix and body must both be present: a length of 6 needs 10 buffered bytes.
    while (m_received.size() - m_receivedOffset < std::size_t(length) + 4) {
        if (!ReadAvailable()) {
            if (!m_socket)
                return -1;
            // A peer that closed in the middle of a frame will never finish it.
            if (m_socket->AtEndOfStream()) {
                TCP_LOG(LEVEL_DEBUG, "Closing connection: at end of stream during read.");
                Fail();
                return -1;
            }
            return 0;
        }
    }
    // Taken only after the last read, since reading can move the buffer.
    const std::uint8_t* frame = m_received.data() + m_receivedOffset + 4;
    if (m_encryption) {
        // Sized from the encryptor's own figure plus 8 spare bytes. Decrypt gets this as its
        // capacity and sets it to the number of bytes produced, which is what the payload copies.
        m_decrypted.resize(m_ciphers.encryptor->GetDecryptedSize(length) + 8);
        std::uint8_t* target = m_decrypted.data();
        std::uint32_t capacity = static_cast<std::uint32_t>(m_decrypted.size());
        const std::int32_t r = m_ciphers.encryptor->Decrypt(&target, &capacity, frame, length, false);
        if (r != 0) {
            TCP_REPORT(LEVEL_WARNING, "Attempt to decrypt incoming data failed: %d", int(r));
            Fail();
            return -1;
        }
        payload.assign(m_decrypted.begin(), m_decrypted.begin() + capacity);
    } else {
        payload.assign(frame, frame + length);
    }
    // Consumes the frame only after it was decoded. The offset moves by the wire length, not by
    // the decrypted length.
    m_receivedOffset += std::size_t(length) + 4;
    // With nothing left over, resetting here saves ReadAvailable from shifting bytes later.
    if (m_receivedOffset == m_received.size()) {
        m_received.clear();
        m_receivedOffset = 0;
    }
    return 1;
}

// Delivers at most one message per call, so callers repeat until it returns false. False can mean
// no complete message or a closed connection; IsConnected tells which.
bool TCPConnection::Receive(DataBuffer& message)
{
    if (m_state != ESTABLISHED)
        return false;
    std::vector<std::uint8_t> payload;
    if (ReceiveFrame(payload) != 1)
        return false;
    message.Allocate(payload.size());
    if (!payload.empty())
        message.Write(payload.data(), static_cast<std::uint32_t>(payload.size()));
    return true;
}

// The division drops fractions and the comparison is strict, so expiry comes at the next whole
// second after the limit: were the limit 10, 10.9 s would still pass and 11 s would not.
bool TCPConnection::NegotiationTimedOut() const
{
    return (NetNowMicroseconds() - m_negotiationStart) / 1000000 > kNegotiationSeconds;
}

// Splits the offer into three lengths followed by public key, prime and generator, then derives
// the shared key and starts the encryptor with it. The caller must pass at least 12 bytes, because
// the lengths are read before any check. False leaves closing to the caller.
bool TCPConnection::TakeKeyOffer(const std::vector<std::uint8_t>& frame)
{
    const std::string remote = FormatSocketAddress(GetRemoteAddress(), true);
    // Sums in 64 bits: lengths near 2^32 must not wrap past the checks.
    const std::uint64_t t = frame.size();
    const std::uint64_t p = LoadLE32(frame.data()), q = LoadLE32(frame.data() + 4), g = LoadLE32(frame.data() + 8);
    // Each length is checked before the next part is located. With p = 128, q = 128, g = 1 and t =
    // 269: 142 < 269, 268 < 269, and the exact sum 269 matches.
    if (p == 0 || p + 14 >= t) {
        TCP_REPORT(LEVEL_WARNING, "bad public key received during negotiation with %s", remote.c_str());
        return false;
    }
    if (q == 0 || p + q + 12 >= t) {
        TCP_REPORT(LEVEL_WARNING, "bad prime received during negotiation with %s", remote.c_str());
        return false;
    }
    if (g == 0 || t != p + q + g + 12) {
        TCP_REPORT(LEVEL_WARNING, "bad generator received during negotiation with %s", remote.c_str());
        return false;
    }
    const std::uint8_t* key = frame.data() + 12;
    const std::uint8_t* prime = key + p;
    const std::uint8_t* generator = prime + q;
    // The exchanger needs the peer's prime and generator before it can compute a shared key or
    // supply its own public key for the answer.
    if (m_ciphers.exchanger->SetPrimeAndGenerator(prime, std::uint32_t(q), generator, std::uint32_t(g)) != 0) {
        TCP_REPORT(LEVEL_WARNING, "set prime and generator in key exchanger failed - bad prime?");
        return false;
    }
    std::string shared;
    // Declared after shared, so its destructor runs while the string still exists.
    const KeyTextWiper wipe(shared);
    // The codes differ only in what is logged; each nonzero result ends the negotiation.
    switch (m_ciphers.exchanger->ComputeSharedKey(key, std::uint32_t(p), shared)) {
    case 0: break;
    case 3:
        TCP_REPORT(LEVEL_WARNING, "Unable to retrieve private key: bad public key (remote pubkey size %u bytes)",
                   unsigned(p));
        return false;
    case 4:
        TCP_REPORT(LEVEL_WARNING,
                   "Unable to retrieve private key: key exchanger not initialized with prime and generator?!?");
        return false;
    case 7: TCP_REPORT(LEVEL_WARNING, "Unable to retrieve private key: cryptopp raised exception!"); return false;
    default: TCP_REPORT(LEVEL_WARNING, "Unable to retrieve private key: unknown error"); return false;
    }
    // This side passes 0 and the accepting side passes 1 for the same shared key.
    if (m_ciphers.encryptor->Init(shared, 0) != 0) {
        TCP_REPORT(LEVEL_WARNING, "Unable to initialize encryptor - bad private key?");
        return false;
    }
    return true;
}

// Answers with a 4-byte length and this side's public key. It must run after TakeKeyOffer, which
// gives the exchanger its prime and generator, and before encryption is switched on, because the
// peer cannot decrypt yet.
bool TCPConnection::SendKeyAck(std::uint32_t& status)
{
    status = SEND_OK;
    const std::uint32_t n = m_ciphers.exchanger->GetPublicKeySize();
    std::vector<std::uint8_t> answer(4 + std::size_t(n));
    std::uint32_t size = n;
    if (n == 0 || m_ciphers.exchanger->GetPublicKey(answer.data() + 4, &size) != 0) {
        TCP_REPORT(LEVEL_WARNING, "Unable to retrieve public key, prime and generator not set in key exchanger?");
        return false;
    }
    // Uses the size GetPublicKey reported, which may differ from the size asked for at the start.
    StoreLE32(answer.data(), size);
    return SendInternal(answer.data(), 4 + size, status);
}

// Builds the layout that TakeKeyOffer parses: three lengths, then public key, prime and generator
// with no gaps. It goes out unencrypted because no shared key exists yet.
bool TCPConnection::SendKey()
{
    std::uint32_t p = m_ciphers.exchanger->GetPublicKeySize(), q = m_ciphers.exchanger->GetPrimeSize(),
                  g = m_ciphers.exchanger->GetGeneratorSize();
    std::vector<std::uint8_t> offer(12 + std::size_t(p) + q + g);
    if (m_ciphers.exchanger->GetPublicKey(offer.data() + 12, &p) != 0) {
        TCP_REPORT(LEVEL_ERROR, "Error getting public key from key exchanger - prime and generator probably weren't set.");
        return false;
    }
    // Each part starts where the previous one really ended, using the sizes the calls reported.
    if (m_ciphers.exchanger->GetPrime(offer.data() + 12 + p, &q) != 0) {
        TCP_REPORT(LEVEL_ERROR, "Error getting prime from key exchanger - prime and generator were likely not set.");
        return false;
    }
    if (m_ciphers.exchanger->GetGenerator(offer.data() + 12 + p + q, &g) != 0) {
        TCP_REPORT(LEVEL_ERROR,
                   "Error getting generator from key exchanger - prime and generator were likely not set.");
        return false;
    }
    // Written last, once the three sizes are final.
    StoreLE32(offer.data(), p);
    StoreLE32(offer.data() + 4, q);
    StoreLE32(offer.data() + 8, g);
    std::uint32_t status = 0;
    return SendInternal(offer.data(), static_cast<std::uint32_t>(offer.size()), status);
}

// Performs at most one handshake step per call and does not block on the socket, so the owner must
// keep calling it. True means the connection is still alive, possibly with nothing done; false
// means it is closed.
bool TCPConnection::Process()
{
    std::vector<std::uint8_t> frame;
    switch (m_state) {
    case CONNECTING: {
        bool failed = false;
        if (!m_socket || !m_socket->IsConnectComplete(failed)) {
            // The poll can fail without the connect being reported as complete, so failure is
            // tested here as well as below.
            if (failed || !m_socket) {
                TCP_LOG(LEVEL_INFO, "TCP connection non-blocking outbound connection failed");
                return Fail();
            }
            return true;
        }
        if (failed) {
            TCP_LOG(LEVEL_INFO, "TCP connection non-blocking outbound connection failed");
            return Fail();
        }
        // Restarts the clock so that time spent connecting is not charged to the negotiation.
        m_negotiationStart = NetNowMicroseconds();
        m_state = WAITING_KEY_OFFER;
        return true;
    }
    case WAITING_KEY_OFFER: {
        if (!m_ciphers.encryptor || !m_ciphers.exchanger) {
            TCP_REPORT(LEVEL_WARNING, "eKeyWaiting: key exchanger or encryptor not set");
            return Fail();
        }
        const int r = ReceiveFrame(frame);
        // ReceiveFrame has already closed the connection when it returns a negative value.
        if (r < 0)
            return false;
        if (r == 0) {
            if (NegotiationTimedOut()) {
                TCP_LOG(LEVEL_INFO, "timeout during negotiation with %s",
                        FormatSocketAddress(GetRemoteAddress(), true).c_str());
                TCP_REPORT(LEVEL_WARNING, "Negotiation timed out.");
                return Fail();
            }
            return true;
        }
        // Three 4-byte lengths take 12 bytes, and this also guards the reads at the top of
        // TakeKeyOffer.
        if (frame.size() < 16) {
            TCP_LOG(LEVEL_INFO, "invalid packet received during negotiation with %s",
                    FormatSocketAddress(GetRemoteAddress(), true).c_str());
            return Fail();
        }
        if (!TakeKeyOffer(frame))
            return Fail();
        m_state = SENDING_KEY_ANSWER;
        return true;
    }
    case SENDING_KEY_ANSWER: {
        std::uint32_t status = 0;
        if (SendKeyAck(status)) {
            // Switched on only after the answer was framed in plain form. If part of it is still
            // queued, it keeps that form and leaves ahead of later frames.
            m_encryption = true;
            m_state = WAITING_CONFIRMATION;
            // Kept until now because SendKeyAck reads the public key from it.
            m_ciphers.DropKeyExchanger();
            return true;
        }
        if (status == SEND_OK || status == SEND_PARTIAL_CLOSED) {
            TCP_LOG(LEVEL_INFO, "Send failed during negotiation: terminating");
            return Fail();
        }
        return true;
    }
    case WAITING_CONFIRMATION: {
        const int r = ReceiveFrame(frame);
        if (r < 0)
            return false;
        if (r == 0) {
            if (!m_socket || !m_socket->IsValid()) {
                TCP_LOG(LEVEL_INFO, "Socket no longer valid during negotiation: terminating");
                return Fail();
            }
            if (NegotiationTimedOut()) {
                TCP_REPORT(LEVEL_WARNING, "Negotiation timed out.");
                return Fail();
            }
            return true;
        }
        // The frame arrives decrypted, so matching text shows that both sides derived the same
        // key.
        if (frame.size() == 6 && std::memcmp(frame.data(), kConfirmation, 6) == 0) {
            m_state = ESTABLISHED;
            return true;
        }
        if (frame.size() == 6)
            TCP_REPORT(LEVEL_WARNING, "Bad OK packet received during negotiation");
        else
            TCP_REPORT(LEVEL_WARNING, "Bad OK packet received during negotiation; len=%d", int(frame.size()));
        return Fail();
    }
    // Nothing is read or flushed here; Send and Receive do that work from now on.
    case ESTABLISHED: return true;
    case SENDING_KEY_OFFER: {
        if (!m_ciphers.encryptor || !m_ciphers.exchanger) {
            TCP_REPORT(LEVEL_WARNING, "Attempting to negotiation without a key exchanger or encryptor");
            return Fail();
        }
        if (!SendKey()) {
            TCP_LOG(LEVEL_INFO, "send to %s failed", FormatSocketAddress(GetRemoteAddress(), true).c_str());
            return Fail();
        }
        // The peer gets the full time to answer, counted from the moment the offer was handed
        // over.
        m_negotiationStart = NetNowMicroseconds();
        m_state = WAITING_KEY_ANSWER;
        return true;
    }
    case WAITING_KEY_ANSWER: {
        const int r = ReceiveFrame(frame);
        if (r < 0)
            return false;
        if (r == 0) {
            if (!m_socket || !m_socket->IsValid())
                return Fail();
            if (NegotiationTimedOut()) {
                TCP_REPORT(LEVEL_WARNING, "Negotiation timed out");
                return Fail();
            }
            return true;
        }
        // The 64-bit sum cannot wrap for lengths near 2^32. A valid answer is the length plus
        // exactly that many key bytes, at least one: 128 key bytes make a frame of 132.
        const std::uint64_t n = frame.size() >= 4 ? LoadLE32(frame.data()) : 0;
        if (frame.size() < 5 || n == 0 || frame.size() != n + 4) {
            TCP_LOG(LEVEL_INFO, "bad negotiation packet from %s", FormatSocketAddress(GetRemoteAddress(), true).c_str());
            TCP_REPORT(LEVEL_WARNING, "Received bad packet during negotiation");
            return Fail();
        }
        std::string shared;
        const KeyTextWiper wipe(shared);
        if (m_ciphers.exchanger->ComputeSharedKey(frame.data() + 4, std::uint32_t(n), shared) != 0 || shared.empty()) {
            TCP_REPORT(LEVEL_WARNING, "Error fetching private key from key exchanger, invalid public key?");
            return Fail();
        }
        // The counterpart of the Init call in TakeKeyOffer, which passes 0.
        if (m_ciphers.encryptor->Init(shared, 1) != 0) {
            TCP_REPORT(LEVEL_WARNING, "Error initializing encryptor - bad private key?");
            TCP_REPORT(LEVEL_WARNING, "Received bad packet during negotiation");
            return Fail();
        }
        m_ciphers.DropKeyExchanger();
        // Must be set before the confirmation is sent, because the peer decrypts whatever follows
        // its answer.
        m_encryption = true;
        m_state = SENDING_CONFIRMATION;
        return true;
    }
    case SENDING_CONFIRMATION: {
        std::uint32_t status = 0;
        // Success may mean the frame is only queued. That is enough to become established, since a
        // later Send puts its data behind it.
        if (SendInternal(reinterpret_cast<const std::uint8_t*>(kConfirmation), 6, status)) {
            m_state = ESTABLISHED;
            return true;
        }
        TCP_LOG(LEVEL_INFO, "Send failed during negotiation");
        return Fail();
    }
    default: return false;
    }
}

}  // namespace Morvane
