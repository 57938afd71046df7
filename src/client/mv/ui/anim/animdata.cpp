/*
 * Moves the name and playback type of a UI animation between XML elements and memory, and turns
 * player times into frame data. Load clears the object before reading child elements, and Save
 * writes those values back together with the animation type. ComputeFrame maps the two player
 * times to one track time first, then lets the animation's virtual GetTrackData fill the record.
 */
#include "client/mv/ui/anim/animdata.h"

#include "client/mv/ui/anim/animxml.h"
#include "ostrel2/core/corErrorHandler.h"

namespace {

const char kSource[] = "src/client/mv/ui/anim/animdata";

const char* PlaybackName(int32_t type)
{
    switch (type) {
    case eAnimPlayStall: return "stall";
    case eAnimPlayRepeat: return "repeat";
    case eAnimPlayPingPong: return "pingpong";
    default: return nullptr;
    }
}

}  // namespace

void AnimData::Clear()
{
    m_Name.clear();
}

int AnimData::Load(const TiXmlNode* node)
{
    // The call is virtual, so a derived animation loses its track frames here as well, even when
    // the node then proves not to be an element.
    Clear();
    if (!animxml::IsElement(node))
        return 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!animxml::IsElement(child))
            continue;
        const std::string name = child->ValueStr();
        const char* text = animxml::TextOf(child);
        if (name == "id") {
            if (!text || !*text) {
                corReportErrorOrAbort(kSource, __LINE__, corLevelError, "AnimData loaded but doesn't have a valid name!");
                return -1;
            }
            m_Name = text;
        } else if (name == "playbackType" && text) {
            if (std::strcmp(text, "pingpong") == 0)
                m_PlaybackType = eAnimPlayPingPong;
            else if (std::strcmp(text, "repeat") == 0)
                m_PlaybackType = eAnimPlayRepeat;
        }
    }
    return 0;
}

int AnimData::Save(TiXmlNode* node) const
{
    if (!animxml::IsElement(node))
        return 0;
    // A nameless animation (loaded without an "id") is written without one:
    // an empty "id" would be refused when the file is loaded again.
    if (!m_Name.empty())
        animxml::AddText(node, "id", m_Name);
    // A type outside the three named ones gives null, and the element is left out.
    if (const char* playback = PlaybackName(m_PlaybackType))
        animxml::AddText(node, "playbackType", playback);
    if (GetAnimType() == eAnimTypeWidget)
        animxml::AddText(node, "animType", "Widget");
    else if (GetAnimType() == eAnimTypeBitmap)
        animxml::AddText(node, "animType", "Bitmap");
    return 0;
}

bool ComputeFrame(const AnimData& anim, AnimFrameData* data, uint32_t previous, uint32_t current)
{
    uint32_t time = 0;
    const uint32_t length = anim.GetLength();
    const bool finished = AnimTimeFor(previous, current, length, anim.GetPlaybackType(), time);
    // With a length of 0 the record keeps what it held, while the finished answer still comes from
    // AnimTimeFor.
    if (length != 0)
        anim.GetTrackData(data, time);
    return finished;
}
