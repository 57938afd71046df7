/*
 * Serves terrain heights and normals from a grid of fixed-size pieces, each stored in its own file
 * and held in a size-limited cache. Initialize reads the header that fixes extents, spacing and
 * piece counts, and must succeed before samples are read; Free writes changed pieces back and
 * returns to the uninitialised state. A sample read picks the piece id, takes the piece through
 * AcquirePiece, which loads it on first use, copies the value out and gives the piece back with
 * ReleasePiece. The piece map, the set of missing ids and the list ordered by last use are shared
 * between threads under m_cacheMutex. Pieces nobody references are evicted from the least recently
 * used end, and dirty ones are saved first.
 */
#include "shared/mv/terrain/terrainmanagerbase.h"

#include "shared/mv/terrain/terrainpatch.h"

#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/memory/memSmallObjectPool.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace Morvane {

namespace {

constexpr uint64_t kCacheLogChannel = 0x20;
// One over 4095, so the terrain's height range divides into 4095 steps: a range of 819 units gives
// a step of about 0.2.
constexpr float kInverse4095 = 0.00024420026f;

void CacheLog(const char* text, const char* function)
{
    if (ShouldLog(LEVEL_WARNING, kCacheLogChannel))
        LogMessage(text, LEVEL_WARNING, "terrain/terrainmanagerbase", 0, function);
}

// Truncation toward zero, kept inside the integers for far or invalid inputs.
int32_t TruncateToSample(float v)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // up at the lower bound instead of reaching the cast, where it would be undefined.
    if (!(v > -1e9f))
        return -1000000000;
    if (v > 1e9f)
        return 1000000000;
    return int32_t(v);
}

bool IsPowerOfTwo(int32_t v)
{
    // Clearing the lowest set bit leaves zero only for a single bit: 128 & 127 is 0, 96 & 95 is
    // 64. Zero passes too, but ReadHeader has already refused sides below 1.
    return (v & (v - 1)) == 0;
}

// Stores the low byte first whatever the host's byte order, so 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* at, uint32_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

void PutF32(uint8_t* at, float f)
{
    uint32_t v;
    // The bit pattern is copied with memcpy because reading a float through an integer pointer
    // breaks the aliasing rules.
    std::memcpy(&v, &f, 4);
    PutU32(at, v);
}

// Loads an asset's bytes through the asset manager and drops it again.
class AssetBytes {
public:
    explicit AssetBytes(const assId& id) : m_id(id) { Load(); }
    void Load()
    {
        // Dropping the earlier binding first lets LoadPiece call Load a second time and pick up a
        // file it has just created.
        Release();
        if (m_handle.Bind(m_id, nullptr, 1) >= 0)
            m_data = m_handle.Lock();
    }
    ~AssetBytes() { Release(); }
    void Release()
    {
        // Has to be noted before the handle is released, since afterwards it no longer tells
        // whether there was an asset to unload.
        const bool had = m_handle.Base().IsBound();
        m_handle.Release();
        m_data = nullptr;
        // The piece keeps its own copy; the file's bytes are not cached twice
        // and a file written later is read afresh.
        if (had && assManager::GetInstance())
            assManager::GetInstance()->UnloadAsset(m_id);
    }
    const uint8_t* Data() const { return m_data ? m_data->GetData() : nullptr; }
    // A negative length counts as empty rather than turning into a huge size_t.
    size_t Size() const { return m_data && m_data->GetLength() > 0 ? size_t(m_data->GetLength()) : 0; }
    // An asset of length zero counts as loaded even with a null data pointer; callers must still
    // check the size before they parse.
    bool Ok() const { return m_data != nullptr && (m_data->GetData() || m_data->GetLength() == 0); }

private:
    assId m_id;
    assHandle<assBaseGeneric> m_handle;
    assBaseGeneric* m_data = nullptr;
};

}  // namespace

TerrainManagerBase::TerrainManagerBase(bool writable) : m_pieceMap(100), m_missing(100), m_writable(writable)
{
    MV_ENSURE(!IsInitialized());
}

TerrainManagerBase::~TerrainManagerBase()
{
    if (IsInitialized())
        Free();
}

// The id is padded to eight hex digits so the prefix is always ten characters: 0x1a gives
// t0000001a_. ParseTerrainId relies on that fixed width.
std::string TerrainManagerBase::FilePrefix(uint32_t terrainId)
{
    char text[16];
    std::snprintf(text, sizeof text, "t%08x_", terrainId);
    return text;
}

// Terrain 0x1a with number 3 gives t0000001a_3.thd. It uses its arguments alone, so a header can
// be named before the manager is initialised.
bool TerrainManagerBase::GetHeaderAssetId(uint32_t terrainId, int32_t terrainNumber, assId& out)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%d.thd", FilePrefix(terrainId).c_str(), terrainNumber);
    out = assId(text);
    return true;
}

// The piece id is written in hex and the terrain number in decimal: piece 18 of terrain 0x1a,
// number 3, is t0000001a_12_3.tpc. The terrain comes from the members, hence the need for an
// initialised manager.
bool TerrainManagerBase::GetPieceAssetId(int32_t pieceId, assId& out)
{
    MV_REQUIRE(IsInitialized());
    char text[64];
    std::snprintf(text, sizeof text, "%s%x_%d.tpc", FilePrefix(m_terrainId).c_str(), uint32_t(pieceId),
                  m_terrainNumber);
    out = assId(text);
    return true;
}

