/*
 * Loads, saves and samples an animation made of three keyframe tracks: texture coordinates,
 * rotation and texture name. Load lets the base class read the node first, then hands each known
 * track element to its own loader; the loaders share one running time variable and report failure
 * as a negative result. Save writes the same element names that the loaders look for, so a name
 * changed on one side must change on the other. During playback GetTrackData samples the tracks at
 * a given time and marks in the frame data which values were supplied.
 */
#include "client/mv/ui/anim/animdata.h"

#include "client/mv/ui/anim/animxml.h"
#include "client/mv/ui/base/uiattributes.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {

const char kSource[] = "src/client/mv/ui/anim/bitmapanimdata";

// Returns -1 so that a loader can report and give up in one statement. __LINE__ is the same for
// all callers, so the message text is what tells one failure from another.
int Fail(const char* message)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, message);
    return -1;
}

// Only frames under their own names count; anything else in a track is skipped.
int LoadUVTrack(const TiXmlNode* track, AnimTrack<matVector4>& out, uint32_t& time)
{
    for (const TiXmlNode* child = track->FirstChild(); child; child = child->NextSibling()) {
        if (!animxml::IsElement(child))
            continue;
        const std::string& name = child->ValueStr();
        if (name == "discrete") {
            // ParseBool's outcome is not checked here, so the local starts from the track's
            // current setting.
            bool discrete = out.IsDiscrete();
            animxml::ParseBool(animxml::TextOf(child), discrete);
            out.SetDiscrete(discrete);
        } else if (name == "uvFrame") {
            const char* timeText = animxml::ChildText(child, "time");
            if (!timeText)
                return Fail("Tried to load a frame of a uvTrack without a time");
            // time belongs to the caller and is handed on from frame to frame and track to track,
            // so ParseTime receives the previous frame's time here.
            animxml::ParseTime(timeText, time);
            const TiXmlNode* uvs = child->FirstChild("uvs");
            if (!uvs)
                return Fail("Tried to load a frame of a uvTrack without uvs");
            // Starting values for the four components: x, y and z at 0 and w at 1.
            float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            if (ReadUIVector4(uvs, v) < 0)
                return Fail("Failed to load uvs from XML");
            // A refused frame ends the load, but the frames added before it stay in the track.
            if (!out.AddFrame(time, matVector4(v[0], v[1], v[2], v[3])))
                return Fail("Failed to add frame to m_UVTrack");
        }
    }
    return 0;
}

// The anchor belongs to the whole track, not to a frame, so a second rotAnchor element replaces
// the first. Like time, angle is the caller's variable and enters each ParseFloat call with the
// value left by the frame before.
int LoadRotTrack(const TiXmlNode* track, AnimTrack<float>& out, matVector2& anchor, uint32_t& time, float& angle)
{
    for (const TiXmlNode* child = track->FirstChild(); child; child = child->NextSibling()) {
        if (!animxml::IsElement(child))
            continue;
        const std::string& name = child->ValueStr();
        if (name == "discrete") {
            bool discrete = out.IsDiscrete();
            animxml::ParseBool(animxml::TextOf(child), discrete);
            out.SetDiscrete(discrete);
        } else if (name == "rotAnchor") {
            // An anchor element starts from 0, 0, whereas a track with no such element leaves the
            // anchor as it was, which after Clear is 0.5, 0.5.
            float v[2] = {0.0f, 0.0f};
            if (ReadUIVector2(child, v) < 0)
                return Fail("Failed to load rot anchor from XML");
            anchor = matVector2(v[0], v[1]);
        } else if (name == "rotFrame") {
            const char* timeText = animxml::ChildText(child, "time");
            if (!timeText)
                return Fail("Tried to load a frame of a rotTrack without a time");
            animxml::ParseTime(timeText, time);
            const char* rot = animxml::ChildText(child, "rot");
            if (!rot)
                return Fail("Tried to load a frame of a rotTrack without a rotation");
            animxml::ParseFloat(rot, angle);
            if (!out.AddFrame(time, angle))
                return Fail("Failed to add frame to m_RotTrack");
        }
    }
    return 0;
}

int LoadTextureTrack(const TiXmlNode* track, AnimTrack<std::string>& out, uint32_t& time)
{
    for (const TiXmlNode* child = track->FirstChild(); child; child = child->NextSibling()) {
        if (!animxml::IsElement(child))
            continue;
        const std::string& name = child->ValueStr();
        if (name == "discrete") {
            bool discrete = out.IsDiscrete();
            animxml::ParseBool(animxml::TextOf(child), discrete);
            out.SetDiscrete(discrete);
        } else if (name == "textureFrame") {
            const char* timeText = animxml::ChildText(child, "time");
            if (!timeText)
                return Fail("Tried to load a frame of a textureTrack without a time");
            animxml::ParseTime(timeText, time);
            const char* texture = animxml::ChildText(child, "texture");
            // A missing texture child is not an error: the frame is stored with an empty name,
            // while a uvFrame without uvs or a rotFrame without rot fails the whole load.
            if (!out.AddFrame(time, texture ? std::string(texture) : std::string()))
                return Fail("Failed to add frame to m_TextureTrack");
        }
    }
    return 0;
}

// Writes the flag under the element name that all three loaders check for.
void AddDiscrete(TiXmlNode* track, bool discrete)
{
    animxml::AddText(track, "discrete", discrete ? "true" : "false");
}

}  // namespace

