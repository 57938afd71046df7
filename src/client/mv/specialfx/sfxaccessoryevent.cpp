/*
 * Hangs a mesh on a target's body and runs it through a start, a loop and an end animation.
 * Trigger binds a new mesh body for each target and hands it to a product, whose constructor
 * builds the scene body, connection, blender and optional nested package in an order they depend
 * on. From then on Update follows the parent and steps the phases by a millisecond timer, while
 * Stop jumps to the end phase. The body callbacks either rebuild the connection or end the
 * product. Every way out goes through Release, which can run more than once.
 */
#include "client/mv/specialfx/sfxaccessoryevent.h"

#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/animationmarkersbinding.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/errorreport.h"

#include <cmath>
#include <cstdio>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxaccessoryevent";
const char kTrigger[] = "Morvane::SfxAccessoryEvent::Trigger";

}  // namespace

// Returns -1 on an unknown version or a failed read, leaving the fields read so far changed.
// Fields newer than the chunk's version keep their values, apart from the marker sets.
int SfxAccessoryEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const int32_t version = int32_t(scope.GetVersion());
    if (version < 1 || version > int32_t(kVersion)) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxAccessoryEvent. Unknown version '%d'", version);
        return -1;
    }
    bool failed = false;
    // Failure is sticky: after the first bad read the helpers below touch neither the reader nor
    // their fields. Running past the end counts as failure even when the read call itself reported
    // success.
    const auto check = [&](bool bad) { failed = failed || bad || SfxReadPastEnd(reader); };
    const auto byte = [&](int32_t& field) {
        uint8_t value = 0;
        if (failed)
            return;
        check(reader.ReadByte(&value) < 0);
        if (!failed)
            field = value;
    };
    const auto flag = [&](bool& field) {
        int32_t value = 0;
        byte(value);
        if (!failed)
            field = value != 0;
    };
    const auto id = [&](assId& field) {
        if (!failed)
            check(field.Unserialize(reader) < 0);
    };
    int32_t marker = 0;
    byte(marker);
    if (!failed)
        m_marker = uint32_t(marker);
    id(mesh);
    id(animations[0]);
    byte(attachCP);
    if (version >= 2) {
        id(animations[1]);
        id(animations[2]);
        byte(location);
    }
    if (version >= 3) {
        flag(updateAttachmentEachFrame);
        id(packageId);
    }
    // Versions 4 and 5 hold marker sets that are emptied further down, but they must still be read
    // here, or accessoryCP would be taken from the wrong bytes.
    if (version >= 4)
        for (assId& set : markers)
            id(set);
    if (version >= 5)
        byte(accessoryCP);
    // Version 6 added no field; it only marks the marker sets as usable.
    if (version >= 7)
        flag(inheritScale);
    if (failed)
        return -1;
    // Marker sets of chunks before version 6 are not used, even when held.
    if (version <= 5)
        for (assId& set : markers)
            set = assId::Empty();
    return 0;
}

// Writes in the order Unserialize reads for kVersion. The first negative result stops further
// writes and is returned, though the chunk is still closed.
int SfxAccessoryEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    int result = 0;
    const auto byte = [&](int32_t value) {
        // Only the low eight bits are stored, so connection points and location must lie within 0
        // to 255 to come back unchanged.
        const uint8_t b = uint8_t(value);
        if (result >= 0)
            result = writer.WriteByte(&b);
    };
    const auto id = [&](const assId& field) {
        if (result >= 0)
            result = field.Serialize(writer);
    };
    byte(int32_t(m_marker & 0xFF));
    id(mesh);
    id(animations[0]);
    byte(attachCP);
    id(animations[1]);
    id(animations[2]);
    byte(location);
    byte(updateAttachmentEachFrame ? 1 : 0);
    id(packageId);
    for (const assId& set : markers)
        id(set);
    byte(accessoryCP);
    byte(inheritScale ? 1 : 0);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

// Loads through temporary objects that are gone when the call returns. Results are not reported,
// as Trigger does its own check on the mesh.
void SfxAccessoryEvent::CacheAssets()
{
    if (!(mesh == assId::Empty())) {
        gfxBody cached;
        gfxBodyContext context(true, false);
        cached.BindAsset(&context, mesh);
    }
    for (const assId& animation : animations)
        if (!(animation == assId::Empty())) {
            // Loaded here and bound, so that no load callback outlives the clock.
            anmAnimClock clock;
            if (clock.LoadAnimation(animation) >= 0)
                clock.BindNow();
        }
    for (const assId& set : markers)
        if (!(set == assId::Empty())) {
            AnimationMarkersBinding binding;
            binding.Bind(set);
        }
}