// Answers that there is no directory, which leaves the filenames built below as bare asset names.
bool TerrainManagerBase::GetOutputDirectory(std::string& out)
{
    out.clear();
    return false;
}

bool TerrainManagerBase::GetPieceFilename(int32_t pieceId, std::string& out)
{
    // A manager that isn't writable gets no piece path, and this one test stops both
    // CreateDefaultPiece and SavePieceNode from touching files.
    if (!m_writable)
        return false;
    out.clear();
    if (GetOutputDirectory(out)) {
        // The asset name is appended directly, so the directory must already end in a separator.
        MV_REQUIRE(out.find_last_of("\\/") == out.length()-1);
    }
    assId tmp;
    if (!GetPieceAssetId(pieceId, tmp))
        return false;
    MV_REQUIRE(tmp.GetPolicy() == assPolicyString);
    if (tmp.GetPolicy() == assPolicyString)
        out += tmp.GetNameText();
    return true;
}

bool TerrainManagerBase::GetHeaderFilename(uint32_t terrainId, int32_t terrainNumber, std::string& out)
{
    out.clear();
    if (GetOutputDirectory(out)) {
        MV_REQUIRE(out.find_last_of("\\/") == out.length()-1);
    }
    assId tmp;
    if (!GetHeaderAssetId(terrainId, terrainNumber, tmp))
        return false;
    MV_REQUIRE(tmp.GetPolicy() == assPolicyString);
    if (tmp.GetPolicy() == assPolicyString)
        out += tmp.GetNameText();
    return true;
}

// Reverses FilePrefix: a 't', eight hex digits and an underscore at index 9, with at least that
// much text. On failure terrainId keeps its old value.
bool TerrainManagerBase::ParseTerrainId(const assId& name, uint32_t& terrainId)
{
    if (name.GetPolicy() != assPolicyString)
        return false;
    const char* text = name.GetNameText();
    if (text[0] != 't' || std::strlen(text) <= 9 || text[9] != '_')
        return false;
    unsigned int id = 0;
    if (std::sscanf(text + 1, "%08x", &id) != 1)
        return false;
    terrainId = id;
    return true;
}

// Counts of -1 mark the manager as uninitialised; Free checks exactly that after calling this.
void TerrainManagerBase::ResetExtents()
{
    m_samplesX = m_samplesZ = -1;
    m_piecesX = m_piecesZ = -1;
}

// Reads the 56 bytes after the marker: three words, seven floats and four counts. Fields are
// stored while they are being checked, so after a result of 3 the caller has to call ResetExtents,
// as InitializeFromHeader does.
int TerrainManagerBase::ReadHeader(stoFile& file)
{
    uint32_t words[3];
    float extents[7];
    int32_t counts[4];
    if (file.Read(words, sizeof words) != 0 || file.Read(extents, sizeof extents) != 0 ||
        file.Read(counts, sizeof counts) != 0)
        return 3;
    const uint32_t version = words[0];
    if (version > 2)
        return 3;
    // words[1] is written as 12 and has no meaning here.
    m_packedSampleSize = words[2];
    m_min.Set(extents[0], extents[1], extents[2]);
    m_max.Set(extents[3], extents[4], extents[5]);
    m_spacing = extents[6];
    // The negated test also refuses NaN, and the second one infinity. The reciprocal below needs a
    // positive finite spacing; 0.5 gives 2 samples per unit.
    if (!(m_spacing > 0.0f) || !std::isfinite(m_spacing))
        return 3;
    m_samplesPerUnit = 1.0f / m_spacing;
    m_pieceWidth = counts[0];
    m_pieceHeight = counts[1];
    m_piecesX = counts[2];
    m_piecesZ = counts[3];
    // The save buffer is sized by the packed size, so only the one size written is taken.
    if (m_packedSampleSize != uint32_t(TerrainSampleCompressed::kNumBytesInPackedSample))
        return 3;
    // Every axis needs a real extent: the height step divides by it.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(extents[i]) || !std::isfinite(extents[3 + i]) || !(extents[3 + i] > extents[i]))
            return 3;
    if (m_pieceWidth < 1 || m_pieceWidth > kMaxPieceSide || m_pieceHeight < 1 || m_pieceHeight > kMaxPieceSide)
        return 3;
    if (m_piecesX < 1 || m_piecesZ < 1)
        return 3;
    // Multiplied in 64 bits because the piece counts come straight from the file and could
    // overflow 32 bits before the limits are tested. Pieces 128 wide in 4 columns give 512
    // samples.
    const int64_t samplesX = int64_t(m_pieceWidth) * m_piecesX;
    const int64_t samplesZ = int64_t(m_pieceHeight) * m_piecesZ;
    if (samplesX > kMaxSamplesPerAxis || samplesZ > kMaxSamplesPerAxis ||
        int64_t(m_piecesX) * m_piecesZ > kMaxPieces)
        return 3;
    m_samplesX = int32_t(samplesX);
    m_samplesZ = int32_t(samplesZ);
    return 0;
}

