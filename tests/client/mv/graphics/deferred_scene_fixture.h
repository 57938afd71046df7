#pragma once
// A deferred-lighting view of lights of the real kinds on the software
// device: the engine's effects with the global effect (the view's camera
// reaches the volumes and the phase's inverse view-projection), a G-buffer
// of a deferred view's formats with an output target, surfaces written into
// it through the G-buffer include's writer, frames drawn by the view's
// display list (the deferred-lighting phase made by the phase manager), and
// readers of the accumulated light and the composited output.
#include "lightkind_fixture.h"

#include "support/engine_effect_files.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxSubPhaseMap.h"

#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/math/matMatrix4x4.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace lighttest {

// An opaque surface of a deferred view: world-space positions and normals,
// written into the G-buffer by the include's writer (no highlights, no glow).
inline const char* const kSurfaceEffect = R"(#include "LumShared.fxh"
#include "MVGBuffer.fxh"
float4 SurfaceDiffuse = float4(1, 1, 1, 1);
struct SurfaceVSOut { float4 pos : POSITION; float4 clip : TEXCOORD0; float3 normal : TEXCOORD1; };
SurfaceVSOut SurfaceVS(float3 p : POSITION, float3 n : NORMAL) {
    SurfaceVSOut o;
    o.pos = mul(float4(p, 1), gViewProjectionMatrix);
    o.clip = o.pos;
    o.normal = n;
    return o;
}
GBufferOut SurfacePS(SurfaceVSOut i) {
    return WriteGBuffer(i.clip, SurfaceDiffuse.rgb, 0, normalize(i.normal), 1, float3(0, 0, 0));
}
#define SURFACE_PASS pass P0 { VertexShader = compile vs_2_0 SurfaceVS(); PixelShader = compile ps_2_0 SurfacePS(); \
    ZEnable = TRUE; ZWriteEnable = TRUE; ZFunc = LESSEQUAL; CullMode = NONE; AlphaBlendEnable = FALSE; \
    StencilEnable = FALSE; ColorWriteEnable = 15; }
technique Surface < int RenderMode = RM_DEFERREDLIGHTING; string VertexDecl = "position0 float3 normal0 float3"; > { SURFACE_PASS }
technique SurfacePlain < string VertexDecl = "position0 float3 normal0 float3"; > { SURFACE_PASS }
)";

struct SurfaceVertex {
    float x, y, z, nx, ny, nz;
};

class DeferredSceneFixture : public LightKindFixture {
protected:
    void SetUp() override
    {
        LightKindFixture::SetUp();
        if (HasFatalFailure())
            return;
        global = std::make_unique<effGlobalEffect>();
        global->GetShaderLibrary().SetEnabled(true);
        ASSERT_EQ(global->Load(assId("LumGlobalEffect.fx")), 0);
        AddEffect("surface.fx", efftest::InlinedEffect(kSurfaceEffect));
        ASSERT_EQ(surface.Load(assId("surface.fx")), 0);
    }
    void TearDown() override
    {
        if (list)
            list->Reset();
        list.reset(); // the phase, with the accumulation buffers and the composite
        lights.clear();
        surface.Release();
        if (view)
            view->ReleaseRenderTargets(-1);
        if (gfx)
            gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
        global.reset();
        LightKindFixture::TearDown();
    }

