/*
 * Ties a scene body to its place in the spatial partition, taking a reference at construction,
 * giving it back at destruction, and turning the body's local bounds into a world-space key.
 */
#include "client/mv/spatial/spatialobjectscenebody.h"

#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

SpatialObjectSceneBody::SpatialObjectSceneBody(SceneBody* body) : m_body(body)
{
    if (m_body) {
        m_body->Acquire();
        if (!m_body->BitFlagTest(0) || m_body->BitFlagTest(SceneBody::eBitEditorObject))
            SetFlag(1);
    }
    UpdateKey();
}

SpatialObjectSceneBody::~SpatialObjectSceneBody()
{
    // The pointer is cleared before the release, which may delete the body. An uncounted dummy
    // skips the release because it never acquired.
    SceneBody* body = m_body;
    m_body = nullptr;
    if (body && m_counted)
        body->Release();
}

SpatialKey& SpatialObjectSceneBody::BuildKey(SpatialKey& out)
{
    gfxBody* body = m_body ? m_body->GetGfxBody() : nullptr;
    phyBoundingBox tmp;
    if (body)
        tmp = body->GetBounds();
    MV_REQUIRE(!tmp.IsEmpty());
    if (tmp.IsEmpty())
        tmp.SetSphere(matVector3(0.0f, 0.0f, 0.0f), 0.01f);
    if (body)
        tmp.Transform(body->GetTransform());
    out.min = tmp.GetMin();
    out.max = tmp.GetMax();
    out.centre = tmp.GetCentre();
    out.radius = tmp.GetRadius();
    return out;
}

} // namespace Morvane
