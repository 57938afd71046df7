#pragma once
// One terrain: its extents, its sample grid cut into pieces, the cache of
// loaded pieces under a byte limit and the names of its files. Queries may
// come from any thread; Initialize and Free only while nobody else uses it.
#include "ostrel2/math/matVector2.h"
#include "ostrel2/math/matVector3.h"
#include "shared/mv/terrain/terrainpiece.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

class assId;
class stoFile;

namespace Morvane {

class TerrainPatch;

class TerrainManagerBase {
public:
    struct InitParams {
        uint32_t cacheLimit = 0;
        uint32_t terrainId = 0;
        int32_t terrainNumber = 0;
    };

    // Called with each piece, or with none when a piece cannot be had; false stops.
    class PieceFunctor {
    public:
        virtual ~PieceFunctor() = default;
        virtual bool operator()(TerrainPiece* piece) = 0;
    };

    // What an edit patch may read of the manager while it initialises itself.
    // Every sample read locks its piece for that read only.
    class ProtectedInterface {
    public:
        float GetSampleSpacing() const { return m_pManager->GetSampleSpacing(); }
        const matVector3& GetMin() const { return m_pManager->GetMin(); }
        int32_t GetSamplesX() const { return m_pManager->GetSamplesX(); }
        int32_t GetSamplesZ() const { return m_pManager->GetSamplesZ(); }
        bool IsValidSample(const TerrainPoint& pt) const { return m_pManager->IsValidSample(pt); }
        float GetYQuantization(const TerrainPoint& pt) const { return m_pManager->GetYQuantization(pt); }
        bool GetSample(const TerrainPoint& pt, TerrainSample& out) const { return m_pManager->GetSample(pt, out); }
        bool GetSample(const TerrainPoint& pt, TerrainSampleCompressed& out) const
        {
            return m_pManager->GetSample(pt, out);
        }
        bool GetNormal(const TerrainPoint& pt, matVector3& normal) const { return m_pManager->GetNormal(pt, normal); }
        void ClampToRange(TerrainPoint& pt) const { m_pManager->ClampToRange(pt); }
        void ReadRect(const TerrainPoint& lo, const TerrainPoint& hi, TerrainSample* samples, uint8_t* read,
                      matVector3* normals) const
        {
            m_pManager->ReadRect(lo, hi, samples, read, normals);
        }
        TerrainPoint GetLocalPoint(const TerrainPoint& pt) const { return m_pManager->GetLocalPoint(pt); }
        // The manager's walk of a rectangle a piece at a time.
        template <class Visit>
        bool VisitSamples(const TerrainPoint& lo, const TerrainPoint& hi, Visit&& visit) const
        {
            return m_pManager->VisitSamples(lo, hi, std::forward<Visit>(visit));
        }

    private:
        friend class TerrainManagerBase;
        explicit ProtectedInterface(TerrainManagerBase* manager);
        TerrainManagerBase* m_pManager;
    };

    // The largest sides and counts a header may give: sample points and
    // piece ids stay well inside 32 bits.
    static constexpr int32_t kMaxPieceSide = 32768;
    static constexpr int64_t kMaxSamplesPerAxis = int64_t(1) << 30;
    static constexpr int64_t kMaxPieces = int64_t(1) << 30;
    static constexpr uint32_t kHeaderSize = 60;

    explicit TerrainManagerBase(bool writable = false);
    virtual ~TerrainManagerBase();

    virtual bool GetHeaderAssetId(uint32_t terrainId, int32_t terrainNumber, assId& out);
    virtual bool GetPieceAssetId(int32_t pieceId, assId& out);
    virtual bool GetOutputDirectory(std::string& out);

    // 0 success, 3 bad header data, 6 header unavailable.
    int Initialize(const InitParams& params);
    // The same over header bytes already at hand.
    int InitializeFromHeader(const uint8_t* data, size_t size, const InitParams& params);
    void Free();
    bool IsInitialized() const { return m_samplesX >= 0 && m_samplesZ >= 0; }
    bool IsWritable() const { return m_writable; }

