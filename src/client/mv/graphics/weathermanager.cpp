#include "client/mv/graphics/weathermanager.h"

#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/mvmain/pycppobject.h"
#include "compat/win32/clock.h"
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

matColor ColourOf(const FogKey& fog)
{
    return matColor(float(fog.red) / 255.0f, float(fog.green) / 255.0f, float(fog.blue) / 255.0f, 1.0f);
}

// Truncated toward zero, as the keys' channels are.
uint8_t Channel(uint8_t from, uint8_t to, float fraction)
{
    const float v = float(from) + (float(to) - float(from)) * fraction;
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// One smoothed distance towards its target by at most step.
void Approach(float& current, float target, float step)
{
    if (matIsNearlyEqual(current, target, kArrivedRelative, kArrivedAbsolute))
        return;
    const float diff = target - current;
    if (std::fabs(diff) < step)
        current = target;
    else
        current += diff > 0.0f ? step : -step;
}

uint8_t Byte(float channel) { return uint8_t(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

bool FogKey::IsFogOn() const { return !matIsNearlyEqual(start, end, kFogOnTolerance, kFogOnTolerance); }

BaseWeatherManager::BaseWeatherManager(WorldSceneManager* scene) : m_scene(scene) {}

BaseWeatherManager::~BaseWeatherManager() { m_fogKeys.clear(); }

void BaseWeatherManager::WrapClock()
{
    if (m_timeOfDay >= 0.0f && m_timeOfDay < 1.0f)
        return;
    // Whole days go to the day number, which stops at the ends of its range.
    const double days = std::floor(double(m_timeOfDay));
    m_timeOfDay = float(double(m_timeOfDay) - days);
    if (m_timeOfDay >= 1.0f)
        m_timeOfDay = 0.0f;
    m_day = matClampToInt(double(m_day) + days);
}

void BaseWeatherManager::Update(const matVector3& cameraPosition, uint32_t deltaMs)
{
    (void)cameraPosition;
    m_elapsed += deltaMs;
    if (m_lengthOfDay)
        m_timeOfDay += float(deltaMs) / float(m_lengthOfDay);
    WrapClock();
    UpdateFog(deltaMs);
}

bool BaseWeatherManager::SetCurrentDate(int32_t day, float timeOfDay)
{
    if (!std::isfinite(timeOfDay))
        return false;
    m_day = day;
    m_timeOfDay = timeOfDay;
    m_elapsed = 0;
    return true;
}

float BaseWeatherManager::GetFadeLength() const
{
    if (!m_lengthOfDay)
        return 0.0f;
    return std::clamp(kFadeMilliseconds / float(m_lengthOfDay), 0.0f, 1.0f);
}

bool BaseWeatherManager::AddFogKey(float time, float start, float end, uint8_t red, uint8_t green, uint8_t blue)
{
    if (!std::isfinite(time) || !std::isfinite(start) || !std::isfinite(end))
        return false;
    FogKey key{std::clamp(time, 0.0f, 1.0f), std::min(start, end), end, red, green, blue};
    auto at = m_fogKeys.begin();
    for (; at != m_fogKeys.end(); ++at) {
        if (at->time == key.time)
            return false;
        if (at->time > key.time)
            break;
    }
    m_fogKeys.insert(at, key);
    UpdateFog(0);
    return true;
}

bool BaseWeatherManager::RemoveFogKey(float time)
{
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

void BaseWeatherManager::EvaluateFogKeys()
{
    const FogKey saved = m_targetFog;
    if (m_fogKeys.empty()) {
        m_targetFog = FogKey{0.0f, 0.0f, 0.0f, 255, 255, 255};
    } else if (m_fogKeys.size() == 1) {
        m_targetFog = m_fogKeys.front();
    } else {
        const KeySpan s = FindKeysAround(m_fogKeys, m_timeOfDay);
        const FogKey& a = m_fogKeys[s.prev];
        const FogKey& b = m_fogKeys[s.next];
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
    if (m_targetFog.start > m_targetFog.end)
        m_targetFog.start = m_targetFog.end;
}

void BaseWeatherManager::UpdateFog(uint32_t deltaMs)
{
    EvaluateFogKeys();
    FogKey& current = m_currentFog;
    if (current.start < 0.0f) {
        current = m_targetFog;
        m_fogColor = ColourOf(m_targetFog);
    }
    const float seconds = float(deltaMs) * 0.001f;
    const float step = seconds * kFogDistanceSpeed;
    if (seconds == 0.0f) {
        current = m_targetFog;
    } else {
        if (current.start > current.end)
            current.start = current.end;
        Approach(current.start, m_targetFog.start, step);
        Approach(current.end, m_targetFog.end, step);
        current.red = m_targetFog.red;
        current.green = m_targetFog.green;
        current.blue = m_targetFog.blue;
    }
    if (current.start > current.end)
        current.start = current.end;
    if (!m_scene)
        return;
    if (!current.IsFogOn() || !m_fogEnabled) {
        m_scene->SetFog(0, current.start, current.end);
        return;
    }
    matColorLerp(m_fogColor, ColourOf(m_targetFog), kFogColourShare, m_fogColor);
    m_scene->SetFogColor(m_fogColor);
    m_scene->SetFog(1, current.start, current.end);
}

matColor BaseWeatherManager::GetFogColor() const
{
    if (m_scene && m_scene->GetFogEnabled())
        return m_scene->GetFogColor();
    return matColor(1.0f, 1.0f, 1.0f, 1.0f);
}

void BaseWeatherManager::SetFogEnabled(bool enabled)
{
    m_fogEnabled = enabled;
    if (m_scene)
        m_scene->SetFog(enabled && m_currentFog.IsFogOn() ? 1 : 0, m_currentFog.start, m_currentFog.end);
}

void BaseWeatherManager::EnableFogOverride(float density)
{
    m_targetFog.start = 0.0f;
    m_targetFog.end = ComputeFogEndDistance(0.0f, density);
    m_fogOverride = true;
}

void BaseWeatherManager::LoadSkydata(const std::string& fileName)
{
    Reset();
    Skydata data;
    if (data.Load(fileName))
        AddFogKeysFromSkydata(data);
}

void BaseWeatherManager::AddFogKeysFromSkydata(const Skydata& data)
{
    for (const FogKeyFrame& key : data.GetFogFrames()) {
        const matColorInt c = key.GetColor();
        AddFogKey(key.GetTime(), key.GetStartDist(), key.GetEndDist(), c.GetRed(), c.GetGreen(), c.GetBlue());
    }
}

void BaseWeatherManager::Reset()
{
    m_fogKeys.clear();
    m_currentFog.start = -1.0f;
    m_currentFog.end = -1.0f;
}

void BaseWeatherManager::PaintBackground(gfxView& view)
{
    if (m_scene && m_scene->GetFogEnabled()) {
        const matColor c = m_scene->GetFogColor();
        const uint32_t packed = matColorInt(Byte(c.r), Byte(c.g), Byte(c.b), 255).value;
        // Setting it again would only clear the background's texture again.
        if (!m_backgroundPainted || packed != m_backgroundColour || !view.IsBackgroundEnabled() ||
            view.GetClearColour() != packed)
            view.SetBackgroundColour(packed, true);
        m_backgroundPainted = true;
        m_backgroundColour = packed;
    } else if (m_backgroundPainted) {
        view.ClearBackground();
        m_backgroundPainted = false;
    }
}

// --- WeatherManager and its script object ---------------------------------

WeatherManager::WeatherManager(WorldSceneManager* scene) : BaseWeatherManager(scene)
{
    SetElapsed(timeGetTime());
    TrackPyCPPNative(this);
}

WeatherManager::~WeatherManager()
{
    // A script that kept the object gets errors from now on.
    ForgetPyCPPNative(this);
    Py_XDECREF(m_scriptObject);
    m_scriptObject = nullptr;
}

namespace {

WeatherManager* Receiver(PyObject* self)
{
    return static_cast<WeatherManager*>(GetPyCPPObjectPointerOfType(self, "WeatherManager"));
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
    if (!PyArg_ParseTuple(args, "ffBBB:AddFogKey", &time, &density, &red, &green, &blue))
        return nullptr;
    WeatherManager* weather = Receiver(self);
    if (!weather)
        return nullptr;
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
    weather->Reset();
    Py_RETURN_NONE;
}

PyMethodDef g_methods[] = {
    {"SetLengthOfDay", PySetLengthOfDay, METH_VARARGS, nullptr},
    {"SetCurrentDate", PySetCurrentDate, METH_VARARGS, nullptr},
    {"AddFogKey", PyAddFogKey, METH_VARARGS, nullptr},
    {"EnableFogOverride", PyEnableFogOverride, METH_VARARGS, nullptr},
    {"DisableFogOverride", PyDisableFogOverride, METH_VARARGS, nullptr},
    {"Reset", PyReset, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* WeatherManager::GetScriptMethods() { return g_methods; }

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
