/*
 * Turns the painted samples of a locked terrain patch into the ordered texture layers that a
 * terrain piece draws. ReadPaint copies what is needed of the samples once, MostUsedChannels picks
 * the channels worth drawing, CollapseChannels joins neighbouring channels that look alike, and
 * BuildLayers walks the result in ascending channel order, filling one alpha buffer for each
 * joined group. SetupTextureLayers hands the groups to the piece. Textures are cached per object
 * by file name, while the names already reported as missing are shared by the process under a
 * lock. While layer changes are pending, channels read as having no layer.
 */
#include "client/mv/terrain/terraincelltexturing.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "shared/mv/terrain/terrainpatchrectcompressed.h"
#include "shared/mv/terrain/terrainsample.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

namespace Morvane {

namespace {

constexpr const char* kSource = "terraincelltexturing.cpp";
constexpr int kSlots = TerrainSampleCompressed::kMaxTextureLayers;

// Names reported missing, once a process.
std::mutex s_reportedLock;
std::set<std::string> s_reported;

// Both extents are inclusive, hence the + 1: (0, 0) to (16, 16) is 17 * 17 = 289 samples. A
// reversed extent counts as empty, so no negative difference reaches the unsigned product.
size_t SampleCount(const TerrainPatchRectCompressed* patch)
{
    const TerrainPoint& lo = patch->GetMinExtent();
    const TerrainPoint& hi = patch->GetMaxExtent();
    if (hi.x < lo.x || hi.y < lo.y)
        return 0;
    return size_t(hi.x - lo.x + 1) * size_t(hi.y - lo.y + 1);
}

// What the painting reads of a sample: flag 0 and the layer slots.
struct Paint {
    bool flag0 = false;
    Terrain::TextureLayerInfo slots[kSlots];
};

// The paint of every sample of the locked patch, rows outer, read once for
// all the passes over it; a sample that cannot be read paints nothing.
std::vector<Paint> ReadPaint(const TerrainPatchRectCompressed* patch)
{
    std::vector<TerrainSampleCompressed> records;
    patch->CopyRecords(records);
    std::vector<Paint> paint(SampleCount(patch));
    // Plain pointers: the walk runs over every sample of a cell.
    Paint* out = paint.data();
    const TerrainSampleCompressed* in = records.data();
    // The extent and the record list are taken separately, so the shorter one bounds the walk.
    // Paint past it keeps flag0 false, which MostUsedChannels skips.
    const size_t count = std::min(paint.size(), records.size());
    for (size_t i = 0; i < count; ++i) {
        out[i].flag0 = in[i].GetFlag(0);
        const Terrain::TextureLayerInfo* slots = in[i].GetTextureLayers();
        for (int k = 0; k < kSlots; ++k)
            out[i].slots[k] = slots[k];
    }
    return paint;
}

// Gives the stored opacity of the first slot naming the channel, not reduced by what is painted
// over it, unlike the coverage in MostUsedChannels.
uint8_t OpacityOf(const Paint& s, uint8_t channel)
{
    for (const auto& slot : s.slots)
        if (slot.GetChannelID() == channel)
            return slot.GetOpacityByte();
    return 0;
}

std::string BaseName(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// False when no asset of the name exists (the texture layer would bind the
// engine's fallback instead).
bool LoadTexture(effTexture& out, const std::string& name)
{
    effTextureContext context;
    effTextureAssetHandle probe;
    // With assGetBlockNoFailure a missing asset shows as a negative result here. `out` is written
    // only on success, so the caller's handle otherwise stays as it was.
    if (probe.Bind(assId(name.c_str()), &context, assGetBlockNoFailure) < 0)
        return false;
    probe.Release();
    effTexture texture;
    if (texture.Load(&context, assId(name.c_str())) < 0 || !texture.IsValid())
        return false;
    out = texture;
    return true;
}

} // namespace

namespace {

// Sums each channel's visible share over the samples with flag 0 set and leaves at most
// kMaxChannels in ascending order. `channels` is written only up to the returned count, so callers
// zero it first.
int MostUsedChannels(uint8_t channels[TerrainCellTexturing::kMaxChannels], const std::vector<Paint>& paint,
                     std::vector<std::pair<uint8_t, float>>* weights)
{
    float coverage[256] = {};
    size_t counted = 0;
    const Paint* samples = paint.data();
    const size_t sampleCount = paint.size();
    for (size_t p = 0; p < sampleCount; ++p) {
        const Paint& s = samples[p];
        if (!s.flag0)
            continue;
        std::pair<uint8_t, float> pairs[kSlots];
        for (int i = 0; i < kSlots; ++i) {
            const uint8_t ch = s.slots[i].GetChannelID();
            // The factor is about 1 / 255 and maps the byte to 0-1. An empty slot (channel 0)
            // sorts to the front, so it never dims a real channel.
            pairs[i] = {ch, ch ? float(s.slots[i].GetOpacityByte()) * 0.003921569f : 0.0f};
        }
        // Four slots: an insertion sort in place, ordered as std::sort
        // orders pairs (channel, then opacity).
        for (int i = 1; i < kSlots; ++i)
            for (int j = i; j > 0; --j) {
                const auto& a = pairs[j];
                const auto& b = pairs[j - 1];
                if (!(a.first < b.first || (a.first == b.first && a.second < b.second)))
                    break;
                std::swap(pairs[j], pairs[j - 1]);
            }
        for (int i = 0; i < kSlots; ++i) {
            if (pairs[i].first == 0)
                continue;
            // What still shows of this channel under the higher ones. With channel 3 at opacity
            // 1.0 and channel 7 at 0.5, channel 3 adds 1.0 * (1 - 0.5) = 0.5 and channel 7 adds
            // 0.5.
            float x = pairs[i].second;
            for (int j = i + 1; j < kSlots; ++j)
                x *= 1.0f - pairs[j].second; // later (higher) channels paint over this one
            coverage[pairs[i].first] += x;
        }
        ++counted;
    }
    const float n = float(counted);
    // The highest channel covering at least 99.95 % of the counted samples becomes the starting
    // point. With 1000 samples and channel 5 at 999.8, channels 1-4 are left out. Without the test
    // of `counted`, 0 >= 0 would hold when no sample counts.
    int first = 1;
    for (int ch = 1; ch < 256; ++ch)
        if (coverage[ch] >= n * 0.9995f && counted > 0)
            first = ch;
    std::vector<std::pair<uint8_t, float>> kept;
    for (int ch = first; ch < 256; ++ch)
        if (coverage[ch] > n * 0.0005f)
            kept.push_back({uint8_t(ch), coverage[ch]});
    // This sort decides which channels survive the limit, the lower channel first on a tie; the
    // later one restores ascending order for painting.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const int count = int(std::min<size_t>(kept.size(), TerrainCellTexturing::kMaxChannels));
    for (int i = 0; i < count; ++i)
        channels[i] = kept[size_t(i)].first;
    std::sort(channels, channels + count);
    // The fractions are taken over the whole kept list, before the cut to kMaxChannels, so
    // `weights` can be longer than the returned count.
    if (weights) {
        float sum = 0.0f;
        for (const auto& k : kept)
            sum += k.second;
        for (const auto& k : kept)
            weights->push_back({k.first, sum > 0.0f ? k.second / sum : 0.0f});
    }
    return count;
}

} // namespace

int TerrainCellTexturing::FindMostUsedChannels(uint8_t channels[kMaxChannels], const TerrainPatchRectCompressed* patch,
                                               std::vector<std::pair<uint8_t, float>>* weights)
{
    std::fill(channels, channels + kMaxChannels, uint8_t(0));
    if (weights)
        weights->clear();
    MV_REQUIRE(patch && patch->IsLocked());
    if (!patch || !patch->IsLocked())
        return 0;
    return MostUsedChannels(channels, ReadPaint(patch), weights);
}

// Channel ID 0 in the answer means there is nothing to draw; GetLayerTexture and BuildLayers test
// for it.
Terrain::TextureLayer TerrainCellTexturing::GetTextureLayer(uint8_t channel) const
{
    Terrain::TextureLayer layer;
    layer.SetChannelID(0);
    if (!m_terrain || channel == 0 || m_terrain->HasPendingTextureLayerChanges())
        return layer;
    const int index = m_terrain->GetTextureLayerIndexByChannel(channel);
    Terrain::TextureLayer copy;
    if (m_terrain->IsValidTextureLayer(index) && m_terrain->CopyTextureLayer(index, copy))
        return copy;
    return layer;
}

// Compares each channel only with the entry before it, so equal layers that are not neighbours
// stay apart. If 2, 3, 5 come in and 2 and 3 draw alike, the representatives are 2, 2, 5 and the
// answer is 2.
int TerrainCellTexturing::CollapseChannels(const uint8_t channels[kMaxChannels],
                                           uint8_t representatives[kMaxChannels]) const
{
    int layers = 0;
    Terrain::TextureLayer previous;
    for (int i = 0; i < kMaxChannels; ++i) {
        if (channels[i] == 0) {
            representatives[i] = 0;
            continue;
        }
        const Terrain::TextureLayer layer = GetTextureLayer(channels[i]);
        if (i == 0 || channels[i - 1] == 0 || !TerrainVisualizer::IsSameLayer(layer, previous)) {
            representatives[i] = channels[i];
            ++layers;
        } else {
            representatives[i] = representatives[i - 1];
        }
        previous = layer;
    }
    return layers;
}

effTexture TerrainCellTexturing::GetLayerTexture(uint8_t channel)
{
    const Terrain::TextureLayer layer = GetTextureLayer(channel);
    if (layer.GetChannelID() == 0)
        return effTexture();
    const std::string name = BaseName(layer.GetTextureName());
    if (auto found = m_textures.find(name); found != m_textures.end())
        return found->second;
    // Only a texture found under its own name is cached under that name. A missing one is probed
    // again on each call and answered with the fallback, or with an empty handle when that cannot
    // be loaded either.
    effTexture texture;
    if (!name.empty() && LoadTexture(texture, name)) {
        m_textures[name] = texture;
        return texture;
    }
    if (auto fallback = m_textures.find(kDefaultTexture); fallback != m_textures.end())
        texture = fallback->second;
    else if (LoadTexture(texture, kDefaultTexture))
        m_textures[kDefaultTexture] = texture;
    bool first = false;
    {
        // The lock covers just the insertion, so the report below does not hold up other threads.
        std::lock_guard<std::mutex> guard(s_reportedLock);
        first = s_reported.insert(name).second;
    }
    if (first && corReportFormatted(kSource, __LINE__, corLevelError, "Texture Not Found: %s", name.c_str()) ==
                     corAnswerAbort)
        std::abort();
    return texture;
}

std::vector<TerrainCellTexturing::Layer> TerrainCellTexturing::BuildLayers(const TerrainPatchRectCompressed* patch)
{
    std::vector<Layer> layers;
    MV_REQUIRE(patch && patch->IsLocked());
    if (!patch || !patch->IsLocked())
        return layers;
    uint8_t channels[kMaxChannels], reps[kMaxChannels];
    std::fill(channels, channels + kMaxChannels, uint8_t(0));
    const std::vector<Paint> paint = ReadPaint(patch);
    const int n = MostUsedChannels(channels, paint, nullptr);
    const int m = CollapseChannels(channels, reps);
    std::vector<uint16_t> buffer(paint.size(), 0);
    matMatrix4x4 matrix = matMatrix4x4::Identity;
    uint8_t current = 0;
    // Plain pointers: each pass runs over every sample of the cell.
    const Paint* samples = paint.data();
    const size_t count = paint.size();
    // A layer is pushed when the next group begins, or after the loop for the last one.
    // Representatives of the first n entries are nonzero, which lets current == 0 mean that no
    // group is open.
    for (int i = 0; i < n; ++i) {
        const uint8_t r = reps[i];
        if (r == current) {
            uint16_t* alpha = buffer.data();
            for (size_t t = 0; t < count; ++t) {
                // A further channel of the same group adds its opacity to the low byte, held at
                // 255 so that it cannot spill into the flag in the high byte: 200 + 100 is stored
                // as 255.
                const int sum = (alpha[t] & 0xFF) + OpacityOf(samples[t], channels[i]);
                alpha[t] = uint16_t((alpha[t] & 0xFF00) | (sum < 255 ? sum : 255));
            }
            continue;
        }
        if (current != 0)
            layers.push_back({matrix, GetLayerTexture(current), buffer});
        current = r;
        const Terrain::TextureLayer layer = GetTextureLayer(r);
        if (layer.GetChannelID() != 0) {
            const float s = layer.GetScale() != 0.0f ? layer.GetScale() : 1.0f;
            matrix = matMatrix4x4::Identity;
            matrix._11 = 1.0f / s;
            matrix._22 = 1.0f / s;
            matrix._33 = -1.0f / s;
            uint16_t* alpha = buffer.data();
            for (size_t t = 0; t < count; ++t)
                alpha[t] = uint16_t((samples[t].flag0 ? 0x100 : 0) | OpacityOf(samples[t], channels[i]));
        }
    }
    if (current != 0 && int(layers.size()) < m)
        layers.push_back({matrix, GetLayerTexture(current), buffer});
    MV_ENSURE(layers.size() == static_cast<uint32_t>(m));
    return layers;
}

bool TerrainCellTexturing::SetupTextureLayers(TerrainGeoPiece* piece, const TerrainPatchRectCompressed* patch)
{
    if (!piece)
        return false;
    // An unlocked patch gives no layers, and the piece is then built from an empty list.
    const std::vector<Layer> layers = BuildLayers(patch);
    std::vector<TerrainGeoPiece::LayerInput> inputs(layers.size());
    for (size_t i = 0; i < layers.size(); ++i)
        inputs[i] = {layers[i].matrix, layers[i].texture, layers[i].alpha};
    return piece->SetLayersAndBuild(inputs);
}

matMatrix4x4 TerrainCellTexturing::CellTransform(const TerrainPatchRectCompressed* patch) const
{
    MV_REQUIRE(patch);
    matMatrix4x4 m = matMatrix4x4::Identity;
    if (!patch || !m_terrain)
        return m;
    const float s = m_terrain->GetSampleSpacing();
    const matVector3& min = m_terrain->GetMin();
    const TerrainPoint& lo = patch->GetMinExtent();
    const TerrainPoint& hi = patch->GetMaxExtent();
    const float x0 = float(lo.x) * s + min.x, z0 = float(lo.y) * s + min.z;
    const float width = float(hi.x) * s + min.x - x0, depth = float(hi.y) * s + min.z - z0;
    // A patch one sample wide or deep has no extent to divide by and keeps the identity.
    if (width <= 0.0f || depth <= 0.0f)
        return m;
    // Translation, then scaling, then y and z exchanged, for row vectors.
    m = matMatrix4x4(1.0f / width, 0, 0, 0, 0, 0, 1, 0, 0, 1.0f / depth, 0, 0, -x0 / width, -z0 / depth, 0, 1);
    return m;
}

void TerrainCellTexturing::InitEffect(const TerrainPatchRectCompressed* patch, TerrainGeoPiece* piece) const
{
    if (piece)
        piece->SetAlphaMatrix(CellTransform(patch));
}

bool TerrainCellTexturing::BuildWalkableTexture(effTexture& texture, const TerrainPatchRectCompressed* patch,
                                                uint32_t side)
{
    if (!patch || side == 0)
        return false;
    if (!texture.IsValid()) {
        effTexture made;
        if (made.Create(int(side), int(side), D3DFMT_A8R8G8B8, 1, effTextureFlags::Texture2D, D3DPOOL_MANAGED) != 0 ||
            !made.IsValid())
            return false;
        texture = made;
    }
    const TerrainPoint& lo = patch->GetMinExtent();
    auto* bits = static_cast<uint8_t*>(texture->Lock(0, 0));
    if (!bits)
        return false;
    const size_t pitch = size_t(texture->GetPitch());
    // A texture passed in keeps its own size, so writing is bounded by the smaller of that size
    // and `side`.
    const uint32_t w = std::min<uint32_t>(side, uint32_t(std::max(0, texture->GetWidth())));
    const uint32_t h = std::min<uint32_t>(side, uint32_t(std::max(0, texture->GetHeight())));
    for (uint32_t j = 0; j < h; ++j) {
        auto* row = reinterpret_cast<uint32_t*>(bits + j * pitch);
        for (uint32_t i = 0; i < w; ++i) {
            TerrainSample s;
            matVector3 normal;
            // GetSample comes first, so flag 1 is read only from a sample that was filled. One
            // that cannot be read is coloured as not walkable.
            const bool walkable =
                patch->GetSample(TerrainPoint(lo.x + int32_t(i), lo.y + int32_t(j)), &s, normal) && s.flags[1];
            row[i] = walkable ? 0x00000000u : 0x15800080u;
        }
    }
    texture->Unlock();
    return true;
}

const float* TerrainCellTexturing::HighlightColor(int numLayers)
{
    static const float kColors[4][4] = {
        {0.5f, 0.5f, 0.5f, 0.2f}, {1.0f, 1.0f, 0.0f, 0.2f}, {1.0f, 0.0f, 0.0f, 0.2f}, {1.0f, 0.0f, 1.0f, 0.2f}};
    // The bands are up to 6, 7-9, 10-12, and 13 or more, so 8 layers give the second colour.
    const int i = numLayers <= 6 ? 0 : numLayers <= 9 ? 1 : numLayers <= 12 ? 2 : 3;
    return kColors[i];
}

} // namespace Morvane
