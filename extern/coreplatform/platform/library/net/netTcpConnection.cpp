/*
 * Carries length-prefixed messages over TCP after a key exchange that switches on encryption.
 * Process drives the negotiation, at most one state change per call, and Send and Receive work
 * only once the state is open. The accepting side sends its public key, prime and generator, reads
 * the other side's public key, then sends an encrypted confirmation; the connecting side does the
 * reverse. Both directions are buffered, so partial sends and partial frames carry over between
 * calls. Any fatal error closes and frees the socket, so code must recheck m_socket after a
 * receive.
 */
#include "vorrak/net/netTcpConnection.h"

#include "netReport.h"
#include "netSockets.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/netSocket.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kSource = "net/netTcpConnection";
// Upper bound on the bytes handed to one socket send.
constexpr uint32_t kMaxChunk = 65535;
// Once a chunk this small would still block, SendInternal gives up until a later call.
constexpr uint32_t kMinChunk = 128;
// Caps how much one Fill call reads, and so how far it can grow the receive buffer.
constexpr uint32_t kMaxRead = 16777215;
// Sent as six bytes without the terminator. It travels encrypted, so reading it correctly shows
// that both sides derived the same key.
const char kConfirmation[] = "ENC OK";

// Lowest byte first whatever the host's byte order: 01 02 00 00 reads as 513. The caller must
// ensure four readable bytes.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

netTcpConnection::netTcpConnection() = default;

// Takes ownership of the socket, which Close or the destructor deletes.
netTcpConnection::netTcpConnection(netSocket* accepted) : m_socket(accepted), m_state(StateAccepted) {}

netTcpConnection::~netTcpConnection()
{
    delete[] m_decryption;
    if (m_socket) {
        m_socket->Shutdown(SD_BOTH);
        m_socket->Close();
        delete m_socket;
    }
    if (m_ownsEncryptor)
        delete m_encryptor;
    if (m_ownsKeyExchanger)
        delete m_keyExchanger;
}

// Replaces and deletes any current socket, takes ownership of the new one, and leaves the
// accepting side of the negotiation to start at the next Process.
bool netTcpConnection::AttachSocket(netSocket* accepted)
{
    if (m_socket) {
        m_socket->Shutdown(SD_BOTH);
        m_socket->Close();
        delete m_socket;
    }
    m_socket = accepted;
    m_state = StateAccepted;
    return false;
}

void netTcpConnection::SetEncryptor(netEncryptor* encryptor, bool owned)
{
    // Passing the current object again only changes who owns it; without the comparison it would
    // be deleted and then kept.
    if (m_ownsEncryptor && m_encryptor != encryptor)
        delete m_encryptor;
    m_encryptor = encryptor;
    m_ownsEncryptor = owned;
}

void netTcpConnection::SetKeyExchanger(netKeyExchanger* exchanger, bool owned)
{
    if (m_ownsKeyExchanger && m_keyExchanger != exchanger)
        delete m_keyExchanger;
    m_keyExchanger = exchanger;
    m_ownsKeyExchanger = owned;
}

// Called once the shared key is in use. The pointer is cleared whether owned or not, so later code
// cannot reach a deleted exchanger.
void netTcpConnection::DropKeyExchanger()
{
    if (m_ownsKeyExchanger)
        delete m_keyExchanger;
    m_keyExchanger = nullptr;
    m_ownsKeyExchanger = false;
}

// Sizes other than 1, 2 and 4 are ignored and the previous size stays, though the second setting
// still applies. With a 2-byte prefix that counts itself, a 10-byte payload is announced as 12.
// Both ends must agree on this.
void netTcpConnection::SetLengthPrefix(uint32_t size, bool countsPrefix)
{
    if (size == 1 || size == 2 || size == 4)
        m_prefixSize = size;
    m_lengthCountsPrefix = countsPrefix;
}

