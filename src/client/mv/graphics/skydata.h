#pragma once
// The sky description of a region: a weather flag, the global lights with
// their time-of-day colour keys, the sky layers and the time-of-day fog keys.
// Every record is a reflected object, so the sky-data file stores each one as
// a property object and tools edit it through reflection. Key times are
// fractions of the day, stored as read; nothing here sorts keys (the run-time
// key lists do). Lists own their elements and keep insertion order; adding
// always stores a copy. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <deque>
#include <list>
#include <string>

class TiXmlElement;

namespace Morvane {

// The linear fog end distance that matches an exponential density (the
// distance at which the fog reaches 1/256), capped at 1000. A density that is
// not positive gives the cap as the range.
float ComputeFogEndDistance(float startDist, float density);

// Where the time of day t lies in the fade window [start, end), which wraps
// past midnight when end < start: a fraction in [0, 1), or -1 outside it.
float FadeWindowFraction(float start, float end, float t);
// A fade-out asked for while a fade-in over [start, end) has reached the
// fraction `reached`: the window of the same length moved so that the
// fade-out starts from the brightness reached.
void ReverseFadeWindow(float& start, float& end, float reached);

class OffsetKeyFrame : public proObject {
    PRO_DECLARE_CLASS()
    OffsetKeyFrame() = default;
    // A copy has an object record of its own (no observers of the source).
    OffsetKeyFrame(const OffsetKeyFrame& other);
    OffsetKeyFrame& operator=(const OffsetKeyFrame& other);
    ~OffsetKeyFrame() override;

    int32_t GetID() const { return m_id; }
    void SetID(int32_t id) { m_id = id; }
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }
    float GetX() const { return m_x; }
    void SetX(float x) { m_x = x; }
    float GetY() const { return m_y; }
    void SetY(float y) { m_y = y; }
    float GetZ() const { return m_z; }
    void SetZ(float z) { m_z = z; }

    // Versions 1 and 2 read attributes, 3 the "PropertyObject" child.
    void ReadXml(const TiXmlElement* element, int version);
    void WriteXml(TiXmlElement* element);

    int32_t m_id = -1;
    float m_time = 0.0f;
    float m_x = 0.0f, m_y = 0.0f, m_z = 0.0f;
};

class FogKeyFrame : public proObject {
    PRO_DECLARE_CLASS()
    FogKeyFrame() = default;
    FogKeyFrame(const FogKeyFrame& other);
    FogKeyFrame& operator=(const FogKeyFrame& other);
    ~FogKeyFrame() override;

    int32_t GetID() const { return m_id; }
    void SetID(int32_t id) { m_id = id; }
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }
    matColorInt GetColor() const { return m_color; }
    void SetColor(const matColorInt& color) { m_color = color; }
    float GetStartDist() const { return m_startDist; }
    void SetStartDist(float d) { m_startDist = d; }
    float GetEndDist() const { return m_endDist; }
    void SetEndDist(float d) { m_endDist = d; }
    bool GetUsed() const { return m_used; }
    void SetUsed(bool used) { m_used = used; }

    // Version 3 reads through a FogKeyFrameObjectConverter, so a stored
    // "Density" becomes the two distances.
    void ReadXml(const TiXmlElement* element, int version);
    void WriteXml(TiXmlElement* element);

    int32_t m_id = -1;
    float m_time = 0.0f;
    matColorInt m_color;
    float m_startDist = 0.0f, m_endDist = 0.0f;
    bool m_used = false;
};

class AlphaKeyFrame : public proObject {
    PRO_DECLARE_CLASS()
    AlphaKeyFrame() = default;
    AlphaKeyFrame(const AlphaKeyFrame& other);
    AlphaKeyFrame& operator=(const AlphaKeyFrame& other);
    ~AlphaKeyFrame() override;

    int32_t GetID() const { return m_id; }
    void SetID(int32_t id) { m_id = id; }
    float GetAlpha() const { return m_alpha; }
    void SetAlpha(float alpha) { m_alpha = alpha; }
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }

    void ReadXml(const TiXmlElement* element, int version);
    void WriteXml(TiXmlElement* element);

    int32_t m_id = -1;
    float m_alpha = 1.0f;
    float m_time = 0.0f;
};

class LightKeyFrame : public proObject {
    PRO_DECLARE_CLASS()
    LightKeyFrame() = default;
    LightKeyFrame(const LightKeyFrame& other);
    LightKeyFrame& operator=(const LightKeyFrame& other);
    ~LightKeyFrame() override;

