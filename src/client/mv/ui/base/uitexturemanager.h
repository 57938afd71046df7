#pragma once
// The UI's texture definitions by id: which texture file, which rectangle
// of it in texels and whether it tiles in u and v. Widgets copy a definition
// to show it. Main thread only.
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/util/utlGeometry.h"
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>
#include <map>
#include <string>

class TiXmlNode;

class TextureDef {
public:
    // Shows "DefaultNoTexture.dds" until a texture of its own loads.
    TextureDef();
    TextureDef(const TextureDef& other) = default;
    TextureDef& operator=(const TextureDef& other) = default;
    virtual ~TextureDef() = default;

    // False, changing nothing, when the file cannot be loaded.
    bool SetTexture(const std::string& fileName);
    // (-1, -1, -1, -1) is the whole texture; otherwise a non-empty rectangle
    // inside the texture, else false and nothing changes.
    bool SetRegion(const utlRect& region);

    std::string m_Name;
    effTexture m_Texture;
    int32_t m_Mode = 0;  // 1 tiles in u, 4 in v
    utlRect m_Region{0, 0, 1, 1};
};

class UITextureManager : public utlSingleton<UITextureManager> {
public:
    UITextureManager() = default;
    virtual ~UITextureManager();

    // One definition element; a repeated id is stored renamed. 0 or -1.
    virtual int LoadTextureDef(const TiXmlNode* node, std::string* idOut = nullptr);
    // False, leaving `out` as it was, for an id not stored.
    virtual bool GetTextureDef(const std::string& id, TextureDef& out) const;

    size_t GetCount() const { return m_defs.size(); }

    UITextureManager(const UITextureManager&) = delete;
    UITextureManager& operator=(const UITextureManager&) = delete;

private:
    std::map<std::string, TextureDef> m_defs;
};