    float GetSampleSpacing() const;
    const matVector3& GetMin() const;
    const matVector3& GetMax() const;
    int32_t GetPieceWidth() const;
    int32_t GetPieceHeight() const;
    uint32_t GetCacheSize() const;
    int32_t GetSamplesX() const { return m_samplesX; }
    int32_t GetSamplesZ() const { return m_samplesZ; }
    int32_t GetPiecesX() const { return m_piecesX; }
    int32_t GetPiecesZ() const { return m_piecesZ; }
    uint32_t GetTerrainId() const { return m_terrainId; }
    int32_t GetTerrainNumber() const { return m_terrainNumber; }

    bool IsValidSample(const TerrainPoint& pt) const
    {
        return pt.x >= 0 && pt.x < m_samplesX && pt.y >= 0 && pt.y < m_samplesZ;
    }
    bool IsInRange(const matVector2& rpt) const;
    bool IsInRange(const matVector3& pt) const;
    void ClampToRange(matVector3& pt) const;
    // Into the sample grid.
    void ClampToRange(TerrainPoint& pt) const;
    TerrainPoint GetSampleFloor(const matVector2& rpt) const;
    TerrainPoint GetSampleNearest(const matVector2& rpt) const;
    matVector2 GetSampleWorldXZ(const TerrainPoint& pt) const;
    int32_t GetPieceId(const TerrainPoint& pt) const
    {
        return (pt.x >> m_shiftX) + m_piecesX * (pt.y >> m_shiftY);
    }
    TerrainPoint GetLocalPoint(const TerrainPoint& pt) const { return TerrainPoint(pt.x & m_maskX, pt.y & m_maskY); }

    bool GetSample(const TerrainPoint& pt, TerrainSample& out);
    bool GetSample(const TerrainPoint& pt, TerrainSampleCompressed& out);
    float GetYQuantization(const TerrainPoint& pt);
    bool GetInterpolatedSample(float x, float z, TerrainSample& out);
    bool GetNormal(const TerrainPoint& pt, matVector3& normal);

    // Fills a patch that is not initialised yet; its answer becomes the
    // patch's initialised state.
    bool InitializePatch(TerrainPatch* patch);

    // Where the segment start-end first meets the ground: true with end moved
    // to the hit, false with end as given. Edges per step 0 tests every grid
    // edge and refines the hit; n tests every n-th edge. Without keepHoles a
    // hit on a hole (flag 0 clear) does not count.
    bool IntersectRay(const matVector3& start, matVector3& end, int edgesPerStep, bool keepHoles);

    void ForEachPieceRead(PieceFunctor& functor);
    void ForEachPieceWrite(PieceFunctor& functor);
    // Every loaded piece, least recently used first, under the cache mutex
    // and without references or piece locks.
    void ForEachCachedPiece(PieceFunctor& functor);

    // A referenced piece without its lock: its reference is dropped with
    // TerrainPiece::Release. The locking forms pair with one ReleasePiece.
    TerrainPiece* AcquirePiece(int32_t id);
    TerrainPiece* AcquirePieceRead(int32_t id);
    TerrainPiece* AcquirePieceWrite(int32_t id);
    // Unlocks the piece, then drops the reference.
    void ReleasePiece(TerrainPiece* piece);
    // Calls visit(piece, pt) for every point of the inclusive rectangle lo..hi
    // of grid points, a piece at a time with that piece read-locked (null
    // when it cannot be had): one acquisition per piece instead of one per
    // sample. A visit answering false ends the walk, and so the call's answer.
    template <class Visit>
    bool VisitSamples(const TerrainPoint& lo, const TerrainPoint& hi, Visit&& visit);
    // The samples of the inclusive rectangle lo..hi of grid points, row by
    // row, with read[i] telling whether sample i could be read (an unread one
    // is left as it was); with normals, also their normals as GetNormal makes
    // them (one that cannot be made is left as it was). A piece at a time.
    void ReadRect(const TerrainPoint& lo, const TerrainPoint& hi, TerrainSample* samples, uint8_t* read,
                  matVector3* normals);
    // Saves dirty pieces and empties the cache; waits for every borrower.
    void FlushCache();

    bool GetPieceFilename(int32_t pieceId, std::string& out);
    bool GetHeaderFilename(uint32_t terrainId, int32_t terrainNumber, std::string& out);
    // The 60-byte header of a terrain of 128 x 128-sample pieces; 0, or 6
    // when the file cannot be written.
    static int WriteHeader(TerrainManagerBase& manager, const matVector3& minimum, const matVector3& maximum,
                           float spacing, const InitParams& params);
    // The terrain id of a name "t%08x_...".
    static bool ParseTerrainId(const assId& name, uint32_t& terrainId);
    // "t%08x_".
    static std::string FilePrefix(uint32_t terrainId);

