/*
 * Keeps one engine body together with what hangs on it: lights, particle systems and animations
 * named by its art, overlay effects and extra display-list entries. SetGfxBody drops the old
 * attachments and builds new ones; Submit draws the body, then its pieces again under the overlays
 * that fit, then the extra entries. UpdateRelevance rates the body at intervals and lets its
 * level-of-detail handler react. Effect and piece slots are emptied in place, so indexes already
 * handed out keep their meaning. Destroy must run before the last reference goes, because the
 * destructor merely reports what is still held.
 */
#include "client/mv/graphics/scenebody.h"

#include "client/mv/gameclient/frameclock.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/bodycplightasset.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lodhandler_mv.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <strings.h>

// A contract report with the condition's own text, for conditions the code
// spells differently.
#define MV_REQUIRE_TEXT(condition, text)                                                            \
    do {                                                                                            \
        if (!(condition))                                                                           \
            ::Morvane::detail::ContractFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, "MV_REQUIRE", text); \
    } while (0)

namespace Morvane {

namespace {

constexpr uint64_t kGraphicsLogChannel = 0x1;
constexpr const char* kTranslucent = "Translucent";

// The caller passes its own function name because __LINE__ here gives the line of this helper, not
// that of the place that logs.
void Log(int level, const char* function, const char* text)
{
    if (ShouldLog(level, kGraphicsLogChannel))
        LogMessage(text, level, __FILE__, __LINE__, function);
}

// Attribute names from art match without regard to case, so "LSYS" and "lsys" are the same.
bool NameIs(const std::string& name, const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; }

} // namespace

LightMaster* GetCurrentLightMaster()
{
    gfxLightManagerBase* pBase = gfxLightManagerBase::GetCurrent();
    // A foreign manager is reported here and then answered with null by the same tag test below,
    // so the static_cast is reached with a matching tag alone.
    MV_REQUIRE_TEXT((pBase == NULL) || (pBase->GetTag() == LightMaster::kTag),
                    "(pBase == NULL) || (pBase->GetTag() == LightMaster::kTag)");
    return pBase && pBase->GetTag() == LightMaster::kTag ? static_cast<LightMaster*>(pBase) : nullptr;
}

SceneBody::SceneBody() = default;

SceneBody::~SceneBody()
{
    // These checks report and do not clean up. Destroy has to have emptied all four beforehand;
    // deleting a body that skipped it leaves its blender and lights behind.
    MV_REQUIRE_TEXT(m_pWorld == nullptr, "m_pWorld == NULL");
    MV_REQUIRE_TEXT(GetSceneManagerData() == nullptr, "GetSceneManagerData()==NULL");
    MV_REQUIRE_TEXT(m_pAnimController == nullptr, "m_pAnimController==NULL");
    MV_REQUIRE_TEXT(m_lights.empty(), "m_lights.empty()");
}

void SceneBody::SetGfxBody(gfxBody* pBody)
{
    // Attachments go while m_pGfxBody still names the old body, since lights and blender were made
    // against it. Overlay effects and extra entries are not touched and carry over to the new
    // body.
    RemoveAllParticleSystems();
    ReleaseLights();
    DestroyAnimationBlender();
    m_pGfxBody = pBody;
    // With no new body the call ends after the teardown, which the attach methods rely on: they
    // use m_pGfxBody without testing it.
    if (!pBody)
        return;
    // The new body has not yet received this object's opacity, and the setters would skip an
    // unchanged value, so it is pushed here directly.
    ApplyOpacity();
    AttachParticleSystemsFromCPs();
    AttachLightsFromCPs();
    PlayAnimationsFromCPs();
}

void SceneBody::Destroy()
{
    // Once only: a holder may still call it after the world destroyed the body.
    if (m_bDestroyed)
        return;
    // RemoveBody is expected to come back through SetInWorld(nullptr) and to clear the
    // scene-manager data; the two checks below verify both.
    if (m_pWorld)
        m_pWorld->RemoveBody(this);
    MV_REQUIRE_TEXT(m_pWorld == nullptr, "m_pWorld == NULL");
    MV_REQUIRE_TEXT(GetSceneManagerData() == nullptr, "GetSceneManagerData()==NULL");
    // Lights and blender hold on to the engine body, so they are let go before it is deleted.
    RemoveAllParticleSystems();
    ReleaseLights();
    DestroyAnimationBlender();
    delete m_pGfxBody;
    m_pGfxBody = nullptr;
    for (effEffectImpl*& effect : m_effects)
        if (effect) {
            effect->Release();
            effect = nullptr;
        }
    m_effects.clear();
    // Entries added with AddPiece are their owner's to remove. RemovePiece clears the list when
    // its last entry goes, which is what makes this test pass.
    MV_REQUIRE_TEXT(m_pieces.empty(), "Pieces must be removed before destroying scenebody to ensure proper cleanup");
    // Flagged first: the release below may delete this body.
    m_bDestroyed = true;
    // Drops the creator's reference. No member may be used after this line.
    Release();
}

void SceneBody::RemoveFromWorldAndDestroy(SceneBody* body, WorldSceneManager* manager)
{
    MV_REQUIRE(body && manager);
    if (!body)
        return;
    // Destroy gives up the creator's reference, and that may be the last one. This extra reference
    // keeps the body valid until the Release at the end, which may then delete it.
    body->Acquire();
    // With a null manager the body is still taken out of its world, because Destroy uses m_pWorld
    // itself.
    if (manager)
        manager->RemoveBody(body);
    body->Destroy();
    body->Release();
}

void SceneBody::SetInWorld(WorldSceneManager* pWorld)
{
    // A body moves between worlds by way of null. Passing a second world directly is reported,
    // though the switch is still made; passing the current non-null world is reported and changes
    // nothing.
    MV_REQUIRE_TEXT(m_pWorld == nullptr || pWorld == nullptr, "m_pWorld == NULL || pWorld == NULL");
    if (pWorld == m_pWorld)
        return;
    m_pWorld = pWorld;
    // Lights follow the body: managed while it is in a world, unmanaged once it has left.
    for (LightAsset* light : m_lights)
        light->SetManaged(pWorld != nullptr);
}

bool SceneBody::IsCulled() const
{
    // The stamp must equal the counter exactly. A body stamped 41 is visible while the counter
    // reads 41 and culled at 42 until it is stamped again.
    return !m_pWorld || m_visibilityStamp != m_pWorld->GetFrameCounter();
}

// ---- flags

bool SceneBody::BitFlagTest(int flag) const
{
    MV_REQUIRE(flag >= 0 && flag < eBitNumBits);
    // The range test comes first because shifting by a negative or too large count is undefined.
    // With the default flags of 1 << 5, flag 5 gives true and flag 6 false.
    return flag >= 0 && flag < eBitNumBits && (m_flags >> flag) & 1u;
}

void SceneBody::BitFlagSet(int flag, bool value)
{
    MV_REQUIRE(flag >= 0 && flag < eBitNumBits);
    if (flag < 0 || flag >= eBitNumBits)
        return;
    if (value)
        m_flags |= 1u << flag;
    else
        m_flags &= ~(1u << flag);
}

void SceneBody::BitFlagClear(int flag) { BitFlagSet(flag, false); }

// The whole flag word is replaced, so flags that are clear in the source become clear here too.
void SceneBody::BitFlagCopyFrom(const SceneBody* pBody)
{
    MV_REQUIRE(pBody && (pBody != this));
    if (pBody && pBody != this)
        m_flags = pBody->m_flags;
}

// ---- overlay effects

int SceneBody::AddEffect(effEffectImpl* effect)
{
    // Each filled slot holds its own reference, so an effect added twice is held twice and drawn
    // twice.
    if (effect)
        effect->Acquire();
    // The first empty slot is reused and nothing moves. With slots A, empty, C the new effect gets
    // index 1 and C keeps index 2.
    for (size_t i = 0; i < m_effects.size(); ++i)
        if (!m_effects[i]) {
            m_effects[i] = effect;
            return int(i);
        }
    m_effects.push_back(effect);
    return int(m_effects.size()) - 1;
}

void SceneBody::RemoveEffect(int index)
{
    if (index < 0 || size_t(index) >= m_effects.size() || !m_effects[size_t(index)])
        return;
    effEffectImpl* effect = m_effects[size_t(index)];
    // The slot is emptied rather than erased, which would shift later indexes, and emptied before
    // Release so the list never holds a pointer to a deleted effect.
    m_effects[size_t(index)] = nullptr;
    effect->Release();
}

// ---- extra entries

int SceneBody::AddPiece(const gfxDisplayListEntry* entry)
{
    if (!entry)
        return -1;
    // The caller's entry is copied into a record from the display list's own store, so the caller
    // may discard its entry. Such a record goes back through ReturnEntryRecord, not delete.
    gfxDisplayListEntry* record = gfxDisplayList::TakeEntryRecord();
    *record = *entry;
    // Of what the entry refers to, the effect alone gets a reference here.
    if (record->effect)
        record->effect->Acquire();
    for (size_t i = 0; i < m_pieces.size(); ++i)
        if (!m_pieces[i]) {
            m_pieces[i] = record;
            return int(i);
        }
    m_pieces.push_back(record);
    return int(m_pieces.size()) - 1;
}

bool SceneBody::IsPieceHandleValid(int handle) const
{
    // A filled slot is all that is checked. After a removal and a new AddPiece, an old handle may
    // be valid again and name the newer entry.
    return handle >= 0 && size_t(handle) < m_pieces.size() && m_pieces[size_t(handle)];
}

const gfxDisplayListEntry* SceneBody::GetPiece(int handle) const
{
    MV_REQUIRE(IsPieceHandleValid(handle));
    return IsPieceHandleValid(handle) ? m_pieces[size_t(handle)] : nullptr;
}

// RemovePiece releases whatever effect the record holds at that time, so a caller that swaps the
// effect through this pointer must release the old one and acquire the new one.
gfxDisplayListEntry* SceneBody::ModifyPiece(int handle)
{
    MV_REQUIRE(IsPieceHandleValid(handle));
    return IsPieceHandleValid(handle) ? m_pieces[size_t(handle)] : nullptr;
}

void SceneBody::RemovePiece(int handle)
{
    MV_REQUIRE(IsPieceHandleValid(handle));
    if (!IsPieceHandleValid(handle))
        return;
    gfxDisplayListEntry* record = m_pieces[size_t(handle)];
    m_pieces[size_t(handle)] = nullptr;
    if (record->effect)
        record->effect->Release();
    gfxDisplayList::ReturnEntryRecord(record);
    // Empty slots would otherwise keep the list non-empty and trip the check in Destroy. Clearing
    // is possible here because no valid handle is left.
    if (std::all_of(m_pieces.begin(), m_pieces.end(), [](const gfxDisplayListEntry* e) { return !e; }))
        m_pieces.clear();
}

// ---- particle systems

void SceneBody::RemoveParticleSystem(int id)
{
    // An id this body does not hold is ignored, so one body cannot destroy another's system this
    // way.
    const auto it = std::find(m_particleSystems.begin(), m_particleSystems.end(), id);
    if (it == m_particleSystems.end())
        return;
    m_particleSystems.erase(it);
    if (ParticleSystemManager* manager = ParticleSystemManager::GetInstance())
        manager->DestroyParticleSystem(id);
}

void SceneBody::RemoveAllParticleSystems()
{
    std::vector<int> ids;
    // The list is emptied before the systems are destroyed, so a call back into
    // RemoveParticleSystem finds nothing to remove twice. Without a manager the ids are simply
    // dropped.
    ids.swap(m_particleSystems);
    if (ParticleSystemManager* manager = ParticleSystemManager::GetInstance())
        for (int id : ids)
            manager->DestroyParticleSystem(id);
}

void SceneBody::AttachParticleSystemsFromCPs()
{
    ParticleSystemManager* manager = ParticleSystemManager::GetInstance();
    if (!manager)
        return;
    std::vector<std::pair<int, assId>> found;
    GraphicsUtil::GetNamedAttachments(m_pGfxBody, "psys", found);
    // The first of the pair is the connection point, the second the system's asset.
    for (const auto& f : found)
        m_particleSystems.push_back(manager->AddParticleToCP(f.second, this, m_pGfxBody, f.first, true));
}

// ---- lights

LightAsset* SceneBody::AddLightToCP(const assId& lightTemplate, int cpId)
{
    if (!m_pGfxBody)
        return nullptr;
    LightMaster* master = GetCurrentLightMaster();
    if (!master) {
        Log(LEVEL_WARNING, "Morvane::SceneBody::AddLightToCP", "No active LightMaster");
        return nullptr;
    }
    LightModifierManager* lmodifier = LightModifierManager::GetInstance();
    MV_REQUIRE(lmodifier);
    auto* light = new BodyCPLightAsset(master, lmodifier, m_pGfxBody, cpId);
    // A negative result means the template was not found. The light is deleted before it enters
    // m_lights, so the list holds just lights whose load was accepted.
    if (light->LoadAsync(lightTemplate) < 0) {
        char text[kFormatTextSize];
        FormatText(text,
                   "The art is referencing a light template that couldn't be found.  The embedded light has been "
                   "disabled. [%s can't find %s]",
                   m_pGfxBody->GetAssetId().GetNameText(), lightTemplate.GetNameText());
        Log(LEVEL_WARNING, "Morvane::SceneBody::AddLightToCP", text);
        delete light;
        return nullptr;
    }
    m_lights.push_back(light);
    return light;
}

void SceneBody::ReleaseLights()
{
    std::vector<LightAsset*> lights;
    // The swap leaves m_lights empty while the lights are released, so nothing reached from here
    // can see a half-deleted list.
    lights.swap(m_lights);
    for (LightAsset* light : lights) {
        light->Release();
        delete light;
    }
}

void SceneBody::AttachLightsFromCPs()
{
    if (!m_pGfxBody->GetConnectionPoints().IsValid())
        return;
    for (const phyCPDefinition& point : m_pGfxBody->GetConnectionPoints()->m_points) {
        if (!point.IsValid())
            continue;
        const auto& pairs = point->m_attributes;
        for (size_t i = 0; i < pairs.size(); ++i) {
            // An "lsys" value reads "point,template": "3,lamp" puts template lamp at connection
            // point 3. A value without a comma is skipped.
            if (!NameIs(pairs[i].first, "lsys"))
                continue;
            const size_t comma = pairs[i].second.find(',');
            if (comma == std::string::npos)
                continue;
            const std::string name = pairs[i].second.substr(comma + 1);
            LightAsset* light = AddLightToCP(name.empty() ? assId() : assId(name),
                                             int(GraphicsUtil::ParseArtInteger(pairs[i].second.substr(0, comma))));
            // The cast gives null for a failed light as well, so its property block is passed over
            // and not applied to another light.
            auto* bodyLight = dynamic_cast<BodyCPLightAsset*>(light);
            if (!bodyLight || i + 1 >= pairs.size() || !NameIs(pairs[i + 1].first, "beginlight"))
                continue;
            // Properties start after the "lsys" and "beginlight" pairs. With "lsys" at 0 and
            // "endlight" at 4, pairs 2 and 3 are set and the scan resumes at 5.
            size_t j = i + 2;
            for (; j < pairs.size() && !NameIs(pairs[j].first, "endlight"); ++j)
                bodyLight->SetProperty(pairs[j].first, pairs[j].second);
            // Without an "endlight" the scan goes on after the "lsys" pair.
            if (j < pairs.size())
                i = j;
        }
    }
}

// ---- animation

void SceneBody::CreateAnimationBlender()
{
    if (m_pAnimController)
        return;
    m_pAnimController = new AnimationBlender;
    // Bound to its body before the manager gets to know it, so the manager is not handed an
    // unbound blender.
    m_pAnimController->BindToBody(this, m_pGfxBody, 0.0f);
    if (AnimationManager* manager = AnimationManager::GetInstance())
        manager->Register(m_pAnimController);
}

AnimationBlender* SceneBody::GetAnimationBlender(bool create)
{
    if (!m_pAnimController && create)
        CreateAnimationBlender();
    return m_pAnimController;
}

void SceneBody::DestroyAnimationBlender()
{
    if (!m_pAnimController)
        return;
    // A marker listener may get here inside the blender's own update.
    AnimationBlender* blender = m_pAnimController;
    // Cleared first, so a repeated call returns at once and a new blender can be made while the
    // old one waits for its end.
    m_pAnimController = nullptr;
    blender->DestroyLater();
}

void SceneBody::PlayAnimationsFromCPs()
{
    std::vector<std::string> values;
    GraphicsUtil::GetAnimAttributes(m_pGfxBody, values);
    // A body whose art names no animation gets no blender.
    if (values.empty())
        return;
    CreateAnimationBlender();
    for (const std::string& value : values) {
        // A value reads "animation,markers" and the second part is optional: "walk,steps" plays
        // walk with the marker asset steps, "walk" plays without markers.
        const size_t comma = value.find(',');
        const std::string animation = comma == std::string::npos ? value : value.substr(0, comma);
        const std::string markers = comma == std::string::npos ? std::string() : value.substr(comma + 1);
        m_pAnimController->PlayAnimation(animation.empty() ? assId() : assId(animation), 0.0f, 1.0f, 0.0f, true,
                                         markers.empty() ? assId() : assId(markers));
    }
}

// ---- opacity

void SceneBody::ApplyOpacity()
{
    // The two opacities multiply, so a body at 0.5 that is half faded is drawn at 0.25.
    if (m_pGfxBody)
        GraphicsUtil::SetBodyParameter(m_pGfxBody, m_opacity * m_fadeOpacity, kTranslucent, true);
}

void SceneBody::SetOpacity(float opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    ApplyOpacity();
}

void SceneBody::SetFadeOpacity(float opacity)
{
    if (opacity == m_fadeOpacity)
        return;
    m_fadeOpacity = opacity;
    ApplyOpacity();
}

void SceneBody::ApplyToGfxBody()
{
    // Pushed without a comparison: the body's parameter may be stale although m_opacity has not
    // changed.
    ApplyOpacity();
    if (m_pAnimController)
        m_pAnimController->SetBody(m_pGfxBody);
}

// ---- drawing

int SceneBody::Submit(gfxDisplayList& list)
{
    // Without an engine body the extra entries are not submitted either, and a failed submission
    // below skips both them and the overlays.
    if (!m_pGfxBody)
        return 0;
    if (m_pGfxBody->SubmitGeometry(list) < 0)
        return -1;
    if (!m_effects.empty()) {
        std::vector<gfxGeometryPiece*> levelPieces;
        const std::vector<gfxGeometryPiece*>* pieces = &m_pGfxBody->GetPieces();
        // With a level-of-detail handler, overlays go on the current level's pieces alone;
        // otherwise hidden levels would show through the overlay.
        if (gfxLODHandler* lod = m_pGfxBody->GetLODHandler()) {
            lod->GetLevelPieces(lod->GetLevel(), levelPieces);
            pieces = &levelPieces;
        }
        for (gfxGeometryPiece* piece : *pieces) {
            if (!piece)
                continue;
            // The piece's own instance is held while overlays take its place.
            const effEffect own = piece->GetEffect();
            effEffectImpl* e = own.GetImpl();
            if (!e)
                continue;
            bool overridden = false;
            for (effEffectImpl* o : m_effects) {
                if (!o || !o->GetDeviceEffect())
                    continue;
                // The overlay must have a technique for the way this piece's own effect transforms
                // its vertices; without one it is skipped for this piece.
                const auto& techniques =
                    o->GetDeviceEffect()->GetTechniqueList(RM_NORMAL, e->GetTransformMode(), o->GetTechniqueMode());
                if (techniques.empty())
                    continue;
                // An overlay is shared by the pieces it covers, so it takes on the transform mode
                // anew for each.
                o->SetTransformMode(e->GetTransformMode());
                // The piece must redo its set-up for the overlay's effect, hence the flag before
                // Submit.
                piece->SetFlags(gfxPieceRefreshPending);
                piece->GetEffect().SetImpl(o);
                overridden = true;
                piece->Submit(&list);
            }
            if (overridden) {
                // The piece gets its own effect back once, after the last overlay, so the next
                // frame starts from it.
                piece->GetEffect().SetImpl(e);
                // Its own effect again: the deformation set-up is redone.
                piece->SetFlags(gfxPieceRefreshPending);
            }
        }
    }
    for (gfxDisplayListEntry* entry : m_pieces) {
        if (!entry)
            continue;
        effEffect effect;
        effect.SetImpl(entry->effect);
        list.AddPiece(effect, entry->piece, entry->lightTriage, entry->userValue, entry->technique, entry->callback);
    }
    return 0;
}

void SceneBody::UpdateRelevance(gfxView& view)
{
    const uint32_t now = FrameClock::Get().elapsedMilliseconds;
    if (now < m_nextRelevanceTime)
        return;
    // The next time is set before the body test, so a call without a body also uses up the second.
    m_nextRelevanceTime = now + 1000;
    if (!m_pGfxBody)
        return;
    view.UpdateProjection();
    const phyBoundingBox& bounds = m_pGfxBody->GetBounds();
    const matVector3 centre = m_pGfxBody->GetTransform().TransformPoint(bounds.GetCentre());
    const matVector3 camera = view.GetCamera().GetPosition();
    const float dx = centre.x - camera.x, dy = centre.y - camera.y, dz = centre.z - camera.z;
    float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The factor scales distance: at 2 a body 10 units away is rated as if at 5. The clamp keeps
    // the divisor above zero.
    const float factor = std::clamp(m_relevanceFactor, 0.001f, 4.0f);
    if (std::fabs(factor - 1.0f) > 0.000001f)
        d /= factor;
    const float projected = view.GetYScale() * bounds.GetRadius();
    // The camera inside the centre sees the body whole.
    const float s = d > 0.0f ? std::min(projected / d, 1.0f) : (projected > 0.0f ? 1.0f : 0.0f);
    const float u = 1.0f - 0.04f * d;
    // The better of nearness and screen share wins. At distance 10 nearness gives 0.6, so
    // relevance is at least 60; nearness reaches zero at 25, and beyond that the screen share
    // decides.
    m_relevance = 100.0f * std::max(u, s);
    if (m_pWorld)
        m_relevanceStamp = m_pWorld->GetFrameCounter();
    if (gfxLODHandler* lod = m_pGfxBody->GetLODHandler())
        if (lod->GetTypeTag() == LODHandler_MV::kTag)
            static_cast<LODHandler_MV*>(lod)->Update();
}

} // namespace Morvane
