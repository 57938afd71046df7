// The factories as components of the engine's graphics device: made with
// it, reading its device, stencil option and target cache, rebuilt around
// its reset and shut down with it.
#include "support/effects_fixture.h"

#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"

namespace {

using F = effTextureFlags;

// Walks one gfxDevice through creation, a reset, Shutdown and deletion, and checks the two factory
// singletons at each stage: present after construction, still present but emptied after Shutdown,
// null after the delete. The raw Direct3D device is created by hand so that its pointer can be
// compared with the one the effect services hand out.
TEST(DeviceComponents, TheEngineDeviceCarriesTheFactories)
{
    efftest::Reports reports;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS params = d3d9test::DeviceTest::Params();
    params.AutoDepthStencilFormat = D3DFMT_D16;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &params, &dev),
              D3D_OK);
    // The maker is static and has to be in place before the gfxDevice is constructed. It is
    // cleared straight afterwards so that a device made later in the process does not get these
    // components as well.
    gfxDevice::SetComponentMaker(effMakeDeviceComponents);
    auto* device = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    device->GetPresentParameters() = params;
    ASSERT_NE(effTextureFactory::GetInstance(), nullptr);
    ASSERT_NE(effVertexDeclFactory::GetInstance(), nullptr);
    EXPECT_EQ(effDeviceServices::Get().GetDevice(), dev);

    // The device's option decides the stencil bits, not the depth buffer seen.
    device->GetOptions().stencil = true;
    effTexture target;
    ASSERT_EQ(target.Create(16, 16, D3DFMT_A8R8G8B8, 0, F::Texture2D | F::Renderable | F::ZBuffer, D3DPOOL_DEFAULT),
              0);
    // The parameters above ask for a D16 depth buffer, so a D24S8 result can come only from the
    // stencil option.
    EXPECT_EQ(target->GetDepthFormat(), D3DFMT_D24S8);

    ASSERT_EQ(device->GetComponents().vertexDeclFactory->Initialize(), 0);
    EXPECT_EQ(effVertexDeclFactory::GetInstance()->GetRegisteredCount(), 7);
    effVertexDecl decl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    EXPECT_NE(decl.GetDeviceDeclaration(), nullptr);
    // Index 3 lies below the count of seven, so the flexible-format declaration resolves to one of
    // the entries Initialize registered.
    EXPECT_EQ(decl.GetRegisteredIndex(), 3);

    ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
    EXPECT_NE(target->GetDeviceTexture(), nullptr) << "rebuilt after the reset";
    EXPECT_NE(target->GetDepthSurface(), nullptr);

    // The target gives up its texture before Shutdown, which is expected to find no unreleased
    // instances.
    target.Reset();
    EXPECT_EQ(device->Shutdown(), 0);
    EXPECT_EQ(reports.Count("unreleased instances"), 0);
    EXPECT_FALSE(effTextureFactory::GetInstance()->IsTracking());
    EXPECT_EQ(effVertexDeclFactory::GetInstance()->GetRegisteredCount(), 0);
    delete device;
    EXPECT_EQ(effTextureFactory::GetInstance(), nullptr);
    EXPECT_EQ(effVertexDeclFactory::GetInstance(), nullptr);
    d3d->Release();
}

} // namespace
