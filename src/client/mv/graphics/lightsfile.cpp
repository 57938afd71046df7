/*
 * Turns the lights of a light master and the tracks of a modifier manager into a TinyXML tree and
 * back, with a file or a text in memory at the other end. A save builds the whole tree before it
 * opens the file. Loads from a file and from memory both end in ReadDocument, which reads lights
 * before modifiers because a modifier finds its light by id in the master. The collectors only
 * gather what an enumeration offers, and the writing follows once it has ended.
 */
#include "client/mv/graphics/lightsfile.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/graphics/tinyxmlprowriter.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/graphics/lightsfile";
// Log channel bit 1: lights, as the light master logs them.
constexpr uint64_t kLightsFileChannel = 1u << 1;

// The most keys one stored track gives: real tracks hold a handful, and a
// track's insertion is linear in its keys.
constexpr int kMaxTrackKeys = 4096;

// The two kinds that CollectLightPropsCallback passes over, so no save holds them.
const uint32_t kDirectionalTag = LightKindTag('L', 'I', 'D', 'L');
const uint32_t kHemisphericTag = LightKindTag('L', 'I', 'H', 'S');

// The level and channel are tested first, so a filtered message costs no log call. The line number
// is whatever the caller passes.
void Report(int level, unsigned line, const char* function, const char* text)
{
    if (ShouldLog(level, kLightsFileChannel))
        LogMessage(text, level, kSource, line, function);
}

// A kind's tag as stored: a signed 32-bit decimal. Absent reads as 0 (no
// kind); text that is no number in that range is refused.
bool ReadTypeTag(const TiXmlElement* light, uint32_t& tag)
{
    const char* text = light->Attribute("Type");
    if (!text) {
        tag = 0;
        return true;
    }
    // strtoll signals overflow only through errno, which must be cleared first or an earlier
    // failure would be taken for this one.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    // Goes through int32_t so that tags with the top bit set survive the round trip: -1 becomes
    // 4294967295 here, and WriteLights prints it as -1 again. The text "4294967295" itself is
    // refused above.
    tag = uint32_t(int32_t(value));
    return true;
}

// The class a property set of the kind is stored as, or empty.
std::string PropsClassName(uint32_t tag)
{
    // A set is made just to ask for its class name and is never bound to a light. It is deleted
    // here, after the name has been copied.
    LightImplProps* props = LightTypeRegistry::CreateProps(tag);
    if (!props)
        return std::string();
    proClass* cls = props->GetClass();
    std::string name = cls ? cls->GetName() : std::string();
    delete props;
    return name;
}

bool ReadDocument(TiXmlDocument& document, const LightsFileContext& context)
{
    TiXmlElement* root = document.FirstChildElement("LightRoot");
    if (!root)
        return true;
    // The order matters: ReadLightModifiers drops every "Mod" whose light the master cannot find
    // yet.
    ReadLights(root, context);
    ReadLightModifiers(root, context);
    return true;
}

