/*
 * Shoots a projectile for each target pair that has two live bodies, while the bound allows, and
 * ties nested packages to its flight. Trigger picks the speed, places the two end points, turns
 * their distance into a flight time and has the projectile manager make the shot. Launch and
 * flight packages then go to an SfxProjectileProduct, which starts and stops them from the
 * manager's callbacks. The product keeps only the projectile's id and looks it up anew, so it
 * holds no pointer to a projectile that has ended.
 */
#include "client/mv/specialfx/sfxprojectileevent.h"

#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/log.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxprojectileevent";
// Whether the bound was reported since fewer than a quarter of it flew
// (main thread): a chain held at the bound refuses pairs at each landing
// and is reported once, not twice a flight.
bool s_boundReported = false;
constexpr uint64_t kSpecialFxLogChannel = 0x10;

// A negative count means that reads ran beyond the chunk; text mode is exempt from the test.
bool ReadPastEnd(const stoChunkReader& reader) { return reader.GetMode() != stoChunkText && reader.GetBytesLeft() < 0; }

// A draw of the shared generator in [0, 1).
float Unit() { return float(double(g_MersenneTwister.Next()) / 4294967296.0); }

// A package of the asset loading in the background, on the projectile's
// body with the firing package's targets; null when the load call fails.
utlRefHandle<SfxPackage> Nested(SfxPackage& firing, const assId& asset, SceneBody* projectile)
{
    utlRefHandle<SfxPackage> nested(new SfxPackage);
    nested->SetParentChain(firing);
    // MayNest is asked before Load, so a refused asset is never requested; on either refusal the
    // handle lets go of the new package.
    if (!firing.MayNest(asset) || nested->Load(firing.GetScene(), asset, true) < 0)
        return utlRefHandle<SfxPackage>();
    nested->SetPrimaryTarget(projectile, 0, projectile->GetAnimationBlender(true));
    nested->CopyTargets(firing);
    return nested;
}

}  // namespace

SfxProjectileEvent::FlightTimeHook SfxProjectileEvent::FlightTimeCallback = nullptr;

// ---- chunk

int SfxProjectileEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const uint32_t version = scope.GetVersion();
    if (version < kOldestVersion || version > kVersion) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing SfxProjectileEvent");
        return -1;
    }
    // Kept in a local and stored in m_marker only once the whole chunk has been read.
    uint8_t marker = 0;
    int result = reader.ReadByte(&marker);
    // The second argument is the first version that has the field. An older chunk skips it and
    // keeps the default, and after a failure every later read is skipped.
    const auto id = [&](assId& field, uint32_t since) {
        if (result >= 0 && version >= since && !ReadPastEnd(reader))
            result = field.Unserialize(reader);
    };
    const auto byte = [&](uint8_t& field, uint32_t since) {
        if (result >= 0 && version >= since)
            result = reader.ReadByte(&field);
    };
    // The calls follow the order in the chunk, not the order of versions: a version 2 chunk holds
    // marker, body, speed, sourceCP and targetCP, and version 3 puts particle before the speed and
    // targetMode after targetCP.
    id(body, 2);
    id(particle, 3);
    if (result >= 0)
        result = reader.ReadFloat(&speed);
    byte(sourceCP, 2);
    byte(targetCP, 2);
    byte(targetMode, 3);
    if (result >= 0 && version >= 4)
        result = reader.ReadInt32(&zombieLifetime);
    id(launchAnimation, 5);
    id(flightAnimation, 6);
    byte(accessoryCP, 7);
    id(launchPackage, 7);
    id(flightPackage, 7);
    if (result >= 0 && version >= 8)
        result = reader.ReadFloat(&arc);
    id(arrivalPackage, 9);
    // The byte, float and integer reads above do not test for the chunk's end themselves, so an
    // overrun by the last of them shows only here.
    if (result >= 0 && ReadPastEnd(reader))
        result = -1;
    if (result < 0)
        return result;
    m_marker = marker;
    return 0;
}

