/*
 * Keeps spatial objects in a square grid over x and z so that box and nearest-object searches
 * visit only nearby cells. Adding or moving an object just queues it; the next search files the
 * queue into cells, first rebuilding the grid if a queued key lies outside it. Each object carries
 * a pointer to a heap record holding its list position, its state and the cells it was filed in,
 * which lets it be taken out without consulting its key. Height plays no part in choosing cells,
 * so box queries test the full key afterwards.
 */
#include "shared/mv/spatial/bucket.h"

#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Morvane {

namespace {

constexpr std::uint64_t kPartitionLogChannel = 0x4;

// Index along one axis, clamped in float so huge or NaN input never reaches
// an undefined conversion. NaN maps to "beyond" (empty) on either end.
int CellIndex(float world, float gridMin, float inverse, int n, bool lower)
{
    float f = inverse > 0.0f ? std::trunc((world - gridMin) * inverse) : 0.0f;
    if (std::isnan(f))
        return lower ? n : -1;
    // The limits differ by end so that a range wholly past the grid comes out empty. With n = 4,
    // cell size 10 and gridMin 0, a range from 57 to 60 gives lower 4 and upper 3, and the
    // caller's loop does not run.
    if (lower) {
        if (f < 0.0f)
            f = 0.0f;
        if (f > float(n))
            f = float(n);
    } else {
        if (f > float(n - 1))
            f = float(n - 1);
        if (f < -1.0f)
            f = -1.0f;
    }
    return int(f);
}

// A zero result makes CellIndex answer 0 for every coordinate, so a grid with no extent on an axis
// files everything in its first row there instead of dividing by zero.
float InverseOf(float size)
{
    return size > 0.0f && std::isfinite(size) ? 1.0f / size : 0.0f;
}

// Overlap unless, on some axis, both query corners are beyond one side.
bool Overlaps(const SpatialKey& k, const matVector3& q1, const matVector3& q2)
{
    // Strict comparisons make boxes that merely touch overlap, and testing both corners lets them
    // come in either order.
    if ((q1.z > k.max.z && q2.z > k.max.z) || (q1.z < k.min.z && q2.z < k.min.z))
        return false;
    if ((q1.x > k.max.x && q2.x > k.max.x) || (q1.x < k.min.x && q2.x < k.min.x))
        return false;
    if ((q1.y > k.max.y && q2.y > k.max.y) || (q1.y < k.min.y && q2.y < k.min.y))
        return false;
    return true;
}

}  // namespace

// The bounds start inverted, so an ordinary key fails Fits and the first object filed builds the
// real grid.
SpatialPartitionBucket::SpatialPartitionBucket(int n)
    : m_gridMax(-FLT_MAX, -FLT_MAX, -FLT_MAX), m_gridMin(FLT_MAX, FLT_MAX, FLT_MAX), m_n(n > 0 ? n : 1)
{
    m_cells.resize(std::size_t(m_n) * std::size_t(m_n));
    m_scratch.reserve(1024);
}

SpatialPartitionBucket::~SpatialPartitionBucket()
{
    Clear();
    m_cells.clear();
    m_numObjects = 0;
    // Objects are not detached; their placement records go with the grid.
    for (Placement* p : m_records)
        delete p;
}

SpatialPartitionBucket::Placement* SpatialPartitionBucket::PlacementOf(const iSpatialObject* object)
{
    return reinterpret_cast<Placement*>(object->GetSpatialPartitionData());
}

void SpatialPartitionBucket::ResetCells()
{
    for (auto& cell : m_cells)
        cell.clear();
}

// Lists the distinct cells under a rectangle, with a as the low corner and b as the high one;
// swapped corners can give no cells. With m_n = 4, column 2 in row 1 is cell 6.
void SpatialPartitionBucket::CellsOf(const matVector3& a, const matVector3& b, std::vector<std::int32_t>& out) const
{
    out.clear();
    const int i0 = CellIndex(a.x, m_gridMin.x, m_invCellX, m_n, true);
    const int k0 = CellIndex(a.z, m_gridMin.z, m_invCellZ, m_n, true);
    const int i1 = CellIndex(b.x, m_gridMin.x, m_invCellX, m_n, false);
    const int k1 = CellIndex(b.z, m_gridMin.z, m_invCellZ, m_n, false);
    for (int i = i0; i <= i1; ++i)
        for (int k = k0; k <= k1; ++k)
            out.push_back(i + k * m_n);
}

// y is left out because cells do not divide it, so a purely vertical move never forces a rebuild.
bool SpatialPartitionBucket::Fits(const SpatialKey& k) const
{
    return k.min.x >= m_gridMin.x && k.min.z >= m_gridMin.z && k.max.x <= m_gridMax.x && k.max.z <= m_gridMax.z;
}

bool SpatialPartitionBucket::IsImplausible(const SpatialKey& k)
{
    // The negated comparison also catches a NaN radius, which a plain >= test would let through.
    return !(k.radius < 10000.0f) || std::isnan(k.min.x) || std::isnan(k.min.y) || std::isnan(k.min.z) ||
           std::isnan(k.max.x) || std::isnan(k.max.y) || std::isnan(k.max.z);
}

