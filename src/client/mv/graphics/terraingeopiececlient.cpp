/*
 * Draws the game's terrain from the loader's quadtree and keeps the pool its alpha textures come
 * from. Submit stores the view, Render stores the display list entry and makes the shared index
 * buffer current, and DrawPrimitives then relies on both. It culls the tree once into a visible
 * list and merges that list's index ranges for the base pass, then again for each layer drawn,
 * filtered by mask. The index buffer and the visible list are shared by the pieces, so one piece
 * must finish drawing before another starts. The pool is separate: its size, format and free list
 * are reset together.
 */
#include "client/mv/graphics/terraingeopiececlient.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "ostrel2/math/matD3DX.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cstring>

namespace Morvane {

namespace {

using QuadNode = TerrainGeoPieceClient::QuadNode;

// Holds one COM reference, given up in ReleaseDynamicBuffer. DrawPrimitives refuses to draw while
// this is null.
IDirect3DIndexBuffer9* s_dynamicIB = nullptr;
// Indices the shared buffer holds.
constexpr uint32_t s_volatileIBSize = TerrainGeoPieceClient::kDynamicIndexBytes / 2;
// Scratch list refilled by each DrawPrimitives call and read by its base and layer merges. The
// node pointers belong to the quadtree and must not be used after the call.
std::vector<QuadNode*> s_visible;

void ReleaseDynamicBuffer()
{
    if (s_dynamicIB) {
        s_dynamicIB->Release();
        s_dynamicIB = nullptr;
    }
}

// The shared buffer goes with the device's loss and end; the next render
// makes it again.
class DynamicBufferObserver : public gfxDevice::Observer {
public:
    // The observer stays registered here because the device object outlives the loss; only the
    // buffer is dropped.
    void OnLostDevice() override { ReleaseDynamicBuffer(); }
    void OnDestroyDevice() override
    {
        ReleaseDynamicBuffer();
        // Render compares this pointer with the current device, so clearing it makes the next
        // device get the observer even if it has the same address.
        device = nullptr;
    }
    gfxDevice* device = nullptr;
};

DynamicBufferObserver s_observer;

// Whether the box lies wholly behind one of the planes.
bool BoxOutside(const float (*planes)[4], int count, const phyBoundingBox& box)
{
    // An empty box counts as outside even when there are no planes to test.
    if (box.IsEmpty())
        return true;
    const matVector3& lo = box.GetMin();
    const matVector3& hi = box.GetMax();
    for (int i = 0; i < count; ++i) {
        const float* p = planes[i];
        // Picks the corner farthest along the plane normal; if even that one is behind, the whole
        // box is. With the plane (1, 0, 0, -10), a box reaching x = 8 gives -2 and is outside,
        // while one reaching x = 12 gives 2 and passes.
        const float x = p[0] >= 0.0f ? hi.x : lo.x;
        const float y = p[1] >= 0.0f ? hi.y : lo.y;
        const float z = p[2] >= 0.0f ? hi.z : lo.z;
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0.0f)
            return true;
    }
    return false;
}

D3DXMATRIX ToD3DX(const matMatrix4x4& m) { return *matD3DX(&m); }

// Whether a layer texture can be drawn now; one whose load ended without a
// texture is `failed`.
bool TextureReady(const effTexture& texture, bool& failed)
{
    failed = false;
    effTextureImpl* t = texture.Get();
    // No texture at all is not a failure: the caller skips the layer this time but leaves its
    // hasAlpha flag on.
    if (!t)
        return false;
    if (t->IsPending())
        return false;
    if (!t->IsLoaded()) {
        failed = true;
        return false;
    }
    return true;
}

} // namespace

// --- layers ------------------------------------------------------------------

bool TerrainGeoPieceClient::MatchLayer::operator()(const QuadNode* node) const
{
    const TerrainLoaderClient::RenderData* r = node ? node->renderData : nullptr;
    if (!r)
        return false;
    // Keeps the search inside the fixed array whatever count the chunk carries.
    const int32_t count = std::clamp<int32_t>(r->maskCount, 0, TerrainLoaderClient::RenderData::kMaxTexLayers);
    // The binary search needs the chunk's mask indices in ascending order; an unsorted list would
    // make layers vanish from some chunks.
    return std::binary_search(r->maskIndices, r->maskIndices + count, m_mask);
}