int SfxProjectileEvent::Serialize(stoChunkWriter& writer) const
{
    // Written as kVersion whatever version was read, so every field goes out, in the order
    // Unserialize expects.
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    int result = writer.WriteByte(&marker);
    const auto id = [&](const assId& field) {
        if (result >= 0)
            result = field.Serialize(writer);
    };
    const auto byte = [&](const uint8_t& field) {
        if (result >= 0)
            result = writer.WriteByte(&field);
    };
    id(body);
    id(particle);
    if (result >= 0)
        result = writer.WriteFloat(&speed);
    byte(sourceCP);
    byte(targetCP);
    byte(targetMode);
    if (result >= 0)
        result = writer.WriteInt32(&zombieLifetime);
    id(launchAnimation);
    id(flightAnimation);
    byte(accessoryCP);
    id(launchPackage);
    id(flightPackage);
    if (result >= 0)
        result = writer.WriteFloat(&arc);
    id(arrivalPackage);
    // Reached after a failed write too, so that BeginChunk is matched in every case.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

// ---- firing

int32_t SfxProjectileEvent::FlightTime(float distance, float speed)
{
    if (!(std::isfinite(speed) && speed > 0.0f)) {
        if (ShouldLog(LEVEL_WARNING, kSpecialFxLogChannel)) {
            char text[160];
            std::snprintf(text, sizeof text, "Projectile speed %f is no speed; %f is used", double(speed),
                          double(kDefaultSpeed));
            LogMessage(text, LEVEL_WARNING, kSource, __LINE__, "Morvane::SfxProjectileEvent::Trigger");
        }
        speed = kDefaultSpeed;
    }
    // In double, to keep precision over long distances: 50 units at speed 20 give 2.5 s, so 2500
    // ms.
    const double ms = double(distance) / double(speed) * 1000.0;
    if (!(ms > 0.0))
        return 0;  // NaN too
    // Clamped before the cast, since converting a double beyond the int range is undefined.
    return ms >= double(INT_MAX) ? INT_MAX : int32_t(ms);
}

void SfxProjectileEvent::Trigger(SfxPackage* package)
{
    ProjectileManager* projectiles = ProjectileManager::GetInstance();
    if (!package || !projectiles)
        return;
    const float velocity = package->GetVelocity();
    // Any package velocity but 0 overrides the event's own speed. A negative one is chosen too,
    // and FlightTime then replaces it with the default.
    const float chosen = velocity != 0.0f ? velocity : speed;
    // Reporting is armed again below 64 projectiles (256 / 4), not just below the bound, so a
    // count hovering around 256 does not report over and over.
    if (projectiles->GetNumProjectiles() < kMaxInFlight / 4)
        s_boundReported = false;
    SfxPackage::TargetPairIterator it(targetMode, 2);
    while (package->NextTargetPair(it)) {
        SceneBody* firstScene = it.first.body.Get();
        SceneBody* secondScene = it.second.body.Get();
        gfxBody* first = firstScene && !firstScene->IsDestroyed() ? firstScene->GetGfxBody() : nullptr;
        gfxBody* second = secondScene && !secondScene->IsDestroyed() ? secondScene->GetGfxBody() : nullptr;
        if (!first || !second)
            continue;  // nothing to shoot from, or at
        // Tested for each pair, because each pass may add a projectile: with 255 flying, the first
        // pair is shot and the next one refused.
        if (projectiles->GetNumProjectiles() >= kMaxInFlight) {
            if (!s_boundReported)
                COR_REPORT(kSource, corLevelWarning, "%zu projectiles are flying; no more are made until some land",
                           projectiles->GetNumProjectiles());
            s_boundReported = true;
            continue;
        }

        // A point a body lacks leaves the point at the body's origin.
        VfxPoint source, target;
        source.SetBody(package->ComputeGfxBody(accessoryCP, first), sourceCP);
        // Bit 0 of the flag marks a target to be hit at its hard point; without it the shot goes
        // to a random point near the body.
        if (it.second.flag & 1) {
            target.SetBody(second, targetCP);
        } else {
            // A near miss within the bounding radius, never below the body.
            const float r = second->GetBounds().GetRadius();
            // Drawn in separate statements because the order in which function arguments are
            // evaluated is not fixed, and the draws would then swap axes. With r = 2 and draws
            // 0.25, 0.5 and 0.75 the offset is x 0, y 0.5, z 1.
            const float u1 = Unit();
            const float u2 = Unit();
            const float u3 = Unit();
            const matVector3 at = second->GetTransform().GetPosition();
            target.SetFixedPosition(at + matVector3(2.0f * u2 * r - r, u1 * r, 2.0f * u3 * r - r));
        }
        // Both points are resolved now, since the distance between them sets the flight time.
        const matVector3 from = source.UpdatePosition();
        const matVector3 to = target.UpdatePosition();
        const matVector3 d = to - from;
        const int32_t t = FlightTime(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), chosen);
        // Called before the projectile exists, so the hook hears of a shot even when the lookup
        // below finds none.
        if (FlightTimeCallback)
            FlightTimeCallback(firstScene, t);
        // The points are copied to the heap because the projectile outlasts this pass of the loop,
        // while source and target do not.
        const uint32_t id = projectiles->CreateProjectile(
            zombieLifetime, body, particle, launchAnimation, flightAnimation, t, arc,
            {VfxPoint::Ptr(new VfxPoint(source)), VfxPoint::Ptr(new VfxPoint(target))});
        const ProjectileManager::Projectile* shot = projectiles->FindProjectile(id);
        // Without a projectile there is no body to carry the nested packages and no arrival to
        // listen for.
        if (!shot)
            continue;
        SceneBody* carrier = shot->sceneBody.Get();
        projectiles->AddMarkerListener(package, id);
        // Started before it is added as a listener, so it has been started by the time the arrival
        // marker can reach it. The product is not given this package, so the product's Stop does
        // not end it.
        if (!(arrivalPackage == assId::Empty()))
            if (utlRefHandle<SfxPackage> arrival = Nested(*package, arrivalPackage, carrier); arrival.IsValid()) {
                arrival->Start(false);
                projectiles->AddMarkerListener(arrival.Get(), id);
            }
        utlRefHandle<SfxPackage> launch, flight;
        // The package is tied to the animation's start and end, so it is made only when both ids
        // are set; the flight package follows the same rule.
        if (!(launchAnimation == assId::Empty()) && !(launchPackage == assId::Empty()))
            launch = Nested(*package, launchPackage, carrier);
        if (!(flightAnimation == assId::Empty()) && !(flightPackage == assId::Empty()))
            flight = Nested(*package, flightPackage, carrier);
        // With neither package there is nothing to start or stop, and the projectile flies without
        // a product.
        if (launch.IsValid() || flight.IsValid())
            package->AddProduct(new SfxProjectileProduct(id, launch.Get(), flight.Get()));
    }
}

