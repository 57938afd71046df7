/*
 * Runs the server's half of a datagram conversation with one client. Datagrams come in through
 * Process, which polls the peer's own socket, or through Feed when the socket is shared; both hand
 * them to Handle, which decrypts, checks the digest, acts on the flags and queues data in inbox
 * for Receive. Answers and data are built by SendDatagram and leave through Emit, where the
 * outgoing faults strike. Once the client's key is accepted, m_encrypted switches digests and
 * payloads in both directions. The owner has to keep calling Process in either mode, as it also
 * releases the datagrams held back for reordering.
 */
#pragma once
// The game service's datagram side, following the flags table:
// 1 is answered with the key offer 7 (in clear), 4 with the key
// acknowledgement 6 (encrypted), 2 completes the handshake; then data is
// flags 0, encrypted, with the keyed digest; 8 is answered with 9. It is a
// connection itself, so a net session can sit on it. Fault switches drop,
// duplicate and reorder datagrams, spoil digests, or keep it silent.
// One client: the peer either owns its socket, or shares the service's
// socket and is fed the datagrams that came from its client's address. The
// owner pumps it on one thread.
#include "tools/server/gamenet.h"

#include <cerrno>
#include <memory>

#include <deque>
#include <random>

namespace Morvane::server {

// A datagram is a header of eight bytes and a payload: the digest in four bytes, low byte first,
// then the flags and three zero bytes. The header stays in clear even when the payload is
// encrypted.
class UdpPeer : public BaseConnection {
public:
    // The first four are probabilities from 0 to 1. dropIn strikes any incoming datagram, but the
    // outgoing three strike data only (flags 0), so handshake and close answers are not lost to
    // them.
    struct Faults {
        double dropIn = 0, dropOut = 0, duplicateOut = 0, reorderOut = 0;
        bool silent = false;
        // Counts from the first one: with 2, the first two requests get no offer and the third
        // does.
        int ignoreRequests = 0;   // connect requests left unanswered
        int ignoreKeys = 0;       // client keys left unanswered
        bool badDigest = false;   // data sent with a spoiled digest
        // These replace only the lengths written in the offer; the generator, prime and key after
        // them keep their true sizes.
        std::uint32_t offerGenerator = 0, offerPrime = 0, offerKey = 0;  // stated lengths (0: true ones)
    };

    // Bound to an IPv4 address (host order; port 0: the system's choice).
    UdpPeer(int type, const Bytes& prime, unsigned seed = 7, std::uint32_t host = 0x7F000001, std::uint16_t port = 0)
        : UdpPeer(type, prime, nullptr, seed)
    {
        InitializeSockets();
        // Stops at the first step that fails, and errno is read right after it, before another
        // call can change it.
        const bool bound = m_socket.Create(NetSocket::DATAGRAM) && m_socket.Bind(SocketAddress::Make(host, port));
        error = bound ? 0 : errno;
        m_socket.SetNonBlocking(true);
        // Asked of the socket because port 0 lets the system choose; this gives the real port.
        address = m_socket.GetSockAddress();
        // ok already holds whether the delegated constructor could set the group, so both must
        // succeed.
        ok = ok && bound;
    }

private:
    // Both public constructors delegate here. Type 0 exchanges no key and passes data through, 1
    // takes Blowfish, and any other value BlowfishLite. The fixed default seed makes the faults
    // fall the same way for the same sequence of calls.
    UdpPeer(int type, const Bytes& prime, NetSocket* shared, unsigned seed = 7) : m_random(seed), m_shared(shared)
    {
        if (type == 0) {
            m_exchanger = std::make_unique<NullKeyExchanger>();
            m_encryptor = std::make_unique<PassThroughEncryptor>();
        } else {
            m_exchanger = std::make_unique<DHKeyExchanger>(0);
            if (type == 1)
                m_encryptor = std::make_unique<BlowfishEncryptor>();
            else
                m_encryptor = std::make_unique<BlowfishLiteEncryptor>();
        }
        const std::uint8_t g = 2;
        ok = m_exchanger->SetPrimeAndGenerator(prime.data(), std::uint32_t(prime.size()), &g, 1) == 0;
    }

public:

