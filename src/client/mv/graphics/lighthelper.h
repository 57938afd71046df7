#pragma once
// Light volumes: the piece that draws a light's area of effect in the
// deferred-lighting view. The geometry lives in four shared shapes (a quad,
// a sphere, a cone and a box), registered once by light-kind tag; every
// volume binds to the shape of its light's kind. The shapes' buffers follow
// the device: released when it is lost, rebuilt when it is reset and built
// again for a device made after the previous one was destroyed.
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "ostrel2/math/matTransform.h"

#include <cstdint>
#include <map>
#include <vector>

class gfxDisplayList;

namespace Morvane {

class Light;

// Buffer handles of the shapes, answering whether device memory stands
// behind them.
class LightVertexBuffer : public gfxVertexBuffer {
public:
    bool IsAllocated() const { return IsValid() && Get()->GetRecord() && Get()->GetCount() > 0; }
    uint32_t GetStride() const { return IsValid() ? Get()->GetStride() : 0; }
};

class LightIndexBuffer : public gfxIndexBuffer {
public:
    bool IsAllocated() const { return IsValid() && Get()->GetRecord() && Get()->GetCount() > 0; }
};

class LightVolume : public gfxPieceBase {
public:
    static constexpr uint32_t kTypeTag = 0x4C564F4Cu; // 'LVOL'

    // A shared shape; static objects never deleted through this interface.
    class GeometryCallback {
    public:
        // Builds the buffers when they are missing; whether they exist afterwards.
        virtual bool Initialize() = 0;
        virtual void ReleaseGeometry() = 0;
        // Binds buffers and declaration for the entry's piece (a volume);
        // -1 when the buffers are missing.
        virtual int PrepareGeometry(gfxDisplayListEntry* entry) = 0;
        // The device's answer, -1 without buffers.
        virtual int DrawGeometry(gfxDevice* device) = 0;

    protected:
        ~GeometryCallback() = default;
    };

    LightVolume() = default;
    ~LightVolume() override = default;

    // Takes the shape registered for the light's kind; whether one was found.
    bool Bind(Light* light);
    bool IsBound() const { return m_shape != nullptr; }
    Light* GetOwner() const { return m_owner; }
    GeometryCallback* GetGeometryCallback() const { return m_shape; }
    matTransform& GetTransform() { return m_transform; }
    // Queues the volume with the effect; nothing without a shape.
    int Submit(gfxDisplayList& list, const effEffect& effect);

    uint32_t GetTypeTag() const override { return kTypeTag; }
    int DrawPrimitives(gfxDevice* device) override;
    int Render(gfxDisplayListEntry* context) override;
    float GetZDepth() override { return 0.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }

    // False for a null shape or a tag that already has one.
    static bool RegisterGeometryCallback(GeometryCallback* shape, uint32_t tag);
    static GeometryCallback* FindGeometryCallback(uint32_t tag);
    static const std::map<uint32_t, GeometryCallback*>& GetRegisteredShapes();
    // The shapes the device observer serves, in registration order.
    static const std::vector<GeometryCallback*>& GetObservedShapes();

private:
    matTransform m_transform;
    Light* m_owner = nullptr;
    GeometryCallback* m_shape = nullptr;
};

// The quad of the global kinds, handed to the effect untransformed.
class GlobalVolume final : public LightVolume::GeometryCallback {
public:
    bool Initialize() override;
    void ReleaseGeometry() override;
    int PrepareGeometry(gfxDisplayListEntry* entry) override;
    int DrawGeometry(gfxDevice* device) override;
    const LightVertexBuffer& GetVertexBuffer() const { return m_quadVB; }

private:
    LightVertexBuffer m_quadVB;
};

// The point light's sphere: radius 1.06, 72 triangles, indexed.
class SphereVolume final : public LightVolume::GeometryCallback {
public:
    bool Initialize() override;
    void ReleaseGeometry() override;
    int PrepareGeometry(gfxDisplayListEntry* entry) override;
    int DrawGeometry(gfxDevice* device) override;
    const LightVertexBuffer& GetVertexBuffer() const { return m_sphereVB; }
    const LightIndexBuffer& GetIndexBuffer() const { return m_sphereIB; }
    int GetPrimitiveType() const { return m_primitiveType; }
    int GetPrimitiveCount() const { return m_primitiveCount; }

private:
    LightVertexBuffer m_sphereVB;
    LightIndexBuffer m_sphereIB;
    int m_primitiveType = 0;
    int m_primitiveCount = 0;
};

// The spot light's cone: apex at the origin, base of radius 0.52 at z = 1.
class ConeVolume final : public LightVolume::GeometryCallback {
public:
    bool Initialize() override;
    void ReleaseGeometry() override;
    int PrepareGeometry(gfxDisplayListEntry* entry) override;
    int DrawGeometry(gfxDevice* device) override;
    const LightVertexBuffer& GetVertexBuffer() const { return m_VB; }
    int GetPrimitiveType() const { return m_primitiveType; }
    int GetPrimitiveCount() const { return m_primitiveCount; }

private:
    LightVertexBuffer m_VB;
    int m_primitiveType = 0;
    int m_primitiveCount = 0;
};

// The plane light's box from (-0.5, -0.5, 0) to (0.5, 0.5, 1), indexed.
class BoxVolume final : public LightVolume::GeometryCallback {
public:
    bool Initialize() override;
    void ReleaseGeometry() override;
    int PrepareGeometry(gfxDisplayListEntry* entry) override;
    int DrawGeometry(gfxDevice* device) override;
    const LightVertexBuffer& GetVertexBuffer() const { return m_VB; }
    const LightIndexBuffer& GetIndexBuffer() const { return m_IB; }
    int GetPrimitiveType() const { return m_primitiveType; }
    int GetPrimitiveCount() const { return m_primitiveCount; }

private:
    LightVertexBuffer m_VB;
    LightIndexBuffer m_IB;
    int m_primitiveType = 0;
    int m_primitiveCount = 0;
};

// The four shared shapes, made on first use and kept for the program's life.
GlobalVolume& GetGlobalVolume();
SphereVolume& GetSphereVolume();
ConeVolume& GetConeVolume();
BoxVolume& GetBoxVolume();

} // namespace Morvane
