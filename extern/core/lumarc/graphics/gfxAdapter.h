#pragma once
// The display adapters: each records its identifier, desktop mode, caps and
// the usable display modes with the depth-stencil formats and multisampling
// that work with each; the chosen adapter finds the best mode for the
// settings and creates the device with its fallbacks.
#include "compat/d3d9/d3d9.h"

#include <cstdint>
#include <string>
#include <vector>

class gfxDevice;
struct gfxDeviceSettings;

struct gfxAdapterDepth {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    bool hal = false;
    bool reference = false;
    uint32_t multisampleType = 0; // 0 when none works
    DWORD multisampleLevels = 0;
};

struct gfxAdapterMode {
    bool fullScreen = false;      // false only for the desktop entry
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    bool hal = false;
    bool reference = false;
    std::vector<gfxAdapterDepth> depths;
};

// Bits of a format, as device selection counts them.
uint32_t gfxColourBits(D3DFORMAT format);
uint32_t gfxDepthBits(D3DFORMAT format);
uint32_t gfxStencilBits(D3DFORMAT format);

class gfxAdapter {
public:
    gfxAdapter(IDirect3D9* d3d, UINT ordinal);
    ~gfxAdapter();

    int Initialize(const gfxDeviceSettings& settings);
    // The best (mode, depth) pair for the settings; -1 when none scores.
    int FindMode(const gfxDeviceSettings& settings, gfxAdapterMode* mode, gfxAdapterDepth* depth) const;
    gfxDevice* CreateDevice(const gfxDeviceSettings& settings, const gfxAdapterMode& mode,
                            const gfxAdapterDepth& depth);

    UINT GetOrdinal() const { return m_ordinal; }
    const D3DADAPTER_IDENTIFIER9& GetIdentifier() const { return m_identifier; }
    const D3DDISPLAYMODE& GetDesktopMode() const { return m_desktop; }
    const D3DCAPS9& GetCaps() const { return m_caps; }
    const D3DCAPS9& GetSoftwareCaps() const { return m_softwareCaps; }
    const std::vector<gfxAdapterMode>& GetModes() const { return m_modes; }

    gfxAdapter(const gfxAdapter&) = delete;
    gfxAdapter& operator=(const gfxAdapter&) = delete;

private:
    void FillMode(gfxAdapterMode& mode, bool windowed);

    std::string m_name;
    std::string m_description;
    uint32_t m_reserved[4] = {};
    IDirect3D9* m_d3d;
    UINT m_ordinal;
    D3DADAPTER_IDENTIFIER9 m_identifier;
    D3DDISPLAYMODE m_desktop;
    D3DCAPS9 m_caps;
    D3DCAPS9 m_softwareCaps;
    std::vector<gfxAdapterMode> m_modes;
};

class gfxAdapterEnumerator {
public:
    gfxAdapterEnumerator();
    ~gfxAdapterEnumerator();

    int Enumerate(const gfxDeviceSettings& settings);
    gfxAdapter* GetAdapter(int index) const;
    int GetAdapterCount() const { return int(m_adapters.size()); }
    IDirect3D9* GetD3D() const { return m_d3d; }

    gfxAdapterEnumerator(const gfxAdapterEnumerator&) = delete;
    gfxAdapterEnumerator& operator=(const gfxAdapterEnumerator&) = delete;

private:
    std::vector<gfxAdapter*> m_adapters;
    IDirect3D9* m_d3d = nullptr;
};