    int32_t GetID() const { return m_id; }
    void SetID(int32_t id) { m_id = id; }
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }
    float GetAIntensity() const { return m_aIntensity; }
    void SetAIntensity(float v) { m_aIntensity = v; }
    float GetDIntensity() const { return m_dIntensity; }
    void SetDIntensity(float v) { m_dIntensity = v; }
    float GetSIntensity() const { return m_sIntensity; }
    void SetSIntensity(float v) { m_sIntensity = v; }
    float GetShadowOpacity() const { return m_shadowOpacity; }
    void SetShadowOpacity(float v) { m_shadowOpacity = v; }
    matColorInt GetDiffuse() const { return m_diffuse; }
    void SetDiffuse(const matColorInt& c) { m_diffuse = c; }
    int32_t GetType() const { return m_type; }
    void SetType(int32_t type) { m_type = type; }
    // Type 2 for a hemispheric key, 1 otherwise.
    void SetHemi(bool hemi) { m_type = hemi ? 2 : 1; }

    // The packed diffuse colour seen as floats: each byte times 1/255.
    matColor GetDiffuseColor() const;
    // Each component times 255, rounded to nearest (ties to even) and limited to 0..255.
    void SetDiffuseColorValue(const matColor& c) { m_diffuse.FromColor(c); }
    // The mean of red, green and blue (as 0..1) times DIntensity.
    float GetDiffuseBrightness() const;
    // Scales DIntensity to give that brightness; a black key keeps it.
    void SetDiffuseBrightness(float brightness);

    void ReadXml(const TiXmlElement* element, int version);
    void WriteXml(TiXmlElement* element);

    int32_t m_id = -1;
    float m_time = 0.0f;
    float m_aIntensity = 1.0f;
    float m_dIntensity = 1.0f;
    float m_sIntensity = 1.0f;
    float m_shadowOpacity = 1.0f;
    matColorInt m_diffuse;
    int32_t m_type = 3;
};

// Stores a float colour as the key frame's diffuse colour, without the
// property-changed notice that writing "DiffuseColor" sends.
void SetDiffuseColor(LightKeyFrame& keyFrame, const matColor& colour);

class LightData : public proObject {
    PRO_DECLARE_CLASS()
    LightData() = default;
    LightData(const LightData& other);
    LightData& operator=(const LightData& other);
    ~LightData() override;

    std::string GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    int32_t GetID() const { return m_id; }
    void SetID(int32_t id) { m_id = id; }
    bool GetFlare() const { return m_flare; }
    void SetFlare(bool v) { m_flare = v; }
    matVector3 GetOrientation() const { return m_orientation; }
    void SetOrientation(const matVector3& v) { m_orientation = v; }
    bool GetHemi() const { return m_hemi; }
    void SetHemi(bool v) { m_hemi = v; }
    bool GetCastsShadows() const { return m_castsShadows; }
    void SetCastsShadows(bool v) { m_castsShadows = v; }
    bool GetActive() const { return m_active; }
    void SetActive(bool v) { m_active = v; }
    int32_t GetPriority() const { return m_priority; }
    void SetPriority(int32_t v) { m_priority = v; }
    uint32_t GetRenderMode() const { return m_renderMode; }
    void SetRenderMode(uint32_t v) { m_renderMode = v; }
    float GetShadowOpacity() const { return m_shadowOpacity; }
    void SetShadowOpacity(float v) { m_shadowOpacity = v; }

    int GetNumKeyFrames() const;
    // 0 is the first; the caller keeps the index below GetNumKeyFrames().
    LightKeyFrame& GetKeyFrame(int index);
    const LightKeyFrame& GetKeyFrame(int index) const;
    // An index out of range is reported and removes nothing.
    void RemoveFrame(unsigned index);
    void AddKeyFrame(const LightKeyFrame& key) { m_keyFrames.push_back(key); }
    void ClearKeyFrames() { m_keyFrames.clear(); }
    std::list<LightKeyFrame>& GetKeyFrames() { return m_keyFrames; }
    const std::list<LightKeyFrame>& GetKeyFrames() const { return m_keyFrames; }

    void ReadXml(const TiXmlElement* element, int version);
    void WriteXml(TiXmlElement* element);

