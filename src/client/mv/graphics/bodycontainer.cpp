/*
 * Keeps scene bodies in insertion-ordered lists with cheap removal, and picks out of them the ones
 * a view can see. An added body joins both the full and the visible list; Cull empties the visible
 * one and refills it from the full one with the bodies that meet the frustum and are opaque
 * enough, and Submit then draws that list. A hash index leads each removal to the body's place.
 * The visible list goes without this index until a body is taken out of it between two culls, so
 * adding bodies during a cull costs no hashing.
 */
#include "client/mv/graphics/bodycontainer.h"

#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

void BodyList::PushBack(SceneBody* body)
{
    // A null place would read as a hole.
    if (!body)
        return;
    // For a body already held only the count grows, because first must stay its earliest place.
    if (m_indexed) {
        Place& place = m_index[body];
        if (place.count++ == 0)
            place.first = m_places.size();
    }
    // A list of holes only has its head at the end already: the new place.
    m_places.push_back(body);
}

// Empties the place instead of closing the gap, so the positions the index holds for other bodies
// stay right.
bool BodyList::Remove(SceneBody* body)
{
    if (!body)
        return false;
    if (!m_indexed)
        BuildIndex();
    ++m_searchSteps;
    auto it = m_index.find(body);
    if (it == m_index.end())
        return false;
    Place& place = it->second;
    const std::size_t at = place.first;
    m_places[at] = nullptr;
    ++m_holes;
    if (--place.count == 0) {
        m_index.erase(it);
    } else {
        // The body is held more than once: its next place is later.
        std::size_t next = at + 1;
        // The count says a further place exists, so the scan needs no end test.
        while (m_places[next] != body) {
            ++m_searchSteps;
            ++next;
        }
        place.first = next;
    }
    while (m_head < m_places.size() && !m_places[m_head])
        ++m_head;
    // With 8 places, two holes give 8, which is not more than 8; the third gives 12 and squeezes.
    if (m_holes * kSqueezeDivisor > m_places.size())
        Squeeze();
    return true;
}

void BodyList::Clear()
{
    m_places.clear();
    // An empty map's buckets are clear already; clearing them again each
    // frame would cost the size of the largest index ever built.
    if (!m_index.empty())
        m_index.clear();
    m_holes = 0;
    m_head = 0;
    m_indexed = m_indexAtOnce;
}

void BodyList::AppendTo(std::vector<SceneBody*>& out) const
{
    out.reserve(out.size() + Size());
    ForEach([&out](SceneBody* b) { out.push_back(b); });
}

// The reference is to the list's own storage, so a later PushBack, Remove or Clear changes what
// the caller sees.
const std::vector<SceneBody*>& BodyList::Squeezed()
{
    if (m_holes > 0)
        Squeeze();
    return m_places;
}

// Going front to back, the first meeting with a body fixes its first place and later ones only
// raise its count.
void BodyList::BuildIndex()
{
    m_index.clear();
    m_index.reserve(Size());
    for (std::size_t i = 0; i < m_places.size(); ++i)
        if (SceneBody* b = m_places[i]) {
            Place& place = m_index[b];
            if (place.count++ == 0)
                place.first = i;
        }
    m_indexed = true;
}

void BodyList::Squeeze()
{
    m_places.erase(std::remove(m_places.begin(), m_places.end(), nullptr), m_places.end());
    m_holes = 0;
    m_head = 0;
    if (!m_indexed)
        return;
    // From the back, so each body's first place is the last one written.
    for (std::size_t i = m_places.size(); i-- > 0;)
        m_index[m_places[i]].first = i;
}

void BodyContainer::AddBody(SceneBody* body)
{
    m_allBodies.PushBack(body);
    m_visibleBodies.PushBack(body);
}

// The second result is ignored, since a culled body is rightly missing from the visible list.
bool BodyContainer::RemoveBody(SceneBody* body)
{
    if (!m_allBodies.Remove(body))
        return false;
    m_visibleBodies.Remove(body);
    return true;
}

void BodyContainer::GetAllBodies(std::vector<SceneBody*>& out) { m_allBodies.AppendTo(out); }