    // On the service's socket (not owned), for the client at that address;
    // the service hands it that client's datagrams through Feed.
    UdpPeer(int type, const Bytes& prime, NetSocket& shared, const SocketAddress& client) : UdpPeer(type, prime, &shared)
    {
        address = shared.GetSockAddress();
        m_client = client;
        // The address is known from the start, so this peer can send before its first Feed.
        m_haveClient = true;
    }

    // One datagram from the client, as if read from the socket.
    void Feed(const Bytes& datagram)
    {
        if (faults.silent || Chance(faults.dropIn))
            return;
        Handle(datagram);
    }

    // Sends a datagram by hand: the plain digest before the key, the keyed
    // digest and encryption after it.
    void SendDatagram(std::uint8_t flags, const Bytes& payload, bool spoilDigest = false)
    {
        Bytes plain = {0, 0, 0, 0, flags, 0, 0, 0};
        plain.insert(plain.end(), payload.begin(), payload.end());
        // Covers everything after the digest field, flags included, and is taken over the clear
        // payload; the receiver must therefore decrypt before checking. Spoiling flips the lowest
        // bit, which is enough for a mismatch.
        const std::uint32_t digest = (m_encrypted ? m_encryptor->KeyedDigest(plain.data() + 4, std::uint32_t(plain.size() - 4))
                                                  : m_encryptor->PlainDigest(plain.data() + 4, std::uint32_t(plain.size() - 4))) ^
                                     (spoilDigest ? 0x1u : 0u);
        Bytes out(plain.begin(), plain.begin() + 8);
        // Low byte first: 0x11223344 goes out as 44 33 22 11.
        for (int i = 0; i < 4; ++i)
            out[i] = std::uint8_t(digest >> (8 * i));
        // An empty payload is not encrypted and leaves as a bare header; Handle makes the same
        // exception.
        if (m_encrypted && !payload.empty()) {
            std::uint8_t* block = nullptr;
            std::uint32_t size = 0;
            if (m_encryptor->Encrypt(&block, &size, payload.data(), std::uint32_t(payload.size()), true) != 0) {
                // The block is released on the failing path too, and nothing is sent then.
                delete[] block;
                return;
            }
            out.insert(out.end(), block, block + size);
            delete[] block;
        } else {
            out.insert(out.end(), payload.begin(), payload.end());
        }
        Emit(out, flags == 0);
    }
    // Sends the bytes as given, with no digest or encryption added. It does not count as data, so
    // of the faults only silent stops it.
    void SendRaw(const Bytes& datagram) { Emit(datagram, false); }

    // Reads and answers what came in.
    bool Process() override
    {
        // The service reads the shared socket and calls Feed, so only the held datagrams are left
        // to do here.
        if (m_shared) {
            FlushHeld();
            return true;
        }
        std::uint8_t buffer[2048];
        // At most 256 datagrams a call, so a steady stream cannot keep the owner here. The socket
        // does not block, and the loop ends early when nothing is waiting.
        for (int i = 0; i < 256; ++i) {
            SocketAddress from;
            std::uint32_t n = 0;
            if (!m_socket.ReceiveFrom(from, buffer, sizeof(buffer), false, n) || n == 0)
                break;
            if (faults.silent || Chance(faults.dropIn))
                continue;
            // Set before Handle, whose answers go to m_client.
            m_client = from;
            m_haveClient = true;
            Handle(Bytes(buffer, buffer + n));
        }
        FlushHeld();
        return true;
    }