int TerrainManagerBase::InitializeFromHeader(const uint8_t* data, size_t size, const InitParams& params)
{
    // A second call on an initialised manager succeeds without looking at the data; Free must come
    // first to switch terrain.
    if (IsInitialized())
        return 0;
    int result;
    {
        // Capping the size at the header's length also keeps the conversion to int in range for
        // large files.
        stoFileMemory file(data, int(size > kHeaderSize ? kHeaderSize : size));
        uint32_t marker = 0;
        if (!data || file.Read(&marker, 4) != 0)
            result = 3;
        else if (marker != 1)
            result = 3;
        else
            result = ReadHeader(file);
    }
    if (result == 0) {
        m_iCacheSize = 0;
        m_cacheLimit = params.cacheLimit;
        m_terrainId = params.terrainId;
        m_terrainNumber = params.terrainNumber;
        MV_ENSURE(IsInitialized());
        // Shift and mask can only split a sample coordinate into piece and offset when the side is
        // a power of two, so other sides are refused.
        if (!IsPowerOfTwo(m_pieceWidth) || !IsPowerOfTwo(m_pieceHeight)) {
            result = 3;
        } else {
            // The added 0.5 rounds to the nearest integer, in case the quotient of logarithms
            // falls just under it. A width of 128 gives shift 7 and mask 127, so sample 300 splits
            // into 300 >> 7 = 2 and 300 & 127 = 44.
            m_shiftX = int32_t(std::log(double(m_pieceWidth)) / std::log(2.0) + 0.5);
            m_shiftY = int32_t(std::log(double(m_pieceHeight)) / std::log(2.0) + 0.5);
            m_maskX = (1 << m_shiftX) - 1;
            m_maskY = (1 << m_shiftY) - 1;
        }
    }
    // A header refused halfway has already filled in some counts, which would otherwise make the
    // manager look initialised.
    if (result != 0)
        ResetExtents();
    return result;
}

// Returns 6 when the header asset can't be named or loaded, and 3 when its contents are refused.
int TerrainManagerBase::Initialize(const InitParams& params)
{
    assId id;
    if (!GetHeaderAssetId(params.terrainId, params.terrainNumber, id))
        return 6;
    AssetBytes header(id);
    if (!header.Ok())
        return 6;
    return InitializeFromHeader(header.Data() ? header.Data() : reinterpret_cast<const uint8_t*>(""), header.Size(),
                                params);
}

void TerrainManagerBase::Free()
{
    MV_REQUIRE(IsInitialized());
    // Must run before ResetExtents: saving and removing pieces need an initialised manager, and
    // loads still under way use the piece counts.
    FlushCache();
    {
        std::lock_guard<std::mutex> guard(m_cacheMutex);
        // Missing ids belong to the terrain being closed; kept, they would hide pieces of the next
        // one.
        m_missing.clear();
    }
    ResetExtents();
    MV_ENSURE((m_pCachedPiecesBegin == NULL) && (m_pCachedPiecesEnd == NULL));
    MV_ENSURE(m_iCacheSize == 0);
    MV_ENSURE(!IsInitialized());
}

// Writes the layout that InitializeFromHeader reads: marker 1, version 2, 12-byte samples and
// pieces of 128 by 128. Returns 0 on success and 6 for any failure.
int TerrainManagerBase::WriteHeader(TerrainManagerBase& manager, const matVector3& minimum,
                                    const matVector3& maximum, float spacing, const InitParams& params)
{
    std::string path;
    if (!manager.GetHeaderFilename(params.terrainId, params.terrainNumber, path) || path.empty())
        return 6;
    uint8_t bytes[kHeaderSize];
    PutU32(bytes + 0, 1);
    PutU32(bytes + 4, 2);
    PutU32(bytes + 8, 12);
    PutU32(bytes + 12, 12);
    PutF32(bytes + 16, minimum.x);
    PutF32(bytes + 20, minimum.y);
    PutF32(bytes + 24, minimum.z);
    PutF32(bytes + 28, maximum.x);
    PutF32(bytes + 32, maximum.y);
    PutF32(bytes + 36, maximum.z);
    PutF32(bytes + 40, spacing);
    PutU32(bytes + 44, 128);
    PutU32(bytes + 48, 128);
    // The added 1 leaves room for the sample on the far edge. An extent of 1000 at spacing 1 gives
    // 8.81, cut to 8 pieces with samples 0 to 1023; an extent of 1024 gives 9, since sample 1024
    // needs another piece.
    PutU32(bytes + 52, uint32_t(TruncateToSample((maximum.x - minimum.x) / spacing / 128.0f + 1.0f)));
    PutU32(bytes + 56, uint32_t(TruncateToSample((maximum.z - minimum.z) / spacing / 128.0f + 1.0f)));
    stoFileOSFile file;
    if (file.OpenForReplace(path.c_str()) != 0)
        return 6;
    if (!file.CanWrite() || file.Write(bytes, kHeaderSize) != 0)
        return 6;
    // A Close that fails counts as a failed write.
    return file.Close() == 0 ? 0 : 6;
}

float TerrainManagerBase::GetSampleSpacing() const
{
    MV_REQUIRE(IsInitialized());
    return m_spacing;
}

const matVector3& TerrainManagerBase::GetMin() const
{
    MV_REQUIRE(IsInitialized());
    return m_min;
}

const matVector3& TerrainManagerBase::GetMax() const
{
    MV_REQUIRE(IsInitialized());
    return m_max;
}

int32_t TerrainManagerBase::GetPieceWidth() const
{
    MV_REQUIRE(IsInitialized());
    return m_pieceWidth;
}

int32_t TerrainManagerBase::GetPieceHeight() const
{
    MV_REQUIRE(IsInitialized());
    return m_pieceHeight;
}

uint32_t TerrainManagerBase::GetCacheSize() const
{
    MV_REQUIRE(IsInitialized());
    return m_iCacheSize;
}

