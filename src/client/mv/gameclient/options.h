#pragma once
// The game options: one object per user setting that the scripts' options
// screen lists and edits. An option speaks text and keeps no copy of its
// value: it reads it from where it lives (an item of the client or the
// character configuration, or the running engine) each time, and writes a
// change there at once, applying it to the engine where it drives one. The
// options manager makes, owns and deletes them. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

typedef struct _object PyObject;
struct PyMethodDef;

namespace Morvane {

class Config;
struct OptionSpec;

class OptionBase {
public:
    virtual ~OptionBase();

    virtual void SetCurrentValue(const std::string& value) = 0;
    virtual std::string GetCurrentValue() const = 0;
    virtual std::string GetName() const = 0;
    virtual bool GetRequiresRestart() const = 0;
    virtual bool GetEnabled() const = 0;
    // Stores the engine's current state through SetCurrentValue.
    virtual void UpdateFromEngine() {}
    virtual void HandleButtonPressed() {}

    const std::string& GetDefaultValue() const { return m_defaultValue; }
    void SetDefaultValue(const std::string& value) { m_defaultValue = value; }
    // The choices the screen offers; nothing checks a value against them.
    const std::vector<std::string>& GetValidValues() const { return m_validValues; }
    void AddValidValue(const std::string& value) { m_validValues.push_back(value); }
    void ClearValidValues() { m_validValues.clear(); }

    // A new "OptionBase" script object over the option, owning nothing;
    // calls through it are refused once the option is gone.
    PyObject* CreateScriptObject();
    static PyMethodDef* GetScriptMethods();

    OptionBase(const OptionBase&) = delete;
    OptionBase& operator=(const OptionBase&) = delete;

protected:
    OptionBase();

private:
    std::string m_defaultValue;
    std::vector<std::string> m_validValues;
};

// A header of the screen's sections: its id is its text.
class OptionSectionHeader final : public OptionBase {
public:
    explicit OptionSectionHeader(const std::string& id) : m_id(id) {}
    void SetCurrentValue(const std::string&) override {}
    std::string GetCurrentValue() const override { return std::string(); }
    std::string GetName() const override { return m_id; }
    bool GetRequiresRestart() const override { return false; }
    bool GetEnabled() const override { return true; }

private:
    std::string m_id;
};

// One item of the character configuration's "MappedCommands".
class OptionKeyBinding final : public OptionBase {
public:
    explicit OptionKeyBinding(const std::string& name) : m_name(name) {}
    // The empty text, and nothing stored, without a character configuration.
    void SetCurrentValue(const std::string& value) override;
    std::string GetCurrentValue() const override;
    std::string GetName() const override { return m_name; }
    bool GetRequiresRestart() const override { return false; }
    bool GetEnabled() const override { return true; }

private:
    std::string m_name;
};

// A text kept in an item of the client configuration under an id of its own.
class OptionGenericConfigSetting final : public OptionBase {
public:
    OptionGenericConfigSetting(const std::string& id, const std::string& section, const std::string& item,
                               const std::string& defaultValue);
    void SetCurrentValue(const std::string& value) override;
    std::string GetCurrentValue() const override;
    std::string GetName() const override { return m_id; }
    bool GetRequiresRestart() const override { return false; }
    bool GetEnabled() const override { return true; }

private:
    std::string m_id;
    std::string m_section;
    std::string m_item;
};

// A catalogue entry: id, kind, item, answers and choices come from its row.
// The kind's rules read and store the value; the classes below add what
// their option does in the engine.
class OptionItem : public OptionBase {
public:
    void SetCurrentValue(const std::string& value) override;
    std::string GetCurrentValue() const override;
    std::string GetName() const override;
    bool GetRequiresRestart() const override;
    bool GetEnabled() const override;

protected:
    explicit OptionItem(const char* id);
    // The client configuration; without one the failed requirement is
    // reported for this class's function.
    Config* ClientConfig(const char* function) const;
    // The kind's storing rule; false without a client configuration.
    bool Store(const std::string& value, const char* function = "SetCurrentValue");