    std::string m_name = "Light";
    int32_t m_id = -1;
    bool m_flare = false;
    matVector3 m_orientation{1.0f, 0.0f, 0.0f};
    bool m_hemi = false;
    bool m_castsShadows = false;
    bool m_active = true;
    int32_t m_priority = 0;
    uint32_t m_renderMode = 99;
    // Stored and copied; it has no property, so the version-3 file drops it.
    float m_shadowOpacity = 1.0f;
    std::list<LightKeyFrame> m_keyFrames;
};

class SkyLayerData : public proObject {
    PRO_DECLARE_CLASS()
    SkyLayerData() = default;
    SkyLayerData(const SkyLayerData& other);
    SkyLayerData& operator=(const SkyLayerData& other) { CopyFrom(other); return *this; }
    ~SkyLayerData() override;

    // Every field and copies of the three lists.
    void CopyFrom(const SkyLayerData& other);

    int32_t GetID() const { return m_id; }
    void SetID(int32_t id) { m_id = id; }
    bool GetAdjustAnim() const { return m_adjustAnim; }
    void SetAdjustAnim(bool v) { m_adjustAnim = v; }
    bool GetAdjustAnimByRot() const { return m_adjustAnimByRot; }
    void SetAdjustAnimByRot(bool v) { m_adjustAnimByRot = v; }
    matVector3 GetRotationAxis() const { return m_rotationAxis; }
    void SetRotationAxis(const matVector3& v) { m_rotationAxis = v; }
    float GetRotsPerDay() const { return m_rotsPerDay; }
    void SetRotsPerDay(float v) { m_rotsPerDay = v; }
    float GetInitialPitch() const { return m_initialPitch; }
    void SetInitialPitch(float v) { m_initialPitch = v; }
    float GetInitialRoll() const { return m_initialRoll; }
    void SetInitialRoll(float v) { m_initialRoll = v; }
    float GetInitialYaw() const { return m_initialYaw; }
    void SetInitialYaw(float v) { m_initialYaw = v; }
    bool GetUseFogColor() const { return m_useFogColor; }
    void SetUseFogColor(bool v) { m_useFogColor = v; }
    matColorInt GetDiffuseColor() const { return m_diffuseColor; }
    void SetDiffuseColor(const matColorInt& c) { m_diffuseColor = c; }
    std::string GetCloudTexture1() const { return m_cloudTexture1; }
    void SetCloudTexture1(const std::string& v) { m_cloudTexture1 = v; }
    std::string GetCloudTexture2() const { return m_cloudTexture2; }
    void SetCloudTexture2(const std::string& v) { m_cloudTexture2 = v; }
    matVector3 GetCloudVelocity1() const { return m_cloudVelocity1; }
    void SetCloudVelocity1(const matVector3& v) { m_cloudVelocity1 = v; }
    matVector3 GetCloudVelocity2() const { return m_cloudVelocity2; }
    void SetCloudVelocity2(const matVector3& v) { m_cloudVelocity2 = v; }
    bool GetCloudCastShadows() const { return m_cloudCastShadows; }
    void SetCloudCastShadows(bool v) { m_cloudCastShadows = v; }
    bool GetCloudRenders() const { return m_cloudRenders; }
    void SetCloudRenders(bool v) { m_cloudRenders = v; }
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool v) { m_enabled = v; }
    int32_t GetPriority() const { return m_priority; }
    void SetPriority(int32_t v) { m_priority = v; }
    std::string GetGeoFilename() const { return m_geoFilename; }
    void SetGeoFilename(const std::string& v) { m_geoFilename = v; }
    int32_t GetClassID() const { return m_classID; }
    void SetClassID(int32_t v) { m_classID = v; }

    void AddAlphaKeyFrame(const AlphaKeyFrame& key) { m_alphaKeys.push_back(key); }
    void AddOffsetKeyFrame(const OffsetKeyFrame& key) { m_offsetKeys.push_back(key); }
    void AddLight(const LightData& light) { m_lights.push_back(light); }
    void ClearLights() { m_lights.clear(); }
    // The alpha keys, the lights and the offset keys.
    void ClearAll();
    std::list<AlphaKeyFrame>& GetAlphaKeyFrames() { return m_alphaKeys; }
    const std::list<AlphaKeyFrame>& GetAlphaKeyFrames() const { return m_alphaKeys; }
    std::list<OffsetKeyFrame>& GetOffsetKeyFrames() { return m_offsetKeys; }
    const std::list<OffsetKeyFrame>& GetOffsetKeyFrames() const { return m_offsetKeys; }
    std::list<LightData>& GetLights() { return m_lights; }
    const std::list<LightData>& GetLights() const { return m_lights; }

    void ReadXml(const TiXmlElement* element, int version);
    void WriteXml(TiXmlElement* element);

    int32_t m_id = -1;
    bool m_adjustAnim = false;
    bool m_adjustAnimByRot = false;
    matVector3 m_rotationAxis{0.0f, 1.0f, 0.0f};
    float m_rotsPerDay = 1.0f;
    float m_initialPitch = 0.0f, m_initialRoll = 0.0f, m_initialYaw = 0.0f;
    bool m_useFogColor = false;
    matColorInt m_diffuseColor{128, 128, 128, 255};
    std::string m_cloudTexture1, m_cloudTexture2;
    matVector3 m_cloudVelocity1{0.0f, 1.0f, 0.0f};
    matVector3 m_cloudVelocity2{0.0f, 1.0f, 0.0f};
    bool m_cloudCastShadows = false;
    bool m_cloudRenders = false;
    bool m_enabled = true;
    int32_t m_priority = 10;
    std::string m_geoFilename;
    int32_t m_classID = 0;
    std::list<AlphaKeyFrame> m_alphaKeys;
    std::list<LightData> m_lights;
    std::list<OffsetKeyFrame> m_offsetKeys;
};

