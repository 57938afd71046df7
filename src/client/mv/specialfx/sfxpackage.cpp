/*
 * Plays an effect package: it fires the events whose marker comes in against the current targets,
 * and runs the products they add until these die. Events come from a bound asset, which keeps
 * them, or from the caller, in which case the package deletes them. Markers count only between a
 * start and a stop, and those that come during a background load are queued for replay. Events and
 * products can call back into the package or drop its last outside reference, so the calls that
 * run them hold a reference, and dead products are freed only when no walk of the list is open.
 */
#include "client/mv/specialfx/sfxpackage.h"

#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxpackage";
constexpr uint32_t kStartMarker = 0;
constexpr uint32_t kStopMarker = 24;
constexpr uint64_t kSpecialFxLogChannel = 0x10;

void ReportWithId(const char* format, const assId& id)
{
    const std::string text = id.ToString();
    COR_REPORT(kSource, corLevelError, format, text.c_str());
}

// A counted hold on the package for the length of a call that may release
// its other references. A package nobody counts (being destroyed) is left
// alone.
class KeepAlive {
public:
    explicit KeepAlive(SfxPackage* package) : m_package(package->GetRefCount() > 0 ? package : nullptr)
    {
        if (m_package)
            m_package->Acquire();
    }
    ~KeepAlive()
    {
        if (m_package)
            m_package->Release();
    }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    SfxPackage* m_package;
};

}  // namespace

