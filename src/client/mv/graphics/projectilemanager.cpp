/*
 * Flies projectiles from a start point to a target point that may move, as meshes carried by scene
 * bodies in the world. CreateProjectile builds a record and puts it in the table, Update moves it
 * and steps it through launch, flight, arrival and a waiting time after that, and RemoveProjectile
 * ends it. Times are in milliseconds. Observers and marker listeners may add or remove projectiles
 * while they are being told, so a record is looked up by id again after each notice. OnBodyRemoved
 * and OnBodyReplaced keep records in step when a body leaves or is swapped.
 */
#include "client/mv/graphics/projectilemanager.h"

#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "shared/mv/util/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/graphics/projectilemanager";
constexpr float kBlendTime = 0.25f;

} // namespace

uint32_t ProjectileManager::s_lastId = 0;
ProjectileManager* ProjectileManager::s_instance = nullptr;

ProjectileManager::ProjectileManager(WorldSceneManager* scene) : m_scene(scene) { s_instance = this; }

ProjectileManager::~ProjectileManager()
{
    while (!m_projectiles.empty())
        RemoveProjectile(m_projectiles.begin()->first);
    if (s_instance == this)
        s_instance = nullptr;
}

uint32_t ProjectileManager::CreateProjectile(int32_t zombieLifetime, const assId& body, const assId& particle,
                                             const assId& launch, const assId& flight, int32_t lifetime, float arc,
                                             const std::vector<VfxPoint::Ptr>& points)
{
    // Both times end up as uint32_t, where -1 would turn into 4294967295 ms, about 49.7 days of
    // flight. Zero passes: such a projectile arrives in its first Update.
    if (lifetime < 0) {
        COR_REPORT(kSource, corLevelError, "cannot create projectiles with a negative lifetime=%d", int(lifetime));
        return 0;
    }
    if (zombieLifetime < 0) {
        COR_REPORT(kSource, corLevelError, "cannot create projectiles with a negative zombie lifetime=%d",
                   int(zombieLifetime));
        return 0;
    }
    // Nowhere to start from or fly to.
    if (points.empty() || !points.front() || !points.back() || !m_scene) {
        COR_REPORT(kSource, corLevelError, "cannot create projectiles without a start and a target point");
        return 0;
    }
    auto* mesh = new gfxBody;
    gfxBodyContext context(true, false);
    if (mesh->BindAsset(&context, body) < 0) {
        delete mesh;
        COR_REPORT(kSource, corLevelError, "failed to create projectile: %s", body.ToString().c_str());
        return 0;
    }
    VfxPoint start(*points.front());
    mesh->SetPosition(start.UpdatePosition());

    Projectile p;
    // The creator's reference, which Destroy drops; the record holds its own.
    auto* carrier = new SceneBody;
    carrier->Acquire();
    p.sceneBody = carrier;
    carrier->SetGfxBody(mesh);
    AnimationBlender* blender = p.sceneBody->GetAnimationBlender(true);
    if (!(launch == assId::Empty())) {
        blender->PlayAnimation(launch, kBlendTime, 1.0f, 0.0f, false, assId());
        p.launchAnimation = launch;
        p.flightAnimation = flight;
        const float length = blender->GetAnimationLength(launch) * 1000.0f;
        // A length that is NaN, infinite or not above zero counts as no launch time. 4294967040 is
        // the largest float below 2^32, and capping there keeps the cast to uint32_t defined,
        // since 4294967295 would round up to 2^32.
        const uint32_t ms = std::isfinite(length) && length > 0.0f ? uint32_t(std::min(length, 4294967040.0f)) : 0u;
        p.launchTimeLeft = std::min(ms, uint32_t(lifetime));
    } else if (!(flight == assId::Empty())) {
        blender->PlayAnimation(flight, kBlendTime, 1.0f, 0.0f, true, assId());
    }
    if (!(particle == assId::Empty()))
        if (ParticleSystemManager* particles = ParticleSystemManager::GetInstance())
            p.particleId = particles->AddParticleToCP(particle, p.sceneBody.Get(), mesh, -1, false);
    p.target = *points.back();
    p.flightTimeLeft = uint32_t(lifetime);
    p.totalTimeLeft = uint32_t(lifetime) + uint32_t(zombieLifetime);
    p.arc = arc;

    // Counted up before use, so the first id is 1 and 0 is left to mean failure. The counter is
    // static, so a later manager carries on from it.
    p.id = ++s_lastId;
    SceneBody* scene = p.sceneBody.Get();
    m_projectiles.emplace(p.id, std::move(p));
    scene->SetCullingLayerType(2);
    m_scene->AddBody(scene);
    return s_lastId;
}

