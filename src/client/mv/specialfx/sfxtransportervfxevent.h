#pragma once
// The transporter effect ('TRNS'): for a while a body wears "MVTransporter.fx"
// as an overlay, three texture layers (diffuse, detail, decal) projected
// along a pair of the body's axes, scaled to its bounds, rotated and
// scrolled by looping key tracks.
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/math/matMatrix4x4.h"

#include <array>

namespace Morvane {

class SfxTransporterVFXEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x54524E53;  // 'TRNS'
    static constexpr uint32_t kVersion = 4;

    // A texture offset over time; the flag and the range are kept as read.
    struct OffsetTrack {
        ModifierTrack keys;
        bool flag = false;
        float low = -4.0f;
        float high = 4.0f;
    };
    struct Layer {
        assId texture{"DefaultTexture.dds"};
        int32_t projectionType = 0;
        float rotation = 0.0f;  // radians, about z
        float perMetreU = 1.0f, perMetreV = 1.0f;
        OffsetTrack u, v;
    };
    enum LayerIndex : size_t { Diffuse, Detail, Decal };

    SfxTransporterVFXEvent();

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override;
    void ReleaseCachedAssets() override;

    int32_t location = 0;
    int32_t accessoryCP = 0;
    uint32_t duration = 0;  // milliseconds; 0: until stopped
    std::array<Layer, 3> layers;

private:
    int ReadVersion1(stoChunkReader& reader);
    int ReadVersion2(stoChunkReader& reader, bool withAccessory);
    int ReadVersion4(stoChunkReader& reader);
};

class SfxTransporterVFXProduct : public SfxProduct {
public:
    SfxTransporterVFXProduct(SfxPackage* package, SceneBody* body, bool createdBody,
                             const SfxTransporterVFXEvent* event);
    ~SfxTransporterVFXProduct() override;

    const char* GetTypeName() const override { return "SfxTransporterVFXProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t, int32_t) override { m_alive = false; }
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    // The layer's base texture transform: scaled to the body's bounds along
    // the projection's axes (types 0 to 2) or by the UV per metre as given,
    // then rotated about z.
    matMatrix4x4 ComputeUVTransform(int32_t type, float perMetreU, float perMetreV, float rotation) const;
    // 9 x diffuse + 3 x detail + decal, each type's remainder in 0 to 2.
    static int32_t ProjectionIndex(int32_t diffuse, int32_t detail, int32_t decal);

    int32_t GetEffectIndex() const { return m_effectIndex; }
    int32_t GetProjectionIndex() const { return m_projectionIndex; }
    uint32_t GetClock(size_t track) const { return m_clocks[track]; }
    SceneBody* GetBody() const { return m_body.Get(); }

private:
    void Release();

    utlRefHandle<SfxPackage> m_package;
    utlRefHandle<SceneBody> m_body;
    bool m_createdBody;
    const SfxTransporterVFXEvent* m_event;
    uint32_t m_duration = 0;
    uint32_t m_elapsed = 0;
    int32_t m_effectIndex = -1;
    // Diffuse u, v, detail u, v, decal u, v.
    std::array<uint32_t, 6> m_clocks{};
    std::array<matMatrix4x4, 3> m_matrices;
    int32_t m_projectionIndex = 0;
};

}  // namespace Morvane