    const OptionSpec& m_spec;
};

// Stores the value, then hands n percent to the audio manager's setter.
class OptionVolume : public OptionItem {
public:
    void SetCurrentValue(const std::string& value) override;

protected:
    using OptionItem::OptionItem;
};

// A graphics feature bit, applied as the quality settings allow.
class OptionFeatureSwitch : public OptionItem {
public:
    void SetCurrentValue(const std::string& value) override;
    void UpdateFromEngine() override;

protected:
    using OptionItem::OptionItem;
};

// A stored factor shown as a truncated percentage.
class OptionFactor : public OptionItem {
public:
    void SetCurrentValue(const std::string& value) override;
    std::string GetCurrentValue() const override;
    void UpdateFromEngine() override;

protected:
    using OptionItem::OptionItem;
};

// "Low" or "High" texture or geometry detail, at any level.
class OptionQualitySwitch : public OptionItem {
public:
    void SetCurrentValue(const std::string& value) override;
    void UpdateFromEngine() override;

protected:
    using OptionItem::OptionItem;
};

#define MV_DECLARE_OPTION(Name, Base) \
    class Name final : public Base {  \
    public:                           \
        Name();                       \
    };
#define MV_DECLARE_OPTION_WITH(Name, Base, ...) \
    class Name final : public Base {            \
    public:                                     \
        Name();                                 \
        __VA_ARGS__                             \
    };

MV_DECLARE_OPTION(OptionGreyScale, OptionItem)
MV_DECLARE_OPTION_WITH(OptionMouseInvert, OptionItem, void SetCurrentValue(const std::string& value) override;)
MV_DECLARE_OPTION(OptionHoldForRadial, OptionItem)
MV_DECLARE_OPTION(OptionHoldForWalk, OptionItem)
MV_DECLARE_OPTION_WITH(OptionMouseLookSensitivity, OptionItem,
                       void SetCurrentValue(const std::string& value) override;)
MV_DECLARE_OPTION(OptionAcceptInvites, OptionItem)
MV_DECLARE_OPTION(OptionAutoLootThreshold, OptionItem)
MV_DECLARE_OPTION(OptionStickyTargetingDelay, OptionItem)
MV_DECLARE_OPTION(OptionLanguage, OptionItem)
MV_DECLARE_OPTION(OptionUIToolTipsDelay, OptionItem)
MV_DECLARE_OPTION(OptionItemToolTipsDelay, OptionItem)
MV_DECLARE_OPTION(OptionUIToolTipsEnabled, OptionItem)
MV_DECLARE_OPTION(OptionAutoHideTrays, OptionItem)
MV_DECLARE_OPTION(OptionPlayerNames, OptionItem)
MV_DECLARE_OPTION(OptionPetNames, OptionItem)
MV_DECLARE_OPTION(OptionNPCNames, OptionItem)
MV_DECLARE_OPTION(OptionDamage, OptionItem)
MV_DECLARE_OPTION(OptionPeriodicDamage, OptionItem)
MV_DECLARE_OPTION(OptionClanMemberAlert, OptionItem)
MV_DECLARE_OPTION(OptionEnableAudio, OptionItem)
MV_DECLARE_OPTION(OptionEnableVoice, OptionItem)
MV_DECLARE_OPTION(OptionMasterVolume, OptionVolume)
MV_DECLARE_OPTION(OptionMusicVolume, OptionVolume)
MV_DECLARE_OPTION(OptionSoundEffectVolume, OptionVolume)
MV_DECLARE_OPTION(OptionVoiceVolume, OptionVolume)
MV_DECLARE_OPTION_WITH(OptionVideoQuality, OptionItem, void SetCurrentValue(const std::string& value) override;
                       void UpdateFromEngine() override;)
MV_DECLARE_OPTION_WITH(OptionFullScreenResolution, OptionItem,
                       void SetCurrentValue(const std::string& value) override;
                       std::string GetCurrentValue() const override;)
MV_DECLARE_OPTION_WITH(OptionFullScreen, OptionItem, void SetCurrentValue(const std::string& value) override;
                       void UpdateFromEngine() override;)
MV_DECLARE_OPTION_WITH(OptionGamma, OptionItem, void SetCurrentValue(const std::string& value) override;
                       std::string GetCurrentValue() const override;)
MV_DECLARE_OPTION(OptionAntialiasing, OptionFeatureSwitch)
MV_DECLARE_OPTION(OptionTextureDetail, OptionItem)
MV_DECLARE_OPTION(OptionWaterRefraction, OptionFeatureSwitch)
MV_DECLARE_OPTION(OptionFlora, OptionFeatureSwitch)
MV_DECLARE_OPTION(OptionFloraDensity, OptionFactor)
MV_DECLARE_OPTION(OptionViewDistance, OptionFactor)
MV_DECLARE_OPTION(OptionTerrainQuality, OptionFactor)
MV_DECLARE_OPTION_WITH(OptionDeferredLighting, OptionFeatureSwitch, void UpdateFromEngine() override;)
MV_DECLARE_OPTION(OptionSpecularLighting, OptionFeatureSwitch)
MV_DECLARE_OPTION(OptionStaticShadows, OptionFeatureSwitch)
MV_DECLARE_OPTION(OptionDynamicShadows, OptionFeatureSwitch)
MV_DECLARE_OPTION(OptionRealTimeScaling, OptionFeatureSwitch)
MV_DECLARE_OPTION(OptionTextureQuality, OptionQualitySwitch)
MV_DECLARE_OPTION(OptionGeometryQuality, OptionQualitySwitch)
MV_DECLARE_OPTION(Option64BitLighting, OptionFeatureSwitch)
MV_DECLARE_OPTION_WITH(OptionAutoConfig, OptionItem, void HandleButtonPressed() override;)

#undef MV_DECLARE_OPTION
#undef MV_DECLARE_OPTION_WITH

// The catalogue's 61 entries in their order, appended to `out`.
void AppendOptionCatalogue(std::vector<OptionBase*>& out);

// What the options drive of the user controller and the voice chat
// connection. Each registers here while it exists; until then the options
// only store their values.
class OptionMouseTarget {
public:
    virtual ~OptionMouseTarget() = default;
    virtual void SetInvertMouse(bool invert) = 0;
    virtual void SetMouseSensitivity(float pitch, float yaw) = 0;
};
class OptionVoiceTarget {
public:
    virtual ~OptionVoiceTarget() = default;
    // Playback volume, 0 (full) down to -10000.
    virtual void SetVolume(int32_t volume) = 0;
};
void SetOptionMouseTarget(OptionMouseTarget* target);
void SetOptionVoiceTarget(OptionVoiceTarget* target);

// The options screen's refresh: every option reads the engine back, then
// the game UI's "SyncUIToOptions" is queued (not while there is no entity
// manager yet). Changes nested in one option's change, and those the
// read-back makes, fold into a single refresh at the end of the outermost.
void RefreshOptionsScreen();
// The queueing alone.
void QueueOptionsScreenSync();

}  // namespace Morvane
