/*
 * Runs the client side of a UDP connection: a hello and key exchange, then digest-checked and
 * usually encrypted datagrams, then a close handshake. The base class frames, checks and closes;
 * the out connection supplies the socket calls and the negotiation steps. Nothing here runs by
 * itself: the owner calls Process repeatedly, which moves the state from hello sent to key reply
 * sent to open, resends on timers and gives up after a limit. Once open, Send and Receive carry
 * data, and Receive also answers probes and a peer's close. An encryptor must be set before
 * opening, because even unencrypted packets take their digest from it.
 */
#include "vorrak/net/netUdpConnection.h"

#include "netReport.h"
#include "netSockets.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/netSocket.h"

#include <cstring>

namespace {

const char* const kBaseSource = "net/netBaseUdpConnection";
const char* const kOutSource = "net/netUdpOutConnection";

// Assembles the value byte by byte, lowest byte first, so the wire format does not depend on host
// byte order or alignment. Bytes 2C 01 00 00 give 300.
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

// Source for the all-zero payloads of hello and close packets. Those sends read kMaxPayload bytes
// from it, so it must stay at least that long.
const uint8_t kZeros[netBaseUdpConnection::kMaxPayload] = {};

}  // namespace

netBaseUdpConnection::netBaseUdpConnection() = default;

netBaseUdpConnection::~netBaseUdpConnection()
{
    if (m_ownsEncryptor)
        delete m_encryptor;
    if (m_ownsKeyExchanger)
        delete m_keyExchanger;
}

// The old encryptor is deleted only if it was owned and is a different object. Passing the current
// pointer again just changes who owns it.
void netBaseUdpConnection::SetEncryptor(netEncryptor* encryptor, bool owned)
{
    if (m_ownsEncryptor && m_encryptor != encryptor)
        delete m_encryptor;
    m_encryptor = encryptor;
    m_ownsEncryptor = owned;
}

void netBaseUdpConnection::SetKeyExchanger(netKeyExchanger* exchanger, bool owned)
{
    if (m_ownsKeyExchanger && m_keyExchanger != exchanger)
        delete m_keyExchanger;
    m_keyExchanger = exchanger;
    m_ownsKeyExchanger = owned;
}

// Limits how often bad input from the peer reaches the log. The first warning is printed; those
// within the next 1000 timer units are only counted, whatever their text. If five were held back,
// the next one printed adds "5 more since the last report".
void netBaseUdpConnection::PeerWarning(const char* text)
{
    if (m_reported && m_reportTimer.GetElapsed() < 1000) {
        ++m_suppressed;
        return;
    }
    if (m_suppressed != 0)
        netReportPeer(kBaseSource, __LINE__, corLevelWarning, "%s (%u more since the last report)", text,
                      m_suppressed);
    else
        netReportPeer(kBaseSource, __LINE__, corLevelWarning, "%s", text);
    m_reported = true;
    m_suppressed = 0;
    m_reportTimer.Start();
}

