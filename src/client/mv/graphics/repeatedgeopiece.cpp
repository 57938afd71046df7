/*
 * Draws one mesh at many transforms, either one draw per transform or in batches from buffers that
 * hold several numbered copies of the mesh. Submit builds those buffers on first use and registers
 * the callback for the chosen way; Render binds the matching buffers. The callback then culls,
 * sets the transforms and leaves the number of copies in m_batchCount, by which DrawPrimitives
 * multiplies its counts. With no transforms the piece behaves as a plain gfxGeometryPiece. The
 * occlusion piece at the end follows the same path, but wraps each instance's draw in a query.
 */
#include "client/mv/graphics/repeatedgeopiece.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "ostrel2/math/matD3DX.h"
#include "shared/mv/util/contract.h"

#include <algorithm>

namespace Morvane {

namespace {

constexpr uint32_t kPieceFlagBit1 = 0x2;
// The two bits of a callback's answer: there is something to draw in this iteration, and another
// iteration is wanted.
constexpr uint32_t kDraw = 1;
constexpr uint32_t kAgain = 2;

// One batch's matrices, shared by every repeated piece (main thread only).
D3DXMATRIX g_batch[RepeatedGeoPiece::kMaxBatchSize];

void InverseScaleOf(matTransform& t, float out[4])
{
    const matVector3& s = t.GetInverseScale();
    out[0] = s.x;
    out[1] = s.y;
    out[2] = s.z;
    out[3] = 1.0f;
}

}  // namespace

// The batch size is copied together with the buffers, so a copy of a built piece does not build
// them again in Submit. The transforms are not copied; until it is given some, the copy draws as a
// plain piece.
RepeatedGeoPiece::RepeatedGeoPiece(const RepeatedGeoPiece& other)
    : gfxGeometryPiece(other),
      m_cullDistance(other.m_cullDistance),
      m_frustumCulling(other.m_frustumCulling),
      m_batchSize(other.m_batchSize),
      m_instancedIndices(other.m_instancedIndices),
      m_instancedVertices(other.m_instancedVertices)
{
}

// Submit picks the callback by this and Render picks the buffers, so both must get the same
// answer. A batch size of 1 marks the fallback to single draws.
bool RepeatedGeoPiece::UsesInstancing() const
{
    return m_batchSize > 1 && m_effect.GetTechniqueMode() == TEM_TWO && m_instancedVertices.IsValid() &&
           m_instancedIndices.IsValid();
}

int RepeatedGeoPiece::Submit(gfxDisplayList* list)
{
    if (m_xforms.empty())
        return gfxGeometryPiece::Submit(list);
    if (m_numFaces < 1 || !list)
        return 0;
    // Zero means not built yet. A failed build leaves 1, so it is not tried again on each submit;
    // missing source buffers leave 0, so nothing is drawn now and the next submit tries again.
    if (m_batchSize == 0)
        MakeInstancingBuffers();
    if (m_batchSize < 1)
        return 0;
    ClearFlags(kPieceFlagBit1);
    // Kept for InstanceVisible, which runs later from the callbacks and tests against this view's
    // frustum.
    m_view = list->GetView();
    const gfxRenderCallback callback = UsesInstancing() ? &PassCallback : &SingleInstanceCallback;
    const int r = list->AddPiece(m_effect, this, m_lightTriage, this, nullptr, callback);
    // Only errors are passed on; a positive result from AddPiece becomes 0.
    return r < 0 ? r : 0;
}

int RepeatedGeoPiece::Render(gfxDisplayListEntry* context)
{
    if (m_xforms.empty())
        return gfxGeometryPiece::Render(context);
    const bool instanced = UsesInstancing();
    // The instanced vertex buffer goes with the instanced indices bound below; mixing one with the
    // plain mesh's other buffer would give wrong indices.
    gfxVertexBufferImpl* stream = instanced ? m_instancedVertices.Get() : m_streams[0].Get();
    if (!stream)
        return -1;
    if (instanced)
        m_instancedIndices->SetIndices(0);
    else
        BindIndices();
    stream->SetStreamSource(0);
    stream->ApplyDeclaration();
    if (m_filter)
        m_filter->OnPreRender(this);
    return 0;
}

int RepeatedGeoPiece::DrawPrimitives(gfxDevice* device)
{
    if (m_xforms.empty())
        return gfxGeometryPiece::DrawPrimitives(device);
    if (!device || m_numFaces < 1)
        return device ? 0 : -1;
    // Draws the first m_batchCount copies in the buffers. A mesh of 12 faces and 8 vertices with a
    // batch of 5 gives 60 faces and 40 vertices. In the single way the count is 1, which leaves
    // the mesh's own numbers.
    const UINT batch = UINT(std::max(1, m_batchCount));
    return device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(m_faceType), 0, UINT(m_numFaces) * batch, 0,
                                        UINT(GetNumVertices()) * batch);
}

