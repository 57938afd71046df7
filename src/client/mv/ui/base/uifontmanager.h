#pragma once
// The UI's fonts by name, each with the engine font that realises it at the
// current UI scale. The engine fonts are rebuilt in place (their pointers
// stay valid) when the scale changes or the device is lost. One instance,
// made and deleted by the UI manager. Main thread only.
#include "client/mv/ui/base/uifont.h"
#include "ostrel2/util/utlSingleton.h"

#include <map>
#include <string>

class TiXmlNode;
class gfxFont;

class UIFontManager : public utlSingleton<UIFontManager> {
public:
    UIFontManager();
    virtual ~UIFontManager();

    // "Default" with the default entry, unless that name is taken.
    virtual void CreateDefaultFont();
    // Deletes every engine font; pointers to them become invalid.
    virtual void Clear();
    // A private font file found along the asset search paths.
    virtual bool LoadFontFile(const std::string& fileName);
    // False for an empty or used name.
    virtual bool AddFont(const UIFont& font);
    // One font definition element; always true.
    virtual bool LoadFont(std::string* outName, const TiXmlNode* element);
    virtual bool UpdateFont(const UIFont& font);
    virtual bool ReplaceFont(const std::string& oldName, const UIFont& font);
    // An unknown name gives "Default"'s.
    virtual gfxFont* GetFont(const std::string& name);
    virtual std::string GetFontName(const gfxFont* multiFont) const;
    virtual bool IsNameFree(const std::string& name) const;
    virtual std::string MakeUniqueName() const;
    virtual void InitAllMultiFonts();
    virtual void InitMultiFont(const std::string& name);
    virtual void OnFontsChanged() {}

    // The master copy, or null.
    const UIFont* FindFont(const std::string& name) const;
    size_t GetFontCount() const { return m_fonts.size(); }

    UIFontManager(const UIFontManager&) = delete;
    UIFontManager& operator=(const UIFontManager&) = delete;

private:
    std::map<std::string, UIFont> m_fonts;
    std::map<std::string, gfxFont*> m_multiFonts;  // owned
};