// Builds one datagram: a digest in bytes 0 to 3, flags in byte 4, the rest of the header zero,
// then the payload. False with status 0 means a local failure such as no encryptor or failed
// encryption; callers treat status 0 or 1 as fatal and other values as worth a later resend.
bool netBaseUdpConnection::SendInternal(const uint8_t* payload, uint32_t n, uint8_t flags, int32_t& status, bool plain)
{
    status = 0;
    if (n > kMaxPayload) {
        status = netSendTooBig;
        return false;
    }
    if (!m_encryptor)
        return false;
    // The plain argument overrides the connection's encryption setting, which key replies need
    // when they are resent after encryption has been switched on.
    const bool encrypt = m_encryptionOn && !plain;
    m_work.assign(kHeaderSize + n, 0);
    m_work[4] = flags;
    if (n != 0)
        memcpy(m_work.data() + kHeaderSize, payload, n);
    // The digest covers the header from byte 4 on plus the payload before encryption. It skips its
    // own four bytes, and the receiver must decrypt before it can check it.
    const uint32_t digest = encrypt ? m_encryptor->KeyedDigest(m_work.data() + 4, kHeaderSize - 4 + n)
                                    : m_encryptor->PlainDigest(m_work.data() + 4, kHeaderSize - 4 + n);
    uint32_t size = n;
    if (encrypt) {
        size = m_encryptor->GetEncryptedSize(n);
        m_output.resize(kHeaderSize + size);
        uint8_t* out = new uint8_t[size ? size : 1];
        uint32_t outSize = size;
        const int code = m_encryptor->Encrypt(out, outSize, m_work.data() + kHeaderSize, n, false);
        if (code != 0) {
            delete[] out;
            NET_REPORT(kBaseSource, corLevelWarning, "Encryption failed during SendInternal: %d", code);
            return false;
        }
        memcpy(m_output.data() + kHeaderSize, out, outSize);
        delete[] out;
        // Encrypt may report fewer bytes than GetEncryptedSize allowed for, so the datagram length
        // follows the reported size and not the buffer's.
        size = outSize;
    } else {
        m_output.resize(kHeaderSize + n);
        if (n != 0)
            memcpy(m_output.data() + kHeaderSize, payload, n);
    }
    // The header travels unencrypted, so the receiver can read the flags and digest before
    // decrypting anything. The digest is written over the zeros left in its slot.
    memcpy(m_output.data(), m_work.data(), kHeaderSize);
    Put32(m_output.data(), digest);
    return SendDatagram(m_output.data(), kHeaderSize + size, status);
}

bool netBaseUdpConnection::SendControl(uint8_t flags)
{
    int32_t status = 0;
    const bool sent = SendInternal(nullptr, 0, flags, status);
    m_handshakeTimer.Start();
    return sent;
}

// Sends a full-size zero payload with the given flags. A fatal send error moves straight to
// closed, so callers that want a closing state must set it before this call, or they would
// overwrite that result.
void netBaseUdpConnection::SendClose(uint8_t flags)
{
    int32_t status = 0;
    if (!SendInternal(kZeros, kMaxPayload, flags, status) && (status == 0 || status == 1))
        m_state = StateClosed;
    m_resendTimer.Start();
}

// Returns the next datagram that passes its checks. Short, undecryptable or wrongly digested ones
// are dropped and the loop goes on, so false means that nothing more could be read, not that a bad
// packet arrived. On false, message and flags are left untouched.
bool netBaseUdpConnection::ReceiveInternal(msgBuffer& message, uint8_t& flags)
{
    for (;;) {
        const uint32_t available = GetBytesAvailable();
        if (available == 0)
            return false;
        std::vector<uint8_t> datagram(available);
        uint32_t size = available;
        if (!RecvDatagram(datagram.data(), size, false))
            return false;
        if (size < kHeaderSize)
            continue;
        uint8_t header[kHeaderSize];
        memcpy(header, datagram.data(), kHeaderSize);
        std::vector<uint8_t> plain(datagram.begin() + kHeaderSize, datagram.begin() + size);
        if (m_encryptionOn && !plain.empty()) {
            const uint32_t outCapacity = m_encryptor->GetDecryptedSize(uint32_t(plain.size()));
            uint8_t* out = new uint8_t[outCapacity ? outCapacity : 1];
            uint32_t outSize = outCapacity;
            if (m_encryptor->Decrypt(out, outSize, plain.data(), uint32_t(plain.size()), true) != 0) {
                delete[] out;
                PeerWarning("Packet decryption failed during receive!");
                continue;
            }
            plain.assign(out, out + outSize);
            delete[] out;
        }
        // Rebuilds the exact byte run that SendInternal digested: header from byte 4, then
        // decrypted payload. Any change to the layout has to be made on both sides.
        std::vector<uint8_t> digested(header + 4, header + kHeaderSize);
        digested.insert(digested.end(), plain.begin(), plain.end());
        const uint32_t digest = Get32(header);
        const bool ok = m_encryptionOn
                            ? m_encryptor->CheckKeyedDigest(digested.data(), uint32_t(digested.size()), digest)
                            : m_encryptor->CheckPlainDigest(digested.data(), uint32_t(digested.size()), digest);
        if (!ok) {
            PeerWarning("Packet digest check failed");
            continue;
        }
        flags = header[4];
        msgBuffer received;
        if (!plain.empty())
            received.Write(plain.data(), uint32_t(plain.size()));
        message.Swap(received);
        return true;
    }
}

