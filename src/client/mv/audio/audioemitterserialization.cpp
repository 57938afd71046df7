/*
 * Saves the manager's enabled emitters as XML and loads them back, with AudioEmitterProperties as
 * the bridge between emitter and element. Loading reads each element into a temporary emitter,
 * checks its UID against the manager, and only then creates a listed emitter and assigns the
 * settings to it. It adds to what the manager already holds and does not clear it first.
 */
#include "client/mv/audio/audioemitterserialization.h"

#include "client/mv/audio/audioemitter.h"
#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/graphics/tinyxmlprowriter.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"
#include "shared/mv/util/xmlconfig.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <list>

namespace Morvane {

namespace {

// Log sites name this source and fixed lines, as the tools that read these
// reports expect.
const char kSource[] = "src/client/mv/audio/audioemitterserialization";
constexpr uint64_t kEmitterFileChannel = 0x10;

// Each stored property in class order, through the reader's conversions; a
// property the element lacks keeps the emitter's value (the plain object
// read would give it the property's default instead).
void ReadProperties(AudioEmitter& emitter, TiXmlElement* object)
{
    AudioEmitterProperties view(&emitter);
    TinyXMLproReader reader(object);
    int version = 0;
    // A refused object leaves the emitter with the values it came with.
    if (reader.BeginObject("AudioEmitterProperties", version) < 0)
        return;
    for (int i = 0; i < view.GetPropertyCount(); ++i) {
        proProperty* property = view.GetPropertyAt(i);
        if (!property)
            continue;
        // Searches by name for each property, so the order of elements in the file does not
        // matter. The first match wins and later ones with the same name are ignored.
        for (TiXmlElement* p = object->FirstChildElement("property"); p; p = p->NextSiblingElement("property")) {
            const char* name = p->Attribute("name");
            if (name && property->GetName() == name) {
                property->Read(&reader, &view);
                break;
            }
        }
    }
}

// Reports success even when the document has no AudioEmitterRoot; such a document simply adds no
// emitters.
bool ReadDocument(TiXmlDocument& document)
{
    UnserializeAudioEmitters(document.FirstChildElement("AudioEmitterRoot"));
    return true;
}

}  // namespace

std::string GetAudioEmitterFileName(const std::string& path)
{
    std::string drive, directory;
    stoFileUtils::SplitPath(path.c_str(), &drive, &directory, nullptr, nullptr);
    // Any file name in the path is replaced by the fixed one. No separator is inserted, so the
    // directory part has to end with its own.
    return drive + directory + "audioemitters.xml";
}

// Disabled emitters are left out and so will not return on a later load. Without a manager an
// empty AudioEmitters element is still written.
void SerializeAudioEmitters(TiXmlElement* parent)
{
    if (!parent)
        return;
    auto* emitters = new TiXmlElement("AudioEmitters");
    if (AudioEmitterManager* manager = AudioEmitterManager::GetSingletonPtr()) {
        const std::list<AudioEmitter*> list = manager->GetAudioEmitters();
        for (AudioEmitter* emitter : list) {
            if (!emitter->IsEnabled())
                continue;
            AudioEmitterProperties view(emitter);
            auto* element = new TiXmlElement("AudioEmitter");
            TinyXMLproWriter writer(element);
            view.Write(&writer);
            // LinkEndChild takes ownership of the new element, so nothing is deleted here.
            emitters->LinkEndChild(element);
        }
    }
    parent->LinkEndChild(emitters);
}

bool SaveAudioEmitterFile(const std::string& path)
{
    XMLConfig config;
    TiXmlNode* root = config.GetDocument()->LinkEndChild(new TiXmlElement("AudioEmitterRoot"));
    SerializeAudioEmitters(root->ToElement());
    return config.SaveFile(path);
}

bool SaveAudioEmittersToDirectory(const std::string& directory)
{
    return SaveAudioEmitterFile(GetAudioEmitterFileName(directory));
}

void UnserializeAudioEmitters(TiXmlElement* root)
{
    AudioEmitterManager* manager = AudioEmitterManager::GetSingletonPtr();
    TiXmlElement* list = root ? root->FirstChildElement("AudioEmitters") : nullptr;
    if (!list || !manager)
        return;
    for (TiXmlElement* element = list->FirstChildElement("AudioEmitter"); element;
         element = element->NextSiblingElement("AudioEmitter")) {
        TiXmlElement* object = element->FirstChildElement("PropertyObject");
        if (!object)
            continue;
        // The UID is known only after reading, so the settings go into an unlisted emitter first.
        // A duplicate can then be dropped without touching the manager.
        AudioEmitter read;
        ReadProperties(read, object);
        // Covers both repeats within the file and emitters already present: the earlier one stays,
        // and loading the same file twice adds nothing the second time.
        if (manager->GetAudioEmitter(read.GetUID())) {
            if (ShouldLog(LEVEL_WARNING, kEmitterFileChannel)) {
                char text[kFormatTextSize];
                FormatText(text, "Skipping duplicate audio emitter '%s' [UID: %llu].", read.GetName().c_str(),
                           static_cast<unsigned long long>(read.GetUID()));
                LogMessage(text, LEVEL_WARNING, kSource, 127, "Morvane::UnserializeAudioEmitters");
            }
            continue;
        }
        AudioEmitter* created = manager->CreateAudioEmitter(read.GetUID());
        AudioEmitterProperties from(&read);
        AudioEmitterProperties to(created);
        // The new emitter already has this UID, so setting it again changes nothing and the
        // manager's index is not rebuilt for each emitter read.
        to.Assign(&from);
    }
}

// False means the text did not parse; the manager's emitters are then unchanged.
bool ParseAudioEmitters(const std::string& text)
{
    TiXmlDocument document;
    if (!ParseXmlText(document, text))
        return false;
    return ReadDocument(document);
}

bool LoadAudioEmitterFile(const std::string& path)
{
    TiXmlDocument document;
    if (!LoadXmlFile(document, path))
        return false;
    return ReadDocument(document);
}

// Builds the file name with the same helper as the save, so both always use the same file for a
// given path.
bool LoadAudioEmittersFromDirectory(const std::string& directory)
{
    return LoadAudioEmitterFile(GetAudioEmitterFileName(directory));
}

}  // namespace Morvane
