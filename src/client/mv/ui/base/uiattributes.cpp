/*
 * Turns small XML elements into points, rectangles, colours and vectors. Most readers hand their
 * component names and defaults to ReadComponents, which looks up each child's text and parses it
 * through a stream. The readers collect into local values and write the result only on success, so
 * a return of -1 leaves the caller's value as it was.
 */
#include "client/mv/ui/base/uiattributes.h"

#include <tinyxml.h>

#include <sstream>
#include <string>

namespace {

bool IsElement(const TiXmlNode* node)
{
    return node && node->Type() == TiXmlNode::TINYXML_ELEMENT;
}

// The text of the first child node named `name`, or null.
const char* ComponentText(const TiXmlNode* node, const char* name)
{
    const TiXmlNode* child = node->FirstChild(name);
    return child ? UIChildText(child) : nullptr;
}

// Writes out only when a value was read, which is how a default set beforehand survives. Text
// after the number is ignored: 12px gives 12, and 3.7 read as an integer gives 3. An integer out
// of range fails like a missing one.
template <class T>
bool Extract(const char* text, T& out)
{
    if (!text)
        return false;
    std::istringstream stream{std::string(text)};
    T value{};
    stream >> value;
    if (stream.fail())
        return false;
    out = value;
    return true;
}

template <class T, size_t N>
int ReadComponents(const TiXmlNode* node, const char* const (&names)[N], const T (&defaults)[N], T* out)
{
    if (!IsElement(node))
        return -1;
    for (size_t i = 0; i < N; ++i) {
        out[i] = defaults[i];
        Extract(ComponentText(node, names[i]), out[i]);
    }
    return 0;
}

}  // namespace

// The first child's value is returned whatever kind of node it is. The pointer belongs to that
// node and must not be used after the document is gone or changed.
const char* UIChildText(const TiXmlNode* node)
{
    const TiXmlNode* first = node ? node->FirstChild() : nullptr;
    return first ? first->Value() : nullptr;
}

bool UIParseInt(const char* text, int32_t& out)
{
    return Extract(text, out);
}

int ReadUIPoint(const TiXmlNode* node, utlPoint& out)
{
    static const char* const names[] = {"x", "y"};
    int32_t v[2];
    if (ReadComponents<int32_t, 2>(node, names, {0, 0}, v) < 0)
        return -1;
    out = utlPoint(v[0], v[1]);
    return 0;
}

int ReadUISize(const TiXmlNode* node, utlPoint& out)
{
    static const char* const names[] = {"width", "height"};
    int32_t v[2];
    if (ReadComponents<int32_t, 2>(node, names, {0, 0}, v) < 0)
        return -1;
    out = utlPoint(v[0], v[1]);
    return 0;
}

int ReadUIRect(const TiXmlNode* node, utlRect& out)
{
    static const char* const names[] = {"left", "top", "right", "bottom"};
    int32_t v[4];
    if (ReadComponents<int32_t, 4>(node, names, {0, 0, 0, 0}, v) < 0)
        return -1;
    out = utlRect(v[0], v[1], v[2], v[3]);
    return 0;
}

int ReadUIColor(const TiXmlNode* node, uint32_t& out)
{
    if (!IsElement(node))
        return -1;
    static const char* const names[] = {"red", "green", "blue", "alpha"};
    static const int shifts[] = {16, 8, 0, 24};
    // Starting from all ones leaves a missing component at 255: with only red 0 and alpha 128
    // given, the result is 0x8000FFFF.
    uint32_t colour = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) {
        // The wide type lets large numbers parse before the mask cuts them to 8 bits: 300 becomes
        // 44.
        unsigned long long value = 0;
        if (Extract(ComponentText(node, names[i]), value))
            colour = (colour & ~(0xFFu << shifts[i])) | (uint32_t(value & 0xFFu) << shifts[i]);
    }
    out = colour;
    return 0;
}

int ReadUIVector2(const TiXmlNode* node, float out[2])
{
    static const char* const names[] = {"x", "y"};
    float v[2];
    if (ReadComponents<float, 2>(node, names, {0, 0}, v) < 0)
        return -1;
    out[0] = v[0], out[1] = v[1];
    return 0;
}

int ReadUIVector3(const TiXmlNode* node, float out[3])
{
    static const char* const names[] = {"x", "y", "z"};
    float v[3];
    if (ReadComponents<float, 3>(node, names, {0, 0, 0}, v) < 0)
        return -1;
    out[0] = v[0], out[1] = v[1], out[2] = v[2];
    return 0;
}

int ReadUIVector4(const TiXmlNode* node, float out[4])
{
    static const char* const names[] = {"x", "y", "z", "w"};
    float v[4];
    if (ReadComponents<float, 4>(node, names, {0, 0, 0, 1}, v) < 0)
        return -1;
    for (int i = 0; i < 4; ++i)
        out[i] = v[i];
    return 0;
}

int ReadUIAngles(const TiXmlNode* node, float out[3])
{
    static const char* const names[] = {"yaw", "pitch", "roll"};
    float v[3];
    if (ReadComponents<float, 3>(node, names, {0, 0, 0}, v) < 0)
        return -1;
    out[0] = v[0], out[1] = v[1], out[2] = v[2];
    return 0;
}

// The comparison is case-sensitive, and another word or a missing child leaves its bit clear.
// Tiling in both directions gives 5.
int ReadUITextureMode(const TiXmlNode* node, uint32_t& out)
{
    if (!IsElement(node))
        return -1;
    uint32_t mode = 0;
    const char* u = ComponentText(node, "uMode");
    const char* v = ComponentText(node, "vMode");
    if (u && std::string(u) == "tile")
        mode |= 1;
    if (v && std::string(v) == "tile")
        mode |= 4;
    out = mode;
    return 0;
}
