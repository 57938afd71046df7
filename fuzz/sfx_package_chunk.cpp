// Special-effect package chunks, binary or text, after the event kinds are
// registered: what parses writes and reads back unchanged, and its events
// run on a scene body in a world for 300 frames of markers, starts and stops
// drawn from the input, within the bounds on runaway packages, with a
// particle asset ("spark.psys") and a projectile body ("bolt.geo") served on
// the fuzz engine device: every particle system is watched by a product of
// the package and stands at a finite place, every projectile flies through
// finite places, and nothing is left once the package and the projectiles
// are gone. The scene has a light master, the bodies skeletons with named
// bones ("root", "Head") and the audio manager is the uninitialised one of
// a client with sound off: no bone and no light the package makes holds a
// NaN or an infinity, every light belongs to a light product of the package
// and every body in the world to the scene, a product or a projectile. The
// visual effects' manager runs beside it: every beam and trace is one a
// product of the package keeps, a beam within its bound of segments.
#include "memory_assets.h"
#include "particle_world_fuzz.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/graphics/bodycontainer.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lighthelper.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxaccessorytracerevent.h"
#include "client/mv/specialfx/sfxbeamevent.h"
#include "client/mv/specialfx/sfxlightevent.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxmotionblurevent.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client/mv/specialfx/sfxparticleevent.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "client_fuzz_support.h"
#include "fuzz_support.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/physics/phySkeleton.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxRunEvents = 32;

// An older particle event whose orientation selects no kind: it reads,
// and is refused when written.
bool HoldsUnwritable(const Morvane::SfxPackageMaster& master)
{
    for (const Morvane::SfxEvent* event : master.GetEvents())
        if (const auto* general = dynamic_cast<const Morvane::SfxParticleEvent*>(event))
            if (general->orientation > Morvane::SfxParticleEvent::Towards)
                return true;
    return false;
}

// False when the form cannot carry what was read (a name with control
// characters has no text form); the binary form always can, but for an
// event that is never written.
bool Written(const Morvane::SfxPackageMaster& master, int mode, std::string& bytes)
{
    stoFileMemory out(1024);
    {
        stoChunkWriter writer(&out, mode);
        if (master.Serialize(writer) < 0) {
            if (mode == stoChunkBinary && !HoldsUnwritable(master))
                std::abort();
            return false;
        }
    }
    bytes.assign(size_t(out.GetLength()), '\0');
    out.Rewind();
    out.Read(bytes.data(), uint32_t(bytes.size()));
    return true;
}

// The events of the package chunk, owned by the caller.
std::vector<Morvane::SfxEvent*> ReadEvents(const std::string& bytes)
{
    std::vector<Morvane::SfxEvent*> events;
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    if (!reader.IsValid() || reader.BeginChunk() < 0)
        return events;
    while (!reader.HasFailed() && !reader.AtChunkEnd()) {
        Morvane::SfxEvent* event = nullptr;
        if (Morvane::SfxEvent::CreateFromChunk(reader, event) < 0) {
            delete event;
            break;
        }
        events.push_back(event);
    }
    reader.EndChunk();
    return events;
}

// An emitting system of one point group, as its own writer stores it.
std::string SparkBytes()
{
    pfxParticleSystem system;
    system.ResetDefaults();
    pfxParticleGroup* group = system.NewGroup(0);
    if (!group || group->InitDefaults() < 0 || group->SetMaxParticles(16) < 0)
        std::abort();
    auto* emit = new pfxEmit;
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(30.0f));
    emit->SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(0.3f));
    auto* both = new pfxCompositeParticleOperator;
    both->AddOperator(emit);
    both->AddOperator(new pfxMove);
    group->SetOperator(both);
    system.SetEnabled(true);
    stoFileMemory file(4096);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        if (system.Serialize(writer) < 0)
            std::abort();
    }
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

// An empty body, as its own writer stores it.
std::string BoltBytes()
{
    gfxBody bolt;
    stoFileMemory file(1024);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        if (bolt.Serialize(writer) < 0)
            std::abort();
    }
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

// Every projectile stands at a finite place, and their number within
// its bound.
void CheckProjectiles(const Morvane::ProjectileManager& projectiles)
{
    if (projectiles.GetNumProjectiles() > Morvane::SfxProjectileEvent::kMaxInFlight)
        std::abort();
    for (uint32_t id : projectiles.GetIds())
        if (const Morvane::ProjectileManager::Projectile* p = projectiles.FindProjectile(id))
            if (p->sceneBody.IsValid() && p->sceneBody->GetGfxBody()) {
                const matVector3 at = p->sceneBody->GetGfxBody()->GetTransform().GetPosition();
                if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z))
                    std::abort();
            }
}

