/*
 * Holds the state that lights of different kinds share, passes kind-specific questions to the
 * implementation behind m_impl, and tells observers about changes. Setters store a new value
 * before walking the observer list, so callbacks read the new state. The walks share
 * m_isInvokingObservers: while it is set, registrations are queued for later. Transform and
 * culling changes meet in UpdateWorldState, which compares them with what it last recorded.
 * SetImpl has to come before the type and render mode queries or SubmitGeometry can give real
 * answers.
 */
#include "client/mv/graphics/light.h"

#include "client/mv/graphics/lightimpl.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cstddef>

namespace Morvane {

Light::Light() = default;

Light::~Light()
{
    if (IsAttached())
        DetachFromBody();
    BeginNotify(INVOKE_DESTROY);
    for (size_t i = 0; i < m_observers.size(); ++i)
        m_observers[i]->OnDestroy(this);
    // The state is reset by hand because EndNotify would apply the queue; registrations made
    // during OnDestroy are dropped with the list instead.
    m_isInvokingObservers = INVOKE_NONE;
    m_observers.clear();
    m_pendingObservers.clear();
    m_impl.Release();
}

uint8_t Light::BeginNotify(uint8_t state)
{
    // Nested notices keep the outer walk's state, so nothing changes the
    // list until the outermost walk is over: walking it by index is safe.
    const uint8_t previous = m_isInvokingObservers;
    // INVOKE_DESTROY sticks: a setter called from OnDestroy runs its nested walk under state 1,
    // not 2, so removals stay ignored.
    m_isInvokingObservers = previous == INVOKE_DESTROY ? INVOKE_DESTROY : state;
    return previous;
}

void Light::EndNotify(uint8_t previous)
{
    m_isInvokingObservers = previous;
    // If an observer answers SetEnabled's notice by calling SetPriority, the inner walk ends with
    // previous 2 and leaves the queue alone; the outer one ends with 0 and applies it.
    if (previous == INVOKE_NONE)
        ApplyPendingObservers();
}

template <class Call>
void Light::Notify(Call call)
{
    const uint8_t previous = BeginNotify(INVOKE_NOTIFY);
    for (size_t i = 0; i < m_observers.size(); ++i)
        call(m_observers[i]);
    EndNotify(previous);
}

void Light::ApplyPendingObservers()
{
    std::vector<std::pair<Observer*, bool>> pending;
    pending.swap(m_pendingObservers);
    for (const auto& [obs, add] : pending) {
        if (add) {
            // Two registrations of one observer during the same walk are both queued, since the
            // first is not in the list yet; this search keeps the second out.
            if (std::find(m_observers.begin(), m_observers.end(), obs) == m_observers.end())
                m_observers.push_back(obs);
        } else {
            m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), obs), m_observers.end());
        }
    }
}

void Light::SetImpl(LightImpl* impl)
{
    // The handle is set before Initialize runs, so the implementation receives a light that
    // already holds it. Null leaves the light uninitialised.
    m_impl.Set(impl);
    if (impl)
        impl->Initialize(this);
}

uint32_t Light::GetLightTypeTag() const
{
    MV_INVARIANT(IsInitialized());
    return IsInitialized() ? m_impl->GetLightTypeTag() : 0;
}

const char* Light::GetLightTypeName() const
{
    MV_INVARIANT(IsInitialized());
    return IsInitialized() ? m_impl->GetLightTypeName() : "";
}

LightVolume* Light::GetLightVolume() const
{
    MV_INVARIANT(IsInitialized());
    return IsInitialized() ? &m_impl->GetLightVolume() : nullptr;
}

bool Light::SupportsLegacyMode() const
{
    MV_INVARIANT(IsInitialized());
    return IsInitialized() && m_impl->SupportsLegacyMode();
}

int Light::GetRenderMode() const
{
    MV_INVARIANT(IsInitialized());
    return IsInitialized() ? m_impl->GetRenderMode() : kLightRenderNone;
}