// Tests distance first and the frustum only for what is left. Batched instances are tested as
// spheres against the view's planes, single ones through the view with their bounding box.
bool RepeatedGeoPiece::InstanceVisible(size_t index, bool batched, int pass, int iteration)
{
    matTransform& t = m_xforms[index];
    bool visible = true;
    // The limit is compared with a squared length, so it is a squared distance: 2500 keeps
    // instances nearer than 50 units. Zero or less turns the test off.
    if (m_cullDistance > 0.0f) {
        const matVector3 d = t.GetPosition() - m_cullCenter;
        visible = d.x * d.x + d.y * d.y + d.z * d.z < m_cullDistance;
    }
    if (m_frustumCulling && visible && m_view) {
        const phyBoundingBox& bounds = GetBounds();
        if (!batched) {
            visible = m_view->TestBodyVisibility(t, bounds) != -1;
        } else if (!bounds.IsEmpty()) {
            // The planes are read directly here, so the frustum is brought up to date first.
            // Instances with empty bounds skip the test and stay visible.
            m_view->UpdateFrustum();
            const auto& planes = m_view->GetWorldPlanes();
            const matVector3 centre = t.TransformPoint(bounds.GetCentre());
            const float radius = bounds.GetRadius() * t.GetScale().x;
            visible = phyIntersectTest::ClassifySphere(reinterpret_cast<const float(*)[4]>(planes.data()),
                                                       int(planes.size()), centre, radius) != -1;
        }
    }
    // A filter has the last word: its answer replaces the result of the tests above.
    if (m_filter)
        visible = m_filter->IsInstanceVisible(this, pass, iteration);
    return visible;
}

// Here the iteration number is the index of the transform, and one past the end answers 0.
uint32_t RepeatedGeoPiece::SingleInstanceCallback(gfxDisplayListEntry* entry, int pass, int iteration, uint32_t flags)
{
    (void)flags;
    auto* self = entry ? static_cast<RepeatedGeoPiece*>(entry->userValue) : nullptr;
    if (!self || iteration < 0 || size_t(iteration) >= self->m_xforms.size())
        return 0;
    uint32_t answer = 0;
    // Set back to 1 because DrawPrimitives multiplies by it and an earlier batch may have left
    // more.
    self->m_batchCount = 1;
    if (self->InstanceVisible(size_t(iteration), false, pass, iteration)) {
        matTransform& t = self->m_xforms[size_t(iteration)];
        float inverseScale[4];
        InverseScaleOf(t, inverseScale);
        effSetTransforms(entry->technique, entry->effect, matD3DX(&t.GetMatrix()), 1, inverseScale, 0, nullptr);
        answer |= kDraw;
    }
    // Asked for even when this instance was culled, or the first hidden one would end the run for
    // those after it.
    if (size_t(iteration) + 1 < self->m_xforms.size())
        answer |= kAgain;
    return answer;
}

// Each call fills one batch, going on from m_lastRenderedIndex, the first transform not yet looked
// at. With 10 visible transforms and a capacity of 4 the calls take 0 to 3, 4 to 7 and 8 to 9.
uint32_t RepeatedGeoPiece::PassCallback(gfxDisplayListEntry* entry, int pass, int iteration, uint32_t flags)
{
    (void)flags;
    auto* This = entry ? static_cast<RepeatedGeoPiece*>(entry->userValue) : nullptr;
    if (!This)
        return 0;
    // Iteration 0 starts again at the first transform, whatever the previous run left here.
    if (iteration == 0)
        This->m_lastRenderedIndex = 0;
    MV_REQUIRE((This->m_xforms.empty() && This->m_lastRenderedIndex == 0) ||
               (This->m_lastRenderedIndex < This->m_xforms.size()));
    const size_t count = This->m_xforms.size();
    // Also bounded by kMaxBatchSize, the length of g_batch, so the loop below cannot write past
    // it.
    const int capacity = std::clamp(This->m_batchSize, 1, int(kMaxBatchSize));
    int collected = 0;
    size_t i = This->m_lastRenderedIndex;
    // Culled transforms use no place in the batch: if 1 is hidden, a capacity of 4 collects 0, 2,
    // 3 and 4, and the next call starts at 5.
    for (; i < count && collected < capacity; ++i)
        if (This->InstanceVisible(i, true, pass, iteration))
            g_batch[collected++] = *matD3DX(&This->m_xforms[i].GetMatrix());
    This->m_lastRenderedIndex = i;
    This->m_batchCount = collected;
    uint32_t answer = 0;
    // Nothing collected means the loop ran to the end of the list, so the answer is then 0 and the
    // run is over.
    if (collected > 0) {
        float inverseScale[4];
        InverseScaleOf(This->m_xforms[0], inverseScale);
        effSetTransforms(entry->technique, entry->effect, g_batch, collected, inverseScale, 0, nullptr);
        answer |= kDraw;
    }
    if (i < count)
        answer |= kAgain;
    return answer;
}

