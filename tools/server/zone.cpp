/*
 * Holds players to a speed limit and a box while walkers circle a square by the clock. The
 * constructor puts the walkers into the same entity list that players later join, so the player
 * flag tells them apart. Walker places are worked out afresh from the start time, while MovePlayer
 * spends a player's banked time and answers a position it cannot grant with a new stamp. Until a
 * move carries that stamp back, the player's entity stays put.
 */
#include "tools/server/zone.h"

#include <algorithm>
#include <cmath>

namespace Morvane::server {

namespace {

constexpr float kTwoPi = 6.28318530718f;

// What the wire keeps of a coordinate: 1/256 steps, truncated.
float Quantized(float v) { return std::floor(v * 256.0f) / 256.0f; }

}  // namespace

float Zone::PathLength()
{
    float total = 0;
    for (int i = 0; i < 4; ++i)
        total += std::hypot(kPathX[(i + 1) % 4] - kPathX[i], kPathZ[(i + 1) % 4] - kPathZ[i]);
    return total;
}

void Zone::PathPoint(float distance, float& x, float& z, float& yaw)
{
    distance = std::fmod(distance, PathLength());
    if (distance < 0)
        distance += PathLength();
    for (int i = 0; i < 4; ++i) {
        const float dx = kPathX[(i + 1) % 4] - kPathX[i], dz = kPathZ[(i + 1) % 4] - kPathZ[i];
        const float length = std::hypot(dx, dz);
        // A distance of 30 uses up the first side of 20 and stops halfway along the second, at
        // (552, 542). Taking the last side regardless catches a remainder that rounding leaves
        // just past its end.
        if (distance <= length || i == 3) {
            const float t = std::min(distance / length, 1.0f);
            x = kPathX[i] + dx * t;
            z = kPathZ[i] + dz * t;
            yaw = std::atan2(-dx, -dz);
            if (yaw < 0)
                yaw += kTwoPi;
            return;
        }
        distance -= length;
    }
}

Zone::Zone(std::int64_t nowMs) : m_startMs(nowMs), m_nextEffectMs(nowMs + kEffectEveryMs)
{
    for (int i = 0; i < 3; ++i) {
        Entity walker;
        walker.id = kFirstWalkerId + std::uint64_t(i);
        walker.name = kWalkerNames[i];
        walker.movement.y = kSpawnY;
        walker.movement.speed = kWalkerSpeedCode;
        m_entities.push_back(walker);
    }
    AdvanceWalkers(nowMs);
}

void Zone::AdvanceWalkers(std::int64_t nowMs)
{
    const float travelled = kWalkerSpeed * float(nowMs - m_startMs) / 1000.0f;
    int index = 0;
    for (Entity& e : m_entities) {
        // Players do not advance index, so the walkers start at 0, 26.7 and 53.3 on the 80 unit
        // path.
        if (e.player)
            continue;
        // Spread evenly round the path.
        const float start = PathLength() * float(index++) / 3.0f;
        PathPoint(start + travelled, e.movement.x, e.movement.z, e.movement.yaw);
    }
}

bool Zone::EffectDue(std::int64_t nowMs)
{
    if (nowMs < m_nextEffectMs)
        return false;
    // With an effect due at 8000 and a call at 25000, 17000 / 8000 + 1 makes three steps, so the
    // next is due at 32000.
    m_nextEffectMs += ((nowMs - m_nextEffectMs) / kEffectEveryMs + 1) * kEffectEveryMs;
    return true;
}

std::uint64_t Zone::AddPlayer(const std::string& name, std::int64_t nowMs)
{
    Entity player;
    player.id = m_nextPlayer++;
    player.name = name;
    player.player = true;
    player.movement.x = m_spawnX;
    player.movement.y = kSpawnY;
    player.movement.z = m_spawnZ;
    player.movement.yaw = kSpawnYaw;
    player.lastMoveMs = nowMs;
    m_entities.push_back(player);
    return player.id;
}

bool Zone::SetSpawn(float x, float z)
{
    // Written as a negated range test because a NaN fails each comparison and is so turned away.
    if (!(x >= kMinX && x <= kMaxX && z >= kMinZ && z <= kMaxZ))
        return false;
    m_spawnX = x;
    m_spawnZ = z;
    return true;
}

bool Zone::Remove(std::uint64_t id)
{
    const auto i = std::find_if(m_entities.begin(), m_entities.end(), [&](const Entity& e) { return e.id == id; });
    if (i == m_entities.end())
        return false;
    m_entities.erase(i);
    return true;
}

// The pointer goes into the vector, so a later AddPlayer or Remove can leave it dangling.
const Zone::Entity* Zone::Find(std::uint64_t id) const
{
    for (const Entity& e : m_entities)
        if (e.id == id)
            return &e;
    return nullptr;
}

Zone::Entity* Zone::FindPlayer(std::uint64_t id)
{
    for (Entity& e : m_entities)
        if (e.id == id && e.player)
            return &e;
    return nullptr;
}

Zone::Move Zone::MovePlayer(std::uint64_t id, const MovementUpdate& asked, std::uint8_t stamp, std::int64_t nowMs)
{
    Entity* p = FindPlayer(id);
    if (!p)
        return Move::Stale;
    const auto correct = [&] {
        p->correctionStamp = std::uint8_t(p->correctionStamp + 1);
        if (p->correctionStamp == 0)
            p->correctionStamp = 1;
        p->lastCorrectionMs = nowMs;
        return Move::Corrected;
    };
    // Tested before the credit is touched, so time spent waiting for the client still counts
    // toward its next matching move.
    if (stamp != p->correctionStamp) {
        if (nowMs - p->lastCorrectionMs >= kCorrectionRepeatMs)
            return correct();
        return Move::Stale;
    }
    // The floor of 0 keeps a clock that steps back from taking credit away.
    p->creditMs = std::min(p->creditMs + float(std::max<std::int64_t>(nowMs - p->lastMoveMs, 0)), float(kMaxCreditMs));
    p->lastMoveMs = nowMs;
    const float allowed = kMaxSpeed * p->creditMs / 1000.0f;
    float x = std::clamp(asked.x, kMinX, kMaxX);
    float y = std::clamp(asked.y, kMinY, kMaxY);
    float z = std::clamp(asked.z, kMinZ, kMaxZ);
    const float dx = x - p->movement.x, dy = y - p->movement.y, dz = z - p->movement.z;
    float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // With 250 ms banked, 3 units are allowed: a move of 6 is scaled by 0.5 and leaves no credit.
    // Quantizing the result keeps it a position the wire can carry exactly.
    if (distance > allowed) {
        const float scale = allowed / distance;
        x = Quantized(p->movement.x + dx * scale);
        y = Quantized(p->movement.y + dy * scale);
        z = Quantized(p->movement.z + dz * scale);
        distance = allowed;
    }
    p->creditMs = std::max(p->creditMs - distance / kMaxSpeed * 1000.0f, 0.0f);
    // Yaw and the other fields are taken as asked even when the position is corrected.
    p->movement = asked;
    p->movement.x = x;
    p->movement.y = y;
    p->movement.z = z;
    if (x == asked.x && y == asked.y && z == asked.z)
        return Move::Accepted;
    return correct();
}

}  // namespace Morvane::server
