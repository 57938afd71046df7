/*
 * Turns a list of regions into one target state and moves the client's sky, environment map,
 * ambient sound, music and region name to it. Scripts come in through the method table at the end,
 * whose functions read tuples into regions and call Transition. That keeps the old target as the
 * current state, merges the new one and then runs the five steps. The sky step decides by the file
 * names it remembers for lights, layers and fog; the other steps compare the two states, so both
 * must be complete before the first step runs.
 */
#include "client/mv/gameclient/regionmanagerclient.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/musicmanager.h"
#include "client/mv/gameclient/sysentity.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/mvmain/pycppobject.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "shared/mv/util/errorreport.h"

#include <Python.h>

// One region without flags sets no property, so the steps see an empty target: the weather manager
// is reset, a named environment map gives way to the default, the ambient sound stops and the
// default music becomes 0. The switch goes on first, because with it off the sky step returns
// before it reaches the weather manager.
void RegionManager::Reset()
{
    SetTransitionSky(true);
    Transition(std::vector<Region>(1), true);
}

void RegionManager::Transition(const std::vector<Region>& regions, bool instant)
{
    // The old target has to be saved before it is wiped, since the steps find out what changed by
    // comparing the two.
    m_current = m_target;
    m_target = Region();
    m_skyList.clear();
    for (const Region& region : regions) {
        if (region.flags & kSky) {
            m_target.flags |= kSky;
            m_skyList.push_back(region.skyFile);
        }
        // Claims a property for this region if it has the bit and no earlier region claimed it.
        // With A (flags 0x8, music 3) before B (flags 0xC, music 5, sound 9), A gives music 3, B
        // still gives sound 9, and the target ends with flags 0xC.
        const auto take = [&](int32_t bit) {
            if ((m_target.flags & bit) || !(region.flags & bit))
                return false;
            m_target.flags |= bit;
            return true;
        };
        if (take(kEnvironmentMap))
            m_target.environmentMap = region.environmentMap;
        if (take(kAmbientSound))
            m_target.ambientSoundId = region.ambientSoundId;
        if (take(kMusic))
            m_target.musicId = region.musicId;
        if (take(kDisplayName))
            m_target.displayName = region.displayName;
    }
    // The merged target belongs to no single region, so its id stays 0 and its name empty.
    TransitionSky(instant);
    TransitionEnvironmentMap(instant);
    TransitionAmbientSound(instant);
    TransitionMusic(instant);
    DisplayRegionName(instant);
}

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/regionmanagerclient";
const char kDefaultEnvironmentMap[] = "Env1.dds";
constexpr float kAmbientFadeMs = 5000.0f;

// The settings of environment maps: mipmapped cube textures.
bool LoadEnvironmentMap(effTexture& texture, const std::string& name)
{
    effTextureContext context;
    context.Flags = effTextureFlags::CubeTexture | effTextureFlags::Mipmapped;
    context.NormalMapAmplitude = 5.0f;
    // A zero result alone is not enough: the texture must also report itself valid before a caller
    // may use it.
    return texture.Load(&context, assId(name.c_str())) == 0 && texture.IsValid();
}

}  // namespace

RegionManagerClient::RegionManagerClient()
{
    TrackPyCPPNative(this);
}

// The sound is stopped rather than faded, and an empty texture takes the place of the region's
// map. Both are reached through pointers that may be null by now, so each is tested first.
RegionManagerClient::~RegionManagerClient()
{
    ForgetPyCPPNative(this);
    // Released while the audio manager lives (the client deletes it later).
    if (AudioManager::GetSingletonPtr())
        EndAmbientSound(true);
    // The global effect would keep the last map past the texture system's end.
    if (effGlobalEffect* global = effGlobalEffect::Get())
        global->SetGlobalEnvTexture(effTexture());
}

