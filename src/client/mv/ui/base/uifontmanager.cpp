/*
 * Keeps two maps under the same names: the font descriptions and the engine fonts built from them.
 * AddFont, ReplaceFont and Clear change both together, and InitMultiFont refills one engine font
 * from its description. A change refills the engine font in place, so pointers to it hold until
 * Clear deletes it. Definitions arrive through LoadFont, which reads one XML element and ends in
 * AddFont, or in UpdateFont for "Default". After Clear there is no fallback font until
 * CreateDefaultFont runs again.
 */
#include "client/mv/ui/base/uifontmanager.h"

#include "client/mv/ui/base/uiattributes.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/gfxFont.h"
#include "ostrel2/core/corErrorHandler.h"

#include <tinyxml.h>

#include <cstring>

namespace {

const char kSource[] = "src/client/mv/ui/base/uifontmanager";
const char kDefault[] = "Default";

void Error(const char* message)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, message);
}

// The text of the first child element of that name, or null when it is
// missing or holds no text.
const char* Text(const TiXmlNode* node, const char* name)
{
    const TiXmlNode* child = node ? node->FirstChild(name) : nullptr;
    // TinyXML matches a node of another kind by its value too, such as a comment, so the type is
    // checked; a first match that is no element counts as missing and later ones are not tried.
    if (!child || child->Type() != TiXmlNode::TINYXML_ELEMENT)
        return nullptr;
    const char* text = UIChildText(child);
    return text && *text ? text : nullptr;
}

// A number read as a stream reads one; texts that are none count as missing.
bool Number(const TiXmlNode* node, const char* name, int32_t& out)
{
    const char* text = Text(node, name);
    return text && UIParseInt(text, out);
}

}  // namespace

UIFontManager::UIFontManager()
{
    // Inside the constructor and destructor the virtual calls reach this class's versions, not a
    // derived one's.
    CreateDefaultFont();
}

UIFontManager::~UIFontManager()
{
    Clear();
}

void UIFontManager::CreateDefaultFont()
{
    UIFont font;
    // When "Default" is taken, the font goes in under the name its constructor chose.
    if (IsNameFree(kDefault))
        font.SetName(kDefault);
    AddFont(font);
}

void UIFontManager::Clear()
{
    for (auto& [name, multiFont] : m_multiFonts)
        delete multiFont;
    m_multiFonts.clear();
    m_fonts.clear();
}

bool UIFontManager::LoadFontFile(const std::string& fileName)
{
    if (fileName.empty())
        return false;
    std::string path;
    if (!assSearchPaths::Instance().FindFile(fileName.c_str(), path)) {
        Error(("Couldn't find font file to load " + fileName).c_str());
        return false;
    }
    gfxFontFactory* factory = gfxFontFactory::GetInstance();
    // Fonts already built are not refilled here, so a file has to be loaded before the fonts that
    // use its faces are added.
    if (!factory || factory->LoadFontResource(path.c_str()) < 0) {
        Error(("Failed to load font " + path).c_str());
        return false;
    }
    return true;
}

bool UIFontManager::AddFont(const UIFont& font)
{
    const std::string name = font.GetName();
    if (name.empty() || m_fonts.count(name))
        return false;
    m_fonts.emplace(name, font);
    // Both maps need the name before InitMultiFont, which does nothing if either lacks it.
    m_multiFonts[name] = new gfxFont;
    InitMultiFont(name);
    OnFontsChanged();
    return true;
}

