// The effect state manager: repeated shaders and declarations stay off the
// device until the cache is invalidated, the FVF of passes never reaches it,
// and its COM count and single-instance pointer.
#include "support/effects_fixture.h"

#include "compat/win32/debugoutput.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "support/lit_effect.h"

namespace {

using mvd3d9::Call;
using mvd3d9::CallCount;

class StateManagerTest : public efftest::DeviceFixture {};

// The text is appended, so a message handed over in several pieces still ends up whole. user must
// point to a live std::string for as long as the sink is installed.
void CollectDebug(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

TEST_F(StateManagerTest, FiltersShadersAndDeclarationsUntilInvalidated)
{
    auto* manager = new effEffectStateManager(dev);
    ASSERT_EQ(effEffectStateManager::GetInstance(), manager);
    // Counting starts after construction, so the exact numbers below cover only calls made through
    // the manager from here on.
    mvd3d9::ResetCallCounts(dev);

    // None is a shader like any other: the first setting after construction goes.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(manager->SetVertexShader(nullptr), D3D_OK);
        EXPECT_EQ(manager->SetPixelShader(nullptr), D3D_OK);
    }
    EXPECT_EQ(CallCount(dev, Call::SetVertexShader), 1u);
    EXPECT_EQ(CallCount(dev, Call::SetPixelShader), 1u);
    // The same null shader must now count again, taking each counter from 1 to 2. Without the
    // invalidation these repeats would be filtered.
    manager->InvalidateCache();
    manager->SetVertexShader(nullptr);
    manager->SetPixelShader(nullptr);
    EXPECT_EQ(CallCount(dev, Call::SetVertexShader), 2u);
    EXPECT_EQ(CallCount(dev, Call::SetPixelShader), 2u);

    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    manager->SetVertexDeclaration(declaration);
    manager->SetVertexDeclaration(declaration);
    EXPECT_EQ(CallCount(dev, Call::SetVertexDeclaration), 1u);
    // A pass's FVF never reaches the device, but the declaration goes again after it.
    EXPECT_EQ(manager->SetFVF(D3DFVF_XYZ), 0);
    EXPECT_EQ(CallCount(dev, Call::SetFVF), 0u);
    // The pointer is the one set before SetFVF, so a count of 2 shows that SetFVF made the manager
    // forget its remembered declaration.
    manager->SetVertexDeclaration(declaration);
    EXPECT_EQ(CallCount(dev, Call::SetVertexDeclaration), 2u);

    // Everything else is forwarded every time.
    manager->SetRenderState(D3DRS_ZENABLE, TRUE);
    manager->SetRenderState(D3DRS_ZENABLE, TRUE);
    manager->SetRenderState(D3DRS_ZENABLE, 0xDEADBEEF);
    EXPECT_EQ(CallCount(dev, Call::SetRenderState), 3u);
    DWORD value = 0;
    dev->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, 0xDEADBEEFu);

    // The pointer starts out non-null so that a failing QueryInterface that clears its output
    // would be noticed too.
    void* other = &value;
    EXPECT_EQ(manager->QueryInterface(IID_IUnknown, &other), HRESULT(-1));
    EXPECT_EQ(other, &value) << "nothing written";

    // Construction leaves the count at 1, hence 2 here. GetInstance keeps returning the manager
    // until the last Release clears it, and manager must not be used after that.
    EXPECT_EQ(manager->AddRef(), 2u);
    EXPECT_EQ(manager->Release(), 1u);
    EXPECT_EQ(effEffectStateManager::GetInstance(), manager);
    EXPECT_EQ(manager->Release(), 0u);
    EXPECT_EQ(effEffectStateManager::GetInstance(), nullptr);
    // The manager is gone, so the device is told directly to let go of the declaration before the
    // test drops its own reference.
    dev->SetVertexDeclaration(nullptr);
    declaration->Release();
}

TEST_F(StateManagerTest, EffectPassesGoThroughTheManager)
{
    // One pass applied twice: the second application binds no shader again.
    const std::string source = mvtest::LitEffectSource("", "FVF = 258;");
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffect(dev, source.data(), UINT(source.size()), nullptr, nullptr, 0, nullptr, &effect,
                               &errors),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    auto* manager = new effEffectStateManager(dev);
    // The effect takes a reference of its own here, which is why it has to be released before the
    // manager's final count is checked.
    effect->SetStateManager(manager);
    effect->SetTechnique("Lit");
    // Reset after the setup calls, so only what Begin, the passes and End send is counted.
    mvd3d9::ResetCallCounts(dev);
    UINT passes = 0;
    // With this flag D3DX neither saves state in Begin nor restores it in End, which keeps such
    // traffic out of the counts.
    ASSERT_EQ(effect->Begin(&passes, D3DXFX_DONOTSAVESTATE), D3D_OK);
    ASSERT_EQ(passes, 1u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(effect->BeginPass(0), D3D_OK);
        effect->EndPass();
    }
    effect->End();
    EXPECT_EQ(CallCount(dev, Call::SetVertexShader), 1u);
    EXPECT_EQ(CallCount(dev, Call::SetPixelShader), 1u);
    // The effect source does assign an FVF, so zero means that the manager held it back.
    EXPECT_EQ(CallCount(dev, Call::SetFVF), 0u);
    effect->Release();
    // D3DX can hand back a buffer of warnings even when creation succeeds.
    if (errors)
        errors->Release();
    EXPECT_EQ(manager->Release(), 0u) << "the effect gave back its reference";
}

TEST_F(StateManagerTest, DebugPrintFollowsTheDeviceLevel)
{
    auto* manager = new effEffectStateManager(dev);
    std::string debug;
    DebugOutputSink old = SetDebugOutputSink(CollectDebug, &debug);
    // At level 1 the message of priority 2 is dropped and the one of priority 1 is printed, so
    // equality is enough to pass.
    effDeviceServices::Get().debugOutputLevel = 1;
    manager->DebugPrint(2, "hidden");
    manager->DebugPrint(1, "shown");
    // The old sink goes back before debug leaves scope, since the installed one writes through its
    // address.
    SetDebugOutputSink(old, nullptr);
    EXPECT_EQ(debug, "shown\n");
    manager->Release();
}

} // namespace