// A directory or device of that name counts as no file.
bool IsReadableFile(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

// The binders must go while their lights still exist, so a collector may not outlive the lights it
// gathered.
CollectLightPropsCallback::~CollectLightPropsCallback()
{
    for (LightProperties*& binder : m_properties)
        DeleteLightProperties(binder);
}

// Answers true for skipped lights too. A light with id 0 is left out, and ReadLightModifiers
// likewise takes 0 to mean no light.
bool CollectLightPropsCallback::operator()(LightMaster*, Light* light)
{
    if (!light || light->GetID() == 0)
        return true;
    const uint32_t tag = light->GetLightTypeTag();
    if (tag == kDirectionalTag || tag == kHemisphericTag)
        return true;
    // A light whose kind has no property set gets no binder and is missing from the save.
    if (LightProperties* binder = CreateLightProperties(light))
        m_properties.push_back(binder);
    return true;
}

// The list is borrowed from the manager, so the records hold only while its lists do. A null light
// is recorded as id 0, which is written out but skipped on reading.
bool CollectModifierTrackLists::Visit(Light* light, LightModifierTrackList* list)
{
    m_records.push_back(Record{light ? light->GetID() : 0, list});
    return true;
}

bool CollectModifierTracks::Visit(ModifierTrack* track, Modifier* modifier)
{
    m_pairs.emplace_back(track, modifier);
    return true;
}

std::string GetLightsFileName(const std::string& path)
{
    std::string drive, directory;
    stoFileUtils::SplitPath(path.c_str(), &drive, &directory, nullptr, nullptr);
    // Nothing is put between the parts, so the directory has to bring its own trailing separator.
    return drive + directory + "lights.xml";
}

// Once past the first test, a "Lights" element is linked even if it stays empty or the enumeration
// answers false.
void WriteLights(TiXmlElement* parent, const LightsFileContext& context)
{
    if (!parent || !context.lightMaster || context.skipLights)
        return;
    auto* lights = new TiXmlElement("Lights");
    CollectLightPropsCallback collected;
    if (context.lightMaster->EnumerateLights(&collected)) {
        for (LightProperties* binder : collected.GetProperties()) {
            LightImplProps* props = binder->GetProperties();
            if (!props)
                continue;
            auto* light = new TiXmlElement("Light");
            char type[16];
            // The signed decimal form is the one ReadTypeTag accepts. The longest, "-2147483648",
            // takes 12 characters with its terminator.
            std::snprintf(type, sizeof type, "%d", int32_t(props->GetBoundImplTag()));
            light->SetAttribute("Type", type);
            // The set is written as a child of the "Light" element, where ReadLights looks for a
            // "PropertyObject".
            TinyXMLproWriter writer(light);
            props->Write(&writer);
            lights->LinkEndChild(light);
        }
    }
    parent->LinkEndChild(lights);
}

// Builds one "Mod" for each recorded light and one "Track" for each pair, holding the modifier's
// properties and then its keys. A light with a null or empty list still gets a bare "Mod", which
// reads back as nothing.
void WriteLightModifiers(TiXmlElement* parent, const LightsFileContext& context)
{
    if (!parent || !context.modifierManager || context.skipModifiers)
        return;
    auto* mods = new TiXmlElement("Mods");
    CollectModifierTrackLists lists;
    if (context.modifierManager->ForEachTrackList(&lists)) {
        for (const CollectModifierTrackLists::Record& record : lists.GetRecords()) {
            auto* mod = new TiXmlElement("Mod");
            char id[24];
            std::snprintf(id, sizeof id, "%lld", static_cast<long long>(record.id));
            mod->SetAttribute("LightID", id);
            CollectModifierTracks pairs;
            if (record.list && record.list->ForEach(&pairs)) {
                for (const auto& [track, modifier] : pairs.GetPairs()) {
                    auto* element = new TiXmlElement("Track");
                    TinyXMLproWriter writer(element);
                    modifier->Write(&writer);
                    // Made even for a track without keys: on reading, a "Track" with no "Keys"
                    // element gets no track, and its modifier would be dropped.
                    auto* keys = new TiXmlElement("Keys");
                    for (const ModifierTrack::Key& k : track->GetKeys()) {
                        auto* key = new TiXmlElement("Key");
                        char text[32];
                        // %g keeps six significant digits, so a time of 1234.567 is stored as
                        // 1234.57. The buffer can be reused for the weight because SetAttribute
                        // copies the text.
                        std::snprintf(text, sizeof text, "%g", double(k.time));
                        key->SetAttribute("time", text);
                        std::snprintf(text, sizeof text, "%g", double(k.weight));
                        key->SetAttribute("weight", text);
                        keys->LinkEndChild(key);
                    }
                    element->LinkEndChild(keys);
                    mod->LinkEndChild(element);
                }
            }
            mods->LinkEndChild(mod);
        }
    }
    parent->LinkEndChild(mods);
}

// Makes a new light for each usable element and adds to what the master already holds; nothing is
// cleared first. One bad element costs only itself.
void ReadLights(TiXmlElement* root, const LightsFileContext& context)
{
    if (!root || !context.lightMaster || context.skipLights)
        return;
    TiXmlElement* lights = root->FirstChildElement("Lights");
    if (!lights)
        return;
    for (TiXmlElement* element = lights->FirstChildElement("Light"); element;
         element = element->NextSiblingElement("Light")) {
        uint32_t tag = 0;
        if (!ReadTypeTag(element, tag)) {
            char text[kFormatTextSize];
            FormatText(text, "Skipping a light of type \"%s\": not a light type", element->Attribute("Type"));
            Report(LEVEL_WARNING, 201, "Morvane::ReadLights", text);
            continue;
        }
        TiXmlElement* object = element->FirstChildElement("PropertyObject");
        // An unknown kind is passed over without a report, and so is an absent "Type", read as 0,
        // unless a kind is registered under 0.
        if (!object || !LightTypeRegistry::IsRegistered(tag))
            continue;
        // A set stored as another kind's is never read into this one.
        const char* stored = object->Attribute("class");
        if (!stored || PropsClassName(tag) != stored) {
            char text[kFormatTextSize];
            FormatText(text, "Skipping a light of type %d stored as \"%s\"", int32_t(tag), stored ? stored : "");
            Report(LEVEL_WARNING, 213, "Morvane::ReadLights", text);
            continue;
        }
        // This already creates the light in the master, so the checks that can refuse an element
        // come before it.
        LightProperties* binder = CreateLightProperties(tag, context.lightMaster);
        if (!binder)
            continue;
        // The set is bound to the new light while its properties are read.
        TinyXMLproReader reader(object);
        if (LightImplProps* props = binder->GetProperties())
            props->Read(&reader);
        // Only the binder and its set go; the light stays with the master.
        DeleteLightProperties(binder);
    }
}

// Attaches stored modifiers to lights found by id. The light master is needed as well as the
// manager, since it does the finding.
void ReadLightModifiers(TiXmlElement* root, const LightsFileContext& context)
{
    if (!root || !context.modifierManager || !context.lightMaster || context.skipModifiers)
        return;
    TiXmlElement* mods = root->FirstChildElement("Mods");
    if (!mods)
        return;
    for (TiXmlElement* mod = mods->FirstChildElement("Mod"); mod; mod = mod->NextSiblingElement("Mod")) {
        const char* idText = mod->Attribute("LightID");
        // A missing or unreadable id gives 0 and is skipped along with a stored 0.
        const long long id = idText ? std::strtoll(idText, nullptr, 10) : 0;
        if (id == 0)
            continue;
        Light* light = context.lightMaster->FindLightByID(int64_t(id));
        if (!light)
            continue;
        for (TiXmlElement* element = mod->FirstChildElement("Track"); element;
             element = element->NextSiblingElement("Track")) {
            // Modifier and track are made independently, and either may stay null; the test at the
            // end of the loop decides what becomes of them.
            Modifier* modifier = nullptr;
            if (TiXmlElement* object = element->FirstChildElement("PropertyObject")) {
                // Only a modifier class is made: anything else creates nothing.
                const char* cls = object->Attribute("class");
                proClass* found = proClassRegistry::FindClass(cls ? cls : "");
                // The class is checked before anything is constructed. Modifier itself is
                // excluded, so only classes derived from it pass.
                if (found && found != Modifier::StaticClass() && found->Instanceof(Modifier::StaticClass())) {
                    TinyXMLproReader reader(element);
                    proObject* made = reader.ReadObject(cls);
                    // The cast gives null both for a failed read and for an object of another
                    // type; deleting a null pointer is harmless.
                    modifier = dynamic_cast<Modifier*>(made);
                    if (!modifier)
                        delete made;
                }
            }
            ModifierTrack* track = nullptr;
            if (TiXmlElement* keys = element->FirstChildElement("Keys")) {
                track = new ModifierTrack;
                int count = 0;
                // Keys past the limit are ignored and the track keeps those before it. With linear
                // insertion, 4096 keys cost at most about 8.4 million steps.
                for (TiXmlElement* key = keys->FirstChildElement("Key"); key && count < kMaxTrackKeys;
                     key = key->NextSiblingElement("Key"), ++count) {
                    // These defaults stand when an attribute is missing or holds no number, so a
                    // bare "Key" means full weight at time 0.
                    double time = 0.0, weight = 1.0;
                    if (const char* t = key->Attribute("time"))
                        std::sscanf(t, "%lf", &time);
                    if (const char* w = key->Attribute("weight"))
                        std::sscanf(w, "%lf", &weight);
                    track->AddKey(float(time), float(weight));
                }
            }
            // A modifier needs its track and a track its modifier. A complete pair is handed to
            // the manager and not touched again here, while half a pair is deleted.
            if (modifier && track) {
                context.modifierManager->AddLightModifier(modifier, light, track);
            } else {
                delete modifier;
                delete track;
            }
        }
    }
}

// The document owns the root and all that hangs below it, so each return frees the tree.
bool SaveLightsFile(const LightsFileContext& context, const std::string& fileName)
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "", "yes"));
    auto* root = new TiXmlElement("LightRoot");
    WriteLights(root, context);
    WriteLightModifiers(root, context);
    document.LinkEndChild(root);
    FILE* file = std::fopen(fileName.c_str(), "w");
    if (!file) {
        char text[kFormatTextSize];
        FormatText(text, "Cannot open the lights file %s for writing", fileName.c_str());
        Report(LEVEL_WARNING, 246, "Morvane::SaveLightsFile", text);
        return false;
    }
    const bool printed = document.SaveFile(file);
    // Buffered output may fail only when it is flushed, as on a full disk, so a successful
    // SaveFile alone proves nothing.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Closing has its own statement, so the file is closed even if printing or flushing failed,
    // and a failed close still counts as a failed save.
    const bool closed = std::fclose(file) == 0;
    if (!(printed && flushed && closed)) {
        char text[kFormatTextSize];
        FormatText(text, "Cannot write the lights file %s", fileName.c_str());
        Report(LEVEL_WARNING, 256, "Morvane::SaveLightsFile", text);
        return false;
    }
    return true;
}

