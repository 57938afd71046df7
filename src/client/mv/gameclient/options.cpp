/*
 * Turns client settings into named options whose values are text, for the options screen and for
 * Python scripts. A table row describes each catalogue option; OptionItem finds its row by id and
 * reads or writes the user config through it, while derived classes also push the new value to the
 * engine, sound, mouse or display. Reading back runs the other way: UpdateFromEngine takes the
 * live state and sends it through SetCurrentValue. Changes that alter other options open a
 * RefreshScope, so nested changes end in a single screen refresh.
 */
#include "client/mv/gameclient/options.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/charconfig.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/gameclient/scripthooks.h"
#include "client/mv/gameclient/voicechatclient.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/mvmain/pycppobject.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/properties/proStringUtils.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/contract.h"

#include <Python.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Morvane {

// The kind decides how Store converts the text: Boolean, IntegerRange and Percentage are parsed
// first, Percentage is kept as a factor ("50" becomes 0.5), and Text is kept as written. Constant
// and Button have no stored value and read as empty. Resolution spans several config items, so its
// own class handles it.
enum class OptionKind { Text, Boolean, IntegerRange, Percentage, Constant, Button, Resolution };

// When an option may be changed.
enum class OptionRule {
    Never,
    Always,
    FullScreen,        // the display mode (a pending request first) is full screen
    Custom,            // the quality level is Custom
    CustomModeItem,    // the stored "Graphics" "Mode" is "Custom" (fallback "Low")
    DeferredActive,    // deferred lighting runs in the view
    DeferredSupported, // Custom, and the hardware has deferred lighting
    CustomDeferred,    // Custom, and deferred lighting runs
    CustomFloraOn,     // Custom, and flora is on
    SixtyFourBit,      // CustomDeferred, 64-bit targets and 512 MB or unknown video memory
};

// One catalogue row. The members from bit onward have defaults, so a row for an option that drives
// no engine feature can stop after its rule.
struct OptionSpec {
    const char* id;
    const char* className;
    OptionKind kind;
    const char* section;
    const char* item;
    const char* defaultValue;
    const char* validValues; // separated by '|'
    bool restart;
    OptionRule enabled;
    int bit = -1;        // the feature bit it drives
    bool bitOn = false;  // a set bit means the feature is on
    // The engine's bit is changed only while the quality level is Custom; the config item is
    // written at any level.
    bool customOnly = false;
    // A changed value asks for the whole options screen to be read back, because other options
    // depend on this one.
    bool refresh = false;
};