    // A size x size view from `eye` along `look`, field of view `fov`,
    // planes 1 and `farPlane`, handed to the global effect as a frame does.
    void Aim(int size, const matVector3& eye, const matVector3& look, const matVector3& up, float fov,
             float farPlane = 100.0f)
    {
        view->SetSize(size, size);
        view->SetFieldOfView(fov);
        view->SetNearPlane(1.0f);
        view->SetFarPlane(farPlane);
        matQuaternion q;
        matQuaternionFromDirection(look, up, q);
        matTransform& camera = view->GetCamera();
        camera.SetOrientation(q);
        camera.SetPosition(eye);
        ASSERT_EQ(view->UpdateProjection(), 0);
        global->SetViewProjection(*matD3DX(&camera.GetInverseMatrix()), D3DXVECTOR3(eye.x, eye.y, eye.z),
                                  *matD3DX(&view->GetProjection()));
    }
    // The deferred view's targets at its size, cleared as a deferred view
    // clears them (white: depth 1, the far plane).
    void MakeGBuffer()
    {
        const int size = view->GetWidth();
        const D3DFORMAT formats[5] = {D3DFMT_A8R8G8B8, D3DFMT_R32F, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8};
        for (int slot = 0; slot < 5; ++slot) {
            effTexture t;
            const uint32_t depth = slot == 0 || slot == 4 ? effTextureFlags::ZBuffer | effTextureFlags::StencilBuffer : 0;
            ASSERT_EQ(t.Create(size, size, formats[slot], 1,
                               effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize |
                                   depth,
                               D3DPOOL_DEFAULT),
                      0)
                << slot;
            view->SetRenderTarget(t, slot);
        }
        for (int slot = 0; slot < 4; ++slot) {
            gfxRenderTarget target = gfx->GetDefaultTarget();
            target.colour = view->GetRenderTarget(slot)->GetSurface();
            target.depth = view->GetRenderTarget(0)->GetDepthSurface();
            gfx->SetRenderTarget(0, target);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFFFFFFFFu, 1.0f, 0);
        }
        gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
    }
    struct Surface {
        std::vector<SurfaceVertex> triangles;
        float diffuse = 1.0f; // grey level
    };
    // Triangles of a surface into the bound G-buffer.
    void DrawSurface(const Surface& surfaceToDraw)
    {
        const std::vector<SurfaceVertex>& triangles = surfaceToDraw.triangles;
        ID3DXEffect* fx = surface.GetImpl()->GetDeviceEffect()->GetEffect();
        ASSERT_EQ(fx->SetTechnique(fx->GetTechniqueByName("Surface")), D3D_OK);
        const float d = surfaceToDraw.diffuse;
        const D3DXVECTOR4 diffuse(d, d, d, 1.0f);
        ASSERT_EQ(fx->SetVector(fx->GetParameterByName(nullptr, "SurfaceDiffuse"), &diffuse), D3D_OK);
        UINT passes = 0;
        ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
        ASSERT_EQ(fx->BeginPass(0), D3D_OK);
        effVertexDecl declaration(D3DFVF_XYZ | D3DFVF_NORMAL);
        declaration.Apply();
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(triangles.size() / 3), triangles.data(),
                                       sizeof(SurfaceVertex)),
                  D3D_OK);
        fx->EndPass();
        fx->End();
    }
    // Two triangles of the plane y = 0 from -half to half in x and z.
    static std::vector<SurfaceVertex> Floor(float half)
    {
        const SurfaceVertex a{-half, 0, -half, 0, 1, 0}, b{half, 0, -half, 0, 1, 0}, c{half, 0, half, 0, 1, 0},
            d{-half, 0, half, 0, 1, 0};
        return {a, b, c, a, c, d};
    }
    // The top and the four sides of the box from `low` to `high`.
    static std::vector<SurfaceVertex> Box(const matVector3& low, const matVector3& high)
    {
        const float x0 = low.x, y0 = low.y, z0 = low.z, x1 = high.x, y1 = high.y, z1 = high.z;
        std::vector<SurfaceVertex> out;
        auto quad = [&out](SurfaceVertex a, SurfaceVertex b, SurfaceVertex c, SurfaceVertex d) {
            out.insert(out.end(), {a, b, c, a, c, d});
        };
        quad({x0, y1, z0, 0, 1, 0}, {x1, y1, z0, 0, 1, 0}, {x1, y1, z1, 0, 1, 0}, {x0, y1, z1, 0, 1, 0});
        quad({x0, y0, z0, -1, 0, 0}, {x0, y1, z0, -1, 0, 0}, {x0, y1, z1, -1, 0, 0}, {x0, y0, z1, -1, 0, 0});
        quad({x1, y0, z0, 1, 0, 0}, {x1, y1, z0, 1, 0, 0}, {x1, y1, z1, 1, 0, 0}, {x1, y0, z1, 1, 0, 0});
        quad({x0, y0, z0, 0, 0, -1}, {x1, y0, z0, 0, 0, -1}, {x1, y1, z0, 0, 0, -1}, {x0, y1, z0, 0, 0, -1});
        quad({x0, y0, z1, 0, 0, 1}, {x1, y0, z1, 0, 0, 1}, {x1, y1, z1, 0, 0, 1}, {x0, y1, z1, 0, 0, 1});
        return out;
    }
    // One frame: the surfaces into the G-buffer, then every light submitted
    // into the view's display list and drawn, in one scene.
    int LightFrame(const std::vector<Morvane::LightImpl*>& kinds)
    {
        list->Reset();
        for (Morvane::LightImpl* kind : kinds)
            kind->GetOwner()->SubmitGeometry(*list);
        EXPECT_EQ(list->GetEntries().size(), kinds.size());
        EXPECT_EQ(gfx->BeginScene(), 0);
        view->BindRenderTargets();
        for (const Surface& s : surfaces)
            DrawSurface(s);
        const int result = list->Render();
        gfx->EndScene();
        return result;
    }
    // A surface's texels as 0-255 values (r, g, b, a).
    struct Texels {
        int width = 0;
        std::vector<float> rgba;
        std::array<double, 3> At(int x, int y) const
        {
            const float* p = &rgba[size_t(y * width + x) * 4];
            return {p[0] * 255.0, p[1] * 255.0, p[2] * 255.0};
        }
    };
    static Texels Read(IDirect3DSurface9* s, int width)
    {
        Texels t;
        t.width = width;
        t.rgba.resize(size_t(width) * size_t(width) * 4);
        EXPECT_EQ(mvd3d9::ReadSurfaceTexels(s, t.rgba.data()), D3D_OK);
        return t;
    }
    Texels Accumulated()
    {
        effTexture& buffer = Morvane::DeferredLightingPhase::GetAccumulationBuffer(0);
        EXPECT_TRUE(buffer.IsValid());
        return buffer.IsValid() ? Read(buffer->GetSurface(), buffer->GetWidth()) : Texels{};
    }
    Texels Output() { return Read(view->GetRenderTarget(gfxView::kDepthTargetIndex)->GetSurface(), view->GetWidth()); }

    std::unique_ptr<effGlobalEffect> global;
    effEffect surface;
    std::vector<Surface> surfaces; // drawn at each frame
};