// Ids are passed on without a test for empty. The package is included although CacheAssets does
// not load it; a product's constructor does.
void SfxAccessoryEvent::ReleaseCachedAssets()
{
    assManager* manager = assManager::GetInstance();
    if (!manager)
        return;
    manager->UnloadAsset(mesh);
    for (const assId& animation : animations)
        manager->UnloadAsset(animation);
    for (const assId& set : markers)
        manager->UnloadAsset(set);
    manager->UnloadAsset(packageId);
}

// Makes one product for each target pair. A pair without a live body still gets one, with a null
// parent, and its mesh then hangs on nothing.
void SfxAccessoryEvent::Trigger(SfxPackage* package)
{
    if (mesh == assId::Empty()) {
        ReportErrorOrAbort(LEVEL_ERROR, kTrigger, "No mesh specified for SfxAccessoryEvent", kSource, __LINE__);
        return;
    }
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        SceneBody* first = it.first.body.Get();
        gfxBody* parent = first && !first->IsDestroyed() ? first->GetGfxBody() : nullptr;
        auto* body = new gfxBody;
        gfxBodyContext context(true, false);
        // Until a product takes it, the new body belongs to this loop, so a failed bind has to
        // delete it here. The other targets are still tried.
        if (body->BindAsset(&context, mesh) < 0) {
            delete body;
            char message[512];
            std::snprintf(message, sizeof message, "failed to create mesh: %s", mesh.ToString().c_str());
            ReportErrorOrAbort(LEVEL_ERROR, kTrigger, message, kSource, __LINE__);
            continue;
        }
        package->AddProduct(new SfxAccessoryProduct(package, parent, body, *this));
    }
}

// ---- product

SfxAccessoryProduct::SfxAccessoryProduct(SfxPackage* package, gfxBody* parent, gfxBody* mesh,
                                         const SfxAccessoryEvent& event)
    : m_package(package),
      m_scene(package->GetScene()),
      m_parent(parent),
      m_attachCP(event.attachCP),
      m_accessoryCP(event.accessoryCP),
      m_updateEachFrame(event.updateAttachmentEachFrame),
      m_inheritScale(event.inheritScale)
{
    // The scene body must hold the mesh and sit in m_sceneBody before Hang runs, because Hang
    // finds the mesh through GetMesh.
    auto* body = new SceneBody;
    // The creator's reference, which Destroy gives up.
    body->Acquire();
    body->SetGfxBody(mesh);
    m_sceneBody = body;
    Hang();

    // A blender of the product's own: the scene body would end its own with
    // a change of mesh.
    m_blender = new AnimationBlender;
    m_blender->BindToBody(body, mesh, AnimationBlender::GetSharedTime());
    if (AnimationManager* animations = AnimationManager::GetInstance())
        animations->Register(m_blender);

    // Copied, so that later phases do not need the event.
    for (int i = 0; i < 3; ++i) {
        m_animations[i] = event.animations[i];
        m_markers[i] = event.markers[i];
    }
    // Begins at the first phase that has an animation, and at End when neither start nor loop has
    // one. With no animations at all the timer is 0 and the first Update releases the product.
    m_phase = !(m_animations[Start] == assId::Empty()) ? Start : !(m_animations[Loop] == assId::Empty()) ? Loop : End;

    // MayNest decides whether the package may be played inside this one. If it may not, or fails
    // to load, the product carries on with the mesh alone.
    if (!(event.packageId == assId::Empty()) && package->MayNest(event.packageId)) {
        utlRefHandle<SfxPackage> nested(new SfxPackage);
        nested->SetParentChain(*package);
        // The parent chain is set before loading, and the blender is handed over before StartPhase
        // plays anything, so the nested package is in place for the first animation's markers.
        if (nested->Load(m_scene, event.packageId, true) >= 0) {
            nested->SetVelocity(package->GetVelocity());
            // On the mesh, hearing its own animations' markers.
            nested->SetPrimaryTarget(body, 0, m_blender);
            nested->CopyTargets(*package);
            nested->Start(true);
            m_nested = nested;
        }
    }

    // The first animation is started and applied before the body joins the world, so the mesh does
    // not enter it unposed.
    StartPhase();
    m_blender->UpdateFrame();
    if (m_scene)
        m_scene->AddBody(body);
    // Forced, because with updateAttachmentEachFrame off this is the call that applies the
    // inherited scale.
    UpdateAttachment(true);
}

// Harmless after an earlier Release, which leaves each pointer and handle cleared.
SfxAccessoryProduct::~SfxAccessoryProduct() { Release(); }

