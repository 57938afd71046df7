/*
 * Loads, saves and samples the scale, translation and colour tracks that animate a widget. A
 * single template loads all three: a table of texts supplies the messages and the value's element
 * name, and an overload of ReadValue picks the parser by value type. Load runs the base class
 * first and stops at the first failing track, while Save writes the tracks back under the same
 * names. GetTrackData then fills a frame for one moment and flags each value that a track
 * supplied.
 */
#include "client/mv/ui/anim/animdata.h"

#include "client/mv/ui/anim/animxml.h"
#include "client/mv/ui/base/uiattributes.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {

const char kSource[] = "src/client/mv/ui/anim/widgetanimdata";

// Local to this file, so its reports carry this file's kSource.
int Fail(const char* message)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, message);
    return -1;
}

// Holds what differs between the tracks in LoadTrack. The first four are messages only, but
// valueName is looked up in the XML and so is part of the file format.
struct TrackTexts {
    const char* noTime;
    const char* noValue;
    const char* badValue;
    const char* addFailed;
    const char* valueName;
};

// Filled by position: all five fields are plain strings, so two in the wrong order would still
// compile. The last one must match the element name that Save writes.
const TrackTexts kScaleTexts{"Tried to load a frame of a m_ScaleTrack without a time",
                             "Tried to load a frame of a m_ScaleTrack without a scaleVector",
                             "Failed to load scale from XML", "Failed to add frame to m_ScaleTrack", "scaleVector"};
const TrackTexts kTransTexts{"Tried to load a frame of a m_TransTrack without a time",
                             "Tried to load a frame of a m_TransTrack without a transVector",
                             "Failed to load trans from XML", "Failed to add frame to m_TransTrack", "transVector"};
const TrackTexts kColorTexts{"Tried to load a frame of a colorTrack without a time",
                             "Tried to load a frame of a colorTrack without a colorVector",
                             "Failed to load color from XML", "Failed to add frame to m_ColorTrack", "colorValue"};

// LoadTrack reaches this overload or the colour one through its value type, so a track of a new
// type needs its own ReadValue. On failure out is left unchanged.
bool ReadValue(const TiXmlNode* node, matVector2& out)
{
    float v[2] = {0.0f, 0.0f};
    if (ReadUIVector2(node, v) < 0)
        return false;
    out = matVector2(v[0], v[1]);
    return true;
}

bool ReadValue(const TiXmlNode* node, matColorInt& out)
{
    // Every byte starts at 255, which is opaque white whatever the channel order.
    uint32_t c = 0xFFFFFFFFu;
    if (ReadUIColor(node, c) < 0)
        return false;
    out = matColorInt(c);
    return true;
}

// Every child element of the track element is one frame, whatever its name.
template <class T>
int LoadTrack(const TiXmlNode* trackNode, AnimTrack<T>& track, const TrackTexts& texts, uint32_t& time)
{
    // Since names are not checked, any extra element in a track, such as a discrete setting, is
    // taken for a frame and fails the load if it has no time child.
    for (const TiXmlNode* frame = trackNode->FirstChild(); frame; frame = frame->NextSibling()) {
        if (!animxml::IsElement(frame))
            continue;
        const char* timeText = animxml::ChildText(frame, "time");
        if (!timeText)
            return Fail(texts.noTime);
        // time comes from Load and is shared by all tracks, so it still holds the previous frame's
        // time when ParseTime is called.
        animxml::ParseTime(timeText, time);
        const TiXmlNode* valueNode = frame->FirstChild(texts.valueName);
        if (!valueNode)
            return Fail(texts.noValue);
        T value{};
        if (!ReadValue(valueNode, value))
            return Fail(texts.badValue);
        // Frames added before a failure remain in the track; nothing is rolled back.
        if (!track.AddFrame(time, value))
            return Fail(texts.addFailed);
    }
    return 0;
}

void SaveVector(TiXmlNode* parent, const char* name, const matVector2& v)
{
    TiXmlElement* e = animxml::Add(parent, name);
    animxml::AddFloat(e, "x", v.x);
    animxml::AddFloat(e, "y", v.y);
}

}  // namespace

void WidgetAnimData::Clear()
{
    AnimData::Clear();
    m_ScaleTrack.Clear();
    m_TransTrack.Clear();
    m_ColorTrack.Clear();
}

