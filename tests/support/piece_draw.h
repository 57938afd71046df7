#pragma once
// Draws one piece the way a display-list group does (technique, begin,
// block, the piece's Render, pass, draw) onto the software device's back
// buffer cleared to `background` (opaque black unless given), and reads the
// pixels back. `user` is the entry's user data, as the display list hands it
// to the piece.
#include "support/engine_effect_files.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPieceBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mvtest {

// One piece's draw inside a scene that has begun.
inline void RenderPiece(gfxPieceBase& piece, const effEffect& effect, gfxDevice* engine, void* user)
{
    effEffectImpl* impl = effect.GetImpl();
    effTechnique* technique = impl ? impl->SelectTechnique(0, 0) : nullptr;
    EXPECT_NE(technique, nullptr);
    if (!technique)
        return;
    effDeviceEffect* device = impl->GetDeviceEffect();
    EXPECT_EQ(device->SetTechnique(technique), 0);
    EXPECT_EQ(device->Begin(0), D3D_OK);
    EXPECT_EQ(impl->Bind(), 0);
    gfxDisplayListEntry entry;
    entry.piece = &piece;
    entry.effect = impl;
    entry.technique = technique;
    entry.userValue = user;
    EXPECT_EQ(piece.Render(&entry), 0);
    device->BeginPass(0);
    effDeviceEffect::CommitActiveChanges();
    EXPECT_EQ(piece.DrawPrimitives(engine), 0);
    device->EndPass();
    device->End();
}

inline std::vector<uint32_t> DrawPiece(gfxPieceBase& piece, const effEffect& effect, gfxDevice* engine,
                                       IDirect3DDevice9* dev, void* user = nullptr,
                                       D3DCOLOR background = 0xFF000000)
{
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1, 0);
    EXPECT_EQ(dev->BeginScene(), D3D_OK);
    RenderPiece(piece, effect, engine, user);
    dev->EndScene();
    return efftest::ReadBackBuffer(dev);
}

// Several pieces, each through its own effect, in one frame over one clear
// of the target and the depth buffer.
inline std::vector<uint32_t> DrawPieces(const std::vector<gfxPieceBase*>& pieces,
                                        const std::vector<const effEffect*>& effects, gfxDevice* engine,
                                        IDirect3DDevice9* dev, D3DCOLOR background)
{
    EXPECT_EQ(pieces.size(), effects.size());
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1, 0);
    EXPECT_EQ(dev->BeginScene(), D3D_OK);
    for (size_t i = 0; i < pieces.size() && i < effects.size(); ++i)
        RenderPiece(*pieces[i], *effects[i], engine, nullptr);
    dev->EndScene();
    return efftest::ReadBackBuffer(dev);
}

} // namespace mvtest