    // Each message becomes one data datagram. The result is true even when a fault drops it, so a
    // loss shows only by the lack of a reaction from the client.
    bool Send(DataBuffer& message, std::uint32_t& status) override
    {
        status = 0;
        if (message.GetLength() == 0)
            return true;
        SendDatagram(0, BytesOf(message), faults.badDigest);
        return true;
    }
    // Hands over one payload a call, in the order of arrival; duplicates and gaps are passed on as
    // they came.
    bool Receive(DataBuffer& message) override
    {
        if (inbox.empty())
            return false;
        message.Allocate(inbox.front().size());
        message.Write(inbox.front().data(), std::uint32_t(inbox.front().size()));
        inbox.pop_front();
        return true;
    }
    // Only announces the close: connected stays as it is until the client's 9, or an 8 of its own,
    // reaches Handle.
    bool Close() override
    {
        SendDatagram(8, Bytes(492, 0));
        return true;
    }
    // The conversation starts with the client's request, so there is nothing to open from this
    // side.
    bool Open(const SocketAddress&, const SocketAddress&) override { return false; }
    bool IsConnected() const override { return connected; }
    SocketAddress GetRemoteAddress() const override { return m_client; }
    SocketAddress GetLocalAddress() const override { return address; }
    // The constructor has already chosen the encryptor and the key exchanger; these two ignore
    // their arguments.
    void SetEncryptor(Encryptor*, bool) override {}
    void SetKeyExchanger(KeyExchanger*, bool) override {}
    bool IsBuffered() const override { return false; }
    std::uint32_t PendingOutput() const override { return 0; }
    void SetSocketBufferSize(int) override {}
    std::uint32_t GetMaxPacketSize() const override { return 480; }
    NetSocket* GetSocket() override { return &Socket(); }

    SocketAddress address;
    bool ok = false;  // the socket is bound and the group taken
    int error = 0;    // errno of a failed bind
    Faults faults;
    bool connected = false;
    bool closeAcknowledged = false;
    bool sawClose = false;
    // Datagrams 1 and 4 that passed the digest check, with repeats and deliberately ignored ones
    // included.
    int requests = 0, keys = 0;
    std::deque<Bytes> inbox;

private:
    NetSocket& Socket() { return m_shared ? *m_shared : m_socket; }

    bool Chance(double p)
    {
        // A fault at 0 draws no random number, so it does not shift the sequence that the other
        // faults see.
        return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < p;
    }

    void Emit(const Bytes& datagram, bool data)
    {
        if (!m_haveClient || faults.silent)
            return;
        if (data && Chance(faults.dropOut))
            return;
        const int copies = data && Chance(faults.duplicateOut) ? 2 : 1;
        // Each copy draws its own chance of being held, so of a duplicated datagram one copy may
        // leave now and the other later.
        for (int i = 0; i < copies; ++i) {
            if (data && Chance(faults.reorderOut)) {
                m_held.push_back(datagram);
                continue;
            }
            std::uint32_t status = 0;
            Socket().SendTo(m_client, datagram.data(), std::uint32_t(datagram.size()), status);
        }
    }
    // Held datagrams leave after those sent since: with A held and B sent at once, the client gets
    // B, then A. They go straight to the socket, as a second pass through Emit could hold them
    // again and alter m_held during the loop.
    void FlushHeld()
    {
        for (const Bytes& d : m_held) {
            std::uint32_t status = 0;
            Socket().SendTo(m_client, d.data(), std::uint32_t(d.size()), status);
        }
        m_held.clear();
    }

