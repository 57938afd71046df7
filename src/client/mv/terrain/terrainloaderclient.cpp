/*
 * Builds a terrain mesh around the camera on a worker thread and hands it over as one drawable
 * piece. A camera request sets m_cameraChanged and raises m_abort; Run goes from idle to building,
 * and Build loads a window of samples, fills alpha masks, splits a quadtree by flatness and turns
 * its leaves into vertices and indices. These results then rest in the ready state until
 * TryTakeGeometry uploads them and sets idle again. Where both locks are held, m_stateMutex is
 * taken before m_treeMutex, which guards the tree roots. Roots given up by a piece are retired,
 * and Reset frees them.
 */
#include "client/mv/terrain/terrainloaderclient.h"

#include "client/mv/graphics/terraingeopiececlient.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizerclient.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "shared/mv/terrain/terrainfirst.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace Morvane {

namespace {

// A process-wide free list of records that grows by aligned blocks and never
// gives a block back; records are reused across builds.
template <class T, size_t kBlock>
class RecordPool {
public:
    // Only the free list is touched under the lock. The record is constructed after its slot has
    // left the list, when no other thread can reach it. The answer is null when the list is empty
    // and cannot grow.
    T* Allocate()
    {
        void* slot;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_free)
                Grow();
            if (!m_free)
                return nullptr;
            slot = m_free;
            m_free = m_free->next;
        }
        return new (slot) T();
    }
    void Free(T* record)
    {
        if (!record)
            return;
        // The destructor has to run first, because the link is written over the record's own
        // bytes.
        record->~T();
        std::lock_guard<std::mutex> guard(m_mutex);
        auto* slot = reinterpret_cast<Slot*>(record);
        slot->next = m_free;
        m_free = slot;
    }

private:
    // The link and the record share storage. The 16-byte alignment also makes sizeof(Slot) a
    // multiple of 16, so the block size fits what aligned_alloc asks for.
    union Slot {
        Slot* next;
        alignas(16) unsigned char bytes[sizeof(T)];
    };
    // Called with m_mutex held. When the block cannot be had, m_free stays null, which Allocate
    // checks.
    void Grow()
    {
        void* block = std::aligned_alloc(16, sizeof(Slot) * kBlock);
        if (!block)
            return;
        Blocks().push_back(block);
        auto* slots = static_cast<Slot*>(block);
        // Linked from the last slot to the first, so that a new block is handed out in ascending
        // address order.
        for (size_t i = kBlock; i-- > 0;) {
            slots[i].next = m_free;
            m_free = &slots[i];
        }
    }
    // Reachable until the process ends.
    static std::vector<void*>& Blocks()
    {
        static auto* blocks = new std::vector<void*>();
        return *blocks;
    }
    std::mutex m_mutex;
    Slot* m_free = nullptr;
};

using QuadNode = TerrainLoaderClient::QuadNode;
using RenderData = TerrainLoaderClient::RenderData;

RecordPool<QuadNode, 5000>& NodePool()
{
    // Held by a pointer that is not deleted, so nodes can still be given back while static objects
    // are being destroyed.
    static auto* pool = new RecordPool<QuadNode, 5000>();
    return *pool;
}

RecordPool<RenderData, 500>& RenderDataPool()
{
    static auto* pool = new RecordPool<RenderData, 500>();
    return *pool;
}

// Position and size are narrowed to 16 bits; BuildQuadtree turns away windows over 65535 samples,
// which keeps the casts exact. The node knows its parent, but linking it into the parent's
// children is left to SplitNode.
QuadNode* NewNode(QuadNode* parent, int32_t x, int32_t z, int32_t width, int32_t height, int32_t level)
{
    QuadNode* node = NodePool().Allocate();
    if (!node)
        return nullptr;
    node->parent = parent;
    node->x = uint16_t(x);
    node->z = uint16_t(z);
    node->width = uint16_t(width);
    node->height = uint16_t(height);
    node->level = uint16_t(level);
    return node;
}

matVector3 SafeNormal(const matVector3& v)
{
    const float length = std::sqrt(v.MagnitudeSquared());
    // The negated test also catches NaN, for which length > 0 is false. The zero vector tells
    // ComputeNodeVariance that there is no plane to measure against.
    if (!(length > 0.0f) || !std::isfinite(length))
        return matVector3(0.0f, 0.0f, 0.0f);
    return v * (1.0f / length);
}

// Windows wider than this many samples are cut around the camera: the masks
// and height fields of a finely spaced terrain stay bounded.
constexpr int32_t kMaxWindowSamples = 1025;

}  // namespace

// --- records ---------------------------------------------------------------

void TerrainLoaderClient::RenderData::AddTexLayer(uint32_t mask)
{
    // The list stores bytes, so a mask number has to be under 256. AssignMasks adds masks in
    // ascending order, so when the list is full it is the highest numbers that are dropped.
    if (maskCount < kMaxTexLayers && mask < 256)
        maskIndices[maskCount++] = uint8_t(mask);
    else
        MV_ENSURE(maskCount < kMaxTexLayers);
}

uint8_t TerrainLoaderClient::AlphaMask::GetData(int32_t offset) const
{
    MV_REQUIRE(offset >= 0 && offset < size);
    return offset >= 0 && offset < size ? data[offset] : 0;
}

void TerrainLoaderClient::AlphaMask::SetData(int32_t offset, uint8_t value)
{
    MV_REQUIRE(offset >= 0 && offset < size);
    // Values of 3 or less are neither stored nor mark the mask as used, so a trace of paint does
    // not bring in a layer. AccumulateMask only raises values, so nothing stored is lost by this:
    // 10 + 2 is written as 12, while 0 + 2 stays 0.
    if (offset < 0 || offset >= size || value <= 3)
        return;
    data[offset] = value;
    used = true;
}

TerrainLoaderClient::LoadedHeightField::LoadedHeightField() { MV_ENSURE(!IsInitialized()); }

TerrainLoaderClient::LoadedHeightField::~LoadedHeightField() { delete[] m_vertices; }

int32_t TerrainLoaderClient::LoadedHeightField::GetWidth() const
{
    MV_INVARIANT(IsInitialized());
    return m_width;
}

int32_t TerrainLoaderClient::LoadedHeightField::GetHeight() const
{
    MV_INVARIANT(IsInitialized());
    return m_height;
}

TerrainPoint TerrainLoaderClient::LoadedHeightField::GetOrigin() const
{
    MV_INVARIANT(IsInitialized());
    return TerrainPoint(m_minX, m_minZ);
}