// Works only from the closed state. Each failure after the socket is created goes through Close,
// which frees it, so Open can be tried again.
bool netTcpConnection::Open(const sockaddr_in& remote, const sockaddr_in& local)
{
    if (m_state != StateClosed)
        return false;
    m_socket = new netSocket;
    if (!m_socket->Create(1)) {
        NET_REPORT(kSource, corLevelError, "unable to initialize a new TCP socket (out of file descriptors?)");
        Close();
        return false;
    }
    if (m_socket->Bind(local) != 0) {
        NET_REPORT(kSource, corLevelError, "unable to bind local port %s!!!", netSocket::FormatAddress(local).c_str());
        Close();
        return false;
    }
    int pending = 0;
    if (m_socket->ConnectNonBlocking(remote, pending) != 0) {
        NET_REPORT(kSource, corLevelInfo, "unable to connect to %s", netSocket::FormatAddress(remote).c_str());
        Close();
        return false;
    }
    m_state = pending ? StateConnecting : StateWaitingForKey;
    return true;
}

bool netTcpConnection::Connect(const sockaddr_in& remote)
{
    return Open(remote, netSocket::AnyAddress());
}

// Clearing the pointer matters because the receive and send paths test it to detect a close that
// happened further down the call.
bool netTcpConnection::Close()
{
    m_state = StateClosed;
    if (m_socket) {
        m_socket->Shutdown(SD_BOTH);
        m_socket->Close();
        delete m_socket;
        m_socket = nullptr;
    }
    return true;
}

// Lets error paths close and return false in one statement.
bool netTcpConnection::Fail()
{
    Close();
    return false;
}

bool netTcpConnection::IsConnected() const
{
    return m_state == StateOpen && m_socket && m_socket->IsValid();
}

sockaddr_in netTcpConnection::GetRemoteAddress() const
{
    sockaddr_in out = netSocket::AnyAddress();
    if (m_socket && m_socket->GetPeerAddress(out) != 0)
        out = netSocket::AnyAddress();
    return out;
}

sockaddr_in netTcpConnection::GetLocalAddress() const
{
    sockaddr_in out = netSocket::AnyAddress();
    if (m_socket && m_socket->GetLocalAddress(out) != 0)
        out = netSocket::AnyAddress();
    return out;
}

std::string netTcpConnection::Peer() const
{
    return netSocket::FormatAddress(GetRemoteAddress());
}

// A refused receive size is only reported, whereas a refused send size also makes the call fail.
int netTcpConnection::SetSocketBufferSize(int32_t bytes)
{
    if (!m_socket) {
        NET_REPORT(kSource, corLevelError, "Attempting to set the socket buffer when the connection has no socket");
        return -1;
    }
    if (m_socket->SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes) != 0)
        NET_REPORT(kSource, corLevelWarning, "Unable to set socket receive buffer to %d", int(bytes));
    if (m_socket->SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes) != 0) {
        NET_REPORT(kSource, corLevelWarning, "Unable to set socket send buffer to %d", int(bytes));
        return -1;
    }
    return 0;
}

// True means the message is framed and buffered, not that it has left the machine, so the caller
// must not send it again. Status tells how far the socket got, but is not written when the
// connection isn't open.
bool netTcpConnection::Send(msgBuffer& message, int32_t& status)
{
    if (m_state != StateOpen)
        return false;
    if (message.GetLength() >= kMaxPayload) {
        NET_REPORT(kSource, corLevelWarning, "TCP session send: message of %lu bytes too big",
                   (unsigned long)message.GetLength());
        status = netSendTooBig;
        return false;
    }
    return SendInternal(message.GetReadPointer(0), message.GetLength(), status);
}

bool netTcpConnection::Receive(msgBuffer& message)
{
    if (m_state != StateOpen)
        return false;
    return ReceiveInternal(message);
}

