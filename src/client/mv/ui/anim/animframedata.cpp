/*
 * Gives bitmap frame data value semantics although it holds a heap-allocated texture handle. Each
 * record owns its own effTexture, so a copy allocates a new handle and the destructor deletes only
 * this record's. SetTexture replaces the handle when the name changes, and GetTexture returns null
 * until that handle is valid.
 */
#include "client/mv/ui/anim/animframedata.h"

#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effTexture.h"

BitmapAnimFrameData::BitmapAnimFrameData() = default;

BitmapAnimFrameData::BitmapAnimFrameData(const BitmapAnimFrameData& o)
    : AnimFrameData(o),
      m_UV(o.m_UV),
      m_Rotation(o.m_Rotation),
      m_RotAnchor(o.m_RotAnchor),
      m_TextureName(o.m_TextureName),
      m_Texture(o.m_Texture ? new effTexture(*o.m_Texture) : nullptr)
{
}

BitmapAnimFrameData& BitmapAnimFrameData::operator=(const BitmapAnimFrameData& o)
{
    if (this == &o)
        return *this;
    AnimFrameData::operator=(o);
    m_UV = o.m_UV;
    m_Rotation = o.m_Rotation;
    m_RotAnchor = o.m_RotAnchor;
    m_TextureName = o.m_TextureName;
    // The new texture's count rises before the old one's falls.
    effTexture* shared = o.m_Texture ? new effTexture(*o.m_Texture) : nullptr;
    delete m_Texture;
    m_Texture = shared;
    return *this;
}

BitmapAnimFrameData::~BitmapAnimFrameData()
{
    delete m_Texture;
}

void BitmapAnimFrameData::SetTexture(const std::string& name)
{
    // Setting the name already held keeps the handle, so repeating a texture on successive frames
    // starts no new load.
    if (name != m_TextureName) {
        m_TextureName = name;
        effTexture* loaded = nullptr;
        if (!name.empty()) {
            loaded = new effTexture;
            effTextureContext context;
            context.Flags = effTextureFlags::Texture2D;
            loaded->Load(&context, assId(name));
        }
        delete m_Texture;
        m_Texture = loaded;
    }
    // Runs for an unchanged name too, so eTexture agrees with the name after each call.
    if (m_TextureName.empty())
        m_Flags = uint8_t(m_Flags & ~eTexture);
    else
        m_Flags = uint8_t(m_Flags | eTexture);
}

effTextureImpl* BitmapAnimFrameData::GetTexture() const
{
    return m_Texture && m_Texture->IsValid() ? m_Texture->Get() : nullptr;
}

bool BitmapAnimFrameData::operator==(const BitmapAnimFrameData& o) const
{
    // The tolerance is absolute: 0.5 and 0.50005 count as equal, 0.5 and 0.5002 do not.
    auto near = [](float a, float b) { return std::fabs(a - b) <= 0.0001f; };
    // Textures are compared by name, not by handle, and m_Flags takes no part here.
    return near(m_UV.x, o.m_UV.x) && near(m_UV.y, o.m_UV.y) && near(m_UV.z, o.m_UV.z) && near(m_UV.w, o.m_UV.w) &&
           near(m_Rotation, o.m_Rotation) && near(m_RotAnchor.x, o.m_RotAnchor.x) &&
           near(m_RotAnchor.y, o.m_RotAnchor.y) && m_TextureName == o.m_TextureName;
}
