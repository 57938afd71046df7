#pragma once
// One geometry piece drawn many times a frame, once per instance transform:
// submitted once, then called back by the display list's pass loop, each
// call either placing one instance or, with shader instancing, handing a
// batch of up to 25 instance matrices to one draw from a buffer holding that
// many copies of the mesh. Instances are culled by distance and frustum.
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <vector>

class gfxOcclusionQuery;
class gfxView;

namespace Morvane {

class RepeatedGeoPiece : public gfxGeometryPiece {
public:
    // Most instances one draw renders.
    enum { kMaxBatchSize = 25 };

    class InstanceFilter {
    public:
        virtual ~InstanceFilter() = default;
        virtual void OnPreRender(RepeatedGeoPiece* piece) = 0;
        // Its answer alone decides an instance's visibility.
        virtual bool IsInstanceVisible(RepeatedGeoPiece* piece, int pass, int iteration) = 0;
    };

    RepeatedGeoPiece() = default;
    // Shares the instanced buffers; the copy starts without instances or filter.
    RepeatedGeoPiece(const RepeatedGeoPiece& other);
    // Another piece's geometry and effect, drawn per instance: no instances,
    // no distance limit.
    explicit RepeatedGeoPiece(const gfxGeometryPiece& other) : gfxGeometryPiece(other) {}
    ~RepeatedGeoPiece() override = default;

    int DrawPrimitives(gfxDevice* device) override;
    int Render(gfxDisplayListEntry* context) override;
    int Submit(gfxDisplayList* list) override;
    gfxGeometryPiece* Clone() const override { return new RepeatedGeoPiece(*this); }

    // Squared; 0 or below switches distance culling off.
    void SetCullDistance(float squared) { m_cullDistance = squared; }
    float GetCullDistance() const { return m_cullDistance; }
    void SetCullCenter(const matVector3& centre) { m_cullCenter = centre; }
    void SetFrustumCulling(bool on) { m_frustumCulling = on; }
    void SetInstanceFilter(InstanceFilter* filter) { m_filter = filter; }
    int GetBatchSize() const { return m_batchSize; }
    int GetBatchCount() const { return m_batchCount; }
    const gfxVertexBuffer& GetInstancedVertices() const { return m_instancedVertices; }
    const gfxIndexBuffer& GetInstancedIndices() const { return m_instancedIndices; }

    static uint32_t PassCallback(gfxDisplayListEntry* entry, int pass, int iteration, uint32_t flags);
    static uint32_t SingleInstanceCallback(gfxDisplayListEntry* entry, int pass, int iteration, uint32_t flags);

    std::vector<matTransform> m_xforms;

private:
    bool InstanceVisible(size_t index, bool batched, int pass, int iteration);
    void MakeInstancingBuffers();
    bool BuildInstancedBuffers(effTechnique* technique);
    bool UsesInstancing() const;

    float m_cullDistance = -1.0f;
    matVector3 m_cullCenter{0.0f, 0.0f, 0.0f};
    bool m_frustumCulling = true;
    gfxView* m_view = nullptr;
    InstanceFilter* m_filter = nullptr;
    int m_batchSize = 0;
    gfxIndexBuffer m_instancedIndices;
    gfxVertexBuffer m_instancedVertices;
    size_t m_lastRenderedIndex = 0;
    int m_batchCount = 1;
};

// Draws each instance inside its own occlusion query (begun and ended around
// that instance's draw); the instance list is used up by the frame that
// draws it.
class RepeatedOcclusionTestingGeoPiece : public gfxGeometryPiece {
public:
    struct Instance {
        matTransform xform;
        gfxOcclusionQuery* query = nullptr; // not owned; may be null
    };

    RepeatedOcclusionTestingGeoPiece() = default;
    ~RepeatedOcclusionTestingGeoPiece() override = default;

    int DrawPrimitives(gfxDevice* device) override;
    int Render(gfxDisplayListEntry* context) override;
    int Submit(gfxDisplayList* list) override;

    // Drops the pending instances that would run the query.
    void ForgetQuery(const gfxOcclusionQuery* query);
    int GetFrameInstanceCount() const { return m_frameCount; }

    static uint32_t OcclusionPassCallback(gfxDisplayListEntry* entry, int pass, int iteration, uint32_t flags);

    std::vector<Instance> m_instances;

private:
    size_t m_current = 0;
    int m_frameCount = 0;
};

}  // namespace Morvane