bool TerrainManagerBase::IsInRange(const matVector2& rpt) const
{
    MV_REQUIRE(IsInitialized());
    // The y of a two-dimensional point is world z, here and in the sample lookups. Both borders
    // are inside, and a NaN coordinate is outside.
    return m_min.x <= rpt.x && rpt.x <= m_max.x && m_min.z <= rpt.y && rpt.y <= m_max.z;
}

bool TerrainManagerBase::IsInRange(const matVector3& pt) const
{
    MV_REQUIRE(IsInitialized());
    return m_min.x <= pt.x && pt.x <= m_max.x && m_min.y <= pt.y && pt.y <= m_max.y && m_min.z <= pt.z &&
           pt.z <= m_max.z;
}

void TerrainManagerBase::ClampToRange(matVector3& pt) const
{
    MV_REQUIRE(IsInitialized());
    auto clamp = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
    pt.x = clamp(pt.x, m_min.x, m_max.x);
    pt.y = clamp(pt.y, m_min.y, m_max.y);
    pt.z = clamp(pt.z, m_min.z, m_max.z);
    MV_ENSURE(IsInRange(pt));
}

void TerrainManagerBase::ClampToRange(TerrainPoint& pt) const
{
    MV_REQUIRE(IsInitialized());
    // After ResetExtents the counts are -1, and clamping against them would yield -2 as an index.
    if (!IsInitialized())
        return;
    pt.x = pt.x < 0 ? 0 : (pt.x >= m_samplesX ? m_samplesX - 1 : pt.x);
    pt.y = pt.y < 0 ? 0 : (pt.y >= m_samplesZ ? m_samplesZ - 1 : pt.y);
    MV_ENSURE(IsValidSample(pt));
}

TerrainManagerBase::ProtectedInterface::ProtectedInterface(TerrainManagerBase* manager) : m_pManager(manager)
{
    MV_REQUIRE(m_pManager);
}

// Refuses a null patch, one already initialised, or an uninitialised manager. Otherwise the result
// is the patch's own report after it received its access to this manager.
bool TerrainManagerBase::InitializePatch(TerrainPatch* patch)
{
    MV_REQUIRE(patch);
    if (!patch)
        return false;
    MV_REQUIRE(!patch->IsInitialized());
    if (patch->IsInitialized() || !IsInitialized())
        return false;
    patch->Initialize(ProtectedInterface(this));
    return patch->IsInitialized();
}

// Truncation equals floor here because a point in range has no negative offset from the minimum.
// With a minimum of -100 and spacing 0.5, x = -98.7 lies 2.6 samples in and gives 2;
// GetSampleNearest gives 3.
TerrainPoint TerrainManagerBase::GetSampleFloor(const matVector2& rpt) const
{
    MV_REQUIRE(IsInRange(rpt));
    return TerrainPoint(TruncateToSample((rpt.x - m_min.x) * m_samplesPerUnit),
                        TruncateToSample((rpt.y - m_min.z) * m_samplesPerUnit));
}

TerrainPoint TerrainManagerBase::GetSampleNearest(const matVector2& rpt) const
{
    MV_REQUIRE(IsInRange(rpt));
    return TerrainPoint(TruncateToSample((rpt.x - m_min.x) * m_samplesPerUnit + 0.5f),
                        TruncateToSample((rpt.y - m_min.z) * m_samplesPerUnit + 0.5f));
}

// The inverse of the lookups above: sample 3 with a minimum of -100 and spacing 0.5 lies at -98.5.
// Points off the grid are not refused.
matVector2 TerrainManagerBase::GetSampleWorldXZ(const TerrainPoint& pt) const
{
    MV_REQUIRE(IsInitialized());
    return matVector2(m_min.x + float(pt.x) * m_spacing, m_min.z + float(pt.y) * m_spacing);
}

bool TerrainManagerBase::GetSample(const TerrainPoint& pt, TerrainSample& out)
{
    if (!IsInitialized() || !IsValidSample(pt))
        return false;
    // The piece stays referenced and read-locked while the sample is copied out, so no writer can
    // change it and it can't be evicted meanwhile.
    TerrainPiece* piece = AcquirePieceRead(GetPieceId(pt));
    if (!piece)
        return false;
    const bool ok = piece->GetSample(GetLocalPoint(pt), &out);
    ReleasePiece(piece);
    return ok;
}

bool TerrainManagerBase::GetSample(const TerrainPoint& pt, TerrainSampleCompressed& out)
{
    if (!IsInitialized() || !IsValidSample(pt))
        return false;
    TerrainPiece* piece = AcquirePieceRead(GetPieceId(pt));
    if (!piece)
        return false;
    const bool ok = piece->GetSample(GetLocalPoint(pt), &out);
    ReleasePiece(piece);
    return ok;
}

// A result of 0 means there was no step to report: the point is invalid or its piece could not be
// loaded.
float TerrainManagerBase::GetYQuantization(const TerrainPoint& pt)
{
    MV_REQUIRE(IsValidSample(pt));
    if (!IsValidSample(pt))
        return 0.0f;
    TerrainPiece* piece = AcquirePieceRead(GetPieceId(pt));
    if (!piece)
        return 0.0f;
    const float step = piece->GetYQuantization();
    ReleasePiece(piece);
    return step;
}