void RegionManagerClient::TransitionSky(bool instant)
{
    // With the switch off the weather manager is left as it is. The names are forgotten so that
    // the first transition after the switch goes on again builds its sky anew and does not match a
    // name from before.
    if (!m_transitionSky) {
        m_appliedLightsSky.clear();
        m_appliedLayersSky.clear();
        m_appliedFogSky.clear();
        return;
    }
    BaseWeatherManager* weather = BaseWeatherManager::Get();
    // Transition sets the flag and fills the list together; testing both also covers a direct call
    // of this public method.
    if (!(m_target.flags & kSky) || m_skyList.empty()) {
        if (weather) {
            weather->Reset();
            weather->ClearFogKeys();
        }
        m_appliedLightsSky.clear();
        m_appliedLayersSky.clear();
        m_appliedFogSky.clear();
        return;
    }
    // The first description in the list that has global lights gives the
    // lights, the first with layers the layers, the first with fog keys the
    // fog; those in use stay without being built again.
    bool lightsDone = false;
    bool layersDone = false;
    bool fogDone = false;
    // The three parts are settled independently. If the first file has only fog and the second has
    // lights, layers and fog, the fog comes from the first and the lights and layers from the
    // second.
    for (const std::string& name : m_skyList) {
        // A region can carry the sky flag with an empty file name. If the list holds nothing else,
        // no part gets done and the code after the loop removes all three.
        if (name.empty())
            continue;
        Skydata data;
        // Loading comes before the comparison with the names in use, so a file that fails here
        // cannot keep its parts: they go to a later file or are removed after the loop.
        if (!data.Load(name)) {
            ReportErrorOrAbort(LEVEL_WARNING, "Morvane::RegionManagerClient::TransitionSky",
                               ("RegionManagerClient::TransitionSky couldn't import sky file " + name).c_str(),
                               kSource, __LINE__);
            continue;
        }
        if (!lightsDone && name == m_appliedLightsSky) {
            lightsDone = true;
        } else if (!lightsDone && !data.GetGlobalLights().GetLights().empty()) {
            if (weather) {
                // The old lights fade into the new ones over the same window.
                const bool fade = !m_appliedLightsSky.empty() && !instant;
                // The old lights are told to fade before the new ones are created, and the new
                // ones to fade in after that. With no earlier sky there is nothing to fade from,
                // so the first lights appear directly.
                if (fade)
                    weather->FadeOutGlobalLights();
                else if (!m_appliedLightsSky.empty())
                    weather->RemoveLightsOfLayer(-1);
                weather->CreateGlobalLightsFromSkydata(data);
                if (fade)
                    weather->FadeInGlobalLights();
            }
            m_appliedLightsSky = name;
            lightsDone = true;
        }
        if (!layersDone && name == m_appliedLayersSky) {
            layersDone = true;
        } else if (!layersDone && !data.GetSkyLayers().empty()) {
            if (weather) {
                // The old sky fades into the new one over the same window.
                const bool fade = !m_appliedLayersSky.empty() && !instant;
                if (fade)
                    weather->FadeOutLayers();
                else if (!m_appliedLayersSky.empty())
                    weather->RemoveAllLayers();
                weather->CreateSkyLayersFromSkydata(data);
                if (fade)
                    weather->FadeInLayers();
            }
            m_appliedLayersSky = name;
            layersDone = true;
        }
        if (!fogDone && name == m_appliedFogSky) {
            fogDone = true;
        } else if (!fogDone && !data.GetFogFrames().empty()) {
            if (weather) {
                // Fog has no fade. The old keys go first so that the keys of two files never mix.
                if (!m_appliedFogSky.empty())
                    weather->ClearFogKeys();
                weather->AddFogKeysFromSkydata(data);
            }
            m_appliedFogSky = name;
            fogDone = true;
        }
    }
    // Parts that no file supplied are taken away at once, even when the transition is not instant.
    // Clearing the name lets a later transition build the same file again.
    if (!lightsDone) {
        if (weather)
            weather->RemoveLightsOfLayer(-1);
        m_appliedLightsSky.clear();
    }
    if (!layersDone) {
        if (weather)
            weather->RemoveAllLayers();
        m_appliedLayersSky.clear();
    }
    if (!fogDone) {
        if (weather && !m_appliedFogSky.empty())
            weather->ClearFogKeys();
        m_appliedFogSky.clear();
    }
}

