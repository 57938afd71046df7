/*
 * Scatters the foliage of one terrain patch and later submits it by distance. Initialize finds the
 * texture channels that show in the patch, looks up the foliage sets of their layers and passes
 * the rules to InitializeTribbleLayer, whose Placer walks the samples and draws count, spot, tilt,
 * turn and scale from one seeded generator. The instances land in TribbleLayer objects that the
 * cell owns and shares between equal rules. All rules fill the same budget, counted in m_placed,
 * so those that come first are served first. Submit does nothing until Initialize has run.
 */
#include "client/mv/terrain/tribblecell.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/tribblelayer.h"
#include "client/mv/terrain/tribblemanager.h"
#include "lumarc/graphics/gfxView.h"
#include "compat/d3dx9/d3dx9math.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/terrain/terrainsample.h"
#include "shared/mv/util/contract.h"

#include <zlib.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <utility>

namespace Morvane {

namespace {

constexpr uint64_t kLogChannels = 0x1;

enum Alignment { kVertical = 0, kNearVertical = 1, kNormalBias = 2, kNormal = 3, kNearNormal = 4 };
enum { kRotationRandom = 1 };

// v must have a length above zero, since the division has no guard.
matVector3 Normalized(const matVector3& v)
{
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return matVector3(v.x / len, v.y / len, v.z / len);
}

matVector3 Cross(const matVector3& a, const matVector3& b)
{
    return matVector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

matVector3 Lerp(const matVector3& a, const matVector3& b, float t)
{
    return matVector3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

// Compares squared distances, which needs no square root. Without a view there is no point to
// measure from, so everything counts as in range.
bool WithinRange(const gfxView* view, const matVector3& centre, float limit)
{
    if (!view)
        return true;
    const matVector3& camera = const_cast<gfxView*>(view)->GetCamera().GetPosition();
    const float dx = camera.x - centre.x, dy = camera.y - centre.y, dz = camera.z - centre.z;
    return dx * dx + dy * dy + dz * dz < limit * limit;
}

}  // namespace

uint32_t TribbleCell::ComputeKey(const std::string& name)
{
    if (name.empty())
        return 0;
    return uint32_t(adler32(1L, reinterpret_cast<const Bytef*>(name.data()), uInt(name.size())));
}

float TribbleCell::ChannelOpacity(const TerrainSample& sample, uint8_t channel)
{
    std::pair<uint8_t, float> slots[TerrainSampleCompressed::kMaxTextureLayers];
    const int count = TerrainSampleCompressed::kMaxTextureLayers;
    for (int i = 0; i < count; ++i)
        slots[i] = {sample.textureLayers[i].GetChannelID(), sample.textureLayers[i].GetOpacity()};
    // The stable sort keeps slots of equal channel in their sample order, so the first of them is
    // the one found below and the others dim it.
    std::stable_sort(slots, slots + count,
                     [](const std::pair<uint8_t, float>& a, const std::pair<uint8_t, float>& b) { return a.first < b.first; });
    for (int i = 0; i < count; ++i) {
        if (slots[i].first != channel)
            continue;
        float op = slots[i].second;
        for (int j = i + 1; j < count; ++j)
            op *= 1.0f - slots[j].second;
        return op;
    }
    return 0.0f;
}

TribbleCell::TribbleCell(TribbleManager* manager, uint32_t id) : m_manager(manager), m_id(id) {}

TribbleCell::~TribbleCell()
{
    ClearLayers();
}

// Each deleted layer gives its container reference back to the manager, so the manager must still
// be alive. The count and the report flag start over with the layers, which lets a new Initialize
// use the full budget.
void TribbleCell::ClearLayers()
{
    for (auto& entry : m_layers)
        delete entry.second;
    m_layers.clear();
    m_initialized = false;
    m_placed = 0;
    m_budgetReported = false;
}

void TribbleCell::SetPercentToRender(float val)
{
    if (val == m_percentToRender)
        return;
    m_percentToRender = val;
    for (auto& entry : m_layers)
        entry.second->SetPercentToRender(val);
}

TribbleLayer* TribbleCell::GetOrCreateLayer(const Terrain::TribbleLayer& rule)
{
    const uint32_t key = ComputeKey(rule.GetName());
    // A nameless rule's layer holds it renamed; compare with that copy so
    // such rules share one layer.
    Terrain::TribbleLayer stored = rule;
    if (stored.GetName().empty())
        stored.SetName("default.geo");
    // Different rules can have the same name, and different names the same checksum, so the key
    // only narrows the search and the whole rule decides.
    const auto range = m_layers.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->GetRule() == stored)
            return it->second;
    auto* layer = new TribbleLayer(m_id, rule, m_manager);
    m_layers.emplace(key, layer);
    // The farthest range of the layers, used by Submit to reject the whole cell with one test.
    m_maxViewDistance = std::max(m_maxViewDistance, rule.GetRange());
    return layer;
}

void TribbleCell::Initialize(TerrainManagerClient* terrain, const TerrainPatchRect* patch)
{
    // Set ahead of the early return, so a cell without terrain still counts as built, only with no
    // layers.
    m_initialized = true;
    m_maxViewDistance = 0.0f;
    if (!terrain || !patch || !patch->IsInitialized())
        return;
    const TerrainPoint lo = patch->GetMinExtent(), hi = patch->GetMaxExtent();
    // The sphere comes from two opposite corner samples: their midpoint and half their distance.
    // Corners at (0, 0, 0) and (32, 0, 32) give centre (16, 0, 16) and a radius of about 22.6. If
    // either sample is missing, the earlier values stay.
    const TerrainSample* a = patch->GetSample(hi);
    const TerrainSample* b = patch->GetSample(lo);
    if (a && b) {
        m_centre = Lerp(b->position, a->position, 0.5f);
        const float dx = a->position.x - b->position.x, dy = a->position.y - b->position.y,
                    dz = a->position.z - b->position.z;
        m_radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    // One bit for each value a uint8_t can hold. A single sample where the channel is visible sets
    // its bit, and later samples then skip the opacity work for it.
    std::bitset<256> used;
    for (int32_t z = lo.y; z <= hi.y; ++z) {
        for (int32_t x = lo.x; x <= hi.x; ++x) {
            const TerrainSample* s = patch->GetSample(TerrainPoint(x, z));
            if (!s)
                continue;
            for (const auto& slot : s->textureLayers) {
                const uint8_t c = slot.GetChannelID();
                MV_REQUIRE(slot.GetChannelID() < MAX_USED_CHANNELS);
                if (c == 0 || used.test(c))
                    continue;
                float opacity = 0.0f;
                if (s->GetTextureLayerOpacity(c, opacity))
                    opacity = s->ComputeVisibleOpacity(c, opacity);
                if (opacity > 0.0f)
                    used.set(c);
            }
        }
    }

    // Channels run in ascending order and rules in set order, so the same terrain data fills the
    // budget the same way each time.
    for (int c = 0; c < 256; ++c) {
        if (!used.test(size_t(c)))
            continue;
        const int index = terrain->GetTextureLayerIndexByChannel(uint8_t(c));
        if (index < 0)
            continue;
        // Copies, so that a layer change on the main thread cannot pull them away.
        Terrain::TextureLayer layer;
        if (!terrain->CopyTextureLayer(index, layer))
            continue;
        for (int i = 0; i < layer.GetNumTribbleSets(); ++i) {
            Terrain::TribbleSet set;
            terrain->GetTribbleSetByName(set, layer.GetTribbleSet(i));
            for (const auto& rule : set.GetLayers())
                InitializeTribbleLayer(rule, uint8_t(c), terrain, patch);
        }
    }
}

// Places one rule's instances sample by sample with one generator.
class TribbleCell::Placer {
public:
    // The seed is added in unsigned arithmetic, which wraps where a signed sum could overflow.
    // Cell 5 with rule seed 100 starts at 105 and cell 6 at 106, so one rule varies between cells
    // while a rebuilt cell repeats itself.
    Placer(TribbleCell& cell, const Terrain::TribbleLayer& rule, uint8_t channel, const TerrainPatchRect& patch,
           float spacing)
        : m_cell(cell), m_rule(rule), m_channel(channel), m_patch(patch), m_spacing(spacing),
          m_random(int32_t(cell.m_id + uint32_t(rule.GetSeed())))
    {
    }

    // A sample either returns before drawing a random number or makes one draw for its count,
    // followed by the draws of its instances. The generator carries on from sample to sample, so
    // adding, removing or reordering a draw changes everything placed after it.
    void PlaceAt(int32_t x, int32_t z)
    {
        const TerrainPoint pt(x, z);
        const TerrainSample* s = m_patch.GetSample(pt);
        if (!s || !s->flags[2])
            return;
        const float op = ChannelOpacity(*s, m_channel);
        if (op < 0.001f)
            return;
        float af = 1.0f;
        // A low altitude of about zero or less turns the whole band off, its upper limit included.
        // Otherwise density ramps up over the lowest tenth and down over the highest: for a band
        // from 100 to 200, heights 105 and 195 both give 0.5 and height 150 gives 1.
        if (m_rule.GetAltitudeLow() > 0.00001f) {
            const float h = s->position.y - m_rule.GetAltitudeLow();
            const float r = m_rule.GetAltitudeHigh() - m_rule.GetAltitudeLow();
            // Written as a negated comparison so that a NaN height is rejected too.
            if (!(h >= 0.0f) || h >= r)
                return;
            const float t = h / r;
            af = t < 0.1f ? 10.0f * t : (t > 0.9f ? 10.0f * (1.0f - t) : 1.0f);
            if (af == 0.0f)
                return;
        }
        const matVector3* normal = m_patch.GetNormal(pt);
        float ny = normal ? normal->y : 1.0f;
        // acos below needs a value within its domain. A NaN passes both clamps unchanged, so the
        // next test catches it and treats the ground as flat.
        ny = ny < 0.0f ? 0.0f : (ny > 1.0f ? 1.0f : ny);
        if (!(ny == ny))
            ny = 1.0f;
        // The slope is the angle in radians between the normal and straight up, measured from the
        // rule's lower limit.
        const float a = std::acos(ny) - m_rule.GetSlopeLow();
        const float r = m_rule.GetSlopeHigh() - m_rule.GetSlopeLow();
        if (!(a >= 0.0f) || a >= r)
            return;
        const float i = a / r;
        float sf;
        // The lower ramp applies only when the band starts above zero. Flat ground has i = 0, so
        // with a band starting at zero the ramp would strip it bare.
        if (m_rule.GetSlopeLow() != 0.0f && i < 0.1f)
            sf = 10.0f * i;
        else
            sf = i > 0.9f ? 10.0f * (1.0f - i) : 1.0f;
        if (sf == 0.0f)
            return;
        // Expected instances for the sample's square of ground. Spacing 2, density 0.3 and full
        // factors give 1.2: one instance for certain and a second when the draw is at most 0.2, so
        // the fraction survives as an average.
        float p = m_spacing * m_spacing * m_rule.GetDensity() * sf * af * op;
        // Whatever spacing and density the files give, a sample stays bounded.
        if (!(p <= float(kMaxInstancesPerSample)))
            p = float(kMaxInstancesPerSample);
        int32_t n = int32_t(p);
        const float g = m_random.Next();
        if (g <= p - float(n) && n < kMaxInstancesPerSample)
            ++n;
        if (n > 0)
            PlaceInstances(x, z, n);
    }

private:
    void PlaceInstances(int32_t x, int32_t z, int32_t n)
    {
        // Fetched only once a sample has something to place, so a rule that matches nowhere leaves
        // no layer and takes no container.
        TribbleLayer* layer = m_cell.GetOrCreateLayer(m_rule);
        const TerrainPoint lo = m_patch.GetMinExtent(), hi = m_patch.GetMaxExtent();
        const bool firstCol = x == lo.x, lastCol = x == hi.x, firstRow = z == lo.y, lastRow = z == hi.y;
        // [dz + 1][dx + 1]; positions and normals beyond an edge stay unread.
        matVector3 pos[3][3], nrm[3][3];
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dx = -1; dx <= 1; ++dx) {
                pos[dz + 1][dx + 1] = matVector3(0.0f, 0.0f, 0.0f);
                nrm[dz + 1][dx + 1] = matVector3(0.0f, 1.0f, 0.0f);
                if ((dx < 0 && firstCol) || (dx > 0 && lastCol) || (dz < 0 && firstRow) || (dz > 0 && lastRow))
                    continue;
                const TerrainPoint q(x + dx, z + dz);
                if (const TerrainSample* s = m_patch.GetSample(q))
                    pos[dz + 1][dx + 1] = s->position;
                if (const matVector3* v = m_patch.GetNormal(q))
                    nrm[dz + 1][dx + 1] = *v;
            }
        }
        for (int32_t k = 0; k < n; ++k) {
            // Checked for each instance, because InitializeTribbleLayer looks at the budget only
            // between rows.
            if (!m_cell.WithinBudget())
                return;
            const float u = m_random.Next() - 0.5f;
            const float v = m_random.Next() - 0.5f;
            // Spots past the patch edge are dropped after both draws. Neighbouring cells share
            // their edge samples, so the cell on the other side covers that ground.
            if ((u < 0.0f && firstCol) || (u > 0.0f && lastCol) || (v < 0.0f && firstRow) || (v > 0.0f && lastRow))
                continue;
            // Columns c0 (weight 0) to c1 (weight 1), rows r0 to r1.
            const int c0 = u >= 0.0f ? 1 : 0, c1 = u >= 0.0f ? 2 : 1;
            const int r0 = v >= 0.0f ? 1 : 0, r1 = v >= 0.0f ? 2 : 1;
            // The spot lies between the sample and a neighbour on each axis. u = 0.25 takes
            // columns 1 and 2 at weight 0.5, u = -0.1 takes columns 0 and 1 at weight 0.2. With u
            // = 0 on the last column the zero filler is read, but at weight 0.
            const float wx = u >= 0.0f ? 2.0f * u : -2.0f * u;
            const float wz = v >= 0.0f ? 2.0f * v : -2.0f * v;
            const matVector3 position =
                Lerp(Lerp(pos[r0][c0], pos[r1][c0], wz), Lerp(pos[r0][c1], pos[r1][c1], wz), wx);

            matVector3 up(0.0f, 1.0f, 0.0f);
            const int alignment = m_rule.GetAlignment();
            if (alignment == kNearVertical) {
                // Leans the upright axis by up to 0.1 each way before it is normalized. z is drawn
                // before x, and swapping them would change existing placements.
                up.z += (m_random.Next() - 0.5f) * 0.2f;
                up.x += (m_random.Next() - 0.5f) * 0.2f;
                up = Normalized(up);
            } else if (alignment == kNormalBias || alignment == kNormal || alignment == kNearNormal) {
                up = Normalized(
                    Lerp(Lerp(nrm[r0][c0], nrm[r1][c0], wz), Lerp(nrm[r0][c1], nrm[r1][c1], wz), wx));
                if (alignment == kNormalBias) {
                    // Adding straight up to a unit normal gives the direction halfway between the
                    // two: a normal tilted by 40 degrees ends up at 20.
                    up.y += 1.0f;
                    up = Normalized(up);
                }
                if (alignment != kNormal) {
                    const float ta = m_random.Next() - 0.5f;
                    const float tb = m_random.Next() - 0.5f;
                    // The cross product is perpendicular to up, so the push below, at most 0.15
                    // long, leans up by no more than about 8.5 degrees.
                    const matVector3 w = Cross(matVector3(tb, 0.0f, ta), up);
                    const float kd = m_random.Next();
                    const float len = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
                    // A zero-length tilt axis tilts nothing; its draw is still made.
                    if (len >= 1e-6f) {
                        const float f = kd * 0.15f / len;
                        up = Normalized(matVector3(up.x + w.x * f, up.y + w.y * f, up.z + w.z * f));
                    }
                }
            }

            const float angle = m_rule.GetRotation() == kRotationRandom ? m_random.Next() * 6.2831855f : 0.0f;
            D3DXQUATERNION q;
            const D3DXVECTOR3 yAxis(0.0f, 1.0f, 0.0f);
            D3DXQuaternionRotationAxis(&q, &yAxis, angle);
            // An exactly upright axis needs no tilt, and its cross product would be zero, which
            // Normalized can't divide by.
            if (up.x != 0.0f || up.y != 1.0f || up.z != 0.0f) {
                const matVector3 axis = Normalized(Cross(up, matVector3(0.0f, 1.0f, 0.0f)));
                const D3DXVECTOR3 tiltAxis(axis.x, axis.y, axis.z);
                float d = up.y;
                d = d > 1.0f ? 1.0f : (d < -1.0f ? -1.0f : d);
                D3DXQUATERNION tilt;
                D3DXQuaternionRotationAxis(&tilt, &tiltAxis, -std::acos(d));
                // D3DX applies the left operand first, so the instance turns about its own
                // vertical axis and is then tilted. In the other order the turn would swing the
                // tilt direction around.
                D3DXQuaternionMultiply(&q, &q, &tilt);
            }
            const float scale = m_random.Next() * (m_rule.GetScaleMax() - m_rule.GetScaleMin()) + m_rule.GetScaleMin();

            matTransform xform;
            xform.SetOrientation(matQuaternion(q.x, q.y, q.z, q.w));
            xform.SetPosition(position);
            xform.SetUniformScale(scale);
            layer->AddInstance(xform);
            ++m_cell.m_placed;
        }
    }

