#pragma once
// A texture, or a texel region of it, stretched or tiled over the widget and
// tinted with its draw colour; optionally a mask texture for the effect and
// a bitmap animation changing the region, rotation or texture. Its texels
// can be read back for alpha hit tests and colour look-ups.
#include "client/mv/ui/base/widget.h"

#include <cstdint>
#include <string>

class effTexture;

class UIBitmap : public Widget {
public:
    enum : uint32_t { eTileU = 1, eTileV = 4 };
    // The whole-texture region.
    static constexpr utlRect kWholeTexture{-1, -1, -1, -1};

    UIBitmap(const utlPoint& size, bool visible, uint32_t colour, const utlRect& region, uint32_t mode,
             bool opaqueClick);
    UIBitmap(const UIBitmap& other);
    ~UIBitmap() override;

    int Load(const TiXmlNode* node) override;
    void RestartDefaultBitmapAnim(bool recursive) override;
    BitmapAnimFrameData* GetBitmapAnimFrameState() const override { return m_bitmapFrame; }
    void SetBitmapAnimFrameState(BitmapAnimFrameData* state) override;
    bool ContainsPoint(const utlPoint& point) override;
    void Render(Window* window, RenderContext& context) override;
    void SetEffect(const gfxUIEffect& effect) override;
    PyObject* CreatePyUIObject() override;

    // False (reported), changing nothing, for an id the texture manager lacks.
    bool SetTextureByDef(const std::string& id);
    const std::string& GetTextureDefID() const { return m_textureDefId; }
    // A new reference (null clears); the region is normalised against it.
    void SetTexture(effTextureImpl* texture);
    effTextureImpl* GetTexture() const;
    void SetTextureRegion(const utlRect& region);
    const utlRect& GetTextureRegionRef() const { return m_region; }
    void GetTextureRegion(utlRect& out) const { out = m_region; }
    void GetTextureSize(utlPoint& out) const;
    void SetTextureMode(uint32_t mode);
    uint32_t GetTextureMode() const { return m_mode; }
    void SetMaskTexture(effTextureImpl* texture);
    effTextureImpl* GetMaskTexture() const;
    void SetOpaqueClick(bool on);
    bool GetOpaqueClick() const { return m_opaqueClick; }
    // The texel under a point in UI units from the widget's top-left;
    // false (reported, colour 0) without a readable texel.
    bool GetPixelColor(const utlPoint& point, uint32_t& colour);
    // The first texel of that colour in widget units, (-1, -1) when none.
    void FindPixelForColor(uint32_t colour, utlPoint& out) const;
    void SetDefaultBitmapAnimName(const std::string& name);
    const std::string& GetDefaultBitmapAnimName() const { return m_defaultBitmapAnimName; }
    int32_t GetDefaultBitmapAnimId() const { return m_defaultBitmapAnim; }
    void CreateDefaultBitmapAnim();
    void DestroyDefaultBitmapAnim();
    bool HasDefaultBitmapAnim() const { return m_defaultBitmapAnim != -1; }

    UIBitmap& operator=(const UIBitmap&) = delete;

private:
    void NormalizeRegion();
    // The drawn texel rectangle: the region, or the whole texture.
    utlRect DrawnTexels() const;
    bool ReadTexel(const utlPoint& point, uint32_t& colour) const;
    void ApplyMask();

    std::string m_textureDefId;
    effTexture* m_texture = nullptr;  // owned handle
    utlRect m_region;
    uint32_t m_mode;
    bool m_opaqueClick;
    effTexture* m_mask = nullptr;  // owned handle, null when none
    std::string m_defaultBitmapAnimName;
    int32_t m_defaultBitmapAnim = -1;
    BitmapAnimFrameData* m_bitmapFrame = nullptr;
    bool m_hitReadReported = false;
};