void SpatialPartitionBucket::ReportImplausible(Placement& p)
{
    if (p.reported)
        return;
    // Set before the log level is checked, so a suppressed warning also uses up the object's
    // single report.
    p.reported = true;
    if (!ShouldLog(LEVEL_WARNING, kPartitionLogChannel))
        return;
    const SpatialKey& k = p.object->GetKey();
    char text[kFormatTextSize];
    FormatText(text,
               "Bad value in Object  being added to Partition: Radius = %f, Max = %f, %f, %f   Min = %f, %f, %f",
               double(k.radius), double(k.max.x), double(k.max.y), double(k.max.z), double(k.min.x),
               double(k.min.y), double(k.min.z));
    LogMessage(text, LEVEL_WARNING, __FILE__, __LINE__, "SpatialPartitionBucket::ResizeBuckets");
}

void SpatialPartitionBucket::Place(Placement& p)
{
    // The cells are remembered in the record because removal must clear these same ones even after
    // the key or the grid has changed.
    CellsOf(p.object->GetKey().min, p.object->GetKey().max, p.cells);
    for (std::int32_t c : p.cells)
        m_cells[std::size_t(c)].push_back(p.object);
    // Splicing relinks the list node without copying it, so p.where stays valid in the other list.
    m_resident.splice(m_resident.end(), m_pending, p.where);
    p.state = Placement::kResident;
}

void SpatialPartitionBucket::ProcessPending()
{
    m_dirty = false;
    // Placing moves the front object to the resident list; a rebuild moves
    // the residents back to the end of the pending list.
    while (!m_pending.empty()) {
        Placement& p = *PlacementOf(m_pending.front());
        const SpatialKey& k = p.object->GetKey();
        // An implausible key is placed into the cells it clamps to and never
        // rebuilds the grid: no rectangle would ever hold it.
        if (IsImplausible(k))
            ReportImplausible(p);
        else if (!Fits(k))
            ResizeBuckets();
        Place(p);
    }
    // Cleared again because ResizeBuckets sets the flag during the loop, although by now
    // everything is filed.
    m_dirty = false;
}

void SpatialPartitionBucket::ResizeBuckets()
{
    ++m_resizes;
    ResetCells();
    // The cells were just emptied, so every resident must be queued again. They join behind the
    // object being filed, which therefore stays at the front for Place.
    for (iSpatialObject* o : m_resident)
        PlacementOf(o)->state = Placement::kPending;
    m_pending.splice(m_pending.end(), m_resident);
    m_dirty = true;

    BoundsAccumulator bounds;
    for (iSpatialObject* o : m_pending) {
        const SpatialKey& k = o->GetKey();
        if (IsImplausible(k)) {
            ReportImplausible(*PlacementOf(o));
            continue;
        }
        bounds.Add(k.max);
        bounds.Add(k.min);
    }
    // Two percent of each extent, 2 units for a spread of 100, leaves slack so that small moves
    // past the old edge need not rebuild the grid.
    const matVector3 margin((bounds.max.x - bounds.min.x) * 0.02f, (bounds.max.y - bounds.min.y) * 0.02f,
                            (bounds.max.z - bounds.min.z) * 0.02f);
    bounds.Inflate(margin);
    m_gridMax = bounds.max;
    m_gridMin = bounds.min;
    m_cellX = (m_gridMax.x - m_gridMin.x) / float(m_n);
    m_cellZ = (m_gridMax.z - m_gridMin.z) / float(m_n);
    m_invCellX = InverseOf(m_cellX);
    m_invCellZ = InverseOf(m_cellZ);
}

void SpatialPartitionBucket::Query(const matVector3& maxCorner, const matVector3& minCorner,
                                   std::vector<iSpatialObject*>& out)
{
    if (m_pending.empty() && m_resident.empty())
        return;
    if (m_dirty)
        ProcessPending();
    CellsOf(minCorner, maxCorner, m_scratch);
    // A new stamp for each query marks objects already taken, so one spanning several cells is
    // returned once. Zero is skipped when the counter wraps.
    if (++m_stamp == 0)
        m_stamp = 1;
    const std::size_t prior = out.size();
    for (std::size_t ci = 0; ci < m_scratch.size(); ++ci) {
        for (iSpatialObject* o : m_cells[std::size_t(m_scratch[ci])]) {
            if (!Overlaps(o->GetKey(), maxCorner, minCorner))
                continue;
            Placement& p = *PlacementOf(o);
            // Objects of the first cell are taken as they come; later cells
            // skip what this query already found or the caller passed in.
            if (ci != 0 && (p.stamp == m_stamp ||
                            std::find(out.begin(), out.begin() + std::ptrdiff_t(prior), o) !=
                                out.begin() + std::ptrdiff_t(prior)))
                continue;
            p.stamp = m_stamp;
            out.push_back(o);
        }
    }
}

