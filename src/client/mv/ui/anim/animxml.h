#pragma once
// Reading and writing the values of animation elements: every value is the
// text of a child element found by exact name.
#include "client/mv/ui/anim/animtrack.h"

#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace animxml {

inline bool IsElement(const TiXmlNode* node)
{
    return node && node->Type() == TiXmlNode::TINYXML_ELEMENT;
}

// The text of an element's first child when that child is text, else null.
inline const char* TextOf(const TiXmlNode* node)
{
    const TiXmlNode* first = node ? node->FirstChild() : nullptr;
    return first && first->Type() == TiXmlNode::TINYXML_TEXT ? first->Value() : nullptr;
}

inline const char* ChildText(const TiXmlNode* node, const char* name)
{
    return TextOf(node ? node->FirstChild(name) : nullptr);
}

// The leading unsigned integer; a text without one, or beyond 32 bits,
// leaves `value` as it was.
inline void ParseTime(const char* text, uint32_t& value)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    if (*text < '0' || *text > '9')
        return;
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + uint64_t(*text - '0');
        if (v > 0xFFFFFFFFull)
            return;
    }
    value = uint32_t(v);
}

// The leading finite float; otherwise `value` stays.
inline void ParseFloat(const char* text, float& value)
{
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    if (end != text && std::isfinite(v))
        value = v;
}

// "true" or "false"; any other text leaves `value` as it was.
inline void ParseBool(const char* text, bool& value)
{
    if (!text)
        return;
    if (std::strcmp(text, "true") == 0)
        value = true;
    else if (std::strcmp(text, "false") == 0)
        value = false;
}

inline TiXmlElement* Add(TiXmlNode* parent, const char* name)
{
    return static_cast<TiXmlElement*>(parent->LinkEndChild(new TiXmlElement(name)));
}

inline void AddText(TiXmlNode* parent, const char* name, const std::string& text)
{
    Add(parent, name)->LinkEndChild(new TiXmlText(text.c_str()));
}

inline void AddUnsigned(TiXmlNode* parent, const char* name, uint32_t value)
{
    AddText(parent, name, std::to_string(value));
}

inline void AddFloat(TiXmlNode* parent, const char* name, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    AddText(parent, name, text);
}

// Every frame time times the factor, truncated toward zero (within 0 and
// 2^32 - 1), rewritten from the last frame to the first without re-sorting.
template <class T>
void ScaleFrameTimes(AnimTrack<T>& track, float factor)
{
    for (uint32_t i = track.GetFrameCount(); i-- > 0;) {
        T value{};
        uint32_t time = 0;
        track.GetFrame(i, value, time);
        const double scaled = std::trunc(double(time) * double(factor));
        track.SetFrame(i, value, !(scaled > 0.0) ? 0u : scaled >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(scaled));
    }
}

}  // namespace animxml
