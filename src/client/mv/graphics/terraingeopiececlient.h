#pragma once
// The piece that draws the game's terrain ('TPCC'): it renders itself
// completely through its render set-up and draw operations. Its alpha
// textures come from a process-wide pool of textures of the current mask
// size, in the first of A8, A8L8 and A4R4G4B4 the device can make. Main
// thread only.
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"

#include <cstdint>
#include <vector>

namespace Morvane {

class TerrainGeoPieceClient : public gfxGeometryPiece {
public:
    static constexpr uint32_t kTypeTag = 0x54504343u; // 'TPCC'
    uint32_t GetTypeTag() const override { return kTypeTag; }
};

class AlphaMaskMgr : public gfxDevice::Observer {
public:
    static AlphaMaskMgr& Instance();

    // Keeps the pool when the size is unchanged; otherwise drops it and
    // makes count textures of the new size.
    void Configure(int32_t count, int32_t width, int32_t height);
    // Stops at the first texture no format can be made for.
    void AllocateTextures(int32_t count);
    // An empty handle when none can be made.
    effTexture TakeTexture();
    // Kept only when it still has the pool's size and format.
    void ReturnTexture(effTexture& texture);
    void OnDestroyDevice() override;

    D3DFORMAT GetFormat() const { return m_format; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    size_t GetFreeCount() const { return m_free.size(); }
    bool IsRegistered() const { return m_registered; }

private:
    void Drop();

    std::vector<effTexture> m_free;
    int32_t m_width = 0;
    int32_t m_height = 0;
    D3DFORMAT m_format = D3DFMT_A8;
    bool m_registered = false;
};

} // namespace Morvane