void RegionManagerClient::TransitionEnvironmentMap(bool)
{
    // Only the names are compared, and an empty name stands for the default map. Two regions
    // without a map in a row therefore load nothing.
    if (m_current.environmentMap == m_target.environmentMap)
        return;
    const std::string name = m_target.environmentMap.empty() ? kDefaultEnvironmentMap : m_target.environmentMap;
    effTexture texture;
    if (!LoadEnvironmentMap(texture, name)) {
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::RegionManagerClient::TransitionEnvironmentMap",
                           "Couldn't initialize the texture stored for m_curRegion::m_EnvironmentMap", kSource,
                           __LINE__);
        // The failed texture is emptied before it is used again for the default map. If that fails
        // too, the global effect keeps the map it has.
        texture.Reset();
        if (!LoadEnvironmentMap(texture, kDefaultEnvironmentMap)) {
            ReportErrorOrAbort(LEVEL_WARNING, "Morvane::RegionManagerClient::TransitionEnvironmentMap",
                               "Couldn't initialize Env1.dds stored for m_curRegion::m_EnvironmentMap", kSource,
                               __LINE__);
            return;
        }
    }
    if (effGlobalEffect* global = effGlobalEffect::Get())
        global->SetGlobalEnvTexture(texture);
}

// Gives up the one reference this class holds. The member is cleared before Release, so it never
// points at a sound whose reference is already gone. Without a sound the call does nothing.
void RegionManagerClient::EndAmbientSound(bool instant)
{
    if (!m_ambientSound)
        return;
    if (instant)
        m_ambientSound->Stop();
    else
        m_ambientSound->FadeOut(kAmbientFadeMs);
    AudioBase* sound = m_ambientSound;
    m_ambientSound = nullptr;
    sound->Release();
}

void RegionManagerClient::TransitionAmbientSound(bool instant)
{
    const bool wanted = (m_target.flags & kAmbientSound) && m_target.ambientSoundId != 0;
    // Moving between regions with the same sound leaves it playing instead of starting it over. An
    // id of 0 counts as no sound, even with the flag set.
    if (wanted && m_current.ambientSoundId == m_target.ambientSoundId)
        return;
    EndAmbientSound(instant);
    if (!wanted)
        return;
    AudioManager* audio = AudioManager::GetSingletonPtr();
    utlRefHandle<AudioBase> sound;
    if (audio)
        sound = audio->CreateAudioRequest(uint32_t(m_target.ambientSoundId));
    if (!sound.IsValid()) {
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::RegionManagerClient::TransitionAmbientSound",
                           "Couldn't get the Ambient Sound for this Region", kSource, __LINE__);
        return;
    }
    // The local handle gives up its reference when this function returns, so the raw member needs
    // one of its own, which EndAmbientSound releases.
    m_ambientSound = sound.Get();
    m_ambientSound->Acquire();
    m_ambientSound->Play(kAmbientFadeMs);
}

// The music manager holds the one copy of the switch between defaults.
void RegionManagerClient::TransitionMusic(bool instant)
{
    // The flags matter as well as the ids: a region with music 0 and a region without music both
    // hold id 0 but are not the same state. Two states without music go on to the call below,
    // which then passes 0 again.
    if ((m_target.flags & kMusic) && (m_current.flags & kMusic) && m_current.musicId == m_target.musicId)
        return;
    if (MusicManager* music = MusicManager::Get())
        music->SetDefaultMusic((m_target.flags & kMusic) ? uint32_t(m_target.musicId) : 0u, instant);
}

void RegionManagerClient::DisplayRegionName(bool)
{
    // An empty name is sent too when the player leaves a named region. Without an entity manager
    // there is nobody to queue the call for.
    if (m_current.displayName == m_target.displayName || !EntityManager::Get())
        return;
    // Printing also clears the Python error, which would otherwise stay pending and surface in
    // some unrelated call.
    if (!EntityManager::Queue(ClientGameUIManagerId, 0, "DisplayRegionName", "(s)", m_target.displayName.c_str()) &&
        PyErr_Occurred())
        PyErr_Print();
}

namespace {

// CreateScriptObject wraps a RegionManagerClient pointer, so the cast must name that same class
// and not one of its bases. On null the callers return null without an error of their own, so they
// count on the lookup to have set one.
RegionManagerClient* Receiver(PyObject* self)
{
    return static_cast<RegionManagerClient*>(GetPyCPPObjectPointer(self));
}

PyObject* PyReset(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":Reset"))
        return nullptr;
    RegionManagerClient* regions = Receiver(self);
    if (!regions)
        return nullptr;
    regions->Reset();
    Py_RETURN_NONE;
}

