/*
 * Expands a compressed terrain record into an editable sample, blends texture and game layers into
 * its few slots, and writes it back. Texture channel 0 marks a free slot, and higher channels
 * cover lower ones, so a layer contributes only what shows through those above it. When the
 * texture slots are full, that visible share is the first test of which layer gives way; game
 * layers go by channel number alone.
 */
#include "shared/mv/terrain/terrainsample.h"

#include "shared/mv/util/contract.h"

namespace Morvane {

namespace {
constexpr int kTex = TerrainSampleCompressed::kMaxTextureLayers;
constexpr int kGame = TerrainSampleCompressed::kMaxGameLayers;
}  // namespace

// Flags start clear here, whereas a default compressed record has flags 0 to 2 set.
TerrainSample::TerrainSample() : position(0.0f, 0.0f, 0.0f), flags{false, false, false, false} {}

TerrainSample::TerrainSample(const matVector3& pos, const TerrainSampleCompressed& compressed) : position(pos)
{
    for (int i = 0; i < 4; ++i)
        flags[i] = compressed.GetFlag(i);
    const Terrain::TextureLayerInfo* slots = compressed.GetTextureLayers();
    for (int i = 0; i < kTex; ++i)
        textureLayers[i] = slots[i];
    const Terrain::GameLayerInfo* game = compressed.GetGameLayers();
    for (int i = 0; i < kGame; ++i)
        gameLayers[i] = game[i];
}

void TerrainSample::ToCompressed(TerrainSampleCompressed& out) const
{
    // Starting from a fresh record drops whatever out held and leaves its height at 0, since this
    // class carries no height.
    out = TerrainSampleCompressed();
    for (int i = 0; i < 4; ++i)
        out.SetFlag(i, flags[i]);
    Terrain::TextureLayerInfo* slots = out.GetTextureLayers();
    for (int i = 0; i < kTex; ++i)
        slots[i] = textureLayers[i];
    Terrain::GameLayerInfo* game = out.GetGameLayers();
    for (int i = 0; i < kGame; ++i)
        game[i] = gameLayers[i];
}

bool TerrainSample::GetTextureLayerOpacity(uint8_t channel, float& opacity) const
{
    for (const auto& slot : textureLayers) {
        if (slot.GetChannelID() == channel) {
            opacity = slot.GetOpacity();
            return true;
        }
    }
    opacity = 0.0f;
    return false;
}

float TerrainSample::ComputeVisibleOpacity(uint8_t channel, float opacity) const
{
    // Each higher layer lets 1 minus its opacity through: channel 3 at 0.8 under channel 5 at 0.5
    // shows 0.4. Slot order plays no part, only channel numbers.
    float visible = opacity;
    for (const auto& slot : textureLayers)
        if (slot.GetChannelID() != 0 && slot.GetChannelID() > channel)
            visible *= 1.0f - slot.GetOpacity();
    return visible <= 0.00001f ? 0.0f : visible;
}

bool TerrainSample::AddTextureLayer(uint8_t channel, float opacity, int op)
{
    MV_REQUIRE(opacity>=0.0f && opacity<=1.0f);
    // The negated test also turns NaN into 0, which a plain less-than would let through.
    if (!(opacity >= 0.0f))
        opacity = 0.0f;
    if (opacity > 1.0f)
        opacity = 1.0f;
    int found = -1, empty = -1, zero = -1, weakest = -1;
    float existing = 0.0f, weakestVisible = 0.0f;
    const float newVisible = ComputeVisibleOpacity(channel, opacity);
    for (int i = 0; i < kTex; ++i) {
        const auto& slot = textureLayers[i];
        if (slot.GetChannelID() == channel) {
            found = i;
            // For a replace, existing stays 0, so the sum further down is the new opacity alone.
            if (op != kReplace)
                existing = slot.GetOpacity();
            break;
        }
        // The scan goes on past a free slot because a later one may already hold the channel;
        // stopping here could store it twice.
        if (slot.GetChannelID() == 0)
            empty = i;
        else if (slot.GetOpacityByte() == 0)
            zero = i;
        if (empty < 0 && zero < 0) {
            const float visible = ComputeVisibleOpacity(slot.GetChannelID(), slot.GetOpacity());
            // The first candidate must show less than the new layer, later ones less than the
            // weakest so far: against a new 0.4, shares of 0.5, 0.3 and 0.2 pick the last.
            if (weakest < 0 ? visible < newVisible : visible < weakestVisible) {
                weakest = i;
                weakestVisible = visible;
            }
        }
    }
    int target = found;
    bool displacing = false;
    if (target < 0) {
        if (op == kSubtract)
            return false;
        if (empty >= 0) {
            target = empty;
        } else if (zero >= 0) {
            target = zero;
        } else if (weakest >= 0) {
            target = weakest;
            displacing = true;
        } else {
            // No slot shows less than the new layer, so the lowest channel below the new one gives
            // way. With none below, the new layer is dropped.
            for (int i = 0; i < kTex; ++i) {
                const uint8_t c = textureLayers[i].GetChannelID();
                if (c < channel && (target < 0 || c < textureLayers[target].GetChannelID()))
                    target = i;
            }
            if (target < 0)
                return true;
            displacing = true;
        }
    }
    MV_REQUIRE(target < TerrainSampleCompressed::kMaxTextureLayers);

    float value = existing + (op == kSubtract ? -opacity : opacity);
    uint8_t newChannel = channel;
    if (value > 1.0f)
        value = 1.0f;
    // Subtracting more than is there frees the slot: 0.25 minus 0.5 ends as channel 0. An exact 0
    // keeps the channel with a zero byte, which a later add may take over.
    if (value < 0.0f) {
        newChannel = 0;
        value = 0.0f;
    }
    float displacedVisible = 0.0f;
    // The old layer's share has to be measured before its slot is overwritten.
    if (displacing) {
        const auto& old = textureLayers[target];
        displacedVisible = ComputeVisibleOpacity(old.GetChannelID(), old.GetOpacity());
    }
    textureLayers[target].SetChannelID(newChannel);
    textureLayers[target].SetOpacity(value);
    if (displacing) {
        float now = 0.0f;
        if (GetTextureLayerOpacity(channel, now))
            now = ComputeVisibleOpacity(channel, now);
        // If the old layer showed 0.5 and the new one shows 0.3, the missing 0.2 goes to the
        // lowest channel other than 0 and 255.
        const float lost = displacedVisible - now;
        if (lost > 0.0f) {
            int lowest = -1;
            for (int i = 0; i < kTex; ++i) {
                const uint8_t c = textureLayers[i].GetChannelID();
                if (c != 0 && c != 255 && (lowest < 0 || c < textureLayers[lowest].GetChannelID()))
                    lowest = i;
            }
            if (lowest >= 0) {
                auto& slot = textureLayers[lowest];
                float raised = ComputeVisibleOpacity(slot.GetChannelID(), slot.GetOpacity()) + lost;
                slot.SetOpacity(raised > 1.0f ? 1.0f : raised);
            }
        }
    }
    return displacing;
}

bool TerrainSample::AddGameLayer(uint8_t channel, float weight, int op)
{
    MV_REQUIRE(weight>=0.0f && weight<=1.0f);
    if (!(weight >= 0.0f))
        weight = 0.0f;
    if (weight > 1.0f)
        weight = 1.0f;
    int found = -1, empty = -1;
    float existing = 0.0f;
    for (int i = 0; i < kGame; ++i) {
        if (gameLayers[i].GetChannelID() == channel) {
            found = i;
            if (op != kReplace)
                existing = gameLayers[i].GetWeight();
            break;
        }
        if (empty < 0 && gameLayers[i].IsEmpty())
            empty = i;
    }
    int target = found;
    bool displacing = false;
    if (target < 0) {
        // Subtracting a channel that is not stored changes nothing and loses nothing.
        if (op == kSubtract)
            return false;
        if (empty >= 0) {
            target = empty;
        } else {
            for (int i = 0; i < kGame; ++i) {
                const uint8_t c = gameLayers[i].GetChannelID();
                if (c < channel && (target < 0 || c < gameLayers[target].GetChannelID()))
                    target = i;
            }
            if (target < 0)
                return true;
            displacing = true;
        }
    }
    MV_REQUIRE(target < TerrainSampleCompressed::kMaxGameLayers);
    float value = existing + (op == kSubtract ? -weight : weight);
    uint32_t newChannel = channel;
    if (value > 1.0f)
        value = 1.0f;
    if (value < 0.0f) {
        newChannel = 0;
        value = 0.0f;
    }
    gameLayers[target].SetChannelID(newChannel);
    // The weight goes last because SetWeight clears the whole byte, channel included, below 0.125;
    // in the other order the channel would reappear in an emptied slot.
    gameLayers[target].SetWeight(value);
    return displacing;
}

void TerrainSample::ScaleTextureLayers(float factor)
{
    for (auto& slot : textureLayers) {
        if (slot.GetChannelID() == 0 || slot.GetOpacityByte() == 0)
            continue;
        float value = slot.GetOpacity() * factor;
        if (value > 1.0f)
            value = 1.0f;
        // The floor is stored as byte 3. Without it, 0.5 scaled by 0.001 would round to byte 0,
        // which later scaling skips and AddTextureLayer may reuse.
        if (!(value >= 0.01f))
            value = 0.01f;
        slot.SetOpacity(value);
    }
}

}  // namespace Morvane