bool netBaseUdpConnection::Send(msgBuffer& message, int32_t& status)
{
    if (m_state != StateOpen) {
        status = netSendWouldBlock;
        return false;
    }
    return SendInternal(message.GetReadPointer(0), message.GetLength(), FlagData, status);
}

// Hands out one data payload per successful call and deals with control packets on the way. A
// probe is answered here, so an open connection that is never read does not answer its peer.
bool netBaseUdpConnection::Receive(msgBuffer& message)
{
    if (m_state != StateOpen) {
        NET_REPORT(kBaseSource, corLevelWarning, "trying to receive over a not-yet-connected or closing connection");
        return false;
    }
    bool handledControl = false;
    for (;;) {
        msgBuffer datagram;
        uint8_t flags = 0;
        if (!ReceiveInternal(datagram, flags))
            return false;
        // Tested as a bit, not for equality, so a close combined with other flags still counts.
        // The state is set before SendClose, which may move it on to closed if the send fails.
        if (flags & FlagClose) {
            m_state = StateClosedByPeer;
            m_closingTimer.Start();
            SendClose(FlagClose);
            return false;
        }
        if (flags == FlagData) {
            if (datagram.GetLength() == 0) {
                PeerWarning("Empty packet received.");
                handledControl = true;
                continue;
            }
            if (handledControl)
                continue;
            message.Swap(datagram);
            return true;
        }
        if (flags == FlagProbe) {
            SendControl(FlagAnswer);
        } else {
            char text[64];
            snprintf(text, sizeof text, "packet header unknown flags (%x) set", unsigned(flags));
            PeerWarning(text);
        }
        handledControl = true;
    }
}

bool netBaseUdpConnection::Close()
{
    if (m_state != StateOpen)
        return false;
    m_state = StateClosing;
    m_closingTimer.Start();
    SendClose(FlagClose);
    return true;
}

// Handles at most one received packet per call, and looks at the timers only when none was read.
// The side that started the close finishes on any close packet and sends a final one; the side
// that was asked to close waits for a close that also has bit 1 set.
bool netBaseUdpConnection::ClosingStep()
{
    msgBuffer datagram;
    uint8_t flags = 0;
    if (ReceiveInternal(datagram, flags)) {
        if (m_state == StateClosing && (flags & FlagClose)) {
            SendClose(FlagFinalClose);
            m_state = StateClosed;
        } else if (m_state == StateClosedByPeer && (flags & FlagClose) && (flags & 1)) {
            m_state = StateClosed;
        }
        return false;
    }
    // Closing is abandoned after 10000 timer units. With a resend after more than 750, that leaves
    // room for about 13 repeats, given frequent enough calls.
    if (m_closingTimer.GetElapsed() > 10000) {
        SendClose(FlagFinalClose);
        m_state = StateClosed;
    } else if (m_resendTimer.GetElapsed() > 750) {
        SendClose(FlagClose);
    }
    return false;
}

// True means negotiating or open. False does not mean finished: the closing states also return
// false, yet need further calls for their resends and time limit.
bool netBaseUdpConnection::Process()
{
    switch (m_state) {
    case StateOpen:
        return true;
    case StateClosing:
    case StateClosedByPeer:
        return ClosingStep();
    case StateClosed:
        return false;
    default:
        return ProcessInternal();
    }
}

// Releases the socket without telling the peer. Call Close and keep processing first if the peer
// should be notified.
netUdpOutConnection::~netUdpOutConnection()
{
    CloseSocket();
}