// Leaves m_batchSize in one of three states: 0 when the source buffers are missing, the usable
// batch size when the copies were built, or 1 when instancing cannot be used and Submit must draw
// singly.
void RepeatedGeoPiece::MakeInstancingBuffers()
{
    bool ok = true;
    if (m_effect.GetTechniqueMode() != TEM_TWO) {
        SetFlags(kPieceFlagBit1);
        // Made unique first: the shared effect keeps its technique.
        ok = m_effect.SetTechniqueMode(TEM_TWO) == 0;
    }
    effEffectImpl* impl = m_effect.GetImpl();
    effTechnique* technique = ok && impl ? impl->SelectTechnique(RM_NORMAL, 100.0f) : nullptr;
    ok = technique && !technique->passes.empty();
    if (ok) {
        // A batch must fit both the effect's matrix array and g_batch, so the smaller of the two
        // sizes counts.
        const int b = std::min<int>(effDeviceServices::Get().settings.MatrixArraySize, kMaxBatchSize);
        if (b <= 0 || !m_index.IsValid() || !m_streams[0].IsValid()) {
            m_batchSize = 0;
            return;
        }
        // Set before the build because BuildInstancedBuffers reads it; a failure sets it to 1
        // below.
        m_batchSize = b;
        ok = BuildInstancedBuffers(technique);
    }
    if (!ok) {
        m_instancedIndices.Clear();
        m_instancedVertices.Clear();
        m_batchSize = 1;
        m_batchCount = 1;
    }
}

// Works on local buffers and stores them in the members only once both are complete, so a failure
// halfway leaves the members as they were.
bool RepeatedGeoPiece::BuildInstancedBuffers(effTechnique* technique)
{
    const uint32_t b = uint32_t(m_batchSize);
    const uint32_t indexCount = m_index.GetCount();
    const uint32_t vertexCount = m_streams[0].GetCount();
    // All copies together may have at most 65535 vertices, so each shifted index still fits in 16
    // bits. 2000 vertices in 32 copies make 64000 and pass; 3000 make 96000 and fail. The product
    // is taken in 64 bits so that it cannot wrap.
    if (indexCount == 0 || vertexCount == 0 || uint64_t(vertexCount) * b > 0xFFFFu)
        return false;
    gfxIndexBuffer indices;
    if (indices.Create(indexCount * b, 0, nullptr) < 0)
        return false;
    // Each copy's indices are shifted to its own vertices. With 24 vertices and 36 indices, copy 2
    // is written from index position 72 with 48 added.
    for (uint32_t k = 0; k < b; ++k)
        if (indices.CopyFrom(m_index, k * vertexCount, k * indexCount, indexCount) < 0)
            return false;

    effVertexDecl layout = technique->vertexDecl;
    // The copy number goes into the first single-float texture coordinate,
    // trying usage indices 8 down to 1.
    const D3DVERTEXELEMENT9* numberElement = nullptr;
    for (int usageIndex = 8; usageIndex >= 1 && !numberElement; --usageIndex) {
        const D3DVERTEXELEMENT9* e = layout.FindElement(usageIndex, D3DDECLUSAGE_TEXCOORD);
        if (e && e->Type == D3DDECLTYPE_FLOAT1)
            numberElement = e;
    }
    // Without a place for the copy number the vertices of the copies could not be told apart, so
    // the piece falls back to single draws.
    if (!numberElement)
        return false;
    const WORD numberOffset = numberElement->Offset;
    gfxVertexBuffer vertices;
    if (vertices.Create(layout, vertexCount * b, 0, nullptr) < 0 || !vertices.IsValid())
        return false;
    // Only copy 0 has to come from the source stream; the loop below duplicates it in the new
    // layout.
    if (vertices.CopyWithSemantics(m_streams[0], 0, nullptr, 0) < 0)
        return false;
    const uint32_t stride = vertices->GetStride();
    uint8_t* data = vertices->Lock(0, vertexCount * b, 0);
    if (!data)
        return false;
    // Copy 0 is numbered too. The numbers follow the order in which PassCallback fills g_batch, so
    // drawing the first few copies matches the matrices collected.
    for (uint32_t k = 0; k < b; ++k) {
        uint8_t* copy = data + size_t(k) * vertexCount * stride;
        if (k > 0)
            std::copy(data, data + size_t(vertexCount) * stride, copy);
        const float number = float(k);
        for (uint32_t v = 0; v < vertexCount; ++v)
            std::memcpy(copy + size_t(v) * stride + numberOffset, &number, sizeof number);
    }
    vertices->Unlock();
    m_instancedIndices = indices;
    m_instancedVertices = vertices;
    return true;
}

