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

void BodyContainer::AddBody(SceneBody* body)
{
    m_allBodies.push_back(body);
    m_visibleBodies.push_back(body);
}

bool BodyContainer::RemoveBody(SceneBody* body)
{
    auto it = std::find(m_allBodies.begin(), m_allBodies.end(), body);
    if (it == m_allBodies.end())
        return false;
    m_allBodies.erase(it);
    auto v = std::find(m_visibleBodies.begin(), m_visibleBodies.end(), body);
    if (v != m_visibleBodies.end())
        m_visibleBodies.erase(v);
    return true;
}

void BodyContainer::GetAllBodies(std::vector<SceneBody*>& out)
{
    out.reserve(out.size() + m_allBodies.size());
    out.insert(out.end(), m_allBodies.begin(), m_allBodies.end());
}

void BodyContainer::GetVisibleBodies(std::vector<SceneBody*>& out)
{
    out.reserve(out.size() + m_visibleBodies.size());
    out.insert(out.end(), m_visibleBodies.begin(), m_visibleBodies.end());
}

int BodyContainer::Submit(gfxDisplayList& list)
{
    int result = 0;
    for (SceneBody* body : m_visibleBodies)
        result = body->Submit(list);
    return result;
}

float BodyContainer::ComputeOpacity(gfxView* pView, SceneBody* pBody)
{
    MV_REQUIRE(pView && pBody);
    if (!pView || !pBody)
        return 0.0f;
    const int dimension = pBody->GetDimension();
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
    if (d2 <= t * t)
        return 1.0f;
    const float r = bounds.GetRadius() * transform.GetScale().x;
    float opacity = 1.0f - (std::sqrt(d2) - r - t) / (fade - t);
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    MV_ENSURE((opacity >= 0.0f) && (opacity <= 1.0f));
    return opacity;
}

void BodyContainer::AcceptVisible(SceneBody* body, float opacity)
{
    // Writes opacity x the body's own into its pieces, only when it changed.
    body->SetFadeOpacity(opacity);
    m_visibleBodies.push_back(body);
}

void BodyContainer::Cull(gfxView* view)
{
    m_visibleBodies.clear();
    if (!view)
        return;
    for (SceneBody* body : m_allBodies) {
        gfxBody* g = body->GetGfxBody();
        bool culled = true;
        float opacity = 0.0f;
        view->UpdateFrustum();
        if (g && g->ClassifyAgainstPlanes(view->GetWorldPlanes()) != -1) {
            opacity = ComputeOpacity(view, body);
            culled = opacity < 0.01f;
        }
        if (WorldSceneManager* world = body->GetWorld(); world && !culled)
            body->SetVisibilityStamp(world->GetFrameCounter());
        if (!culled)
            AcceptVisible(body, opacity);
    }
}

}  // namespace Morvane
