#pragma once
// The client's single movement authority: one controller per moving entity,
// the queues of received movement, corrections, teleports, hover heights and
// special movements (one mutex, since network handlers and script functions
// fill them), their application once per frame in a fixed order, the
// per-controller simulation step and the decision when the user's own
// movement goes to the server.
#include "client/mv/gameclient/clientmovingentitycontroller.h"

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

namespace Morvane {

class Message;

class ClientMovementManager {
public:
    // How a type-3 message reaches the server (the game client's network
    // manager in the product); false when it was not sent.
    using Sender = std::function<bool(const Message& message, uint8_t channel)>;

    ClientMovementManager();
    virtual ~ClientMovementManager();
    static ClientMovementManager* Get() { return s_instance; }

    void SetSender(Sender sender) { m_sender = std::move(sender); }
    // The smallest surface-normal y that counts as walkable.
    static void SetClimbLimit(float cosine);
    static float GetClimbLimit();
    // The user's jump speed in quarter units a second, as the configuration
    // gives it (24 until then).
    static void SetJumpSpeed(uint8_t quarterUnits);
    static uint8_t GetJumpSpeed();

    // Producers (any thread that holds no lock of this manager).
    void QueueMove(uint64_t id, const matVector3& position, const EntityFacing& facing, uint8_t direction,
                   uint8_t speed, uint8_t jump, uint8_t extra);
    void QueueCorrection(uint8_t stamp, uint64_t id, const matVector3& position, const EntityFacing& facing,
                         uint8_t direction, uint8_t extra);
    void QueueTeleport(uint64_t id, const matVector3& position);
    void QueueHoverUpdate(uint64_t id, float height);
    void QueueSpecialMovement(uint64_t id, float x, float y, float z, float yaw, uint32_t durationMs);
    void BindMovementChannel(uint8_t channel, uint64_t id);
    bool LookupMovementChannel(uint8_t channel, uint64_t& id);

    // Controller registry (main thread).
    ClientMovingEntityController* FindController(const EntityBodyBase* body) const;
    ClientMovingEntityController* FindControllerById(uint64_t id) const;
    // May throw the script bridge's error when the controller's wrapper
    // cannot be made.
    ClientMovingEntityController* GetOrCreateController(EntityBodyBase* body);
    ClientMovingEntityController* FindOrCreateControllerForEntity(uint64_t id);
    ClientMovingEntityController* RegisterUserController(EntityBodyBase* body, bool userControlled);
    // During the step walk the controller is only taken out of the table:
    // the step that removed it may still be using it, so it is deleted once
    // the walk is over.
    void RemoveController(uint64_t id);
    size_t GetControllerCount() const { return m_controllers.size() - m_retiredSlots; }

    // Frame ms of 0 or above 10000 skips the update, queues included. The
    // script calls the update queues reach the scripts once it is over.
    void UpdateMovement(uint32_t frameMs);
    void TeleportNear(uint64_t id, const matVector3& position);
    bool ShouldSendMovement(const ClientMovingEntityController& controller, bool moved) const;
    void SendMovement(ClientMovingEntityController& controller);

    // The simulation steps of one controller.
    bool LocalMovementStep(ClientMovingEntityController& controller, float frameSeconds, bool& jumped,
                           bool& fallingChanged);
    bool RemoteEntityStep(ClientMovingEntityController& controller, float frameSeconds);
    void TransitionStep(ClientMovingEntityController& controller, float frameSeconds);
    void SpecialMovementStep(ClientMovingEntityController& controller, uint32_t frameMs);

    uint8_t GetAppliedCorrectionStamp() const { return m_appliedStamp; }
    uint8_t GetReceivedCorrectionStamp() const { return m_receivedStamp; }
    bool m_autoMoveA = false;  // the user controller's two auto-movement flags
    bool m_autoMoveB = false;
    uint32_t m_sendInterval = 500;
    uint32_t m_remoteTimeout = 1000;
    matVector3 m_lastSentPosition{0.0f, 0.0f, 0.0f};
    uint8_t m_lastSentDirection = 0;
    EntityFacing m_lastSentFacing;
    uint8_t m_lastSentSpeed = 0;

    ClientMovementManager(const ClientMovementManager&) = delete;
    ClientMovementManager& operator=(const ClientMovementManager&) = delete;

private:
    struct MoveRecord {
        uint64_t id;
        matVector3 position;
        EntityFacing facing;
        uint8_t direction, speed, jump, extra;
    };
    struct CorrectionRecord {
        uint64_t id;
        matVector3 position;
        EntityFacing facing;
        uint8_t direction, extra;
    };
    struct TeleportRecord {
        uint64_t id;
        matVector3 position;
    };
    struct HoverRecord {
        uint64_t id;
        float height;
    };
    struct SpecialRecord {
        uint64_t id;
        matVector3 target;
        float yaw;
        uint32_t duration;
    };
    class Lock;

    // Applies a queue taken out under the lock; what stays goes back in
    // front of anything queued meanwhile.
    void ApplySpecials(std::list<SpecialRecord>& records);
    void ApplyHovers(std::list<HoverRecord>& records);
    void ApplyTeleports(std::list<TeleportRecord>& records);
    void ApplyCorrections(std::list<CorrectionRecord>& records);
    void ApplyMoves(std::list<MoveRecord>& records);
    void DropQueuedMoves(uint64_t id);
    void DropQueuedCorrections(uint64_t id);

    void StepControllers(uint32_t frameMs);

    static ClientMovementManager* s_instance;
    // A null entry, during the step walk only, is a removed controller's slot.
    std::unordered_map<uint64_t, ClientMovingEntityController*> m_controllers;
    bool m_stepping = false;
    std::vector<ClientMovingEntityController*> m_retired;
    size_t m_retiredSlots = 0;
    std::unordered_map<uint8_t, uint64_t> m_channels;
    std::list<MoveRecord> m_moves;
    std::list<CorrectionRecord> m_corrections;
    std::list<TeleportRecord> m_teleports;
    std::list<HoverRecord> m_hovers;
    std::list<SpecialRecord> m_specials;
    uint8_t m_appliedStamp = 0;
    uint8_t m_receivedStamp = 0;
    pthread_mutex_t m_mutex;
    Sender m_sender;
};

}  // namespace Morvane
