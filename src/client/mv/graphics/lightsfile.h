#pragma once
// A place's lights file "lights.xml" (root "LightRoot"): its point, spot and
// plane lights, each a "Light" with its kind's tag in "Type" and its property
// set as a property object, then under "Mods" each light's modifiers with
// their time/weight keys. Light assets are the same document read from
// memory. Reading is tolerant: what cannot be made is skipped. Main thread
// only.
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"

#include <cstdint>
#include <string>
#include <vector>

class TiXmlElement;

namespace Morvane {

class LightProperties;

struct LightsFileContext {
    // Null disables the light part.
    LightMaster* lightMaster = nullptr;
    // Null disables the modifier part.
    LightModifierManager* modifierManager = nullptr;
    bool skipLights = false;
    bool skipModifiers = false;
};

// What a save takes of a light master: a binder owning a property set for
// every light but those of id 0 and the sky's (directional, hemispheric),
// in enumeration order. The binders go with the collector.
class CollectLightPropsCallback : public LightMaster::Callback {
public:
    CollectLightPropsCallback() = default;
    ~CollectLightPropsCallback();
    CollectLightPropsCallback(const CollectLightPropsCallback&) = delete;
    CollectLightPropsCallback& operator=(const CollectLightPropsCallback&) = delete;

    bool operator()(LightMaster* master, Light* light) override;
    const std::vector<LightProperties*>& GetProperties() const { return m_properties; }

private:
    std::vector<LightProperties*> m_properties;
};

// Each light's id and its track list, in the manager's order.
class CollectModifierTrackLists : public LightModifierManager::Callback {
public:
    struct Record {
        int64_t id;
        LightModifierTrackList* list;
    };
    bool Visit(Light* light, LightModifierTrackList* list) override;
    const std::vector<Record>& GetRecords() const { return m_records; }

private:
    std::vector<Record> m_records;
};

// A track list's (track, modifier) pairs in entry order.
class CollectModifierTracks : public ModifierTrackList::Callback {
public:
    bool Visit(ModifierTrack* track, Modifier* modifier) override;
    const std::vector<std::pair<ModifierTrack*, Modifier*>>& GetPairs() const { return m_pairs; }

private:
    std::vector<std::pair<ModifierTrack*, Modifier*>> m_pairs;
};

// Drive and folder of `path` + "lights.xml".
std::string GetLightsFileName(const std::string& path);

// True only when the whole file was written.
bool SaveLightsFile(const LightsFileContext& context, const std::string& fileName);
bool SaveLightsBeside(const std::string& path, const LightsFileContext& context);
// False, reported with the file's name and nothing created, when the file
// cannot be read or parsed; a document without "LightRoot" loads nothing.
bool LoadLightsFile(const std::string& fileName, const LightsFileContext& context);
bool LoadLightsBeside(const std::string& path, const LightsFileContext& context);
// The same from memory (a light asset's file); false when it does not parse.
bool ParseLights(const char* text, const LightsFileContext& context);

// The two parts of a "LightRoot", for the writers and readers above.
void WriteLights(TiXmlElement* parent, const LightsFileContext& context);
void WriteLightModifiers(TiXmlElement* parent, const LightsFileContext& context);
void ReadLights(TiXmlElement* root, const LightsFileContext& context);
void ReadLightModifiers(TiXmlElement* root, const LightsFileContext& context);

} // namespace Morvane