// A body with a root and a "Head" one unit up, and the hard points VFX1
// (on the root) and Damage1 (on the head).
gfxBody* PointedBody()
{
    auto* body = new gfxBody;
    body->SetNumBones(2);
    phySkeleton& skeleton = body->GetSkeleton();
    const char* bones[] = {"root", "Head"};
    for (int i = 0; i < 2; ++i) {
        phyBone& bone = skeleton.GetBone(i);
        bone.Init(i, i - 1);
        bone.SetName(bones[i]);
        bone.m_shared->m_defaultPosition = matVector3(0.0f, float(i), 0.0f);
        bone.m_position = bone.m_shared->m_defaultPosition;
    }
    skeleton.RebuildLinks();
    skeleton.MarkChanged();
    skeleton.UpdateBoneTransforms();
    body->GetConnectionPoints().Create();
    const char* names[] = {"HPS_VFX1", "HPS_Damage1"};
    for (int i = 0; i < 2; ++i) {
        phyCPDefinition point(new phyCPDefinitionImpl);
        point->m_id = i + 1;
        point->m_position = matVector3(0.0f, float(i + 1), 0.0f);
        point->m_boneIndex = i;
        point->m_attributes.push_back({"cpName", names[i]});
        body->GetConnectionPoints()->m_points.push_back(point);
    }
    return body;
}

// Every system is one a particle product of the package watches, at a
// finite place, or a projectile's trail.
void CheckParticles(const Morvane::SfxPackage& package, const Morvane::ProjectileManager& projectiles)
{
    Morvane::ParticleSystemManager* particles = Morvane::ParticleSystemManager::GetInstance();
    size_t watched = 0;
    for (const Morvane::SfxProduct* product : package.GetProducts()) {
        const auto* watching = dynamic_cast<const Morvane::SfxParticleProduct*>(product);
        if (!watching || watching->GetParticleId() == 0)
            continue;
        ++watched;
        if (pfxParticleSystem* system = particles->GetParticleSystem(watching->GetParticleId())) {
            const matVector3 p = system->GetTransform().GetPosition();
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                std::abort();
        }
    }
    for (uint32_t id : projectiles.GetIds())
        watched += projectiles.FindProjectile(id)->particleId != 0 ? 1 : 0;
    if (particles->GetNumEntries() > watched)
        std::abort();
}