bool Light::SetRenderMode(int mode)
{
    MV_INVARIANT(IsInitialized());
    return IsInitialized() && m_impl->SetRenderMode(mode);
}

void Light::SetEnabled(bool enabled)
{
    // An equal value ends here without a notice, which also keeps an observer that sets the same
    // value again from starting another walk.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Notify([this](Observer* o) { o->OnStateChange({this, kEnabledChanged}); });
}

void Light::SetIsStatic(bool isStatic)
{
    if (isStatic == m_isStatic)
        return;
    m_isStatic = isStatic;
    Notify([this](Observer* o) { o->OnStateChange({this, kIsStaticChanged}); });
}

void Light::SetPriority(float priority)
{
    if (priority == m_priority)
        return;
    m_priority = priority;
    Notify([this](Observer* o) { o->OnStateChange({this, kPriorityChanged}); });
}

int Light::SetShadowInfo(const ShadowInfo& info)
{
    MV_INVARIANT(IsInitialized());
    if (!IsInitialized())
        return -1;
    const ShadowInfo old = m_shadowInfo;
    m_shadowInfo = info;
    const bool casts = old.m_casts != info.m_casts;
    const bool quality = old.m_quality != info.m_quality;
    // One state spans both walks, so an observer registering during the first does not join the
    // second. The implementation hears last, with the old record for comparison.
    const uint8_t previous = BeginNotify(INVOKE_NOTIFY);
    for (size_t i = 0; casts && i < m_observers.size(); ++i)
        m_observers[i]->OnStateChange({this, kCastsShadowsChanged});
    for (size_t i = 0; quality && i < m_observers.size(); ++i)
        m_observers[i]->OnStateChange({this, kShadowQualityChanged});
    EndNotify(previous);
    return m_impl->OnShadowInfoChanged(m_shadowInfo, old);
}

void Light::SetCastsShadows(bool casts)
{
    if (m_shadowInfo.m_casts == casts)
        return;
    ShadowInfo info = m_shadowInfo;
    info.m_casts = casts;
    SetShadowInfo(info);
}

void Light::SetShadowOpacity(float opacity)
{
    if (m_shadowInfo.m_opacity == opacity)
        return;
    ShadowInfo info = m_shadowInfo;
    info.m_opacity = opacity;
    SetShadowInfo(info);
}

void Light::SetShadowSoftness(float softness)
{
    if (m_shadowInfo.m_softness == softness)
        return;
    ShadowInfo info = m_shadowInfo;
    info.m_softness = softness;
    SetShadowInfo(info);
}

void Light::SetShadowQuality(int32_t quality)
{
    if (m_shadowInfo.m_quality == quality)
        return;
    ShadowInfo info = m_shadowInfo;
    info.m_quality = quality;
    SetShadowInfo(info);
}

int Light::AttachToBody(gfxBodyBase* pBody, int32_t socket)
{
    MV_REQUIRE(!IsAttached());
    MV_REQUIRE(pBody);
    if (IsAttached() || !pBody)
        return -1;
    const int result = pBody->Attach(socket, this, -1, true);
    if (result < 0)
        return result;
    // Set only once Attach has succeeded, and before the notice, so observers find the light
    // attached.
    m_parent = pBody;
    Notify([this, pBody](Observer* o) { o->OnAttach({this, pBody}); });
    MV_ENSURE(IsAttached());
    return result;
}

void Light::DetachFromBody()
{
    MV_REQUIRE(IsAttached());
    if (!IsAttached())
        return;
    gfxBodyBase* former = m_parent;
    // A parent deleting its children has already let go of the connection.
    (void)former->Detach(this);
    m_parent = nullptr;
    Notify([this, former](Observer* o) { o->OnDetach({this, former}); });
    MV_ENSURE(!IsAttached());
}

gfxBodyBase* Light::GetParent() const
{
    MV_INVARIANT(IsAttached());
    return m_parent;
}