namespace {

using K = OptionKind;
using R = OptionRule;

// Rows are found by id, so their order is free except for the first, which Spec falls back on.
// Defaults are in the option's own units, not the stored ones: the gamma default "150" stands for
// a stored 1.25. For the numeric kinds validValues holds the two bounds, which are offered to the
// screen but not enforced by Store.
const OptionSpec kSpecs[] = {
    {"GREYSCALE", "OptionGreyScale", K::Constant, "", "", "", "", false, R::Never},
    {"MOUSE_INVERT", "OptionMouseInvert", K::Boolean, "Mouse", "InvertMouse", "false", "false|true", false, R::Always},
    {"HOLD_FOR_RADIAL", "OptionHoldForRadial", K::Boolean, "Client", "HoldForRadial", "true", "false|true", false,
     R::Always},
    {"HOLD_FOR_WALK", "OptionHoldForWalk", K::Boolean, "Client", "HoldForWalk", "false", "false|true", false,
     R::Never},
    {"MOUSE_LOOK_SENSITIVITY", "OptionMouseLookSensitivity", K::IntegerRange, "Client", "MouseLookSensitivity",
     "100", "0|300", false, R::Always},
    {"ACCEPT_PARTY_INVITES", "OptionAcceptInvites", K::Text, "Client", "AcceptInvites", "true", "false|true", false,
     R::Always},
    {"AUTO_LOOT_THRESHOLD", "OptionAutoLootThreshold", K::Text, "Client", "AutoLootThreshold", "Junk",
     "Junk|Normal|Uncommon|Rare|Epic", false, R::Always},
    {"STICKY_TARGETTING_DELAY", "OptionStickyTargetingDelay", K::IntegerRange, "Client", "StickyTargetingDelay",
     "1000", "0|10000", false, R::Always},
    {"LANGUAGE", "OptionLanguage", K::Text, "Client", "Language", "English", "English|French|German|Korean", true,
     R::Always},
    {"UI_TOOL_TIPS_DELAY", "OptionUIToolTipsDelay", K::IntegerRange, "Client", "UIToolTipsDelay", "50", "0|100",
     false, R::Never},
    {"ITEM_TOOL_TIPS_DELAY", "OptionItemToolTipsDelay", K::IntegerRange, "Client", "ItemToolTipsDelay", "50",
     "0|100", false, R::Never},
    {"UI_TOOL_TIPS_ENABLED", "OptionUIToolTipsEnabled", K::Boolean, "Client", "UIToolTipsEnabled", "true",
     "false|true", false, R::Never},
    {"AUTO_HIDE_TRAYS", "OptionAutoHideTrays", K::Boolean, "Client", "AutoHideTrays", "true", "false|true", false,
     R::Always},
    {"PLAYER_NAMES", "OptionPlayerNames", K::Boolean, "Client", "ShowPlayerNames", "true", "false|true", false,
     R::Never},
    {"PET_NAMES", "OptionPetNames", K::Boolean, "Client", "ShowPetNames", "true", "false|true", false, R::Never},
    {"NPC_NAMES", "OptionNPCNames", K::Boolean, "Client", "ShowNPCNames", "true", "false|true", false, R::Never},
    {"DAMAGE", "OptionDamage", K::Boolean, "Client", "ShowDamage", "true", "false|true", false, R::Never},
    {"PERIODIC_DAMAGE", "OptionPeriodicDamage", K::Boolean, "Client", "ShowPeriodicDamage", "true", "false|true",
     false, R::Never},
    {"CLAN_MEMBER_ALERTS", "OptionClanMemberAlert", K::Boolean, "Client", "ShowClanMemberAlert", "true",
     "false|true", false, R::Never},
    {"ENABLE_AUDIO", "OptionEnableAudio", K::Text, "Audio", "Enabled", "true", "false|true", true, R::Always},
    {"ENABLE_VOICE", "OptionEnableVoice", K::Boolean, "VoiceChat", "Enabled", "true", "false|true", true, R::Always},
    {"MASTER_VOLUME", "OptionMasterVolume", K::IntegerRange, "Audio", "MasterVolume", "75", "0|100", false,
     R::Always},
    {"MUSIC_VOLUME", "OptionMusicVolume", K::IntegerRange, "Audio", "MusicVolume", "75", "0|100", false, R::Always},
    {"SOUND_EFFECT_VOLUME", "OptionSoundEffectVolume", K::IntegerRange, "Audio", "SFXVolume", "75", "0|100", false,
     R::Always},
    {"VOICE_VOLUME", "OptionVoiceVolume", K::IntegerRange, "Audio", "VoiceVolume", "75", "0|100", false, R::Always},
    {"VIDEO_QUALITY", "OptionVideoQuality", K::Text, "Graphics", "Mode", "Normal",
     "Low|Normal|High|VeryHigh|Ultra|Maximum|Custom", false, R::Always},
    {"FULLSCREEN_RESOLUTION", "OptionFullScreenResolution", K::Resolution, "Client", "", "1024x768",
     "640x480|800x600|1024x768|1280x1024", false, R::FullScreen},
    {"FULLSCREEN", "OptionFullScreen", K::Text, "Client", "Fullscreen", "true", "false|true", false, R::Always},
    {"GAMMA", "OptionGamma", K::Percentage, "Graphics", "Gamma", "150", "0|500", false, R::FullScreen},
    {"ANTIALIASING", "OptionAntialiasing", K::Boolean, "Graphics", "Antialiasing", "true", "false|true", false,
     R::DeferredActive, 1},
    {"TEXTURE_DETAIL", "OptionTextureDetail", K::Constant, "", "", "High", "Low|Medium|High", false, R::Never},
    {"WATER_REFRACTION", "OptionWaterRefraction", K::Boolean, "Graphics", "Refractions", "true", "false|true", false,
     R::Custom, 11, false, true},
    {"FLORA", "OptionFlora", K::Boolean, "Graphics", "Flora", "true", "false|true", false, R::Always, 0, false, false,
     true},
    {"FLORA_DENSITY", "OptionFloraDensity", K::Percentage, "Graphics", "FloraDensity", "50", "0|100", false,
     R::CustomFloraOn},
    {"VIEW_DISTANCE", "OptionViewDistance", K::Percentage, "Graphics", "ViewDistance", "100", "0|100", false,
     R::Always},
    {"TERRAIN_QUALITY", "OptionTerrainQuality", K::Percentage, "Graphics", "TerrainQuality", "50", "0|100", false,
     R::CustomModeItem},
    {"DEFERRED_LIGHTING", "OptionDeferredLighting", K::Boolean, "Graphics", "DeferredLighting", "true", "false|true",
     false, R::DeferredSupported, 12, false, true, true},
    {"SPECULAR_LIGHTING", "OptionSpecularLighting", K::Boolean, "Graphics", "SpecularLighting", "true", "false|true",
     false, R::CustomDeferred, 16, false, true},
    {"STATIC_SHADOWS", "OptionStaticShadows", K::Boolean, "Graphics", "StaticShadows", "true", "false|true", false,
     R::CustomDeferred, 15, false, true},
    {"DYNAMIC_SHADOWS", "OptionDynamicShadows", K::Boolean, "Graphics", "DynamicShadows", "true", "false|true",
     false, R::CustomDeferred, 14, false, true},
    {"REAL_TIME_QUALITY_SCALING", "OptionRealTimeScaling", K::Boolean, "Graphics", "RealTimeQualityScaling", "false",
     "false|true", false, R::Always, 8},
    {"TEXTURE_QUALITY", "OptionTextureQuality", K::Text, "Graphics", "TextureQuality", "High", "Low|High", true,
     R::CustomModeItem, 7},
    {"GEOMETRY_QUALITY", "OptionGeometryQuality", K::Text, "Graphics", "GeometryQuality", "High", "Low|High", false,
     R::CustomModeItem, 6},
    {"64BIT_LIGHTING", "Option64BitLighting", K::Boolean, "Graphics", "64BitLighting", "true", "false|true", false,
     R::SixtyFourBit, 13, true, true},
    {"AUTOCONFIG", "OptionAutoConfig", K::Button, "", "", "", "", false, R::Always},
};

// Finds a row by exact, case-sensitive id. The result refers into the static table, so it stays
// valid for the whole run.
const OptionSpec& Spec(const char* id)
{
    for (const OptionSpec& s : kSpecs)
        if (std::strcmp(s.id, id) == 0)
            return s;
    return kSpecs[0]; // every caller names a row
}

// Both targets are borrowed: nothing here deletes them, and the setters skip them while they are
// null. Whoever destroys a target has to pass null first, or the next change of the option would
// call into a dead object.
OptionMouseTarget* g_mouseTarget = nullptr;
OptionVoiceTarget* g_voiceTarget = nullptr;

// ---- text rules ----

bool BooleanText(const std::string& text)
{
    // A prefix test that ignores case: "TRUE" and "true " count as true, while "1", "yes" and the
    // empty string count as false.
    return text.size() >= 4 && strncasecmp(text.c_str(), "true", 4) == 0;
}

// The C library's decimal reading, saturated to 32 bits.
int32_t IntegerText(const char* text)
{
    // Reads leading digits and ignores the rest, so "75%" gives 75 and "abc" gives 0. strtoll
    // already saturates at 64 bits, and the clamp then narrows: "3000000000" gives 2147483647.
    const long long value = std::strtoll(text, nullptr, 10);
    return int32_t(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

std::string IntText(int32_t value)
{
    // The longest result, "-2147483648", takes 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// A factor's percentage (or gamma's), truncated toward zero. The float's own
// error is allowed for: 45 percent is kept as 0.449999988 and must not read
// back as 44, or each read-back would lower it by one. What no 32-bit
// integer holds gives its nearest limit (NaN gives 0).
int32_t Truncate(double value)
{
    // NaN has to be caught first: it fails both limit comparisons below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(value))
        return 0;
    // The nudge goes away from zero, so negative values are treated alike: 44.9999988 becomes
    // 45.0009988 and truncates to 45, while a real fraction such as 44.5 still gives 44.
    value += value < 0.0 ? -0.001 : 0.001;
    // The limits are tested before the cast because converting a double outside the integer's
    // range is undefined behaviour.
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return int32_t(value);
}

// The storage reader; numbers no float holds read as text that does not
// parse, so every stored factor reads back.
float NumberText(const std::string& text)
{
    const float value = stoStringToFloat(text.c_str());
    // Infinity and NaN become 0 here, so the factors and the gamma computed from the result stay
    // finite.
    return std::isfinite(value) ? value : 0.0f;
}

// One "%d" as the C scanner reads it: blanks, a sign, digits.
bool ScanInt(const char*& p, int32_t& out)
{
    // The cast matters: isspace and isdigit are undefined for negative char values, which bytes
    // above 127 are where char is signed.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // Remembers the start so that the sign is included in the text converted below.
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    // The pointer now stands just past the number, so a caller can test the next character and
    // scan again. The output is written only on success, though on failure the pointer may already
    // have moved over blanks or a sign.
    out = IntegerText(std::string(start, p).c_str());
    return true;
}

// Wide means a ratio of at least 1.5: 1920x1080 (1.78) is wide, 1024x768 (1.33) and 1280x1024
// (1.25) are not. The same test drives both the "(Wide)" label and the stored "Widescreen" item,
// so the two agree.
bool Wide(uint32_t width, uint32_t height)
{
    // Avoids dividing by zero; any width over no height counts as wide.
    if (height == 0)
        return width != 0;
    return double(width) / double(height) >= 1.5;
}

// The text can be given back to OptionFullScreenResolution::SetCurrentValue, which stops after the
// height's digits and so ignores the " (Wide)" ending.
std::string ResolutionText(int32_t width, int32_t height)
{
    char text[48];
    std::snprintf(text, sizeof text, Wide(uint32_t(width), uint32_t(height)) ? "%dx%d (Wide)" : "%dx%d", width,
                  height);
    return text;
}

// ---- the engine ----

Config* CharacterConfig()
{
    // Null without a client or without a current character config. The key bindings are the users
    // of this, and they treat null as nothing to read or write.
    GameClient* client = GameClient::Get();
    return client ? client->GetCharacterConfigs().GetCurrent() : nullptr;
}

// The display mode the options see: the pending request first.
bool DisplayModeIsFullScreen()
{
    GameClient* client = GameClient::Get();
    // Before the client exists the answer is "not full screen", which also keeps the resolution
    // option from asking for a mode change.
    if (!client)
        return false;
    // The size is filled in because the query demands it; only the full-screen flag is used.
    uint32_t width = 0, height = 0;
    bool fullScreen = false;
    QueryDisplayMode(client->GetDisplayModeChange(), client->GetLumarc().IsWindowed(), client->GetSettings(), width,
                     height, fullScreen);
    return fullScreen;
}

// Sizes below 1 are never asked for.
void RequestDisplayMode(int32_t width, int32_t height, bool fullScreen)
{
    // The sizes come from config items, which can hold zero or less, so they are checked here for
    // all callers. Without a client the request is dropped.
    if (GameClient* client = GameClient::Get(); client && width > 0 && height > 0)
        client->RequestDisplayMode(width, height, fullScreen);
}

// False for null, so a condition may dereference the pointer after this test has passed.
bool IsCustomLevel(const VisualQuality* quality)
{
    return quality && quality->GetLevel() == VisualQuality::Custom;
}

// One refresh for the outermost change, however many nest in it.
int g_changeDepth = 0;
// Set by Want and kept until the outermost scope closes, so a request made deep inside a nested
// change is not lost.
bool g_refreshWanted = false;
// True while RefreshOptionsScreen runs. The setters it reaches open scopes of their own, and
// without this flag their destructors would start a refresh inside the refresh.
bool g_refreshing = false;

// Place one at the top of a setter that may change other options. The auto-configuration button
// shows the nesting: its scope raises the depth to 1, the video quality setter raises it to 2 and
// closes without refreshing, and the refresh comes when the button's own scope brings the depth
// back to 0.
class RefreshScope {
public:
    RefreshScope() { ++g_changeDepth; }
    ~RefreshScope()
    {
        // The decrement comes first in the condition, so the depth stays balanced whichever way
        // the destructor leaves.
        if (--g_changeDepth > 0 || !g_refreshWanted)
            return;
        // Cleared before the refresh, so that a request is served once and cannot carry over into
        // the next unrelated change.
        g_refreshWanted = false;
        if (!g_refreshing)
            RefreshOptionsScreen();
    }
    void Want() { g_refreshWanted = true; }
    RefreshScope(const RefreshScope&) = delete;
    RefreshScope& operator=(const RefreshScope&) = delete;
};

// ---- script object ----

OptionBase* Receiver(PyObject* self)
{
    // The cast assumes that the stored pointer is an OptionBase, as CreateScriptObject passes it.
    // The wrappers below answer null with a null return, which Python takes as a raised exception.
    return static_cast<OptionBase*>(GetPyCPPObjectPointer(self));
}

PyObject* Text(const std::string& text)
{
    // Config text may hold bytes that are not valid UTF-8. With "replace" they become replacement
    // characters instead of making the read raise an exception.
    return PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace");
}

PyObject* PyGetEnabled(PyObject* self, PyObject* args)
{
    // A format with only a name accepts no arguments, and the name after the colon appears in
    // Python's error message. The getters below use the same form.
    if (!PyArg_ParseTuple(args, ":GetEnabled"))
        return nullptr;
    OptionBase* option = Receiver(self);
    return option ? PyBool_FromLong(option->GetEnabled()) : nullptr;
}

PyObject* PySetDefaultValue(PyObject* self, PyObject* args)
{
    // The "s" format lends a pointer into the Python string, valid while the arguments live, so it
    // must not be kept after the call. It rejects None and strings with embedded null characters.
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:SetDefaultValue", &text))
        return nullptr;
    OptionBase* option = Receiver(self);
    if (!option)
        return nullptr;
    option->SetDefaultValue(text);
    Py_RETURN_NONE;
}

PyObject* PyGetDefaultValue(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetDefaultValue"))
        return nullptr;
    OptionBase* option = Receiver(self);
    return option ? Text(option->GetDefaultValue()) : nullptr;
}

PyObject* PySetCurrentValue(PyObject* self, PyObject* args)
{
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:SetCurrentValue", &text))
        return nullptr;
    OptionBase* option = Receiver(self);
    if (!option)
        return nullptr;
    // This is a virtual call, so a script's assignment does all that the option's setter does: it
    // may write the config, change engine features, request a display mode and refresh the options
    // before it returns.
    option->SetCurrentValue(text);
    Py_RETURN_NONE;
}

PyObject* PyGetCurrentValue(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetCurrentValue"))
        return nullptr;
    OptionBase* option = Receiver(self);
    return option ? Text(option->GetCurrentValue()) : nullptr;
}

PyObject* PyAddValidValue(PyObject* self, PyObject* args)
{
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:AddValidValue", &text))
        return nullptr;
    OptionBase* option = Receiver(self);
    if (!option)
        return nullptr;
    option->AddValidValue(text);
    Py_RETURN_NONE;
}

PyObject* PyGetValidValue(PyObject* self, PyObject* args)
{
    int index = 0;
    if (!PyArg_ParseTuple(args, "i:GetValidValue", &index))
        return nullptr;
    OptionBase* option = Receiver(self);
    if (!option)
        return nullptr;
    const std::vector<std::string>& values = option->GetValidValues();
    // The unsigned cast covers negative indices as well: -1 becomes 4294967295 and fails the size
    // test. An index out of range gives an empty string, not an exception.
    return Text(unsigned(index) < values.size() ? values[unsigned(index)] : std::string());
}

PyObject* PyGetValidValueCount(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetValidValueCount"))
        return nullptr;
    OptionBase* option = Receiver(self);
    return option ? PyLong_FromSize_t(option->GetValidValues().size()) : nullptr;
}

PyObject* PyGetValidValues(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetValidValues"))
        return nullptr;
    OptionBase* option = Receiver(self);
    if (!option)
        return nullptr;
    // The list is a snapshot; later AddValidValue or ClearValidValues calls do not change one
    // already handed to a script.
    const std::vector<std::string>& values = option->GetValidValues();
    PyObject* list = PyList_New(Py_ssize_t(values.size()));
    // The loop condition also covers a failed PyList_New, in which case null is returned with the
    // exception Python has set.
    for (size_t i = 0; list && i < values.size(); ++i) {
        PyObject* item = Text(values[i]);
        if (!item) {
            // Releases the partly filled list and sets the pointer to null, so the return below
            // reports the failure. Unfilled slots are null, which the list's destructor accepts.
            Py_CLEAR(list);
            break;
        }
        // The macro takes over the item's reference, so the item is not released here. It does no
        // checks, which is fine only for a new list whose slots are still empty.
        PyList_SET_ITEM(list, Py_ssize_t(i), item);
    }
    return list;
}

PyObject* PyClearValidValues(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ClearValidValues"))
        return nullptr;
    OptionBase* option = Receiver(self);
    if (!option)
        return nullptr;
    option->ClearValidValues();
    Py_RETURN_NONE;
}

PyObject* PyGetName(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetName"))
        return nullptr;
    OptionBase* option = Receiver(self);
    return option ? Text(option->GetName()) : nullptr;
}

PyObject* PyGetRequiresRestart(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetRequiresRestart"))
        return nullptr;
    OptionBase* option = Receiver(self);
    return option ? PyBool_FromLong(option->GetRequiresRestart()) : nullptr;
}

PyObject* PyHandleButtonPressed(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":HandleButtonPressed"))
        return nullptr;
    OptionBase* option = Receiver(self);
    if (!option)
        return nullptr;
    option->HandleButtonPressed();
    Py_RETURN_NONE;
}

// Shared by the script objects and GetScriptMethods. It has static lifetime because Python keeps
// pointers to method definitions, and the row of nulls marks the end.
PyMethodDef g_methods[] = {
    {"GetEnabled", PyGetEnabled, METH_VARARGS, nullptr},
    {"SetDefaultValue", PySetDefaultValue, METH_VARARGS, nullptr},
    {"GetDefaultValue", PyGetDefaultValue, METH_VARARGS, nullptr},
    {"SetCurrentValue", PySetCurrentValue, METH_VARARGS, nullptr},
    {"GetCurrentValue", PyGetCurrentValue, METH_VARARGS, nullptr},
    {"AddValidValue", PyAddValidValue, METH_VARARGS, nullptr},
    {"GetValidValue", PyGetValidValue, METH_VARARGS, nullptr},
    {"GetValidValueCount", PyGetValidValueCount, METH_VARARGS, nullptr},
    {"GetValidValues", PyGetValidValues, METH_VARARGS, nullptr},
    {"ClearValidValues", PyClearValidValues, METH_VARARGS, nullptr},
    {"GetName", PyGetName, METH_VARARGS, nullptr},
    {"GetRequiresRestart", PyGetRequiresRestart, METH_VARARGS, nullptr},
    {"HandleButtonPressed", PyHandleButtonPressed, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// ---- base ----

OptionBase::OptionBase()
{
    // Registers this object's address for its whole life; the destructor must take out the same
    // address, or the bookkeeping would still list an option that is gone.
    TrackPyCPPNative(this);
}

OptionBase::~OptionBase()
{
    ForgetPyCPPNative(this);
}

PyObject* OptionBase::CreateScriptObject()
{
    // Options that keep this version all appear to scripts under the one type name "OptionBase".
    // That is enough, since the wrappers call virtual methods and so reach the concrete option's
    // behaviour.
    return CreatePyCPPObject(this, "OptionBase", g_methods, nullptr);
}

PyMethodDef* OptionBase::GetScriptMethods()
{
    return g_methods;
}

void SetOptionMouseTarget(OptionMouseTarget* target)
{
    // Only stores the pointer. The new target is not told the current sensitivity or inversion; it
    // hears of them at the next SetCurrentValue of those options.
    g_mouseTarget = target;
}

void SetOptionVoiceTarget(OptionVoiceTarget* target)
{
    g_voiceTarget = target;
}

void RefreshOptionsScreen()
{
    // Raised around the read-back so that setters called from UpdateFromEngine cannot start
    // another refresh.
    g_refreshing = true;
    if (OptionsManager* manager = OptionsManager::Get())
        manager->UpdateFromEngine();
    g_refreshing = false;
    // When this is called directly inside an open RefreshScope, a request may still be pending.
    // Dropping it here avoids a second, useless refresh when that scope closes.
    g_refreshWanted = false;
    // Queued last, so that the interface shows the values just read back.
    QueueOptionsScreenSync();
}

void QueueOptionsScreenSync()
{
    // At start-up the scripts' entities do not exist yet.
    if (EntityManager::Get())
        if (GameUIManager* gameUI = GameUIManager::Get())
            gameUI->SyncUIToOptions();
}

// ---- key bindings and generic settings ----

void OptionKeyBinding::SetCurrentValue(const std::string& value)
{
    // Bindings belong to the character, not to the user config. With no character config the value
    // is dropped without a report, and reading gives an empty string.
    if (Config* config = CharacterConfig())
        config->SetItem("MappedCommands", m_name, value);
}

std::string OptionKeyBinding::GetCurrentValue() const
{
    const Config* config = CharacterConfig();
    return config ? config->GetItemAsString("MappedCommands", m_name, "") : std::string();
}

namespace {

// Gives the user config, or reports a broken contract and gives null, so callers still have to
// test the result. The report carries the given class and function, for example
// "Morvane::OptionGamma::SetCurrentValue", which lets code shared by many options name the one
// concerned.
Config* RequireClientConfig(const char* className, const char* function)
{
    GameClient* client = GameClient::Get();
    Config* config = client ? client->GetUserConfig() : nullptr;
    if (!config) {
        const std::string name = std::string("Morvane::") + className + "::" + function;
        detail::ContractFailed(__FILE__, __LINE__, name.c_str(), "MV_REQUIRE", "configClient");
    }
    return config;
}

}  // namespace

OptionGenericConfigSetting::OptionGenericConfigSetting(const std::string& id, const std::string& section,
                                                       const std::string& item, const std::string& defaultValue)
    : m_id(id), m_section(section), m_item(item)
{
    // These options have no row in the table: the id, config place and default come from the
    // caller, and no valid values are added.
    SetDefaultValue(defaultValue);
}

void OptionGenericConfigSetting::SetCurrentValue(const std::string& value)
{
    // The text is stored exactly as given, with no parsing or range check.
    if (Config* config = RequireClientConfig("OptionGenericConfigSetting", "SetCurrentValue"))
        config->SetItem(m_section, m_item, value);
}

std::string OptionGenericConfigSetting::GetCurrentValue() const
{
    const Config* config = RequireClientConfig("OptionGenericConfigSetting", "GetCurrentValue");
    return config ? config->GetItemAsString(m_section, m_item, GetDefaultValue()) : GetDefaultValue();
}

// ---- catalogue entries ----

OptionItem::OptionItem(const char* id) : m_spec(Spec(id))
{
    // Defaults and valid values are copied from the row at construction; scripts can change this
    // option's set afterwards without touching the table.
    SetDefaultValue(m_spec.defaultValue);
    // Splits at '|': "Low|High" adds "Low", then "High". An empty string adds nothing, because the
    // loop ends at once on the terminator.
    for (const char* p = m_spec.validValues; *p;) {
        const char* end = std::strchr(p, '|');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        AddValidValue(std::string(p, n));
        // Steps over the separator only if there was one; after the last value the pointer must
        // land on the terminator, not beyond it.
        p += n + (end ? 1 : 0);
    }
}

std::string OptionItem::GetName() const
{
    return m_spec.id;
}

bool OptionItem::GetRequiresRestart() const
{
    return m_spec.restart;
}

bool OptionItem::GetEnabled() const
{
    // May be null before the graphics settings exist; rules that depend on it then give false. The
    // result is advice for the screen: none of the setters here checks it.
    const VisualQuality* quality = VisualQuality::GetSingleton();
    switch (m_spec.enabled) {
    case R::Never: return false;
    case R::Always: return true;
    case R::FullScreen: return DisplayModeIsFullScreen();
    case R::Custom: return IsCustomLevel(quality);
    // Goes by the stored text, not the live level, and reads the config directly so that a missing
    // one counts as "Low" without being reported.
    case R::CustomModeItem: {
        GameClient* client = GameClient::Get();
        const Config* config = client ? client->GetUserConfig() : nullptr;
        const std::string mode = config ? config->GetItemAsString("Graphics", "Mode", "Low") : "Low";
        return strcasecmp(mode.c_str(), "Custom") == 0;
    }
    case R::DeferredActive: return quality && quality->IsDeferredLightingActive();
    case R::DeferredSupported: return IsCustomLevel(quality) && quality->IsDeferredLightingSupported();
    case R::CustomDeferred: return quality && quality->AreDeferredLightingOptionsChangeable();
    // The feature bit means that flora is disabled, hence the negation.
    case R::CustomFloraOn: return IsCustomLevel(quality) && !quality->GetFeature(VisualQuality::DisableFlora);
    case R::SixtyFourBit: return quality && quality->Is64bitLightingOptionChangeable();
    }
    // Each enumerator returns above, so this is reached only by a value outside the enumeration.
    // Leaving out a default case lets the compiler warn when a new rule is not handled.
    return false;
}

Config* OptionItem::ClientConfig(const char* function) const
{
    return RequireClientConfig(m_spec.className, function);
}

// Writes the value to the row's config item in the form its kind calls for. False means only that
// there was no config; the overrides then stop before touching the engine. Bad numbers do not
// fail, they are stored as 0.
bool OptionItem::Store(const std::string& value, const char* function)
{
    // These kinds have no single item to write, so they succeed before the config is looked up and
    // cannot cause a report about a missing one.
    switch (m_spec.kind) {
    case K::Constant:
    case K::Button:
    case K::Resolution: return true;
    default: break;
    }
    Config* config = ClientConfig(function);
    if (!config)
        return false;
    switch (m_spec.kind) {
    case K::Boolean: config->SetItemFromBool(m_spec.section, m_spec.item, BooleanText(value)); break;
    case K::IntegerRange: config->SetItemFromInt(m_spec.section, m_spec.item, IntegerText(value.c_str())); break;
    // Percent to factor: "45" is stored as about 0.45. OptionFactor turns it back when reading;
    // gamma has a scale of its own and does not pass through here.
    case K::Percentage: config->SetItemFromFloat(m_spec.section, m_spec.item, NumberText(value) * 0.01f); break;
    default: config->SetItem(m_spec.section, m_spec.item, value); break;
    }
    return true;
}

void OptionItem::SetCurrentValue(const std::string& value)
{
    Store(value);
}

std::string OptionItem::GetCurrentValue() const
{
    // These kinds have no config item to look up, so the empty text is returned before asking for
    // the config.
    switch (m_spec.kind) {
    case K::Constant:
    case K::Button: return std::string();
    default: break;
    }
    const Config* config = ClientConfig("GetCurrentValue");
    // Gives the raw stored text, which for a percentage would be its factor; the classes of all
    // percentage rows therefore override this method.
    return config ? config->GetItemAsString(m_spec.section, m_spec.item, GetDefaultValue()) : GetDefaultValue();
}

// ---- controls ----

void OptionMouseInvert::SetCurrentValue(const std::string& value)
{
    // The target is told only after the value was stored, so the config and the live mouse do not
    // drift apart when there is no config.
    if (Store(value) && g_mouseTarget)
        g_mouseTarget->SetInvertMouse(BooleanText(value));
}

void OptionMouseLookSensitivity::SetCurrentValue(const std::string& value)
{
    Config* config = ClientConfig("SetCurrentValue");
    if (!config)
        return;
    // One setting feeds three items. "150" is kept as the integer 150, which GetCurrentValue reads
    // back, and as 1.5 for both pitch and yaw, which are the values the mouse target works with.
    const int32_t n = IntegerText(value.c_str());
    config->SetItemFromInt("Client", "MouseLookSensitivity", n);
    const float s = float(n) * 0.01f;
    config->SetItemFromFloat("Mouse", "PitchSensitivity", s);
    config->SetItemFromFloat("Mouse", "YawSensitivity", s);
    if (g_mouseTarget)
        g_mouseTarget->SetMouseSensitivity(s, s);
}

// ---- sound ----

void OptionVolume::SetCurrentValue(const std::string& value)
{
    if (!Store(value))
        return;
    // Parsed again because Store only writes. The number is not clamped, neither in the config nor
    // on its way to the audio manager.
    const int32_t n = IntegerText(value.c_str());
    const std::string id = m_spec.id;
    if (id == "VOICE_VOLUME") {
        // The voice chat's own scale (percentages outside 0-100 taken within it).
        if (g_voiceTarget)
            g_voiceTarget->SetVolume(VoiceVolumeAttenuation(n));
        return;
    }
    AudioManager* audio = AudioManager::GetSingletonPtr();
    // Without an audio manager the new volume is still stored; it just has no live effect now.
    if (!audio)
        return;
    // The audio manager takes factors: "75" becomes 0.75. The last branch below stands for the
    // sound effects, the one remaining volume row.
    const float volume = float(n) * 0.01f;
    if (id == "MASTER_VOLUME")
        audio->SetMasterVolume(volume);
    else if (id == "MUSIC_VOLUME")
        audio->SetMusicVolume(volume);
    else
        audio->SetEffectsVolume(volume);
}

// ---- display ----

void OptionVideoQuality::SetCurrentValue(const std::string& value)
{
    // Declared first so that it is destroyed last: the refresh then runs after the final Store and
    // reads the new level, not the old one.
    RefreshScope refresh;
    // Has to be compared before anything is stored, since afterwards the old value is gone.
    if (GetCurrentValue() != value)
        refresh.Want();
    std::string text = value;
    if (VisualQuality* quality = VisualQuality::GetSingleton()) {
        int32_t level = 0;
        // An unknown name falls back to level 0 by setting that level's name through this same
        // method. The recursion ends only because that name parses, so GetLevelName and ParseLevel
        // must stay in agreement.
        if (!quality->ParseLevel(value.c_str(), level)) {
            text = VisualQuality::GetLevelName(0);
            SetCurrentValue(text);
            level = 0;
        }
        const int32_t applied = quality->SetLevel(level);
        // The settings may apply a different level than the one asked for. Its name then goes
        // through the setter again, which relies on SetLevel accepting a level it has itself
        // chosen.
        if (applied != level) {
            text = VisualQuality::GetLevelName(applied);
            SetCurrentValue(text);
        }
    }
    // Stores the name of the level settled on, not the text passed in. Without graphics settings
    // the given text is stored unchecked.
    Store(text);
}

void OptionVideoQuality::UpdateFromEngine()
{
    // The setter writes the live level's name to the config, replacing a stored name that no
    // longer matches.
    if (const VisualQuality* quality = VisualQuality::GetSingleton())
        SetCurrentValue(VisualQuality::GetLevelName(quality->GetLevel()));
}

std::string OptionFullScreenResolution::GetCurrentValue() const
{
    const Config* config = ClientConfig("GetCurrentValue");
    if (!config)
        return GetDefaultValue();
    // Built from two integer items, as this row names no item of its own. Missing items give
    // 1024x768, the same as the row's default.
    return ResolutionText(config->GetItemAsInt("Client", "FullscreenWidth", 1024),
                          config->GetItemAsInt("Client", "FullscreenHeight", 768));
}

void OptionFullScreenResolution::SetCurrentValue(const std::string& value)
{
    Config* config = ClientConfig("SetCurrentValue");
    if (!config)
        return;
    const char* p = value.c_str();
    int32_t width = 0, height = 0;
    // Accepts forms such as "1024x768" and "1920x1080 (Wide)"; text after the height is ignored.
    // The 'x' must be lower case and follow the width directly. Nothing is stored until both
    // numbers have been read, so bad input leaves the old resolution whole.
    if (!ScanInt(p, width) || *p++ != 'x' || !ScanInt(p, height))
        return;
    // A size no display has is as good as no size.
    if (width <= 0 || height <= 0)
        return;
    config->SetItemFromInt("Client", "FullscreenWidth", width);
    config->SetItemFromInt("Client", "FullscreenHeight", height);
    // Kept in step with the size written just above; a change to one of the three items belongs
    // with the others.
    config->SetItemFromBool("Client", "Widescreen", Wide(uint32_t(width), uint32_t(height)));
    // In a window the new size is only stored, and OptionFullScreen uses it at the next switch to
    // full screen.
    if (DisplayModeIsFullScreen())
        RequestDisplayMode(config->GetItemAsInt("Client", "FullscreenWidth", 1024),
                           config->GetItemAsInt("Client", "FullscreenHeight", 768), true);
}

void OptionFullScreen::SetCurrentValue(const std::string& value)
{
    RefreshScope refresh;
    // Compares the texts before the store below overwrites the old one. The refresh is needed
    // since the resolution and gamma options are enabled only in full screen.
    if (GetCurrentValue() != value)
        refresh.Want();
    Config* config = ClientConfig("SetCurrentValue");
    if (!config)
        return;
    // Stored ahead of the early return, so the config is right even when the display is already in
    // the wanted mode.
    config->SetItem("Client", "Fullscreen", value);
    const bool wanted = BooleanText(value);
    // The mode compared with includes a pending request, so setting the same value twice asks for
    // one change only. UpdateFromEngine also ends here: it passes the mode in force, which cannot
    // differ.
    if (wanted == DisplayModeIsFullScreen())
        return;
    // Each mode has its own stored size, so returning to the window does not take over the
    // full-screen resolution.
    const char* widthItem = wanted ? "FullscreenWidth" : "WindowedWidth";
    const char* heightItem = wanted ? "FullscreenHeight" : "WindowedHeight";
    RequestDisplayMode(config->GetItemAsInt("Client", widthItem, 1024), config->GetItemAsInt("Client", heightItem, 768),
                       wanted);
}

void OptionFullScreen::UpdateFromEngine()
{
    SetCurrentValue(DisplayModeIsFullScreen() ? "true" : "false");
}

std::string OptionGamma::GetCurrentValue() const
{
    const Config* config = ClientConfig("GetCurrentValue");
    const float g = config ? config->GetItemAsFloat("Graphics", "Gamma", 1.25f) : 1.25f;
    // The inverse of the setter's formula: a stored 1.25 gives (1.25 - 0.5) * 200 = 150. Raising
    // lower values to 0.5 first keeps the shown percentage from going below 0.
    return IntText(Truncate((double(std::max(g, 0.5f)) - 0.5) * 200.0));
}

void OptionGamma::SetCurrentValue(const std::string& value)
{
    Config* config = ClientConfig("SetCurrentValue");
    if (!config)
        return;
    // "0" gives 0.5, "150" gives 1.25 and the upper bound "500" gives 3.0. A change here has to be
    // mirrored in GetCurrentValue, or the shown value would shift with each reading and setting.
    const float g = NumberText(value) * 0.005f + 0.5f;
    config->SetItemFromFloat("Graphics", "Gamma", g);
    // Without a device the gamma is stored but has no effect yet.
    if (gfxDevice* device = gfxDevice::Get())
        device->SetGamma(g);
}

// ---- graphics ----

void OptionFeatureSwitch::SetCurrentValue(const std::string& value)
{
    RefreshScope refresh;
    // Only rows marked for it, flora and deferred lighting, ask for a refresh, as the enabling of
    // other options hangs on them. The old value must be read before Store replaces it.
    if (m_spec.refresh && GetCurrentValue() != value)
        refresh.Want();
    if (!Store(value))
        return;
    VisualQuality* quality = VisualQuality::GetSingleton();
    if (!quality)
        return;
    const bool on = BooleanText(value);
    // Rows of this class need a real bit number: the default of -1 would turn into a huge unsigned
    // index here.
    const unsigned bit = unsigned(m_spec.bit);
    // Usually a set bit switches the feature off: flora "true" wants bit 0 clear. Where bitOn is
    // set, as for 64-bit lighting, the bit follows the value directly.
    const bool wanted = m_spec.bitOn ? on : !on;
    // Leaves the engine alone when the bit is already right, which spares needless device resets,
    // or when the row applies only to the Custom level. The choice is in the config either way.
    if (quality->GetFeature(bit) == wanted || (m_spec.customOnly && !IsCustomLevel(quality)))
        return;
    // The settings open the change bracket, and mark the device for a reset
    // where the feature needs one.
    quality->SetFeature(bit, wanted);
}

void OptionFeatureSwitch::UpdateFromEngine()
{
    if (const VisualQuality* quality = VisualQuality::GetSingleton()) {
        // Undoes the mapping of SetCurrentValue, so the bit computed there equals the present one.
        // The call thus updates the config without setting the feature again.
        const bool set = quality->GetFeature(unsigned(m_spec.bit));
        SetCurrentValue((m_spec.bitOn ? set : !set) ? "true" : "false");
    }
}

void OptionDeferredLighting::UpdateFromEngine()
{
    // Uses whether deferred lighting really runs, not its feature bit. The bit can allow it while
    // it is inactive; then "false" is stored, and on the Custom level the setter changes the bit
    // to match.
    if (const VisualQuality* quality = VisualQuality::GetSingleton())
        SetCurrentValue(quality->IsDeferredLightingActive() ? "true" : "false");
}

namespace {

// Reads what OptionFactor::SetCurrentValue writes. The last return stands for the flora density,
// so another factor row needs its own branch here as well as in that setter.
float EngineFactor(const VisualQuality& quality, const std::string& id)
{
    if (id == "VIEW_DISTANCE")
        return quality.GetViewDistance();
    if (id == "TERRAIN_QUALITY")
        return quality.GetTerrainQuality();
    return quality.GetFloraDensity();
}

}  // namespace

std::string OptionFactor::GetCurrentValue() const
{
    const Config* config = ClientConfig("GetCurrentValue");
    float factor = config ? config->GetItemAsFloat(m_spec.section, m_spec.item, 1.0f) : 1.0f;
    // A stored view distance beyond the range is shown at its nearest limit: 1.7 reads as 100. The
    // other factors are shown as stored.
    if (std::strcmp(m_spec.id, "VIEW_DISTANCE") == 0)
        factor = std::clamp(factor, 0.0f, 1.0f);
    return IntText(Truncate(double(factor) * 100.0));
}

void OptionFactor::SetCurrentValue(const std::string& value)
{
    if (!Store(value))
        return;
    VisualQuality* quality = VisualQuality::GetSingleton();
    if (!quality)
        return;
    const float factor = NumberText(value) * 0.01f;
    const std::string id = m_spec.id;
    // The engine is not given a view distance of zero or less; it gets the full 1.0 instead, while
    // the config keeps the factor as entered.
    if (id == "VIEW_DISTANCE")
        quality->SetViewDistance(factor > 0.0f ? factor : 1.0f);
    else if (id == "TERRAIN_QUALITY")
        quality->SetTerrainQualityIfCustom(factor);
    else
        quality->SetFloraDensityIfCustom(factor);
}

void OptionFactor::UpdateFromEngine()
{
    // Goes through the same truncation as GetCurrentValue, so the text handed to the setter
    // matches what the option shows for that factor.
    if (const VisualQuality* quality = VisualQuality::GetSingleton())
        SetCurrentValue(IntText(Truncate(double(EngineFactor(*quality, m_spec.id)) * 100.0)));
}

void OptionQualitySwitch::SetCurrentValue(const std::string& value)
{
    if (!Store(value))
        return;
    // A set bit means low quality. "high" in any case clears it and any other text sets it,
    // although the config keeps the text as written.
    if (VisualQuality* quality = VisualQuality::GetSingleton())
        quality->SetFeature(unsigned(m_spec.bit), strcasecmp(value.c_str(), "high") != 0);
}

void OptionQualitySwitch::UpdateFromEngine()
{
    if (const VisualQuality* quality = VisualQuality::GetSingleton())
        SetCurrentValue(quality->GetFeature(unsigned(m_spec.bit)) ? "Low" : "High");
}

void OptionAutoConfig::HandleButtonPressed()
{
    // Covers the setters called below, so applying the quality and resolution together costs one
    // refresh, after everything has been stored.
    RefreshScope refresh;
    refresh.Want();
    // These starting values, the lowest level index and 1024x768, are used when there are no
    // graphics settings to recommend better ones.
    int32_t level = 0;
    uint32_t width = 1024, height = 768;
    if (const VisualQuality* quality = VisualQuality::GetSingleton())
        quality->GetRecommendedSettings(level, width, height);
    Config* config = ClientConfig("HandleButtonPressed");
    OptionsManager* manager = OptionsManager::Get();
    OptionBase* resolution = manager ? manager->FindOption("FULLSCREEN_RESOLUTION") : nullptr;
    // Goes through the option instead of the engine, so the level is stored, corrected if the
    // settings apply another one, and applied in one step.
    if (OptionBase* quality = manager ? manager->FindOption("VIDEO_QUALITY") : nullptr)
        quality->SetCurrentValue(VisualQuality::GetLevelName(level));
    if (!resolution)
        return;
    char text[32];
    // Must keep the form that OptionFullScreenResolution parses: width, a lower-case 'x', height.
    std::snprintf(text, sizeof text, "%dx%d", int32_t(width), int32_t(height));
    // In full screen this call also requests the new display mode.
    resolution->SetCurrentValue(text);
    // The recommended size becomes the window size too, so a later switch to windowed mode uses
    // it.
    if (config) {
        config->SetItemFromInt("Client", "WindowedWidth", int32_t(width));
        config->SetItemFromInt("Client", "WindowedHeight", int32_t(height));
    }
    // The windowed counterpart: the resolution setter requests a mode only in full screen, so a
    // window has to be resized here.
    if (GameClient* client = GameClient::Get(); client && !DisplayModeIsFullScreen())
        client->ChangeDisplayMode(int(width), int(height), false);
}

// ---- the catalogue ----

#define MV_OPTION(Name, Base, id) \
    Name::Name() : Base(id) {}
// A constructor does no more than name its row, and the base class decides how values are read and
// applied. The id must match a row exactly, because a mistyped one would silently give the option
// the first row's settings.
MV_OPTION(OptionGreyScale, OptionItem, "GREYSCALE")
MV_OPTION(OptionMouseInvert, OptionItem, "MOUSE_INVERT")
MV_OPTION(OptionHoldForRadial, OptionItem, "HOLD_FOR_RADIAL")
MV_OPTION(OptionHoldForWalk, OptionItem, "HOLD_FOR_WALK")
MV_OPTION(OptionMouseLookSensitivity, OptionItem, "MOUSE_LOOK_SENSITIVITY")
MV_OPTION(OptionAcceptInvites, OptionItem, "ACCEPT_PARTY_INVITES")
MV_OPTION(OptionAutoLootThreshold, OptionItem, "AUTO_LOOT_THRESHOLD")
MV_OPTION(OptionStickyTargetingDelay, OptionItem, "STICKY_TARGETTING_DELAY")
MV_OPTION(OptionLanguage, OptionItem, "LANGUAGE")
MV_OPTION(OptionUIToolTipsDelay, OptionItem, "UI_TOOL_TIPS_DELAY")
MV_OPTION(OptionItemToolTipsDelay, OptionItem, "ITEM_TOOL_TIPS_DELAY")
MV_OPTION(OptionUIToolTipsEnabled, OptionItem, "UI_TOOL_TIPS_ENABLED")
MV_OPTION(OptionAutoHideTrays, OptionItem, "AUTO_HIDE_TRAYS")
MV_OPTION(OptionPlayerNames, OptionItem, "PLAYER_NAMES")
MV_OPTION(OptionPetNames, OptionItem, "PET_NAMES")
MV_OPTION(OptionNPCNames, OptionItem, "NPC_NAMES")
MV_OPTION(OptionDamage, OptionItem, "DAMAGE")
MV_OPTION(OptionPeriodicDamage, OptionItem, "PERIODIC_DAMAGE")
MV_OPTION(OptionClanMemberAlert, OptionItem, "CLAN_MEMBER_ALERTS")
MV_OPTION(OptionEnableAudio, OptionItem, "ENABLE_AUDIO")
MV_OPTION(OptionEnableVoice, OptionItem, "ENABLE_VOICE")
MV_OPTION(OptionMasterVolume, OptionVolume, "MASTER_VOLUME")
MV_OPTION(OptionMusicVolume, OptionVolume, "MUSIC_VOLUME")
MV_OPTION(OptionSoundEffectVolume, OptionVolume, "SOUND_EFFECT_VOLUME")
MV_OPTION(OptionVoiceVolume, OptionVolume, "VOICE_VOLUME")
MV_OPTION(OptionVideoQuality, OptionItem, "VIDEO_QUALITY")
MV_OPTION(OptionFullScreenResolution, OptionItem, "FULLSCREEN_RESOLUTION")
MV_OPTION(OptionFullScreen, OptionItem, "FULLSCREEN")
MV_OPTION(OptionGamma, OptionItem, "GAMMA")
MV_OPTION(OptionAntialiasing, OptionFeatureSwitch, "ANTIALIASING")
MV_OPTION(OptionTextureDetail, OptionItem, "TEXTURE_DETAIL")
MV_OPTION(OptionWaterRefraction, OptionFeatureSwitch, "WATER_REFRACTION")
MV_OPTION(OptionFlora, OptionFeatureSwitch, "FLORA")
MV_OPTION(OptionFloraDensity, OptionFactor, "FLORA_DENSITY")
MV_OPTION(OptionViewDistance, OptionFactor, "VIEW_DISTANCE")
MV_OPTION(OptionTerrainQuality, OptionFactor, "TERRAIN_QUALITY")
MV_OPTION(OptionDeferredLighting, OptionFeatureSwitch, "DEFERRED_LIGHTING")
MV_OPTION(OptionSpecularLighting, OptionFeatureSwitch, "SPECULAR_LIGHTING")
MV_OPTION(OptionStaticShadows, OptionFeatureSwitch, "STATIC_SHADOWS")
MV_OPTION(OptionDynamicShadows, OptionFeatureSwitch, "DYNAMIC_SHADOWS")
MV_OPTION(OptionRealTimeScaling, OptionFeatureSwitch, "REAL_TIME_QUALITY_SCALING")
MV_OPTION(OptionTextureQuality, OptionQualitySwitch, "TEXTURE_QUALITY")
MV_OPTION(OptionGeometryQuality, OptionQualitySwitch, "GEOMETRY_QUALITY")
MV_OPTION(Option64BitLighting, OptionFeatureSwitch, "64BIT_LIGHTING")
MV_OPTION(OptionAutoConfig, OptionItem, "AUTOCONFIG")
#undef MV_OPTION

void AppendOptionCatalogue(std::vector<OptionBase*>& out)
{
    // Headers go into the same vector as the options, so the order of the calls below sets which
    // options follow which header. Entries are appended to what the vector already holds and
    // created with new, which leaves the caller to release them.
    auto header = [&out](const char* id) { out.push_back(new OptionSectionHeader(id)); };
    out.push_back(new OptionGreyScale);
    header("HEADER_CONTROLS");
    out.push_back(new OptionMouseInvert);
    out.push_back(new OptionHoldForRadial);
    out.push_back(new OptionHoldForWalk);
    out.push_back(new OptionMouseLookSensitivity);
    out.push_back(new OptionAcceptInvites);
    out.push_back(new OptionAutoLootThreshold);
    header("HEADER_TARGETTING");
    out.push_back(new OptionStickyTargetingDelay);
    header("HEADER_DISPLAY");
    out.push_back(new OptionLanguage);
    out.push_back(new OptionUIToolTipsDelay);
    out.push_back(new OptionItemToolTipsDelay);
    out.push_back(new OptionUIToolTipsEnabled);
    out.push_back(new OptionAutoHideTrays);
    out.push_back(new OptionPlayerNames);
    out.push_back(new OptionPetNames);
    out.push_back(new OptionNPCNames);
    out.push_back(new OptionDamage);
    out.push_back(new OptionPeriodicDamage);
    header("HEADER_ALERTS");
    out.push_back(new OptionClanMemberAlert);
    header("HEADER_SOUND");
    out.push_back(new OptionEnableAudio);
    out.push_back(new OptionEnableVoice);
    header("HEADER_VOLUME");
    out.push_back(new OptionMasterVolume);
    out.push_back(new OptionMusicVolume);
    out.push_back(new OptionSoundEffectVolume);
    out.push_back(new OptionVoiceVolume);
    out.push_back(new OptionVideoQuality);
    out.push_back(new OptionFullScreenResolution);
    out.push_back(new OptionFullScreen);
    header("HEADER_BRIGHTNESS");
    out.push_back(new OptionGamma);
    header("HEADER_WORLD_APPEARANCE");
    out.push_back(new OptionAntialiasing);
    out.push_back(new OptionTextureDetail);
    out.push_back(new OptionWaterRefraction);
    out.push_back(new OptionFlora);
    out.push_back(new OptionFloraDensity);
    out.push_back(new OptionViewDistance);
    out.push_back(new OptionTerrainQuality);
    header("HEADER_LIGHTING");
    out.push_back(new OptionDeferredLighting);
    out.push_back(new OptionSpecularLighting);
    out.push_back(new OptionStaticShadows);
    out.push_back(new OptionDynamicShadows);
    out.push_back(new OptionRealTimeScaling);
    out.push_back(new OptionTextureQuality);
    out.push_back(new OptionGeometryQuality);
    out.push_back(new Option64BitLighting);
    out.push_back(new OptionAutoConfig);
    header("HEADER_MOVEMENT");
    header("HEADER_ACTIONS");
    header("HEADER_USER_INTERFACE");
    // The arguments are id, section, item and default. These camera settings need no table row,
    // because they are kept as plain text and push nothing to the engine when set.
    out.push_back(new OptionGenericConfigSetting("Camera_DesiredDistance", "Camera", "DesiredDistance", "4.5"));
    out.push_back(new OptionGenericConfigSetting("Camera_CameraMode", "Camera", "CameraMode", "0"));
    out.push_back(new OptionGenericConfigSetting("Camera_CameraBobbing", "Camera", "CameraBobbing", "true"));
    out.push_back(new OptionGenericConfigSetting("Camera_CameraShake", "Camera", "CameraShake", "true"));
}

}  // namespace Morvane
