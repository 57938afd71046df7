/*
 * Loads, converts, copies and saves a sky description: global lights, layers with key frames and
 * lights, and fog frames. Load fetches the text as an asset and branches on the root element:
 * "SkyData" goes to the ReadXml methods with version 1 to 3, another root to ReadOldFormat, which
 * reads the file again as flat numbered keys. Versions 1 and 2 come from attributes, version 3
 * from the properties declared at the end, and Save writes version 3. Nested lists are child
 * elements handled by hand. Fog density in older data becomes a start and end distance.
 */
#include "client/mv/graphics/skydata.h"

#include "client/mv/graphics/fogkeyconverter.h"
#include "client/mv/graphics/tinyxmlprowriter.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"
#include "shared/mv/util/xmlconfig.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace Morvane {

namespace {

// Contract reports name this source and fixed lines, as the tools that read
// these reports expect.
const char kContractSource[] = "src/client/mv/graphics/skydata";
constexpr uint64_t kSkyLogChannel = 0x1;

// Numbers in files are read in the C locale, whatever the process has set.
locale_t CLocale()
{
    // Created on the first call and kept for the life of the process, so no caller frees it.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Fails when the text does not begin with a number, and then leaves out untouched, which the
// callers' defaults depend on. Trailing text is ignored: "12abc" gives 12.
bool ParseInt(const char* text, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text)
        return false;
    // long may be wider than int, so the value is cut to int's range: "99999999999" becomes
    // 2147483647 instead of wrapping.
    out = int(std::clamp<long>(v, INT_MIN, INT_MAX));
    return true;
}

bool ParseFloat(const char* text, float& out)
{
    char* end = nullptr;
    // With the process locale, one that writes decimals with a comma would read "0.5" as 0.
    const float v = strtof_l(text, &end, CLocale());
    if (end == text)
        return false;
    out = v;
    return true;
}

// Attribute forms: plain integers and numbers read 0 when absent or not
// numbers; "kept" settings change the field only when present and valid.
int IntAttribute(const TiXmlElement* element, const char* name)
{
    // ParseInt writes nothing on failure, so this zero is the answer for absent and unreadable
    // text alike.
    int value = 0;
    if (const char* text = element->Attribute(name))
        ParseInt(text, value);
    return value;
}

// The text must be a number: "1" is true, while "true" has no digits and reads as false.
bool BoolAttribute(const TiXmlElement* element, const char* name) { return IntAttribute(element, name) != 0; }

float NumberAttribute(const TiXmlElement* element, const char* name)
{
    float value = 0.0f;
    if (const char* text = element->Attribute(name))
        ParseFloat(text, value);
    return value;
}

// A template because the fields differ in type; the parsed int is converted to the field's own
// type.
template <class T>
void KeepInt(const TiXmlElement* element, const char* name, T& field)
{
    int value = 0;
    if (const char* text = element->Attribute(name); text && ParseInt(text, value))
        field = static_cast<T>(value);
}

// Unlike BoolAttribute, text that is no number, such as "true", leaves the field as it was.
void KeepBool(const TiXmlElement* element, const char* name, bool& field)
{
    int value = 0;
    if (const char* text = element->Attribute(name); text && ParseInt(text, value))
        field = value != 0;
}

void KeepFloat(const TiXmlElement* element, const char* name, float& field)
{
    float value = 0.0f;
    if (const char* text = element->Attribute(name); text && ParseFloat(text, value))
        field = value;
}

// Takes a null element, so callers can pass the result of FirstChildElement unchecked. An
// attribute that is present but empty does replace the field.
void KeepText(const TiXmlElement* element, const char* name, std::string& field)
{
    if (const char* text = element ? element->Attribute(name) : nullptr)
        field = text;
}

void KeepVector(const TiXmlElement* element, const char* name, matVector3& field)
{
    // Presence is the one test made here; whatever matStringToVector3 makes of the text is stored.
    if (const char* text = element ? element->Attribute(name) : nullptr)
        field = matStringToVector3(text);
}

// The first integer is blue; an empty text is opaque black.
void KeepColour(const TiXmlElement* element, const char* name, matColorInt& field)
{
    if (const char* text = element ? element->Attribute(name) : nullptr)
        field = *text ? matStringToColorInt(text) : matColorInt(0, 0, 0, 255);
}

// Maps -1 to 2, 1 to 1 and the rest to 3, so a missing flag, read as 0, gives 3.
int TypeFromHemiFlag(int flag) { return flag == -1 ? 2 : flag == 1 ? 1 : 3; }

// Each element of that name under the named child of parent, in document order.
template <class F>
void ForEachChild(const TiXmlElement* parent, const char* container, const char* name, F each)
{
    // A missing container counts as an empty list, so files may leave it out.
    const TiXmlElement* list = parent->FirstChildElement(container);
    if (!list)
        return;
    for (const TiXmlElement* e = list->FirstChildElement(name); e; e = e->NextSiblingElement(name))
        each(e);
}

// The record's declared properties from the element's "PropertyObject" child.
void ReadProperties(proObject& record, const TiXmlElement* element, TinyXMLproReader::Resolver* resolver = nullptr)
{
    // Without a "PropertyObject" child the record keeps its present values. The const_cast is
    // there because the reader takes a mutable element.
    TiXmlElement* object = const_cast<TiXmlElement*>(element)->FirstChildElement("PropertyObject");
    if (!object)
        return;
    TinyXMLproReader reader(object);
    // The resolver is borrowed for this one read. It lets a record deal with properties that the
    // file and the class do not share.
    reader.m_resolver = resolver;
    record.Read(&reader);
}

// The counterpart of ReadProperties. It covers declared properties alone, so a caller with nested
// lists writes those itself.
void WriteProperties(proObject& record, TiXmlElement* element)
{
    TinyXMLproWriter writer(element);
    record.Write(&writer);
}

TiXmlElement* NewChild(TiXmlElement* parent, const char* name)
{
    // LinkEndChild takes ownership of the new node, so the document frees it and the returned
    // pointer lives as long as the tree.
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

void SetCountAttribute(TiXmlElement* element, const char* name, size_t count)
{
    char text[16];
    // Sixteen characters suffice because the count is capped at INT_MAX, which has ten digits.
    // Loading does not use these counts; it walks the elements.
    std::snprintf(text, sizeof text, "%d", int(std::min<size_t>(count, INT_MAX)));
    element->SetAttribute(name, text);
}

// The attribute lets the compiler check the arguments against the format; it stands on a
// declaration because GCC does not accept it on a definition.
void Warn(unsigned line, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Warn(unsigned line, const char* function, const char* format, ...)
{
    // Tested before formatting, so a muted channel costs no string work. Text that is too long is
    // cut by vsnprintf, not overrun.
    if (!ShouldLog(LEVEL_WARNING, kSkyLogChannel))
        return;
    char text[kFormatTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogMessage(text, LEVEL_WARNING, __FILE__, line, function);
}

// The old sectioned form: flat numbered keys read through the configuration.
// Counts come from the file, so each is capped and so is the whole.
class OldFormReader {
public:
    // Both arguments are kept by reference and must outlive the reader.
    OldFormReader(XMLConfig& config, const std::string& name) : m_config(config), m_name(name) {}

    // The result points into the one shared buffer and lasts until the next Key call, so it is
    // used at once and not stored. Numbers beyond those the format asks for are ignored, which
    // lets one method serve one to three indexes.
    const char* Key(const char* format, int i, int j = 0, int k = 0)
    {
        std::snprintf(m_key, sizeof m_key, format, i, j, k);
        return m_key;
    }
    int Int(const char* section, const char* key, int fallback) { return m_config.GetItemAsInt(section, key, fallback); }
    float Float(const char* section, const char* key, float fallback)
    {
        const double v = m_config.GetItemAsFloat(section, key, fallback);
        // Out-of-range values saturate rather than overflow the conversion.
        const double most = std::numeric_limits<float>::max();
        // A NaN fails v != v's counterpart and is passed on as NaN; infinities become the largest
        // finite float.
        return v != v ? float(v) : float(std::clamp(v, -most, most));
    }
    bool Bool(const char* section, const char* key, bool fallback)
    {
        return m_config.GetItemAsBool(section, key, fallback);
    }
    std::string Text(const char* section, const char* key) { return m_config.GetItemAsString(section, key, ""); }
    uint8_t Byte(const char* section, const char* key, int fallback)
    {
        // Keeps the low eight bits and does not clamp: 300 becomes 44 and -1 becomes 255.
        return uint8_t(unsigned(Int(section, key, fallback)) & 0xFFu);
    }

    // The count stored under the key, cut to what may still be read.
    int Count(const char* section, const char* key)
    {
        // A negative count reads as none.
        int n = std::max(0, Int(section, key, 0));
        if (n > Skydata::kMaxOldFormCount) {
            Warn(__LINE__, "Morvane::Skydata::ReadOldFormat", "Sky file '%s': %s is %d; only %d are read",
                 m_name.c_str(), key, n, Skydata::kMaxOldFormCount);
            n = Skydata::kMaxOldFormCount;
        }
        // The second limit is shared by the lists of one file. With 10 entries left, a count of 25
        // yields 10 and the counts that follow yield 0, so the order of Count calls decides which
        // list is cut.
        if (n > m_left) {
            Warn(__LINE__, "Morvane::Skydata::ReadOldFormat",
                 "Sky file '%s': %s asks for more than the %d entries a file may hold; only %d are read",
                 m_name.c_str(), key, Skydata::kMaxOldFormEntries, m_left);
            n = m_left;
        }
        m_left -= n;
        return n;
    }

    void ReadKeyFrames(LightData& light, const char* section, const char* prefix, int i, int j, bool layerKey);
    void ReadLight(LightData& light, const char* section, const char* prefix, int i, int j, bool layerLight);

private:
    XMLConfig& m_config;
    const std::string& m_name;
    char m_key[96];
    // What remains of the shared limit; Count lowers it and nothing raises it again.
    int m_left = Skydata::kMaxOldFormEntries;
};

// prefix is "GLD%d" (global light i) or "SLD%dLD%d" (light j of layer i).
void OldFormReader::ReadLight(LightData& light, const char* section, const char* prefix, int i, int j,
                              bool layerLight)
{
    char format[64];
    // Joins prefix and suffix into a format, then fills in the numbers: "SLD%dLD%d" with "Active"
    // for layer 2, light 0 gives "SLD2LD0Active". For "GLD%d" the second number is surplus and is
    // ignored.
    auto key = [&](const char* suffix) {
        std::snprintf(format, sizeof format, "%s%s", prefix, suffix);
        return Key(format, i, j);
    };
    if (layerLight) {
        light.m_active = Bool(section, key("Active"), true);
        light.m_name = Text(section, key("Name"));
    } else {
        light.m_name = Text(section, key("Name"));
        light.m_active = Bool(section, key("Active"), true);
    }
    light.m_flare = Bool(section, key("Flare"), false);
    light.m_castsShadows = Bool(section, key("CastsShadows"), false);
    // Read in separate statements so the order is fixed; as constructor arguments it would be
    // unspecified, and the keys share one buffer.
    const float x = Float(section, key("OrientX"), 0.0f);
    const float y = Float(section, key("OrientY"), 0.0f);
    const float z = Float(section, key("OrientZ"), 0.0f);
    light.m_orientation = matVector3(x, y, z);
    // Layer lights have no such key; their caller sets m_hemi before coming here.
    if (!layerLight)
        light.m_hemi = Bool(section, key("Hemi"), false);
    ReadKeyFrames(light, section, prefix, i, j, layerLight);
}

void OldFormReader::ReadKeyFrames(LightData& light, const char* section, const char* prefix, int i, int j,
                                  bool layerKey)
{
    char format[80];
    auto key = [&](const char* suffix, int k) {
        std::snprintf(format, sizeof format, "%s%s", prefix, suffix);
        // The frame number must fill the last %d. Layer keys carry three numbers, as in
        // "SLD2LD0LKF4FrontTime", and global keys two, as in "GLD1LKF4FrontTime"; passing j for a
        // global light would put it where k belongs.
        return layerKey ? Key(format, i, j, k) : Key(format, i, k);
    };
    // This key has no place for a frame number, so the 0 is ignored.
    const int count = Count(section, key("FrontNumLightKeyFrames", 0));
    for (int k = 0; k < count; ++k) {
        LightKeyFrame frame;
        // Frames of global lights keep the record's default id here; saving renumbers them by
        // position.
        if (layerKey)
            frame.m_id = k;
        frame.m_time = Float(section, key("LKF%dFrontTime", k), 0.0f);
        // The plain intensity is just the fallback for the next key: with 0.7 here and no
        // "FrontDIntensity" the frame gets 0.7, and with neither it gets 1.
        const float intensity = Float(section, key("LKF%dFrontIntensity", k), 1.0f);
        frame.m_dIntensity = Float(section, key("LKF%dFrontDIntensity", k), intensity);
        const uint8_t r = Byte(section, key("LKF%dFrontDiffuseR", k), 0);
        const uint8_t g = Byte(section, key("LKF%dFrontDiffuseG", k), 0);
        const uint8_t b = Byte(section, key("LKF%dFrontDiffuseB", k), 0);
        frame.m_diffuse = matColorInt(r, g, b, 255);
        // The hemi flag is looked up for global lights alone; frames of layer lights are type 3.
        frame.m_type = layerKey ? 3 : TypeFromHemiFlag(Int(section, key("LKF%dHemiFlag", k), 0));
        light.AddKeyFrame(frame);
    }
}

} // namespace

// ---- fade windows ---------------------------------------------------------------------------

float FadeWindowFraction(float start, float end, float t)
{
    // Times are fractions of a cycle and the end is excluded. From 0.2 to 0.6, time 0.3 gives
    // 0.25.
    if (start < end && start <= t && t < end)
        return (t - start) / (end - start);
    // A start above the end means the window runs past the wrap at 1. From 0.9 to 0.1, time 0.95
    // gives 0.25, and time 0.05 counts as 1.05 and gives 0.75.
    if (start > end && (t >= start || t < end))
        return ((t >= start ? t : t + 1.0f) - start) / (end + 1.0f - start);
    // Outside the window, and for a window with start equal to end, which also avoids dividing by
    // zero.
    return -1.0f;
}

void ReverseFadeWindow(float& start, float& end, float reached)
{
    // Shifts the window back by the unreached share and keeps its length. For 0.2 to 0.6 with
    // reached 0.25, the length is 0.4 and the shift 0.3, giving 0.9 to 0.3. At the old start, 0.2,
    // FadeWindowFraction then answers 0.75, which is one minus reached.
    float duration = end - start;
    if (end < start)
        duration += 1.0f;
    const float newDuration = reached * duration;
    // These hold for start and end within one cycle and reached from 0 to 1; the single wrap
    // corrections below depend on it.
    MV_REQUIRE(duration >= 0.0f && duration <= 1.0f);
    MV_REQUIRE(newDuration >= 0.0f && newDuration <= 1.0f);
    start -= duration - newDuration;
    if (start < 0.0f)
        start += 1.0f;
    // Computed from the wrapped start, so one subtraction is enough to bring the end below 1.
    end = start + duration;
    if (end >= 1.0f)
        end -= 1.0f;
}

// ---- fog conversion -------------------------------------------------------------------------

float ComputeFogEndDistance(float startDist, float density)
{
    // The inverse of GraphicsUtil::ComputeFogDensityBasedOnDist, so a range
    // and the density it came from describe the same fog.
    const float x = density > 0.0f ? 2.354074f / density : 1000.0f;
    // From start 0, density 0.01 ends near 235.4, while 0.001 would end near 2354 and is cut to
    // 1000. A density of zero or less also ends at 1000.
    const float e = startDist + x;
    return e < 1000.0f ? e : 1000.0f;
}

void FogKeyFrameObjectConverter::ProcessMissingData(const char* name, TinyXMLproReader::PropertyData& data)
{
    // Sets the value in data, not the record, and leaves properties other than the two distances
    // as the reader prepared them.
    if (data.kind == TinyXMLproReader::PropertyData::kFloat &&
        (std::strcmp(name, "StartDist") == 0 || std::strcmp(name, "EndDist") == 0))
        data.floatValue = 0.0f;
}

int FogKeyFrameObjectConverter::ProcessUnloadedData(proObject* owner, const char* name,
                                                    TinyXMLproReader::PropertyData& data)
{
    // FogKeyFrame declares no Density, so that value has to be turned into distances here. A zero
    // density changes nothing, and each path returns 1.
    if (data.kind != TinyXMLproReader::PropertyData::kFloat || std::strcmp(name, "Density") != 0 ||
        data.floatValue == 0.0f || !owner)
        return 1;
    const float end = ComputeFogEndDistance(0.0f, data.floatValue);
    proProperty* startDistProp = owner->FindProperty("StartDist");
    proProperty* endDistProp = owner->FindProperty("EndDist");
    // Both properties must exist before either is written, so a record lacking one is left alone.
    if (!startDistProp || !endDistProp)
        return 1;
    const char* function = "Morvane::FogKeyFrameObjectConverter::ProcessUnloadedData";
    // A wrong type is reported without stopping; the dynamic_casts below decide whether a value is
    // actually written.
    if (startDistProp->GetDataType() != DT_float)
        ReportContractViolation(kContractSource, 175, function, "MV_INVARIANT",
                                "startDistProp->GetDataType() == DT_float");
    if (endDistProp->GetDataType() != DT_float)
        ReportContractViolation(kContractSource, 176, function, "MV_INVARIANT",
                                "endDistProp->GetDataType() == DT_float");
    if (auto* start = dynamic_cast<proPropertyFloat*>(startDistProp))
        start->SetValue(owner, 0.0f);
    if (auto* endDist = dynamic_cast<proPropertyFloat*>(endDistProp))
        endDist->SetValue(owner, end);
    return 1;
}

// ---- records --------------------------------------------------------------------------------

OffsetKeyFrame::OffsetKeyFrame(const OffsetKeyFrame& other) : proObject() { *this = other; }
// The copy constructor starts from a default base and assigns through here, so this list decides
// what a copy carries. A field added to the record must be added here or copies lose it.
OffsetKeyFrame& OffsetKeyFrame::operator=(const OffsetKeyFrame& other)
{
    m_id = other.m_id;
    m_time = other.m_time;
    m_x = other.m_x;
    m_y = other.m_y;
    m_z = other.m_z;
    return *this;
}
OffsetKeyFrame::~OffsetKeyFrame() = default;

FogKeyFrame::FogKeyFrame(const FogKeyFrame& other) : proObject() { *this = other; }
// Has to name the fields one by one, m_used included; this assignment also serves the copy
// constructor.
FogKeyFrame& FogKeyFrame::operator=(const FogKeyFrame& other)
{
    m_id = other.m_id;
    m_time = other.m_time;
    m_color = other.m_color;
    m_startDist = other.m_startDist;
    m_endDist = other.m_endDist;
    m_used = other.m_used;
    return *this;
}
FogKeyFrame::~FogKeyFrame() = default;

AlphaKeyFrame::AlphaKeyFrame(const AlphaKeyFrame& other) : proObject() { *this = other; }
AlphaKeyFrame& AlphaKeyFrame::operator=(const AlphaKeyFrame& other)
{
    m_id = other.m_id;
    m_alpha = other.m_alpha;
    m_time = other.m_time;
    return *this;
}
AlphaKeyFrame::~AlphaKeyFrame() = default;

LightKeyFrame::LightKeyFrame(const LightKeyFrame& other) : proObject() { *this = other; }
// AddKeyFrame takes frames built on the stack by the readers, so a field left out here could be
// lost between reading and storing.
LightKeyFrame& LightKeyFrame::operator=(const LightKeyFrame& other)
{
    m_id = other.m_id;
    m_time = other.m_time;
    m_aIntensity = other.m_aIntensity;
    m_dIntensity = other.m_dIntensity;
    m_sIntensity = other.m_sIntensity;
    m_shadowOpacity = other.m_shadowOpacity;
    m_diffuse = other.m_diffuse;
    m_type = other.m_type;
    return *this;
}
LightKeyFrame::~LightKeyFrame() = default;

matColor LightKeyFrame::GetDiffuseColor() const
{
    matColor c;
    // The packed colour is the stored value and this is a converted view of it; the Diffuse and
    // DiffuseColor properties both end up in m_diffuse.
    c.FromD3DColor(m_diffuse.value);
    return c;
}

namespace {
float ColourSum(const matColorInt& c)
{
    // The factor is 1/255, so each channel counts 0 to 1 and white sums to about 3.
    const float k = 0.003921569f;
    return float(c.GetRed()) * k + float(c.GetGreen()) * k + float(c.GetBlue()) * k;
}
} // namespace

// The mean of the three channels times the intensity. Pure red at intensity 1.5 gives 0.5, and
// white at 1.5 gives 1.5.
float LightKeyFrame::GetDiffuseBrightness() const { return ColourSum(m_diffuse) * m_dIntensity * 0.33333334f; }

void LightKeyFrame::SetDiffuseBrightness(float brightness)
{
    const float sum = ColourSum(m_diffuse);
    // Solves GetDiffuseBrightness for the intensity: pure red with brightness 0.5 gets 3 * 0.5 / 1
    // = 1.5. A black colour has no answer, so the intensity stays and the division by zero is
    // avoided.
    if (sum > 0.00001f)
        m_dIntensity = 3.0f * brightness / sum;
}

void SetDiffuseColor(LightKeyFrame& keyFrame, const matColor& colour) { keyFrame.SetDiffuseColorValue(colour); }

LightData::LightData(const LightData& other) : proObject() { *this = other; }
LightData& LightData::operator=(const LightData& other)
{
    m_name = other.m_name;
    m_id = other.m_id;
    m_flare = other.m_flare;
    m_castsShadows = other.m_castsShadows;
    m_hemi = other.m_hemi;
    m_orientation = other.m_orientation;
    m_priority = other.m_priority;
    m_renderMode = other.m_renderMode;
    m_shadowOpacity = other.m_shadowOpacity;
    m_active = other.m_active;
    // The key frames are copied by value, so changing those of one light does not affect its copy.
    if (&other != this)
        m_keyFrames = other.m_keyFrames;
    return *this;
}
LightData::~LightData() = default;

int LightData::GetNumKeyFrames() const { return int(m_keyFrames.size()); }

LightKeyFrame& LightData::GetKeyFrame(int index)
{
    // The index is not checked and must lie from 0 to GetNumKeyFrames() - 1. The walk starts at
    // the front, so a loop over indexes repeats it.
    auto it = m_keyFrames.begin();
    std::advance(it, index);
    return *it;
}

const LightKeyFrame& LightData::GetKeyFrame(int index) const
{
    auto it = m_keyFrames.begin();
    std::advance(it, index);
    return *it;
}

void LightData::RemoveFrame(unsigned index)
{
    // The index is unsigned, so a negative number passed in turns into a huge one and is caught by
    // the same test. A bad index is reported and removes nothing.
    if (index >= unsigned(GetNumKeyFrames())) {
        ReportContractViolation(kContractSource, 711, "Morvane::LightData::RemoveFrame", "MV_REQUIRE",
                                "iFrame < GetNumKeyFrames()");
        return;
    }
    auto it = m_keyFrames.begin();
    std::advance(it, index);
    m_keyFrames.erase(it);
}

SkyLayerData::SkyLayerData(const SkyLayerData& other) : proObject() { CopyFrom(other); }
SkyLayerData::~SkyLayerData() = default;

void SkyLayerData::CopyFrom(const SkyLayerData& other)
{
    // Copying a layer onto itself is a no-op. The constructor uses this method too, so a new field
    // has to be listed below to survive copying.
    if (&other == this)
        return;
    m_id = other.m_id;
    m_classID = other.m_classID;
    m_priority = other.m_priority;
    m_geoFilename = other.m_geoFilename;
    m_adjustAnim = other.m_adjustAnim;
    m_adjustAnimByRot = other.m_adjustAnimByRot;
    m_rotationAxis = other.m_rotationAxis;
    m_rotsPerDay = other.m_rotsPerDay;
    m_alphaKeys = other.m_alphaKeys;
    m_offsetKeys = other.m_offsetKeys;
    m_lights = other.m_lights;
    m_initialPitch = other.m_initialPitch;
    m_initialRoll = other.m_initialRoll;
    m_initialYaw = other.m_initialYaw;
    m_diffuseColor = other.m_diffuseColor;
    m_useFogColor = other.m_useFogColor;
    m_cloudTexture1 = other.m_cloudTexture1;
    m_cloudTexture2 = other.m_cloudTexture2;
    m_cloudVelocity1 = other.m_cloudVelocity1;
    m_cloudVelocity2 = other.m_cloudVelocity2;
    m_cloudCastShadows = other.m_cloudCastShadows;
    m_cloudRenders = other.m_cloudRenders;
    m_enabled = other.m_enabled;
}

// Empties the three lists and leaves the layer's plain settings as they are.
void SkyLayerData::ClearAll()
{
    m_alphaKeys.clear();
    m_lights.clear();
    m_offsetKeys.clear();
}

GlobalLightData::GlobalLightData(const GlobalLightData& other) : proObject() { m_lights = other.m_lights; }
GlobalLightData& GlobalLightData::operator=(const GlobalLightData& other)
{
    if (&other != this)
        m_lights = other.m_lights;
    return *this;
}
GlobalLightData::~GlobalLightData() = default;

Skydata::~Skydata() = default;

void Skydata::Reset()
{
    // Goes back to active weather, so a copy or load that sets nothing else starts from there.
    m_weatherActive = true;
    m_globalLights.ClearLights();
    for (SkyLayerData& layer : m_layers)
        layer.ClearAll();
    m_layers.clear();
    m_fogFrames.clear();
}

void Skydata::CopyFrom(const Skydata& other)
{
    if (&other == this)
        return;
    // The Add calls below append, so what was held has to go first for the result to equal the
    // source.
    Reset();
    m_weatherActive = other.m_weatherActive;
    m_globalLights.ClearLights();
    for (const LightData& light : other.m_globalLights.GetLights())
        m_globalLights.AddLight(light);
    for (const SkyLayerData& layer : other.m_layers)
        AddSkyLayer(layer);
    for (const FogKeyFrame& key : other.m_fogFrames)
        AddFogFrame(key);
}

Skydata* Skydata::CopyFrom(const Skydata* other)
{
    // The caller owns the new object. A null source yields a default sky, not a null result.
    auto* copy = new Skydata;
    if (other)
        copy->CopyFrom(*other);
    return copy;
}

void Skydata::AddSkyLayer(const SkyLayerData& layer)
{
    // The layer is appended empty and then filled in place, using the same field list as other
    // layer copies.
    m_layers.emplace_back();
    m_layers.back().CopyFrom(layer);
}

// ---- the XML forms --------------------------------------------------------------------------

void OffsetKeyFrame::ReadXml(const TiXmlElement* element, int version)
{
    if (version >= 3) {
        ReadProperties(*this, element);
        return;
    }
    // In versions 1 and 2 a missing ID keeps the default, but a missing Time reads as 0.
    KeepInt(element, "ID", m_id);
    m_time = NumberAttribute(element, "Time");
    // The older versions store the offset as one vector text; version 3 has X, Y and Z as separate
    // properties.
    if (const char* text = element->Attribute("Offset")) {
        const matVector3 v = matStringToVector3(text);
        m_x = v.x;
        m_y = v.y;
        m_z = v.z;
    }
}

void OffsetKeyFrame::WriteXml(TiXmlElement* element) { WriteProperties(*this, element); }

void FogKeyFrame::ReadXml(const TiXmlElement* element, int version)
{
    if (version >= 3) {
        // Needed for version 3 files that still give a Density: the converter turns it into the
        // two distances while the properties are read.
        FogKeyFrameObjectConverter converter;
        ReadProperties(*this, element, &converter);
        return;
    }
    KeepInt(element, "ID", m_id);
    m_time = NumberAttribute(element, "Time");
    m_startDist = 0.0f;
    // Versions 1 and 2 know density alone, with fog starting at the viewer. A missing density
    // reads as 0 and so ends at 1000.
    m_endDist = ComputeFogEndDistance(0.0f, NumberAttribute(element, "Density"));
    KeepColour(element, "Color", m_color);
}

void FogKeyFrame::WriteXml(TiXmlElement* element) { WriteProperties(*this, element); }

void AlphaKeyFrame::ReadXml(const TiXmlElement* element, int version)
{
    if (version >= 3) {
        ReadProperties(*this, element);
        return;
    }
    KeepInt(element, "ID", m_id);
    m_time = NumberAttribute(element, "Time");
    // A missing Alpha means 0 here, whereas the old sectioned form falls back to 1.
    m_alpha = NumberAttribute(element, "Alpha");
}

void AlphaKeyFrame::WriteXml(TiXmlElement* element) { WriteProperties(*this, element); }

void LightKeyFrame::ReadXml(const TiXmlElement* element, int version)
{
    if (version >= 3) {
        ReadProperties(*this, element);
        return;
    }
    KeepInt(element, "ID", m_id);
    m_time = NumberAttribute(element, "Time");
    m_dIntensity = NumberAttribute(element, "DIntensity");
    m_aIntensity = NumberAttribute(element, "AIntensity");
    m_sIntensity = NumberAttribute(element, "SIntensity");
    KeepColour(element, "Diffuse", m_diffuse);
    // The older flag becomes the type number: -1 gives 2, 1 gives 1, and 0 or a missing flag gives
    // 3.
    m_type = TypeFromHemiFlag(IntAttribute(element, "HemiFlag"));
}

void LightKeyFrame::WriteXml(TiXmlElement* element) { WriteProperties(*this, element); }

void LightData::ReadXml(const TiXmlElement* element, int version)
{
    if (version >= 3) {
        ReadProperties(*this, element);
    } else {
        KeepText(element, "Name", m_name);
        m_id = IntAttribute(element, "ID");
        m_flare = BoolAttribute(element, "Flare");
        m_hemi = BoolAttribute(element, "IsHemi");
        m_castsShadows = BoolAttribute(element, "CastsShadows");
        // A light with no Active attribute is off in versions 1 and 2, while the old sectioned
        // form takes such a light as on.
        m_active = BoolAttribute(element, "Active");
        m_priority = IntAttribute(element, "Priority");
        KeepVector(element, "m_Orientation", m_orientation);
        // Version 1 has neither setting, so both get fixed values; 99 is the "Choose Default For
        // Me" entry of the render mode list. Version 2 keeps the defaults when an attribute is
        // missing.
        if (version == 1) {
            m_renderMode = 99;
            m_shadowOpacity = 1.0f;
        } else {
            KeepInt(element, "RenderMode", m_renderMode);
            KeepFloat(element, "ShadowOpacity", m_shadowOpacity);
        }
    }
    // Key frames are child elements in each version and not declared properties, so this step runs
    // after either branch and passes the version down.
    ForEachChild(element, "LightKeyFrames", "LightKeyFrame", [&](const TiXmlElement* e) {
        LightKeyFrame key;
        key.ReadXml(e, version);
        AddKeyFrame(key);
    });
}

void LightData::WriteXml(TiXmlElement* element)
{
    WriteProperties(*this, element);
    TiXmlElement* keys = NewChild(element, "LightKeyFrames");
    int32_t position = 0;
    for (LightKeyFrame& key : m_keyFrames) {
        // Ids are renumbered by position before the frame is written, since the id is one of the
        // written properties. Saving therefore changes the objects in memory.
        key.m_id = position++;
        key.WriteXml(NewChild(keys, "LightKeyFrame"));
    }
}

void SkyLayerData::ReadXml(const TiXmlElement* element, int version)
{
    if (version >= 3) {
        ReadProperties(*this, element);
    } else {
        KeepInt(element, "ID", m_id);
        KeepInt(element, "ClassID", m_classID);
        KeepText(element, "Filename", m_geoFilename);
        KeepBool(element, "Enabled", m_enabled);
        KeepBool(element, "Fog", m_useFogColor);
        KeepInt(element, "Priority", m_priority);
        // Without this element the animation settings keep their defaults.
        if (const TiXmlElement* animation = element->FirstChildElement("SkyAnimation")) {
            KeepBool(animation, "AnimAdjust", m_adjustAnim);
            KeepBool(animation, "AnimAdjustByRot", m_adjustAnimByRot);
            const TiXmlElement* rots = animation->FirstChildElement("RotsPerDay");
            // Once the animation element is there, a missing "RotsPerDay" means no rotation,
            // unlike its neighbours, which keep their values.
            m_rotsPerDay = rots ? NumberAttribute(rots, "Float") : 0.0f;
            KeepVector(animation->FirstChildElement("RotAxis"), "Vector3", m_rotationAxis);
            const TiXmlElement* rotation = animation->FirstChildElement("InitRot");
            if (const char* text = rotation ? rotation->Attribute("Vector3") : nullptr) {
                // The vector holds pitch, yaw, roll in that order, which is not the order in which
                // the old sectioned form reads them.
                const matVector3 v = matStringToVector3(text);
                m_initialPitch = v.x;
                m_initialYaw = v.y;
                m_initialRoll = v.z;
            }
            // The layer's colour sits under the animation element in these versions, so a layer
            // without that element keeps its default colour.
            KeepColour(animation->FirstChildElement("DiffuseColor"), "ColorInt", m_diffuseColor);
        }
        // Each cloud setting is optional. The helpers accept the null that a missing child gives.
        if (const TiXmlElement* clouds = element->FirstChildElement("Clouds")) {
            KeepBool(clouds, "CastShadows", m_cloudCastShadows);
            KeepBool(clouds, "Render", m_cloudRenders);
            KeepText(clouds->FirstChildElement("Cloud1Texture"), "String", m_cloudTexture1);
            KeepText(clouds->FirstChildElement("Cloud2Texture"), "String", m_cloudTexture2);
            KeepVector(clouds->FirstChildElement("Cloud1Vel"), "Vector3", m_cloudVelocity1);
            KeepVector(clouds->FirstChildElement("Cloud2Vel"), "Vector3", m_cloudVelocity2);
        }
    }
    // The three lists have the same layout in versions 1 to 3; what differs is how each record
    // reads itself, hence the version handed on.
    ForEachChild(element, "AlphaKeyFrames", "AlphaKeyFrame", [&](const TiXmlElement* e) {
        AlphaKeyFrame key;
        key.ReadXml(e, version);
        AddAlphaKeyFrame(key);
    });
    ForEachChild(element, "OffsetKeyFrames", "OffsetKeyFrame", [&](const TiXmlElement* e) {
        OffsetKeyFrame key;
        key.ReadXml(e, version);
        AddOffsetKeyFrame(key);
    });
    ForEachChild(element, "Lights", "Light", [&](const TiXmlElement* e) {
        LightData light;
        light.ReadXml(e, version);
        AddLight(light);
    });
}

void SkyLayerData::WriteXml(TiXmlElement* element)
{
    WriteProperties(*this, element);
    TiXmlElement* alpha = NewChild(element, "AlphaKeyFrames");
    int32_t position = 0;
    for (AlphaKeyFrame& key : m_alphaKeys) {
        key.m_id = position++;
        key.WriteXml(NewChild(alpha, "AlphaKeyFrame"));
    }
    TiXmlElement* offsets = NewChild(element, "OffsetKeyFrames");
    // Numbering restarts for each list, so an id is unique within its own list and not across the
    // layer.
    position = 0;
    for (OffsetKeyFrame& key : m_offsetKeys) {
        key.m_id = position++;
        key.WriteXml(NewChild(offsets, "OffsetKeyFrame"));
    }
    TiXmlElement* lights = NewChild(element, "Lights");
    position = 0;
    for (LightData& light : m_lights) {
        light.m_id = position++;
        light.WriteXml(NewChild(lights, "Light"));
    }
}

void GlobalLightData::ReadXml(const TiXmlElement* element, int version)
{
    // The class declares no properties of its own, so the lights below are its entire content.
    if (version >= 3)
        ReadProperties(*this, element);
    ForEachChild(element, "Lights", "Light", [&](const TiXmlElement* e) {
        LightData light;
        light.ReadXml(e, version);
        AddLight(light);
    });
}

void GlobalLightData::WriteXml(TiXmlElement* element)
{
    WriteProperties(*this, element);
    TiXmlElement* lights = NewChild(element, "Lights");
    int32_t position = 0;
    for (LightData& light : m_lights) {
        // As with key frames, the light's position replaces the id it had before it is written.
        light.m_id = position++;
        light.WriteXml(NewChild(lights, "Light"));
    }
}

bool Skydata::ReadXml(const TiXmlElement* root, int version)
{
    // Versions outside 1 to 3 are refused before anything is changed.
    if (!root || version < 1 || version > 3)
        return false;
    // Nothing is cleared first: lights, layers and fog frames are added to those already held. To
    // replace a sky, call Reset beforehand.
    if (version == 3)
        ReadProperties(*this, root);
    else
        m_weatherActive = BoolAttribute(root, "WeatherActive");
    // Each section may be absent and the result is still true, so success means an accepted
    // version, not a complete sky.
    if (const TiXmlElement* global = root->FirstChildElement("GlobalLights"))
        m_globalLights.ReadXml(global, version);
    ForEachChild(root, "SkyLayers", "SkyLayer", [&](const TiXmlElement* e) {
        SkyLayerData layer;
        layer.ReadXml(e, version);
        AddSkyLayer(layer);
    });
    ForEachChild(root, "FogFrames", "FogFrame", [&](const TiXmlElement* e) {
        FogKeyFrame key;
        key.ReadXml(e, version);
        AddFogFrame(key);
    });
    return true;
}

bool Skydata::ReadOldFormat(const std::string& name)
{
    // A name read again from disk by name must stay below the current folder.
    if (!stoFileUtils::StaysBelowFolder(name)) {
        Warn(__LINE__, "Morvane::Skydata::ReadOldFormat",
             "Sky file '%s' is not read: the name must stay below the current folder", name.c_str());
        return false;
    }
    XMLConfig config;
    if (!config.LoadFile(name))
        return false;
    config.IndexDocument();
    OldFormReader in(config, name);

    // Layers and fog frames draw on the shared entry limit first, then global lights, then the
    // lists inside each layer. In a file that is too large the last layers' lists run dry first.
    const int numLayers = in.Count("Map", "NumSkyLayers");
    const int numFog = in.Count("Map", "NumFogFrames");
    m_weatherActive = in.Int("Map", "WeatherActive", 0) != 0;

    for (int i = 0; i < numFog; ++i) {
        FogKeyFrame key;
        key.m_id = i;
        const float density = in.Float("FogData", in.Key("FogKey%dDensity", i), 0.0f);
        key.m_startDist = 0.0f;
        // The sectioned form stores density alone, so fog starts at 0 and the end is derived; a
        // missing density gives 1000.
        key.m_endDist = ComputeFogEndDistance(0.0f, density);
        const float time = in.Float("FogData", in.Key("FogKey%dTime", i), 0.0f);
        // Fog times are held to the range 0 to 1: -0.2 becomes 0 and 1.4 becomes 1.
        key.m_time = time < 0.0f ? 0.0f : time > 1.0f ? 1.0f : time;
        const uint8_t r = in.Byte("FogData", in.Key("FogKey%dRed", i), 0);
        const uint8_t g = in.Byte("FogData", in.Key("FogKey%dGreen", i), 0);
        const uint8_t b = in.Byte("FogData", in.Key("FogKey%dBlue", i), 0);
        key.m_color = matColorInt(r, g, b, 255);
        AddFogFrame(key);
    }

    const int numGlobal = in.Count("GlobalLights", "GLDNumLights");
    for (int i = 0; i < numGlobal; ++i) {
        LightData light;
        in.ReadLight(light, "GlobalLights", "GLD%d", i, 0, false);
        m_globalLights.AddLight(light);
    }

    const char* s = "SkyLayers";
    for (int i = 0; i < numLayers; ++i) {
        SkyLayerData layer;
        layer.m_id = i;
        // The class id is stored under the bare layer key, "SkyLayer2" for layer 2; the layer's
        // other settings use the "SLD2" prefix.
        layer.m_classID = in.Int(s, in.Key("SkyLayer%d", i), 0);
        layer.m_geoFilename = in.Text(s, in.Key("SLD%dFilename", i));
        // A layer with no geometry file is dropped before its lists are counted. Later layers keep
        // their file numbers, so the ids may have a gap: 0 and 2 when layer 1 is dropped.
        if (layer.m_geoFilename.empty())
            continue;
        layer.m_enabled = in.Bool(s, in.Key("SLD%dEnabled", i), true);
        layer.m_adjustAnim = in.Bool(s, in.Key("SLD%dAnimAdjust", i), false);
        layer.m_adjustAnimByRot = in.Bool(s, in.Key("SLD%dAnimAdjustByRot", i), false);
        layer.m_rotsPerDay = in.Float(s, in.Key("SLD%dRotsPerDay", i), 1.0f);
        // The fallbacks describe one turn per day about the Y axis, where versions 1 and 2 keep
        // the record's own axis.
        const float ax = in.Float(s, in.Key("SLD%dRotAxisX", i), 0.0f);
        const float ay = in.Float(s, in.Key("SLD%dRotAxisY", i), 1.0f);
        const float az = in.Float(s, in.Key("SLD%dRotAxisZ", i), 0.0f);
        layer.m_rotationAxis = matVector3(ax, ay, az);
        const uint8_t r = in.Byte(s, in.Key("SLD%dDiffuseColorR", i), 128);
        const uint8_t g = in.Byte(s, in.Key("SLD%dDiffuseColorG", i), 128);
        const uint8_t b = in.Byte(s, in.Key("SLD%dDiffuseColorB", i), 128);
        layer.m_diffuseColor = matColorInt(r, g, b, 255);
        layer.m_useFogColor = in.Bool(s, in.Key("SLD%dUseFogColor", i), false);
        layer.m_cloudTexture1 = in.Text(s, in.Key("SLD%dCloud1Texture", i));
        layer.m_cloudTexture2 = in.Text(s, in.Key("SLD%dCloud2Texture", i));
        const float c1x = in.Float(s, in.Key("SLD%dCloud1VelX", i), 0.0f);
        const float c1z = in.Float(s, in.Key("SLD%dCloud1VelZ", i), 0.0f);
        // Clouds move in the horizontal plane: the file has X and Z speeds, and Y is fixed at 0.
        layer.m_cloudVelocity1 = matVector3(c1x, 0.0f, c1z);
        const float c2x = in.Float(s, in.Key("SLD%dCloud2VelX", i), 0.0f);
        const float c2z = in.Float(s, in.Key("SLD%dCloud2VelZ", i), 0.0f);
        layer.m_cloudVelocity2 = matVector3(c2x, 0.0f, c2z);
        layer.m_cloudCastShadows = in.Bool(s, in.Key("SLD%dCloudCastShadows", i), false);
        layer.m_cloudRenders = in.Bool(s, in.Key("SLD%dCloudRenders", i), false);

        // Nested counts are taken as each layer is reached, so a layer read earlier has first
        // claim on the remaining entries.
        const int numAlpha = in.Count(s, in.Key("SLD%dNumAlphaFrames", i));
        for (int j = 0; j < numAlpha; ++j) {
            AlphaKeyFrame key;
            key.m_id = j;
            key.m_time = in.Float(s, in.Key("SLD%dAKF%dTime", i, j), 0.0f);
            // A frame without an alpha key is fully opaque.
            key.m_alpha = in.Float(s, in.Key("SLD%dAKF%dAlpha", i, j), 1.0f);
            layer.AddAlphaKeyFrame(key);
        }
        const int numOffset = in.Count(s, in.Key("SLD%dNumOffsetFrames", i));
        for (int j = 0; j < numOffset; ++j) {
            OffsetKeyFrame key;
            key.m_id = j;
            key.m_time = in.Float(s, in.Key("SLD%dOKF%dTime", i, j), 0.0f);
            key.m_x = in.Float(s, in.Key("SLD%dOKF%dX", i, j), 0.0f);
            key.m_y = in.Float(s, in.Key("SLD%dOKF%dY", i, j), 0.0f);
            key.m_z = in.Float(s, in.Key("SLD%dOKF%dZ", i, j), 0.0f);
            layer.AddOffsetKeyFrame(key);
        }
        layer.m_initialPitch = in.Float(s, in.Key("SLD%dInitialPitch", i), 0.0f);
        layer.m_initialRoll = in.Float(s, in.Key("SLD%dInitialRoll", i), 0.0f);
        layer.m_initialYaw = in.Float(s, in.Key("SLD%dInitialYaw", i), 0.0f);

        const int numLights = in.Count(s, in.Key("SLD%dNumLights", i));
        for (int j = 0; j < numLights; ++j) {
            LightData light;
            light.m_id = j;
            // ReadLight does not look up the hemi setting for layer lights, so it is fixed here.
            light.m_hemi = false;
            in.ReadLight(light, s, "SLD%dLD%d", i, j, true);
            layer.AddLight(light);
        }
        AddSkyLayer(layer);
    }
    return true;
}

bool Skydata::Load(const std::string& name)
{
    // The object is not reset first, and a failure later on may leave parts already read in it, so
    // a caller loading over an existing sky should start from a fresh or reset one.
    const assId id(name, true);
    assHandle<assBaseGeneric> handle;
    if (handle.Bind(id, nullptr, 1) < 0) {
        handle.Release();
        return false;
    }
    const assBaseGeneric* asset = handle.Lock();
    // The length is tested for being negative before it is converted to size_t, where -1 would
    // become an enormous size.
    if (!asset || !asset->GetData() || asset->GetLength() < 0) {
        handle.Release();
        return false;
    }
    // The asset's bytes carry no terminator: the text is built from their length.
    const std::string text(reinterpret_cast<const char*>(asset->GetData()), size_t(asset->GetLength()));
    // The text is a copy by now, so the asset can be let go before parsing.
    handle.Release();

    TiXmlDocument document;
    if (!ParseXmlText(document, text))
        return false;
    const TiXmlElement* root = document.FirstChildElement();
    if (!root)
        return false;
    // Another root element means the sectioned form. That reader opens the file by name itself, so
    // the tree parsed here is not used.
    if (std::strcmp(root->Value(), "SkyData") != 0)
        return ReadOldFormat(name);
    const char* version = root->Attribute("Version");
    if (!version)
        return false;
    // The version must match one digit exactly: "3" is read, while "03" and "3.0" are refused.
    for (int v = 1; v <= 3; ++v) {
        const char digits[2] = {char('0' + v), '\0'};
        if (std::strcmp(version, digits) == 0)
            return ReadXml(root, v);
    }
    return false;
}

bool Skydata::Save(const std::string& path)
{
    TiXmlDocument document;
    TiXmlElement* root = document.LinkEndChild(new TiXmlElement("SkyData"))->ToElement();
    // Whatever form the sky was loaded from, it is saved as version 3, so ReadXml will take the
    // property path for it.
    root->SetAttribute("Version", "3");
    // Writes the sky's own property, WeatherActive. The lists follow as child elements whose names
    // must match those ReadXml looks for.
    WriteProperties(*this, root);

    m_globalLights.WriteXml(NewChild(root, "GlobalLights"));

    TiXmlElement* layers = NewChild(root, "SkyLayers");
    SetCountAttribute(layers, "NumLayers", m_layers.size());
    for (SkyLayerData& layer : m_layers)
        layer.WriteXml(NewChild(layers, "SkyLayer"));

    TiXmlElement* fog = NewChild(root, "FogFrames");
    SetCountAttribute(fog, "NumFrames", m_fogFrames.size());
    for (FogKeyFrame& key : m_fogFrames)
        key.WriteXml(NewChild(fog, "FogFrame"));

    // Opening with "w" empties an existing file, so the document is built completely before this
    // point.
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    // A write that fails after the open (a full device) is a failure too.
    const bool printed = document.SaveFile(file);
    // Flushing forces buffered output to the device, so an error shows up here, where it can still
    // be returned.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Stored in its own variable because && would skip the call after an earlier failure and leave
    // the file open.
    const bool closed = std::fclose(file) == 0;
    return printed && flushed && closed;
}

// ---- reflection -----------------------------------------------------------------------------

#define MV_SKY_ID_ "\"ReadOnly|true|Visible|false|Default|0|Min|0|Max|100\""
// Labels and values alternate in one text, so a label must not contain a comma. The 99 agrees with
// the property's default and with what version 1 lights are given.
#define MV_RENDER_MODES_                                                                                   \
    "\"Legacy Only (Shader 2.0),0,Deferred Lighting (Shader 3.0),1,All Supported Modes,2,Choose Default For " \
    "Me,99\""

// The names declared from here on are the ones version 3 files use, so renaming one stops existing
// files from filling that field. Lists are not declared, which is why the WriteXml and ReadXml
// methods handle them. A light frame's DiffuseColor and DBrightness go through accessors and have
// no storage of their own: they change m_diffuse and m_dIntensity.
PRO_IMPLEMENT_CLASS(OffsetKeyFrame, "proObject", proCreate<OffsetKeyFrame>)
PRO_PROPERTY(OffsetKeyFrame, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(OffsetKeyFrame, Time, proPropertyFloatNative, m_time, "NULL")
PRO_PROPERTY(OffsetKeyFrame, X, proPropertyFloatNative, m_x, "NULL")
PRO_PROPERTY(OffsetKeyFrame, Y, proPropertyFloatNative, m_y, "NULL")
PRO_PROPERTY(OffsetKeyFrame, Z, proPropertyFloatNative, m_z, "NULL")

PRO_IMPLEMENT_CLASS(FogKeyFrame, "proObject", proCreate<FogKeyFrame>)
PRO_PROPERTY(FogKeyFrame, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(FogKeyFrame, Time, proPropertyFloatNative, m_time, "NULL")
PRO_PROPERTY(FogKeyFrame, Color, matPropertyColorIntNative, m_color, "NULL")
PRO_PROPERTY(FogKeyFrame, StartDist, proPropertyFloatNative, m_startDist, "NULL")
PRO_PROPERTY(FogKeyFrame, EndDist, proPropertyFloatNative, m_endDist, "NULL")
PRO_PROPERTY(FogKeyFrame, Used, proPropertyBoolNative, m_used, "NULL")

PRO_IMPLEMENT_CLASS(AlphaKeyFrame, "proObject", proCreate<AlphaKeyFrame>)
PRO_PROPERTY(AlphaKeyFrame, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(AlphaKeyFrame, Alpha, proPropertyFloatNative, m_alpha, "NULL")
PRO_PROPERTY(AlphaKeyFrame, Time, proPropertyFloatNative, m_time, "NULL")

PRO_IMPLEMENT_CLASS(LightKeyFrame, "proObject", proCreate<LightKeyFrame>)
PRO_PROPERTY(LightKeyFrame, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(LightKeyFrame, Time, proPropertyFloatNative, m_time, "NULL")
PRO_PROPERTY(LightKeyFrame, Diffuse, matPropertyColorIntNative, m_diffuse, "\"Visible|false\"")
PRO_PROPERTY_ACCESSORS(LightKeyFrame, DiffuseColor, matPropertyColorNative, GetDiffuseColor, SetDiffuseColorValue,
                       "NULL")
PRO_PROPERTY(LightKeyFrame, DIntensity, proPropertyFloatNative, m_dIntensity, "\"Default|1.0\"")
PRO_PROPERTY(LightKeyFrame, AIntensity, proPropertyFloatNative, m_aIntensity, "\"Visible|false|ReadOnly|true\"")
PRO_PROPERTY(LightKeyFrame, SIntensity, proPropertyFloatNative, m_sIntensity, "\"Visible|false|ReadOnly|true\"")
PRO_PROPERTY(LightKeyFrame, ShadowOpacity, proPropertyFloatNative, m_shadowOpacity,
             "\"Default|0.0|Min|0.0|Max|1.0\"")
PRO_PROPERTY_ACCESSORS(LightKeyFrame, DBrightness, proPropertyFloatNative, GetDiffuseBrightness,
                       SetDiffuseBrightness, "NULL")
PRO_PROPERTY(LightKeyFrame, Type, proPropertyIntNative, m_type, "\"Visible|false|ReadOnly|true\"")

PRO_IMPLEMENT_CLASS(LightData, "proObject", proCreate<LightData>)
PRO_PROPERTY(LightData, Name, proPropertyStringNative, m_name, "NULL")
PRO_PROPERTY(LightData, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(LightData, Flare, proPropertyBoolNative, m_flare, "NULL")
PRO_PROPERTY(LightData, Hemi, proPropertyBoolNative, m_hemi, "\"Visible|false|ReadOnly|true\"")
PRO_PROPERTY(LightData, CastsShadows, proPropertyBoolNative, m_castsShadows, "NULL")
PRO_PROPERTY(LightData, Orientation, matPropertyVector3Native, m_orientation, "NULL")
PRO_PROPERTY(LightData, Active, proPropertyBoolNative, m_active, "NULL")
PRO_PROPERTY(LightData, Priority, proPropertyIntNative, m_priority, "NULL")
PRO_PROPERTY_ENUM(LightData, RenderMode, m_renderMode, MV_RENDER_MODES_, "\"Default|99\"")

PRO_IMPLEMENT_CLASS(SkyLayerData, "proObject", proCreate<SkyLayerData>)
PRO_PROPERTY(SkyLayerData, Enabled, proPropertyBoolNative, m_enabled, "NULL")
PRO_PROPERTY(SkyLayerData, ID, proPropertyIntNative, m_id, MV_SKY_ID_)
PRO_PROPERTY(SkyLayerData, Priority, proPropertyIntNative, m_priority, "NULL")
PRO_PROPERTY(SkyLayerData, AdjustAnim, proPropertyBoolNative, m_adjustAnim, "NULL")
PRO_PROPERTY(SkyLayerData, AdjustAnimByRot, proPropertyBoolNative, m_adjustAnimByRot, "NULL")
PRO_PROPERTY(SkyLayerData, RotationAxis, matPropertyVector3Native, m_rotationAxis, "NULL")
PRO_PROPERTY(SkyLayerData, RotsPerDay, proPropertyFloatNative, m_rotsPerDay, "NULL")
PRO_PROPERTY(SkyLayerData, InitialPitch, proPropertyFloatNative, m_initialPitch, "NULL")
PRO_PROPERTY(SkyLayerData, InitialYaw, proPropertyFloatNative, m_initialYaw, "NULL")
PRO_PROPERTY(SkyLayerData, InitialRoll, proPropertyFloatNative, m_initialRoll, "NULL")
PRO_PROPERTY(SkyLayerData, UseFogColor, proPropertyBoolNative, m_useFogColor, "NULL")
PRO_PROPERTY(SkyLayerData, DiffuseColor, matPropertyColorIntNative, m_diffuseColor, "NULL")
PRO_PROPERTY(SkyLayerData, CloudTexture1, proPropertyStringNative, m_cloudTexture1, "NULL")
PRO_PROPERTY(SkyLayerData, CloudTexture2, proPropertyStringNative, m_cloudTexture2, "NULL")
PRO_PROPERTY(SkyLayerData, CloudVelocity1, matPropertyVector3Native, m_cloudVelocity1, "NULL")
PRO_PROPERTY(SkyLayerData, CloudVelocity2, matPropertyVector3Native, m_cloudVelocity2, "NULL")
PRO_PROPERTY(SkyLayerData, CloudCastShadows, proPropertyBoolNative, m_cloudCastShadows, "NULL")
PRO_PROPERTY(SkyLayerData, CloudRenders, proPropertyBoolNative, m_cloudRenders, "NULL")
PRO_PROPERTY(SkyLayerData, GeoFilename, proPropertyStringNative, m_geoFilename, "NULL")
PRO_PROPERTY(SkyLayerData, ClassID, proPropertyIntNative, m_classID, "NULL")

PRO_IMPLEMENT_CLASS(GlobalLightData, "proObject", proCreate<GlobalLightData>)

PRO_IMPLEMENT_CLASS(Skydata, "proObject", proCreate<Skydata>)
PRO_PROPERTY(Skydata, WeatherActive, proPropertyBoolNative, m_weatherActive, "NULL")

} // namespace Morvane