// Unlike the repeated piece, an empty list here draws nothing instead of falling back to the plain
// mesh.
int RepeatedOcclusionTestingGeoPiece::Submit(gfxDisplayList* list)
{
    if (m_instances.empty() || m_numFaces < 1 || !list)
        return 0;
    ClearFlags(kPieceFlagBit1);
    const int r = list->AddPiece(m_effect, this, m_lightTriage, this, nullptr, &OcclusionPassCallback);
    return r < 0 ? r : 0;
}

int RepeatedOcclusionTestingGeoPiece::Render(gfxDisplayListEntry* context)
{
    (void)context;
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return -1;
    BindIndices();
    stream->SetStreamSource(0);
    stream->ApplyDeclaration();
    m_frameCount = int(m_instances.size());
    return 0;
}

// Draws the instance chosen by the last OcclusionPassCallback between the begin and end of its
// query. An instance whose query is missing, not initialized or already started is skipped without
// an error.
int RepeatedOcclusionTestingGeoPiece::DrawPrimitives(gfxDevice* device)
{
    if (!device)
        return -1;
    if (m_current >= m_instances.size())
        return 0;
    gfxOcclusionQuery* query = m_instances[m_current].query;
    if (!query || !query->IsInitialized() || query->GetStatus() == gfxOcclusionQuery::eStarted)
        return 0;
    query->IssueBegin();
    // The status shows whether the begin took effect; if not, the mesh is not drawn, as there
    // would be nothing to count it.
    if (query->GetStatus() != gfxOcclusionQuery::eStarted)
        return 0;
    const int r = gfxGeometryPiece::DrawPrimitives(device);
    // Ended even when the draw failed, or the query would stay started and be skipped from then
    // on.
    query->IssueEnd();
    return r;
}

// Removes every instance that uses the query, so that no later draw reaches it through the list.
// Null is ignored.
void RepeatedOcclusionTestingGeoPiece::ForgetQuery(const gfxOcclusionQuery* query)
{
    if (!query)
        return;
    m_instances.erase(std::remove_if(m_instances.begin(), m_instances.end(),
                                     [query](const Instance& i) { return i.query == query; }),
                      m_instances.end());
}

// Runs through the instances once and then empties the list, so they must be added anew for the
// next submit. With 3 instances, iterations 0 to 2 draw, and iteration 3 clears the list and
// answers 0.
uint32_t RepeatedOcclusionTestingGeoPiece::OcclusionPassCallback(gfxDisplayListEntry* entry, int pass, int iteration,
                                                                 uint32_t flags)
{
    (void)pass;
    (void)flags;
    auto* self = entry ? static_cast<RepeatedOcclusionTestingGeoPiece*>(entry->userValue) : nullptr;
    if (!self || iteration < 0)
        return 0;
    // DrawPrimitives reads this to find the query that belongs to the transform set below.
    self->m_current = size_t(iteration);
    if (self->m_current >= self->m_instances.size()) {
        self->m_instances.clear();
        return 0;
    }
    matTransform& t = self->m_instances[self->m_current].xform;
    float inverseScale[4];
    InverseScaleOf(t, inverseScale);
    effSetTransforms(entry->technique, entry->effect, matD3DX(&t.GetMatrix()), 1, inverseScale, 0, nullptr);
    // Another iteration is wanted even after the last instance, because the clearing happens in
    // the call past the end.
    return kDraw | kAgain;
}

}  // namespace Morvane