// A walk of the product list: products are stopped and marked during it and
// freed once the outermost walk ends.
class SfxPackage::Walk {
public:
    explicit Walk(SfxPackage& package) : m_package(package) { ++m_package.m_walkDepth; }
    ~Walk()
    {
        // Walks nest, for example when a product's update stops the package. Only the end of the
        // outermost one frees products, since an inner one would pull them from under the loops
        // around it.
        if (--m_package.m_walkDepth == 0 && m_package.m_purgePending)
            m_package.EndWalk();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

private:
    SfxPackage& m_package;
};

bool SfxPackage::Target::IsValid() const
{
    return body.IsValid() && !body->IsDestroyed() && body->GetGfxBody() != nullptr;
}

gfxBody* SfxPackage::Target::GetGfxBody() const
{
    return body.IsValid() && !body->IsDestroyed() ? body->GetGfxBody() : nullptr;
}

bool SfxPackage::FindBodyCB::operator()(SceneBody* body)
{
    if (!body || static_cast<gfxBodyBase*>(body->GetGfxBody()) != m_sought)
        return true;
    m_found = body;
    return false;
}

SfxPackage::~SfxPackage() { Unload(); }

int SfxPackage::Load(WorldSceneManager* scene, const assId& id, bool background)
{
    Unload();
    m_scene = scene;
    m_assetId = id;
    const int bound = m_master.Bind(id);
    if (bound < 0) {
        ReportWithId("Could not bind asset %s.", id);
        return -1;
    }
    if (background) {
        // The callback may run inside Add, when the asset is loaded already.
        // The callback holds the package until it has run or is removed.
        m_loading = true;
        auto* callback =
            new assAsyncLoadManager::Callback([self = utlRefHandle<SfxPackage>(this)] { self->OnLoadComplete(); });
        const int result = assAsyncLoadManager::Instance().Add(&m_master.Base(), callback);
        if (result < 0) {
            m_master.Release();
            m_scene = nullptr;
            m_loading = false;
            return result;
        }
        return 0;
    }
    SfxPackageMaster* master = m_master.Lock();
    if (!master) {
        ReportWithId("Package lock failed (%s)", id);
        return -1;
    }
    m_events = master->GetEvents();
    return bound;
}

void SfxPackage::LoadEvents(WorldSceneManager* scene, const std::vector<SfxEvent*>& events)
{
    Unload();
    m_scene = scene;
    m_assetId = assId();
    // From here the package owns these events: with no master bound, Unload deletes them.
    m_events = events;
}

int SfxPackage::OnLoadComplete()
{
    MV_REQUIRE(!IsLoaded());
    SfxPackageMaster* master = m_master.Lock();
    if (!master) {
        ReportWithId("Package lock failed (%s)", m_assetId);
        return -1;
    }
    m_events = master->GetEvents();
    // Cleared before the queue runs, as OnMarker would otherwise put each marker back into it.
    m_loading = false;
    ExecuteMarkerQueue();
    return 0;
}

void SfxPackage::ExecuteMarkerQueue()
{
    MV_INVARIANT(IsLoaded());
    KeepAlive hold(this);
    std::vector<uint32_t> queue;
    // The queue is emptied before the replay, so a call that comes back here does not play the
    // same markers twice.
    queue.swap(m_markerQueue);
    for (uint32_t marker : queue)
        OnMarker(marker);
}

void SfxPackage::Unload()
{
    KeepAlive hold(this);
    const bool bound = m_master.Base().IsBound();
    if (bound) {
        if (m_loading) {
            m_loading = false;
            if (!assAsyncLoadManager::Instance().Remove(&m_master.Base()))
                m_master.Unlock();
        } else {
            m_master.Unlock();
        }
    }
    // Products are stopped before the events go, since a product may point into its event, as the
    // animated opacity product does with its track.
    DeleteAllProducts();
    m_state = Stopped;
    m_registered = false;
    DetachFromBlender();
    if (bound) {
        m_master.Release();
    } else {
        for (SfxEvent* event : m_events)
            delete event;
    }
    m_events.clear();
    m_primary = Target();
    m_targets.clear();
}

void SfxPackage::Start(bool sendStartMarker)
{
    KeepAlive hold(this);
    // Set before the marker is sent, because OnMarker drops markers in the Stopped state. If the
    // asset is still loading, the start marker waits in the queue.
    m_state = Running;
    UpdateSelfHold();
    if (sendStartMarker)
        OnMarker(kStartMarker);
}

void SfxPackage::Stop(int32_t fade_ms, bool sendStopMarker)
{
    // A stop that arrives from one of the stop marker's own events finds the state Stopping and
    // ends here.
    if (m_state != Running)
        return;
    KeepAlive hold(this);
    {
        Walk walk(*this);
        // Products made by the stop marker's events below are not told.
        const size_t count = m_products.size();
        for (size_t i = 0; i < count && i < m_products.size(); ++i)
            if (m_products[i]->IsAlive())
                m_products[i]->Stop(m_time.time_ms, fade_ms);
    }
    if (sendStopMarker) {
        m_state = Stopping;
        OnMarker(kStopMarker);
    }
    m_state = Stopped;
    // Without a fade the products go now, along with those the stop marker just made. With one,
    // products still alive stay listed and finish through later updates.
    if (fade_ms == 0)
        DeleteAllProducts();
    else
        PurgeDeadProducts();
    UpdateSelfHold();
}

void SfxPackage::OnMarker(uint32_t marker)
{
    if (m_state == Stopped)
        return;
    if (m_loading) {
        if (m_markerQueue.size() < kMaxQueuedMarkers)
            m_markerQueue.push_back(marker);
        return;
    }
    KeepAlive hold(this);
    // The state is not tested again: a stop among the events lets the later
    // ones fire.
    for (size_t i = 0; i < m_events.size(); ++i) {
        SfxEvent* event = m_events[i];
        if (event->GetMarker() != marker)
            continue;
        // Checked before each event, as an earlier one may have taken a body away; without a
        // primary target an event does not fire.
        ValidateTargets();
        if (m_primary.body.IsValid())
            event->Trigger(this);
    }
    Walk walk(*this);
    for (size_t i = 0; i < m_products.size(); ++i)
        if (m_products[i]->IsAlive())
            m_products[i]->OnMarker(marker);
}

void SfxPackage::DetachFromBlender()
{
    if (!m_blender)
        return;
    AnimationBlender* blender = m_blender;
    m_blender = nullptr;
    blender->RemoveMarkerListener(this);
    UpdateSelfHold();
}

void SfxPackage::OnBlenderDestroyed()
{
    m_blender = nullptr;
    UpdateSelfHold();
}

void SfxPackage::UpdateSelfHold()
{
    // While it runs on a blender the package holds one reference to itself, so that it plays on
    // when its other holders let go. The reference is dropped when it stops or the blender goes.
    const bool wanted = m_blender && m_state != Stopped;
    if (wanted == m_selfHeld)
        return;
    // The flag changes before the count does: Release may destroy the package, so nothing may
    // touch it after that call.
    m_selfHeld = wanted;
    if (wanted)
        Acquire();
    else
        Release();
}

void SfxPackage::SetPrimaryTarget(SceneBody* body, int32_t flag, AnimationBlender* blender)
{
    KeepAlive hold(this);
    m_primary.body = body;
    m_primary.flag = flag;
    // A blender listed before would keep a pointer nobody clears.
    if (m_blender && m_blender != blender)
        DetachFromBlender();
    if (blender && blender != m_blender)
        blender->AddMarkerListener(this);
    m_blender = blender;
    UpdateSelfHold();
}

void SfxPackage::AddTarget(SceneBody* body, int32_t flag)
{
    Target target;
    target.body = body;
    target.flag = flag;
    m_targets.push_back(target);
}

void SfxPackage::ValidateTargets()
{
    if (!m_primary.IsValid())
        m_primary = Target();
    m_targets.erase(std::remove_if(m_targets.begin(), m_targets.end(), [](const Target& t) { return !t.IsValid(); }),
                    m_targets.end());
}

bool SfxPackage::NextTargetPair(TargetPairIterator& it)
{
    const bool valid = m_primary.IsValid();
    bool pair = false;
    const auto fromTarget = [&]() {
        if (it.index < m_targets.size()) {
            it.first = m_targets[it.index];
            it.second = m_primary;
            pair = true;
        }
    };
    // Mode 0 with submode 2 pairs the primary with each target in turn; with another submode it
    // gives the primary paired with itself, once. Modes 1 to 3 put a target first and the primary
    // second: 1 takes all targets, 2 those with flag bit 0 set, 3 those without it. With flags 0,
    // 1, 2, 3, mode 2 gives indexes 1 and 3, and mode 3 gives 0 and 2.
    switch (it.mode) {
    case 0:
        if (it.submode == 2) {
            if (it.index < m_targets.size()) {
                it.first = m_primary;
                it.second = m_targets[it.index];
                pair = true;
            }
        } else if (it.index < 1) {
            it.first = m_primary;
            it.second = m_primary;
            it.second.flag = 0;
            pair = true;
        }
        break;
    case 1:
        fromTarget();
        break;
    case 2:
        while (it.index < m_targets.size() && (m_targets[it.index].flag & 1) == 0)
            ++it.index;
        fromTarget();
        break;
    case 3:
        while (it.index < m_targets.size() && (m_targets[it.index].flag & 1) != 0)
            ++it.index;
        fromTarget();
        break;
    default:
        break;
    }
    ++it.index;
    // Without a valid primary the answer is false even if a pair was filled in, which ends the
    // caller's loop.
    return valid && pair;
}

utlRefHandle<SceneBody> SfxPackage::FindOwner(WorldSceneManager* scene, gfxBodyBase* body)
{
    if (!scene || !body)
        return utlRefHandle<SceneBody>();
    FindBodyCB find(body);
    scene->EnumerateBodies(&find);
    return find.GetFound();
}

gfxBody* SfxPackage::ComputeGfxBody(int32_t cp, gfxBody* body)
{
    // The body passed in is also the answer when no mounted mesh is found, so a caller can tell by
    // comparing the two pointers.
    if (cp == ConnectionPointUtil::CPNAME_INVALID || !body)
        return body;
    const phyCPDefinitionImpl* point = ConnectionPointUtil::FindHardPointSocket(&body->GetConnectionPoints(), cp);
    if (point) {
        for (int i = 0; i < body->GetNumConnections(); ++i) {
            const gfxConnection* connection = body->GetConnection(i);
            gfxBodyBase* child = connection ? connection->GetChild() : nullptr;
            if (child && connection->GetSocketId() == point->m_id && child->GetTypeTag() == gfxBody::kTag)
                return static_cast<gfxBody*>(child);
        }
        // The point exists but holds no mesh: this is not reported, unlike a missing point below.
        return body;
    }
    char message[512];
    std::snprintf(message, sizeof message, "object=<%s> is missing hardpoint=%s", body->GetAssetId().ToString().c_str(),
                  ConnectionPointUtil::GetName(cp));
    ReportErrorOrAbort(LEVEL_ERROR, "Morvane::SfxPackage::ComputeGfxBody", message, kSource, __LINE__);
    return body;
}

void SfxPackage::AddProduct(SfxProduct* product)
{
    if (!product)
        return;
    // The package takes ownership: at the limit the product is deleted here, so the caller must
    // not use it after the call.
    if (m_products.size() >= kMaxProducts) {
        if (!m_productCapReported && ShouldLog(LEVEL_WARNING, kSpecialFxLogChannel)) {
            char text[160];
            std::snprintf(text, sizeof text, "Package %s holds %zu products; a %s is dropped",
                          m_assetId.ToString().c_str(), m_products.size(), product->GetTypeName());
            LogMessage(text, LEVEL_WARNING, kSource, __LINE__, "Morvane::SfxPackage::AddProduct");
        }
        m_productCapReported = true;
        delete product;
        return;
    }
    if (!m_registered) {
        if (SfxManager* manager = SfxManager::GetSingletonPtr())
            manager->Register(this);
        // EndWalk and DeleteAllProducts clear this flag when the list empties, so the next product
        // registers the package again.
        m_registered = true;
    }
    m_products.push_back(product);
}

bool SfxPackage::Update(int32_t delta_ms)
{
    KeepAlive hold(this);
    m_time.time_ms += delta_ms;
    m_time.delta_ms = delta_ms;
    {
        Walk walk(*this);
        for (size_t i = 0; i < m_products.size(); ++i)
            if (m_products[i]->IsAlive())
                m_products[i]->Update(m_time);
    }
    PurgeDeadProducts();
    return m_registered;
}

void SfxPackage::EndWalk()
{
    m_purgePending = false;
    std::vector<SfxProduct*> dead;
    size_t kept = 0;
    for (SfxProduct* product : m_products) {
        // Living products move forward in order: of dead A, living B and living C, B and C take
        // the first two places and A goes to the dead list.
        if (product->IsAlive())
            m_products[kept++] = product;
        else
            dead.push_back(product);
    }
    m_products.resize(kept);
    m_registered = !m_products.empty();
    // Deleted last, when the list no longer names them, because a destructor may call back into
    // the package.
    for (SfxProduct* product : dead)
        delete product;
}

bool SfxPackage::PurgeDeadProducts()
{
    if (m_walkDepth > 0) {
        m_purgePending = true;
        return true;
    }
    EndWalk();
    return !m_products.empty();
}

void SfxPackage::DeleteAllProducts()
{
    KeepAlive hold(this);
    {
        Walk walk(*this);
        for (size_t i = 0; i < m_products.size(); ++i) {
            SfxProduct* product = m_products[i];
            if (product->IsAlive())
                product->Stop(m_time.time_ms, 0);
            product->SetAlive(false);
        }
        // The walk's end does the freeing, at once or, if an outer walk is open, when that one
        // ends.
        m_purgePending = true;
    }
    m_registered = false;
}

void SfxPackage::OnBodyRemoved(gfxBodyBase* body)
{
    KeepAlive hold(this);
    {
        Walk walk(*this);
        for (size_t i = 0; i < m_products.size(); ++i)
            if (m_products[i]->IsAlive())
                m_products[i]->OnBodyRemoved(body);
    }
    const auto on = [body](const Target& t) { return t.body.IsValid() && static_cast<gfxBodyBase*>(t.body->GetGfxBody()) == body; };
    // Products are told first; then targets with this mesh are dropped, so that later events do
    // not aim at it.
    if (on(m_primary))
        m_primary = Target();
    m_targets.erase(std::remove_if(m_targets.begin(), m_targets.end(), on), m_targets.end());
}

void SfxPackage::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    KeepAlive hold(this);
    Walk walk(*this);
    for (size_t i = 0; i < m_products.size(); ++i)
        if (m_products[i]->IsAlive())
            m_products[i]->OnBodyReplaced(oldBody, newBody);
}

void SfxPackage::CacheAssets()
{
    KeepAlive hold(this);
    Stop(0, true);
    for (SfxEvent* event : m_events)
        event->CacheAssets();
}

void SfxPackage::ReleaseCachedAssets()
{
    KeepAlive hold(this);
    Stop(0, true);
    for (SfxEvent* event : m_events)
        event->ReleaseCachedAssets();
}

bool SfxPackage::MayNest(const assId& id) const
{
    if (m_ancestors.size() + 1 >= kMaxNestingDepth)
        return false;
    if (id == m_assetId)
        return false;
    // Refuses loops through longer chains: if A holds B and B holds C, C may not hold A.
    return std::find(m_ancestors.begin(), m_ancestors.end(), id) == m_ancestors.end();
}

void SfxPackage::SetParentChain(const SfxPackage& parent)
{
    // The chain runs from the outermost package to the direct parent. It is a copy, so it does not
    // follow later changes to the parent.
    m_ancestors = parent.m_ancestors;
    m_ancestors.push_back(parent.m_assetId);
}

}  // namespace Morvane