gfxBody* SfxAccessoryProduct::GetMesh() const
{
    return m_sceneBody.IsValid() ? m_sceneBody->GetGfxBody() : nullptr;
}

// Builds the connection anew, from the constructor and after a body was replaced. On any failure
// m_connection stays null and the mesh is left unattached, but the product lives on.
void SfxAccessoryProduct::Hang()
{
    delete m_connection;
    m_connection = nullptr;
    m_hangBody.Reset();
    gfxBody* mesh = GetMesh();
    // The accessory point picks the carrying body, the parent or a mesh it holds, so it is worked
    // out again on each call.
    gfxBody* on = m_parent ? m_package->ComputeGfxBody(m_accessoryCP, m_parent.Get()) : nullptr;
    if (!mesh || !on)
        return;
    const phyCPDefinitionImpl* point = ConnectionPointUtil::FindConnectionPoint(
        &on->GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET,
        m_attachCP);
    m_connection = new gfxConnection(false);
    // When the body has no such socket, -1 is passed as its point, the same value as on the mesh's
    // side.
    if (m_connection->Connect(point ? point->m_id : -1, on, -1, mesh) < 0) {
        delete m_connection;
        m_connection = nullptr;
        return;
    }
    // Set only once connected: UpdateAttachment takes a connection with a null m_hangBody to mean
    // that the carrier is gone.
    m_hangBody = on;
    if (m_connection->GetParent()) {
        on->UpdateConnections();
        m_connection->Update();
    }
}

// Can release the product, so a caller that goes on must look at m_alive again, as Update does.
void SfxAccessoryProduct::UpdateAttachment(bool force)
{
    if (m_connection) {
        gfxBody* mesh = GetMesh();
        gfxBody* parent = m_parent.Get();
        // The body it hangs on went without a word: nothing left to follow.
        if (!m_hangBody || !mesh || !parent) {
            Release();
            return;
        }
        if (m_updateEachFrame || force) {
            m_connection->Update();
            // The scale comes from the parent, not from the carrying mesh, and only its x counts:
            // a parent scaled 2, 1, 1 gives the mesh a uniform 2.
            if (m_inheritScale)
                mesh->EditTransform(3u).SetUniformScale(parent->GetTransform().GetScale().x);
        }
        for (gfxBodyBase* body : {static_cast<gfxBodyBase*>(mesh), static_cast<gfxBodyBase*>(parent)}) {
            body->UpdateConnections();
            body->SetBoundsDirty();
            body->UpdateBounds();
        }
    }
    // Done even without a connection, since the mesh's animation may change its bounds and the
    // container sorts bodies by them.
    if (m_scene && m_sceneBody.IsValid() && !m_sceneBody->IsDestroyed())
        if (BodyContainerAABSP* container = m_scene->GetBodyContainer())
            container->UpdateBody(m_sceneBody.Get());
}

// Fades out the current animation and starts that of m_phase over the same quarter second. An
// empty phase gets timer 0, which makes the loop in Update move on. After Release there is no
// blender and nothing happens.
void SfxAccessoryProduct::StartPhase()
{
    if (!m_blender)
        return;
    if (!(m_current == assId::Empty())) {
        m_blender->RemoveAnimation(m_current, kBlendSeconds);
        m_current = assId::Empty();
    }
    m_lengthPending = false;
    const assId& animation = m_animations[m_phase];
    if (animation == assId::Empty()) {
        m_timer = 0;
        return;
    }
    m_blender->PlayAnimation(animation, kBlendSeconds, 1.0f, 0.0f, m_phase == Loop, m_markers[m_phase]);
    m_current = animation;
    // The loop has no length. A timer of 1 only stops Update from skipping past it, and is not
    // counted down.
    if (m_phase == Loop)
        m_timer = 1;
    else
        TakeLength();
}

void SfxAccessoryProduct::TakeLength()
{
    // An animation still loading has no length yet: its phase waits for it
    // rather than passing at once; one that cannot load is 0 long.
    anmAnimClock* clock = m_blender ? m_blender->FindClock(m_current) : nullptr;
    // TryBind comes first, as the load may have finished since the last call, in which case the
    // length is taken right away.
    if (clock && !clock->TryBind() && clock->animation.Base().IsPending()) {
        m_lengthPending = true;
        // Any positive value would do: it holds the phase until the real length replaces it.
        m_timer = 1;
        return;
    }
    m_lengthPending = false;
    const uint32_t ms = SfxSecondsToMs(m_blender ? m_blender->GetAnimationLength(m_current) : 0.0f);
    // Capped before the cast, since a larger value would turn negative and end the phase at once.
    m_timer = int32_t(ms > uint32_t(INT32_MAX) ? uint32_t(INT32_MAX) : ms);
}