// The table must not be empty, or size() - 1 wraps around, and it must have a free slot, or the
// probe for a new point would not end. GetOrAddVertex sees to both by growing before it looks;
// Find tests for the empty table itself.
size_t TerrainLoaderClient::TessellatorHelper::SlotOf(uint32_t point) const
{
    // Multiplicative hashing into a power-of-two table, then the next free
    // or matching slot.
    const size_t mask = m_slots.size() - 1;
    size_t i = size_t((uint64_t(point) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (m_slots[i].used && m_slots[i].point != point)
        i = (i + 1) & mask;
    return i;
}

void TerrainLoaderClient::TessellatorHelper::Grow()
{
    // The old slots are entered again because their place depends on the table size. Each keeps
    // its vertex index, so indices given out earlier stay right.
    std::vector<Slot> old(std::max(kFirstSlots, m_slots.size() * 2), Slot{0, 0, false});
    old.swap(m_slots);
    for (const Slot& slot : old)
        if (slot.used)
            m_slots[SlotOf(slot.point)] = slot;
}

uint16_t TerrainLoaderClient::TessellatorHelper::GetOrAddVertex(uint16_t x, uint16_t z)
{
    // Grows before the table would be more than half full. The empty table grows here too, since 2
    // * (0 + 1) > 0. This has to come before the slot reference is taken, as growing replaces the
    // storage.
    if (2 * (m_count + 1) > m_slots.size())
        Grow();
    // Both coordinates make one key, which BuildVerts takes apart again: x = 5, z = 7 gives
    // 0x00050007.
    const uint32_t point = uint32_t(x) << 16 | z;
    Slot& slot = m_slots[SlotOf(point)];
    if (!slot.used) {
        slot = Slot{point, uint16_t(m_vertices.size()), true};
        ++m_count;
        // A placeholder: only the index counts until BuildVerts fills in the vertex. The index has
        // 16 bits, which is why BuildQuadtree limits the number of leaf corners.
        m_vertices.push_back(TerrainVertex{matVector3(0.0f, 0.0f, 0.0f), matVector3(0.0f, 0.0f, 0.0f)});
    }
    return slot.index;
}

int32_t TerrainLoaderClient::TessellatorHelper::Find(uint16_t x, uint16_t z) const
{
    if (m_slots.empty())
        return -1;
    const Slot& slot = m_slots[SlotOf(uint32_t(x) << 16 | z)];
    return slot.used ? int32_t(slot.index) : -1;
}

void TerrainLoaderClient::TessellatorHelper::Clear()
{
    std::fill(m_slots.begin(), m_slots.end(), Slot{0, 0, false});
    m_count = 0;
}

// Adds the origin to the window-relative points of the table to get global sample coordinates, and
// writes each vertex at the index given out for it. With `normals`, the height field's normal
// becomes the starting value to which ComputeNormals adds.
void TerrainLoaderClient::TessellatorHelper::BuildVerts(const LoadedHeightField& field, int32_t originX,
                                                        int32_t originZ, bool normals)
{
    MV_REQUIRE(field.IsInitialized());
    const matVector3 zero(0.0f, 0.0f, 0.0f);
    for (const Slot& slot : m_slots) {
        if (!slot.used)
            continue;
        const int32_t gx = int32_t(slot.point >> 16) + originX;
        const int32_t gz = int32_t(slot.point & 0xFFFF) + originZ;
        TerrainVertex& v = m_vertices[slot.index];
        if (field.IsInitialized() && field.Contains(gx, gz)) {
            const HeightFieldVertex& h = field.At(gx, gz);
            v.position = h.sample.position;
            v.normal = normals ? h.normal : zero;
        } else {
            v.position = zero;
            v.normal = zero;
        }
    }
}

// --- the thread --------------------------------------------------------------

TerrainLoaderClient::TerrainLoaderClient(TerrainVisualizerClient* visualizer)
    : Thread(false, "TerrainLoaderClient"),
      m_visualizer(visualizer),
      m_buildPosition(FLT_MAX, FLT_MAX, FLT_MAX)
{
    // Any first camera counts as a move.
    m_requestedPosition.Set(FLT_MAX, FLT_MAX, FLT_MAX);
    // -1 marks a channel without a mask and 255 a mask without a channel, until BuildChannelMap
    // fills in both tables.
    std::fill(std::begin(m_channelToMask), std::end(m_channelToMask), -1);
    std::fill(std::begin(m_maskToChannel), std::end(m_maskToChannel), uint8_t(255));
    m_alphaTransform = matMatrix4x4::Identity;
    MV_REQUIRE(m_visualizer && m_visualizer->GetTerrainManager());
    if (m_visualizer && m_visualizer->GetTerrainManager())
        m_spacing = m_visualizer->GetTerrainManager()->GetSampleSpacing();
}

TerrainLoaderClient::~TerrainLoaderClient()
{
    MV_REQUIRE(!IsRunning());
    // The thread works on the members released below, so it has to be stopped and joined before
    // any of them goes.
    if (IsRunning()) {
        Stop();
        Join();
    }
    Reset();
    // Roots still held by a piece come back through the retired list.
    {
        std::lock_guard<std::mutex> tree(m_treeMutex);
        for (QuadNode* root : m_retiredRoots)
            FreeTree(root);
        m_retiredRoots.clear();
    }
    std::free(m_maskStorage);
    m_maskStorage = nullptr;
    m_maskWidth = m_maskHeight = 0;
    delete m_body;
}

void TerrainLoaderClient::Stop()
{
    // Counted up before the abort is raised, so that a build cut short by it returns to a loop
    // whose condition is already false. Stop does not wait for the thread; that is left to Join.
    m_stop.fetch_add(1);
    int32_t expected = 0;
    m_abort.compare_exchange_strong(expected, 1);
}

// -1 stands for missing quality settings. Build then leaves the window unscaled, and
// BuildLODRegions takes its finest thresholds.
void TerrainLoaderClient::CurrentQualityFactors(float& range, float& detail) const
{
    const VisualQuality* quality = VisualQuality::GetSingleton();
    range = quality ? quality->GetViewDistance() : -1.0f;
    detail = quality ? quality->GetTerrainQuality() : -1.0f;
}

void TerrainLoaderClient::SetCameraPosition(const matVector3& position, bool force)
{
    float range, detail;
    CurrentQualityFactors(range, detail);
    if (!force && range == m_rangeFactor && detail == m_detailFactor) {
        const float dx = position.x - m_requestedPosition.x;
        const float dz = position.z - m_requestedPosition.z;
        // Measured in x and z from the last accepted position, so small steps add up and height
        // plays no part. A move of (20, 20) is about 28.3 units and is ignored; (25, 25) is about
        // 35.4 and asks for a build.
        if (std::sqrt(dx * dx + dz * dz) <= 30.0f)
            return;
    }
    m_requestedPosition = position;
    m_rangeFactor = range;
    m_detailFactor = detail;
    m_requestedFar = m_visualizer ? m_visualizer->GetFarDistance() : 0.0f;
    m_cameraChanged = true;
    // Cuts short a build in progress, whose camera is now out of date. The exchange changes only a
    // 0 and leaves any other value alone.
    int32_t expected = 0;
    m_abort.compare_exchange_strong(expected, 1);
}

// There is no distance test here, so each call asks for a new build even at the same position. It
// takes m_stateMutex itself, so the caller must not hold it.
void TerrainLoaderClient::RequestRebuild(const matVector3& position)
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_requestedPosition = position;
    CurrentQualityFactors(m_rangeFactor, m_detailFactor);
    m_requestedFar = m_visualizer ? m_visualizer->GetFarDistance() : 0.0f;
    m_cameraChanged = true;
    int32_t expected = 0;
    m_abort.compare_exchange_strong(expected, 1);
}

bool TerrainLoaderClient::IsCameraChanged()
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_cameraChanged;
}

matVector3 TerrainLoaderClient::GetBuildPosition()
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_buildPosition;
}

void TerrainLoaderClient::SetFlag(int bit, bool value)
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_flags.set(size_t(bit), value);
}

bool TerrainLoaderClient::TestFlag(int bit)
{
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_flags.test(size_t(bit));
}