// PyLong_AsLong returns -1 both for the number -1 and for a failure; only a pending error tells
// them apart. The error is cleared because a bad item merely drops its region.
bool IntItem(PyObject* tuple, Py_ssize_t i, int32_t& out)
{
    const long value = PyLong_AsLong(PyTuple_GET_ITEM(tuple, i));
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = int32_t(value);
    return true;
}

// UTF-8, so that the display name goes back to the scripts as it came.
bool TextItem(PyObject* tuple, Py_ssize_t i, std::string& out)
{
    // Bytes are copied as they are and text as UTF-8, both with their length, so embedded zeros
    // survive. The buffer belongs to the Python object, hence the copy while the caller still
    // holds the tuple.
    PyObject* item = PyTuple_GET_ITEM(tuple, i);
    if (PyBytes_Check(item)) {
        out.assign(PyBytes_AS_STRING(item), size_t(PyBytes_GET_SIZE(item)));
        return true;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
    if (!text) {
        PyErr_Clear();
        return false;
    }
    out.assign(text, size_t(size));
    return true;
}

// A region from a tuple of exactly seven items: id, flags, ambient sound,
// music, environment map, sky file, display name.
bool ReadRegion(PyObject* item, RegionManager::Region& region)
{
    // Each item must have the right type, even one whose flag is not set. A tuple (7, 9, 0, 3, "",
    // "a", "") has flags 0x1 and 0x8, so only sky file "a" and music 3 count in the merge. On
    // false the region may be half filled and must be dropped.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 7)
        return false;
    return IntItem(item, 0, region.id) && IntItem(item, 1, region.flags) && IntItem(item, 2, region.ambientSoundId) &&
           IntItem(item, 3, region.musicId) && TextItem(item, 4, region.environmentMap) &&
           TextItem(item, 5, region.skyFile) && TextItem(item, 6, region.displayName);
}

PyObject* PyTransition(PyObject* self, PyObject* args)
{
    int unused = 0;
    PyObject* list = nullptr;
    if (!PyArg_ParseTuple(args, "iO:Transition", &unused, &list))
        return nullptr;
    RegionManagerClient* manager = Receiver(self);
    if (!manager)
        return nullptr;
    if (!PyList_Check(list))
        Py_RETURN_NONE;
    std::vector<RegionManager::Region> regions;
    // The size is read again on each pass, because the list may shrink while an item is being
    // read.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        RegionManager::Region region;
        // Reading a number may run script code that empties the list: the
        // tuple is held while it is read.
        PyObject* item = PyList_GET_ITEM(list, i);
        Py_INCREF(item);
        const bool read = ReadRegion(item, region);
        Py_DECREF(item);
        if (read)
            regions.push_back(std::move(region));
    }
    // A list without one readable region changes nothing; going back to the empty state is the job
    // of Reset.
    if (!regions.empty())
        manager->Transition(regions, false);
    Py_RETURN_NONE;
}

// Sets the switch only. The sky itself changes with the next transition.
PyObject* PySetTransSky(PyObject* self, PyObject* args)
{
    int on = 0;
    if (!PyArg_ParseTuple(args, "i:SetTransSky", &on))
        return nullptr;
    RegionManagerClient* regions = Receiver(self);
    if (!regions)
        return nullptr;
    regions->SetTransitionSky(on != 0);
    Py_RETURN_NONE;
}

// Python keeps pointers into this table, so it must outlive the script objects made from it. The
// null entry marks its end.
PyMethodDef g_methods[] = {
    {"Reset", PyReset, METH_VARARGS, nullptr},
    {"Transition", PyTransition, METH_VARARGS, nullptr},
    {"SetTransSky", PySetTransSky, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* RegionManagerClient::CreateScriptObject()
{
    return CreatePyCPPObject(this, "RegionManager", g_methods, nullptr);
}

PyMethodDef* RegionManagerClient::GetScriptMethods()
{
    return g_methods;
}

}  // namespace Morvane
