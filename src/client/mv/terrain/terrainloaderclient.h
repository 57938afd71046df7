#pragma once
// The worker thread behind the game's terrain display: it copies a window of
// samples around the camera into one of two alternating height fields, builds
// one coverage mask per group of same-texture layers, a restricted quadtree
// with level-of-detail rings, and tessellates it without cracks into one
// vertex list and one 16-bit index list with culling chunks. It never touches
// the device.
//
// Lock order: state mutex before tree mutex. The main thread only try-locks
// the state mutex; a newer camera position aborts a running build through the
// abort flag, without waiting for any lock.
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matVector3.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "shared/mv/terrain/terrainsample.h"
#include "shared/mv/thread/thread.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class gfxBody;

namespace Morvane {

class TerrainGeoPieceClient;
class TerrainVisualizerClient;
class TerrainManagerClient;

// Position and normal, 24 bytes.
struct TerrainVertex {
    matVector3 position;
    matVector3 normal;
};

class TerrainLoaderClient : public Thread {
public:
    enum State : int32_t { kStateIdle = 1, kStateBuilding = 2, kStateReady = 3 };
    enum Flag { kFlagKeepAwake = 0, kFlagOutlines = 1 };
    enum ResultKind : int32_t { kResultTriangles = 0, kResultOutlines = 1 };
    // The vertex list is indexed with 16 bits.
    static constexpr uint32_t kMaxVertices = 65535;
    static constexpr int32_t kMaxWindow = 700;

    struct RenderData {
        // Every mask but the base may be painted in one chunk.
        static constexpr int32_t kMaxTexLayers = 256;
        uint32_t firstIndex = 0;
        uint32_t triangleCount = 0;
        uint8_t maskIndices[kMaxTexLayers] = {};
        int32_t maskCount = 0;
        phyBoundingBox bounds;
        void AddTexLayer(uint32_t mask);
    };

    struct QuadNode {
        class Pred {
        public:
            virtual ~Pred() = default;
            virtual bool operator()(const QuadNode* node) const = 0;
        };
        QuadNode* parent = nullptr;
        QuadNode* children[4] = {nullptr, nullptr, nullptr, nullptr};
        RenderData* renderData = nullptr;
        matVector3 centre{0.0f, 0.0f, 0.0f};
        float radius = -1.0f;
        uint16_t x = 0, z = 0, width = 0, height = 0;
        uint16_t level = 0;
        bool IsLeaf() const { return children[0] == nullptr; }
    };

    struct LODRegion {
        uint16_t x0, z0, x1, z1;
        float threshold;
    };

    struct HeightFieldVertex {
        TerrainSample sample;
        matVector3 normal;
    };

    class LoadedHeightField {
    public:
        LoadedHeightField();
        ~LoadedHeightField();
        bool IsInitialized() const { return m_vertices != nullptr && m_initialized; }
        int32_t GetWidth() const;
        int32_t GetHeight() const;
        TerrainPoint GetOrigin() const;
        TerrainPoint GetMax() const { return TerrainPoint(m_maxX, m_maxZ); }
        bool Contains(int32_t x, int32_t z) const
        {
            return x >= m_minX && x <= m_maxX && z >= m_minZ && z <= m_maxZ;
        }
        // The vertex of a global sample point inside the field.
        const HeightFieldVertex& At(int32_t x, int32_t z) const
        {
            return m_vertices[size_t(z - m_minZ) * size_t(m_width) + size_t(x - m_minX)];
        }
        HeightFieldVertex& At(int32_t x, int32_t z)
        {
            return m_vertices[size_t(z - m_minZ) * size_t(m_width) + size_t(x - m_minX)];
        }
        LoadedHeightField(const LoadedHeightField&) = delete;
        LoadedHeightField& operator=(const LoadedHeightField&) = delete;

    private:
        friend class TerrainLoaderClient;
        int32_t m_width = -1;
        int32_t m_height = -1;
        bool m_initialized = false;
        int32_t m_capacity = 0;
        HeightFieldVertex* m_vertices = nullptr;
        int32_t m_minX = 0, m_minZ = 0;
        int32_t m_maxX = -1, m_maxZ = -1;
    };

    struct AlphaMask {
        int32_t size = 0;
        bool used = false;
        uint8_t* data = nullptr;
        uint8_t GetData(int32_t offset) const;
        void SetData(int32_t offset, uint8_t value);
    };

