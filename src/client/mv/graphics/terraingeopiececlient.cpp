#include "client/mv/graphics/terraingeopiececlient.h"

#include "shared/mv/util/contract.h"

namespace Morvane {

AlphaMaskMgr& AlphaMaskMgr::Instance()
{
    static AlphaMaskMgr instance;
    return instance;
}

void AlphaMaskMgr::Drop()
{
    m_width = m_height = 0;
    m_free.clear();
    if (m_registered) {
        if (gfxDevice* device = gfxDevice::Get())
            device->RemoveObserver(this);
        m_registered = false;
    }
}

void AlphaMaskMgr::Configure(int32_t count, int32_t width, int32_t height)
{
    if (m_registered && width == m_width && height == m_height)
        return;
    Drop();
    m_width = width;
    m_height = height;
    AllocateTextures(count);
    if (gfxDevice* device = gfxDevice::Get()) {
        device->AddObserver(this);
        m_registered = true;
    }
}

void AlphaMaskMgr::AllocateTextures(int32_t count)
{
    if (m_width <= 0 || m_height <= 0)
        return;
    const uint32_t flags = effTextureFlags::Texture2D | effTextureFlags::KeepSize;
    for (int32_t i = 0; i < count; ++i) {
        effTexture texture;
        bool made = texture.Create(m_width, m_height, m_format, 0, flags, D3DPOOL_MANAGED) == 0;
        if (!made && m_format == D3DFMT_A8) {
            m_format = D3DFMT_A8L8;
            made = texture.Create(m_width, m_height, m_format, 0, flags, D3DPOOL_MANAGED) == 0;
        }
        if (!made && m_format == D3DFMT_A8L8) {
            m_format = D3DFMT_A4R4G4B4;
            made = texture.Create(m_width, m_height, m_format, 0, flags, D3DPOOL_MANAGED) == 0;
        }
        if (!made)
            return;
        MV_ENSURE(texture.IsValid());
        m_free.insert(m_free.begin(), texture);
    }
}

effTexture AlphaMaskMgr::TakeTexture()
{
    if (m_free.empty())
        AllocateTextures(1);
    if (m_free.empty())
        return effTexture();
    effTexture texture = m_free.front();
    m_free.erase(m_free.begin());
    return texture;
}

void AlphaMaskMgr::ReturnTexture(effTexture& texture)
{
    if (texture.IsValid() && texture->GetWidth() == m_width && texture->GetHeight() == m_height &&
        texture->GetFormat() == m_format)
        m_free.push_back(texture);
    texture.Reset();
}

void AlphaMaskMgr::OnDestroyDevice()
{
    if (m_registered)
        Drop();
}

}  // namespace Morvane