void TerrainLoaderClient::Run()
{
    // The stop counter is not cleared here: a Stop that comes before the
    // thread runs must still end it.
    m_abort.store(0);
    m_state.store(kStateIdle);
    // One step of the state machine per turn. Idle waits for a request, building runs Reset and
    // Build, and ready only waits for TakeGeometry to set idle again, so a finished result is not
    // overwritten before it has been taken.
    while (m_stop.load() == 0) {
        const int32_t state = m_state.load();
        if (state == kStateBuilding) {
            Reset();
            Build();
        } else if (state != kStateReady) {
            std::unique_lock<std::mutex> guard(m_stateMutex);
            if (m_cameraChanged) {
                // Cleared before the build starts, so that a request arriving during it sets the
                // flag again and is not lost.
                m_cameraChanged = false;
                m_state.store(kStateBuilding);
                continue;
            }
        }
        bool awake;
        {
            std::lock_guard<std::mutex> guard(m_stateMutex);
            // An aborted build starts again at once.
            awake = m_flags.test(kFlagKeepAwake) || (m_cameraChanged && m_state.load() != kStateReady);
        }
        if (!awake)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Callers hold m_treeMutex. The tree is only queued here, which makes giving one up cheap; walking
// and freeing it is left to Reset.
void TerrainLoaderClient::RetireRoot(QuadNode* root)
{
    if (root)
        m_retiredRoots.push_back(root);
}

void TerrainLoaderClient::Reset()
{
    // Takes both locks, so the caller may hold neither. The pending root is retired first, so that
    // the loop below frees it together with the trees that pieces gave up.
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_buildPosition.Set(FLT_MAX, FLT_MAX, FLT_MAX);
    {
        std::lock_guard<std::mutex> tree(m_treeMutex);
        RetireRoot(m_pendingRoot);
        m_pendingRoot = nullptr;
        for (QuadNode* root : m_retiredRoots)
            FreeTree(root);
        m_retiredRoots.clear();
    }
    m_vertices.clear();
    m_indices.clear();
    m_bounds.Clear();
}

// Run cleared m_cameraChanged when this build began, so it is set again here and the next turn
// starts over with the latest request. Reset takes m_stateMutex itself, which is why it is called
// before the lock below.
void TerrainLoaderClient::AbortBuild()
{
    Reset();
    m_state.store(kStateIdle);
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_cameraChanged = true;
    }
    int32_t expected = 1;
    m_abort.compare_exchange_strong(expected, 0);
}

void TerrainLoaderClient::Build()
{
    matVector3 camera;
    float far;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        // Copied under the lock so that the whole build works from one camera and one set of
        // factors. The abort is cleared along with the copy; a request made after it raises the
        // abort again.
        m_buildPosition = m_requestedPosition;
        m_buildRange = m_rangeFactor;
        m_buildDetail = m_detailFactor;
        far = m_requestedFar;
        camera = m_buildPosition;
        int32_t expected = 1;
        m_abort.compare_exchange_strong(expected, 0);
    }
    TerrainManagerClient* manager = m_visualizer ? m_visualizer->GetTerrainManager() : nullptr;
    if (!manager || !manager->IsInitialized()) {
        m_state.store(kStateIdle);
        return;
    }
    if (IsAborted()) {
        AbortBuild();
        return;
    }
    float d = 2.0f * far;
    // A negative distance gives an empty window.
    if (std::isnan(d))
        d = -1.0f;
    if (d > float(kMaxWindow))
        d = float(kMaxWindow);
    // The range factor scales only the part of the window beyond 200 units: d = 1000 with a factor
    // of 0.5 gives 800 * 0.5 + 200 = 600. A negative factor leaves d alone.
    if (m_buildRange >= 0.0f && d > 200.0f)
        d = (d - 200.0f) * m_buildRange + 200.0f;
    const float half = d * 0.5f;
    const matVector3& terrainMin = manager->GetMin();
    // A NaN or infinite coordinate is replaced by the terrain's low corner before any sample index
    // is computed from it.
    if (!std::isfinite(camera.x))
        camera.x = terrainMin.x;
    if (!std::isfinite(camera.z))
        camera.z = terrainMin.z;
    matVector3 low(camera.x - half, terrainMin.y, camera.z - half);
    matVector3 high(camera.x + half, terrainMin.y, camera.z + half);
    matVector3 centre(camera.x, terrainMin.y, camera.z);
    manager->ClampToRange(low);
    manager->ClampToRange(high);
    manager->ClampToRange(centre);
    const TerrainPoint minPt = manager->GetSampleFloor(matVector2(low.x, low.z));
    const TerrainPoint maxPt = manager->GetSampleFloor(matVector2(high.x, high.z));
    m_cameraSample = manager->GetSampleNearest(matVector2(centre.x, centre.z));
    int32_t minX = minPt.x, minZ = minPt.y;
    int32_t width = maxPt.x - minPt.x + 1;
    int32_t height = maxPt.y - minPt.y + 1;
    // Centred on the camera, then shifted to stay inside the uncut window. For samples 0-2000 with
    // the camera at 1000 the cut is 488-1512; with the camera at 1900 the start of 1388 is held at
    // 976, which gives 976-2000.
    if (width > kMaxWindowSamples) {
        minX = std::clamp(m_cameraSample.x - kMaxWindowSamples / 2, minX, maxPt.x - kMaxWindowSamples + 1);
        width = kMaxWindowSamples;
    }
    if (height > kMaxWindowSamples) {
        minZ = std::clamp(m_cameraSample.y - kMaxWindowSamples / 2, minZ, maxPt.y - kMaxWindowSamples + 1);
        height = kMaxWindowSamples;
    }
    // The window is kept at least as large as the current masks, so that AllocateAlphaMasks can go
    // on using its storage. Samples this adds beyond the terrain are filled in by LoadHeightField.
    if (m_maskWidth > width)
        width = m_maskWidth;
    if (m_maskHeight > height)
        height = m_maskHeight;
    const int32_t masks = LoadHeightFieldAndMasks(minX, minZ, width, height);
    if (IsAborted()) {
        AbortBuild();
        return;
    }
    // 0 means that there was no height field or no memory for masks, since the base mask alone
    // counts as 1. The state still becomes ready, with empty vertices and indices, so the
    // hand-over leaves the piece without faces.
    if (masks == 0) {
        Reset();
        m_state.store(kStateReady);
        int32_t expected = 1;
        m_abort.compare_exchange_strong(expected, 0);
        return;
    }
    QuadNode* root = BuildQuadtree(minX, minZ, width, height);
    if (IsAborted() || !root) {
        // A partial tree is never shown.
        FreeTree(root);
        AbortBuild();
        return;
    }
    {
        // The root is stored before its render data exists. That is in order because the state is
        // still building, and TryTakeGeometry accepts only a ready result.
        std::lock_guard<std::mutex> tree(m_treeMutex);
        RetireRoot(m_pendingRoot);
        m_pendingRoot = root;
    }
    BuildRenderData(root);
    // Stored after all the results are written, because from here on another thread may read them.
    // A request that came during the last steps has left m_cameraChanged set, so it is served
    // after the hand-over although the abort is cleared here.
    m_state.store(kStateReady);
    int32_t expected = 1;
    m_abort.compare_exchange_strong(expected, 0);
}

// --- height field and masks --------------------------------------------------

int32_t TerrainLoaderClient::LoadHeightFieldAndMasks(int32_t minX, int32_t minZ, int32_t width, int32_t height)
{
    // The two fields take turns: the new window goes into one while the other still holds the
    // previous window, from which LoadHeightField copies the samples they share. An abort switches
    // back to the previous field.
    const int32_t old = m_current;
    m_current ^= 1;
    LoadedHeightField& field = m_fields[m_current];
    LoadHeightField(field, TerrainPoint(minX, minZ), TerrainPoint(minX + width - 1, minZ + height - 1), m_fields[old]);
    int32_t masks = 0;
    TerrainManagerClient* manager = m_visualizer ? m_visualizer->GetTerrainManager() : nullptr;
    if (field.IsInitialized() && manager) {
        masks = AllocateAlphaMasks(width, height);
        m_originSample = field.GetOrigin();
        const matVector2 origin = manager->GetSampleWorldXZ(m_originSample);
        m_originPosition.Set(origin.x, 0.0f, origin.y);
        for (int32_t z = 0; z < height && !IsAborted(); ++z) {
            for (int32_t x = 0; x < width; ++x) {
                if ((x & 31) == 0 && IsAborted())
                    break;
                const TerrainSample& s = field.At(minX + x, minZ + z).sample;
                // Mask 0 is the base, with 255 where flag 0 is set. The other masks take the
                // visible opacity, rounded to a byte: 0.5 gives int(127.5 + 0.5) = 128.
                AccumulateMask(0, x, z, s.flags[0] ? 255 : 0);
                for (const auto& slot : s.textureLayers) {
                    const uint8_t c = slot.GetChannelID();
                    if (c == 0)
                        continue;
                    const float o = s.ComputeVisibleOpacity(c, slot.GetOpacity());
                    AccumulateMask(c, x, z, int32_t(o * 255.0f + 0.5f));
                }
            }
        }
        const float s = m_spacing;
        const matVector3& terrainMin = manager->GetMin();
        const float x0 = float(m_originSample.x) * s + terrainMin.x;
        const float z0 = float(m_originSample.y) * s + terrainMin.z;
        const float x1 = float(minX + width - 1) * s + terrainMin.x;
        const float z1 = float(minZ + height - 1) * s + terrainMin.z;
        // A window one sample wide has no extent to divide by. The factor 0 then maps all of its
        // points to 0.
        const float sx = x1 != x0 ? 1.0f / (x1 - x0) : 0.0f;
        const float sz = z1 != z0 ? 1.0f / (z1 - z0) : 0.0f;
        // Translate, scale, then swap y and z: (x, y, z) -> ((x - x0) sx, (z - z0) sz, 0).
        m_alphaTransform = matMatrix4x4(sx, 0, 0, 0, 0, 0, 0, 0, 0, sz, 0, 0, -x0 * sx, -z0 * sz, 0, 1);
    }
    if (IsAborted()) {
        m_current = old;
        return 0;
    }
    return masks;
}