    // Builds one result: the sample points mapped to vertex indices.
    class TessellatorHelper {
    public:
        TessellatorHelper(std::vector<TerrainVertex>& vertices, std::vector<uint16_t>& indices)
            : m_vertices(vertices), m_indices(indices)
        {
        }
        uint16_t GetOrAddVertex(uint16_t x, uint16_t z);
        // -1 when the point is not mapped.
        int32_t Find(uint16_t x, uint16_t z) const;
        size_t GetCount() const { return m_count; }
        void BuildVerts(const LoadedHeightField& field, int32_t originX, int32_t originZ, bool normals);
        void Clear();

    private:
        // An open-addressed table of points packed as x << 16 | z, at most
        // half full; every leaf corner and triangle asks it once or more.
        struct Slot {
            uint32_t point;
            uint16_t index;
            bool used;
        };
        static constexpr size_t kFirstSlots = 256;
        size_t SlotOf(uint32_t point) const;
        void Grow();
        std::vector<Slot> m_slots;
        size_t m_count = 0;
        std::vector<TerrainVertex>& m_vertices;
        std::vector<uint16_t>& m_indices;
    };

    explicit TerrainLoaderClient(TerrainVisualizerClient* visualizer);
    ~TerrainLoaderClient() override;

    void Stop();
    // With the state mutex held.
    void SetCameraPosition(const matVector3& position, bool force);
    void RequestRebuild(const matVector3& position);
    bool IsCameraChanged();
    matVector3 GetBuildPosition();
    // Bits 0 and 1; others raise the bitset's out-of-range error.
    void SetFlag(int bit, bool value);
    bool TestFlag(int bit);
    int32_t GetState() const { return m_state.load(); }
    bool IsAborted() const { return m_abort.load() == 1; }

    std::mutex& GetStateMutex() { return m_stateMutex; }
    std::mutex& GetTreeMutex() { return m_treeMutex; }

    // The thread's passes, callable on their own.
    void Reset();
    void Build();
    int32_t LoadHeightFieldAndMasks(int32_t minX, int32_t minZ, int32_t width, int32_t height);
    void LoadHeightField(LoadedHeightField& field, TerrainPoint minimum, TerrainPoint maximum,
                         const LoadedHeightField& old);
    int32_t AllocateAlphaMasks(int32_t width, int32_t height);
    int32_t BuildChannelMap();
    void AccumulateMask(int32_t channel, int32_t x, int32_t z, int32_t value);

    // The quadtree.
    QuadNode* BuildQuadtree(int32_t minX, int32_t minZ, int32_t width, int32_t height);
    void BuildRenderData(QuadNode* root);
    bool ShouldSplitNode(const QuadNode* node) const;
    float ComputeNodeVariance(const QuadNode* node) const;
    float GetSplitThreshold(const QuadNode* node) const;
    static void FreeTree(QuadNode* root);

    // What a finished build left, read in state 3 with the state mutex held
    // (or by the loader's own thread).
    const std::vector<TerrainVertex>& GetVertices() const { return m_vertices; }
    const std::vector<uint16_t>& GetIndices() const { return m_indices; }
    const phyBoundingBox& GetBounds() const { return m_bounds; }
    int32_t GetResultKind() const { return m_resultKind; }
    QuadNode* GetPendingRoot() const { return m_pendingRoot; }
    const std::vector<LODRegion>& GetLODRegions() const { return m_lodRegions; }
    const std::vector<AlphaMask>& GetAlphaMasks() const { return m_alphaMasks; }
    int32_t GetMaskWidth() const { return m_maskWidth; }
    int32_t GetMaskHeight() const { return m_maskHeight; }
    int32_t GetMaskOfChannel(int32_t channel) const { return m_channelToMask[channel & 0xFF]; }
    uint8_t GetFirstChannelOfMask(int32_t mask) const { return m_maskToChannel[mask & 0xFF]; }
    const matMatrix4x4& GetAlphaTransform() const { return m_alphaTransform; }
    const LoadedHeightField& GetHeightField() const { return m_fields[m_current]; }
    TerrainPoint GetOriginSample() const { return m_originSample; }
    TerrainPoint GetCameraSample() const { return m_cameraSample; }
    float GetSampleSpacing() const { return m_spacing; }
    TerrainVisualizerClient* GetVisualizer() const { return m_visualizer; }

