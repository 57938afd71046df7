// Texture definitions and bitmap regions over arbitrary numbers: a
// definition element with any region and mode over one of the two small art
// textures (or a missing file), a bitmap of any size showing it, then any
// region and mode set directly, and texel reads at any points. A texel read
// must find its own colour again in the drawn rectangle, and a colour look-up
// of any colour answers a point or (-1, -1).
#include "ui_fuzz_world.h"

#include "client/mv/ui/base/uitexturemanager.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Numbers {
public:
    Numbers(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at < m_size; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4 && m_at < m_size; ++i)
            v |= uint32_t(m_data[m_at++]) << (8 * i);
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

std::string Tag(const char* name, int64_t v)
{
    return std::string("<") + name + ">" + std::to_string(v) + "</" + name + ">";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    mvfuzz::MakeUIWorld();
    Numbers in(data, size);
    static const char* const kFiles[] = {"art.dds", "blocks.dds", "missing.dds"};
    const uint8_t pick = in.Byte();
    const char* file = kFiles[pick % 3];
    const int32_t l = in.I32(), t = in.I32(), r = in.I32(), b = in.I32();
    const uint8_t modeBits = in.Byte();
    std::string xml = std::string("<t><ID>F</ID><textureName>") + file + "</textureName>";
    if (pick & 4)
        xml += "<textureRegion>" + Tag("left", l) + Tag("top", t) + Tag("right", r) + Tag("bottom", b) + "</textureRegion>";
    if (pick & 8)
        xml += std::string("<textureMode><uMode>") + ((modeBits & 1) ? "tile" : "stretch") + "</uMode><vMode>" +
               ((modeBits & 2) ? "tile" : "stretch") + "</vMode></textureMode>";
    xml += "</t>";
    UITextureManager textures;
    TiXmlDocument doc;
    if (!Morvane::ParseXmlText(doc, xml))
        std::abort();
    const int loaded = textures.LoadTextureDef(doc.RootElement());
    TextureDef def;
    if ((loaded == 0) != textures.GetTextureDef("F", def))
        std::abort();
    if (loaded == 0 && !(def.m_Region == UIBitmap::kWholeTexture) && def.m_Texture.IsValid()) {
        const utlRect& g = def.m_Region;
        const int32_t tw = def.m_Texture->GetWidth(), th = def.m_Texture->GetHeight();
        if (g.left < 0 || g.top < 0 || g.left >= g.right || g.top >= g.bottom || g.right > tw || g.bottom > th)
            std::abort();
    }

    UIBitmap bitmap(utlPoint(in.I32(), in.I32()), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, (pick & 16) != 0);
    if (loaded == 0)
        bitmap.SetTextureByDef("F");
    if (pick & 32)
        bitmap.SetTextureRegion(utlRect(in.I32(), in.I32(), in.I32(), in.I32()));
    if (pick & 64)
        bitmap.SetTextureMode(in.U32());
    if (effTextureImpl* texture = bitmap.GetTexture()) {
        const utlRect& g = bitmap.GetTextureRegionRef();
        const int32_t tw = texture->GetWidth(), th = texture->GetHeight();
        if (!(g == UIBitmap::kWholeTexture) &&
            (g.left < 0 || g.left > tw - 1 || g.top < 0 || g.top > th - 1 || g.right < 1 || g.right > tw ||
             g.bottom < 1 || g.bottom > th))
            std::abort();
    }
    for (int n = 0; in.More() && n < 64; ++n) {
        const utlPoint p(in.I32(), in.I32());
        uint32_t colour = 0;
        utlPoint found;
        if (bitmap.GetPixelColor(p, colour)) {
            bitmap.FindPixelForColor(colour, found);
            if (found == utlPoint(-1, -1))
                std::abort();
        }
        bitmap.ContainsPoint(p);
        bitmap.FindPixelForColor(in.U32(), found);
    }
    return 0;
}