void SfxProjectileEvent::CacheAssets()
{
    // An empty id is skipped; otherwise the asset is bound to a temporary that is gone at the end
    // of the block.
    if (!(body == assId::Empty())) {
        gfxBody cached;
        gfxBodyContext context(true, false);
        cached.BindAsset(&context, body);
    }
    if (!(particle == assId::Empty())) {
        pfxParticleSystem cached;
        cached.BindAsset(particle);
    }
}

void SfxProjectileEvent::ReleaseCachedAssets()
{
    if (assManager* manager = assManager::GetInstance())
        for (const assId* id : {&body, &particle, &launchAnimation, &launchPackage, &flightAnimation, &flightPackage,
                                &arrivalPackage})
            manager->UnloadAsset(*id);
}

// ---- the product

SfxProjectileProduct::SfxProjectileProduct(uint32_t projectileId, SfxPackage* launch, SfxPackage* flight)
    : m_projectileId(projectileId), m_launch(launch), m_flight(flight)
{
    // Observing begins before the launch package starts. The flight package waits for
    // OnFlightStarted.
    if (ProjectileManager* projectiles = ProjectileManager::GetInstance())
        projectiles->AddObserver(this, projectileId);
    if (m_launch.IsValid())
        m_launch->Start(true);
}

SfxProjectileProduct::~SfxProjectileProduct()
{
    // Unlike StopAndRelease, this passes false to Stop, so no stop marker is sent while the
    // product is being destroyed, and it also deletes what the packages left running.
    for (utlRefHandle<SfxPackage>* package : {&m_launch, &m_flight})
        if (package->IsValid()) {
            // The local handle keeps the package alive while the member is already empty, so a
            // call back into this product finds nothing left to stop.
            utlRefHandle<SfxPackage> held = *package;
            package->Release();
            if (held->GetState() == SfxPackage::Running)
                held->Stop(0, false);
            held->DeleteAllProducts();
        }
    // The manager was given a bare pointer to this object, so it must be withdrawn before the
    // object is gone.
    Unobserve();
}

void SfxProjectileProduct::Unobserve()
{
    if (ProjectileManager* projectiles = ProjectileManager::GetInstance())
        projectiles->RemoveObserver(this);
}

void SfxProjectileProduct::StopAndRelease(utlRefHandle<SfxPackage>& package)
{
    if (!package.IsValid())
        return;
    // The member is emptied before Stop runs, so re-entry through the stop marker cannot stop the
    // package twice; the local handle keeps it alive until Stop returns.
    utlRefHandle<SfxPackage> held = package;
    package.Release();
    held->Stop(0, true);
}

void SfxProjectileProduct::Update(const SfxTime&)
{
    ProjectileManager* projectiles = ProjectileManager::GetInstance();
    // Ends the product by polling as well, in case the projectile or the manager is gone without
    // OnDestroyed having been heard.
    if (m_alive && (!projectiles || !projectiles->FindProjectile(m_projectileId)))
        m_alive = false;
}

// Time and fade are ignored: both packages stop at once. With the handles empty, a late start
// callback would do nothing.
void SfxProjectileProduct::Stop(int32_t, int32_t)
{
    StopAndRelease(m_launch);
    StopAndRelease(m_flight);
    m_alive = false;
    Unobserve();
}

void SfxProjectileProduct::OnLaunchStarted(const ProjectileManager::Projectile&)
{
    if (m_launch.IsValid())
        m_launch->Start(true);
}

void SfxProjectileProduct::OnLaunchFinished(const ProjectileManager::Projectile&) { StopAndRelease(m_launch); }

void SfxProjectileProduct::OnFlightStarted(const ProjectileManager::Projectile&)
{
    // Empty when no flight package was given or when it has already been stopped.
    if (m_flight.IsValid())
        m_flight->Start(true);
}

void SfxProjectileProduct::OnFlightFinished(const ProjectileManager::Projectile&) { StopAndRelease(m_flight); }

void SfxProjectileProduct::OnDestroyed(const ProjectileManager::Projectile&)
{
    // A projectile can end before its launch or flight animation does, so both packages are
    // stopped here; those already released are passed over.
    StopAndRelease(m_launch);
    StopAndRelease(m_flight);
    m_alive = false;
}

}  // namespace Morvane
