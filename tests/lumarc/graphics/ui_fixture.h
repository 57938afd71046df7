#pragma once
// The 2D drawing tests' rig: a software device with the texture and
// declaration factories, effect instances that only record (their device
// effect is a tag), and real effects compiled from the two UI effect files
// of data/ with a small global effect for their shared parameters.
#include "graphics_fixture.h"

#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxUIEffect.h"
#include "lumarc/graphics/gfxUIWindow.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gfxtest {

class FakeEffect : public gfxUIEffectInstance {
public:
    explicit FakeEffect(uintptr_t tag) : tag(tag) {}
    const void* GetDeviceEffect() const override { return reinterpret_cast<const void*>(tag); }
    effTextureImpl* GetTexture(const char* parameter) const override
    {
        auto it = textures.find(parameter);
        return it == textures.end() ? nullptr : it->second;
    }
    bool HasParameter(const char*) const override { return true; }
    int SetTexture(const char* parameter, effTextureImpl* texture) override
    {
        textures[parameter] = texture;
        return 0;
    }
    int SetVector(const char*, const float*) override { return 0; }
    gfxUIEffectInstance* Copy() const override { return new FakeEffect(*this); }
    bool Equals(const gfxUIEffectInstance& other) const override
    {
        auto* o = dynamic_cast<const FakeEffect*>(&other);
        return o && o->tag == tag && o->textures == textures;
    }
    int Begin() override { return ++begins, 0; }
    int ApplyParameters() override { return ++applies, 0; }
    void End() override { ++ends; }

    uintptr_t tag;
    std::map<std::string, effTextureImpl*> textures;
    int begins = 0, applies = 0, ends = 0;
};

class FakeServices : public gfxUIEffectServices {
public:
    gfxUIEffectInstance* Load(const char* name) override
    {
        loads.push_back(name);
        return failLoads ? nullptr : new FakeEffect(0x1000 + loads.size());
    }
    int SetGlobalVector(const char* name, const float* v) override
    {
        vectors[name] = {v[0], v[1], v[2], v[3]};
        return 0;
    }
    int SetGlobalInt(const char* name, int value) override
    {
        ints[name] = value;
        return 0;
    }
    std::vector<std::string> loads;
    bool failLoads = false;
    std::map<std::string, std::vector<float>> vectors;
    std::map<std::string, int> ints;
};

// The global effect's share of the UI: its four parameters, shared with the UI effects.
inline const char* GlobalUISource()
{
    return "shared float4 WindowPosDepth;\n"
           "shared float4 ViewSizeDepthScale;\n"
           "shared int AlphaBlend;\n"
           "shared int WriteMask = 15;\n"
           "technique T { pass P { } }\n";
}

// Small UI effects of the tests' own: pixels of the window map to the
// viewport through the shared parameters; the default effect multiplies the
// primary texture by the vertex colour, the coloured one draws the colour.
inline std::string UIEffectSource(bool textured)
{
    std::string s =
        "shared float4 WindowPosDepth;\n"
        "shared float4 ViewSizeDepthScale;\n"
        "texture UIPrimaryTexture;\n"
        "texture UIMap0;\n"
        "sampler Primary = sampler_state { Texture = <UIPrimaryTexture>; MinFilter = Point; MagFilter = Point; };\n"
        "struct VOut { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
        "VOut MainVS(float4 pos : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0)\n"
        "{\n"
        "    VOut o;\n"
        "    float2 p = pos.xy + WindowPosDepth.xy;\n"
        "    o.pos = float4(p.x * ViewSizeDepthScale.x - 1.0, p.y * ViewSizeDepthScale.y + 1.0, 0.5, 1.0);\n"
        "    o.colour = colour;\n"
        "    o.uv = uv;\n"
        "    return o;\n"
        "}\n";
    s += textured ? "float4 MainPS(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0\n"
                    "{ return tex2D(Primary, uv) * colour; }\n"
                  : "float4 MainPS(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0\n"
                    "{ return colour; }\n";
    s += "technique T { pass P {\n"
         "    VertexShader = compile vs_2_0 MainVS();\n"
         "    PixelShader = compile ps_2_0 MainPS();\n"
         "    ZEnable = false; CullMode = None; AlphaBlendEnable = false;\n"
         "} }\n";
    return s;
}

// A surface as A8R8G8B8 values, rows top first.
inline std::vector<uint32_t> ReadTarget(IDirect3DSurface9* surface)
{
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    std::vector<float> rgba(size_t(desc.Width) * desc.Height * 4);
    if (FAILED(mvd3d9::ReadSurfaceTexels(surface, rgba.data())))
        return {};
    std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
    for (size_t i = 0; i < out.size(); ++i) {
        auto c = [&](int k) { return uint32_t(rgba[i * 4 + size_t(k)] * 255.0f + 0.5f); };
        out[i] = c(3) << 24 | c(0) << 16 | c(1) << 8 | c(2);
    }
    return out;
}

class UIRig : public DeviceRig {
public:
    void MakeUIDevice(unsigned size)
    {
        MakeDevice(SmallParams(D3DFMT_D24S8, size));
        Initialize();
        textures = std::make_unique<effTextureFactory>();
        declarations = std::make_unique<effVertexDeclFactory>();
        gfxUIEffectServices::Install(&fake);
    }
    void DestroyUIDevice()
    {
        gfxUIWindow::ReleaseSharedEffects();
        keep.clear();
        gfxUIEffectServices::Install(nullptr);
        services.reset();
        declarations.reset();
        textures.reset();
        DestroyDevice();
    }
    // A recording instance the rig keeps alive.
    FakeEffect* MakeEffect(uintptr_t tag)
    {
        auto* e = new FakeEffect(tag);
        keep.emplace_back(e);
        return e;
    }
    // Compiles the UI effect files and makes them the shared UI effects.
    bool UseRealEffects()
    {
        gfxUIWindow::ReleaseSharedEffects();
        std::ofstream("LumUIDefault.fx") << UIEffectSource(true);
        std::ofstream("LumUIColoredRect.fx") << UIEffectSource(false);
        services = std::make_unique<gfxUID3DXEffectServices>(".", GlobalUISource());
        if (!services->IsReady())
            return false;
        gfxUIEffectServices::Install(services.get());
        return gfxUIWindow::InitializeSharedEffects() == 0;
    }
    // The back buffer as A8R8G8B8 values, rows top first.
    std::vector<uint32_t> BackBuffer() { return ReadTarget(device->GetDefaultTarget().colour); }

    FakeServices fake;
    std::unique_ptr<gfxUID3DXEffectServices> services;
    std::unique_ptr<effTextureFactory> textures;
    std::unique_ptr<effVertexDeclFactory> declarations;
    std::vector<gfxUIEffect> keep;
};

} // namespace gfxtest