    TribbleCell& m_cell;
    const Terrain::TribbleLayer& m_rule;
    uint8_t m_channel;
    const TerrainPatchRect& m_patch;
    float m_spacing;
    BasicRandomGenerator m_random;
};

void TribbleCell::InitializeTribbleLayer(const Terrain::TribbleLayer& rule, uint8_t channel,
                                         TerrainManagerClient* terrain, const TerrainPatchRect* patch)
{
    MV_CHECK_TEXT("MV_REQUIRE", patch && patch->IsInitialized(), "patch->IsInitialized()");
    if (!patch || !patch->IsInitialized() || !terrain)
        return;
    Placer placer(*this, rule, channel, *patch, terrain->GetSampleSpacing());
    const TerrainPoint lo = patch->GetMinExtent(), hi = patch->GetMaxExtent();
    // Rows are walked in a fixed order, which the repeatable random sequence depends on.
    for (int32_t z = lo.y; z <= hi.y && WithinBudget(); ++z)
        for (int32_t x = lo.x; x <= hi.x; ++x)
            placer.PlaceAt(x, z);
}

// Asking has a side effect: the first refusal is logged, later ones stay silent until ClearLayers.
// The cap is 2 * 100 * 33 * 33 = 217800 instances.
bool TribbleCell::WithinBudget()
{
    if (m_placed < kMaxInstancesPerCell)
        return true;
    if (!m_budgetReported) {
        m_budgetReported = true;
        if (ShouldLog(LEVEL_WARNING, kLogChannels)) {
            char text[128];
            std::snprintf(text, sizeof text, "Foliage cell %u reached its instance budget of %d; no more are placed.",
                          m_id, int(kMaxInstancesPerCell));
            LogMessage(text, LEVEL_WARNING, __FILE__, __LINE__, "Morvane::TribbleCell::WithinBudget");
        }
    }
    return false;
}

void TribbleCell::Submit(gfxView* view)
{
    MV_CHECK_TEXT("MV_REQUIRE", !m_layers.empty(), "IsInitialized()");
    // The radius is added so that a cell whose centre is out of range still draws while its near
    // side may be within it.
    if (!m_initialized || !WithinRange(view, m_centre, m_maxViewDistance + m_radius))
        return;
    for (auto& entry : m_layers)
        if (WithinRange(view, m_centre, entry.second->GetViewDistance() + m_radius))
            entry.second->Submit();
}

}  // namespace Morvane