int WidgetAnimData::Load(const TiXmlNode* node)
{
    if (AnimData::Load(node) < 0)
        return -1;
    if (!animxml::IsElement(node))
        return 0;
    // One variable for all tracks, kept outside the loop so that its value passes from one track
    // to the next.
    uint32_t time = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!animxml::IsElement(child))
            continue;
        const std::string& name = child->ValueStr();
        // Children that are not one of the three tracks leave this at 0 and are ignored.
        int result = 0;
        if (name == "scaleTrack")
            result = LoadTrack(child, m_ScaleTrack, kScaleTexts, time);
        else if (name == "transTrack")
            result = LoadTrack(child, m_TransTrack, kTransTexts, time);
        else if (name == "colorTrack")
            result = LoadTrack(child, m_ColorTrack, kColorTexts, time);
        if (result < 0)
            return -1;
    }
    return 0;
}

// Returns 0 even when node is not an element, in which case nothing is written. Each track gets
// its element even when it has no frames.
int WidgetAnimData::Save(TiXmlNode* node) const
{
    if (!animxml::IsElement(node))
        return 0;
    AnimData::Save(node);
    TiXmlElement* scale = animxml::Add(node, "scaleTrack");
    for (const auto& f : m_ScaleTrack.m_Frames) {
        TiXmlElement* e = animxml::Add(scale, "scaleFrame");
        animxml::AddUnsigned(e, "time", f.m_Time);
        SaveVector(e, "scaleVector", f.m_Value);
    }
    TiXmlElement* trans = animxml::Add(node, "transTrack");
    for (const auto& f : m_TransTrack.m_Frames) {
        TiXmlElement* e = animxml::Add(trans, "transFrame");
        animxml::AddUnsigned(e, "time", f.m_Time);
        SaveVector(e, "transVector", f.m_Value);
    }
    TiXmlElement* colour = animxml::Add(node, "colorTrack");
    for (const auto& f : m_ColorTrack.m_Frames) {
        TiXmlElement* e = animxml::Add(colour, "colorFrame");
        animxml::AddUnsigned(e, "time", f.m_Time);
        TiXmlElement* v = animxml::Add(e, "colorValue");
        // The colour is split into four named channels, so the file does not depend on how
        // matColorInt packs them.
        animxml::AddUnsigned(v, "red", f.m_Value.GetRed());
        animxml::AddUnsigned(v, "green", f.m_Value.GetGreen());
        animxml::AddUnsigned(v, "blue", f.m_Value.GetBlue());
        animxml::AddUnsigned(v, "alpha", f.m_Value.GetAlpha());
    }
    return 0;
}

// The track that ends last sets the length: 300, 800 and 500 give 800.
uint32_t WidgetAnimData::GetLength() const
{
    return std::max({m_ScaleTrack.GetLastTime(), m_TransTrack.GetLastTime(), m_ColorTrack.GetLastTime()});
}

// One factor for all tracks keeps scale, translation and colour in step with each other.
void WidgetAnimData::ScaleTime(float factor)
{
    animxml::ScaleFrameTimes(m_ScaleTrack, factor);
    animxml::ScaleFrameTimes(m_TransTrack, factor);
    animxml::ScaleFrameTimes(m_ColorTrack, factor);
}

// base must be a WidgetAnimFrameData or null, as the cast does not check. Values without track
// data stay as the caller left them, and flags are added but never cleared.
void WidgetAnimData::GetTrackData(AnimFrameData* base, uint32_t time) const
{
    auto* data = static_cast<WidgetAnimFrameData*>(base);
    if (!data)
        return;
    // The tracks work with matVector2, so v carries the value from the frame's field and back; it
    // is copied back only when GetData succeeds.
    matVector2 v(data->m_Scale.x, data->m_Scale.y);
    if (m_ScaleTrack.GetData(time, v)) {
        data->m_Scale = {v.x, v.y};
        data->SetFlag(WidgetAnimFrameData::eScale);
    }
    // v is used again and must be refilled, or the translation track would be handed the scale.
    v = matVector2(data->m_Translation.x, data->m_Translation.y);
    if (m_TransTrack.GetData(time, v)) {
        data->m_Translation = {v.x, v.y};
        data->SetFlag(WidgetAnimFrameData::eTranslation);
    }
    if (m_ColorTrack.GetData(time, data->m_Color))
        data->SetFlag(WidgetAnimFrameData::eColor);
}