// The piece does not own the quadtree, so the root must be taken away with SetRoot(nullptr) before
// the piece is destroyed.
TerrainGeoPieceClient::~TerrainGeoPieceClient() { MV_INVARIANT(m_root == NULL); }

void TerrainGeoPieceClient::SetNumLayers(int count)
{
    // A negative count becomes 0. Added records start with identity matrices and no alpha, and a
    // resize may invalidate references handed out by ModifyLayer.
    m_layers.resize(size_t(std::max(count, 0)));
}

TerrainLayerRecord& TerrainGeoPieceClient::ModifyLayer(int i)
{
    MV_REQUIRE(i>=0 && i<GetNumLayers());
    if (m_layers.empty())
        m_layers.resize(1);
    // Past the contract check an index out of range is clamped, so 5 with three layers gives
    // record 2. With no layers, the record created above is returned.
    return m_layers[size_t(std::clamp(i, 0, GetNumLayers() - 1))];
}

IDirect3DIndexBuffer9* TerrainGeoPieceClient::GetDynamicIndexBuffer() { return s_dynamicIB; }

// --- drawing -----------------------------------------------------------------

int TerrainGeoPieceClient::Submit(gfxDisplayList* list)
{
    // Kept for DrawPrimitives, which gets no view of its own. Without a view it draws in RM_NORMAL
    // and culls nothing by planes.
    m_view = list ? list->GetView() : nullptr;
    return gfxGeometryPiece::Submit(list);
}

int TerrainGeoPieceClient::Render(gfxDisplayListEntry* context)
{
    // An outline result is a plain line list with its own indices.
    if (m_faceType == gfxFaceLineList)
        return gfxGeometryPiece::Render(context);
    // DrawPrimitives only receives the device, so the entry with its effect, technique and lights
    // is handed over through this member.
    m_entry = context;
    gfxDevice* device = gfxDevice::Get();
    if (!device || !device->GetD3DDevice())
        return -1;
    // Registers once per device; without this test every render would add the observer again.
    if (s_observer.device != device) {
        device->AddObserver(&s_observer);
        s_observer.device = device;
    }
    // A failed creation leaves the pointer null, so a later render tries again.
    if (!s_dynamicIB) {
        IDirect3DIndexBuffer9* ib = nullptr;
        if (FAILED(device->GetD3DDevice()->CreateIndexBuffer(kDynamicIndexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                                             D3DPOOL_SYSTEMMEM, &ib, nullptr)) ||
            !ib)
            return -1;
        s_dynamicIB = ib;
    }
    const int result = gfxGeometryPiece::Render(context);
    // The merged draws read the dynamic buffer from its start; the next
    // piece must bind its own indices again.
    device->GetD3DDevice()->SetIndices(s_dynamicIB);
    gfxStreamState& streams = gfxStreamState::Get();
    streams.indexBuffer = nullptr;
    streams.startIndex = 0;
    return result;
}

// Descends while nodes have a radius; a zero radius ends the branch. The bounding sphere rejects
// whole subtrees cheaply, and the tighter box is tested only on nodes with render data. Such a
// node stands for its whole subtree, so its children are not visited. With a plane count of 0 the
// planes pointer is not read.
void TerrainGeoPieceClient::CullNode(const float (*planes)[4], int planeCount, QuadNode* node,
                                     std::vector<QuadNode*>& out)
{
    while (node && node->radius != 0.0f) {
        if (planeCount > 0 && phyIntersectTest::ClassifySphere(planes, planeCount, node->centre, node->radius) == -1)
            return;
        if (node->renderData) {
            if (!BoxOutside(planes, planeCount, node->renderData->bounds))
                out.push_back(node);
            return;
        }
        if (node->IsLeaf())
            return;
        for (int i = 0; i < 3; ++i)
            CullNode(planes, planeCount, node->children[i], out);
        // The fourth child continues in this loop instead of recursing, which keeps the same child
        // order with one call less per level.
        node = node->children[3];
    }
}