// Blends the position between the four surrounding samples and takes the rest from the nearest
// one. If any corner is missing it returns false and leaves out unchanged.
bool TerrainManagerBase::GetInterpolatedSample(float x, float z, TerrainSample& out)
{
    if (!IsInitialized())
        return false;
    const matVector2 rpt(x, z);
    if (!IsInRange(rpt))
        return false;
    const TerrainPoint f = GetSampleFloor(rpt);
    TerrainSample s00, s01, s11, s10;
    if (!GetSample(f, s00) || !GetSample(TerrainPoint(f.x, f.y + 1), s01) ||
        !GetSample(TerrainPoint(f.x + 1, f.y + 1), s11) || !GetSample(TerrainPoint(f.x + 1, f.y), s10))
        return false;
    // Fractions of a cell, measured from the floor sample. With u = 0.25 and v = 0.75 the nearest
    // corner is s01, the one a step further in z.
    const float u = (x - (float(f.x) * m_spacing + m_min.x)) * m_samplesPerUnit;
    const float v = (z - (float(f.y) * m_spacing + m_min.z)) * m_samplesPerUnit;
    if (u < 0.5f)
        out = v < 0.5f ? s00 : s01;
    else
        out = v < 0.5f ? s10 : s11;
    // First along z on both sides of the cell, then along x between the two results; only the
    // position chosen above is overwritten.
    const matVector3 a = s00.position + (s01.position - s00.position) * v;
    const matVector3 b = s10.position + (s11.position - s10.position) * v;
    out.position = a + (b - a) * u;
    return true;
}

namespace {

// The normal at pt from its sample and its eight neighbours; get(point,
// sample) answers false for a point without one.
template <class Get>
bool NormalFromSamples(const TerrainPoint& pt, Get&& get, matVector3& normal)
{
    TerrainSample centre;
    if (!get(pt, centre))
        return false;
    static const int kOffsets[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};
    matVector3 sum(0.0f, 0.0f, 0.0f);
    for (const auto& o : kOffsets) {
        TerrainSample s;
        // A neighbour off the terrain or without data simply doesn't contribute, so a corner point
        // gets by with three.
        if (!get(TerrainPoint(pt.x + o[0], pt.y + o[1]), s))
            continue;
        const matVector3 d = s.position - centre.position;
        // This vector is perpendicular to d and leans away from the rise: d = (1, 1, 0) gives (-1,
        // 1, 0). Its y part is never negative, so the contributions can't cancel each other's
        // upward direction.
        sum += matVector3(-d.x * d.y, d.x * d.x + d.z * d.z, -d.y * d.z);
    }
    // Without a usable neighbour the sum has no direction and normalising would divide by zero;
    // normal then keeps its old value.
    if (sum.x == 0.0f && sum.y == 0.0f && sum.z == 0.0f)
        return false;
    normal = sum;
    normal.Normalize();
    return true;
}

}  // namespace

// Takes and releases a piece for each of up to nine samples. ReadRect suits whole areas better, as
// it gathers the samples first.
bool TerrainManagerBase::GetNormal(const TerrainPoint& pt, matVector3& normal)
{
    if (!IsInitialized() || !IsValidSample(pt))
        return false;
    return NormalFromSamples(
        pt, [this](const TerrainPoint& n, TerrainSample& s) { return IsValidSample(n) && GetSample(n, s); }, normal);
}

void TerrainManagerBase::ReadRect(const TerrainPoint& lo, const TerrainPoint& hi, TerrainSample* samples,
                                  uint8_t* read, matVector3* normals)
{
    // Nothing is written for a refused rectangle, not even the read flags, so callers should clear
    // those beforehand.
    if (!IsInitialized() || lo.x > hi.x || lo.y > hi.y || !IsValidSample(lo) || !IsValidSample(hi))
        return;
    // With normals, the neighbours one point around the rectangle as well.
    const int32_t grow = normals ? 1 : 0;
    const TerrainPoint outerLo(std::max(lo.x - grow, 0), std::max(lo.y - grow, 0));
    const TerrainPoint outerHi(std::min(hi.x + grow, m_samplesX - 1), std::min(hi.y + grow, m_samplesZ - 1));
    const int32_t outerWidth = outerHi.x - outerLo.x + 1;
    const size_t outerCount = size_t(outerWidth) * size_t(outerHi.y - outerLo.y + 1);
    // The wider buffer is needed only for normals; without them samples go straight into the
    // caller's array.
    std::vector<TerrainSample> outer(grow ? outerCount : 0);
    std::vector<uint8_t> outerRead(grow ? outerCount : 0, 0);
    const int32_t width = hi.x - lo.x + 1;
    VisitSamples(outerLo, outerHi, [&](const TerrainPiece* piece, const TerrainPoint& pt) {
        const bool inner = pt.x >= lo.x && pt.x <= hi.x && pt.y >= lo.y && pt.y <= hi.y;
        // Row by row from lo. For lo (10, 10), hi (13, 12) and point (11, 12), i is 2 * 4 + 1 = 9
        // and o, in the rectangle grown by one on each side, is 3 * 6 + 2 = 20. For a border point
        // i wraps around and must not be used, hence the inner test.
        const size_t i = size_t(pt.y - lo.y) * size_t(width) + size_t(pt.x - lo.x);
        const size_t o = size_t(pt.y - outerLo.y) * size_t(outerWidth) + size_t(pt.x - outerLo.x);
        if (grow) {
            outerRead[o] = piece && piece->GetSample(GetLocalPoint(pt), &outer[o]) ? 1 : 0;
            if (inner) {
                read[i] = outerRead[o];
                if (read[i])
                    samples[i] = outer[o];
            }
        } else {
            read[i] = piece && piece->GetSample(GetLocalPoint(pt), &samples[i]) ? 1 : 0;
        }
        return true;
    });
    if (!normals)
        return;
    auto get = [&](const TerrainPoint& n, TerrainSample& s) {
        // The outer rectangle is cut only at the terrain's edge, so a neighbour outside it doesn't
        // exist.
        if (n.x < outerLo.x || n.x > outerHi.x || n.y < outerLo.y || n.y > outerHi.y)
            return false;
        const size_t o = size_t(n.y - outerLo.y) * size_t(outerWidth) + size_t(n.x - outerLo.x);
        if (!outerRead[o])
            return false;
        s = outer[o];
        return true;
    };
    // An entry for which no normal can be formed keeps the value the caller put there.
    for (int32_t z = lo.y; z <= hi.y; ++z)
        for (int32_t x = lo.x; x <= hi.x; ++x)
            NormalFromSamples(TerrainPoint(x, z), get, normals[size_t(z - lo.y) * size_t(width) + size_t(x - lo.x)]);
}

