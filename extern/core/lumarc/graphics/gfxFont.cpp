// The font factory (installed font files, one implementation per key) and
// the range sets the UI draws text with.
#include "compat/gdi/wingdi.h"
#include "lumarc/graphics/gfxFont.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {

const char kFactorySource[] = "graphics/gfxFontFactory";
const char kFontSource[] = "graphics/gfxFont";

// The base name of a path with ".fot" in place of its extension.
std::string ResourceName(const std::string& file)
{
    const size_t slash = file.find_last_of("/\\");
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos)
        base.resize(dot);
    return base + ".fot";
}

}  // namespace

gfxFontFactory* gfxFontFactory::s_instance = nullptr;

gfxFontFactory::gfxFontFactory()
{
    s_instance = this;
}

gfxFontFactory::~gfxFontFactory()
{
    UnloadAll();
    if (s_instance == this)
        s_instance = nullptr;
}

// The Windows form writes a ".fot" resource file into the current folder
// (deleting one already there); here the font file is registered with the
// process directly and no file is written or deleted.
int gfxFontFactory::LoadFontResource(const char* fontFile)
{
    const std::string file = fontFile ? fontFile : "";
    const std::string resource = ResourceName(file);
    for (const auto& [name, source] : m_resources)
        if (name == resource) {
            COR_REPORT(kFactorySource, corLevelInfo, "Trying to load a font that is already loaded <%s, %s>.",
                       resource.c_str(), file.c_str());
            return 0;
        }
    if (!CreateScalableFontResourceA(0, resource.c_str(), file.c_str(), nullptr)) {
        COR_REPORT(kFactorySource, corLevelWarning, "Unable to create font resource for <%s, %s>.", resource.c_str(),
                   file.c_str());
        return -1;
    }
    if (AddFontResourceExA(file.c_str(), FR_PRIVATE, nullptr) <= 0) {
        COR_REPORT(kFactorySource, corLevelWarning, "Unable to add font resource <%s, %s>.", resource.c_str(),
                   file.c_str());
        return -1;
    }
    m_resources.emplace_back(resource, file);
    return 0;
}

gfxFontImpl* gfxFontFactory::GetFont(const char* face, int size, uint32_t style)
{
    Key key{face ? face : "", size, style};
    auto it = m_fonts.find(key);
    if (it != m_fonts.end())
        return it->second;
    auto* font = new gfxFontImpl;
    if (font->Create(face, size, style) < 0) {
        delete font;
        return nullptr;
    }
    font->Acquire();
    m_fonts.emplace(std::move(key), font);
    return font;
}

void gfxFontFactory::RebuildAll()
{
    for (auto& [key, font] : m_fonts)
        font->Rebuild();
}

void gfxFontFactory::UnloadAll()
{
    // References still held elsewhere are reported, not taken: their holders
    // keep an unloaded implementation (no pages, no GDI objects) that goes
    // with the last of them, instead of a handle to a deleted one.
    for (auto& [key, font] : m_fonts) {
        const int count = font->GetRefCount();
        if (count >= 2)
            COR_REPORT(kFactorySource, corLevelError, "%i references to font %s not released", count - 1,
                       font->GetDescription().c_str());
        font->Unload();
        font->Release();
    }
    m_fonts.clear();
    for (const auto& [resource, file] : m_resources)
        if (!RemoveFontResourceExA(file.c_str(), FR_PRIVATE, nullptr))
            COR_REPORT(kFactorySource, corLevelWarning, "Could not unload the <%s, %s> font.", resource.c_str(),
                       file.c_str());
    m_resources.clear();
}

int gfxFont::CreateFontImpl(const char* face, int size, uint32_t style, gfxFontImplHandle& out)
{
    gfxFontFactory* factory = gfxFontFactory::GetInstance();
    gfxFontImpl* font = factory ? factory->GetFont(face, size, style) : nullptr;
    out = font;
    if (!font) {
        COR_REPORT(kFontSource, corLevelError, "Failed to create font: %s", face ? face : "");
        return -1;
    }
    return 0;
}

int gfxFont::AddFont(const char* face, int size, uint32_t style, uint16_t first, uint16_t last)
{
    gfxFontImplHandle font;
    if (CreateFontImpl(face, size, style, font) < 0)
        return -1;
    AddRange(font.Get(), first, last);
    return 0;
}

void gfxFont::AddRange(gfxFontImpl* font, uint16_t first, uint16_t last)
{
    if (!font)
        return;
    m_lineHeight = std::max(m_lineHeight, font->GetLineSpacing());
    auto at = std::find_if(m_ranges.begin(), m_ranges.end(), [last](const Range& r) { return r.last >= last; });
    Range range;
    range.font = font;
    range.first = first;
    range.last = last;
    m_ranges.insert(at, std::move(range));
}

const gfxFont::Range* gfxFont::FindGlyphPage(uint16_t character) const
{
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), character,
                               [](const Range& r, uint16_t c) { return r.last < c; });
    if (it == m_ranges.end() || it->first > character)
        return nullptr;
    return &*it;
}