void Light::RegisterObserver(Observer* obs)
{
    MV_REQUIRE(obs);
    MV_REQUIRE(std::find(m_observers.begin(), m_observers.end(), obs)==m_observers.end());
    MV_REQUIRE(m_isInvokingObservers <= INVOKE_DESTROY);
    if (!obs || std::find(m_observers.begin(), m_observers.end(), obs) != m_observers.end())
        return;
    if (m_isInvokingObservers != INVOKE_NONE) {
        m_pendingObservers.emplace_back(obs, true);
        return;
    }
    m_observers.push_back(obs);
}

void Light::UnregisterObserver(Observer* obs)
{
    MV_REQUIRE(obs);
    MV_REQUIRE(m_isInvokingObservers <= INVOKE_DESTROY);
    if (!obs || m_isInvokingObservers == INVOKE_DESTROY)
        return;
    // An observer removed during a walk stays in the list until the outermost walk ends and can
    // still be called, so it has to live that long.
    if (m_isInvokingObservers != INVOKE_NONE) {
        m_pendingObservers.emplace_back(obs, false);
        return;
    }
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), obs), m_observers.end());
}

void Light::UpdateWorldState()
{
    SetBoundsClean(true);
    const phyBoundingBox& shape = RawBounds();
    // The remembered counters start at 0xDEADBEEF, so a first call sees both transforms as changed
    // unless a count happens to equal that value.
    const bool localChanged = uint32_t(m_localTransform.GetChangeCount()) != m_lastLocalCounter;
    const bool bodyChanged = uint32_t(m_bodyTransform.GetChangeCount()) != m_lastBodyCounter;
    const matVector3& min = shape.GetMin();
    const bool cullingChanged = shape.GetRadius() != m_lastCullingRadius || min.x != m_lastCullingMin.x ||
                                min.y != m_lastCullingMin.y || min.z != m_lastCullingMin.z;
    if (localChanged || bodyChanged) {
        m_worldTransform = m_localTransform;
        m_worldTransform.ApplyTransform(m_bodyTransform);
    }
    if (!localChanged && !bodyChanged && !cullingChanged)
        return;
    // Recorded before anyone is told: a callback that calls UpdateWorldState again returns early
    // unless something has changed since.
    m_lastCullingRadius = shape.GetRadius();
    m_lastCullingMin = min;
    m_lastLocalCounter = uint32_t(m_localTransform.GetChangeCount());
    m_lastBodyCounter = uint32_t(m_bodyTransform.GetChangeCount());
    // The base is named on purpose. The override leads back to this method, which would find
    // nothing new and return, leaving the base's own work undone.
    gfxBodyBase::UpdateConnections();
    const UpdateFlags flags{this, bodyChanged, localChanged, cullingChanged};
    if (m_impl.IsValid())
        m_impl->OnUpdateWorldState(flags);
    Notify([&flags](Observer* o) { o->OnUpdateWorldState(flags); });
}

void Light::SetCullingSphere(const matVector3& centre, float radius)
{
    phyBoundingBox& shape = EditBounds();
    // A radius of 1000000 or more empties the shape, and an empty shape is what IsGlobal tests;
    // 999999 still gives a sphere.
    if (radius >= InfiniteRadius)
        shape.Clear();
    else
        shape.SetSphere(centre, radius);
    UpdateWorldState();
}

void Light::SetCullingBox(const matVector3& minimum, const matVector3& maximum)
{
    EditBounds().SetMinMax(minimum, maximum);
    UpdateWorldState();
}

matTransform& Light::EditTransform(uint32_t dirtyBits)
{
    // Invalidate does nothing in this class. An edit made through the returned reference is
    // noticed by its change count when UpdateWorldState next runs.
    Invalidate(dirtyBits);
    return m_bodyTransform;
}

int Light::SubmitGeometry(gfxDisplayList& rDispList)
{
    MV_INVARIANT(IsInitialized());
    MV_CHECK_TEXT("MV_REQUIRE", rDispList.GetView() != nullptr, "rDispList.GetView() != NULL");
    if (!IsInitialized() || !rDispList.GetView() || !m_enabled)
        return 0;
    return m_impl->SubmitGeometry(rDispList);
}

} // namespace Morvane
