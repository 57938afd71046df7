// Movement frames fed arbitrary records as the unpacked movement messages
// give them: channel bindings, moves on a bound channel and by id,
// corrections of the user's entity (any channel, id, 24-bit fixed-point
// position, angle bytes, codes, jump markers and stamps), with frames of any
// length between them, over open ground or (by the first byte) over a world
// of walkable surfaces: a floor and a ramp steeper than the climb limit. No
// crash or hang, and every controller's position and its body's stay finite.
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/msg/message.h"

#include "client_fuzz_support.h"
#include "fuzz_support.h"
#include "script_values.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kUser = 1;
constexpr int kBodies = 6;  // ids 1 to 6; the records name ids 0 to 9 and beyond
constexpr int kMaxRecords = 256;

uint32_t g_now = 1000;
uint32_t Clock() { return g_now; }

class Body : public Morvane::EntityBodyBase {
public:
    explicit Body(uint64_t id) : EntityBodyBase(&m_transform, nullptr, nullptr, nullptr, id, 0) {}
    bool HasCollisionVolume() const override { return false; }
    void SetPosition(const matVector3& p) override { m_transform.SetPosition(p); }
    void SetOrientation(const matQuaternion& q) override { m_transform.SetOrientation(q); }
    void SetScale(float s) override { m_transform.SetUniformScale(s); }
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }

private:
    matTransform m_transform;
};

// One walkable-surface bone over the given four corners (two triangles).
class SurfaceBody : public Morvane::EntityBodyBase {
public:
    SurfaceBody(uint64_t id, const float (&corners)[12])
        : EntityBodyBase(&m_transform, &m_skeleton, nullptr, nullptr, id, 0)
    {
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        m_skeleton.SetNumBones(1);
        phyBone& bone = m_skeleton.GetBone(0);
        bone.Init(0, -1);
        auto* v = new phyBVWalkableSurface;
        v->SetGeometry(4, 6, corners, 12, indices);
        bone.SetBoundingVolume(v);
        GetBoneProperties()[0] = {{"WSName", "surface"}};
        m_skeleton.UpdateBoundingRadii();
        m_skeleton.Invalidate(phySkeletonDirtyAll);
    }
    bool HasCollisionVolume() const override { return false; }
    void SetPosition(const matVector3& p) override { m_transform.SetPosition(p); }
    void SetOrientation(const matQuaternion& q) override { m_transform.SetOrientation(q); }
    void SetScale(float s) override { m_transform.SetUniformScale(s); }
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }

private:
    matTransform m_transform;
    phySkeleton m_skeleton;
};

// A floor over x and z 0..64 at y 0 and beyond it a ramp rising 2 per unit.
struct Surfaces {
    Surfaces()
    {
        Morvane::SetCollisionModelCache(&cache);
        manager.AddWalkableSurfaces(&floor);
        manager.AddWalkableSurfaces(&ramp);
    }
    ~Surfaces()
    {
        manager.ClearWalkableSurfaces();
        Morvane::ClearCollisionModelCache(&cache);
        Morvane::SetCollisionModelCache(nullptr);
    }
    static constexpr float kFloor[12] = {0, 0, 0, 64, 0, 0, 0, 0, 64, 64, 0, 64};
    static constexpr float kRamp[12] = {64, 0, 0, 96, 64, 0, 64, 0, 64, 96, 64, 64};
    Morvane::CollisionModelCache cache;
    SurfaceBody floor{901, kFloor};
    SurfaceBody ramp{902, kRamp};
    Morvane::WalkableSurfaceManager manager;
};

bool StartEntityManager()
{
    mvfuzz::StartInterpreter();
    const char* stub =
        "import sys, types\n"
        "pkg = types.ModuleType('client')\n"
        "pkg.__path__ = []\n"
        "em = types.ModuleType('client.entitymanager')\n"
        "em.AddMethodCall = lambda *record: None\n"
        "em.RunMethods = lambda: None\n"
        "pkg.entitymanager = em\n"
        "sys.modules['client'] = pkg\n"
        "sys.modules['client.entitymanager'] = em\n";
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* r = PyRun_String(stub, Py_file_input, globals, globals);
    if (!r)
        return false;
    Py_DECREF(r);
    return Morvane::EntityManager::Create();
}