void TerrainLoaderClient::LoadHeightField(LoadedHeightField& field, TerrainPoint minimum, TerrainPoint maximum,
                                          const LoadedHeightField& old)
{
    // Stays false until the last statement, so a field left half filled by an abort or a failed
    // allocation is used neither for the mesh nor as the source of the next copy.
    field.m_initialized = false;
    const int32_t width = maximum.x - minimum.x + 1;
    const int32_t height = maximum.y - minimum.y + 1;
    if (width <= 0 || height <= 0)
        return;
    TerrainManagerClient* manager = m_visualizer ? m_visualizer->GetTerrainManager() : nullptr;
    if (!manager || !manager->IsInitialized())
        return;
    field.m_width = width;
    field.m_height = height;
    field.m_minX = minimum.x;
    field.m_minZ = minimum.y;
    field.m_maxX = maximum.x;
    field.m_maxZ = maximum.y;
    const int64_t count = int64_t(width) * int64_t(height);
    // The array only grows, and a smaller window uses the larger one again. Old contents need not
    // be carried over, because each sample of the window is written below.
    if (field.m_capacity < count) {
        delete[] field.m_vertices;
        field.m_vertices = new (std::nothrow) HeightFieldVertex[size_t(count)];
        field.m_capacity = field.m_vertices ? int32_t(count) : 0;
        if (!field.m_vertices)
            return;
    }
    const matVector3 zero(0.0f, 0.0f, 0.0f);
    const bool copy = old.IsInitialized();
    // Not even the edge can be read: flat ground at the lowest height,
    // without flags or layers.
    auto flat = [&](HeightFieldVertex& v, const TerrainPoint& at) {
        const matVector2 xz = manager->GetSampleWorldXZ(at);
        v.sample = TerrainSample();
        v.sample.position.Set(xz.x, manager->GetMin().y, xz.y);
        for (bool& f : v.sample.flags)
            f = false;
    };
    // The part of the window on the grid, a piece at a time; read[i] marks
    // the samples read from their piece.
    std::vector<uint8_t> read(size_t(count), 0);
    // Row by row within the window: with a width of 5 and the minimum at (10, 20), the point (12,
    // 21) is at 1 * 5 + 2 = 7.
    auto index = [&](int32_t x, int32_t z) { return size_t(z - minimum.y) * size_t(width) + size_t(x - minimum.x); };
    const TerrainPoint gridLo(std::max(minimum.x, 0), std::max(minimum.y, 0));
    const TerrainPoint gridHi(std::min(maximum.x, manager->GetSamplesX() - 1),
                              std::min(maximum.y, manager->GetSamplesZ() - 1));
    if (gridLo.x <= gridHi.x && gridLo.y <= gridHi.y) {
        int32_t visited = 0;
        const bool whole = manager->VisitSamples(gridLo, gridHi, [&](const TerrainPiece* piece, const TerrainPoint& pt) {
            // Looks at the abort only once in 1024 samples, as a window of 1025 * 1025 has over a
            // million of them.
            if ((++visited & 1023) == 0 && IsAborted())
                return false;
            HeightFieldVertex& v = field.At(pt.x, pt.y);
            // Where the previous window overlaps, its sample is taken without reading the piece
            // again. Only the sample is carried over; the normal starts at zero for ComputeNormals
            // to add to.
            if (copy && old.Contains(pt.x, pt.y)) {
                v.sample = old.At(pt.x, pt.y).sample;
                v.normal = zero;
            } else if (piece && piece->GetSample(manager->GetLocalPoint(pt), &v.sample)) {
                v.normal = zero;
                read[index(pt.x, pt.y)] = 1;
            } else {
                flat(v, pt);
                v.normal.Set(0.0f, 1.0f, 0.0f);
                v.sample.flags[0] = v.sample.flags[1] = v.sample.flags[2] = false;
            }
            return true;
        });
        if (!whole || IsAborted())
            return;
    }
    // Beyond the grid: the nearest edge sample, taken from the window when
    // it was read there.
    for (int32_t z = minimum.y; z <= maximum.y; ++z) {
        if (IsAborted())
            return;
        for (int32_t x = minimum.x; x <= maximum.x; ++x) {
            const TerrainPoint pt(x, z);
            if (manager->IsValidSample(pt))
                continue;
            HeightFieldVertex& v = field.At(x, z);
            if (copy && old.Contains(x, z)) {
                v.sample = old.At(x, z).sample;
                v.normal = zero;
                continue;
            }
            TerrainPoint clamped = pt;
            manager->ClampToRange(clamped);
            const bool inWindow = clamped.x >= minimum.x && clamped.x <= maximum.x && clamped.y >= minimum.y &&
                                  clamped.y <= maximum.y;
            // Only samples read from a piece during this call are marked. An edge sample that was
            // copied from the old field, or that lies outside the window, is asked of the manager
            // instead.
            if (inWindow && read[index(clamped.x, clamped.y)])
                v.sample = field.At(clamped.x, clamped.y).sample;
            else if (!manager->GetSample(clamped, v.sample))
                flat(v, clamped);
            // The height and texture layers of the edge are carried outward, but with flag 0
            // cleared the base mask stays 0 here. The upward normal is the value ComputeNormals
            // starts from.
            v.normal.Set(0.0f, 1.0f, 0.0f);
            v.sample.flags[0] = v.sample.flags[1] = v.sample.flags[2] = false;
        }
    }
    field.m_initialized = true;
}

int32_t TerrainLoaderClient::AllocateAlphaMasks(int32_t width, int32_t height)
{
    // A new size drops the storage and with it the AlphaMask entries, whose data pointers lead
    // into it.
    if (width != m_maskWidth || height != m_maskHeight) {
        std::free(m_maskStorage);
        m_maskStorage = nullptr;
        m_alphaMasks.clear();
    }
    if (!m_maskStorage) {
        m_maskWidth = width;
        m_maskHeight = height;
        // The channel map is made together with the storage, because its count decides how many
        // masks are allocated. The two have to stay in step.
        const int32_t n = BuildChannelMap();
        const size_t size = size_t(width) * size_t(height);
        // Rounded up to a multiple of 16: 1025 * 1025 = 1050625 samples take 1050640 bytes for
        // each mask.
        const size_t stride = (size + 15) & ~size_t(15);
        m_maskStorage = static_cast<uint8_t*>(std::calloc(size_t(n) * stride, 1));
        if (!m_maskStorage) {
            m_maskWidth = m_maskHeight = 0;
            return 0;
        }
        m_alphaMasks.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            m_alphaMasks[size_t(i)].size = int32_t(size);
            m_alphaMasks[size_t(i)].used = false;
            m_alphaMasks[size_t(i)].data = m_maskStorage + size_t(i) * stride;
        }
    }
    for (AlphaMask& mask : m_alphaMasks) {
        // SetData marks a mask as used when it writes to it, so an unmarked one is still all zero
        // and need not be wiped.
        if (mask.used) {
            std::memset(mask.data, 0, size_t(mask.size));
            mask.used = false;
        }
    }
    // The base mask counts as used even when nothing is written to it, so BuildGeometryTextures
    // gives it a texture whatever the samples hold.
    if (!m_alphaMasks.empty())
        m_alphaMasks[0].used = true;
    return int32_t(m_alphaMasks.size());
}

// Walks the channels upward and gives neighbours that draw alike the same mask. If channel 0 has
// no layer, channels 1-3 have one, and 2 and 3 look the same, their masks are 1, 2, 2 and the
// answer is 3, counting the base mask. Channels after the first gap stay at -1. m_maskToChannel
// keeps the lowest channel of each mask.
int32_t TerrainLoaderClient::BuildChannelMap()
{
    std::fill(std::begin(m_channelToMask), std::end(m_channelToMask), -1);
    std::fill(std::begin(m_maskToChannel), std::end(m_maskToChannel), uint8_t(255));
    m_channelToMask[0] = 0;
    m_maskToChannel[0] = 0;
    int32_t i = 1;
    TerrainManagerClient* manager = m_visualizer ? m_visualizer->GetTerrainManager() : nullptr;
    if (!manager)
        return i;
    for (int32_t c = 1; c <= 255; ++c) {
        const int p = manager->GetTextureLayerIndexByChannel(uint8_t(c - 1));
        const int q = manager->GetTextureLayerIndexByChannel(uint8_t(c));
        // The first channel without a layer ends the walk: a terrain without
        // texture layers keeps only the base mask.
        if (q < 0)
            break;
        if (p < 0) {
            ++i;
        } else {
            // Copies taken under the manager's data lock: the list may be
            // changed meanwhile.
            Terrain::TextureLayer a, b;
            const bool ok = manager->CopyTextureLayer(p, a) && manager->CopyTextureLayer(q, b);
            if (!ok || !TerrainVisualizer::IsSameLayer(a, b))
                ++i;
        }
        m_channelToMask[c] = i - 1;
        if (m_maskToChannel[i - 1] == 255)
            m_maskToChannel[i - 1] = uint8_t(c);
    }
    return i;
}

// Channels that share a mask add up in it, held at 255: 200 + 100 gives 255. A channel without a
// mask is dropped, and a negative value counts as 0.
void TerrainLoaderClient::AccumulateMask(int32_t channel, int32_t x, int32_t z, int32_t value)
{
    if (channel < 0 || channel > 255)
        return;
    const int32_t m = m_channelToMask[channel];
    if (m < 0 || size_t(m) >= m_alphaMasks.size())
        return;
    AlphaMask& mask = m_alphaMasks[size_t(m)];
    const int32_t offset = z * m_maskWidth + x;
    const int32_t sum = std::min(255, int32_t(mask.GetData(offset)) + std::max(0, value));
    mask.SetData(offset, uint8_t(sum));
}

// --- quadtree ----------------------------------------------------------------

void TerrainLoaderClient::FreeTree(QuadNode* root)
{
    if (!root)
        return;
    // Children go first, because the links to them are lost once the node is back in its pool.
    // Free accepts null, so a node without render data needs no test.
    for (QuadNode*& child : root->children) {
        FreeTree(child);
        child = nullptr;
    }
    RenderDataPool().Free(root->renderData);
    root->renderData = nullptr;
    NodePool().Free(root);
}

// Makes four nested rectangles around the camera, each being the one before grown by the next
// distance, so they reach 60, 110, 185 and 335 units out. With a spacing of 2 the steps are 30,
// 25, 38 and 75 samples. They are listed from the inside out, on which GetSplitThreshold relies.
void TerrainLoaderClient::BuildLODRegions(int32_t minX, int32_t minZ, int32_t width, int32_t height, float scale)
{
    m_lodRegions.clear();
    const int32_t cx = m_cameraSample.x - minX;
    const int32_t cz = m_cameraSample.y - minZ;
    const float s = m_spacing > 0.0f ? m_spacing : 1.0f;
    static const float kDistance[4] = {60.0f, 50.0f, 75.0f, 150.0f};
    static const float kFine[4] = {0.0015f, 0.05f, 1.0f, 2.0f};
    static const float kCoarse[4] = {0.01f, 0.25f, 3.0f, 5.0f};
    int32_t x0 = cx, x1 = cx, z0 = cz, z1 = cz;
    for (int i = 0; i < 4; ++i) {
        // The cap keeps the conversion to an integer in range when the spacing is very small.
        const int32_t n = int32_t(std::min(kDistance[i] / s + 0.5f, 65535.0f));
        x0 = std::clamp(x0 - n, 0, width);
        x1 = std::clamp(x1 + n, 0, width);
        z0 = std::clamp(z0 - n, 0, height);
        z1 = std::clamp(z1 + n, 0, height);
        // Detail moves the threshold from coarse at 0 to fine at 1. For the first region, a detail
        // of 0.5 gives 0.01 - 0.0085 * 0.5 = 0.00575.
        float threshold = m_buildDetail >= 0.0f ? kCoarse[i] + (kFine[i] - kCoarse[i]) * m_buildDetail : kFine[i];
        threshold *= scale;
        m_lodRegions.push_back(LODRegion{uint16_t(x0), uint16_t(z0), uint16_t(x1), uint16_t(z1), threshold});
    }
}