    void Handle(const Bytes& d)
    {
        if (d.size() < 8)
            return;
        // The top byte is widened to unsigned first; as an int, a value from 0x80 up would be
        // shifted into the sign bit.
        const std::uint32_t digest = d[0] | d[1] << 8 | d[2] << 16 | std::uint32_t(d[3]) << 24;
        const std::uint8_t flags = d[4];
        Bytes plain(d.begin(), d.begin() + 8);
        // Decryption comes first because the digest is over the clear payload. A datagram that
        // cannot be decrypted is dropped without an answer.
        if (m_encrypted && d.size() > 8) {
            std::uint8_t* block = nullptr;
            std::uint32_t size = 0;
            if (m_encryptor->Decrypt(&block, &size, d.data() + 8, std::uint32_t(d.size() - 8), true) != 0) {
                delete[] block;
                return;
            }
            plain.insert(plain.end(), block, block + size);
            delete[] block;
        } else {
            plain.insert(plain.end(), d.begin() + 8, d.end());
        }
        const std::uint32_t expected = m_encrypted
                                           ? m_encryptor->KeyedDigest(plain.data() + 4, std::uint32_t(plain.size() - 4))
                                           : m_encryptor->PlainDigest(plain.data() + 4, std::uint32_t(plain.size() - 4));
        // A mismatch is ignored silently. Once m_encrypted is set, even a repeated request or key
        // needs the keyed digest to get past this point.
        if (expected != digest)
            return;
        const Bytes payload(plain.begin() + 8, plain.end());
        switch (flags) {
        case 1:
            ++requests;
            if (requests > faults.ignoreRequests)
                SendDatagram(7, Offer());
            break;
        case 4: {
            ++keys;
            // The payload begins with the key's length in four bytes, so anything shorter cannot
            // be read.
            if (keys <= faults.ignoreKeys || payload.size() < 4)
                break;
            const std::uint32_t n = payload[0] | payload[1] << 8 | payload[2] << 16 | std::uint32_t(payload[3]) << 24;
            // A repeated key datagram does not compute the key again but is acknowledged again,
            // which serves a client whose first acknowledgement was lost. If the key fails,
            // m_encrypted stays false and the client may send another.
            if (!m_encrypted) {
                std::string key;
                if (m_exchanger->ComputeSharedKey(payload.data() + 4, n, key) != 0 || m_encryptor->Init(key, 1) != 0)
                    break;
                // Set before the answer, so the acknowledgement itself already goes out encrypted
                // with the keyed digest.
                m_encrypted = true;
            }
            SendDatagram(6, {'K', 'E', 'Y', ' ', 'O', 'K'});
            break;
        }
        case 2: connected = true; break;
        case 0:
            if (!payload.empty())
                inbox.push_back(payload);
            break;
        case 8:
            sawClose = true;
            SendDatagram(9, Bytes(492, 0));
            connected = false;
            break;
        case 9: closeAcknowledged = true; connected = false; break;
        default: break;
        }
    }

    // Three lengths of four bytes each, then the generator, the prime and the public key in the
    // same order.
    Bytes Offer()
    {
        Bytes g(m_exchanger->GetGeneratorSize()), p(m_exchanger->GetPrimeSize()), k(m_exchanger->GetPublicKeySize());
        // n passes the buffer's size in, so it is set again before each of the three calls.
        std::uint32_t n = std::uint32_t(g.size());
        m_exchanger->GetGenerator(g.data(), &n);
        n = std::uint32_t(p.size());
        m_exchanger->GetPrime(p.data(), &n);
        n = std::uint32_t(k.size());
        m_exchanger->GetPublicKey(k.data(), &n);
        Bytes offer;
        PutLE32(offer, faults.offerGenerator ? faults.offerGenerator : std::uint32_t(g.size()));
        PutLE32(offer, faults.offerPrime ? faults.offerPrime : std::uint32_t(p.size()));
        PutLE32(offer, faults.offerKey ? faults.offerKey : std::uint32_t(k.size()));
        offer.insert(offer.end(), g.begin(), g.end());
        offer.insert(offer.end(), p.begin(), p.end());
        offer.insert(offer.end(), k.begin(), k.end());
        offer.resize(offer.size() + 200, 0);  // room for the stated lengths
        return offer;
    }

    std::mt19937 m_random;
    // Null when the peer uses its own m_socket; Socket and Process decide by it.
    NetSocket* m_shared = nullptr;
    NetSocket m_socket;
    std::unique_ptr<KeyExchanger> m_exchanger;
    std::unique_ptr<Encryptor> m_encryptor;
    bool m_encrypted = false;
    SocketAddress m_client;
    bool m_haveClient = false;
    std::vector<Bytes> m_held;
};

}  // namespace Morvane::server
