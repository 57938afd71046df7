#pragma once
// The one zone the server plays, "start": the players' entities, kept where
// the server last accepted them, and three walkers going round a fixed
// closed path near the spawn point. Pure bookkeeping on the owner's clock
// (milliseconds); the game service turns it into messages. One thread.
#include "shared/mv/msg/message.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::server {

class Zone {
public:
    static constexpr const char* kName = "start";
    // y is up; positions stay inside the box below. The spawn is the centre
    // of the generated zone's ground (512, 512), on its flat of 60 m radius,
    // which also holds the walkers' path: keep them together. A player
    // enters facing the middle of the walkers' square (5 pi / 4: an entity
    // of yaw y faces (-sin y, -cos y)), so that the camera behind it shows
    // them.
    static constexpr float kSpawnX = 512, kSpawnY = 0, kSpawnZ = 512, kSpawnYaw = 3.9269908f;
    static constexpr float kMinX = 384, kMaxX = 640, kMinY = 0, kMaxY = 64, kMinZ = 384, kMaxZ = 640;
    // The fastest a player may go (units a second). A player banks the time
    // that passes, up to kMaxCreditMs (messages come in bunches; standing
    // still banks no more), and each move spends the time its distance takes
    // at that speed: many small moves go no farther than one large one.
    static constexpr float kMaxSpeed = 12;
    static constexpr std::int64_t kMaxCreditMs = 1000;
    // Moves made before the client took the last correction are dropped; the
    // correction is sent again when it stays unanswered this long.
    static constexpr std::int64_t kCorrectionRepeatMs = 1000;
    // The walkers' path: the corners of a square, gone round in this order.
    static constexpr float kPathX[4] = {532, 552, 552, 532};
    static constexpr float kPathZ[4] = {532, 532, 552, 552};
    static constexpr float kWalkerSpeed = 2;
    // What the walkers' moves carry: direction 0 (ahead, the way they face)
    // and their speed as a movement code, which from 5 up stands for
    // (code - 5) x 0.2 units a second.
    static constexpr std::uint8_t kWalkerSpeedCode = std::uint8_t(5 + kWalkerSpeed * 5);
    static constexpr const char* kWalkerNames[3] = {"Warden", "Pilgrim", "Courier"};
    static constexpr std::uint64_t kFirstWalkerId = 0x20001;
    static constexpr std::uint64_t kFirstPlayerId = 0x10000;
    // Every kEffectEveryMs of the walk the Warden (the first walker) shows
    // its lantern's sparks: the clients are asked to play this package of
    // the zone's files on it.
    static constexpr std::int64_t kEffectEveryMs = 8000;
    static constexpr std::uint64_t kEffectWalkerId = kFirstWalkerId;
    static constexpr const char* kEffectPackage = "start_warden_sparks.sfx";

    struct Entity {
        std::uint64_t id = 0;
        std::string name;
        MovementUpdate movement;
        bool player = false;
        std::int64_t lastMoveMs = 0;
        float creditMs = 0;
        std::uint8_t correctionStamp = 0;  // of the last correction sent (0: none yet)
        std::int64_t lastCorrectionMs = 0;
    };

    enum class Move { Accepted, Corrected, Stale };

    // The walkers where they are at time now.
    explicit Zone(std::int64_t nowMs);

    // A new player's entity at the spawn point; its id.
    std::uint64_t AddPlayer(const std::string& name, std::int64_t nowMs);
    // Moves the spawn point of the players still to come to (x, kSpawnY, z);
    // false, leaving it, when that lies outside the box (or is not a number).
    bool SetSpawn(float x, float z);
    bool Remove(std::uint64_t id);
    // Moves the walkers along their path to where they are at time now.
    void AdvanceWalkers(std::int64_t nowMs);
    // Checks a player's move (with the stamp of the last correction the
    // client took) and keeps what the server accepts: Accepted when that is
    // the asked position, Corrected when it is not (the entity's movement and
    // stamp then say where it is), Stale when the move was dropped.
    Move MovePlayer(std::uint64_t id, const MovementUpdate& asked, std::uint8_t stamp, std::int64_t nowMs);
    // True when the Warden's next effect is due at time now (a whole
    // kEffectEveryMs of the walk after the last one); the one after it is
    // then due on the walk's next multiple of kEffectEveryMs, so a clock
    // that jumps gives one effect, not a run of them.
    bool EffectDue(std::int64_t nowMs);

    const std::vector<Entity>& Entities() const { return m_entities; }
    const Entity* Find(std::uint64_t id) const;

    // The walker's place on the path after travelling distance from the
    // first corner, and the yaw that faces along it (an entity of yaw y faces
    // (-sin y, -cos y)).
    static void PathPoint(float distance, float& x, float& z, float& yaw);
    static float PathLength();

private:
    Entity* FindPlayer(std::uint64_t id);

    std::vector<Entity> m_entities;
    std::uint64_t m_nextPlayer = kFirstPlayerId;
    float m_spawnX = kSpawnX, m_spawnZ = kSpawnZ;
    std::int64_t m_startMs;
    std::int64_t m_nextEffectMs;
};

}  // namespace Morvane::server