// The first region the node touches decides, so a large node that reaches into the innermost one
// is held to the threshold there. Beyond the regions the answer is a fixed 10, which the retry
// scale of BuildQuadtree does not change.
float TerrainLoaderClient::GetSplitThreshold(const QuadNode* node) const
{
    const int32_t nx1 = int32_t(node->x) + node->width - 1;
    const int32_t nz1 = int32_t(node->z) + node->height - 1;
    for (const LODRegion& r : m_lodRegions)
        if (node->x <= r.x1 && r.x0 <= nx1 && node->z <= r.z1 && r.z0 <= nz1)
            return r.threshold;
    return 10.0f;
}

// Takes coordinates relative to the window, as the nodes hold them. A point outside the loaded
// field has height 0.
float TerrainLoaderClient::HeightAt(int32_t x, int32_t z) const
{
    const LoadedHeightField& field = m_fields[m_current];
    const int32_t gx = x + m_originSample.x, gz = z + m_originSample.y;
    return field.IsInitialized() && field.Contains(gx, gz) ? field.At(gx, gz).sample.position.y : 0.0f;
}

// Measures flatness as the mean squared distance of the node's samples from a plane through the
// average of its four corners. Thresholds are therefore in squared units: 1.0 stands for a root
// mean square distance of 1, and 0.05 for one of about 0.22.
float TerrainLoaderClient::ComputeNodeVariance(const QuadNode* node) const
{
    MV_REQUIRE(node);
    if (!node)
        return 0.0f;
    MV_REQUIRE(node->width && node->height);
    const LoadedHeightField& field = m_fields[m_current];
    if (!node->width || !node->height || !field.IsInitialized())
        return 0.0f;
    const int32_t x0 = node->x, z0 = node->z, x1 = x0 + node->width - 1, z1 = z0 + node->height - 1;
    auto corner = [&](int32_t x, int32_t z) {
        return matVector3(float(x) * m_spacing + m_originPosition.x, HeightAt(x, z),
                          float(z) * m_spacing + m_originPosition.z);
    };
    const matVector3 p[4] = {corner(x0, z0), corner(x1, z0), corner(x1, z1), corner(x0, z1)};
    const matVector3 c = (p[0] + p[1] + p[2] + p[3]) * 0.25f;
    const matVector3 a = p[0] - c, b = p[1] - c, cc = p[2] - c, d = p[3] - c;
    // The corners run round the node in order, so the four products point the same way and their
    // sum gives one normal even when the corners do not lie in a plane. Corners that span no area
    // give zero, and the node counts as flat.
    const matVector3 n = SafeNormal(CrossProduct(a, b) + CrossProduct(b, cc) + CrossProduct(cc, d) + CrossProduct(d, a));
    if (n.MagnitudeSquared() == 0.0f)
        return 0.0f;
    double sum = 0.0;
    for (int32_t z = z0; z <= z1; ++z) {
        for (int32_t x = x0; x <= x1; ++x) {
            const int32_t gx = x + m_originSample.x, gz = z + m_originSample.y;
            if (!field.Contains(gx, gz))
                continue;
            const float dist = DotProduct(field.At(gx, gz).sample.position - c, n);
            sum += double(dist) * double(dist);
        }
    }
    return float(sum / (double(node->width) * double(node->height)));
}

bool TerrainLoaderClient::ShouldSplitNode(const QuadNode* node) const
{
    MV_REQUIRE(node);
    if (!node)
        return false;
    // Sizes count samples, so 2 x 2 is a single grid step with nothing left to split. Above 64
    // samples the split is forced, which also spares the variance scan over the largest nodes.
    if (node->width < 3 && node->height < 3)
        return false;
    if (node->width > 64 || node->height > 64)
        return true;
    return ComputeNodeVariance(node) > GetSplitThreshold(node);
}

void TerrainLoaderClient::SplitNode(QuadNode* node)
{
    if (IsAborted())
        return;
    if (node->IsLeaf()) {
        // Children share the middle row and column so that their corners meet. A width of 65 gives
        // 33 and 33 (columns 0-32 and 32-64); a width of 6 gives 4 and 3 (0-3 and 3-5). The order
        // is low x and low z, low x and high z, high x and high z, high x and low z.
        const int32_t hw = node->width / 2, hh = node->height / 2;
        const int32_t w0 = hw + 1, h0 = hh + 1;
        const int32_t w3 = node->width - w0 + 1, h1 = node->height - h0 + 1;
        const int32_t level = node->level + 1;
        QuadNode* c0 = NewNode(node, node->x, node->z, w0, h0, level);
        QuadNode* c1 = NewNode(node, node->x, node->z + hh, w0, h1, level);
        QuadNode* c2 = NewNode(node, node->x + hw, node->z + hh, w3, h1, level);
        QuadNode* c3 = NewNode(node, node->x + hw, node->z, w3, h0, level);
        // All four children or none: the tree walks count on a node being a leaf or having a full
        // set. The node stays a leaf here, and that is how BalanceNode notices the failure.
        if (!c0 || !c1 || !c2 || !c3) {
            NodePool().Free(c0);
            NodePool().Free(c1);
            NodePool().Free(c2);
            NodePool().Free(c3);
            return;
        }
        node->children[0] = c0;
        node->children[1] = c1;
        node->children[2] = c2;
        node->children[3] = c3;
    } else if (!m_balanceCut) {
        // Every leaf under it was balanced when it was made, and later splits
        // only make its neighbours finer: the walk would split nothing, unless
        // a balancing pass stopped for want of a node.
        return;
    }
    // The new leaves may now be two levels finer than a neighbour, so such neighbours are split
    // before anything else is.
    BalanceNode(node);
}

void TerrainLoaderClient::SplitRecursive(QuadNode* node)
{
    if (IsAborted())
        return;
    // The node is split without a test, which for the root means at least one split. A child
    // tested below may already have been split by balancing; SplitNode then has nothing to add,
    // and the walk just goes down into it.
    SplitNode(node);
    if (node->IsLeaf())
        return;
    for (QuadNode* child : node->children)
        if (ShouldSplitNode(child))
            SplitRecursive(child);
}

// Looks across one edge for a leaf at least two levels coarser than this one. The strip searched
// is the leaf's border line and the line of samples beyond it. For a leaf at level 5, a neighbour
// at level 3 is returned and one at level 4 is not.
TerrainLoaderClient::QuadNode* TerrainLoaderClient::FindCoarseNeighbour(const QuadNode* leaf, int edge) const
{
    const int32_t x0 = leaf->x, z0 = leaf->z, x1 = x0 + leaf->width - 1, z1 = z0 + leaf->height - 1;
    int32_t sx0, sx1, sz0, sz1;
    switch (edge) {
    case 0:  // high z
        sx0 = x0, sx1 = x1, sz0 = z1, sz1 = z1 + 1;
        break;
    case 1:  // high x
        sx0 = x1, sx1 = x1 + 1, sz0 = z0, sz1 = z1;
        break;
    case 2:  // low x
        sx0 = x0 - 1, sx1 = x0, sz0 = z0, sz1 = z1;
        break;
    default:  // low z
        sx0 = x0, sx1 = x1, sz0 = z0 - 1, sz1 = z0;
        break;
    }
    // Climbs to the nearest ancestor that contains the whole strip. At the border of the window
    // there is none, and no neighbour either.
    const QuadNode* ancestor = leaf->parent;
    while (ancestor && !(ancestor->x <= sx0 && sx1 <= ancestor->x + ancestor->width - 1 && ancestor->z <= sz0 &&
                         sz1 <= ancestor->z + ancestor->height - 1))
        ancestor = ancestor->parent;
    // A coarse leaf's level is less than `coarse`: a node whose children are
    // at `coarse` or deeper holds none, so its subtree (the leaf's siblings
    // among them) is passed over whole.
    const int32_t coarse = int32_t(leaf->level) - 1;
    if (!ancestor || int32_t(ancestor->level) + 1 >= coarse)
        return nullptr;
    // Children in the order 0, 3, 2, 1.
    std::vector<const QuadNode*>& stack = m_edgeStack;
    stack.clear();
    stack.push_back(ancestor);
    while (!stack.empty()) {
        const QuadNode* n = stack.back();
        stack.pop_back();
        const int32_t nx1 = n->x + n->width - 1, nz1 = n->z + n->height - 1;
        if (n->x > sx1 || nx1 < sx0 || n->z > sz1 || nz1 < sz0)
            continue;
        if (n->IsLeaf()) {
            // The comparisons are strict because neighbouring leaves share their border samples. A
            // leaf that only touches the strip along a line or at its end is not across this edge.
            if (n->x < sx1 && sx0 < nx1 && n->z < sz1 && sz0 < nz1)
                return const_cast<QuadNode*>(n);
            continue;
        }
        if (int32_t(n->level) + 1 >= coarse)
            continue;
        stack.push_back(n->children[1]);
        stack.push_back(n->children[2]);
        stack.push_back(n->children[3]);
        stack.push_back(n->children[0]);
    }
    return nullptr;
}