    // The hand-over, on the main thread. TryTakeGeometry makes the piece
    // when the slot is empty and takes a finished result by try-lock only.
    static constexpr const char* kEffectName = "MVTerrainClient.fx";
    static constexpr const char* kOutlineEffectName = "MVToolLine.fx";
    bool TryTakeGeometry(TerrainGeoPieceClient*& slot);
    // In state 3 with the state mutex held; the loader returns to state 1.
    void TakeGeometry(TerrainGeoPieceClient* piece);
    void BuildPieceGeometry(TerrainGeoPieceClient* piece);
    void BuildOutlinePiece(TerrainGeoPieceClient* piece);
    // The masks into pooled alpha textures and the layers' textures; true.
    bool BuildGeometryTextures(TerrainGeoPieceClient* piece);
    bool UploadBuffers(TerrainGeoPieceClient* piece);
    // The piece's root goes back to the loader; the piece is deleted.
    void ReleasePiece(TerrainGeoPieceClient*& slot);
    // The engine body the piece is shown in (none before the first hand-over).
    gfxBody* GetBody() const { return m_body; }

    TerrainLoaderClient(const TerrainLoaderClient&) = delete;
    TerrainLoaderClient& operator=(const TerrainLoaderClient&) = delete;

protected:
    void ThreadMain() override { Run(); }

private:
    void Run();
    void AbortBuild();
    void BuildLODRegions(int32_t minX, int32_t minZ, int32_t width, int32_t height, float scale);
    size_t CountLeafCorners(const QuadNode* root) const;
    void SplitRecursive(QuadNode* node);
    void SplitNode(QuadNode* node);
    void BalanceNode(QuadNode* node);
    // The first leaf across the edge (0 high z, 1 high x, 2 low x, 3 low z)
    // more than one level coarser than the leaf; null when there is none.
    QuadNode* FindCoarseNeighbour(const QuadNode* leaf, int edge) const;
    void AddLeafCorners(const QuadNode* node, TessellatorHelper& helper) const;
    void Triangulate(QuadNode* node, bool inChunk, TessellatorHelper& helper);
    void EmitLeafTriangles(const QuadNode* leaf, TessellatorHelper& helper);
    void EmitTriangleFan(uint16_t a, uint16_t b, uint16_t c, int32_t m1, int32_t m2);
    void EmitTriangle(uint16_t a, uint16_t b, uint16_t c);
    void ComputeNormals(QuadNode* node);
    void ComputeNodeBounds(QuadNode* node, phyBoundingBox& box);
    void AssignMasks(QuadNode* node);
    float HeightAt(int32_t x, int32_t z) const;
    void CurrentQualityFactors(float& range, float& detail) const;
    void RetireRoot(QuadNode* root);

    std::mutex m_stateMutex;
    std::mutex m_treeMutex;
    TerrainVisualizerClient* m_visualizer;
    std::atomic<int32_t> m_stop{0};
    std::atomic<int32_t> m_abort{0};
    std::atomic<int32_t> m_state{0};
    float m_spacing = 0.0f;
    std::bitset<2> m_flags;
    std::vector<LODRegion> m_lodRegions;
    int32_t m_maskWidth = 0;
    int32_t m_maskHeight = 0;
    std::vector<AlphaMask> m_alphaMasks;
    uint8_t* m_maskStorage = nullptr;
    int32_t m_channelToMask[256];
    uint8_t m_maskToChannel[256];
    matMatrix4x4 m_alphaTransform;
    matVector3 m_requestedPosition{0.0f, 0.0f, 0.0f};
    float m_rangeFactor = -1.0f;
    float m_detailFactor = -1.0f;
    // The visualiser's far distance, taken on the main thread with the
    // camera: the loader never reads the visualiser's settings itself.
    float m_requestedFar = TerrainVisualizer::kDefaultFarDistance;
    matVector3 m_buildPosition;
    bool m_cameraChanged = false;
    matVector3 m_originPosition{0.0f, 0.0f, 0.0f};
    TerrainPoint m_originSample{-1, -1};
    TerrainPoint m_cameraSample{-1, -1};
    LoadedHeightField m_fields[2];
    int32_t m_current = 0;
    phyBoundingBox m_bounds;
    std::vector<TerrainVertex> m_vertices;
    std::vector<uint16_t> m_indices;
    int32_t m_resultKind = kResultTriangles;
    QuadNode* m_pendingRoot = nullptr;
    std::vector<QuadNode*> m_retiredRoots;
    // Scratch of the balancing pass, kept between calls: it looks across a
    // leaf's edges four times a leaf or more.
    mutable std::vector<const QuadNode*> m_edgeStack;
    // A balancing pass of this tree left a leaf unbalanced.
    bool m_balanceCut = false;
    gfxBody* m_body = nullptr;
    // The quality factors taken with the position being built.
    float m_buildRange = -1.0f;
    float m_buildDetail = -1.0f;
};

}  // namespace Morvane