bool Finite(const matVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool Finite(const matQuaternion& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Every bone of the body stands and turns by finite values.
void CheckBones(const Morvane::SceneBody& body)
{
    const gfxBody* engine = body.IsDestroyed() ? nullptr : body.GetGfxBody();
    if (!engine)
        return;
    const phySkeleton& skeleton = const_cast<gfxBody*>(engine)->GetSkeleton();
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        const phyBone& bone = skeleton.GetBone(i);
        if (!Finite(bone.m_orientation) || !Finite(bone.m_position))
            std::abort();
    }
}

// Every light is one a light product of the package holds, with finite
// settings.
void CheckLights(const Morvane::SfxPackage& package, const Morvane::LightMaster& master)
{
    std::vector<Morvane::Light*> held;
    for (const Morvane::SfxProduct* product : package.GetProducts())
        if (const auto* lighting = dynamic_cast<const Morvane::SfxLightProduct*>(product))
            if (lighting->GetLight())
                held.push_back(lighting->GetLight());
    size_t lights = 0;
    for (const auto* map : {&master.GetPartitionLights(), &master.GetInactiveLights(), &master.GetGlobalLights()})
        for (const auto& [light, data] : *map) {
            (void)data;
            ++lights;
            if (std::find(held.begin(), held.end(), light) == held.end())
                std::abort();
            const Morvane::LightImpl* impl = light->GetImpl();
            if (!impl)
                continue;
            if (!Finite(impl->GetLocalPosition()) || !Finite(impl->GetLocalQuaternion()) ||
                !Finite(impl->GetWorldPosition()) || !std::isfinite(impl->GetPriority()))
                std::abort();
            matColor colour(0.0f, 0.0f, 0.0f, 0.0f);
            float values[5] = {};
            if (const auto* point = dynamic_cast<const Morvane::LightImplPoint*>(impl)) {
                colour = point->GetColor();
                const float v[5] = {point->GetIntensity(), point->GetFalloffPercent(), point->GetRange(), 0.0f, 0.0f};
                std::copy(v, v + 5, values);
            } else if (const auto* spot = dynamic_cast<const Morvane::LightImplSpot*>(impl)) {
                colour = spot->GetColor();
                const float v[5] = {spot->GetIntensity(), spot->GetFalloffPercent(), spot->GetRange(),
                                    spot->GetConeAngle(), spot->GetPenumbraAngle()};
                std::copy(v, v + 5, values);
            }
            for (const float v : {colour.r, colour.g, colour.b, colour.a, values[0], values[1], values[2], values[3],
                                  values[4]})
                if (!std::isfinite(v))
                    std::abort();
        }
    if (lights != held.size())
        std::abort();
}

// Every body in the world is one of the two the package plays on, a copy a
// motion-blur product keeps, one body each other product may add (a mesh
// faded or dressed through a scene body of its own, a particle system's
// host), or a projectile's body and its trail's host.
void CheckBodies(const Morvane::SfxPackage& package, const Morvane::WorldSceneManager& world,
                 const Morvane::ProjectileManager& projectiles)
{
    size_t allowed = 2 + 2 * projectiles.GetNumProjectiles();
    for (const Morvane::SfxProduct* product : package.GetProducts()) {
        if (const auto* blur = dynamic_cast<const Morvane::SfxMotionBlurProduct*>(product)) {
            if (blur->GetImages().size() > Morvane::SfxMotionBlurProduct::kMaxImages)
                std::abort();
            allowed += blur->GetImages().size();
        } else {
            allowed += 1;
        }
    }
    if (world.GetBodyContainer() && world.GetBodyContainer()->GetNumBodies() > allowed)
        std::abort();
}

// Every beam and trace is one a product of the package keeps (a stopped
// one is gone at the manager's update before this), each beam within its
// bound of segments.
void CheckVisualEffects(const Morvane::SfxPackage& package, const Morvane::VfxManager& vfx)
{
    size_t beams = 0, traces = 0;
    for (const Morvane::SfxProduct* product : package.GetProducts()) {
        if (const auto* beam = dynamic_cast<const Morvane::SfxBeamProduct*>(product)) {
            if (const Morvane::SegmentedBeamInstance* instance =
                    const_cast<Morvane::VfxManager&>(vfx).GetBeamManager().FindBeam(beam->GetBeamId())) {
                ++beams;
                if (instance->segments.size() > Morvane::SfxBeamEvent::kMaxSegments)
                    std::abort();
            }
        } else if (const auto* trace = dynamic_cast<const Morvane::SfxAccessoryTracerProduct*>(product)) {
            traces += vfx.HasTrace(trace->GetTraceId()) ? 1 : 0;
        }
    }
    auto& manager = const_cast<Morvane::VfxManager&>(vfx);
    if (manager.GetBeamManager().GetNumBeams() != beams || manager.GetTraceManager().GetNumTraces() != traces)
        std::abort();
}

void Run(const std::vector<Morvane::SfxEvent*>& events, const uint8_t* data, size_t size)
{
    Morvane::SfxManager& sfx = Morvane::SfxManager::GetSingleton();
    Morvane::ParticleSystemManager* particles = Morvane::ParticleSystemManager::GetInstance();
    Morvane::WorldSceneManager world;
    if (world.Initialize() != 0 || !world.GetLightMaster())
        std::abort();
    Morvane::LightMaster& lights = *world.GetLightMaster();
    auto* body = new Morvane::SceneBody;
    body->Acquire();
    body->SetGfxBody(PointedBody());
    auto* target = new Morvane::SceneBody;
    target->Acquire();
    target->SetGfxBody(PointedBody());
    target->GetGfxBody()->SetPosition(matVector3(3.0f, 0.0f, 4.0f));
    world.AddBody(body);
    world.AddBody(target);
    auto* projectiles = new Morvane::ProjectileManager(&world);
    world.AddListener(projectiles);
    auto* vfx = new Morvane::VfxManager(&world);
    world.AddListener(vfx);
    float seconds = 0.0f;
    {
        utlRefHandle<Morvane::SfxPackage> package(new Morvane::SfxPackage);
        package->LoadEvents(&world, events);
        package->SetPrimaryTarget(body, 0, nullptr);
        package->AddTarget(target, 1);
        package->AddTarget(body, 0);
        package->Start(true);
        size_t at = 0;
        int atCap = 0;
        for (int frame = 0; frame < 300; ++frame) {
            const uint8_t pick = size ? data[at++ % size] : 0;
            if (pick < 61 * 3)
                package->OnMarker(pick % 61);
            else if (pick < 220)
                package->Start(pick & 1);
            else
                package->Stop((pick & 3) * 300, pick & 4);
            particles->Update(0.016f);
            sfx.Update(16);
            projectiles->Update(16);
            seconds += 0.016f;
            vfx->Update(seconds);
            CheckVisualEffects(*package, *vfx);
            // Timers of one event stay within their bound.
            if (package->GetProducts().size() > Morvane::SfxPackage::kMaxProducts)
                std::abort();
            CheckParticles(*package, *projectiles);
            CheckProjectiles(*projectiles);
            CheckBones(*body);
            CheckBones(*target);
            CheckLights(*package, lights);
            CheckBodies(*package, world, *projectiles);
            // Held at the cap a while: more frames would only repeat it.
            if (projectiles->GetNumProjectiles() == Morvane::SfxProjectileEvent::kMaxInFlight && ++atCap > 10)
                break;
        }
        package->Unload();
    }
    sfx.Update(16);
    // The package's end stopped its beams and traces: gone at the update.
    vfx->Update(seconds + 0.016f);
    if (vfx->GetBeamManager().GetNumBeams() != 0 || vfx->GetTraceManager().GetNumTraces() != 0)
        std::abort();
    world.RemoveListener(vfx);
    delete vfx;
    world.RemoveListener(projectiles);
    delete projectiles;
    sfx.Update(16);
    // The package's end took its systems, and their hosts, along; the
    // projectiles' end their bodies and trails.
    if (particles->GetNumEntries() != 0)
        std::abort();
    // And its lights.
    if (!lights.GetPartitionLights().empty() || !lights.GetInactiveLights().empty() ||
        !lights.GetGlobalLights().empty())
        std::abort();
    world.RemoveBody(body);
    world.RemoveBody(target);
    body->Destroy();
    target->Destroy();
    // Nothing of the input stays cached for the next.
    assManager::GetInstance()->UnloadAsset(assId("spark.psys"));
    assManager::GetInstance()->UnloadAsset(assId("bolt.geo"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    mvfuzz::QuietClientReports();
    // The registries are filled by the managers, as in the client; the
    // particle asset is served beside the engine's particle effects.
    static bool made = [] {
        mvfuzz::ParticleWorld();
        assManager::GetInstance()->AddResolver(new mvfuzz::MemoryResolver);
        new Morvane::ParticleSystemManager;
        mvfuzz::MemoryFiles()["spark.psys"] = SparkBytes();
        mvfuzz::MemoryFiles()["bolt.geo"] = BoltBytes();
        new Morvane::SfxManager;
        // The light kinds' inherited properties come from the class records;
        // each input's world makes its light master through the factory.
        proClassRegistry::Initialize();
        static gfxLightManagerFactory lightManagers;
        lightManagers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
        Morvane::RegisterLightKinds();
        // The kinds' volumes are built once on the fuzz device and kept;
        // given back before the device's own records go at exit.
        std::atexit([] {
            Morvane::GetGlobalVolume().ReleaseGeometry();
            Morvane::GetSphereVolume().ReleaseGeometry();
            Morvane::GetConeVolume().ReleaseGeometry();
            Morvane::GetBoxVolume().ReleaseGeometry();
        });
        // Sound off: never started, it hands out its dummies.
        new Morvane::AudioManager;
        return true;
    }();
    (void)made;
    if (size > 16384)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    Morvane::SfxPackageMaster master;
    if (master.Unserialize(reader) != 0)
        return 0;
    // An event chunk is at least its header in either form.
    if (master.GetEvents().size() > size / 8 + 1)
        std::abort();
    std::string binary;
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        std::string once, twice;
        if (!Written(master, mode, once))
            continue;
        if (mode == stoChunkBinary)
            binary = once;
        stoFileMemory again(once.data(), int(once.size()));
        stoChunkReader rereader(&again);
        Morvane::SfxPackageMaster copy;
        if (!rereader.IsValid() || copy.Unserialize(rereader) != 0 || !Written(copy, mode, twice) || twice != once)
            std::abort();
    }
    // Running costs up to every product's update per event per frame. A
    // package that cannot be written runs as the input gives it.
    if (binary.empty())
        binary.assign(reinterpret_cast<const char*>(data), size);
    if (master.GetEvents().size() <= kMaxRunEvents)
        Run(ReadEvents(binary), data, size);
    return 0;
}