// Creates, binds and connects the socket, then sends the first hello. Each failed step releases
// the socket, so Open can be tried again; a second call while a socket exists is refused and
// leaves it alone.
bool netUdpOutConnection::Open(const sockaddr_in& remote, const sockaddr_in& local)
{
    if (m_socket) {
        NET_REPORT(kOutSource, corLevelError,
                   "Attempting to open a netUDPOutConnection that already has a socket associated with it");
        return false;
    }
    m_socket = new netSocket;
    if (!m_socket->Create(2)) {
        NET_REPORT(kOutSource, corLevelError, "unable to bind new UDP socket (out of file descriptors?)");
        CloseSocket();
        return false;
    }
    if (m_socket->Bind(local) != 0) {
        NET_REPORT(kOutSource, corLevelWarning, "Bind failed");
        CloseSocket();
        return false;
    }
    if (m_socket->Connect(remote) != 0) {
        NET_REPORT(kOutSource, corLevelWarning, "Connect failed");
        CloseSocket();
        return false;
    }
    m_socket->SetNonBlocking(true);
    int32_t status = 0;
    // Only a fatal status ends the attempt. After any other send failure the state still becomes
    // hello sent, and HelloTimeouts repeats the hello.
    if (!SendHello(status) && (status == 0 || status == 1)) {
        m_state = StateClosed;
        CloseSocket();
        return false;
    }
    m_state = StateHelloSent;
    m_negotiationTimer.Start();
    return true;
}

bool netUdpOutConnection::Connect(const sockaddr_in& remote)
{
    return Open(remote, netSocket::AnyAddress());
}

sockaddr_in netUdpOutConnection::GetRemoteAddress() const
{
    sockaddr_in out = netSocket::AnyAddress();
    if (m_socket && m_socket->GetPeerAddress(out) != 0)
        out = netSocket::AnyAddress();
    return out;
}

sockaddr_in netUdpOutConnection::GetLocalAddress() const
{
    sockaddr_in out = netSocket::AnyAddress();
    if (m_socket && m_socket->GetLocalAddress(out) != 0)
        out = netSocket::AnyAddress();
    return out;
}

// Tries both buffers even if the first fails, so -1 can mean that one of the two was changed.
int netUdpOutConnection::SetSocketBufferSize(int32_t bytes)
{
    if (!m_socket) {
        NET_REPORT(kOutSource, corLevelError, "Attempting to set UDP connection socket buffer when there is no socket!");
        return -1;
    }
    int result = 0;
    if (m_socket->SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes) != 0) {
        NET_REPORT(kOutSource, corLevelWarning, "Unable to set receive buffer to %d bytes.", int(bytes));
        result = -1;
    }
    if (m_socket->SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes) != 0) {
        NET_REPORT(kOutSource, corLevelWarning, "Unable to set send buffer to %d bytes.", int(bytes));
        result = -1;
    }
    return result;
}

bool netUdpOutConnection::SendDatagram(const uint8_t* bytes, uint32_t n, int32_t& status)
{
    status = 0;
    if (!m_socket)
        return false;
    uint32_t sent = 0;
    if (m_socket->Send(bytes, n, sent, status) != 0) {
        NET_REPORT(kOutSource, corLevelInfo, "UDP out connection: error sending datagram");
        return false;
    }
    return true;
}

// On entry size is the buffer's capacity, on success the number of bytes received. It is unchanged
// on failure.
bool netUdpOutConnection::RecvDatagram(uint8_t* buffer, uint32_t& size, bool peek)
{
    if (!m_socket)
        return false;
    uint32_t received = 0;
    if (m_socket->Receive(buffer, size, received, peek) != 0)
        return false;
    size = received;
    return true;
}

// Can be called repeatedly, and sets the state to closed even without a socket. It sends nothing,
// so any close packet must go out before it.
bool netUdpOutConnection::CloseSocket()
{
    if (m_socket) {
        m_socket->Close();
        delete m_socket;
        m_socket = nullptr;
    }
    m_state = StateClosed;
    return true;
}