const ProjectileManager::Projectile* ProjectileManager::FindProjectile(uint32_t id) const
{
    const auto it = m_projectiles.find(id);
    return it == m_projectiles.end() ? nullptr : &it->second;
}

void ProjectileManager::AddObserver(ProjectileObserver* observer, uint32_t id)
{
    const auto it = m_projectiles.find(id);
    if (it != m_projectiles.end() && observer)
        it->second.observers.push_back(observer);
}

void ProjectileManager::RemoveObserver(ProjectileObserver* observer)
{
    for (auto& [id, p] : m_projectiles) {
        const auto at = std::find(p.observers.begin(), p.observers.end(), observer);
        if (at != p.observers.end())
            p.observers.erase(at);
    }
}

void ProjectileManager::AddMarkerListener(AnimationMarkerListener* listener, uint32_t id)
{
    const auto it = m_projectiles.find(id);
    if (it != m_projectiles.end() && listener)
        it->second.markerListeners.emplace_back(listener);
}

// Walks a copy of the observer list, so the live one may change under it. If A's notice removes B,
// B is still in the copy but no longer listed and is passed over; an observer added meanwhile is
// not told this time.
template <class Notice>
void ProjectileManager::Tell(uint32_t id, Notice notice)
{
    const auto it = m_projectiles.find(id);
    if (it == m_projectiles.end())
        return;
    const std::vector<ProjectileObserver*> observers = it->second.observers;
    for (ProjectileObserver* observer : observers) {
        // Told only while still listed: a notice may remove another
        // observer, or the projectile.
        const auto now = m_projectiles.find(id);
        if (now == m_projectiles.end())
            return;
        const std::vector<ProjectileObserver*>& listed = now->second.observers;
        if (std::find(listed.begin(), listed.end(), observer) != listed.end())
            notice(*observer, now->second);
    }
}