bool UIFontManager::LoadFont(std::string* outName, const TiXmlNode* element)
{
    UIFont local;
    // Drops the generated name and the default entry, so the font holds just what the element
    // defines.
    local.m_name.clear();
    local.m_entries.clear();
    std::string definitionName;
    bool usable = true;
    if (element && element->Type() == TiXmlNode::TINYXML_ELEMENT) {
        const char* id = element->ToElement()->Attribute("id");
        // The id is "FontID" and the name; anything shorter names nothing.
        if (!id || std::strlen(id) < 6) {
            corReportErrorOrAbort(kSource, __LINE__, corLevelWarning,
                                  (std::string("font definition without a usable id: '") + (id ? id : "") + "'").c_str());
            usable = false;
        } else {
            // "FontIDTitle" gives "Title". The first six characters are skipped without being
            // compared, and an id of just six gives an empty name, which AddFont refuses.
            definitionName = id + 6;
            local.SetName(definitionName);
        }
        for (const TiXmlElement* entry = usable ? element->FirstChildElement() : nullptr; entry;
             entry = entry->NextSiblingElement()) {
            const TiXmlNode* font = entry->FirstChild("Font");
            if (font && font->Type() != TiXmlNode::TINYXML_ELEMENT)
                font = nullptr;
            // A missing face, size, style list or range bound is reported and replaced by its
            // default, and the entry is still added; only a bad range drops it.
            std::string face = "Arial";
            if (const char* text = Text(font, "faceName"))
                face = text;
            else
                Error("invalid XML font face name");
            int32_t points = 10;
            if (!Number(font, "pointSize", points)) {
                Error("invalid XML font point size");
                points = 10;
            }
            uint32_t styles = 0;
            const TiXmlNode* styleList = font ? font->FirstChild("styles") : nullptr;
            if (!styleList || styleList->Type() != TiXmlNode::TINYXML_ELEMENT) {
                Error("invalid XML font style(s)");
            } else {
                // The words add up as bits: bold and shadow give 1 + 4 = 5. Other words are passed
                // over.
                for (const TiXmlElement* s = styleList->FirstChildElement(); s; s = s->NextSiblingElement()) {
                    const char* word = UIChildText(s);
                    if (!word)
                        continue;
                    if (std::strcmp(word, "bold") == 0)
                        styles |= 1u;
                    else if (std::strcmp(word, "italic") == 0)
                        styles |= 2u;
                    else if (std::strcmp(word, "shadow") == 0)
                        styles |= 4u;
                    else if (std::strcmp(word, "outline") == 0)
                        styles |= 8u;
                }
            }
            int32_t begin = 0, end = 65535;
            if (!Number(entry, "RangeBegin", begin)) {
                Error("invalid XML font range begin");
                begin = 0;
            }
            if (!Number(entry, "RangeEnd", end)) {
                Error("invalid XML font range end");
                end = 65535;
            }
            // A reversed or wrapped range would break the sorted ranges.
            if (begin < 0 || begin > 65535 || end < 0 || end > 65535 || begin > end) {
                corReportFormatted(kSource, __LINE__, corLevelError, "invalid XML font range %d to %d",
                                   int(begin), int(end));
                continue;
            }
            local.AddFontInfo(face, points, styles, uint16_t(begin), uint16_t(end));
        }
    } else {
        const std::string unique = MakeUniqueName();
        local.SetName(unique);
    }
    // A taken name left the local font nameless, so AddFont refuses it and the first definition of
    // a name stays. "Default" is the exception: the constructor has already made it, so a
    // definition of that name replaces it.
    if (usable && !AddFont(local) && definitionName == kDefault) {
        local.m_name = kDefault;
        UpdateFont(local);
    }
    if (outName)
        *outName = local.GetName();
    OnFontsChanged();
    return true;
}

bool UIFontManager::UpdateFont(const UIFont& font)
{
    return ReplaceFont(font.GetName(), font);
}

bool UIFontManager::ReplaceFont(const std::string& oldName, const UIFont& font)
{
    const std::string name = font.GetName();
    bool result = false;
    auto old = m_fonts.find(oldName);
    if (old != m_fonts.end() && !name.empty()) {
        result = true;
        if (name != oldName) {
            if (m_fonts.count(name)) {
                result = false;
            } else {
                m_fonts.erase(old);
                // The engine font moves to the new name instead of being made anew, so pointers
                // held to it stay good.
                gfxFont* multiFont = m_multiFonts[oldName];
                m_multiFonts.erase(oldName);
                m_multiFonts[name] = multiFont;
            }
        }
        if (result) {
            m_fonts.insert_or_assign(name, font);
            InitMultiFont(name);
        }
    }
    OnFontsChanged();
    return result;
}

gfxFont* UIFontManager::GetFont(const std::string& name)
{
    auto it = m_multiFonts.find(name);
    // Null remains possible only while "Default" is missing, as after Clear.
    if (it == m_multiFonts.end())
        it = m_multiFonts.find(kDefault);
    return it == m_multiFonts.end() ? nullptr : it->second;
}

std::string UIFontManager::GetFontName(const gfxFont* multiFont) const
{
    if (multiFont)
        for (const auto& [name, f] : m_multiFonts)
            if (f == multiFont)
                return name;
    return kDefault;
}

bool UIFontManager::IsNameFree(const std::string& name) const
{
    return m_fonts.find(name) == m_fonts.end();
}

std::string UIFontManager::MakeUniqueName() const
{
    const std::string base = "NewMultiFont";
    if (IsNameFree(base))
        return base;
    // Tries NewMultiFont1 up to NewMultiFont1000; the name given after that is not checked, and
    // AddFont refuses it if it is in use.
    for (int i = 1; i <= 1000; ++i) {
        std::string candidate = base + std::to_string(i);
        if (IsNameFree(candidate))
            return candidate;
    }
    return base + "Overflow";
}

void UIFontManager::InitAllMultiFonts()
{
    for (const auto& [name, font] : m_fonts)
        InitMultiFont(name);
}

void UIFontManager::InitMultiFont(const std::string& name)
{
    auto font = m_fonts.find(name);
    auto multiFont = m_multiFonts.find(name);
    if (font != m_fonts.end() && multiFont != m_multiFonts.end() && multiFont->second)
        font->second.InitMultiFont(*multiFont->second);
}

const UIFont* UIFontManager::FindFont(const std::string& name) const
{
    auto it = m_fonts.find(name);
    // Points into the map: valid until the font is renamed or the manager cleared.
    return it == m_fonts.end() ? nullptr : &it->second;
}