template <bool kWrite>
void TerrainManagerBase::ForEachPiece(PieceFunctor& functor)
{
    if (!IsInitialized())
        return;
    for (int32_t row = 0; row < m_piecesZ; ++row) {
        for (int32_t column = 0; column < m_piecesX; ++column) {
            // Ids run row by row: row 2, column 1 of 4 columns is 9. LoadPiece undoes this with %
            // and /.
            const int32_t id = row * m_piecesX + column;
            TerrainPiece* piece = kWrite ? AcquirePieceWrite(id) : AcquirePieceRead(id);
            // The functor receives null for a piece that couldn't be loaded. Each piece is
            // released before the next is taken, so the cache can evict along the way on a large
            // terrain.
            const bool more = functor(piece);
            ReleasePiece(piece);
            if (!more)
                return;
        }
    }
}

void TerrainManagerBase::ForEachPieceRead(PieceFunctor& functor)
{
    ForEachPiece<false>(functor);
}

void TerrainManagerBase::ForEachPieceWrite(PieceFunctor& functor)
{
    ForEachPiece<true>(functor);
}

void TerrainManagerBase::ForEachCachedPiece(PieceFunctor& functor)
{
    // The mutex is held for the whole walk, so the functor must not acquire pieces or read samples
    // through this manager: it would lock the same mutex again. The pieces it gets are neither
    // locked nor referenced for it.
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    for (Node* node = m_pCachedPiecesBegin; node; node = node->newer)
        if (!functor(node->piece))
            return;
}

// ---- the piece cache ----

TerrainPiece* TerrainManagerBase::AcquirePiece(int32_t id)
{
    std::unique_lock<std::mutex> lock(m_cacheMutex);
    TerrainPiece* piece = nullptr;
    // The last touched node is already at the newest end of the list, so a repeated request skips
    // both the map lookup and TouchNode.
    if (m_pLastTouchedPiece && m_pLastTouchedPiece->id == id && m_pLastTouchedPiece->piece) {
        piece = m_pLastTouchedPiece->piece;
        piece->AddRef();
    } else if (Node* node = FindOrLoad(id, lock)) {
        m_pLastTouchedPiece = node;
        TouchNode(node);
        piece = node->piece;
        piece->AddRef();
    }
    // Comes after AddRef, so the piece about to be returned can't be the one evicted. The mutex is
    // already held, hence false.
    CheckCacheSize(false);
    return piece;
}

TerrainManagerBase::Node* TerrainManagerBase::FindOrLoad(int32_t id, std::unique_lock<std::mutex>& lock)
{
    // A node without its piece is being loaded by another thread: wait for
    // its result, which may also be that the piece is missing.
    for (;;) {
        // Looked up afresh after each wait, because the loading thread may have erased and freed
        // the node.
        auto it = m_pieceMap.find(id);
        if (it == m_pieceMap.end())
            break;
        if (it->second->piece)
            return it->second;
        m_pieceLoaded.wait(lock);
    }
    MV_REQUIRE(IsInitialized());
    if (!IsInitialized())
        return nullptr;
    // Ids known to be missing are not tried again until Free clears the set. A load that failed
    // for another reason isn't recorded and is retried on the next request.
    if (!m_missing.empty() && m_missing.count(id))
        return nullptr;
    void* nodeMemory = memSmallObjectPool::Instance().Allocate(sizeof(Node));
    if (!nodeMemory)
        return nullptr;
    // The node enters the map without a piece before the mutex is let go, so a second request for
    // this id waits instead of loading it twice. It isn't in the usage list yet, so eviction can't
    // reach it.
    Node* node = new (nodeMemory) Node{id, nullptr, nullptr, nullptr};
    m_pieceMap[id] = node;
    // FlushCache waits for this count to drop to zero, as it can't see unfinished loads in the
    // list.
    ++m_loadingPieces;
    // The file is read and unpacked without the mutex, so that other
    // threads' reads of loaded pieces go on meanwhile.
    lock.unlock();
    bool missing = false;
    TerrainPiece* piece = LoadPiece(id, missing);
    lock.lock();
    --m_loadingPieces;
    if (piece) {
        node->piece = piece;
        m_iCacheSize += TerrainPiece::MemoryCost(m_pieceWidth, m_pieceHeight);
    } else {
        m_pieceMap.erase(id);
        memSmallObjectPool::Instance().Free(sizeof(Node), node);
        node = nullptr;
        if (missing)
            m_missing.insert(id);
    }
    // Everyone is woken because waiters for different ids and FlushCache share this one condition.
    m_pieceLoaded.notify_all();
    return node;
}