uint32_t netUdpOutConnection::GetBytesAvailable()
{
    // The count is the next datagram's size, so an empty datagram at the head
    // reads as nothing while the socket stays readable: it would hold every
    // datagram behind it. Such datagrams are taken off and dropped, a bounded
    // number at a time. A datagram may arrive between the count and the
    // readability check, so the count is taken again: only a head that still
    // counts nothing is empty (a one-byte read of a real datagram fails and
    // closes the socket).
    for (int empty = 0; empty < 64; ++empty) {
        if (!m_socket || !m_socket->IsValid())
            return 0;
        uint32_t n = m_socket->GetBytesAvailable();
        if (n > 0 || !m_socket->IsReadable())
            return n;
        n = m_socket->GetBytesAvailable();
        if (n > 0 || !m_socket->IsValid())
            return n;
        // An empty datagram is consumed by this read with zero bytes received, and the loop moves
        // on to the one behind it.
        uint8_t byte = 0;
        uint32_t received = 0;
        if (m_socket->Receive(&byte, 1, received, false) != 0 || received > 0)
            return 0;
    }
    // After 64 empty datagrams the caller is told there is nothing to read; the remaining ones
    // wait for the next call.
    return 0;
}

bool netUdpOutConnection::SendHello(int32_t& status)
{
    const bool sent = SendInternal(kZeros, kMaxPayload, FlagHello, status);
    m_handshakeTimer.Start();
    return sent;
}

// The payload is a four-byte length, up to 128 bytes of public key, and zeros to full size.
// Without a key the length stays zero and the packet is still sent. It goes out unencrypted even
// on a resend, since the far side needs this key to derive the shared one.
bool netUdpOutConnection::SendKeyReply(int32_t& status)
{
    uint8_t reply[kMaxPayload] = {};
    uint32_t size = 128;
    if (m_keyExchanger && m_keyExchanger->GetPublicKey(reply + 4, size) == 0)
        Put32(reply, size);
    const bool sent = SendInternal(reply, kMaxPayload, FlagKeyReply, status, true);
    m_handshakeTimer.Start();
    return sent;
}

// Reads three lengths, then generator, prime and public key back to back, and derives the shared
// key from them. The caller must have checked that at least 12 bytes are present. On failure the
// state stays hello sent, so hellos continue.
bool netUdpOutConnection::HandleKey(const uint8_t* payload, uint32_t n)
{
    // Held in 64 bits so that the sum of three 32-bit lengths cannot wrap in the size check. With
    // lengths 1, 64 and 64, the payload must have at least 141 bytes.
    const uint64_t g = Get32(payload), r = Get32(payload + 4), p = Get32(payload + 8);
    if (!m_keyExchanger || !m_encryptor || n < 12 + g + r + p || g < 1 || g > 16 || r < 1 || r > 64 || p < 1 ||
        p > 128) {
        PeerWarning("Received a packet that is not large enough to contain key/prime/generator");
        return false;
    }
    const uint8_t* generator = payload + 12;
    const uint8_t* prime = generator + g;
    const uint8_t* publicKey = prime + r;
    if (m_keyExchanger->SetPrimeAndGenerator(prime, uint32_t(r), generator, uint32_t(g)) != 0) {
        NET_REPORT_PEER(kOutSource, corLevelWarning,
                        "Failed setting prime and/or generator, prime is %lu bytes, generator is %lu bytes",
                        (unsigned long)r, (unsigned long)g);
        return false;
    }
    std::string key;
    const int code = m_keyExchanger->ComputeSharedKey(publicKey, uint32_t(p), key);
    if (code != 0) {
        if (code == netKeyBadPublicKey)
            NET_REPORT_PEER(kOutSource, corLevelWarning, "Key exchanger said that remote public key was bad.");
        NET_REPORT_PEER(kOutSource, corLevelWarning,
                        "Failed retrieving shared key from exchanger, remote public key was %lu bytes",
                        (unsigned long)p);
        return false;
    }
    if (key.empty()) {
        NET_REPORT_PEER(kOutSource, corLevelWarning, "Shared key retrieved was zero-length?!?");
        return false;
    }
    if (m_encryptor->Init(reinterpret_cast<const uint8_t*>(key.data()), uint32_t(key.size())) != 0)
        return false;
    int32_t status = 0;
    // The send result is ignored because the key reply is repeated on a timer until the far side
    // answers.
    SendKeyReply(status);
    m_encryptionOn = true;
    m_state = StateKeyReplySent;
    // Restarted so that waiting for the acceptance gets its own full time limit, separate from the
    // hello phase.
    m_negotiationTimer.Start();
    return true;
}

