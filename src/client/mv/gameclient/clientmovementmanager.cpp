/*
 * Applies movement orders for entities to their controllers once a frame, steps those controllers
 * and reports the user's own movement. The Queue methods only store records under the mutex;
 * UpdateMovement takes the queues out one after another, applies them and ends with
 * StepControllers, which calls SendMovement where needed. The mutex covers the queues, the
 * correction stamps and the channel table, but not the controller table, so methods that touch
 * controllers belong on the thread that runs UpdateMovement. Controllers are owned by the manager
 * and made on first use.
 */
#include "client/mv/gameclient/clientmovementmanager.h"

#include "client/mv/gameclient/entitymanager.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"

#include <boost/python.hpp>

#include <cmath>
#include <cstdio>
#include <iterator>

namespace Morvane {

namespace {

constexpr uint64_t kMovementLogChannel = 1ull << 30;
const char* const kSource = "src/client/mv/gameclient/clientmovementmanager";
float g_climbLimit = 0.5f;
uint8_t g_jumpSpeed = 24;

void Debug(const char* function, const char* text)
{
    if (ShouldLog(LEVEL_DEBUG, kMovementLogChannel))
        LogMessage(text, LEVEL_DEBUG, kSource, 0, function);
}

}  // namespace

// Holds the mutex for the length of a scope. The mutex is created with default attributes and
// can't be counted on to be recursive, so code holding a Lock must not call a method that takes
// one, such as the Drop or Queue methods.
class ClientMovementManager::Lock {
public:
    explicit Lock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~Lock() { pthread_mutex_unlock(&m_mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

ClientMovementManager* ClientMovementManager::s_instance = nullptr;

void ClientMovementManager::SetClimbLimit(float cosine) { g_climbLimit = cosine; }

float ClientMovementManager::GetClimbLimit() { return g_climbLimit; }

void ClientMovementManager::SetJumpSpeed(uint8_t quarterUnits) { g_jumpSpeed = quarterUnits; }

uint8_t ClientMovementManager::GetJumpSpeed() { return g_jumpSpeed; }

ClientMovementManager::ClientMovementManager() : m_controllers(100), m_channels(100)
{
    pthread_mutex_init(&m_mutex, nullptr);
    s_instance = this;
}

ClientMovementManager::~ClientMovementManager()
{
    // Removed controllers wait in m_retired and have only a null left in the table, so the two
    // loops can't delete the same one twice.
    for (auto& entry : m_controllers)
        delete entry.second;
    m_controllers.clear();
    for (ClientMovingEntityController* controller : m_retired)
        delete controller;
    m_retired.clear();
    m_channels.clear();
    pthread_mutex_destroy(&m_mutex);
    // A manager constructed later has taken over the pointer, and the end of an older one must not
    // clear it.
    if (s_instance == this)
        s_instance = nullptr;
}

void ClientMovementManager::QueueMove(uint64_t id, const matVector3& position, const EntityFacing& facing,
                                      uint8_t direction, uint8_t speed, uint8_t jump, uint8_t extra)
{
    Lock lock(m_mutex);
    m_moves.push_back(MoveRecord{id, position, facing, direction, speed, jump, extra});
}

void ClientMovementManager::QueueCorrection(uint8_t stamp, uint64_t id, const matVector3& position,
                                            const EntityFacing& facing, uint8_t direction, uint8_t extra)
{
    Lock lock(m_mutex);
    // Set under the same lock as the record, so the two can't be seen apart. The applied stamp is
    // separate, and that is the one SendMovement reports.
    m_receivedStamp = stamp;
    m_corrections.push_back(CorrectionRecord{id, position, facing, direction, extra});
}

void ClientMovementManager::QueueTeleport(uint64_t id, const matVector3& position)
{
    Lock lock(m_mutex);
    m_teleports.push_back(TeleportRecord{id, position});
}

void ClientMovementManager::QueueHoverUpdate(uint64_t id, float height)
{
    Lock lock(m_mutex);
    m_hovers.push_back(HoverRecord{id, height});
}

void ClientMovementManager::QueueSpecialMovement(uint64_t id, float x, float y, float z, float yaw,
                                                 uint32_t durationMs)
{
    Lock lock(m_mutex);
    m_specials.push_back(SpecialRecord{id, matVector3(x, y, z), yaw, durationMs});
}

void ClientMovementManager::BindMovementChannel(uint8_t channel, uint64_t id)
{
    Lock lock(m_mutex);
    m_channels[channel] = id;
}

bool ClientMovementManager::LookupMovementChannel(uint8_t channel, uint64_t& id)
{
    Lock lock(m_mutex);
    const auto it = m_channels.find(channel);
    // An id of 0 stands for no entity: a channel bound to 0 and one not bound at all both give
    // false and an id of 0.
    id = it != m_channels.end() ? it->second : 0;
    return id != 0;
}

ClientMovingEntityController* ClientMovementManager::FindController(const EntityBodyBase* body) const
{
    return body ? FindControllerById(body->GetEntityId()) : nullptr;
}

// Also returns null for an entity whose controller was removed during the step walk, as its slot
// stays in the table with a null pointer until the walk ends.
ClientMovingEntityController* ClientMovementManager::FindControllerById(uint64_t id) const
{
    const auto it = m_controllers.find(id);
    return it != m_controllers.end() ? it->second : nullptr;
}

ClientMovingEntityController* ClientMovementManager::GetOrCreateController(EntityBodyBase* body)
{
    if (!body)
        return nullptr;
    if (ClientMovingEntityController* found = FindController(body))
        return found;
    // If the constructor throws, the table hasn't been touched yet, so no empty slot is left
    // behind.
    auto* controller = new ClientMovingEntityController(body, false);
    const auto [it, added] = m_controllers.try_emplace(body->GetEntityId(), controller);
    if (!added) {
        // The slot of a controller removed during the step walk.
        it->second = controller;
        // The slot is in use again, so it no longer counts among those StepControllers has to
        // sweep out.
        --m_retiredSlots;
    }
    return controller;
}

// Null if the entity has no body or its controller couldn't be made; callers then skip the record.
// A script error ends here, so one bad entity doesn't stop the rest of the queue.
ClientMovingEntityController* ClientMovementManager::FindOrCreateControllerForEntity(uint64_t id)
{
    if (ClientMovingEntityController* found = FindControllerById(id))
        return found;
    EntityManager* entities = EntityManager::Get();
    EntityBodyBase* body = entities ? entities->FindEntityBody(id) : nullptr;
    if (!body)
        return nullptr;
    try {
        return GetOrCreateController(body);
    } catch (const boost::python::error_already_set&) {
        // The wrapper factory raised: no controller, and the record goes.
        PyErr_Print();
        return nullptr;
    }
}

// Unlike FindOrCreateControllerForEntity, this lets a script error from the controller's
// construction reach the caller.
ClientMovingEntityController* ClientMovementManager::RegisterUserController(EntityBodyBase* body,
                                                                            bool userControlled)
{
    ClientMovingEntityController* controller = GetOrCreateController(body);
    if (!controller)
        return nullptr;
    controller->m_userControlled = userControlled;
    if (userControlled) {
        // A new user-controlled entity starts with fresh stamps and no automatic movement, and
        // channel 1 now leads to it. Passing false merely clears the controller's flag.
        Lock lock(m_mutex);
        m_appliedStamp = m_receivedStamp = 0;
        m_autoMoveA = m_autoMoveB = false;
        m_channels[1] = body->GetEntityId();
    }
    return controller;
}

void ClientMovementManager::RemoveController(uint64_t id)
{
    const auto it = m_controllers.find(id);
    if (it == m_controllers.end() || !it->second)
        return;
    // StepControllers may be holding a reference to this very controller, so during the walk it is
    // only parked, and its slot is set to null so that lookups no longer find it.
    if (m_stepping) {
        m_retired.push_back(it->second);
        it->second = nullptr;
        ++m_retiredSlots;
        return;
    }
    delete it->second;
    m_controllers.erase(it);
}

// Reaches only what is still in m_moves; records UpdateMovement has already taken out are in its
// local list.
void ClientMovementManager::DropQueuedMoves(uint64_t id)
{
    Lock lock(m_mutex);
    m_moves.remove_if([id](const MoveRecord& r) { return r.id == id; });
}

void ClientMovementManager::DropQueuedCorrections(uint64_t id)
{
    Lock lock(m_mutex);
    m_corrections.remove_if([id](const CorrectionRecord& r) { return r.id == id; });
}

void ClientMovementManager::ApplySpecials(std::list<SpecialRecord>& records)
{
    for (const SpecialRecord& r : records) {
        ClientMovingEntityController* controller = FindOrCreateControllerForEntity(r.id);
        if (!controller)
            continue;
        controller->StartSpecialMovement(r.target, r.yaw, r.duration);
        // The moves are still queued at this point of the update, so those given before the
        // special movement are dropped instead of being applied after it.
        DropQueuedMoves(r.id);
        if (controller->m_userControlled)
            DropQueuedCorrections(r.id);
    }
}

void ClientMovementManager::ApplyHovers(std::list<HoverRecord>& records)
{
    for (const HoverRecord& r : records) {
        ClientMovingEntityController* controller = FindOrCreateControllerForEntity(r.id);
        if (!controller)
            continue;
        // Shifts the height by the difference only: going from a hover height of 1 to 1.5 lifts a
        // position at 10 to 10.5, and receiving 1.5 again changes nothing.
        controller->m_position.y += r.height - controller->m_hoverHeight;
        controller->m_hoverHeight = r.height;
    }
}

void ClientMovementManager::ApplyTeleports(std::list<TeleportRecord>& records)
{
    std::list<TeleportRecord> waiting;
    for (const TeleportRecord& r : records) {
        ClientMovingEntityController* controller = FindOrCreateControllerForEntity(r.id);
        if (!controller)
            continue;
        // A special movement must finish first, so the teleport is kept for a later update.
        if (controller->m_specialActive) {
            waiting.push_back(r);
            continue;
        }
        TeleportNear(r.id, r.position);
        // Looked up again instead of using the pointer from before the call.
        controller = FindControllerById(r.id);
        if (!controller)
            continue;
        DropQueuedMoves(r.id);
        if (controller->m_userControlled)
            DropQueuedCorrections(r.id);
    }
    Lock lock(m_mutex);
    // Put back at the front, so that a postponed teleport is applied before those queued in the
    // meantime and the latest one still wins.
    m_teleports.splice(m_teleports.begin(), waiting);
}

void ClientMovementManager::ApplyCorrections(std::list<CorrectionRecord>& records)
{
    for (const CorrectionRecord& r : records) {
        // Doesn't create a controller: a correction matters only to the user's own entity, which
        // already has one.
        ClientMovingEntityController* controller = FindControllerById(r.id);
        if (!controller)
            continue;
        char line[192];
        std::snprintf(line, sizeof line, "Correction for %llu: (%g, %g, %g) facing (%g, %g)",
                      static_cast<unsigned long long>(r.id), r.position.x, r.position.y, r.position.z,
                      r.facing.yaw, r.facing.pitch);
        Debug("Morvane::ClientMovementManager::UpdateMovement", line);
        if (!controller->m_userControlled)
            continue;
        {
            Lock lock(m_mutex);
            m_appliedStamp = m_receivedStamp;
        }
        // Unlike moves and teleports, a correction that arrives during a special movement isn't
        // kept for later.
        if (controller->m_specialActive)
            continue;
        controller->GetBody()->SetPosition(r.position);
        controller->SetDirectionCode(r.direction);
        controller->m_facing = r.facing;
        controller->m_position = r.position;
        // Distance left over from before the correction must not be added to the corrected
        // position.
        controller->m_leftoverDistance = 0.0f;
        m_lastSentPosition = r.position;
        // With the corrected facing and direction noted as last sent, ShouldSendMovement sees no
        // change in them and doesn't answer the correction with a message of its own.
        m_lastSentFacing = r.facing;
        m_lastSentDirection = r.direction;
    }
}

void ClientMovementManager::ApplyMoves(std::list<MoveRecord>& records)
{
    std::list<MoveRecord> waiting;
    for (const MoveRecord& r : records) {
        ClientMovingEntityController* controller = FindOrCreateControllerForEntity(r.id);
        if (!controller) {
            Debug("Morvane::ClientMovementManager::UpdateMovement",
                  "Received movement packet for entity that does not exist as a moving entity.");
            continue;
        }
        if (controller->m_specialActive) {
            waiting.push_back(r);
            continue;
        }
        controller->m_position = r.position;
        controller->m_facing = r.facing;
        controller->m_lastUpdateTime = ClientMovingEntityController::Now();
        controller->SetDirectionCode(r.direction);
        // The marker is repeated over several messages with growing values, so a jump starts only
        // when it appears after 0 or falls. The series 1, 2, 4, 8 is one jump, a 1 after an 8 is a
        // new one, and if the 1 is lost the 2 still starts the jump.
        if (r.jump != 0 && (controller->m_jumpMarker == 0 || r.jump < controller->m_jumpMarker))
            controller->StartJump();
        controller->m_jumpMarker = r.jump;
        // A blocked controller takes over the position and facing of the move but stands still.
        controller->m_speedCode = controller->GetBlockCount() != 0 ? 0 : r.speed;
        // Only queued: the hold taken in UpdateMovement keeps scripts from running while the
        // records are being applied.
        EntityManager::Queue(r.id, 0, "UpdateCurrentMovementDirection", "(i)", int(r.direction));
    }
    Lock lock(m_mutex);
    // Moves held back by a special movement go in front of newer ones, which keeps them in the
    // order they came.
    m_moves.splice(m_moves.begin(), waiting);
}

void ClientMovementManager::UpdateMovement(uint32_t frameMs)
{
    // A frame of 0 ms or of more than 10 seconds is skipped entirely, and the queues keep their
    // records for the next update.
    if (frameMs == 0 || frameMs > 10000)
        return;
    if (frameMs > 250)
        frameMs = 250;
    // Controllers, bodies and the records below are used across the calls
    // the update queues: no script may run before it is over.
    EntityManager::CallHold hold;
    // Each queue is taken out under the lock and applied after it: applying
    // calls scripts and makes controllers, and scripts may queue more.
    std::list<SpecialRecord> specials;
    {
        Lock lock(m_mutex);
        specials.swap(m_specials);
    }
    ApplySpecials(specials);
    std::list<HoverRecord> hovers;
    {
        Lock lock(m_mutex);
        hovers.swap(m_hovers);
    }
    ApplyHovers(hovers);
    std::list<TeleportRecord> teleports;
    {
        Lock lock(m_mutex);
        teleports.swap(m_teleports);
    }
    ApplyTeleports(teleports);
    std::list<CorrectionRecord> corrections;
    {
        Lock lock(m_mutex);
        corrections.swap(m_corrections);
    }
    ApplyCorrections(corrections);
    // Moves are taken out last on purpose. Special movements and teleports drop the moves of their
    // entity from m_moves, which would miss them if they had already been swapped out.
    std::list<MoveRecord> moves;
    {
        Lock lock(m_mutex);
        moves.swap(m_moves);
    }
    ApplyMoves(moves);
    {
        Lock lock(m_mutex);
        if (m_receivedStamp != m_appliedStamp)
            m_appliedStamp = m_receivedStamp;
    }

    StepControllers(frameMs);
}

void ClientMovementManager::StepControllers(uint32_t frameMs)
{
    const float frameSeconds = float(frameMs) * 0.001f;
    // The walk goes over the ids the table held when it began, so that
    // nothing a step does to the table can move it; a controller removed
    // meanwhile is skipped and deleted after the walk.
    std::vector<uint64_t> ids;
    ids.reserve(m_controllers.size());
    for (const auto& entry : m_controllers)
        ids.push_back(entry.first);
    // From here on RemoveController only parks controllers, which keeps the reference below valid
    // even if a step removes the controller it is working on.
    m_stepping = true;
    for (uint64_t id : ids) {
        ClientMovingEntityController* found = FindControllerById(id);
        if (!found)
            continue;
        ClientMovingEntityController& controller = *found;
        // During a special movement there is no ordinary step and nothing is sent.
        if (controller.m_specialActive) {
            SpecialMovementStep(controller, frameMs);
            continue;
        }
        bool jumped = false, fallingChanged = false;
        const bool moved = LocalMovementStep(controller, frameSeconds, jumped, fallingChanged);
        TransitionStep(controller, frameSeconds);
        // A jump or a change in falling is sent at once, past the send interval that
        // ShouldSendMovement enforces. The check follows both steps, so the message carries the
        // state they left.
        if (controller.m_userControlled && (jumped || fallingChanged || ShouldSendMovement(controller, moved))) {
            SendMovement(controller);
            controller.m_lastSendTime = ClientMovingEntityController::Now();
        }
    }
    m_stepping = false;
    if (m_retiredSlots > 0) {
        // Clears out the slots that removals during the walk set to null; one that was refilled
        // meanwhile holds a controller again and stays.
        for (auto it = m_controllers.begin(); it != m_controllers.end();)
            it = it->second ? std::next(it) : m_controllers.erase(it);
        m_retiredSlots = 0;
    }
    std::vector<ClientMovingEntityController*> retired;
    // The list is emptied before the deletes, so m_retired doesn't name controllers that are
    // already gone.
    retired.swap(m_retired);
    for (ClientMovingEntityController* controller : retired)
        delete controller;
}

void ClientMovementManager::TeleportNear(uint64_t id, const matVector3& position)
{
    ClientMovingEntityController* controller = FindControllerById(id);
    if (!controller) {
        EntityManager* entities = EntityManager::Get();
        EntityBodyBase* body = entities ? entities->FindEntityBody(id) : nullptr;
        if (body) {
            try {
                controller = GetOrCreateController(body);
            } catch (const boost::python::error_already_set&) {
                PyErr_Print();
            }
        }
        if (!controller) {
            char message[128];
            std::snprintf(message, sizeof message, "Requested TeleportNear for entity %llu that doesn't exist!",
                          static_cast<unsigned long long>(id));
            ReportErrorOrAbort(LEVEL_WARNING, "Morvane::ClientMovementManager::TeleportNear", message, kSource,
                               __LINE__);
            return;
        }
    }
    EntityBodyBase* body = controller->GetBody();
    matVector3 p = position;
    const float offset = body->GetDistanceOffset();
    // The point is passed by reference and comes back on the surface if one is found. The body is
    // then raised by its own offset: a surface at 10 and an offset of 0.5 put it at 10.5.
    const bool found = GetMovementCollision().DropToSurface(p, 2.0f, offset + 2.0f);
    if (found)
        p.y += offset;
    // The body is moved even when no surface was found; the warning below is then the only
    // difference.
    body->SetPosition(p);
    controller->ResetMovementState();
    if (!found) {
        char message[128];
        std::snprintf(message, sizeof message, "Server teleported entity %llu to a location with no walkable surface!",
                      static_cast<unsigned long long>(id));
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::ClientMovementManager::TeleportNear", message, kSource,
                           __LINE__);
    }
}

bool ClientMovementManager::ShouldSendMovement(const ClientMovingEntityController& controller, bool moved) const
{
    if (!controller.m_userControlled)
        return false;
    const uint32_t now = ClientMovingEntityController::Now();
    const bool moving = controller.m_speedCode != 0;
    const bool directionChanged = controller.m_directionCode != m_lastSentDirection;
    const bool speedChanged = controller.m_speedCode != m_lastSentSpeed;
    const bool facingChanged = controller.m_facing != m_lastSentFacing;
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 100 it gives 356
    // ms, which counts as settled.
    const bool settled = uint32_t(now - controller.m_directionChangeTime) > 200;
    // A new direction counts only while moving. A new facing while standing waits until 200 ms
    // after the last direction change, so a turn isn't reported in its first moments.
    const bool reason = (directionChanged && moving) || speedChanged || moved || (facingChanged && (settled || moving));
    // However good the reason, messages decided here are at least the send interval apart.
    return reason && uint32_t(now - controller.m_lastSendTime) > m_sendInterval;
}

void ClientMovementManager::SendMovement(ClientMovingEntityController& controller)
{
    if (!controller.m_userControlled)
        return;
    ClientMovementMessage message;
    MovementUpdate& update = message.movement;
    update.format = 0;
    update.x = controller.m_position.x;
    update.y = controller.m_position.y;
    update.z = controller.m_position.z;
    update.direction = controller.m_directionCode;
    update.speed = controller.m_speedCode;
    update.jump = controller.m_jumpMarker;
    update.extra = 0;
    update.yaw = controller.m_facing.yaw;
    update.pitch = controller.m_facing.pitch;
    {
        // Held just for reading the stamp, so the sender below runs without the lock and may
        // itself queue records.
        Lock lock(m_mutex);
        message.correctionStamp = m_appliedStamp;
    }
    // Moves the marker on after each message: 1 becomes 2, then 4, then 8, and 8 & 7 is 0, which
    // ends the series. One jump is thus announced in four messages, and ApplyMoves can miss some
    // of them and still start it.
    controller.m_jumpMarker = uint8_t((controller.m_jumpMarker & 7) * 2);
    m_lastSentPosition = controller.m_position;
    m_lastSentDirection = controller.m_directionCode;
    m_lastSentFacing = controller.m_facing;
    m_lastSentSpeed = controller.m_speedCode;
    // The last-sent values above are updated even without a sender, so a missing one doesn't make
    // the same change look new each time.
    if (m_sender)
        m_sender(message, 1);
}

}  // namespace Morvane
