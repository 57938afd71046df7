#include "client/mv/terrain/terrainvisualizer.h"

#include <algorithm>
#include <vector>

namespace Morvane {

namespace {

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

float TerrainVisualizer::GetGlobalFarDistance() { return GlobalSettings().farDistance; }
float TerrainVisualizer::GetGlobalFadeStartDistance() { return GlobalSettings().fadeStartDistance; }

void TerrainVisualizer::SetGlobalDistances(float farDistance, float fadeStartDistance)
{
    Normalise(farDistance, fadeStartDistance);
    GlobalSettings().farDistance = farDistance;
    GlobalSettings().fadeStartDistance = fadeStartDistance;
}

const TerrainMolderSettings& TerrainVisualizer::GetGlobalMolderSettings() { return GlobalSettings().molder; }
void TerrainVisualizer::SetGlobalMolderSettings(const TerrainMolderSettings& settings)
{
    GlobalSettings().molder = settings;
}

} // namespace Morvane