// Appends one frame to m_output, then pushes out as much as the socket takes. With n of 0 it adds
// no frame and just retries pending bytes. Throughout, m_output holds m_sendOffset sent bytes
// followed by m_pending unsent ones.
bool netTcpConnection::SendInternal(const uint8_t* bytes, uint32_t n, int32_t& status)
{
    status = 0;
    if (!m_socket)
        return false;
    if (n != 0) {
        // Sent bytes are dropped from the front only when that is cheap
        // against what is still pending.
        if (m_sendOffset != 0 && m_sendOffset >= m_pending) {
            // At offset 600 with 400 pending, the erase shifts 400 bytes; at offset 400 with 600
            // pending it is put off.
            m_output.erase(m_output.begin(), m_output.begin() + m_sendOffset);
            m_sendOffset = 0;
        }
        // The prefix is written before encrypting, so the size predicted here has to match what
        // Encrypt actually produces.
        const uint32_t payload = m_encryptionOn ? m_encryptor->GetEncryptedSize(n) : n;
        const uint32_t length = payload + (m_lengthCountsPrefix ? m_prefixSize : 0);
        // Lowest byte first: a 300-byte payload with a self-counting 2-byte prefix has length 302,
        // written as 2E 01.
        for (uint32_t i = 0; i < m_prefixSize; ++i)
            m_output.push_back(uint8_t(length >> (8 * i)));
        if (m_encryptionOn) {
            uint8_t* out = new uint8_t[payload ? payload : 1];
            uint32_t outSize = payload;
            if (m_encryptor->Encrypt(out, outSize, bytes, n, true) != 0) {
                delete[] out;
                // Takes back the prefix just written, which m_pending does not count yet, so no
                // headless frame stays in the buffer.
                m_output.resize(m_output.size() - m_prefixSize);
                NET_REPORT(kSource, corLevelError, "Encryption of outbound packet failed!");
                return Fail();
            }
            m_output.insert(m_output.end(), out, out + outSize);
            delete[] out;
            m_pending += m_prefixSize + outSize;
        } else {
            m_output.insert(m_output.end(), bytes, bytes + n);
            m_pending += m_prefixSize + n;
        }
    }

    // The limit halves each time the socket would block and returns to the maximum after a full
    // chunk. With 1000 bytes pending and a blocked socket, it tries 1000, 500, 250 and 128, then
    // stops.
    uint32_t limit = std::min(m_pending, kMaxChunk);
    while (m_pending != 0) {
        const uint32_t chunk = std::min(m_pending, limit);
        uint32_t sent = 0;
        int32_t socketStatus = 0;
        if (m_socket->Send(m_output.data() + m_sendOffset, chunk, sent, socketStatus) != 0) {
            NET_REPORT_PEER(kSource, corLevelWarning, "fatal send error, closing connection");
            status = socketStatus;
            return Fail();
        }
        status = socketStatus;
        if (socketStatus == 0 && sent == chunk) {
            m_sendOffset += sent;
            m_pending -= sent;
            limit = kMaxChunk;
            continue;
        }
        // A short send means the socket has no more room now; the rest stays pending for a later
        // call.
        if (socketStatus == 0 || socketStatus == 1) {
            m_sendOffset += sent;
            m_pending -= sent;
            break;
        }
        if (socketStatus == 2) {
            if (chunk > kMinChunk) {
                limit = std::max(limit / 2, kMinChunk);
                continue;
            }
            // Not an error: the function still returns true with status 2, and the bytes remain
            // buffered.
            break;
        }
        NET_REPORT(kSource, corLevelWarning,
                   "TCP Session: socket returned OK result, but retry was unknown/unhandled value %d (sent = %d, "
                   "sendBytes = %d)!",
                   int(socketStatus), int(sent), int(chunk));
        return Fail();
    }
    // Resetting when everything has gone spares the next call the erase above.
    if (m_pending == 0) {
        m_output.clear();
        m_sendOffset = 0;
    }
    return true;
}