// Moves first and counts down last. With a lifetime of 1000 and a dt of 300 the remaining time
// reads 1000, 700, 400 and 100, so the steps cover 3/10, 3/7, 3/4 and all of what is left; the
// fifth call finds 0 and handles the arrival.
void ProjectileManager::Update(uint32_t dt)
{
    // A snapshot of the ids: what the notices set off (a projectile fired
    // on marker 14) may add to the table or take from it.
    std::vector<uint32_t> ids;
    ids.reserve(m_projectiles.size());
    for (const auto& entry : m_projectiles)
        ids.push_back(entry.first);
    std::vector<uint32_t> ended;
    for (uint32_t id : ids) {
        auto it = m_projectiles.find(id);
        if (it == m_projectiles.end())
            continue;
        if (it->second.sceneBody.IsValid() && !it->second.gone) {
            Projectile& p = it->second;
            utlRefHandle<SceneBody> scene = p.sceneBody;
            if (p.launchTimeLeft == 0) {
                AnimationBlender* blender = scene->GetAnimationBlender(true);
                if (!(p.launchAnimation == assId::Empty())) {
                    blender->RemoveAnimation(p.launchAnimation, kBlendTime);
                    Tell(id, [](ProjectileObserver& o, const Projectile& q) { o.OnLaunchFinished(q); });
                    it = m_projectiles.find(id);
                    if (it == m_projectiles.end())
                        continue;
                    // Clearing the id makes the end of the launch happen once; the flight
                    // animation below is cleared for the same reason. The notice may have removed
                    // the record p refers to, hence the fresh lookup.
                    it->second.launchAnimation = assId();
                }
                if (!(it->second.flightAnimation == assId::Empty())) {
                    blender->PlayAnimation(it->second.flightAnimation, kBlendTime, 1.0f, 0.0f, true, assId());
                    Tell(id, [](ProjectileObserver& o, const Projectile& q) { o.OnFlightStarted(q); });
                    it = m_projectiles.find(id);
                    if (it == m_projectiles.end())
                        continue;
                    it->second.flightAnimation = assId();
                }
            }
            Projectile& q = it->second;
            // Read after the notices, which may have taken the body away.
            gfxBody* mesh = q.gone ? nullptr : scene->GetGfxBody();
            if (q.flightTimeLeft > 0 && mesh) {
                const float f = float(q.flightTimeLeft);
                const float seconds = f / 1000.0f;
                // Raises or lowers the aim by arc times the square of the seconds left, which
                // shrinks to nothing at the target. An arc of -2 aims 18 units above it with 3 s
                // to go and 2 units above with 1 s.
                const float g = -q.arc * seconds * seconds;
                const matVector3 target = q.target.UpdatePosition();
                matTransform& transform = mesh->EditTransform(3u);
                matVector3 p = transform.GetPosition();
                const matVector3 d(target.x - p.x, target.y - p.y + g, target.z - p.z);
                matVector3 n = d;
                n.Normalize();
                // A direction that could not be normalized, such as one holding NaN, fails the
                // test on this value: a comparison with NaN is false, so it goes to the else
                // branch.
                const float length2 = n.x * n.x + n.y * n.y + n.z * n.z;
                if (std::fabs(1.0f - length2) < 0.000001f) {
                    // The move covers the share of the remaining way that matches the share of the
                    // remaining time; capping step at the time left keeps it from passing the
                    // target.
                    const float step = float(std::min(dt, q.flightTimeLeft));
                    p = p + d * (step / f);
                    matMatrix4x4 turned;
                    matBuildOrientationMatrix(n, matVector3(0.0f, 1.0f, 0.0f), turned);
                    matQuaternion facing;
                    facing.FromMatrix(turned);
                    transform.SetPosition(p);
                    transform.SetOrientation(facing);
                } else {
                    if (ShouldLog(LEVEL_WARNING, ~uint64_t(0))) {
                        gfxBodyBase* aimed = q.target.GetBody();
                        const gfxBody* aimedBody =
                            aimed && aimed->GetTypeTag() == gfxBody::kTag ? static_cast<gfxBody*>(aimed) : nullptr;
                        char text[1024];
                        std::snprintf(text, sizeof text, "Bad projectile: %s targeting %s at <%f, %f %f>",
                                      mesh->GetAssetId().ToString().c_str(),
                                      (aimedBody ? aimedBody->GetAssetId() : assId()).ToString().c_str(),
                                      double(target.x), double(target.y), double(target.z));
                        LogMessage(text, LEVEL_WARNING, kSource, __LINE__, "Morvane::ProjectileManager::Update");
                    }
                    // Gives up the flight, so the arrival below runs in this same call.
                    // totalTimeLeft is untouched, and the record stays until that runs out.
                    q.flightTimeLeft = 0;
                }
            }
            if (q.flightTimeLeft == 0) {
                if (!q.arrived) {
                    q.arrived = true;
                    // A copy of the handles keeps the listeners alive and the loop steady if
                    // OnMarker removes the projectile; Tell then finds no record and says nothing.
                    const std::vector<utlRefHandle<AnimationMarkerListener>> listeners = q.markerListeners;
                    for (const utlRefHandle<AnimationMarkerListener>& listener : listeners)
                        listener->OnMarker(kArrivedMarker);
                    Tell(id, [](ProjectileObserver& o, const Projectile& r) { o.OnArrived(r); });
                    it = m_projectiles.find(id);
                    if (it == m_projectiles.end())
                        continue;
                }
                Projectile& r = it->second;
                if (!r.gone && r.sceneBody.IsValid() && r.sceneBody->GetGfxBody()) {
                    // Scale 0 hides the mesh for the rest of the record's time. The particle
                    // system is stopped, not destroyed, so particles already out can live on
                    // during that time.
                    r.sceneBody->GetGfxBody()->EditTransform(2u).SetUniformScale(0.0f);
                    if (r.particleId != 0)
                        if (ParticleSystemManager* particles = ParticleSystemManager::GetInstance())
                            particles->StopParticleSystem(r.particleId);
                    if (!r.paused) {
                        r.sceneBody->GetAnimationBlender(true)->Pause();
                        r.paused = true;
                    }
                }
            }
            Projectile& s = it->second;
            if (!s.gone && s.sceneBody.IsValid()) {
                if (gfxBody* moved = s.sceneBody->GetGfxBody())
                    moved->UpdateConnections();
                if (WorldSceneManager* world = s.sceneBody->GetWorld())
                    if (BodyContainerAABSP* container = world->GetBodyContainer())
                        container->UpdateBody(s.sceneBody.Get());
            }
        }
        Projectile& p = it->second;
        // Tested before the countdown, so a record whose time runs out in this call goes in the
        // next: 1500 ms in all with a dt of 100 is removed in the 16th.
        if (!p.sceneBody.IsValid() || p.gone || (p.flightTimeLeft == 0 && p.totalTimeLeft == 0))
            ended.push_back(id);
        // The min keeps the unsigned values from wrapping: 30 left with a dt of 100 gives 0, not
        // 4294967226.
        p.flightTimeLeft -= std::min(p.flightTimeLeft, dt);
        p.totalTimeLeft -= std::min(p.totalTimeLeft, dt);
        p.launchTimeLeft -= std::min(p.launchTimeLeft, dt);
    }
    for (uint32_t id : ended)
        RemoveProjectile(id);
}

