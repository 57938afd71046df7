/*
 * Turns XML texture elements into TextureDef records and keeps them in a map keyed by id.
 * LoadTextureDef builds a local definition, reads id, file, region and mode in that order and
 * stores the result last, while GetTextureDef hands out copies. Textures come through
 * LoadUITexture, which writes its result only on success, so a definition keeps the texture it had
 * when a file fails.
 */
#include "client/mv/ui/base/uitexturemanager.h"

#include "client/mv/ui/base/uiattributes.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/core/corErrorHandler.h"

#include <tinyxml.h>

#include <cstdarg>
#include <cstdio>

namespace {

const char kSource[] = "src/client/mv/ui/base/uitexturemanager";

void Report(int line, const char* format, ...)
{
    // Longer messages are cut to 1023 characters plus the terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    corReportErrorOrAbort(kSource, line, corLevelError, text);
}

// The text of an element child of that name, or null.
const char* ElementText(const TiXmlNode* node, const char* name)
{
    // The returned text belongs to the XML node and lasts no longer than it. An empty element has
    // no first child and gives null.
    const TiXmlNode* child = node->FirstChild(name);
    if (!child || child->Type() != TiXmlNode::TINYXML_ELEMENT)
        return nullptr;
    const TiXmlNode* text = child->FirstChild();
    return text && text->Type() == TiXmlNode::TINYXML_TEXT ? text->Value() : nullptr;
}

// A texture of the asset system; the fallback texture of a missing file does not count.
bool LoadUITexture(const std::string& name, effTexture& out)
{
    const assId id(name.c_str());
    // A missing file must be caught here by its size, since Load could still succeed with the
    // fallback texture.
    assManager* assets = assManager::GetInstance();
    if (!assets || assets->GetAssetSize(id) <= 0)
        return false;
    effTexture texture;
    effTextureContext context;
    context.LoadNow = true;
    if (texture.Load(&context, id) < 0 || !texture.IsValid())
        return false;
    out = texture;
    return true;
}

}  // namespace

TextureDef::TextureDef()
{
    LoadUITexture("DefaultNoTexture.dds", m_Texture);
}

bool TextureDef::SetTexture(const std::string& fileName)
{
    return LoadUITexture(fileName, m_Texture);
}

bool TextureDef::SetRegion(const utlRect& r)
{
    const effTextureImpl* t = m_Texture.IsValid() ? m_Texture.Get() : nullptr;
    // Tested before the bounds, which -1 would fail. A 256 x 128 texture gives (0, 0, 256, 128);
    // without a valid texture the region is (0, 0, 1, 1).
    if (r.left == -1 && r.top == -1 && r.right == -1 && r.bottom == -1) {
        m_Region = t ? utlRect(0, 0, int32_t(t->GetWidth()), int32_t(t->GetHeight())) : utlRect(0, 0, 1, 1);
        return true;
    }
    // Right and bottom are exclusive, so they may equal the width and height. Without a texture
    // only the emptiness test below applies.
    if (t && (r.left < 0 || r.top < 0 || r.right > int32_t(t->GetWidth()) || r.bottom > int32_t(t->GetHeight())))
        return false;
    if (r.left >= r.right || r.top >= r.bottom)
        return false;
    m_Region = r;
    return true;
}

UITextureManager::~UITextureManager()
{
    m_defs.clear();
}

int UITextureManager::LoadTextureDef(const TiXmlNode* node, std::string* idOut)
{
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return -1;
    TextureDef def;
    const char* idText = ElementText(node, "ID");
    if (!idText) {
        Report(__LINE__, "missing texture 'ID' data");
        return -1;
    }
    std::string id = idText;
    // Repeats until the id is free: a third "Icon" is stored as "Icon.RenameMe.RenameMe".
    while (m_defs.count(id)) {
        id += ".RenameMe";
        Report(__LINE__, "XML Data had non-unique texture names, have to rename this one to: %s", id.c_str());
    }
    def.m_Name = id;
    const char* file = ElementText(node, "textureName");
    if (!file) {
        Report(__LINE__, "Missing texture filename for texture %s", id.c_str());
        return -1;
    }
    // Must precede the region, which SetRegion checks against the texture held by then. A file
    // that fails is only reported: the definition keeps the default texture and is still stored.
    if (!def.SetTexture(file))
        Report(__LINE__, "Invalid texture filename of %s for texture %s", file,
                              id.c_str());
    if (const TiXmlNode* region = node->FirstChild("textureRegion")) {
        utlRect r(0, 0, 0, 0);
        if (ReadUIRect(region, r) < 0)
            Report(__LINE__, "invalid texture region XML");
        else if (!def.SetRegion(r))
            Report(__LINE__, "Invalid texture region for texture %s",
                                  id.c_str());
    }
    if (const TiXmlNode* mode = node->FirstChild("textureMode")) {
        uint32_t value = 0;
        if (ReadUITextureMode(mode, value) < 0)
            Report(__LINE__, "invalid texture mode XML");
        else
            def.m_Mode = int32_t(value);
    }
    m_defs.emplace(id, def);
    if (idOut)
        *idOut = id;
    return 0;
}

bool UITextureManager::GetTextureDef(const std::string& id, TextureDef& out) const
{
    auto it = m_defs.find(id);
    if (it == m_defs.end())
        return false;
    out = it->second;
    return true;
}