class GlobalLightData : public proObject {
    PRO_DECLARE_CLASS()
    GlobalLightData() = default;
    GlobalLightData(const GlobalLightData& other);
    GlobalLightData& operator=(const GlobalLightData& other);
    ~GlobalLightData() override;

    void AddLight(const LightData& light) { m_lights.push_back(light); }
    void ClearLights() { m_lights.clear(); }
    std::list<LightData>& GetLights() { return m_lights; }
    const std::list<LightData>& GetLights() const { return m_lights; }

    void ReadXml(const TiXmlElement* element, int version);
    void WriteXml(TiXmlElement* element);

    std::list<LightData> m_lights;
};

class Skydata : public proObject {
    PRO_DECLARE_CLASS()
    Skydata() { Reset(); }
    Skydata(const Skydata& other) : Skydata() { CopyFrom(other); }
    Skydata& operator=(const Skydata& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~Skydata() override;

    // WeatherActive true and nothing else.
    void Reset();
    // This description becomes a copy of the other.
    void CopyFrom(const Skydata& other);
    // A new description that is a copy of the other.
    static Skydata* CopyFrom(const Skydata* other);

    bool GetWeatherActive() const { return m_weatherActive; }
    void SetWeatherActive(bool v) { m_weatherActive = v; }
    void AddSkyLayer(const SkyLayerData& layer);
    void AddFogFrame(const FogKeyFrame& key) { m_fogFrames.push_back(key); }
    GlobalLightData& GetGlobalLights() { return m_globalLights; }
    const GlobalLightData& GetGlobalLights() const { return m_globalLights; }
    std::deque<SkyLayerData>& GetSkyLayers() { return m_layers; }
    const std::deque<SkyLayerData>& GetSkyLayers() const { return m_layers; }
    std::list<FogKeyFrame>& GetFogFrames() { return m_fogFrames; }
    const std::list<FogKeyFrame>& GetFogFrames() const { return m_fogFrames; }

    // Reads the sky-data file of that name through the asset system and adds
    // what it holds to this description; false (nothing added) when it
    // cannot be read.
    bool Load(const std::string& name);
    // Writes the version-3 document; light and key IDs become their
    // positions. False when the file cannot be written whole.
    bool Save(const std::string& path);

    // A "SkyData" root of version 1, 2 or 3.
    bool ReadXml(const TiXmlElement* root, int version);
    // The old sectioned form, read from the loose file of that name.
    bool ReadOldFormat(const std::string& name);

    // Old-form counts above this are cut, with a warning naming the key.
    // Every entry counted is read (and saved again) whether or not the file
    // holds a key of it, so these bound the work a file of a few bytes asks
    // for; real files hold a few dozen entries.
    static constexpr int kMaxOldFormCount = 256;
    // Entries of all kinds one old-form file may add.
    static constexpr int kMaxOldFormEntries = 1024;

    bool m_weatherActive = true;
    GlobalLightData m_globalLights;
    // A deque: adding a layer leaves the others where they are.
    std::deque<SkyLayerData> m_layers;
    std::list<FogKeyFrame> m_fogFrames;
};

} // namespace Morvane