// Gathers adjoining index ranges into a run and copies it only when the next range does not adjoin
// or the batch is full. With chunks of 3000 triangles at indices 0, 9000 and 18000, the first two
// form one run of 6000; the third would make 9000, so 18000 indices are copied and drawn, and the
// third starts a new batch.
int TerrainGeoPieceClient::MergeDrawCalls(const std::vector<QuadNode*>& visible, const std::vector<uint16_t>& indices,
                                          const QuadNode::Pred* pred, gfxDevice* device)
{
    IDirect3DIndexBuffer9* ib = s_dynamicIB;
    uint16_t* dstIB = nullptr;
    size_t written = 0;  // indices of the current batch in the buffer
    bool gathered = false;
    size_t a = 0, b = 0; // the run of the piece's indices not yet copied
    uint32_t c = 0;      // triangles of the batch, the run included
    // Locks at the first copy of a batch and stays locked until draw. If the lock fails nothing is
    // written, so draw finds no triangles to issue.
    const auto lock = [&]() {
        if (!dstIB) {
            void* p = nullptr;
            if (ib && SUCCEEDED(ib->Lock(0, kDynamicIndexBytes, &p, 0)))
                dstIB = static_cast<uint16_t*>(p);
            MV_ENSURE(dstIB);
        }
        return dstIB != nullptr;
    };
    const auto copyRun = [&]() {
        if (b > a && lock()) {
            std::memcpy(dstIB + written, indices.data() + a, (b - a) * sizeof(uint16_t));
            written += b - a;
        }
    };
    const auto draw = [&]() {
        // The buffer must be unlocked before the device draws from it.
        if (dstIB) {
            ib->Unlock();
            dstIB = nullptr;
        }
        const uint32_t numTris = uint32_t(written / 3);
        MV_ENSURE(s_volatileIBSize >= numTris*3);
        if (numTris > 0 && device)
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, numTris, 0, 0);
        // The next batch overwrites the buffer from its start.
        written = 0;
    };
    for (QuadNode* node : visible) {
        const TerrainLoaderClient::RenderData* r = node ? node->renderData : nullptr;
        if (!r || (pred && !(*pred)(node)))
            continue;
        // A chunk past one batch is reported and drawn in several, never
        // past the buffer.
        if (!(r->triangleCount < kMaxBatchTriangles))
            detail::ContractFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, "MV_ENSURE",
                                   "node->m_renderData->m_numTris < maxPrims");
        // Both ends are clamped to the index copy, so a stale range cannot read past it; the loop
        // below also drops a trailing part of fewer than three indices.
        size_t first = std::min<size_t>(r->firstIndex, indices.size());
        const size_t end = std::min<size_t>(first + size_t(r->triangleCount) * 3, indices.size());
        while (end - first >= 3) {
            // An oversized chunk is cut here: 20000 triangles become pieces of 8000, 8000 and
            // 4000, each drawn as its own batch because the sum would exceed the limit.
            const uint32_t n = uint32_t(std::min<size_t>((end - first) / 3, kMaxBatchTriangles));
            if (!gathered) {
                gathered = true;
                a = first;
                b = first + size_t(n) * 3;
                c = n;
            } else if (first == b && c + n <= kMaxBatchTriangles) {
                b += size_t(n) * 3;
                c += n;
            } else {
                copyRun();
                // The pending run already counts in c, so it has to be copied before this test
                // leads to a draw.
                if (c + n > kMaxBatchTriangles) {
                    draw();
                    c = n;
                } else {
                    c += n;
                }
                a = first;
                b = first + size_t(n) * 3;
            }
            first += size_t(n) * 3;
        }
    }
    if (!gathered)
        return 0;
    // The last run is still uncopied when the loop ends.
    copyRun();
    draw();
    return 0;
}

