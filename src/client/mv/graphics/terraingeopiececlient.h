#pragma once
// The piece that draws the game's terrain ('TPCC'): it renders itself
// completely through its render set-up and draw operations. A base pass
// covers every visible chunk of the loader's quadtree, then one pass per
// painted layer covers only the chunks that list the layer, blending the
// layer's texture through its alpha texture. Chunks whose index ranges follow
// each other are drawn as one batch through a shared dynamic index buffer.
// Its alpha textures come from a process-wide pool of textures of the current
// mask size, in the first of A8, A8L8 and A4R4G4B4 the device can make. Main
// thread only.
#include "client/mv/terrain/terrainloaderclient.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/math/matMatrix4x4.h"

#include <cstdint>
#include <vector>

struct IDirect3DIndexBuffer9;

namespace Morvane {

// One per alpha mask: the base (layer 0) and one per group of channels.
struct TerrainLayerRecord {
    matMatrix4x4 layerMatrix = matMatrix4x4::Identity;
    effTexture layerTexture;
    effTexture alphaTexture;
    bool hasAlpha = false;
    uint8_t maskIndex = 0;
};

class TerrainGeoPieceClient : public gfxGeometryPiece {
public:
    using QuadNode = TerrainLoaderClient::QuadNode;
    static constexpr uint32_t kTypeTag = 0x54504343u; // 'TPCC'
    // One batch of the shared dynamic index buffer.
    static constexpr uint32_t kMaxBatchTriangles = 8000;
    static constexpr uint32_t kDynamicIndexBytes = kMaxBatchTriangles * 3 * 2;

    // Accepts the chunks whose render data lists one mask.
    class MatchLayer : public QuadNode::Pred {
    public:
        explicit MatchLayer(uint8_t mask = 0) : m_mask(mask) {}
        void SetMask(uint8_t mask) { m_mask = mask; }
        bool operator()(const QuadNode* node) const override;

    private:
        uint8_t m_mask;
    };

    TerrainGeoPieceClient() = default;
    ~TerrainGeoPieceClient() override;

    uint32_t GetTypeTag() const override { return kTypeTag; }
    int Submit(gfxDisplayList* list) override;
    // Binds the vertex buffer and the effect's transforms, then makes the
    // shared dynamic index buffer the device's index source.
    int Render(gfxDisplayListEntry* context) override;
    // The base pass and the layer passes: 0, or -1 without a root, an index
    // buffer or the effect's texture parameters.
    int DrawPrimitives(gfxDevice* device) override;

    // The quadtree root and the indices it was tessellated into: the
    // triangles are read from this copy when chunks are merged.
    QuadNode* GetRoot() const { return m_root; }
    void SetRoot(QuadNode* root) { m_root = root; }
    std::vector<uint16_t>& GetIndexCopy() { return m_indexCopy; }
    void SetNumFaces(int32_t count) { m_numFaces = count; }

    const matMatrix4x4& GetAlphaTransform() const { return m_alphaTransform; }
    void SetAlphaTransform(const matMatrix4x4& m) { m_alphaTransform = m; }
    int GetNumLayers() const { return int(m_layers.size()); }
    void SetNumLayers(int count);
    TerrainLayerRecord& ModifyLayer(int i);
    gfxView* GetView() const { return m_view; }

    // The chunks below `node` not wholly outside the planes (normals
    // inward), in the tree's order.
    static void CullNode(const float (*planes)[4], int planeCount, QuadNode* node, std::vector<QuadNode*>& out);
    // Draws the visible chunks the predicate accepts (all without one) in
    // batches of at most kMaxBatchTriangles triangles, copying each run of
    // consecutive index ranges as one block. Always 0.
    static int MergeDrawCalls(const std::vector<QuadNode*>& visible, const std::vector<uint16_t>& indices,
                              const QuadNode::Pred* pred, gfxDevice* device);
    // The shared dynamic index buffer (null before the first render and
    // after a device loss).
    static IDirect3DIndexBuffer9* GetDynamicIndexBuffer();

private:
    matMatrix4x4 m_alphaTransform = matMatrix4x4::Identity;
    gfxView* m_view = nullptr;
    QuadNode* m_root = nullptr;
    std::vector<TerrainLayerRecord> m_layers;
    std::vector<uint16_t> m_indexCopy;
    gfxDisplayListEntry* m_entry = nullptr;
};

class AlphaMaskMgr : public gfxDevice::Observer {
public:
    static AlphaMaskMgr& Instance();

    // Keeps the pool when the size is unchanged; otherwise drops it and
    // makes count textures of the new size.
    void Configure(int32_t count, int32_t width, int32_t height);
    // Stops at the first texture no format can be made for.
    void AllocateTextures(int32_t count);
    // An empty handle when none can be made.
    effTexture TakeTexture();
    // Kept only when it still has the pool's size and format.
    void ReturnTexture(effTexture& texture);
    void OnDestroyDevice() override;

    D3DFORMAT GetFormat() const { return m_format; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    size_t GetFreeCount() const { return m_free.size(); }
    bool IsRegistered() const { return m_registered; }

private:
    void Drop();

    std::vector<effTexture> m_free;
    int32_t m_width = 0;
    int32_t m_height = 0;
    D3DFORMAT m_format = D3DFMT_A8;
    bool m_registered = false;
    // The device registered with, which need not be the current one.
    gfxDevice* m_device = nullptr;
};

} // namespace Morvane