// Repeats the hello after more than 500 timer units and gives up after more than 15000. The limit
// is looked at only on a pass where no resend is due.
bool netUdpOutConnection::HelloTimeouts()
{
    if (m_handshakeTimer.GetElapsed() > 500) {
        int32_t status = 0;
        if (!SendHello(status) && (status == 0 || status == 1)) {
            CloseSocket();
            return false;
        }
    } else if (m_negotiationTimer.GetElapsed() > 15000) {
        CloseSocket();
        return false;
    }
    return true;
}

bool netUdpOutConnection::ProcessInternal()
{
    if (!m_socket) {
        m_state = StateClosed;
        return false;
    }
    if (m_state == StateHelloSent) {
        msgBuffer datagram;
        uint8_t flags = 0;
        if (ReceiveInternal(datagram, flags)) {
            // With negotiation skipped, a plain answer to the hello opens the connection directly,
            // and encryption stays off.
            if (m_skipNegotiation && flags == FlagAnswer) {
                m_state = StateOpen;
                m_negotiationTimer.Start();
            } else if (flags == FlagKey && datagram.GetLength() > 12) {
                if (HandleKey(datagram.GetReadPointer(0), datagram.GetLength()))
                    return true;
            } else if (flags & FlagClose) {
                CloseSocket();
                return false;
            }
        }
        return HelloTimeouts();
    }

    // Key reply sent: the far side's acceptance comes keyed.
    const uint32_t available = GetBytesAvailable();
    // Read by hand instead of through ReceiveInternal, because encryption is already on and that
    // would drop unencrypted packets. Here a packet is tried as keyed first, then as plain.
    if (available > kHeaderSize) {
        std::vector<uint8_t> raw(available);
        uint32_t size = available;
        if (RecvDatagram(raw.data(), size, false) && size > kHeaderSize) {
            const uint8_t flags = raw[4];
            std::vector<uint8_t> plain;
            const uint32_t outCapacity = m_encryptor->GetDecryptedSize(size - kHeaderSize);
            uint8_t* out = new uint8_t[outCapacity ? outCapacity : 1];
            uint32_t outSize = outCapacity;
            bool keyed = m_encryptor->Decrypt(out, outSize, raw.data() + kHeaderSize, size - kHeaderSize, true) == 0;
            if (keyed) {
                std::vector<uint8_t> digested(raw.begin() + 4, raw.begin() + kHeaderSize);
                digested.insert(digested.end(), out, out + outSize);
                keyed = m_encryptor->CheckKeyedDigest(digested.data(), uint32_t(digested.size()), Get32(raw.data()));
            }
            delete[] out;
            if (keyed) {
                // A keyed probe shows that the far side holds the same key. The answer is sent
                // encrypted, and the connection opens.
                if (flags == FlagProbe) {
                    SendControl(FlagAnswer);
                    m_state = StateOpen;
                    m_negotiationTimer.Start();
                    return true;
                }
                if (flags & FlagClose) {
                    CloseSocket();
                    return false;
                }
                return true;
            }
            if (m_encryptor->CheckPlainDigest(raw.data() + 4, size - 4, Get32(raw.data()))) {
                // The key packet came again, so the far side may not have seen the reply. Only the
                // reply is repeated; the shared key already set up is kept.
                if (flags == FlagKey) {
                    int32_t status = 0;
                    SendKeyReply(status);
                } else if (flags & FlagClose) {
                    CloseSocket();
                    return false;
                } else {
                    PeerWarning("Received a garbage message waiting for key acknowledgement.");
                }
            }
            return true;
        }
        return true;
    }
    // A datagram no longer than the header has no payload to test. It is read only to remove it,
    // or it would stay at the head and block those behind it.
    if (available != 0) {
        uint8_t drop[kHeaderSize];
        uint32_t size = sizeof drop;
        RecvDatagram(drop, size, false);
        return true;
    }
    if (m_handshakeTimer.GetElapsed() > 500) {
        int32_t status = 0;
        SendKeyReply(status);
    } else if (m_negotiationTimer.GetElapsed() > 15000) {
        // The close has to be sent while the socket still exists. There is no closing handshake
        // here, as the connection never opened.
        SendClose(FlagClose);
        CloseSocket();
        return false;
    }
    return true;
}