// Must follow Render, which supplies the entry and the index buffer. The result is that of the
// base pass.
int TerrainGeoPieceClient::DrawPrimitives(gfxDevice* device)
{
    if (m_faceType == gfxFaceLineList)
        return gfxGeometryPiece::DrawPrimitives(device);
    gfxDisplayListEntry* entry = m_entry;
    // Cleared at once so that a later call cannot use an entry from an earlier render.
    m_entry = nullptr;
    if (!m_root || !m_index.IsValid() || !s_dynamicIB)
        return -1;
    const int mode = m_view ? m_view->GetRenderMode() : RM_NORMAL;
    if (m_layers.empty() && mode != RM_SHADOWMAP)
        return 0;
    // The entry's effect takes precedence over the piece's own.
    effEffectImpl* impl = entry && entry->effect ? entry->effect : m_effect.GetImpl();
    effDeviceEffect* effect = impl ? impl->GetDeviceEffect() : nullptr;
    if (!effect)
        return -1;
    // The two texture parameters are required; the matrices looked up below are optional and
    // skipped when absent.
    const int alphaTex = impl->FindParameter("gAlphaTex");
    const int layTex = impl->FindParameter("gLayTex");
    if (alphaTex < 0 || layTex < 0)
        return -1;
    const int alphaMat = impl->FindParameter("gAlphaMat");
    const int layMat = impl->FindParameter("gLayMat");
    effTechnique* technique = entry && entry->technique
                                  ? entry->technique
                                  : impl->SelectTechnique(mode, m_view ? m_view->GetLODDistance() : 0.0f);
    if (!technique || technique->passes.empty())
        return -1;
    effect->SetTechnique(technique);
    effect->SetParameterBlock(impl->GetBlock());
    effect->Begin(D3DXFX_DONOTSAVESHADERSTATE);
    // Shadow maps may come without layers, so record 0 is read only in the other modes, where the
    // check above ensured it exists.
    if (mode != RM_SHADOWMAP) {
        impl->SetTexture(alphaTex, m_layers[0].alphaTexture.Get());
        if (alphaMat >= 0)
            impl->SetMatrixParameter(alphaMat, ToD3DX(m_alphaTransform));
    }
    s_visible.clear();
    if (m_view) {
        m_view->UpdateFrustum();
        const auto& planes = m_view->GetWorldPlanes();
        // The cast relies on each plane being four consecutive floats.
        CullNode(reinterpret_cast<const float(*)[4]>(planes.data()), int(planes.size()), m_root, s_visible);
    } else {
        CullNode(nullptr, 0, m_root, s_visible);
    }
    effect->SetParameterBlock(impl->GetBlock());
    effect->BeginPass(0);
    effDeviceEffect::CommitActiveChanges();
    const int result = MergeDrawCalls(s_visible, m_indexCopy, nullptr, device);
    effect->EndPass();
    // Other modes, such as shadow maps and overdraw, end with the base pass.
    if (mode == RM_NORMAL || mode == RM_DEFERREDLIGHTING) {
        // Layers write to target 0 alone; the other three are bound again after the effect has
        // ended.
        if (mode == RM_DEFERREDLIGHTING && m_view)
            for (int target = 1; target < 4; ++target)
                m_view->UnbindRenderTarget(target);
        // A one-pass technique's pass serves the layers too.
        const int pass = std::min<int>(1, int(technique->passes.size()) - 1);
        if (mode == RM_NORMAL && entry && entry->lightTriage) {
            entry->lightTriage->BeginPasses(technique, false);
            entry->lightTriage->SetCurrent(technique->passes[size_t(pass)]);
            effDeviceEffect::CommitActiveChanges();
        }
        effect->BeginPass(pass);
        MatchLayer match;
        // Record 0 was the base pass, so painted layers start at 1.
        for (size_t i = 1; i < m_layers.size(); ++i) {
            TerrainLayerRecord& layer = m_layers[i];
            if (!layer.hasAlpha)
                continue;
            bool failed = false;
            if (!TextureReady(layer.layerTexture, failed)) {
                // Off until the next hand-over; one still loading waits.
                if (failed)
                    layer.hasAlpha = false;
                continue;
            }
            match.SetMask(layer.maskIndex);
            impl->SetTexture(alphaTex, layer.alphaTexture.Get());
            impl->SetTexture(layTex, layer.layerTexture.Get());
            if (layMat >= 0)
                impl->SetMatrixParameter(layMat, ToD3DX(layer.layerMatrix));
            // Parameters changed inside an open pass reach the device only with a commit, so it
            // has to come after them and before the draw.
            effDeviceEffect::CommitActiveChanges();
            MergeDrawCalls(s_visible, m_indexCopy, &match, device);
        }
        effect->EndPass();
    }
    effect->End();
    if (mode == RM_DEFERREDLIGHTING && m_view)
        m_view->BindRenderTargets();
    return result;
}