// Reads only what has already arrived. False means no data, an invalid socket or a failed read,
// and the failed read also clears m_socket.
bool netTcpConnection::Fill(bool reportErrors)
{
    const uint32_t available = std::min(m_socket->GetBytesAvailable(), kMaxRead);
    if (!m_socket->IsValid() || available == 0)
        return false;
    // Unread bytes move to the front to make room behind them. The ranges may overlap, hence
    // memmove, and pointers taken into the buffer earlier go stale.
    if (m_readOffset != 0) {
        if (m_held != 0)
            memmove(m_receive.data(), m_receive.data() + m_readOffset, m_held);
        m_readOffset = 0;
    }
    // Summed in 64 bits so that the comparison cannot wrap.
    if (m_receive.size() < uint64_t(m_held) + available)
        m_receive.resize(size_t(m_held) + available);
    uint32_t received = 0;
    if (m_socket->Receive(m_receive.data() + m_held, available, received, false) != 0) {
        if (reportErrors)
            NET_REPORT_PEER(kSource, corLevelInfo, "Error receiving %d bytes, connection terminated", int(available));
        Close();
        return false;
    }
    m_held += received;
    return received != 0;
}

// Yields at most one message per call. False means either that the frame is incomplete, with the
// bytes kept for next time, or that the connection has closed, so callers check the socket to tell
// which.
bool netTcpConnection::ReceiveInternal(msgBuffer& message)
{
    if (!m_socket)
        return false;
    while (m_held < m_prefixSize) {
        // Readable with no bytes waiting is how a stream shows that the peer has closed its end.
        if (m_socket->IsReadable() && m_socket->GetBytesAvailable() == 0) {
            Close();
            return false;
        }
        if (!m_socket || !Fill(true))
            return false;
    }
    const uint8_t* p = m_receive.data() + m_readOffset;
    uint32_t length = 0;
    for (uint32_t i = 0; i < m_prefixSize; ++i)
        length |= uint32_t(p[i]) << (8 * i);
    // A value smaller than the prefix wraps: 1 with a 2-byte prefix becomes 4294967295. The limit
    // check therefore has to follow the subtraction.
    if (m_lengthCountsPrefix)
        length -= m_prefixSize;
    if (length >= kMaxPayload) {
        NET_REPORT_PEER(kSource, corLevelWarning, "Received a packet that exceeds the max payload size (packet size %u)",
                        length);
        return Fail();
    }
    // Nothing is consumed yet, so if data runs out here the next call parses the same prefix again
    // and carries on.
    while (m_held < m_prefixSize + length) {
        if (!m_socket || !Fill(false))
            return false;
    }
    // Worked out again after the loop because Fill may have shifted or reallocated the buffer,
    // leaving p stale.
    const uint8_t* payload = m_receive.data() + m_readOffset + m_prefixSize;
    if (m_encryptionOn) {
        const uint32_t size = m_encryptor->GetDecryptedSize(length);
        if (m_decryptionCapacity < size || !m_decryption) {
            delete[] m_decryption;
            m_decryption = new uint8_t[size ? size : 1];
            m_decryptionCapacity = size;
        }
        uint32_t outSize = m_decryptionCapacity;
        const int code = m_encryptor->Decrypt(m_decryption, outSize, payload, length, true);
        if (code != 0) {
            NET_REPORT_PEER(kSource, corLevelWarning, "Attempt to decrypt incoming data failed: %d", code);
            return Fail();
        }
        message.Assign(m_decryption, outSize, true);
        // Zero capacity forces a new allocation for the next frame with a nonzero size.
        m_decryptionCapacity = 0;
    } else {
        // These bytes lie inside m_receive, which a later Fill may shift or reallocate.
        uint8_t* copy = const_cast<uint8_t*>(payload);
        message.Assign(copy, length, false);
    }
    // With 30 bytes held from offset 0, a 2-byte prefix and a 10-byte payload, the offset becomes
    // 12 and 18 bytes remain for the next message.
    m_readOffset += m_prefixSize + length;
    m_held -= m_prefixSize + length;
    if (m_held == 0)
        m_readOffset = 0;
    return true;
}