// Splits neighbours until none across the four edges of a leaf is two or more levels coarser.
// EmitTriangleFan can take in one extra vertex on each outer edge, so a larger step would leave
// cracks in the mesh.
void TerrainLoaderClient::BalanceNode(QuadNode* node)
{
    if (IsAborted())
        return;
    if (!node->IsLeaf()) {
        for (QuadNode* child : node->children)
            BalanceNode(child);
        return;
    }
    for (int edge = 0; edge < 4; ++edge) {
        for (;;) {
            if (IsAborted())
                return;
            // Asked again after each split, since a neighbour may be several levels too coarse and
            // one edge may border on more than one such leaf.
            QuadNode* coarse = FindCoarseNeighbour(node, edge);
            if (!coarse)
                break;
            SplitNode(coarse);
            // A node that is still a leaf was not split. The mark makes SplitNode balance nodes
            // that already have children as well, because their leaves can no longer be taken as
            // balanced.
            if (coarse->IsLeaf()) {
                m_balanceCut = true;
                return;  // no node could be had
            }
        }
    }
}

size_t TerrainLoaderClient::CountLeafCorners(const QuadNode* root) const
{
    if (!root)
        return 0;
    const int32_t w = int32_t(root->width) + 1, h = int32_t(root->height) + 1;
    // One byte for each point of the window, so a corner shared by several leaves counts once. The
    // total is the number of vertices AddLeafCorners will make.
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    size_t count = 0;
    std::vector<const QuadNode*> stack{root};
    while (!stack.empty()) {
        const QuadNode* n = stack.back();
        stack.pop_back();
        if (!n->IsLeaf()) {
            for (const QuadNode* child : n->children)
                stack.push_back(child);
            continue;
        }
        const int32_t xs[2] = {n->x, n->x + n->width - 1}, zs[2] = {n->z, n->z + n->height - 1};
        for (int32_t zi : zs) {
            for (int32_t xi : xs) {
                uint8_t& s = seen[size_t(zi) * size_t(w) + size_t(xi)];
                if (!s) {
                    s = 1;
                    ++count;
                }
            }
        }
    }
    return count;
}

TerrainLoaderClient::QuadNode* TerrainLoaderClient::BuildQuadtree(int32_t minX, int32_t minZ, int32_t width,
                                                                  int32_t height)
{
    MV_REQUIRE(m_originSample == TerrainPoint(minX, minZ));
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return nullptr;
    // Indices are 16-bit: a tree with too many corners is built again with
    // coarser thresholds, the last time with the forced splits only.
    float scale = 1.0f;
    for (int attempt = 0;; ++attempt) {
        QuadNode* root = NewNode(nullptr, 0, 0, width, height, 0);
        if (!root)
            return nullptr;
        BuildLODRegions(minX, minZ, width, height, attempt >= 6 ? FLT_MAX : scale);
        m_balanceCut = false;
        SplitRecursive(root);
        // The scale goes 1, 8, 64 and so on up to 32768 for the sixth try, and the seventh tree is
        // returned whatever its corner count. An aborted tree is returned as well, for Build to
        // free.
        if (IsAborted() || attempt >= 6 || CountLeafCorners(root) <= kMaxVertices)
            return root;
        FreeTree(root);
        scale *= 8.0f;
    }
}

// Has to cover the whole tree before Triangulate starts, because EmitLeafTriangles looks for
// corners of neighbours that may come later in the walk. Without this pass such midpoints would be
// missed and the edges would not meet.
void TerrainLoaderClient::AddLeafCorners(const QuadNode* node, TessellatorHelper& helper) const
{
    if (!node->IsLeaf()) {
        for (const QuadNode* child : node->children)
            AddLeafCorners(child, helper);
        return;
    }
    const uint16_t x0 = node->x, z0 = node->z;
    const uint16_t x1 = uint16_t(x0 + node->width - 1), z1 = uint16_t(z0 + node->height - 1);
    helper.GetOrAddVertex(x0, z0);
    helper.GetOrAddVertex(x1, z0);
    helper.GetOrAddVertex(x1, z1);
    helper.GetOrAddVertex(x0, z1);
}

void TerrainLoaderClient::EmitTriangle(uint16_t a, uint16_t b, uint16_t c)
{
    // In a 2 x 2 leaf the midpoints fall on corners, so Find returns the corner's own index and
    // the fan contains triangles with a repeated vertex. Dropping them leaves one triangle for
    // each half of the leaf.
    if (a == b || b == c || a == c)
        return;
    m_indices.push_back(a);
    m_indices.push_back(b);
    m_indices.push_back(c);
}

// a-b and b-c are outer edges of the leaf and a-c is its diagonal; m1 and m2 are the vertices
// midway on a-b and b-c, or -1 where there is none. Each midpoint adds one triangle, up to three
// in all, and every case keeps the winding of a, b, c.
void TerrainLoaderClient::EmitTriangleFan(uint16_t a, uint16_t b, uint16_t c, int32_t m1, int32_t m2)
{
    if (m1 < 0 && m2 < 0) {
        EmitTriangle(a, b, c);
    } else if (m2 < 0) {
        EmitTriangle(a, uint16_t(m1), c);
        EmitTriangle(uint16_t(m1), b, c);
    } else if (m1 < 0) {
        EmitTriangle(a, uint16_t(m2), c);
        EmitTriangle(a, b, uint16_t(m2));
    } else {
        EmitTriangle(a, uint16_t(m1), c);
        EmitTriangle(uint16_t(m1), uint16_t(m2), c);
        EmitTriangle(uint16_t(m1), b, uint16_t(m2));
    }
}

void TerrainLoaderClient::EmitLeafTriangles(const QuadNode* leaf, TessellatorHelper& helper)
{
    const uint16_t x0 = leaf->x, z0 = leaf->z;
    const uint16_t x1 = uint16_t(x0 + leaf->width - 1), z1 = uint16_t(z0 + leaf->height - 1);
    // Halved in the same way as in SplitNode, so that the point is where a split neighbour of the
    // same extent has its corner.
    const uint16_t mx = uint16_t(x0 + leaf->width / 2), mz = uint16_t(z0 + leaf->height / 2);
    auto v = [&](uint16_t x, uint16_t z) { return helper.GetOrAddVertex(x, z); };
    auto m = [&](uint16_t x, uint16_t z) { return helper.Find(x, z); };
    // The diagonal joins the opposite corners with the greater sum of heights. With 5 at (x1, z0)
    // and (x0, z1) and 0 at the other two, 10 < 0 fails and the second pair of fans joins the
    // fives. Equal sums take the second pair too.
    if (HeightAt(x1, z0) + HeightAt(x0, z1) < HeightAt(x0, z0) + HeightAt(x1, z1)) {
        EmitTriangleFan(v(x1, z1), v(x1, z0), v(x0, z0), m(x1, mz), m(mx, z0));
        EmitTriangleFan(v(x0, z0), v(x0, z1), v(x1, z1), m(x0, mz), m(mx, z1));
    } else {
        EmitTriangleFan(v(x1, z0), v(x0, z0), v(x0, z1), m(mx, z0), m(x0, mz));
        EmitTriangleFan(v(x0, z1), v(x1, z1), v(x1, z0), m(mx, z1), m(x1, mz));
    }
}

// Emits triangles depth first and opens a chunk at a leaf, or at a node of at most 12 samples
// under a wider parent: widths of 65, 33, 17, 9 open it at 9. `inChunk` keeps nodes below from
// opening another. A node is finished before its sibling starts, so the indices of a chunk are
// contiguous from firstIndex.
void TerrainLoaderClient::Triangulate(QuadNode* node, bool inChunk, TessellatorHelper& helper)
{
    if (!inChunk && (node->IsLeaf() || (node->width <= 12 && node->parent && node->parent->width > 12 &&
                                        !node->renderData))) {
        node->renderData = RenderDataPool().Allocate();
        if (node->renderData)
            node->renderData->firstIndex = uint32_t(m_indices.size());
        inChunk = true;
    }
    if (node->IsLeaf())
        EmitLeafTriangles(node, helper);
    else
        for (QuadNode* child : node->children)
            Triangulate(child, inChunk, helper);
    // Taken after the children are done, so that the count covers the whole subtree.
    if (node->renderData)
        node->renderData->triangleCount = (uint32_t(m_indices.size()) - node->renderData->firstIndex) / 3;
}

