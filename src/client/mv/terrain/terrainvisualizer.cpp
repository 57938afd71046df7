/*
 * Keeps a list of the live visualisers, which constructor and destructor maintain, beside one set
 * of global distances and molder settings. Setters on an instance store its own distances and flag
 * bits, and some then call a change hook. Setting the globals touches no registered instance.
 */
#include "client/mv/terrain/terrainvisualizer.h"

#include "ostrel2/math/matUtils.h"
#include "shared/mv/terrain/terrainfirst.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>
#include <vector>

namespace Morvane {

namespace {

// Built on first use, so a visualiser constructed during static initialisation finds the list
// ready, and the list outlives it at exit.
std::vector<TerrainVisualizer*>& Registry()
{
    static std::vector<TerrainVisualizer*> list;
    return list;
}

struct Globals {
    float farDistance = TerrainVisualizer::kDefaultFarDistance;
    float fadeStartDistance = TerrainVisualizer::kDefaultFadeStartDistance;
    TerrainMolderSettings molder;
};

Globals& GlobalSettings()
{
    static Globals globals;
    return globals;
}

// One negative value resets both distances to the defaults; after that the fade start is capped at
// the far distance, so 100 and 150 become 100 and 100.
void Normalise(float& farDistance, float& fadeStartDistance)
{
    if (farDistance < 0.0f || fadeStartDistance < 0.0f) {
        farDistance = TerrainVisualizer::kDefaultFarDistance;
        fadeStartDistance = TerrainVisualizer::kDefaultFadeStartDistance;
    }
    fadeStartDistance = std::min(fadeStartDistance, farDistance);
}

} // namespace

bool TerrainMolderSettings::operator==(const TerrainMolderSettings& o) const
{
    // All four step distances count, whatever stepCount is.
    return stepCount == o.stepCount && flag == o.flag && std::equal(stepDistances, stepDistances + 4, o.stepDistances);
}

TerrainVisualizer::TerrainVisualizer() { Registry().push_back(this); }

TerrainVisualizer::~TerrainVisualizer()
{
    auto& list = Registry();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TerrainVisualizer::ForEach(Callback& callback)
{
    // A copy: a callback may create or end visualisers.
    const std::vector<TerrainVisualizer*> list = Registry();
    // Looking each pointer up again before the call skips a visualiser that an earlier callback
    // destroyed. Those created during the walk are not in the copy.
    for (TerrainVisualizer* v : list)
        if (std::find(Registry().begin(), Registry().end(), v) != Registry().end())
            callback(*v);
}

void TerrainVisualizer::SetDistances(float farDistance, float fadeStartDistance)
{
    Normalise(farDistance, fadeStartDistance);
    m_farDistance = farDistance;
    m_fadeStartDistance = fadeStartDistance;
}

void TerrainVisualizer::SetFlag(bool value, int bit)
{
    // The range check keeps the shift defined, and an unchanged bit returns before the hook.
    if (bit < 0 || bit >= 32 || TestFlag(bit) == value)
        return;
    m_flags = value ? (m_flags | (1u << bit)) : (m_flags & ~(1u << bit));
    OnFlagChanged(bit);
}

void TerrainVisualizer::SetSettings(float farDistance, float fadeStartDistance)
{
    if (farDistance == m_farDistance && fadeStartDistance == m_fadeStartDistance)
        return;
    // Stored as given, both before the hook runs, so it sees the new pair.
    m_farDistance = farDistance;
    m_fadeStartDistance = fadeStartDistance;
    OnSettingsChanged();
}

bool TerrainVisualizer::IsSameLayer(const Terrain::TextureLayer& a, const Terrain::TextureLayer& b)
{
    // Channel 0 never matches, and channels may differ by one: 4 and 5 pass, 4 and 6 do not.
    if (a.GetChannelID() == 0 || b.GetChannelID() == 0 || std::abs(int(a.GetChannelID()) - int(b.GetChannelID())) > 1)
        return false;
    if (!matIsNearlyEqual(a.GetScale(), b.GetScale(), 0.01f, 0.01f))
        return false;
    // Two empty names do not count as equal; case is ignored.
    return !a.GetTextureName().empty() && strcasecmp(a.GetTextureName().c_str(), b.GetTextureName().c_str()) == 0;
}

float TerrainVisualizer::GetGlobalFarDistance() { return GlobalSettings().farDistance; }
float TerrainVisualizer::GetGlobalFadeStartDistance() { return GlobalSettings().fadeStartDistance; }

void TerrainVisualizer::SetGlobalDistances(float farDistance, float fadeStartDistance)
{
    Normalise(farDistance, fadeStartDistance);
    GlobalSettings().farDistance = farDistance;
    GlobalSettings().fadeStartDistance = fadeStartDistance;
}

// The reference is to the live global, so a later set shows through it.
const TerrainMolderSettings& TerrainVisualizer::GetGlobalMolderSettings() { return GlobalSettings().molder; }
void TerrainVisualizer::SetGlobalMolderSettings(const TerrainMolderSettings& settings)
{
    GlobalSettings().molder = settings;
}

} // namespace Morvane
