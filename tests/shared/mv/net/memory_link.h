/*
 * Stands in for the network beneath a session, with one queue of whole packets per direction. Both
 * MemoryEnd objects share a MemoryLink: Send on side s files the packet in sent[s] and, if the
 * faults let it through, in inbox[1 - s], from which the other side's Receive takes it. Tests can
 * also push packets straight into an inbox or read sent. Nothing here locks, so both ends belong
 * on one thread.
 */
#pragma once
// Two connection ends joined in memory, for session tests: what one end
// sends the other receives, through fault switches (drop, duplicate,
// reorder, hold) driven by a seeded generator. Every sent packet is kept.
#include "shared/mv/net/connection.h"
#include "shared/mv/serialize/databuffer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace Morvane::testnet {

struct LinkFaults {
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;  // swapped with the next packet
    bool silent = false; // nothing gets through
};

class MemoryEnd;

struct MemoryLink {
    explicit MemoryLink(std::uint32_t maxPacket = 480, unsigned seed = 1) : maxPacket(maxPacket), random(seed) {}
    std::uint32_t maxPacket;
    std::mt19937 random;
    LinkFaults faults[2];  // by sending end
    std::deque<std::vector<std::uint8_t>> inbox[2];  // by receiving end
    std::vector<std::vector<std::uint8_t>> sent[2];  // by sending end
    bool closed[2] = {false, false};
    // While set, Send returns true with status 2 and the packet is neither recorded nor delivered.
    bool blockSends[2] = {false, false};

    void Deliver(int from, const std::vector<std::uint8_t>& packet)
    {
        // Recorded before the faults apply, so sent also holds packets that were dropped.
        sent[from].push_back(packet);
        const LinkFaults& f = faults[from];
        std::uniform_real_distribution<double> u(0, 1);
        // u yields values from 0 up to but not including 1, so a rate of 0 never triggers. A
        // silent link returns before drawing a random number.
        if (f.silent || u(random) < f.drop)
            return;
        auto& box = inbox[1 - from];
        const int copies = u(random) < f.duplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            // A reordered packet goes in front of the last one waiting: 3 arriving at [1, 2] gives
            // [1, 3, 2]. An empty inbox has nothing to swap with, and the second copy of a
            // duplicate draws again.
            if (!box.empty() && u(random) < f.reorder)
                box.insert(box.end() - 1, packet);
            else
                box.push_back(packet);
        }
    }
};

class MemoryEnd : public BaseConnection {
public:
    MemoryEnd(std::shared_ptr<MemoryLink> link, int side) : m_link(std::move(link)), m_side(side) {}
    bool Send(DataBuffer& message, std::uint32_t& status) override
    {
        status = 0;
        if (m_link->closed[m_side])
            return false;
        if (message.GetLength() == 0)
            return true;
        // The limit leaves 12 bytes above maxPacket: at 480, a message of 492 bytes passes and one
        // of 493 fails with status 3.
        if (message.GetLength() > m_link->maxPacket + 12) {
            status = 3;
            return false;
        }
        if (m_link->blockSends[m_side]) {
            status = 2;
            return true;
        }
        m_link->Deliver(m_side, std::vector<std::uint8_t>(message.GetData(), message.GetData() + message.GetLength()));
        return true;
    }
    bool Receive(DataBuffer& message) override
    {
        auto& box = m_link->inbox[m_side];
        if (m_link->closed[m_side] || box.empty())
            return false;
        message.Allocate(box.front().size());
        if (!box.front().empty())
            message.Write(box.front().data(), static_cast<std::uint32_t>(box.front().size()));
        box.pop_front();
        return true;
    }
    bool Process() override { return !m_link->closed[m_side]; }
    bool Close() override
    {
        // Marks this side only; the other end still counts as connected and can still read what
        // waits in its inbox.
        m_link->closed[m_side] = true;
        return true;
    }
    bool Open(const SocketAddress&, const SocketAddress&) override { return true; }
    bool IsConnected() const override { return !m_link->closed[m_side]; }
    SocketAddress GetRemoteAddress() const override { return SocketAddress::Make(0x7F000001, 2); }
    SocketAddress GetLocalAddress() const override { return SocketAddress::Make(0x7F000001, 1); }
    void SetEncryptor(Encryptor*, bool) override {}
    void SetKeyExchanger(KeyExchanger*, bool) override {}
    bool IsBuffered() const override { return false; }
    std::uint32_t PendingOutput() const override { return 0; }
    void SetSocketBufferSize(int) override {}
    std::uint32_t GetMaxPacketSize() const override { return m_link->maxPacket; }
    NetSocket* GetSocket() override { return nullptr; }

private:
    std::shared_ptr<MemoryLink> m_link;
    int m_side;
};

}  // namespace Morvane::testnet
