/*
 * Draws light volumes from four shared shapes whose buffers follow the graphics device.
 * Registration ties a shape to a light-kind tag and lists it with a single device observer; a
 * volume looks its shape up by its light's tag in Bind. A submitted volume prepares its geometry
 * in Render and draws it in DrawPrimitives, both passed on to the shape. The shapes hold only
 * geometry, so the transform comes from the volume in the display list entry. Registering, binding
 * and submitting each check for a new device first, since nothing else here joins one.
 */
#include "client/mv/graphics/lighthelper.h"

#include "client/mv/graphics/light.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxShapeSweepBuilders.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "ostrel2/math/matD3DX.h"
#include "shared/mv/util/contract.h"

#include <algorithm>

namespace Morvane {

namespace {

constexpr uint32_t kPositionFVF = 2;
constexpr uint32_t kFinalFlags = 2;
constexpr uint32_t kScratchFlags = 8;

// Serves the registered shapes' device events for the program's life. A
// destroyed device takes its observer list with it, so the next device is
// joined (and the shapes built for it) when a registration, a binding or a
// submission first meets it.
class ShapeDeviceObserver final : public gfxDevice::Observer {
public:
    void OnLostDevice() override
    {
        for (LightVolume::GeometryCallback* shape : shapes)
            shape->ReleaseGeometry();
    }
    void OnResetDevice() override
    {
        for (LightVolume::GeometryCallback* shape : shapes)
            shape->Initialize();
    }
    void OnDestroyDevice() override
    {
        if (m_device)
            m_device->RemoveObserver(this);
        // Forgetting the device makes the next Follow treat whatever device it meets as new, even
        // one created at the same address.
        m_device = nullptr;
        for (LightVolume::GeometryCallback* shape : shapes)
            shape->ReleaseGeometry();
    }
    // Joins the current device when it is not the one joined; true when the
    // shapes were built for it just now.
    bool Follow()
    {
        gfxDevice* device = gfxDevice::Get();
        if (!device || device == m_device)
            return false;
        // The current device can change without a destroy event having arrived, so the observer
        // leaves the old one before joining the new.
        if (m_device)
            m_device->RemoveObserver(this);
        m_device = device;
        device->AddObserver(this);
        for (LightVolume::GeometryCallback* shape : shapes)
            shape->Initialize();
        return true;
    }