// --- the alpha-texture pool ------------------------------------------------

AlphaMaskMgr& AlphaMaskMgr::Instance()
{
    static AlphaMaskMgr instance;
    return instance;
}

// With the size at 0, textures still lent out no longer match and ReturnTexture will not take them
// back into the pool.
void AlphaMaskMgr::Drop()
{
    m_width = m_height = 0;
    m_free.clear();
    // The next pool (perhaps on another device) starts again from the best format.
    m_format = D3DFMT_A8;
    if (m_registered) {
        // Unregisters from the remembered device, since the current one may be another.
        if (m_device)
            m_device->RemoveObserver(this);
        m_device = nullptr;
        m_registered = false;
    }
}

void AlphaMaskMgr::Configure(int32_t count, int32_t width, int32_t height)
{
    // Without a registration the pool is rebuilt even at the same size, as nothing would have
    // reported the device's end.
    if (m_registered && width == m_width && height == m_height)
        return;
    // Has to come before the new size is stored, because it zeroes both dimensions.
    Drop();
    m_width = width;
    m_height = height;
    AllocateTextures(count);
    if (gfxDevice* device = gfxDevice::Get()) {
        device->AddObserver(this);
        m_device = device;
        m_registered = true;
    }
}

void AlphaMaskMgr::AllocateTextures(int32_t count)
{
    if (m_width <= 0 || m_height <= 0)
        return;
    const uint32_t flags = effTextureFlags::Texture2D | effTextureFlags::KeepSize;
    for (int32_t i = 0; i < count; ++i) {
        effTexture texture;
        bool made = texture.Create(m_width, m_height, m_format, 0, flags, D3DPOOL_MANAGED) == 0;
        // The fallback is kept in m_format, so once A8 fails, later textures start directly with
        // the next format until Drop resets it. The managed pool lets the textures survive a
        // device loss, so only the device's destruction is observed.
        if (!made && m_format == D3DFMT_A8) {
            m_format = D3DFMT_A8L8;
            made = texture.Create(m_width, m_height, m_format, 0, flags, D3DPOOL_MANAGED) == 0;
        }
        if (!made && m_format == D3DFMT_A8L8) {
            m_format = D3DFMT_A4R4G4B4;
            made = texture.Create(m_width, m_height, m_format, 0, flags, D3DPOOL_MANAGED) == 0;
        }
        if (!made)
            return;
        MV_ENSURE(texture.IsValid());
        m_free.insert(m_free.begin(), texture);
    }
}

effTexture AlphaMaskMgr::TakeTexture()
{
    // An exhausted pool grows by one texture; with no size configured that makes none, and the
    // caller gets an empty handle.
    if (m_free.empty())
        AllocateTextures(1);
    if (m_free.empty())
        return effTexture();
    effTexture texture = m_free.front();
    m_free.erase(m_free.begin());
    return texture;
}

void AlphaMaskMgr::ReturnTexture(effTexture& texture)
{
    if (texture.IsValid() && texture->GetWidth() == m_width && texture->GetHeight() == m_height &&
        texture->GetFormat() == m_format)
        m_free.push_back(texture);
    // The caller's handle is emptied whether or not the pool kept the texture.
    texture.Reset();
}

void AlphaMaskMgr::OnDestroyDevice()
{
    if (m_registered)
        Drop();
}

}  // namespace Morvane