void BodyContainer::GetVisibleBodies(std::vector<SceneBody*>& out) { m_visibleBodies.AppendTo(out); }

int BodyContainer::Submit(gfxDisplayList& list)
{
    int result = 0;
    m_visibleBodies.ForEach([&](SceneBody* body) { result = body->Submit(list); });
    return result;
}

float BodyContainer::ComputeOpacity(gfxView* pView, SceneBody* pBody)
{
    MV_REQUIRE(pView && pBody);
    if (!pView || !pBody)
        return 0.0f;
    const int dimension = pBody->GetDimension();
    // A dimension of -2 hides the body everywhere, other negative values show it in every
    // dimension, and values from 0 up must equal the current one.
    if (dimension == -2 || (dimension >= 0 && dimension != m_currentDimension))
        return 0.0f;
    if (!m_distanceFading)
        return 1.0f;
    const VisualQuality* quality = VisualQuality::GetSingleton();
    const float s = quality ? quality->GetFadeDistanceScale() : 1.0f;
    float fade = 0.0f;
    bool scaled = false;
    switch (pBody->GetCullingLayerType()) {
    case 2: fade = 100.0f + 200.0f * s; scaled = true; break;
    case 3: fade = 100.0f; break;
    case 4: fade = 10.0f; break;
    case 5: fade = 25.0f; break;
    case 6: return 0.0f;
    case 7: fade = 50.0f; break;
    case 8: fade = 100.0f + 50.0f * s; scaled = true; break;
    case 9: fade = 100.0f + 100.0f * s; scaled = true; break;
    case 10: fade = 100.0f + 150.0f * s; scaled = true; break;
    case 11: fade = 75.0f; break;
    default: return 1.0f;
    }
    // Keeps the division below valid: in layer 2 a scale of -0.5 gives a fade of 0, and then fade
    // - t would be 0.
    if (scaled && fade <= 0.0f)
        return 1.0f;
    gfxBody* body = pBody->GetGfxBody();
    if (!body)
        return 1.0f;
    const phyBoundingBox& bounds = body->GetBounds();
    if (bounds.IsEmpty())
        return 1.0f;
    matTransform& transform = body->GetTransform();
    const matVector3 centre = transform.TransformPoint(bounds.GetCentre());
    const matVector3 d = centre - pView->GetCamera().GetPosition();
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    const float t = 0.9f * fade;
    // Compares squares, so near bodies need no square root.
    if (d2 <= t * t)
        return 1.0f;
    const float r = bounds.GetRadius() * transform.GetScale().x;
    // Fades over the last tenth of the distance, measured from the body's near side. In layer 5
    // fade is 25 and t is 22.5; at distance 24 with radius 1 this is 1 - 0.5 / 2.5 = 0.8.
    float opacity = 1.0f - (std::sqrt(d2) - r - t) / (fade - t);
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    MV_ENSURE((opacity >= 0.0f) && (opacity <= 1.0f));
    return opacity;
}

void BodyContainer::AcceptVisible(SceneBody* body, float opacity)
{
    // Writes opacity x the body's own into its pieces, only when it changed.
    body->SetFadeOpacity(opacity);
    m_visibleBodies.PushBack(body);
}

void BodyContainer::Cull(gfxView* view)
{
    m_visibleBodies.Clear();
    if (!view)
        return;
    m_allBodies.ForEach([&](SceneBody* body) {
        gfxBody* g = body->GetGfxBody();
        bool culled = true;
        float opacity = 0.0f;
        view->UpdateFrustum();
        // A result of -1 means outside the planes. A body without a gfxBody stays culled.
        if (g && g->ClassifyAgainstPlanes(view->GetWorldPlanes()) != -1) {
            opacity = ComputeOpacity(view, body);
            culled = opacity < 0.01f;
        }
        if (WorldSceneManager* world = body->GetWorld(); world && !culled)
            body->SetVisibilityStamp(world->GetFrameCounter());
        if (!culled)
            AcceptVisible(body, opacity);
    });
}

}  // namespace Morvane