// Start and End run on the timer, while Loop lasts until Stop or the loss of a body.
void SfxAccessoryProduct::Update(const SfxTime& time)
{
    if (!m_alive)
        return;
    UpdateAttachment(false);
    if (!m_alive || m_phase == Loop)
        return;
    if (m_lengthPending) {
        TakeLength();
        if (m_lengthPending)
            return;
    }
    m_timer -= time.delta_ms;
    if (m_timer > 0)
        return;
    // Empty phases are passed within one update, and overshoot is not carried over. With 100 ms of
    // start left and a 130 ms step the timer falls to -30; if the loop is empty and the end lasts
    // 800, the end phase begins with the full 800.
    while (m_phase != End) {
        m_phase = Phase(m_phase + 1);
        StartPhase();
        if (m_timer > 0)
            return;
    }
    Release();
}

// Cuts a start or loop short and lets the end animation play out under Update. A second call
// during End does not restart it. The fade is only tested for zero, which releases at once; its
// length is not used.
void SfxAccessoryProduct::Stop(int32_t, int32_t fade_ms)
{
    if (m_phase != End) {
        m_phase = End;
        StartPhase();
    }
    if (fade_ms == 0)
        Release();
}

// The null test matters: m_parent and GetMesh can be null, and a null body would match them.
void SfxAccessoryProduct::OnBodyRemoved(gfxBodyBase* body)
{
    // The mesh's own leaving the world, in the release, is no news.
    if (!body || !m_alive || m_releasing)
        return;
    if (body == static_cast<gfxBodyBase*>(m_parent.Get())) {
        Release();
    } else if (body == static_cast<gfxBodyBase*>(GetMesh())) {
        // The world ends the mesh's scene body itself.
        m_sceneBody.Release();
        // With the handle already dropped, Release finds no scene body and does not destroy it a
        // second time.
        Release();
    } else if (m_connection && (body == m_connection->GetParent() || body == m_connection->GetChild())) {
        // Covers a carrying mesh that is removed while the parent stays.
        Release();
    }
}

// Follows a swap of the parent, of the mesh or of the carrying mesh, and ignores other bodies. All
// three cases end in Hang, as the old connection still refers to the replaced body.
void SfxAccessoryProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    if (!oldBody || !m_alive || m_releasing)
        return;
    if (oldBody == m_parent.Get()) {
        m_parent = newBody;
        GraphicsUtil::MoveAttachedBody(oldBody, GetMesh(), newBody);
    } else if (oldBody == GetMesh()) {
        // The scene body and the blender each refer to the mesh, so both must move to the new one
        // before Hang reads it through GetMesh.
        m_sceneBody->SetGfxBody(newBody);
        if (m_blender)
            m_blender->SetBody(newBody);
    } else if (!m_connection || (static_cast<gfxBodyBase*>(oldBody) != m_connection->GetParent() &&
                                 static_cast<gfxBodyBase*>(oldBody) != m_connection->GetChild())) {
        return;
    }
    Hang();
}

// Takes everything down and may be called again. The flag makes OnBodyRemoved and OnBodyReplaced
// return at once when the teardown calls back into this product.
void SfxAccessoryProduct::Release()
{
    // Ending the scene body tells the world's listeners, this product's
    // package among them.
    m_releasing = true;
    if (m_blender) {
        // The nested package stops listening before its blender goes.
        if (m_nested.IsValid())
            m_nested->DetachFromBlender();
        AnimationBlender* blender = m_blender;
        m_blender = nullptr;
        if (AnimationManager* animations = AnimationManager::GetInstance())
            animations->Unregister(blender);
        blender->DestroyLater();
    }
    if (m_nested.IsValid() && m_nested->GetState() == SfxPackage::Running) {
        // A reference of its own keeps the nested package alive through Stop, whatever happens to
        // m_nested meanwhile.
        utlRefHandle<SfxPackage> nested = m_nested;
        nested->Stop(0, false);
    }
    // The connection goes before the scene body, while the mesh it refers to still exists.
    delete m_connection;
    m_connection = nullptr;
    m_hangBody.Reset();
    if (m_sceneBody.IsValid() && !m_sceneBody->IsDestroyed())
        m_sceneBody->Destroy();
    // From here Update and the body callbacks do nothing.
    m_alive = false;
    m_nested.Release();
    m_parent.Reset();
    m_sceneBody.Release();
    m_releasing = false;
}

}  // namespace Morvane