bool SaveLightsBeside(const std::string& path, const LightsFileContext& context)
{
    return SaveLightsFile(context, GetLightsFileName(path));
}

bool LoadLightsFile(const std::string& fileName, const LightsFileContext& context)
{
    // A place without a lights file simply has no placed lights.
    if (!IsReadableFile(fileName)) {
        char text[kFormatTextSize];
        FormatText(text, "No lights file %s", fileName.c_str());
        // Logged as information and not as a warning, since this is an ordinary case, though the
        // caller still gets false.
        Report(LEVEL_INFO, 274, "Morvane::LoadLightsFile", text);
        return false;
    }
    TiXmlDocument document;
    if (!LoadXmlFile(document, fileName)) {
        char text[kFormatTextSize];
        // A null description is replaced because it is formatted with %s.
        FormatText(text, "The lights file %s cannot be read: %s (line %d, column %d)", fileName.c_str(),
                   document.ErrorDesc() ? document.ErrorDesc() : "", document.ErrorRow(), document.ErrorCol());
        Report(LEVEL_WARNING, 282, "Morvane::LoadLightsFile", text);
        return false;
    }
    return ReadDocument(document, context);
}

bool LoadLightsBeside(const std::string& path, const LightsFileContext& context)
{
    return LoadLightsFile(GetLightsFileName(path), context);
}

// Unlike LoadLightsFile, this logs nothing of its own when the text is null or does not parse; the
// caller learns of it from the result.
bool ParseLights(const char* text, const LightsFileContext& context)
{
    if (!text)
        return false;
    TiXmlDocument document;
    if (!ParseXmlText(document, text))
        return false;
    return ReadDocument(document, context);
}

} // namespace Morvane