void ProjectileManager::RemoveProjectile(uint32_t id)
{
    if (m_projectiles.find(id) == m_projectiles.end())
        return;
    // Observers are told while the record is still in the table, so it can be looked up by id. One
    // of them may remove it, hence the second find.
    Tell(id, [](ProjectileObserver& o, const Projectile& p) { o.OnDestroyed(p); });
    const auto it = m_projectiles.find(id);
    if (it == m_projectiles.end())
        return;
    // Out of the table first: the scene's notices come back here.
    Projectile p = std::move(it->second);
    m_projectiles.erase(it);
    // The particle system hangs on the projectile's mesh, so it must be taken off before the scene
    // body is destroyed.
    if (p.particleId != 0)
        if (ParticleSystemManager* particles = ParticleSystemManager::GetInstance())
            particles->DestroyParticleSystem(p.particleId);
    // Destroyed here unless whoever took it out of the world did.
    if (p.sceneBody.IsValid() && !p.sceneBody->IsDestroyed())
        p.sceneBody->Destroy();
}

void ProjectileManager::OnBodyRemoved(SceneBody* body)
{
    gfxBody* mesh = body ? body->GetGfxBody() : nullptr;
    if (!mesh)
        return;
    for (auto& [id, p] : m_projectiles) {
        if (p.target.GetBody() == mesh)
            p.target.Freeze();
        // Only marks the record, which Update then collects and removes after its loop; erasing
        // here would invalidate this walk over the table.
        if (p.sceneBody.IsValid() && (p.sceneBody.Get() == body || p.sceneBody->GetGfxBody() == mesh))
            p.gone = true;
    }
}

void ProjectileManager::OnBodyReplaced(SceneBody*, gfxBody* oldBody, gfxBody* newBody)
{
    if (!oldBody)
        return;
    for (auto& [id, p] : m_projectiles)
        if (p.target.GetBody() == oldBody) {
            // The same connection point, on the new body.
            auto* cp = const_cast<phyCPDefinitionImpl*>(p.target.GetConnectionPoint());
            // The connection point was read beforehand, because SetBody is given 0 here and the
            // old point has to be set again after it.
            p.target.SetBody(newBody, 0);
            p.target.SetConnectionPoint(cp);
        }
}

} // namespace Morvane