// The piece lock is taken after AcquirePiece has let go of the cache mutex, so waiting for a
// writer doesn't hold up other pieces; the reference keeps the piece alive meanwhile. Pair each
// non-null result with ReleasePiece.
TerrainPiece* TerrainManagerBase::AcquirePieceRead(int32_t id)
{
    TerrainPiece* piece = AcquirePiece(id);
    if (piece)
        piece->LockRead();
    return piece;
}

TerrainPiece* TerrainManagerBase::AcquirePieceWrite(int32_t id)
{
    TerrainPiece* piece = AcquirePiece(id);
    if (piece)
        piece->LockWrite();
    return piece;
}

void TerrainManagerBase::ReleasePiece(TerrainPiece* piece)
{
    if (!piece)
        return;
    // Unlocked before the reference goes: an unreferenced piece may be evicted at once.
    piece->Unlock();
    piece->Release();
}

void TerrainManagerBase::TouchNode(Node* node)
{
    if (node == m_pCachedPiecesEnd)
        return;
    // A freshly loaded node has no links and isn't in the list, so there is nothing to take it out
    // of.
    if (node->newer || node->older)
        SpliceOut(node);
    node->older = m_pCachedPiecesEnd;
    node->newer = nullptr;
    if (m_pCachedPiecesEnd)
        m_pCachedPiecesEnd->newer = node;
    m_pCachedPiecesEnd = node;
    if (!m_pCachedPiecesBegin)
        m_pCachedPiecesBegin = node;
}

void TerrainManagerBase::SpliceOut(Node* node)
{
    if (node->older) {
        MV_ENSURE(m_pCachedPiecesBegin != node);
        node->older->newer = node->newer;
    } else {
        MV_ENSURE(m_pCachedPiecesBegin == node);
        if (m_pCachedPiecesBegin == node)
            m_pCachedPiecesBegin = node->newer;
    }
    if (node->newer) {
        MV_ENSURE(m_pCachedPiecesEnd != node);
        node->newer->older = node->older;
    } else {
        MV_ENSURE(m_pCachedPiecesEnd == node);
        if (m_pCachedPiecesEnd == node)
            m_pCachedPiecesEnd = node->older;
    }
    // Cleared links are how TouchNode recognises a node outside the list.
    node->newer = node->older = nullptr;
}

// Runs without the cache mutex. The extents it reads stay put because Free waits for unfinished
// loads before resetting them. Sets missing only when there is no file and no default could be put
// in its place.
TerrainPiece* TerrainManagerBase::LoadPiece(int32_t id, bool& missing)
{
    missing = false;
    assId assetId;
    if (!GetPieceAssetId(id, assetId))
        return nullptr;
    AssetBytes bytes(assetId);
    if (!bytes.Ok()) {
        bytes.Release();
        if (CreateDefaultPiece(id))
            bytes.Load();
        if (!bytes.Ok()) {
            missing = true;
            return nullptr;
        }
    }
    const int32_t column = id % m_piecesX;
    const int32_t row = id / m_piecesX;
    TerrainPiece::InitParams params;
    params.width = m_pieceWidth;
    params.height = m_pieceHeight;
    // Piece 9 of 4 columns is column 1, row 2; with 128 samples a side at spacing 0.5 its origin
    // lies 64 units along x and 128 along z from the minimum.
    params.origin.Set(m_min.x + float(m_pieceWidth) * float(column) * m_spacing, m_min.y,
                      m_min.z + float(m_pieceHeight) * float(row) * m_spacing);
    params.yStepSize = (m_max.y - m_min.y) * kInverse4095;
    params.yBase = m_min.y;
    // Receives the distance between samples, not a number of samples per unit.
    params.sampleFreq = m_spacing;

    void* pieceMemory = memSmallObjectPool::Instance().Allocate(sizeof(TerrainPiece));
    if (!pieceMemory)
        return nullptr;
    auto* piece = new (pieceMemory) TerrainPiece();
    // Fewer than 4 bytes hold no version: the piece stays uninitialised.
    const uint8_t* data = bytes.Data();
    const size_t size = bytes.Size();
    if (data && size >= 4) {
        const uint32_t version = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                 uint32_t(data[3]) << 24;
        piece->Initialize(params, version, data + 4, size - 4);
    }
    bytes.Release();
    if (!piece->IsInitialized()) {
        // Pool memory needs the destructor called by hand before it is given back. missing stays
        // false, so a piece with unreadable data is tried again later.
        piece->~TerrainPiece();
        memSmallObjectPool::Instance().Free(sizeof(TerrainPiece), pieceMemory);
        return nullptr;
    }
    return piece;
}

// Writes a piece file in which one packed sample is repeated for every point: 4 bytes of version
// and, for 128 by 128 samples of 12 bytes, 196612 bytes in all. Fails on a manager that isn't
// writable, and LoadPiece then reports the piece as missing.
bool TerrainManagerBase::CreateDefaultPiece(int32_t id)
{
    std::string path;
    if (!GetPieceFilename(id, path))
        return false;
    TerrainSampleCompressed flat;
    flat.SetFlag(2, false);
    flat.SetFlag(3, false);
    uint8_t packed[TerrainSampleCompressed::kNumBytesInPackedSample];
    if (flat.PackToBuffer(packed, sizeof packed) != TerrainSampleCompressed::kNumBytesInPackedSample)
        return false;
    const size_t count = size_t(m_pieceWidth) * size_t(m_pieceHeight);
    std::vector<uint8_t> bytes(4 + count * sizeof packed);
    PutU32(bytes.data(), 2);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(bytes.data() + 4 + i * sizeof packed, packed, sizeof packed);
    stoFileOSFile file;
    if (file.OpenForReplace(path.c_str()) != 0)
        return false;
    if (file.Write(bytes.data(), uint32_t(bytes.size())) != 0)
        return false;
    return file.Close() == 0;
}