void BitmapAnimData::Clear()
{
    AnimData::Clear();
    m_UVTrack.Clear();
    m_RotTrack.Clear();
    m_TextureTrack.Clear();
    // The anchor lives outside the tracks, so clearing them does not touch it; without this line
    // it would outlast the rotation frames it was loaded with.
    m_RotAnchor = matVector2(0.5f, 0.5f);
}

// Stops at the first track that fails and returns -1, without undoing what was already loaded. A
// node that is not an element gives 0 once the base class has accepted it.
int BitmapAnimData::Load(const TiXmlNode* node)
{
    if (AnimData::Load(node) < 0)
        return -1;
    if (!animxml::IsElement(node))
        return 0;
    // Declared outside the loop so that they carry over between tracks: if a rotTrack leaves time
    // at 500, the first frame of the next textureTrack hands 500 to ParseTime.
    uint32_t time = 0;
    float angle = 0.0f;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!animxml::IsElement(child))
            continue;
        const std::string& name = child->ValueStr();
        // Stays 0 for a child that is none of the three tracks, so unknown elements are passed
        // over and do not fail the load.
        int result = 0;
        if (name == "uvTrack")
            result = LoadUVTrack(child, m_UVTrack, time);
        else if (name == "rotTrack")
            result = LoadRotTrack(child, m_RotTrack, m_RotAnchor, time, angle);
        else if (name == "textureTrack")
            result = LoadTextureTrack(child, m_TextureTrack, time);
        if (result < 0)
            return -1;
    }
    return 0;
}

int BitmapAnimData::Save(TiXmlNode* node) const
{
    if (!animxml::IsElement(node))
        return 0;
    AnimData::Save(node);
    TiXmlElement* uv = animxml::Add(node, "uvTrack");
    // An empty track is still written as an element, but without its discrete flag, so that
    // setting is saved only together with frames.
    if (m_UVTrack.GetFrameCount() > 0)
        AddDiscrete(uv, m_UVTrack.IsDiscrete());
    for (const auto& f : m_UVTrack.m_Frames) {
        TiXmlElement* e = animxml::Add(uv, "uvFrame");
        animxml::AddUnsigned(e, "time", f.m_Time);
        TiXmlElement* v = animxml::Add(e, "uvs");
        animxml::AddFloat(v, "x", f.m_Value.x);
        animxml::AddFloat(v, "y", f.m_Value.y);
        animxml::AddFloat(v, "z", f.m_Value.z);
        animxml::AddFloat(v, "w", f.m_Value.w);
    }
    TiXmlElement* rot = animxml::Add(node, "rotTrack");
    // The anchor follows the same rule as the flag: it is written only when there is at least one
    // rotation frame.
    if (m_RotTrack.GetFrameCount() > 0) {
        AddDiscrete(rot, m_RotTrack.IsDiscrete());
        TiXmlElement* anchor = animxml::Add(rot, "rotAnchor");
        animxml::AddFloat(anchor, "x", m_RotAnchor.x);
        animxml::AddFloat(anchor, "y", m_RotAnchor.y);
    }
    for (const auto& f : m_RotTrack.m_Frames) {
        TiXmlElement* e = animxml::Add(rot, "rotFrame");
        animxml::AddUnsigned(e, "time", f.m_Time);
        animxml::AddFloat(e, "rot", f.m_Value);
    }
    TiXmlElement* texture = animxml::Add(node, "textureTrack");
    if (m_TextureTrack.GetFrameCount() > 0)
        AddDiscrete(texture, m_TextureTrack.IsDiscrete());
    for (const auto& f : m_TextureTrack.m_Frames) {
        TiXmlElement* e = animxml::Add(texture, "textureFrame");
        animxml::AddUnsigned(e, "time", f.m_Time);
        animxml::AddText(e, "texture", f.m_Value);
    }
    return 0;
}

// The longest track decides: last times of 400, 1000 and 250 give 1000.
uint32_t BitmapAnimData::GetLength() const
{
    return std::max({m_UVTrack.GetLastTime(), m_RotTrack.GetLastTime(), m_TextureTrack.GetLastTime()});
}

// All three tracks must be scaled by the same factor, or rotation and texture changes would drift
// away from the texture coordinates.
void BitmapAnimData::ScaleTime(float factor)
{
    animxml::ScaleFrameTimes(m_UVTrack, factor);
    animxml::ScaleFrameTimes(m_RotTrack, factor);
    animxml::ScaleFrameTimes(m_TextureTrack, factor);
}

// The cast is unchecked, so base must be a BitmapAnimFrameData or null. Flags are only set here
// and never cleared; a caller that reuses the frame data still sees those from earlier calls.
void BitmapAnimData::GetTrackData(AnimFrameData* base, uint32_t time) const
{
    auto* data = static_cast<BitmapAnimFrameData*>(base);
    if (!data)
        return;
    if (m_UVTrack.GetData(time, data->m_UV))
        data->SetFlag(BitmapAnimFrameData::eUV);
    if (m_RotTrack.GetData(time, data->m_Rotation)) {
        // The anchor is copied only along with a rotation, so without eRotation the frame's anchor
        // is not updated.
        data->m_RotAnchor = {m_RotAnchor.x, m_RotAnchor.y};
        data->SetFlag(BitmapAnimFrameData::eRotation);
    }
    // Sampled into a local because the name is handed over through SetTexture; when the track
    // yields nothing, that call is skipped and the frame keeps its texture.
    std::string name;
    if (m_TextureTrack.GetData(time, name))
        data->SetTexture(name);
}
