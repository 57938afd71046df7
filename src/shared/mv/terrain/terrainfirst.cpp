/*
 * Holds the checked setters, name look-ups and comparison of the terrain's texture and foliage
 * layers. Texture layers refer to foliage sets by name, so the set functions search by string and
 * work on the first match. Numeric setters either clamp their input or state a requirement on it.
 */
#include "shared/mv/terrain/terrainfirst.h"

#include "shared/mv/util/contract.h"

#include <algorithm>

namespace Morvane::Terrain {

namespace {

// The three name functions read overlapping windows of this table: motion 0-1, rotation 1-2,
// alignment 3-7. "Static" serves two of them, so a reordering affects them all.
const char* const kModeNames[] = {"Swaying", "Static",       "Random", "Vertical",
                                  "Near Vertical", "Normal Bias", "Normal", "Near Normal"};

// Values outside a mode's range name nothing.
const char* ModeName(int first, int count, int value)
{
    // Alignment 2 reads entry 3 + 2, "Normal Bias"; alignment 5 gives an empty string.
    return value >= 0 && value < count ? kModeNames[first + value] : "";
}

float ClampSlope(float v)
{
    // Negated so that NaN also becomes 0.
    if (!(v >= 0.0f))
        return 0.0f;
    return v > 1.5707964f ? 1.5707964f : v;
}

}  // namespace

void TextureLayer::SetScale(float v)
{
    MV_REQUIRE(v > 0.0f);
    m_scale = v;
}

const std::string& TextureLayer::GetTribbleSet(int index) const
{
    MV_REQUIRE(index < GetNumTribbleSets());
    // Static, so the reference returned for an index out of range stays valid after the call.
    static const std::string kNone;
    return index >= 0 && index < GetNumTribbleSets() ? m_tribbleSets[size_t(index)] : kNone;
}

int TextureLayer::GetTribbleSetIndex(const std::string& name) const
{
    auto it = std::find(m_tribbleSets.begin(), m_tribbleSets.end(), name);
    return it == m_tribbleSets.end() ? -1 : int(it - m_tribbleSets.begin());
}

void TextureLayer::AddTribbleSet(const std::string& name)
{
    // Names have to be distinct, because a look-up finds only the first of two equal ones.
    MV_REQUIRE(GetTribbleSetIndex(name)==-1);
    m_tribbleSets.push_back(name);
}

void TextureLayer::RemoveTribbleSet(const std::string& name)
{
    const int index = GetTribbleSetIndex(name);
    if (index >= 0)
        m_tribbleSets.erase(m_tribbleSets.begin() + index);
}

void TextureLayer::RenameTribbleSet(const std::string& oldName, const std::string& newName)
{
    // An unknown old name changes nothing.
    const int index = GetTribbleSetIndex(oldName);
    if (index >= 0)
        m_tribbleSets[size_t(index)] = newName;
}

void TribbleLayer::SetDensity(float v)
{
    // NaN fails the comparison and ends up at the lower limit, 0.001.
    if (!(v >= 0.001f))
        v = 0.001f;
    m_density = v > 100.0f ? 100.0f : v;
}

void TribbleLayer::SetAltitudeBoundaries(float low, float high)
{
    MV_REQUIRE(low <= high);
    m_altitudeLow = low;
    m_altitudeHigh = high;
}

void TribbleLayer::SetSlopeBoundaries(float low, float high)
{
    low = ClampSlope(low);
    high = ClampSlope(high);
    // Checked after clamping: 3 and 2 both become 1.5707964 and pass.
    MV_REQUIRE(low <= high);
    m_slopeLow = low;
    m_slopeHigh = high;
}

const char* TribbleLayer::GetAlignmentName(int value)
{
    return ModeName(3, 5, value);
}

const char* TribbleLayer::GetRotationName(int value)
{
    return ModeName(1, 2, value);
}

const char* TribbleLayer::GetMotionName(int value)
{
    return ModeName(0, 2, value);
}

bool TribbleLayer::operator==(const TribbleLayer& o) const
{
    // Floats are compared exactly, so even a rounding difference makes two layers unequal.
    return m_density == o.m_density && m_range == o.m_range && m_swayRate == o.m_swayRate &&
           m_swayAmplitude == o.m_swayAmplitude && m_alignment == o.m_alignment && m_rotation == o.m_rotation &&
           m_altitudeLow == o.m_altitudeLow && m_altitudeHigh == o.m_altitudeHigh && m_slopeLow == o.m_slopeLow &&
           m_slopeHigh == o.m_slopeHigh && m_seed == o.m_seed && m_flags == o.m_flags && m_name == o.m_name &&
           m_shadows == o.m_shadows;
}

}  // namespace Morvane::Terrain