// The frame is three 4-byte lengths followed by public key, prime and generator. Sizes 128, 128
// and 1 make 12 + 257 = 269 bytes. If the exchanger fails, status stays 0, which Process treats as
// final.
bool netTcpConnection::SendKey(int32_t& status)
{
    status = 0;
    const uint32_t p = m_keyExchanger->GetPublicKeySize();
    const uint32_t r = m_keyExchanger->GetPrimeSize();
    const uint32_t g = m_keyExchanger->GetGeneratorSize();
    std::vector<uint8_t> frame;
    Put32(frame, p);
    Put32(frame, r);
    Put32(frame, g);
    frame.resize(12 + size_t(p) + r + g);
    uint32_t size = p;
    if (m_keyExchanger->GetPublicKey(frame.data() + 12, size) != 0) {
        NET_REPORT(kSource, corLevelError,
                   "Error getting public key from key exchanger - prime and generator probably weren't set.");
        return false;
    }
    size = r;
    if (m_keyExchanger->GetPrime(frame.data() + 12 + p, size) != 0) {
        NET_REPORT(kSource, corLevelError,
                   "Error getting prime from key exchanger - prime and generator were likely not set.");
        return false;
    }
    size = g;
    if (m_keyExchanger->GetGenerator(frame.data() + 12 + p + r, size) != 0) {
        NET_REPORT(kSource, corLevelError,
                   "Error getting generator from key exchanger - prime and generator were likely not set.");
        return false;
    }
    return SendInternal(frame.data(), uint32_t(frame.size()), status);
}

// Carries only a length and the public key, since the other side chose the prime and generator. It
// must go out before encryption is switched on, because the receiver needs it to derive the key.
bool netTcpConnection::SendKeyAck(int32_t& status)
{
    status = 0;
    uint32_t size = m_keyExchanger->GetPublicKeySize();
    std::vector<uint8_t> frame;
    Put32(frame, size);
    frame.resize(4 + size_t(size));
    if (m_keyExchanger->GetPublicKey(frame.data() + 4, size) != 0) {
        NET_REPORT(kSource, corLevelWarning,
                   "Unable to retrieve public key, prime and generator not set in key exchanger?");
        return false;
    }
    return SendInternal(frame.data(), uint32_t(frame.size()), status);
}