// A scene body's material that only casts shadows (its normal technique,
// which every material needs, writes nothing), drawn through the engine's opaque group under a phase name of its own
// (a phase whose file once failed to load in this process is never tried
// again), writing what the shadow caster include writes.
inline const char* const kCasterEffect = R"(#include "MVShadowCaster.fxh"
string Phase = "ShadowCaster";
float4x4 gWorldMatrix : World;
ShadowCasterOut CasterVS(float3 p : POSITION) { return ShadowCasterVS(mul(float4(p, 1), gWorldMatrix).xyz); }
technique Caster < int RenderMode = RM_SHADOWMAP; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > {
    pass P0 { VertexShader = compile vs_2_0 CasterVS(); PixelShader = compile ps_2_0 ShadowCasterPS(); SHADOW_CASTER_STATES } }
technique Unseen < int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > {
    pass P0 { VertexShader = compile vs_2_0 CasterVS(); PixelShader = compile ps_2_0 ShadowCasterPS(); ZWriteEnable = FALSE;
        ColorWriteEnable = 0; } }
)";

// The world scene the deferred-lighting phase draws its shadow maps from:
// the view's world scene manager with boxes of the caster material as
// scene bodies in its tree.
class ShadowSceneFixture : public DeferredSceneFixture {
protected:
    void SetUp() override
    {
        DeferredSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_GE(gfxSubPhaseMap::RegisterEngineMaps(*phases), 0);
        std::string phase;
        ASSERT_TRUE(efftest::ReadEffectFile("PhaseOpaque.fx", phase));
        AddEffect("PhaseShadowCaster.fx", efftest::InlinedEffect(phase));
        AddEffect("caster.fx", efftest::InlinedEffect(kCasterEffect));
        ASSERT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
        scene = std::make_unique<Morvane::WorldSceneManager>();
        ASSERT_EQ(scene->Initialize(), 0);
        scene->SetView(view.get());
        Current() = scene.get();
        Morvane::DeferredLightingPhase::SetWorldSceneManagerRetrieval([] { return Current(); });
    }
    void TearDown() override
    {
        Morvane::DeferredLightingPhase::SetWorldSceneManagerRetrieval(nullptr);
        Current() = nullptr;
        if (scene)
            scene->DestroyAllBodies();
        scene.reset();
        gfxLightManagerBase::MakeCurrent(nullptr);
        DeferredSceneFixture::TearDown();
    }
    // A box of the caster material from `low` to `high` in the scene.
    Morvane::SceneBody* Caster(const matVector3& low, const matVector3& high)
    {
        auto* piece = new gfxGeometryPiece;
        EXPECT_EQ(piece->GetEffect().Load(assId("caster.fx")), 0);
        // A material that does not compile loads as the fallback, which has
        // no shadow technique.
        EXPECT_NE(piece->GetEffect().GetImpl()->SelectTechnique(RM_SHADOWMAP, 10.0f), nullptr);
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(0, 0, 0), high - low, 1.0f);
        EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
        auto* engine = new gfxBody;
        engine->AddPiece(piece);
        engine->EditTransform(~0u).SetPosition((low + high) * 0.5f);
        auto* body = new Morvane::SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        scene->AddBody(body);
        return body;
    }
    // The scene's tree over the cube of half size `half` around the origin,
    // so that the shadow views see its bodies.
    void BuildTree(float half = 20.0f)
    {
        Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams params;
        params.maxObjects = 4;
        params.minNodeSize = matVector3(1, 1, 1);
        params.maxDepth = 8;
        const matVector3 low(-half, -half, -half), high(half, half, half);
        scene->GetBodyContainer()->ConstructBSP(params, nullptr, &low, &high);
        ASSERT_TRUE(scene->GetBodyContainer()->IsBSPConstructed());
    }
    // The red channel of a map's surface, row by row.
    static std::vector<float> MapTexels(IDirect3DSurface9* s, int size)
    {
        std::vector<float> rgba(size_t(size) * size_t(size) * 4), red;
        EXPECT_EQ(mvd3d9::ReadSurfaceTexels(s, rgba.data()), D3D_OK);
        for (size_t i = 0; i < rgba.size(); i += 4)
            red.push_back(rgba[i]);
        return red;
    }

    std::unique_ptr<Morvane::WorldSceneManager> scene;

private:
    static Morvane::WorldSceneManager*& Current()
    {
        static Morvane::WorldSceneManager* current = nullptr;
        return current;
    }
};

} // namespace lighttest