// No cell is touched here: the key is read when the queue is processed, so a batch of adds shares
// one filing pass. The partition owns the record until removal or destruction.
bool SpatialPartitionBucket::DoAddObject(iSpatialObject* object)
{
    auto* p = new Placement;
    p->object = object;
    p->record = m_records.insert(m_records.end(), p);
    p->where = m_pending.insert(m_pending.end(), object);
    p->state = Placement::kPending;
    object->SetSpatialPartitionData(reinterpret_cast<std::uintptr_t>(p));
    m_dirty = true;
    return true;
}

bool SpatialPartitionBucket::DoRemoveObject(iSpatialObject* object)
{
    Placement* p = PlacementOf(object);
    if (!p)
        return false;
    for (std::int32_t c : p->cells) {
        auto& cell = m_cells[std::size_t(c)];
        cell.erase(std::remove(cell.begin(), cell.end(), object), cell.end());
    }
    // After Clear the object is in neither list, so its record is still freed but the result is
    // false.
    const bool listed = p->state != Placement::kNone;
    if (p->state == Placement::kPending)
        m_pending.erase(p->where);
    else if (p->state == Placement::kResident)
        m_resident.erase(p->where);
    m_records.erase(p->record);
    delete p;
    object->SetSpatialPartitionData(0);
    return listed;
}

bool SpatialPartitionBucket::UpdateObject(iSpatialObject* object, const SpatialKey& newKey)
{
    // Re-queued in place: the same as a remove and an add, but the object
    // keeps its record (and so its one report of an implausible key).
    if (!object || object->GetSpatialPartition() != this || !PlacementOf(object))
        return false;
    Placement& p = *PlacementOf(object);
    if (p.state == Placement::kNone)
        return false;
    for (std::int32_t c : p.cells) {
        auto& cell = m_cells[std::size_t(c)];
        cell.erase(std::remove(cell.begin(), cell.end(), object), cell.end());
    }
    // A queued object must hold no cells, or a removal before the next search would work from an
    // outdated list.
    p.cells.clear();
    if (p.state == Placement::kResident)
        m_pending.splice(m_pending.end(), m_resident, p.where);
    else
        m_pending.splice(m_pending.end(), m_pending, p.where);
    p.state = Placement::kPending;
    object->StoreKey(newKey);
    m_dirty = true;
    return true;
}

bool SpatialPartitionBucket::ContainsObject(const iSpatialObject* object) const
{
    return object && object->GetSpatialPartition() == this && PlacementOf(object) != nullptr;
}

// Records outlive the lists because objects still point at them. Marking them kNone keeps later
// removals and updates from using p->where, which no longer refers to a list node.
void SpatialPartitionBucket::Clear()
{
    ResetCells();
    m_resident.clear();
    m_pending.clear();
    for (Placement* p : m_records)
        p->state = Placement::kNone;
}

// Covers filed objects only; those still queued count after the next search has processed them.
void SpatialPartitionBucket::GetBounds(matVector3& outMin, matVector3& outMax) const
{
    BoundsAccumulator b;
    for (const iSpatialObject* o : m_resident) {
        b.Add(o->GetKey().max);
        b.Add(o->GetKey().min);
    }
    outMin = b.min;
    outMax = b.max;
}

iSpatialObject* SpatialPartitionBucket::FindNearestObject(const matVector3& point)
{
    if (m_pending.empty() && m_resident.empty())
        return nullptr;
    if (m_dirty)
        ProcessPending();
    // Growing by half a cell on each side widens the box by one full cell per pass.
    const float step = 0.5f * std::max(m_cellX, m_cellZ);
    matVector3 lo = point;
    matVector3 hi = point;
    iSpatialObject* best = nullptr;
    float bestDistance = FLT_MAX;
    // Each pass widens the box by a cell; the pass cap guards against a step
    // that rounding swallows far from the origin.
    for (int pass = 0; pass <= m_n + 1; ++pass) {
        const float before = hi.x - lo.x;
        lo.Set(lo.x - step, lo.y - step, lo.z - step);
        hi.Set(hi.x + step, hi.y + step, hi.z + step);
        const float width = hi.x - lo.x;
        const float r = width * 0.5f;
        CellsOf(lo, hi, m_scratch);
        for (std::int32_t c : m_scratch)
            for (iSpatialObject* o : m_cells[std::size_t(c)]) {
                const matVector3& ce = o->GetKey().centre;
                const matVector3 d(ce.x - point.x, ce.y - point.y, ce.z - point.z);
                const float d2 = d.MagnitudeSquared();
                // Only centres within r count, since the box surely covers that sphere while its
                // corners reach further. A nearer object outside the scanned cells is thus
                // impossible, and the first pass with a hit can answer.
                if (d2 < r * r && d2 < bestDistance) {
                    best = o;
                    bestDistance = d2;
                }
            }
        if (best)
            return best;
        // Ends the search once the width reaches m_n * step. With m_n = 8 and cells of 10, step is
        // 5 and widths run 10, 20, 30, 40, so null means nothing centred within 20, not an empty
        // partition.
        if (!(float(m_n) * step > width) || !(width > before))
            return nullptr;
    }
    return nullptr;
}

}  // namespace Morvane