    // Raw pointers in registration order. A shape registered under two tags is listed twice; its
    // second Initialize in a pass returns early once the first has built the buffers.
    std::vector<LightVolume::GeometryCallback*> shapes;

private:
    gfxDevice* m_device = nullptr;
};

struct ShapeRegistry {
    std::map<uint32_t, LightVolume::GeometryCallback*> byTag;
    // Null until the first registration, and until then FollowDevice does nothing.
    ShapeDeviceObserver* observer = nullptr;
};

// Never destroyed: the shapes it names are never destroyed either.
ShapeRegistry& Registry()
{
    static ShapeRegistry* registry = new ShapeRegistry;
    return *registry;
}

void FollowDevice()
{
    if (ShapeDeviceObserver* observer = Registry().observer)
        observer->Follow();
}

// Builds `vb` (and `ib` when given) from a builder's vertices, keeping only
// the positions; whether every buffer exists afterwards.
bool UploadPositions(const gfxShapeBuilder& builder, LightVertexBuffer& vb, LightIndexBuffer* ib)
{
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const uint32_t count = uint32_t(std::max(builder.GetNumVertices(), 0));
    if (count == 0 || !builder.GetVertices())
        return false;
    // The builder's vertices may carry more than positions, so they go into a temporary buffer in
    // the builder's own layout first. CopyWithSemantics then fills the position-only buffer from
    // it.
    gfxVertexBuffer scratch;
    const effVertexDecl layout(builder.GetFVF());
    if (scratch.Create(layout, count, kScratchFlags, nullptr) < 0 ||
        scratch.SetData(builder.GetVertices(), count, uint32_t(builder.GetVertexSize())) < 0)
        return false;
    // Indices are uploaded before the vertex buffer is touched. If they fail, vb stays
    // unallocated, and the shapes' Initialize, which tests only the vertex buffer, tries the whole
    // build again next time.
    if (ib) {
        const uint32_t indices = uint32_t(std::max(builder.GetNumIndices(), 0));
        if (indices == 0 || !builder.GetIndices() || ib->Create(indices, kFinalFlags, nullptr) < 0 ||
            ib->SetData(builder.GetIndices(), indices) < 0)
            return false;
    }
    const effVertexDecl positions(kPositionFVF);
    if (vb.Create(positions, count, kFinalFlags, nullptr) < 0 || vb.CopyWithSemantics(scratch, 0, nullptr, 0) < 0)
        return false;
    return vb.IsAllocated() && (!ib || ib->IsAllocated());
}

// Binds the buffers and hands the volume's transform to the technique.
int Bind(gfxDisplayListEntry* entry, LightVertexBuffer& vb, LightIndexBuffer* ib, bool transformed)
{
    vb->SetStreamSource(0);
    if (ib)
        (*ib)->SetIndices(0);
    vb->ApplyDeclaration();
    // The quad passes false and is finished once its buffers are bound. The other shapes need the
    // entry's technique, effect and piece for the transform below.
    if (!transformed || !entry || !entry->piece)
        return 0;
    // The cast is unchecked: an entry that reaches a transformed shape must carry a LightVolume as
    // its piece, as Submit arranges by queuing the volume itself.
    matTransform& t = static_cast<LightVolume*>(entry->piece)->GetTransform();
    const D3DXMATRIX world = *matD3DX(&t.GetMatrix());
    const matVector3& s = t.GetInverseScale();
    const float inverseScale[4] = {s.x, s.y, s.z, 1.0f};
    return effSetTransforms(entry->technique, entry->effect, &world, 1, inverseScale, 0, nullptr) < 0 ? -1 : 0;
}

} // namespace

// ---- the volume ---------------------------------------------------------------------------

bool LightVolume::Bind(Light* light)
{
    // Cleared first, so a null light or a kind without a shape leaves the volume unbound instead
    // of keeping its former shape. The owner is recorded even when no shape is found.
    m_shape = nullptr;
    if (light) {
        FollowDevice();
        m_shape = FindGeometryCallback(light->GetLightTypeTag());
    }
    m_owner = light;
    return m_shape != nullptr;
}

int LightVolume::Submit(gfxDisplayList& list, const effEffect& effect)
{
    // A volume without a shape counts as success with nothing queued. Render likewise answers 0
    // without a shape, while DrawPrimitives answers -1.
    if (!m_shape)
        return 0;
    FollowDevice();
    return list.AddPiece(effect, this, nullptr, nullptr, nullptr, nullptr);
}

int LightVolume::DrawPrimitives(gfxDevice* device)
{
    return m_shape ? m_shape->DrawGeometry(device) : -1;
}

int LightVolume::Render(gfxDisplayListEntry* context)
{
    return m_shape ? m_shape->PrepareGeometry(context) : 0;
}

bool LightVolume::RegisterGeometryCallback(GeometryCallback* shape, uint32_t tag)
{
    if (!shape)
        return false;
    ShapeRegistry& registry = Registry();
    // The first shape registered for a tag keeps it; a later one is refused and not initialized.
    if (registry.byTag.count(tag))
        return false;
    if (!registry.observer)
        registry.observer = new ShapeDeviceObserver;
    // A new device gets every shape listed so far built for it.
    registry.observer->Follow();
    // The shape is not yet in the observer's list when Follow runs above, so it is built here by
    // itself. The result is ignored on purpose of registration: without a device the shape is
    // still listed, and a later Follow builds it.
    registry.byTag.emplace(tag, shape);
    shape->Initialize();
    registry.observer->shapes.push_back(shape);
    return true;
}

LightVolume::GeometryCallback* LightVolume::FindGeometryCallback(uint32_t tag)
{
    const ShapeRegistry& registry = Registry();
    auto found = registry.byTag.find(tag);
    return found == registry.byTag.end() ? nullptr : found->second;
}

const std::map<uint32_t, LightVolume::GeometryCallback*>& LightVolume::GetRegisteredShapes()
{
    return Registry().byTag;
}

const std::vector<LightVolume::GeometryCallback*>& LightVolume::GetObservedShapes()
{
    // Gives the returned reference something lasting to name before any registration has made the
    // observer.
    static const std::vector<GeometryCallback*> none;
    const ShapeRegistry& registry = Registry();
    return registry.observer ? registry.observer->shapes : none;
}

// ---- the quad -----------------------------------------------------------------------------

bool GlobalVolume::Initialize()
{
    if (m_quadVB.IsAllocated())
        return true;
    const effVertexDecl positions(kPositionFVF);
    // Without a device nothing is allocated, and the buffer's record goes
    // at once: the device's pools that would give it back never come.
    if (m_quadVB.Create(positions, 4, kFinalFlags, nullptr) < 0) {
        m_quadVB.Clear();
        return false;
    }
    MV_REQUIRE(m_quadVB.GetStride() == sizeof(matVector3));
    // The corners are copied as an array of matVector3, which fits only if the buffer's stride
    // equals that size.
    if (m_quadVB.GetStride() == sizeof(matVector3)) {
        // In strip order: corners 0, 1, 2 form the first triangle and 1, 2, 3 the second, sharing
        // the diagonal from (1, 1) to (-1, -1). Four strip vertices give 4 - 2 = 2 triangles, the
        // count DrawGeometry passes.
        static const matVector3 kCorners[4] = {
            {-1.0f, 1.0f, 0.1f}, {1.0f, 1.0f, 0.1f}, {-1.0f, -1.0f, 0.1f}, {1.0f, -1.0f, 0.1f}};
        (void)m_quadVB.SetData(kCorners, 4, sizeof(matVector3));
    }
    return m_quadVB.IsAllocated();
}

void GlobalVolume::ReleaseGeometry()
{
    m_quadVB.Clear();
}

int GlobalVolume::PrepareGeometry(gfxDisplayListEntry* entry)
{
    MV_REQUIRE(m_quadVB.IsAllocated());
    if (!m_quadVB.IsAllocated())
        return -1;
    return Bind(entry, m_quadVB, nullptr, false);
}

int GlobalVolume::DrawGeometry(gfxDevice* device)
{
    if (!device || !m_quadVB.IsAllocated())
        return -1;
    return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

// ---- the sphere ---------------------------------------------------------------------------

bool SphereVolume::Initialize()
{
    if (m_sphereVB.IsAllocated())
        return true;
    gfxSphereBuilder builder;
    builder.SetLevel(gfxSphereBuilder::eOCTAHEDRON);
    // The flat faces of a faceted sphere lie inside the radius of its vertices, so 1.06 leaves
    // them farther out than a radius of 1 would.
    builder.Build(matVector3(0.0f, 0.0f, 0.0f), 1.06f, 1.0f, 40);
    m_primitiveType = D3DPT_TRIANGLELIST;
    m_primitiveCount = builder.GetNumFaces();
    return UploadPositions(builder, m_sphereVB, &m_sphereIB);
}

void SphereVolume::ReleaseGeometry()
{
    m_sphereVB.Clear();
    m_sphereIB.Clear();
}

int SphereVolume::PrepareGeometry(gfxDisplayListEntry* entry)
{
    MV_REQUIRE(m_sphereIB.IsAllocated() && m_sphereVB.IsAllocated());
    if (!m_sphereIB.IsAllocated() || !m_sphereVB.IsAllocated())
        return -1;
    return Bind(entry, m_sphereVB, &m_sphereIB, true);
}

int SphereVolume::DrawGeometry(gfxDevice* device)
{
    if (!device || !m_sphereIB.IsAllocated() || !m_sphereVB.IsAllocated())
        return -1;
    return device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(m_primitiveType), 0, UINT(m_primitiveCount), 0,
                                        m_sphereVB.GetCount());
}

// ---- the cone -----------------------------------------------------------------------------

bool ConeVolume::Initialize()
{
    if (m_VB.IsAllocated())
        return true;
    gfxShapeConeBuilder builder;
    // With a base radius of 0.52 at distance 1, the cone opens about 27.5 degrees to each side of
    // its axis before the volume's transform is applied.
    builder.SetAndBuild(matVector3(0.0f, 0.0f, 1.0f), matVector3(0.0f, 0.0f, -1.0f), 1.0f, 0.52f, 10, 1.0f);
    m_primitiveType = D3DPT_TRIANGLELIST;
    // The cone is drawn without indices, so three consecutive vertices make a triangle: 60
    // vertices would be 20 triangles. The sphere and the box are indexed and take their count from
    // the builder's faces.
    m_primitiveCount = builder.GetNumVertices() / 3;
    return UploadPositions(builder, m_VB, nullptr);
}

void ConeVolume::ReleaseGeometry()
{
    m_VB.Clear();
}

int ConeVolume::PrepareGeometry(gfxDisplayListEntry* entry)
{
    MV_REQUIRE(m_VB.IsAllocated());
    if (!m_VB.IsAllocated())
        return -1;
    return Bind(entry, m_VB, nullptr, true);
}

int ConeVolume::DrawGeometry(gfxDevice* device)
{
    if (!device || !m_VB.IsAllocated())
        return -1;
    return device->DrawPrimitive(D3DPRIMITIVETYPE(m_primitiveType), 0, UINT(m_primitiveCount));
}

// ---- the box ------------------------------------------------------------------------------

bool BoxVolume::Initialize()
{
    if (m_VB.IsAllocated())
        return true;
    gfxShapeBoxBuilder builder;
    // Centred at z = 0.5 with an edge of 1, the box runs from z = 0 to z = 1, so the volume's
    // origin lies in the middle of one face.
    builder.SetAndBuild(matVector3(0.0f, 0.0f, 0.5f), matVector3(1.0f, 1.0f, 1.0f), 1.0f);
    m_primitiveType = D3DPT_TRIANGLELIST;
    m_primitiveCount = builder.GetNumFaces();
    return UploadPositions(builder, m_VB, &m_IB);
}

void BoxVolume::ReleaseGeometry()
{
    m_VB.Clear();
    m_IB.Clear();
}

int BoxVolume::PrepareGeometry(gfxDisplayListEntry* entry)
{
    MV_REQUIRE(m_IB.IsAllocated() && m_VB.IsAllocated());
    if (!m_IB.IsAllocated() || !m_VB.IsAllocated())
        return -1;
    return Bind(entry, m_VB, &m_IB, true);
}

int BoxVolume::DrawGeometry(gfxDevice* device)
{
    if (!device || !m_IB.IsAllocated() || !m_VB.IsAllocated())
        return -1;
    return device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(m_primitiveType), 0, UINT(m_primitiveCount), 0,
                                        m_VB.GetCount());
}

// ---- the shared shapes --------------------------------------------------------------------

GlobalVolume& GetGlobalVolume()
{
    // Allocated once and not deleted, so no destructor releases the buffers at program exit and
    // the raw pointers in the registry stay valid. The other three shapes are kept the same way.
    static GlobalVolume* shape = new GlobalVolume;
    return *shape;
}

SphereVolume& GetSphereVolume()
{
    static SphereVolume* shape = new SphereVolume;
    return *shape;
}

ConeVolume& GetConeVolume()
{
    static ConeVolume* shape = new ConeVolume;
    return *shape;
}

BoxVolume& GetBoxVolume()
{
    static BoxVolume* shape = new BoxVolume;
    return *shape;
}

} // namespace Morvane