void TerrainManagerBase::CheckCacheSize(bool takeMutex)
{
    if (m_iCacheSize < m_cacheLimit)
        return;
    // Left unlocked when the caller already holds the mutex, since a std::mutex must not be locked
    // twice by one thread.
    std::unique_lock<std::mutex> guard(m_cacheMutex, std::defer_lock);
    if (takeMutex)
        guard.lock();
    if (m_iCacheSize > m_cacheLimit && !ReduceCache(m_iCacheSize - m_cacheLimit))
        CacheLog("Couldn't reduce cache size, too many pieces holding out references.", __func__);
}

// Walks from the least recently used piece and skips those still referenced. With pieces costing
// 100 each and 150 to free, two are removed. False means the list ended first. The caller holds
// the cache mutex.
bool TerrainManagerBase::ReduceCache(uint32_t bytes)
{
    const uint32_t start = m_iCacheSize;
    for (Node* node = m_pCachedPiecesBegin; node;) {
        // Read now because RemoveFromCache frees the node.
        Node* next = node->newer;
        if (node->piece && node->piece->ReferenceCountEqualsZero())
            RemoveFromCache(node);
        if (start - m_iCacheSize >= bytes)
            return true;
        node = next;
    }
    return false;
}

void TerrainManagerBase::RemoveFromCache(Node* node)
{
    MV_REQUIRE(IsInitialized());
    MV_REQUIRE(node);
    if (!node)
        return;
    MV_REQUIRE(node->piece);
    // Saving comes before the map entry goes, all under the caller's mutex, so a later request for
    // this id reads the file only after the save has ended.
    if (node->piece && node->piece->IsDirty()) {
        const bool result = SavePieceNode(node);
        MV_REQUIRE(result);
    }
    if (m_pieceMap.erase(node->id) == 0)
        CacheLog("Could find terrain piece in hash table when removing it from the cache.", __func__);
    if (node->piece) {
        m_iCacheSize -= TerrainPiece::MemoryCost(m_pieceWidth, m_pieceHeight);
        node->piece->~TerrainPiece();
        memSmallObjectPool::Instance().Free(sizeof(TerrainPiece), node->piece);
    }
    SpliceOut(node);
    // AcquirePiece looks at this pointer first and would otherwise read a freed node.
    if (m_pLastTouchedPiece == node)
        m_pLastTouchedPiece = nullptr;
    node->id = -1;
    node->piece = nullptr;
    memSmallObjectPool::Instance().Free(sizeof(Node), node);
}

bool TerrainManagerBase::SavePieceNode(Node* node)
{
    MV_REQUIRE(IsInitialized());
    MV_REQUIRE(node && node->piece);
    if (!node || !node->piece)
        return false;
    MV_REQUIRE(node->piece->IsDirty());
    const size_t size = size_t(m_pieceHeight) * size_t(m_pieceWidth) * m_packedSampleSize;
    std::string path;
    if (!GetPieceFilename(node->id, path))
        return false;
    // Packed before the file is touched, and written beside it: the stored
    // piece is replaced only by a complete new one.
    std::vector<uint8_t> bytes(4 + size);
    const int packed = node->piece->PackSamples(bytes.data() + 4, size);
    if (packed == 0) {
        MV_ENSURE(0);
        return false;
    }
    PutU32(bytes.data(), 2);
    stoFileOSFile file;
    if (file.OpenForReplace(path.c_str()) != 0) {
        MV_ENSURE(0);
        return false;
    }
    if (file.Write(bytes.data(), uint32_t(4 + size_t(packed))) != 0 || file.Close() != 0) {
        MV_ENSURE(0);
        return false;
    }
    // The piece counts as saved only once Close has succeeded; the earlier returns leave it dirty.
    node->piece->ClearDirty();
    return true;
}

// Empties the cache, waiting for loads under way and for pieces still in use. The calling thread
// must not hold a piece itself, or the loop never ends.
void TerrainManagerBase::FlushCache()
{
    std::unique_lock<std::mutex> guard(m_cacheMutex);
    while (m_pCachedPiecesBegin || m_loadingPieces > 0) {
        if (m_loadingPieces > 0) {
            m_pieceLoaded.wait(guard);
            continue;
        }
        Node* node = m_pCachedPiecesBegin;
        if (node->piece && !node->piece->ReferenceCountEqualsZero()) {
            // Releasing a piece signals nothing, so this polls, with the mutex open so that other
            // threads can finish. The list may change meanwhile, so its head is read again.
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            guard.lock();
            continue;
        }
        RemoveFromCache(node);
    }
    MV_ENSURE(m_pLastTouchedPiece == NULL);
    MV_ENSURE(m_pCachedPiecesBegin == NULL);
    MV_ENSURE(m_pCachedPiecesEnd == NULL);
    MV_ENSURE(m_iCacheSize == 0);
}

}  // namespace Morvane