void TerrainLoaderClient::ComputeNormals(QuadNode*)
{
    // Each triangle adds its unit normal to its three vertices, so small and large ones weigh the
    // same. For a = (1, 0, 1), b = (1, 0, 0), c = (0, 0, 0) the product is (-1, 0, 0) x (0, 0, 1)
    // = (0, 1, 0), which points up.
    for (size_t i = 0; i + 2 < m_indices.size(); i += 3) {
        TerrainVertex& a = m_vertices[m_indices[i]];
        TerrainVertex& b = m_vertices[m_indices[i + 1]];
        TerrainVertex& c = m_vertices[m_indices[i + 2]];
        const matVector3 n = SafeNormal(CrossProduct(c.position - b.position, a.position - b.position));
        a.normal += n;
        b.normal += n;
        c.normal += n;
    }
    for (TerrainVertex& v : m_vertices)
        v.normal = SafeNormal(v.normal);
}

// A chunk is measured from the vertices its indices use, nodes above it merge their children, and
// nodes below it are not visited. A radius of 0 marks a node with nothing to draw, which its
// parent leaves out. It needs the final positions, so BuildVerts comes first.
void TerrainLoaderClient::ComputeNodeBounds(QuadNode* node, phyBoundingBox& box)
{
    box.Clear();
    if (RenderData* rd = node->renderData) {
        if (rd->triangleCount == 0) {
            node->centre.Set(0.0f, 0.0f, 0.0f);
            node->radius = 0.0f;
            rd->bounds.Clear();
            return;
        }
        matVector3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        const uint32_t end = rd->firstIndex + rd->triangleCount * 3;
        for (uint32_t i = rd->firstIndex; i < end && i < m_indices.size(); ++i) {
            const matVector3& p = m_vertices[m_indices[i]].position;
            lo.Set(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi.Set(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        box.SetMinMax(lo, hi);
        rd->bounds = box;
        node->centre = box.GetCentre();
        node->radius = box.GetRadius();
        return;
    }
    if (node->IsLeaf()) {
        node->centre.Set(0.0f, 0.0f, 0.0f);
        node->radius = 0.0f;
        return;
    }
    for (QuadNode* child : node->children) {
        phyBoundingBox childBox;
        ComputeNodeBounds(child, childBox);
        if (child->radius > 0.0f)
            box.Merge(childBox);
    }
    if (box.IsEmpty()) {
        node->centre.Set(0.0f, 0.0f, 0.0f);
        node->radius = 0.0f;
    } else {
        node->centre = box.GetCentre();
        node->radius = box.GetRadius();
    }
}

void TerrainLoaderClient::AssignMasks(QuadNode* node)
{
    if (RenderData* rd = node->renderData) {
        // Starts at 1, as the base mask is not a texture layer. Nodes and masks both count from
        // the window's low corner, so node coordinates index the mask directly. One painted sample
        // is enough to list the mask, and samples on the shared border count for both neighbours.
        for (size_t m = 1; m < m_alphaMasks.size(); ++m) {
            const AlphaMask& mask = m_alphaMasks[m];
            if (!mask.used)
                continue;
            bool painted = false;
            for (int32_t z = node->z; z < node->z + node->height && !painted; ++z) {
                const int32_t row = z * m_maskWidth;
                for (int32_t x = node->x; x < node->x + node->width; ++x) {
                    const int32_t offset = row + x;
                    if (offset >= 0 && offset < mask.size && mask.data[offset]) {
                        painted = true;
                        break;
                    }
                }
            }
            if (painted)
                rd->AddTexLayer(uint32_t(m));
        }
        return;
    }
    if (!node->IsLeaf())
        for (QuadNode* child : node->children)
            AssignMasks(child);
}

// The order of steps matters: corners are collected before triangles are emitted, positions are
// filled in before normals are summed, and the node bounds need both the positions and the chunk
// records made by Triangulate.
void TerrainLoaderClient::BuildRenderData(QuadNode* root)
{
    if (!root)
        return;
    m_vertices.clear();
    m_indices.clear();
    TessellatorHelper helper(m_vertices, m_indices);
    const LoadedHeightField& field = m_fields[m_current];
    bool outlines;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        outlines = m_flags.test(kFlagOutlines);
    }
    if (outlines) {
        std::vector<const QuadNode*> stack{root};
        std::vector<const QuadNode*> leaves;
        // Leaves in the order 0, 1, 2, 3.
        while (!stack.empty()) {
            const QuadNode* n = stack.back();
            stack.pop_back();
            if (n->IsLeaf()) {
                leaves.push_back(n);
                continue;
            }
            for (int i = 3; i >= 0; --i)
                stack.push_back(n->children[i]);
        }
        for (const QuadNode* n : leaves) {
            const uint16_t x0 = n->x, z0 = n->z;
            const uint16_t x1 = uint16_t(x0 + n->width - 1), z1 = uint16_t(z0 + n->height - 1);
            const uint16_t a = helper.GetOrAddVertex(x0, z0), b = helper.GetOrAddVertex(x1, z0);
            const uint16_t c = helper.GetOrAddVertex(x1, z1), d = helper.GetOrAddVertex(x0, z1);
            // The four sides as index pairs of a line list, 8 indices for each leaf. A side common
            // to two leaves is listed by both.
            const uint16_t pairs[8] = {a, b, b, c, c, d, d, a};
            m_indices.insert(m_indices.end(), std::begin(pairs), std::end(pairs));
        }
        m_resultKind = kResultOutlines;
        helper.BuildVerts(field, m_originSample.x, m_originSample.y, false);
        m_bounds.Clear();
        if (!m_vertices.empty())
            m_bounds.FromPoints(m_vertices.data(), int(sizeof(TerrainVertex)), int(m_vertices.size()));
        return;
    }
    AddLeafCorners(root, helper);
    Triangulate(root, false, helper);
    m_resultKind = kResultTriangles;
    helper.BuildVerts(field, m_originSample.x, m_originSample.y, true);
    m_bounds.Clear();
    if (!m_vertices.empty())
        m_bounds.FromPoints(m_vertices.data(), int(sizeof(TerrainVertex)), int(m_vertices.size()));
    ComputeNormals(root);
    phyBoundingBox box;
    ComputeNodeBounds(root, box);
    AssignMasks(root);
}

}  // namespace Morvane

// --- the hand-over -------------------------------------------------------------

namespace Morvane {

namespace {

constexpr D3DFORMAT eFMT_A8L8 = D3DFMT_A8L8;
constexpr D3DFORMAT eFMT_4444 = D3DFMT_A4R4G4B4;
constexpr DWORD kPositionNormal = 0x12;
constexpr DWORD kPositionOnly = 0x2;

// The file name after the last '/' or '\'.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The vertex buffer in `layout` holding at least `count` vertices, filled
// from the loader's 24-byte vertices; false (buffer released) on failure.
bool FillVertices(gfxVertexBuffer& buffer, DWORD layout, uint32_t stride, const std::vector<TerrainVertex>& vertices)
{
    const uint32_t count = uint32_t(vertices.size());
    if (count == 0) {
        buffer.Clear();
        return true;
    }
    // A buffer that is large enough is used again, so it may hold more vertices than are drawn.
    // The stride test makes a new one when a piece changes between triangles (24 bytes) and
    // outlines (12 bytes).
    if (!buffer.IsValid() || buffer.GetCount() < count || buffer->GetStride() != stride) {
        if (buffer.Create(effVertexDecl(layout), count, gfxBufferManaged, nullptr) < 0) {
            buffer.Clear();
            return false;
        }
    }
    if (buffer.SetData(vertices.data(), count, uint32_t(sizeof(TerrainVertex))) < 0) {
        buffer.Clear();
        return false;
    }
    return true;
}

bool FillIndices(gfxIndexBuffer& buffer, const std::vector<uint16_t>& indices)
{
    const uint32_t count = uint32_t(indices.size());
    if (count == 0) {
        buffer.Clear();
        return true;
    }
    if (!buffer.IsValid() || buffer.GetCount() < count) {
        if (buffer.Create(count, gfxBufferManaged, nullptr) < 0) {
            buffer.Clear();
            return false;
        }
    }
    return buffer.SetData(indices.data(), count) >= 0;
}

} // namespace

// Tries the lock instead of waiting for it, so a caller that finds it taken simply asks again
// later. The piece is made on the first call even when no result is ready yet, and false then
// leaves it in the slot.
bool TerrainLoaderClient::TryTakeGeometry(TerrainGeoPieceClient*& slot)
{
    if (!slot)
        slot = new (std::nothrow) TerrainGeoPieceClient;
    if (!slot || m_state.load() != kStateReady || !m_stateMutex.try_lock())
        return false;
    TakeGeometry(slot);
    m_stateMutex.unlock();
    return true;
}

void TerrainLoaderClient::TakeGeometry(TerrainGeoPieceClient* piece)
{
    if (!piece)
        return;
    if (!m_body)
        m_body = new (std::nothrow) gfxBody;
    if (m_body)
        while (m_body->GetNumPieces() > 0)
            m_body->RemovePiece(m_body->GetPiece(m_body->GetNumPieces() - 1));
    {
        std::lock_guard<std::mutex> tree(m_treeMutex);
        // The tree of the previous result is queued and not freed here; Reset does that when the
        // next build starts.
        RetireRoot(piece->GetRoot());
        piece->SetRoot(nullptr);
    }
    if (m_resultKind == kResultOutlines)
        BuildOutlinePiece(piece);
    else
        BuildPieceGeometry(piece);
    // Set after the results have been used, because idle lets Run begin another build, whose Reset
    // clears the vertices and indices.
    m_state.store(kStateIdle);
}

// The body was emptied by TakeGeometry, so a piece lacking its effect or buffers is left out of it
// and has 0 faces. The textures come first, and the buffers are uploaded only when that step
// answers true.
void TerrainLoaderClient::BuildPieceGeometry(TerrainGeoPieceClient* piece)
{
    effEffect effect;
    if (effect.Load(assId(kEffectName)) != 0 || !effect.GetImpl()) {
        piece->SetNumFaces(0);
        return;
    }
    piece->SetFlags(gfxPieceRefreshPending);
    piece->GetEffect() = effect;
    const bool textures = BuildGeometryTextures(piece);
    if (textures && UploadBuffers(piece) && m_body)
        m_body->AddPiece(piece);
    else
        piece->SetNumFaces(0);
}

bool TerrainLoaderClient::UploadBuffers(TerrainGeoPieceClient* piece)
{
    piece->SetFlags(gfxPieceBoundsDirty);
    {
        std::lock_guard<std::mutex> tree(m_treeMutex);
        // The pending tree changes owner here and stays with the piece until TakeGeometry or
        // ReleasePiece retires it. This happens before the uploads, so the piece owns the tree
        // even when one of them fails.
        RetireRoot(piece->GetRoot());
        piece->SetRoot(m_pendingRoot);
        m_pendingRoot = nullptr;
    }
    if (!FillVertices(piece->GetStream(0), kPositionNormal, 24, m_vertices))
        return false;
    if (!FillIndices(piece->GetIndexBuffer(), m_indices)) {
        // The vertex stream is dropped as well, so that new vertices are not paired with the
        // indices of an earlier result.
        piece->GetStream(0).Clear();
        return false;
    }
    piece->GetIndexCopy() = m_indices;
    piece->SetFaceType(gfxFaceTriList);
    piece->SetNumFaces(int32_t(m_indices.size() / 3));
    piece->SetBounds(m_bounds);
    return true;
}

void TerrainLoaderClient::BuildOutlinePiece(TerrainGeoPieceClient* piece)
{
    piece->SetNumFaces(0);
    effEffect effect;
    if (effect.Load(assId(kOutlineEffectName)) != 0 || !effect.GetImpl())
        return;
    // The line technique is the effect's third technique mode, set on a
    // copy of its own.
    effect.MakeUnique();
    effect.SetTechniqueMode(TEM_THREE);
    piece->SetFlags(gfxPieceBoundsDirty);
    if (!FillVertices(piece->GetStream(0), kPositionOnly, 12, m_vertices) ||
        !FillIndices(piece->GetIndexBuffer(), m_indices)) {
        piece->GetStream(0).Clear();
        return;
    }
    // The copy may still hold triangles of an earlier result, which do not describe lines. Two
    // indices make one line, so the 8 of a leaf count as 4 faces.
    piece->GetIndexCopy().clear();
    piece->SetFaceType(gfxFaceLineList);
    piece->SetNumFaces(int32_t(m_indices.size() / 2));
    piece->SetBounds(m_bounds);
    if (m_body)
        m_body->AddPiece(piece);
    piece->SetFlags(gfxPieceRefreshPending);
    piece->GetEffect() = effect;
}

bool TerrainLoaderClient::BuildGeometryTextures(TerrainGeoPieceClient* piece)
{
    AlphaMaskMgr& pool = AlphaMaskMgr::Instance();
    piece->SetAlphaTransform(m_alphaTransform);
    // The old alpha textures go back to the pool before Configure is given the count and size of
    // the new masks.
    for (int i = 0; i < piece->GetNumLayers(); ++i) {
        TerrainLayerRecord& record = piece->ModifyLayer(i);
        if (record.alphaTexture.IsValid())
            pool.ReturnTexture(record.alphaTexture);
    }
    const int n = int(m_alphaMasks.size());
    if (piece->GetNumLayers() != n)
        piece->SetNumLayers(n);
    pool.Configure(n, m_maskWidth, m_maskHeight);
    TerrainManagerClient* manager = m_visualizer ? m_visualizer->GetTerrainManager() : nullptr;
    const size_t width = size_t(std::max(m_maskWidth, 0));
    const size_t height = size_t(std::max(m_maskHeight, 0));
    // Record i belongs to mask i. A layer that fails only loses its hasAlpha, and the loop goes on
    // with the others.
    for (int i = 0; i < n; ++i) {
        TerrainLayerRecord& record = piece->ModifyLayer(i);
        const AlphaMask& mask = m_alphaMasks[size_t(i)];
        record.hasAlpha = mask.used;
        if (record.hasAlpha) {
            effTexture texture = pool.TakeTexture();
            uint8_t* bits = texture.IsValid() ? static_cast<uint8_t*>(texture->Lock(0, 0)) : nullptr;
            if (!bits || !mask.data || size_t(mask.size) < width * height) {
                // Without a texture to hold it the layer is not drawn.
                if (texture.IsValid() && bits)
                    texture->Unlock();
                pool.ReturnTexture(texture);
                record.hasAlpha = false;
            } else {
                const size_t pitch = size_t(texture->GetPitch());
                const D3DFORMAT alphaTexFormat = texture->GetFormat();
                if (alphaTexFormat == D3DFMT_A8) {
                    // Texture rows are `pitch` bytes apart and mask rows `width` bytes, so one
                    // copy will do only when the two agree.
                    if (pitch == width)
                        std::memcpy(bits, mask.data, width * height);
                    else
                        for (size_t z = 0; z < height; ++z)
                            std::memcpy(bits + z * pitch, mask.data + z * width, width);
                } else {
                    MV_REQUIRE((alphaTexFormat == eFMT_A8L8) || (alphaTexFormat == eFMT_4444));
                    // The 16-bit value m * 256: alpha m (A8L8), or m's high
                    // and low nibbles as alpha and red (A4R4G4B4).
                    for (size_t z = 0; z < height; ++z) {
                        uint8_t* row = bits + z * pitch;
                        const uint8_t* src = mask.data + z * width;
                        for (size_t x = 0; x < width; ++x) {
                            // The low byte comes first in memory, so a mask value of 0xC8 is
                            // stored as the 16-bit value 0xC800.
                            row[2 * x] = 0;
                            row[2 * x + 1] = src[x];
                        }
                    }
                }
                texture->Unlock();
                record.alphaTexture = texture;
            }
        }
        // The base record needs only its alpha; what follows looks up a texture layer for the
        // others.
        if (i == 0)
            continue;
        record.maskIndex = uint8_t(i);
        // One channel can stand for the whole mask, because BuildChannelMap joins only neighbours
        // whose layers look the same.
        const uint8_t channel = GetFirstChannelOfMask(i);
        const int index = manager ? manager->GetTextureLayerIndexByChannel(channel) : -1;
        Terrain::TextureLayer layer;
        if (index < 0 || !manager->CopyTextureLayer(index, layer)) {
            record.hasAlpha = false;
            continue;
        }
        const assId id(BaseName(layer.GetTextureName()).c_str());
        // A record keeps its layer texture from one result to the next and loads again only when
        // the asset is a different one.
        if (!record.layerTexture.IsValid() || !(record.layerTexture->GetAssetId() == id)) {
            effTexture texture;
            effTextureContext context;
            // 1: bound to the failure block, which draws the fallback.
            if (texture.Load(&context, id) != 0 || !texture.IsValid()) {
                record.layerTexture.Reset();
                record.hasAlpha = false;
                continue;
            }
            record.layerTexture = texture;
        }
        // A scale of 0 counts as 1, which avoids dividing by zero. A scale of 4 gives 0.25, 0.25
        // and -0.25 on the diagonal.
        const float s = layer.GetScale() != 0.0f ? layer.GetScale() : 1.0f;
        record.layerMatrix = matMatrix4x4::Identity;
        record.layerMatrix.m[0][0] = 1.0f / s;
        record.layerMatrix.m[1][1] = 1.0f / s;
        record.layerMatrix.m[2][2] = -1.0f / s;
    }
    return true;
}

// The root is retired before the piece is deleted, since the piece holds the pointer to its tree.
// The piece then leaves the body, which would otherwise keep a pointer to a deleted object.
// Setting the slot to null makes a second call do nothing.
void TerrainLoaderClient::ReleasePiece(TerrainGeoPieceClient*& slot)
{
    if (!slot)
        return;
    {
        std::lock_guard<std::mutex> tree(m_treeMutex);
        RetireRoot(slot->GetRoot());
        slot->SetRoot(nullptr);
    }
    if (m_body)
        m_body->RemovePiece(slot);
    delete slot;
    slot = nullptr;
}

} // namespace Morvane
