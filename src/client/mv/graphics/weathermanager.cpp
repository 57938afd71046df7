/*
 * Runs the sky of a scene: layers, their lights and the fog follow a clock made of a day number
 * and a fraction of a day, and Python scripts can drive it all. Update moves the clock first, then
 * the layers, the lights and the fog, and hands the fog to the scene, from which PaintBackground
 * later reads it. Layers and lights live in maps by id, and a light's id tells its layer. Some
 * removals only null a map slot, so that loops over the maps stay valid, and the next update
 * erases it. Lookups treat such a slot as missing.
 */
#include "client/mv/graphics/weathermanager.h"

#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/skylight.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/mvmain/pycppobject.h"
#include "compat/d3dx9/d3dx9math.h"
#include "compat/win32/clock.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matUtils.h"

#include <Python.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Morvane {

namespace {

// Fog distances count as equal within these: the keys' test of whether a
// setting is fog at all, and the smoothing's test of having arrived.
constexpr float kFogOnTolerance = 0.0001f;
constexpr float kArrivedRelative = 0.001f;
constexpr float kArrivedAbsolute = 1.0f;

// A channel of 255 becomes 1.0, and the alpha is fixed at 1.
matColor ColourOf(const FogKey& fog)
{
    return matColor(float(fog.red) / 255.0f, float(fog.green) / 255.0f, float(fog.blue) / 255.0f, 1.0f);
}

// Truncated toward zero, as the keys' channels are.
uint8_t Channel(uint8_t from, uint8_t to, float fraction)
{
    // The sum is done in float, so a falling channel cannot wrap: 200 to 100 at 0.25 gives 175.
    // From 10 to 13 at 0.5 it gives 11.5, stored as 11.
    const float v = float(from) + (float(to) - float(from)) * fraction;
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// One smoothed distance towards its target by at most step.
void Approach(float& current, float target, float step)
{
    // Within the tolerance the value stays where it is and does not jump the last bit to the
    // target.
    if (matIsNearlyEqual(current, target, kArrivedRelative, kArrivedAbsolute))
        return;
    const float diff = target - current;
    // A remainder smaller than the step lands exactly on the target, so the value cannot overshoot
    // and swing back. From 100 to 125 in steps of 10 it passes 110 and 120, then becomes 125.
    if (std::fabs(diff) < step)
        current = target;
    else
        current += diff > 0.0f ? step : -step;
}

constexpr uint32_t kDirectionalTag = 0x4C49444Cu;   // 'LIDL'
constexpr uint32_t kHemisphericTag = 0x4C494853u;   // 'LIHS'
// A light needs this much shadow opacity to be the first shadow caster.
constexpr float kShadowOpacityFloor = 0.01f;

// The layer a light id belongs to (-1 for the global lights).
int32_t LayerOfLight(int32_t id) { return id / BaseWeatherManager::kLightsPerLayer - 1; }

// The usual luma weights, which add up to 1, so white gives 1 and pure green 0.59. Absolute values
// let a negative channel count by its size.
float Brightness(const matColor& c) { return 0.3f * std::fabs(c.r) + 0.59f * std::fabs(c.g) + 0.11f * std::fabs(c.b); }

// Rounds to nearest, unlike Channel: 0.5 gives 127.5 and becomes 128. The clamp comes first so the
// cast cannot wrap.
uint8_t Byte(float channel) { return uint8_t(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

// Equal start and end distances stand for no fog, which is how an empty key list turns it off.
bool FogKey::IsFogOn() const { return !matIsNearlyEqual(start, end, kFogOnTolerance, kFogOnTolerance); }

BaseWeatherManager::BaseWeatherManager(WorldSceneManager* scene) : m_scene(scene) {}

BaseWeatherManager::~BaseWeatherManager()
{
    // Lights go first, because deleting one looks up its layer in m_layers and its light master
    // through the scene.
    DestroyAllSkyLights();
    // The layers' scene bodies went with the scene's bodies at shutdown.
    m_layers.clear();
    m_fogKeys.clear();
}

// On false the body still belongs to the caller, who has to delete it; on true it has gone to the
// layer's scene body. A null body makes a layer without a scene body. The id must be in range and
// unused, where a slot nulled by a removal counts as unused.
bool BaseWeatherManager::CreateSkyLayer(int32_t id, gfxBody* body)
{
    if (id < kMinLayerId || id > kMaxLayerId || FindLayer(id))
        return false;
    SceneBody* sceneBody = nullptr;
    if (body) {
        sceneBody = new SceneBody;
        sceneBody->Acquire();
        sceneBody->SetGfxBody(body);
    }
    m_layers[id] = new SkyLayer(m_scene ? m_scene->GetLightMaster() : nullptr, sceneBody, this);
    if (sceneBody) {
        // Set before AddBody, so that the body already carries the flag when the scene receives
        // it.
        sceneBody->BitFlagSet(SceneBody::eBitNoPartition);
        if (m_scene)
            m_scene->AddBody(sceneBody);
    }
    return true;
}

// Takes the id after the highest one and does not fill gaps: with layers 0, 2 and 5 the new one is
// 6. If the highest id is already the maximum, the id passed on is one too high, CreateSkyLayer
// refuses it and the result is -1.
int32_t BaseWeatherManager::AddSkyLayer(gfxBody* body)
{
    int32_t id = 0;
    if (!m_layers.empty())
        id = m_layers.rbegin()->first >= kMaxLayerId ? kMaxLayerId + 1 : std::max(0, m_layers.rbegin()->first + 1);
    return CreateSkyLayer(id, body) ? id : -1;
}

// Takes null, which RemoveAllLayers relies on for slots already emptied. The body is removed only
// from the scene it is really in.
void BaseWeatherManager::DeleteLayer(SkyLayer* layer)
{
    if (!layer)
        return;
    if (m_scene && layer->GetBody() && layer->GetBody()->GetWorld() == m_scene)
        m_scene->RemoveBody(layer->GetBody());
    delete layer;
}

bool BaseWeatherManager::RemoveLayer(int32_t id, bool withLights)
{
    auto it = m_layers.find(id);
    if (it == m_layers.end() || !it->second)
        return false;
    SkyLayer* layer = it->second;
    // The slot is emptied before the lights go, so DeleteSkyLight no longer finds this layer and
    // does not detach lights from it one by one. The entry stays in the map until the next update
    // erases it.
    it->second = nullptr;
    if (withLights)
        RemoveLightsOfLayer(id);
    DeleteLayer(layer);
    return true;
}

void BaseWeatherManager::RemoveAllLayers()
{
    for (auto& entry : m_layers) {
        SkyLayer* layer = entry.second;
        // Same order as in RemoveLayer. Only slots are nulled inside the loop, and the map is
        // cleared after it.
        entry.second = nullptr;
        if (layer)
            RemoveLightsOfLayer(entry.first);
        DeleteLayer(layer);
    }
    m_layers.clear();
}

// Uses find and not the index operator, which would insert an empty slot for an unknown id.
SkyLayer* BaseWeatherManager::FindLayer(int32_t id) const
{
    auto it = m_layers.find(id);
    return it == m_layers.end() ? nullptr : it->second;
}

bool BaseWeatherManager::AddLayerAlphaKey(int32_t id, float time, float alpha)
{
    SkyLayer* layer = FindLayer(id);
    // An unknown or removed layer gives false; otherwise the answer is the layer's own.
    return layer && layer->AddAlphaKey(time, alpha);
}

bool BaseWeatherManager::RemoveLayerAlphaKey(int32_t id, float time)
{
    SkyLayer* layer = FindLayer(id);
    return layer && layer->RemoveAlphaKey(time);
}

bool BaseWeatherManager::AddLayerOffsetKey(int32_t id, float time, float x, float y, float z)
{
    SkyLayer* layer = FindLayer(id);
    return layer && layer->AddOffsetKey(time, x, y, z);
}

bool BaseWeatherManager::RemoveLayerOffsetKey(int32_t id, float time)
{
    SkyLayer* layer = FindLayer(id);
    return layer && layer->RemoveOffsetKey(time);
}

bool BaseWeatherManager::SetLayerOrientation(int32_t id, float w, float x, float y, float z)
{
    SkyLayer* layer = FindLayer(id);
    if (!layer)
        return false;
    // Callers pass w first, but the quaternion takes it last.
    layer->SetOrientation(matQuaternion(x, y, z, w));
    return true;
}

bool BaseWeatherManager::SetLayerRotationAxis(int32_t id, float x, float y, float z)
{
    SkyLayer* layer = FindLayer(id);
    return layer && layer->SetRotationAxis(x, y, z);
}

bool BaseWeatherManager::SetLayerRotationSpeed(int32_t id, float rotsPerDay)
{
    SkyLayer* layer = FindLayer(id);
    return layer && layer->SetRotationSpeed(rotsPerDay);
}

bool BaseWeatherManager::SetLayerAdjustFlags(int32_t id, bool adjustAnim, bool adjustAnimByRot)
{
    SkyLayer* layer = FindLayer(id);
    return layer && layer->SetAdjustFlags(adjustAnim, adjustAnimByRot);
}

bool BaseWeatherManager::SetLayerUseFogColor(int32_t id, bool use)
{
    SkyLayer* layer = FindLayer(id);
    if (!layer)
        return false;
    layer->SetUseFogColor(use);
    return true;
}

bool BaseWeatherManager::SetLayerColor(int32_t id, uint32_t packed)
{
    SkyLayer* layer = FindLayer(id);
    if (!layer)
        return false;
    matColor c;
    c.FromD3DColor(packed);
    layer->SetColor(c);
    return true;
}

// Moves the layers with the camera without advancing the clock or the fades.
void BaseWeatherManager::UpdateLayerPositions(const matVector3& cameraPosition)
{
    for (auto& entry : m_layers)
        if (entry.second)
            entry.second->UpdatePosition(cameraPosition);
}

// Brings an existing layer in line with its description. Settings are overwritten, but keys are
// added to those the layer already has, and the result of adding a key is not looked at.
void BaseWeatherManager::ApplySkyLayerData(int32_t id, SkyLayerData& data)
{
    SkyLayer* layer = FindLayer(id);
    if (!layer)
        return;
    layer->SetAdjustFlags(data.GetAdjustAnim(), data.GetAdjustAnimByRot());
    layer->SetRotationSpeed(data.GetRotsPerDay());
    const matVector3 axis = data.GetRotationAxis();
    layer->SetRotationAxis(axis.x, axis.y, axis.z);
    D3DXQUATERNION q;
    // D3DX takes the angles in radians as yaw, pitch, roll, and applies roll first, then pitch,
    // then yaw.
    D3DXQuaternionRotationYawPitchRoll(&q, data.GetInitialYaw(), data.GetInitialPitch(), data.GetInitialRoll());
    SetLayerOrientation(id, q.w, q.x, q.y, q.z);
    SetLayerColor(id, data.GetDiffuseColor().value);
    layer->SetUseFogColor(data.GetUseFogColor());
    for (const AlphaKeyFrame& key : data.GetAlphaKeyFrames())
        layer->AddAlphaKey(key.GetTime(), key.GetAlpha());
    for (const OffsetKeyFrame& key : data.GetOffsetKeyFrames())
        layer->AddOffsetKey(key.GetTime(), key.GetX(), key.GetY(), key.GetZ());
    // The description remembers the full id of the light made for it.
    for (LightData& light : data.GetLights()) {
        // Only the low 16 bits of the stored id are kept, as the place within this layer's range.
        // For layer 2 and a stored id ending in 5 this is 3 * kLightsPerLayer + 5, and a stored -1
        // gives the place 65535.
        int32_t lightId = (id + 1) * kLightsPerLayer + (light.GetID() & 0xFFFF);
        // An inactive light loses its sky light, and the description gets -1 so it does not point
        // at an id that may be given out again.
        if (!light.GetActive()) {
            DestroySkyLight(lightId);
            light.SetID(-1);
            continue;
        }
        // A light that already exists is set up again in place, so applying the same description
        // twice does not double its lights.
        if (SkyLight* sky = FindSkyLight(lightId)) {
            layer->AddLight(sky);
            sky->Configure(light);
            continue;
        }
        // CreateSkyLight picks its own free id, which may differ from the one looked for, so the
        // description stores the id that came back.
        lightId = CreateSkyLight(id, false, false, light.GetHemi());
        light.SetID(lightId);
        if (SkyLight* sky = FindSkyLight(lightId))
            sky->Configure(light);
    }
}

// Makes a light through the scene's light master, wraps it and files it under the lowest free id
// of the layer's range. Layer -1 holds the global lights. A failure after the light exists gives
// it back to the master, deletes the wrapper and returns -1.
int32_t BaseWeatherManager::CreateSkyLight(int32_t layerId, bool flare, bool castsShadows, bool hemispheric)
{
    if (layerId < kMinLayerId || layerId > kMaxLayerId)
        return -1;
    LightMaster* master = m_scene ? m_scene->GetLightMaster() : nullptr;
    if (!master)
        return -1;
    // A layer id in range without a layer is accepted: the light gets an id from that range but is
    // attached to nothing.
    SkyLayer* layer = layerId >= 0 ? FindLayer(layerId) : nullptr;
    Light* light = master->CreateLight(hemispheric ? kHemisphericTag : kDirectionalTag);
    if (!light)
        return -1;
    auto* sky = new SkyLight(light, flare, castsShadows, hemispheric);
    if (!sky->GetProperties().IsBound()) {
        // ReleaseLight takes the light out of the wrapper first, so the master destroys it before
        // the wrapper is deleted.
        master->DestroyLight(sky->ReleaseLight());
        delete sky;
        return -1;
    }
    // The lowest free id of the layer's range; every id below the hint is
    // taken, so filling a layer does not walk it again for each light.
    const int64_t first = int64_t(layerId + 1) * kLightsPerLayer;
    // Kept in 64 bits, so the end of the highest layer's range cannot overflow.
    const int64_t limit = first + kLightsPerLayer;
    auto hint = m_freeLightHint.find(layerId);
    int64_t id = hint == m_freeLightHint.end() ? first : std::max<int64_t>(first, hint->second);
    // Map and id advance together until they disagree or a slot is null. With places 0, 1 and 3
    // taken the walk meets 3 where it expects 2, and 2 is free. The start is limited to the last
    // id of the range.
    for (auto it = m_lights.lower_bound(int32_t(std::min(id, limit - 1))); id < limit; ++id, ++it)
        if (it == m_lights.end() || it->first != id || !it->second)
            break;
    if (id >= limit) {
        // Leaving the hint on the last id makes the next attempt on a full layer test one entry
        // and not walk the range again.
        m_freeLightHint[layerId] = int32_t(std::min(id, limit - 1));
        master->DestroyLight(sky->ReleaseLight());
        delete sky;
        return -1;
    }
    m_lights[int32_t(id)] = sky;
    // After the last id of the range the hint stays on it and does not move into the next layer's
    // range.
    m_freeLightHint[layerId] = int32_t(id + 1 < limit ? id + 1 : id);
    if (layer)
        layer->AddLight(sky);
    return int32_t(id);
}

SkyLight* BaseWeatherManager::FindSkyLight(int32_t id) const
{
    auto it = m_lights.find(id);
    return it == m_lights.end() ? nullptr : it->second;
}

// The caller must null or erase the map slot itself, since this does not touch m_lights. It
// detaches the light from its layer, returns the inner light to the master and clears the shadow
// caster if it was this light.
void BaseWeatherManager::DeleteSkyLight(int32_t id, SkyLight* light)
{
    // Ids below kLightsPerLayer are global lights, which have no layer to detach from.
    if (id >= kLightsPerLayer)
        if (SkyLayer* layer = FindLayer(LayerOfLight(id)))
            layer->RemoveLight(light);
    Light* released = light->ReleaseLight();
    LightMaster* master = m_scene ? m_scene->GetLightMaster() : nullptr;
    if (released && master)
        master->DestroyLight(released);
    delete light;
    if (m_shadowCaster == id)
        m_shadowCaster = -1;
    const int32_t layerId = LayerOfLight(id);
    auto hint = m_freeLightHint.find(layerId);
    // Lowering the hint keeps its promise that all ids below it are taken: freeing place 3 with
    // the hint at 7 moves the hint to 3.
    if (hint != m_freeLightHint.end() && id < hint->second)
        hint->second = id;
}

bool BaseWeatherManager::DestroySkyLight(int32_t id)
{
    auto it = m_lights.find(id);
    if (it == m_lights.end() || !it->second)
        return false;
    SkyLight* light = it->second;
    // The slot is nulled and not erased, because FadeGlobalLights calls this while it walks the
    // map. UpdateLights erases it later.
    it->second = nullptr;
    DeleteSkyLight(id, light);
    return true;
}

// Erases the whole id range of the layer, empty slots included. It must not be called from within
// a loop over m_lights, whose current entry it could erase.
void BaseWeatherManager::RemoveLightsOfLayer(int32_t layerId)
{
    if (layerId < kMinLayerId || layerId > kMaxLayerId)
        return;
    const int32_t first = (layerId + 1) * kLightsPerLayer;
    const int64_t limit = int64_t(first) + kLightsPerLayer;
    for (auto it = m_lights.lower_bound(first); it != m_lights.end() && it->first < limit;) {
        SkyLight* light = it->second;
        it->second = nullptr;
        if (light)
            DeleteSkyLight(it->first, light);
        it = m_lights.erase(it);
    }
}

void BaseWeatherManager::DestroyAllSkyLights()
{
    while (!m_lights.empty()) {
        auto it = m_lights.begin();
        SkyLight* light = it->second;
        const int32_t id = it->first;
        // The entry leaves the map before its light is deleted, so no lookup can find a light that
        // is going away.
        m_lights.erase(it);
        if (light)
            DeleteSkyLight(id, light);
    }
    // All ids are free again, so a kept hint would skip the low ones.
    m_freeLightHint.clear();
    m_shadowCaster = -1;
}

// The ids start at 0, as for layer -1. Unlike layer lights, they are not written back into the
// description.
void BaseWeatherManager::CreateGlobalLightsFromSkydata(Skydata& data)
{
    for (LightData& light : data.GetGlobalLights().GetLights()) {
        const int32_t id = CreateSkyLight(-1, light.GetFlare(), light.GetCastsShadows(), light.GetHemi());
        if (SkyLight* sky = FindSkyLight(id))
            sky->Configure(light);
    }
}

// One walk updates the lights, picks the strongest shadow caster and removes lights whose fade has
// finished. At the end at most one of the lights looked at casts shadows.
void BaseWeatherManager::UpdateLights()
{
    int32_t best = -1;
    SkyLight* bestLight = nullptr;
    float bestScore = 0.0f;
    for (auto it = m_lights.begin(); it != m_lights.end();) {
        SkyLight* light = it->second;
        if (!light) {
            it = m_lights.erase(it);
            continue;
        }
        light->UpdateLight(m_timeOfDay);
        Light* world = light->GetLight();
        if (light->GetCastsShadows() && world && world->GetEnabled()) {
            LightProperties& props = light->GetProperties();
            if (!light->IsHemispheric()) {
                float opacity = 0.0f;
                // A missing or non-finite opacity counts as 0. A NaN would otherwise spoil the
                // score, as comparisons with it are false.
                if (!props.GetProperty("ShadowOpacity", opacity) || !std::isfinite(opacity))
                    opacity = 0.0f;
                const float score = Brightness(light->GetColor()) * opacity;
                // The opacity floor applies only while there is no candidate; after that the
                // higher score wins. Brightness 1.0 with opacity 0.5 scores 0.5 and loses to 0.8
                // with 0.7, which scores 0.56.
                if (best < 0 ? opacity > kShadowOpacityFloor : score > bestScore) {
                    best = it->first;
                    bestLight = light;
                    bestScore = score;
                }
            }
            // Shadows are switched off for each candidate here and on again for the winner after
            // the loop, so last frame's caster does not keep them.
            props.SetProperty("CastsShadows", "false");
        }
        if (light->GetFadeType() == SkyLight::eFadeType_Finished) {
            // A finished light gives up its win before it is deleted, or bestLight would point at
            // freed memory. A later light in the map can still win.
            if (best == it->first) {
                best = -1;
                bestLight = nullptr;
                bestScore = 0.0f;
            }
            const int32_t id = it->first;
            it->second = nullptr;
            DeleteSkyLight(id, light);
            it = m_lights.erase(it);
            continue;
        }
        ++it;
    }
    // Set after the loop, because DeleteSkyLight compares removed ids with the previous caster and
    // may reset it.
    m_shadowCaster = best;
    if (bestLight)
        bestLight->GetProperties().SetProperty("CastsShadows", "true");
}

// The caller owns the body that comes back. An empty name or an asset that does not bind gives
// null, and then nothing is left to delete.
gfxBody* BaseWeatherManager::BindLayerBody(const std::string& geometry)
{
    if (geometry.empty())
        return nullptr;
    auto* body = new gfxBody();
    gfxBodyContext context(false, false);
    if (body->BindAsset(&context, assId::ApplyIdFilter(assId(geometry.c_str()))) < 0) {
        delete body;
        return nullptr;
    }
    return body;
}

void BaseWeatherManager::CreateSkyLayersFromSkydata(Skydata& data)
{
    for (SkyLayerData& layer : data.GetSkyLayers()) {
        gfxBody* body = BindLayerBody(layer.GetGeoFilename());
        // A layer whose geometry does not load is left out, and the others still come up.
        if (!body)
            continue;
        const int32_t id = AddSkyLayer(body);
        if (id < 0) {
            // No layer took the body, so it is still owned here.
            delete body;
            continue;
        }
        ApplySkyLayerData(id, layer);
    }
}

// Gives the window as fractions of a day. At 0.9 with a length of 0.2 the end is 1.1 and becomes
// 0.1, so an end before the start means that the window runs past midnight.
void BaseWeatherManager::FadeWindow(float& start, float& end) const
{
    // A window of the whole day is empty: the fade is instant.
    start = m_timeOfDay;
    const float length = GetFadeLength();
    end = length >= 1.0f ? start : start + length;
    if (end >= 1.0f)
        end -= 1.0f;
}

// A global light already fading in the wanted direction is a leftover of an earlier call and is
// destroyed; the others start the new fade from the current time.
void BaseWeatherManager::FadeGlobalLights(bool fadeIn)
{
    const SkyLight::FadeType stale = fadeIn ? SkyLight::eFadeType_In : SkyLight::eFadeType_Out;
    float start = 0.0f, end = 0.0f;
    FadeWindow(start, end);
    for (auto& entry : m_lights) {
        // Lights of layers have higher ids and are left alone, as are emptied slots.
        if (entry.first >= kLightsPerLayer || !entry.second)
            continue;
        if (entry.second->GetFadeType() == stale)
            DestroySkyLight(entry.first);
        else
            entry.second->Fade(fadeIn, start, end);
    }
}

void BaseWeatherManager::FadeOutGlobalLights() { FadeGlobalLights(false); }

void BaseWeatherManager::FadeInGlobalLights() { FadeGlobalLights(true); }

// Works as for the global lights: layers still fading in the same direction are removed together
// with their lights, then the rest start to fade.
void BaseWeatherManager::FadeLayers(bool fadeIn)
{
    const SkyLayer::FadeType stale = fadeIn ? SkyLayer::eFadeType_In : SkyLayer::eFadeType_Out;
    std::vector<int32_t> old;
    // The ids are gathered first, so layers are removed only after the walk over the map has
    // ended.
    for (const auto& entry : m_layers)
        if (entry.second && entry.second->GetFadeType() == stale)
            old.push_back(entry.first);
    for (int32_t id : old)
        RemoveLayer(id, true);
    float start = 0.0f, end = 0.0f;
    FadeWindow(start, end);
    for (auto& entry : m_layers)
        if (entry.second)
            entry.second->Fade(start, end, fadeIn);
}

void BaseWeatherManager::FadeOutLayers() { FadeLayers(false); }

void BaseWeatherManager::FadeInLayers() { FadeLayers(true); }

void BaseWeatherManager::WrapClock()
{
    if (m_timeOfDay >= 0.0f && m_timeOfDay < 1.0f)
        return;
    // Whole days go to the day number, which stops at the ends of its range.
    const double days = std::floor(double(m_timeOfDay));
    m_timeOfDay = float(double(m_timeOfDay) - days);
    // Going back to float can round up to a full day: a time of -1e-9 leaves 0.999999999, which
    // becomes 1.0f.
    if (m_timeOfDay >= 1.0f)
        m_timeOfDay = 0.0f;
    m_day = matClampToInt(double(m_day) + days);
}

// The clock moves first, since layers, lights and fog all read the time of day from it.
void BaseWeatherManager::Update(const matVector3& cameraPosition, uint32_t deltaMs)
{
    m_elapsed += deltaMs;
    // A day length of 0 stops the clock and avoids dividing by zero. With a day of 1000000 ms, a
    // step of 500 ms adds 0.0005.
    if (m_lengthOfDay)
        m_timeOfDay += float(deltaMs) / float(m_lengthOfDay);
    WrapClock();
    for (auto it = m_layers.begin(); it != m_layers.end();) {
        SkyLayer* layer = it->second;
        // Slots that RemoveLayer emptied since the last update are erased here.
        if (!layer) {
            it = m_layers.erase(it);
            continue;
        }
        layer->Update(cameraPosition, uint32_t(m_day), m_timeOfDay);
        // A finished fade takes the layer out for good; erase returns the next entry, so the walk
        // goes on.
        if (layer->GetFadeType() == SkyLayer::eFadeType_Done) {
            DeleteLayer(layer);
            it = m_layers.erase(it);
            continue;
        }
        ++it;
    }
    UpdateLights();
    UpdateFog(deltaMs);
}

// A time outside one day is accepted and wrapped by the next Update. A NaN or infinity is refused
// with nothing changed, since WrapClock could not bring it into range.
bool BaseWeatherManager::SetCurrentDate(int32_t day, float timeOfDay)
{
    if (!std::isfinite(timeOfDay))
        return false;
    m_day = day;
    m_timeOfDay = timeOfDay;
    m_elapsed = 0;
    return true;
}

// The fade time as a share of a day: a day ten times as long as kFadeMilliseconds gives 0.1.
// Without a day length it is 0, and in a day shorter than the fade it is held at 1.
float BaseWeatherManager::GetFadeLength() const
{
    if (!m_lengthOfDay)
        return 0.0f;
    return std::clamp(kFadeMilliseconds / float(m_lengthOfDay), 0.0f, 1.0f);
}

// Keeps the keys sorted by time with no two at the same time, as the interpolation between
// neighbours needs. The time is clamped first, so 1.3 is stored as 1.0 and is refused if a key at
// 1.0 exists.
bool BaseWeatherManager::AddFogKey(float time, float start, float end, uint8_t red, uint8_t green, uint8_t blue)
{
    if (!std::isfinite(time) || !std::isfinite(start) || !std::isfinite(end))
        return false;
    // A start beyond the end is pulled down to it: 50 and 20 become 20 and 20, which means no fog.
    FogKey key{std::clamp(time, 0.0f, 1.0f), std::min(start, end), end, red, green, blue};
    auto at = m_fogKeys.begin();
    for (; at != m_fogKeys.end(); ++at) {
        if (at->time == key.time)
            return false;
        if (at->time > key.time)
            break;
    }
    m_fogKeys.insert(at, key);
    // A zero step makes the change show at once and not glide in.
    UpdateFog(0);
    return true;
}

bool BaseWeatherManager::RemoveFogKey(float time)
{
    // The match is exact, so the time must be the stored one, after the clamping in AddFogKey.
    auto at = std::find_if(m_fogKeys.begin(), m_fogKeys.end(), [time](const FogKey& k) { return k.time == time; });
    if (at == m_fogKeys.end())
        return false;
    m_fogKeys.erase(at);
    UpdateFog(0);
    return true;
}

void BaseWeatherManager::ClearFogKeys()
{
    m_fogKeys.clear();
    UpdateFog(0);
}

// Works out the fog the current time of day asks for, without smoothing; UpdateFog moves the
// visible fog towards it.
void BaseWeatherManager::EvaluateFogKeys()
{
    // Kept because an override must survive this call: the distances are put back below, while the
    // colour still follows the keys.
    const FogKey saved = m_targetFog;
    if (m_fogKeys.empty()) {
        m_targetFog = FogKey{0.0f, 0.0f, 0.0f, 255, 255, 255};
    } else if (m_fogKeys.size() == 1) {
        m_targetFog = m_fogKeys.front();
    } else {
        const KeySpan s = FindKeysAround(m_fogKeys, m_timeOfDay);
        const FogKey& a = m_fogKeys[s.prev];
        const FogKey& b = m_fogKeys[s.next];
        // Straight interpolation: from 100 to 200 at a fraction of 0.25 gives 125.
        m_targetFog.start = a.start + (b.start - a.start) * s.fraction;
        m_targetFog.end = a.end + (b.end - a.end) * s.fraction;
        // Without fog between the keys the colour stays as it was.
        if (m_targetFog.IsFogOn()) {
            m_targetFog.red = Channel(a.red, b.red, s.fraction);
            m_targetFog.green = Channel(a.green, b.green, s.fraction);
            m_targetFog.blue = Channel(a.blue, b.blue, s.fraction);
        }
    }
    if (m_fogOverride) {
        m_targetFog.start = saved.start;
        m_targetFog.end = saved.end;
    }
    // Holds the rule that the start is not beyond the end, also for distances that an override put
    // back.
    if (m_targetFog.start > m_targetFog.end)
        m_targetFog.start = m_targetFog.end;
}

void BaseWeatherManager::UpdateFog(uint32_t deltaMs)
{
    EvaluateFogKeys();
    FogKey& current = m_currentFog;
    // Reset leaves a start of -1 as a mark that there is no current fog yet. The target is then
    // taken over at once, colour included, and nothing fades in from the old sky.
    if (current.start < 0.0f) {
        current = m_targetFog;
        m_fogColor = ColourOf(m_targetFog);
    }
    const float seconds = float(deltaMs) * 0.001f;
    const float step = seconds * kFogDistanceSpeed;
    // A step of zero means jump, which the calls that change keys use. A running frame moves each
    // distance by at most kFogDistanceSpeed per second.
    if (seconds == 0.0f) {
        current = m_targetFog;
    } else {
        if (current.start > current.end)
            current.start = current.end;
        Approach(current.start, m_targetFog.start, step);
        Approach(current.end, m_targetFog.end, step);
        // These bytes jump straight to the target; the colour the scene gets is smoothed
        // separately in m_fogColor.
        current.red = m_targetFog.red;
        current.green = m_targetFog.green;
        current.blue = m_targetFog.blue;
    }
    // The two distances move independently, so the start can pass the end on the way and is held
    // back.
    if (current.start > current.end)
        current.start = current.end;
    if (!m_scene)
        return;
    // The distances are still passed on, but the smoothed colour stands still while there is no
    // fog to see.
    if (!current.IsFogOn() || !m_fogEnabled) {
        m_scene->SetFog(0, current.start, current.end);
        return;
    }
    // Each call closes a fixed share of the gap, whatever deltaMs is, so the colour nears its
    // target by ever smaller steps.
    matColorLerp(m_fogColor, ColourOf(m_targetFog), kFogColourShare, m_fogColor);
    m_scene->SetFogColor(m_fogColor);
    m_scene->SetFog(1, current.start, current.end);
}

// White stands in when there is no scene or its fog is off.
matColor BaseWeatherManager::GetFogColor() const
{
    if (m_scene && m_scene->GetFogEnabled())
        return m_scene->GetFogColor();
    return matColor(1.0f, 1.0f, 1.0f, 1.0f);
}

// Tells the scene at once without waiting for the next update; later updates read m_fogEnabled and
// keep to it.
void BaseWeatherManager::SetFogEnabled(bool enabled)
{
    m_fogEnabled = enabled;
    if (m_scene)
        m_scene->SetFog(enabled && m_currentFog.IsFogOn() ? 1 : 0, m_currentFog.start, m_currentFog.end);
}

// Sets only the target, so a running update glides towards the new distances. EvaluateFogKeys
// carries them from call to call while the override is on.
void BaseWeatherManager::EnableFogOverride(float density)
{
    m_targetFog.start = 0.0f;
    m_targetFog.end = ComputeFogEndDistance(0.0f, density);
    m_fogOverride = true;
}

// The old sky goes before the file is read, so a load that fails leaves an empty sky and not the
// previous one.
void BaseWeatherManager::LoadSkydata(const std::string& fileName)
{
    Reset();
    Skydata data;
    if (!data.Load(fileName))
        return;
    CreateSkyLayersFromSkydata(data);
    CreateGlobalLightsFromSkydata(data);
    AddFogKeysFromSkydata(data);
}

void BaseWeatherManager::AddFogKeysFromSkydata(const Skydata& data)
{
    for (const FogKeyFrame& key : data.GetFogFrames()) {
        const matColorInt c = key.GetColor();
        // A key with a time already taken is refused by AddFogKey and dropped without notice, so
        // the first one stays.
        AddFogKey(key.GetTime(), key.GetStartDist(), key.GetEndDist(), c.GetRed(), c.GetGreen(), c.GetBlue());
    }
}

// Layers take their own lights with them, and the last call removes the rest, such as the global
// ones. The scene's fog is not touched here, but the negative distances make the next fog update
// start afresh.
void BaseWeatherManager::Reset()
{
    RemoveAllLayers();
    m_fogKeys.clear();
    m_currentFog.start = -1.0f;
    m_currentFog.end = -1.0f;
    DestroyAllSkyLights();
}

void BaseWeatherManager::PaintBackground(gfxView& view)
{
    if (m_scene && m_scene->GetFogEnabled()) {
        const matColor c = m_scene->GetFogColor();
        // The clear colour is opaque, whatever alpha the fog colour has.
        const uint32_t packed = matColorInt(Byte(c.r), Byte(c.g), Byte(c.b), 255).value;
        // Setting it again would only clear the background's texture again.
        if (!m_backgroundPainted || packed != m_backgroundColour || !view.IsBackgroundEnabled() ||
            view.GetClearColour() != packed)
            view.SetBackgroundColour(packed, true);
        m_backgroundPainted = true;
        m_backgroundColour = packed;
    } else if (m_backgroundPainted) {
        // Cleared only if it was painted here, so a background set elsewhere is left alone while
        // there is no fog.
        view.ClearBackground();
        m_backgroundPainted = false;
    }
}

// --- WeatherManager and its script object ---------------------------------

WeatherManager::WeatherManager(WorldSceneManager* scene) : BaseWeatherManager(scene)
{
    SetElapsed(timeGetTime());
    // Script calls reach this object by its address, which is registered here and withdrawn in the
    // destructor.
    TrackPyCPPNative(this);
}

WeatherManager::~WeatherManager()
{
    // A script that kept the object gets errors from now on.
    ForgetPyCPPNative(this);
    // Drops only the manager's own reference; the object itself lives on while a script still
    // holds one.
    Py_XDECREF(m_scriptObject);
    m_scriptObject = nullptr;
}

namespace {

// Callers return nullptr right after a null from here, and Python requires an exception to be set
// by then.
WeatherManager* Receiver(PyObject* self)
{
    return static_cast<WeatherManager*>(GetPyCPPObjectPointerOfType(self, "WeatherManager"));
}

// The null result lets callers return this call directly. The format must hold exactly one %s for
// the name.
PyObject* LayerError(const char* format, const char* name)
{
    PyErr_Format(PyExc_RuntimeError, format, name);
    return nullptr;
}

PyObject* PySetSkyLayer(PyObject* self, PyObject* args)
{
    int id = 0;
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "is:SetSkyLayer", &id, &name))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    gfxBody* body = BaseWeatherManager::BindLayerBody(name);
    if (!body)
        return LayerError("failed to create sky layer body: %s", name);
    if (!weather->CreateSkyLayer(id, body)) {
        // CreateSkyLayer refused the id, so the body is still owned here.
        delete body;
        return LayerError("failed to create sky layer: %s", name);
    }
    Py_RETURN_NONE;
}

PyObject* PyCreateSkyLayer(PyObject* self, PyObject* args)
{
    int id = 0;
    const char* name = nullptr;
    unsigned char adjustAnim = 0, adjustAnimByRot = 0;
    float rotsPerDay = 0.0f, ax = 0.0f, ay = 0.0f, az = 0.0f, w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    // The b format writes one unsigned char and raises an error outside 0 to 255, so the flags
    // must be declared as unsigned char.
    if (!PyArg_ParseTuple(args, "isbbffffffff:CreateSkyLayer", &id, &name, &adjustAnim, &adjustAnimByRot, &rotsPerDay,
                          &ax, &ay, &az, &w, &x, &y, &z))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    gfxBody* body = BaseWeatherManager::BindLayerBody(name);
    if (!body)
        return LayerError("failed to create sky layer: %s", name);
    if (!weather->CreateSkyLayer(id, body)) {
        delete body;
        return LayerError("failed to create sky layer: %s", name);
    }
    // The layer was made just above, so these calls find it and their results are not checked.
    weather->SetLayerAdjustFlags(id, adjustAnim != 0, adjustAnimByRot != 0);
    weather->SetLayerRotationSpeed(id, rotsPerDay);
    weather->SetLayerRotationAxis(id, ax, ay, az);
    weather->SetLayerOrientation(id, w, x, y, z);
    Py_RETURN_NONE;
}

PyObject* PyAddLayerAlphaKey(PyObject* self, PyObject* args)
{
    int id = 0;
    float time = 0.0f, alpha = 0.0f;
    if (!PyArg_ParseTuple(args, "iff:AddLayerAlphaKey", &id, &time, &alpha))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    // An unknown layer or a refused key raises nothing; the script gets None either way.
    weather->AddLayerAlphaKey(id, time, alpha);
    Py_RETURN_NONE;
}

PyObject* PyAddLayerOffsetKey(PyObject* self, PyObject* args)
{
    int id = 0;
    float time = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    if (!PyArg_ParseTuple(args, "iffff:AddLayerOffsetKey", &id, &time, &x, &y, &z))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    weather->AddLayerOffsetKey(id, time, x, y, z);
    Py_RETURN_NONE;
}

PyObject* PySetLengthOfDay(PyObject* self, PyObject* args)
{
    int milliseconds = 0;
    if (!PyArg_ParseTuple(args, "i:SetLengthOfDay", &milliseconds))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    weather->SetLengthOfDay(uint32_t(milliseconds));
    Py_RETURN_NONE;
}

PyObject* PySetCurrentDate(PyObject* self, PyObject* args)
{
    int day = 0;
    float time = 0.0f;
    if (!PyArg_ParseTuple(args, "if:SetCurrentDate", &day, &time))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    // Only a NaN or infinite time raises an error. A time such as 1.5 passes and turns into the
    // next day on the following update.
    if (!weather->SetCurrentDate(day, time)) {
        PyErr_SetString(PyExc_RuntimeError, "the time of day is not a finite number");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* PyAddFogKey(PyObject* self, PyObject* args)
{
    float time = 0.0f, density = 0.0f;
    unsigned char red = 0, green = 0, blue = 0;
    // The B format does not check for overflow, unlike b: a colour of 300 arrives as 44.
    if (!PyArg_ParseTuple(args, "ffBBB:AddFogKey", &time, &density, &red, &green, &blue))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    // Scripts give a density in place of distances: the fog starts at 0 and the end is worked out
    // from the density. A second key at the same time is ignored without an error.
    weather->AddFogKey(time, 0.0f, ComputeFogEndDistance(0.0f, density), red, green, blue);
    Py_RETURN_NONE;
}

PyObject* PyEnableFogOverride(PyObject* self, PyObject* args)
{
    float density = 0.0f;
    if (!PyArg_ParseTuple(args, "f:EnableFogOverride", &density))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    weather->EnableFogOverride(density);
    Py_RETURN_NONE;
}

PyObject* PyDisableFogOverride(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":DisableFogOverride"))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    weather->DisableFogOverride();
    Py_RETURN_NONE;
}

PyObject* PyReset(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":RemoveAllSkyLayers"))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    // Clears the lights and fog keys as well as the layers.
    weather->Reset();
    Py_RETURN_NONE;
}

PyObject* PyCreateSkyLight(PyObject* self, PyObject* args)
{
    int layerId = 0;
    unsigned char flare = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (!PyArg_ParseTuple(args, "ibfff:CreateSkyLight", &layerId, &flare, &x, &y, &z))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    // Lights made by scripts are directional here and do not cast shadows. The id returned below
    // is the one AddLightColorKey expects.
    const int32_t id = weather->CreateSkyLight(layerId, flare != 0, false, false);
    SkyLight* light = weather->FindSkyLight(id);
    if (id < 0 || !light) {
        PyErr_Format(PyExc_RuntimeError, "failed to create light for layer %d", layerId);
        return nullptr;
    }
    light->SetBaseDirection(matVector3(x, y, z));
    return PyLong_FromLong(id);
}

PyObject* PyAddLightColorKey(PyObject* self, PyObject* args)
{
    int unused1 = 0, lightId = 0, unused7 = 0, colour = 0, unused9 = 0;
    float time = 0.0f, unused4 = 0.0f, intensity = 0.0f, unused6 = 0.0f;
    unsigned char flags = 0;
    // Ten arguments are read to keep the script's call form, but only the light id, time,
    // intensity, colour and flags are used.
    if (!PyArg_ParseTuple(args, "iiffffiiib:AddLightColorKey", &unused1, &lightId, &time, &unused4, &intensity,
                          &unused6, &unused7, &colour, &unused9, &flags))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    SkyLight* light = weather->FindSkyLight(lightId);
    // An unknown light id is passed over and the script gets None, not an error.
    if (!light)
        Py_RETURN_NONE;
    LightKeyFrame key;
    key.SetTime(time);
    key.SetAIntensity(1.0f);
    key.SetDIntensity(1.0f);
    key.SetSIntensity(1.0f);
    key.SetShadowOpacity(1.0f);
    // Made unsigned so that the shifts are well defined for a colour that arrives as a negative
    // int.
    const uint32_t rgb = uint32_t(colour);
    const float scale = std::isfinite(intensity) ? intensity : 0.0f;
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. 0xFF8000 at intensity 0.5
    // gives about 0.5, 0.251 and 0. A non-finite intensity gives black.
    key.SetDiffuseColorValue(matColor(float((rgb >> 16) & 0xFF) / 255.0f * scale,
                                      float((rgb >> 8) & 0xFF) / 255.0f * scale, float(rgb & 0xFF) / 255.0f * scale,
                                      1.0f));
    // A directional light always gets type 3. For a hemispheric one the flags choose: below 128
    // gives 1, from 128 up gives 2.
    key.SetType(light->IsHemispheric() ? (flags < 128 ? 1 : 2) : 3);
    light->AddColorKeyFrame(key);
    Py_RETURN_NONE;
}

PyObject* PyCreateGlobalLight(PyObject* self, PyObject* args)
{
    unsigned char flare = 0, hemispheric = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (!PyArg_ParseTuple(args, "bfffb:CreateGlobalLight", &flare, &x, &y, &z, &hemispheric))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
    const int32_t id = weather->CreateSkyLight(-1, flare != 0, false, hemispheric != 0);
    SkyLight* light = weather->FindSkyLight(id);
    if (id < 0 || !light) {
        PyErr_SetString(PyExc_RuntimeError, "failed to create global light");
        return nullptr;
    }
    // A hemispheric light ignores the direction, though the script still has to pass one.
    if (!light->IsHemispheric())
        light->SetBaseDirection(matVector3(x, y, z));
    return PyLong_FromLong(id);
}

// Python reads this table up to the all-null entry and keeps pointers into it, so it must end that
// way and live as long as the program.
PyMethodDef g_methods[] = {
    {"SetSkyLayer", PySetSkyLayer, METH_VARARGS, nullptr},
    {"SetLengthOfDay", PySetLengthOfDay, METH_VARARGS, nullptr},
    {"SetCurrentDate", PySetCurrentDate, METH_VARARGS, nullptr},
    {"CreateSkyLayer", PyCreateSkyLayer, METH_VARARGS, nullptr},
    {"CreateSkyLight", PyCreateSkyLight, METH_VARARGS, nullptr},
    {"AddLightColorKey", PyAddLightColorKey, METH_VARARGS, nullptr},
    {"AddLayerAlphaKey", PyAddLayerAlphaKey, METH_VARARGS, nullptr},
    {"AddLayerOffsetKey", PyAddLayerOffsetKey, METH_VARARGS, nullptr},
    {"AddFogKey", PyAddFogKey, METH_VARARGS, nullptr},
    {"EnableFogOverride", PyEnableFogOverride, METH_VARARGS, nullptr},
    {"DisableFogOverride", PyDisableFogOverride, METH_VARARGS, nullptr},
    {"Reset", PyReset, METH_VARARGS, nullptr},
    {"CreateGlobalLight", PyCreateGlobalLight, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* WeatherManager::GetScriptMethods() { return g_methods; }

// The caller gets a reference of its own and has to drop it. The manager keeps another from the
// first call until its destructor, and a failed creation is tried again on the next call.
PyObject* WeatherManager::GetScriptObject()
{
    if (!m_scriptObject) {
        m_scriptObject = CreatePyCPPObject(this, "WeatherManager", g_methods, nullptr);
        if (!m_scriptObject)
            return nullptr;
    }
    Py_INCREF(m_scriptObject);
    return m_scriptObject;
}

}  // namespace Morvane