    TerrainManagerBase(const TerrainManagerBase&) = delete;
    TerrainManagerBase& operator=(const TerrainManagerBase&) = delete;

protected:
    // Reads the header after its marker word: 0, or 3 for bad data.
    int ReadHeader(stoFile& file);

private:
    // A node without its piece is being loaded: it is in the map, so other
    // askers wait for it, but not yet in the recency list.
    struct Node {
        int32_t id;
        Node* newer;
        Node* older;
        TerrainPiece* piece;
    };

    template <bool kWrite>
    void ForEachPiece(PieceFunctor& functor);
    // The cached node of the piece, waiting for another thread's load of it
    // or loading it here with the mutex let go meanwhile; null when the
    // piece cannot be had. Called and returns with `lock` held.
    Node* FindOrLoad(int32_t id, std::unique_lock<std::mutex>& lock);
    // Reads and unpacks a piece's file without touching the cache; missing
    // tells a piece without a file from one that cannot be read.
    TerrainPiece* LoadPiece(int32_t id, bool& missing);
    void RemoveFromCache(Node* node);
    void CheckCacheSize(bool takeMutex);
    bool ReduceCache(uint32_t bytes);
    bool SavePieceNode(Node* node);
    bool CreateDefaultPiece(int32_t id);
    void TouchNode(Node* node);
    void SpliceOut(Node* node);
    void ResetExtents();

    float m_spacing = 0.0f;
    float m_samplesPerUnit = 0.0f;
    matVector3 m_min{0.0f, 0.0f, 0.0f};
    matVector3 m_max{0.0f, 0.0f, 0.0f};
    int32_t m_samplesX = -1;
    int32_t m_samplesZ = -1;
    int32_t m_piecesX = -1;
    int32_t m_piecesZ = -1;
    int32_t m_pieceWidth = 0;
    int32_t m_pieceHeight = 0;
    int32_t m_shiftX = 0;
    int32_t m_shiftY = 0;
    int32_t m_maskX = 0;
    int32_t m_maskY = 0;
    uint32_t m_packedSampleSize = 0;
    uint32_t m_iCacheSize = 0;
    uint32_t m_cacheLimit = 0;
    uint32_t m_terrainId = 0;
    int32_t m_terrainNumber = 0;
    Node* m_pCachedPiecesBegin = nullptr;
    Node* m_pCachedPiecesEnd = nullptr;
    Node* m_pLastTouchedPiece = nullptr;
    std::unordered_map<int32_t, Node*> m_pieceMap;
    std::unordered_set<int32_t> m_missing;
    bool m_writable;
    std::mutex m_cacheMutex;
    // Told whenever a load ends; loads under way, under the mutex.
    std::condition_variable m_pieceLoaded;
    int32_t m_loadingPieces = 0;
};

template <class Visit>
bool TerrainManagerBase::VisitSamples(const TerrainPoint& lo, const TerrainPoint& hi, Visit&& visit)
{
    if (!IsInitialized() || m_pieceWidth <= 0 || m_pieceHeight <= 0)
        return true;
    for (int32_t z0 = lo.y; z0 <= hi.y;) {
        const int32_t z1 = std::min(hi.y, (z0 / m_pieceHeight + 1) * m_pieceHeight - 1);
        for (int32_t x0 = lo.x; x0 <= hi.x;) {
            const int32_t x1 = std::min(hi.x, (x0 / m_pieceWidth + 1) * m_pieceWidth - 1);
            const TerrainPoint corner(x0, z0);
            TerrainPiece* piece = IsValidSample(corner) ? AcquirePieceRead(GetPieceId(corner)) : nullptr;
            bool more = true;
            for (int32_t z = z0; z <= z1 && more; ++z)
                for (int32_t x = x0; x <= x1 && more; ++x)
                    more = visit(static_cast<const TerrainPiece*>(piece), TerrainPoint(x, z));
            ReleasePiece(piece);
            if (!more)
                return false;
            x0 = x1 + 1;
        }
        z0 = z1 + 1;
    }
    return true;
}

}  // namespace Morvane