float Fixed(mvfuzz::ByteCursor& in)
{
    const uint32_t b = uint32_t(in.Byte()) << 16 | uint32_t(in.Byte()) << 8 | in.Byte();
    return float(b / 256.0);
}

uint64_t Id(mvfuzz::ByteCursor& in)
{
    const uint8_t pick = in.Byte();
    return pick & 0x80 ? in.Next<uint64_t>() : uint64_t(pick % 10);
}

bool Finite(const matVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietClientReports();
    static const bool started = StartEntityManager();
    if (!started)
        std::abort();
    Morvane::ClientMovingEntityController::SetClock(&Clock);
    g_now = 1000;

    mvfuzz::ByteCursor in{data, data + size};
    // Built once: the surfaces keep nothing of one input for the next.
    static Surfaces* surfaces = new Surfaces;
    static Morvane::SurfaceMovementCollision service(surfaces->manager);
    Morvane::SetMovementCollision(in.Byte() & 1 ? &service : nullptr);
    auto manager = std::make_unique<Morvane::ClientMovementManager>();
    std::vector<std::unique_ptr<Body>> bodies;
    for (int i = 0; i < kBodies; ++i) {
        const uint64_t id = uint64_t(i + 1);
        bodies.push_back(std::make_unique<Body>(id));
        Morvane::EntityManager::Get()->RegisterEntityBody(id, bodies.back().get());
    }
    manager->RegisterUserController(bodies[0].get(), true);
    manager->GetOrCreateController(bodies[1].get());

    for (int record = 0; record < kMaxRecords && in.p < in.end; ++record) {
        const uint8_t kind = in.Byte();
        const uint8_t channel = in.Byte();
        switch (kind % 5) {
        case 0:  // a channel binding
            manager->BindMovementChannel(channel, Id(in));
            break;
        case 1:
        case 2:
        case 3: {  // a move on a bound channel, a move by id, a correction
            const uint8_t subtype = uint8_t(kind % 5);
            const uint64_t messageId = Id(in);
            const float x = Fixed(in), y = Fixed(in), z = Fixed(in);
            const Morvane::EntityFacing facing(in.Byte() * Morvane::kByteToAngle,
                                               in.Byte() * Morvane::kByteToAngle);
            const uint8_t speed = in.Byte();
            const uint8_t flags = in.Byte();
            const uint8_t stamp = in.Byte();
            const uint8_t direction = flags & 7, jump = (flags >> 6) & 1, extra = (flags >> 7) & 1;
            uint64_t id = messageId;
            if (subtype == 1 && !manager->LookupMovementChannel(channel, id))
                break;
            if (subtype == 3)
                manager->QueueCorrection(stamp, kUser, matVector3(x, y, z), facing, direction, extra);
            else
                manager->QueueMove(id, matVector3(x, y, z), facing, direction, speed, jump, extra);
            break;
        }
        default: {  // a frame
            const uint16_t ms = in.U16();
            g_now += ms;
            manager->UpdateMovement(ms);
            for (const auto& body : bodies) {
                if (!Finite(body->GetPosition()))
                    std::abort();
                if (const auto* c = manager->FindControllerById(body->GetEntityId()); c && !Finite(c->m_position))
                    std::abort();
            }
            break;
        }
        }
    }
    g_now += 16;
    manager->UpdateMovement(16);

    manager.reset();
    Morvane::SetMovementCollision(nullptr);
    for (int i = 0; i < kBodies; ++i)
        Morvane::EntityManager::Get()->UnregisterEntityBody(uint64_t(i + 1));
    Morvane::ClientMovingEntityController::SetClock(nullptr);
    return 0;
}