// Needs calling repeatedly; true means keep going, not that the connection is open. Waiting for
// data or for the connect to finish returns true without changing state.
bool netTcpConnection::Process()
{
    // The timeout is scaled by 1000 in 64 bits so that large settings do not overflow. Only the
    // states that wait for a frame look at the result.
    const bool timedOut = uint64_t(m_negotiationTimer.GetElapsed()) > uint64_t(m_negotiationTimeout) * 1000u;
    switch (m_state) {
    case StateConnecting: {
        bool error = false;
        if (!m_socket->IsConnectComplete(error))
            return true;
        if (error) {
            NET_REPORT(kSource, corLevelInfo, "TCP connection non-blocking outbound connection failed");
            return Fail();
        }
        if (m_skipNegotiation) {
            m_state = StateOpen;
        } else {
            // Started here so that time spent connecting does not count against the negotiation.
            m_negotiationTimer.Start();
            m_state = StateWaitingForKey;
        }
        return true;
    }
    case StateAccepted: {
        // This test comes before the skip option, so an accepted connection needs both objects
        // even when it does not negotiate.
        if (!m_keyExchanger || !m_encryptor) {
            NET_REPORT(kSource, corLevelWarning, "Attempting to negotiation without a key exchanger or encryptor");
            return Fail();
        }
        if (m_skipNegotiation) {
            m_state = StateOpen;
            m_negotiationTimer.Start();
            return true;
        }
        int32_t status = 0;
        if (SendKey(status)) {
            m_negotiationTimer.Start();
            m_state = StateKeySent;
            return true;
        }
        // Status 0 also covers failures before any byte reached the socket, such as a key that
        // could not be fetched, where trying again would not help.
        if (status == 0 || status == 1) {
            NET_REPORT(kSource, corLevelInfo, "send to %s failed", Peer().c_str());
            return Fail();
        }
        return true;
    }
    case StateKeySent: {
        msgBuffer frame;
        if (!ReceiveInternal(frame)) {
            // The receive may have closed the connection, so a dead socket is told apart here from
            // a frame that has not fully arrived.
            if (!m_socket || !m_socket->IsValid())
                return Fail();
            if (timedOut) {
                NET_REPORT_PEER(kSource, corLevelWarning, "Negotiation timed out");
                return Fail();
            }
            return true;
        }
        const uint32_t length = frame.GetLength();
        const uint8_t* p = frame.GetReadPointer(0);
        // The inner length must account for the whole frame: 132 bytes must announce a 128-byte
        // key. Requiring more than 4 bytes rules out an empty key and keeps Get32 within the
        // frame.
        if (length > 4 && Get32(p) == length - 4) {
            std::string key;
            if (m_keyExchanger->ComputeSharedKey(p + 4, length - 4, key) != 0) {
                NET_REPORT_PEER(kSource, corLevelWarning,
                                "Error fetching private key from key exchanger, invalid public key?");
            } else if (m_encryptor->Init(reinterpret_cast<const uint8_t*>(key.data()), uint32_t(key.size())) != 0) {
                NET_REPORT(kSource, corLevelWarning, "Error initializing encryptor - bad private key?");
            } else {
                DropKeyExchanger();
                // From here frames are encrypted both ways. The peer switches over right after
                // sending its key, so the confirmation is the first encrypted frame.
                m_encryptionOn = true;
                m_state = StateSharedKeySet;
                return true;
            }
        } else {
            NET_REPORT_PEER(kSource, corLevelInfo, "bad negotiation packet from %s", Peer().c_str());
        }
        NET_REPORT_PEER(kSource, corLevelWarning, "Received bad packet during negotiation");
        return Fail();
    }
    case StateSharedKeySet: {
        int32_t status = 0;
        if (SendInternal(reinterpret_cast<const uint8_t*>(kConfirmation), 6, status)) {
            m_state = StateOpen;
            return true;
        }
        if (status == 0 || status == 1) {
            NET_REPORT(kSource, corLevelInfo, "Send failed during negotiation");
            return Fail();
        }
        return true;
    }
    case StateWaitingForKey: {
        if (!m_keyExchanger || !m_encryptor) {
            NET_REPORT(kSource, corLevelWarning, "eKeyWaiting: key exchanger or encryptor not set");
            return Fail();
        }
        msgBuffer frame;
        if (!ReceiveInternal(frame)) {
            if (!m_socket || !m_socket->IsValid())
                return Fail();
            if (timedOut) {
                NET_REPORT_PEER(kSource, corLevelInfo, "timeout during negotiation with %s", Peer().c_str());
                NET_REPORT_PEER(kSource, corLevelWarning, "Negotiation timed out.");
                return Fail();
            }
            return true;
        }
        // Lengths are summed in 64 bits: crafted values must not wrap past the checks.
        const uint64_t length = frame.GetLength();
        const uint8_t* f = frame.GetReadPointer(0);
        const std::string peer = Peer();
        // Has to precede the three length reads, which touch the first 12 bytes.
        if (length < 16) {
            NET_REPORT_PEER(kSource, corLevelInfo, "invalid packet received during negotiation with %s", peer.c_str());
            return Fail();
        }
        // For a 269-byte frame with lengths 128, 128 and 1, the first check needs more than 142,
        // the second more than 268, and the last exactly 269. Passing all three keeps every
        // pointer below inside the frame.
        const uint64_t p = Get32(f), r = Get32(f + 4), g = Get32(f + 8);
        if (p == 0 || length <= p + 14) {
            NET_REPORT_PEER(kSource, corLevelWarning, "bad public key received during negotiation with %s", peer.c_str());
            return Fail();
        }
        if (r == 0 || length <= p + r + 12) {
            NET_REPORT_PEER(kSource, corLevelWarning, "bad prime received during negotiation with %s", peer.c_str());
            return Fail();
        }
        if (g == 0 || length != p + r + g + 12) {
            NET_REPORT_PEER(kSource, corLevelWarning, "bad generator received during negotiation with %s", peer.c_str());
            return Fail();
        }
        // Must come before the shared key is computed, as the exchanger works within this group,
        // and the public key sent back later depends on it too.
        if (m_keyExchanger->SetPrimeAndGenerator(f + 12 + p, uint32_t(r), f + 12 + p + r, uint32_t(g)) != 0) {
            NET_REPORT_PEER(kSource, corLevelWarning, "set prime and generator in key exchanger failed - bad prime?");
            return Fail();
        }
        std::string key;
        const int code = m_keyExchanger->ComputeSharedKey(f + 12, uint32_t(p), key);
        if (code == netKeyBadPublicKey) {
            NET_REPORT_PEER(kSource, corLevelWarning,
                            "Unable to retrieve private key: bad public key (remote pubkey size %lu bytes)",
                            (unsigned long)p);
            return Fail();
        }
        if (code == netKeyNotInitialised) {
            NET_REPORT(kSource, corLevelWarning,
                       "Unable to retrieve private key: key exchanger not initialized with prime and generator?!?");
            return Fail();
        }
        if (code == netKeyComputeFailed) {
            NET_REPORT(kSource, corLevelWarning, "Unable to retrieve private key: cryptopp raised exception!");
            return Fail();
        }
        if (code != 0) {
            NET_REPORT(kSource, corLevelWarning, "Unable to retrieve private key: unknown error");
            return Fail();
        }
        if (m_encryptor->Init(reinterpret_cast<const uint8_t*>(key.data()), uint32_t(key.size())) != 0) {
            NET_REPORT(kSource, corLevelWarning, "Unable to initialize encryptor - bad private key?");
            return Fail();
        }
        // The encryptor is ready, but m_encryptionOn stays off because the reply still has to go
        // out in the clear.
        m_state = StateKeyReceived;
        return true;
    }
    case StateKeyReceived: {
        int32_t status = 0;
        if (SendKeyAck(status)) {
            // Turned on only after the reply is framed. Bytes still pending in m_output are
            // already in final form and are not affected.
            m_encryptionOn = true;
            m_state = StateKeyReplySent;
            // Dropped only now because SendKeyAck reads the public key from it.
            DropKeyExchanger();
            return true;
        }
        if (status == 0 || status == 1) {
            NET_REPORT(kSource, corLevelInfo, "Send failed during negotiation: terminating");
            return Fail();
        }
        return true;
    }
    case StateKeyReplySent: {
        msgBuffer frame;
        if (!ReceiveInternal(frame)) {
            if (!m_socket || !m_socket->IsValid()) {
                NET_REPORT(kSource, corLevelInfo, "Socket no longer valid during negotiation: terminating");
                return Fail();
            }
            if (timedOut) {
                NET_REPORT_PEER(kSource, corLevelWarning, "Negotiation timed out.");
                return Fail();
            }
            return true;
        }
        // The length is compared first so that memcmp does not read past a shorter frame.
        if (frame.GetLength() == 6 && memcmp(frame.GetReadPointer(0), kConfirmation, 6) == 0) {
            m_state = StateOpen;
            return true;
        }
        if (frame.GetLength() == 6)
            NET_REPORT_PEER(kSource, corLevelWarning, "Bad OK packet received during negotiation");
        else
            NET_REPORT_PEER(kSource, corLevelWarning, "Bad OK packet received during negotiation; len=%d",
                            int(frame.GetLength()));
        return Fail();
    }
    case StateOpen:
        return true;
    // A closed connection ends up here, telling the caller to stop processing it.
    default:
        return false;
    }
}
