#pragma once
// Body tests' fixture: the software device with the engine device for the
// buffer pools, an effect every test piece loads (also served as the
// fallback sphere's material), the piece and level-of-detail kinds
// registered, a recording phase set-up, and builders of box pieces, of a
// two-piece crate body and of named hard points.
#include "support/effect_instance_fixture.h"
#include "support/phase_recorder.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLODHandler.h"
#include "lumarc/graphics/gfxRenderSettings.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <memory>
#include <string>
#include <vector>

namespace bodytest {

inline const char* const kEffect = R"(
float4x4 gWorld : World;
float4 MatEmissive;
float4 MatAmbient;
float4 MatDiffuse;
float4 MatSpecular;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    return mul(float4(p + n * t.x * 0.0, 1), gWorld);
}
float4 PS() : COLOR { return MatEmissive + MatAmbient + MatDiffuse + MatSpecular; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// A hard point of the body's group named by its CPName value.
inline void AddPoint(gfxBody& body, int32_t id, const std::string& nameId)
{
    if (!body.GetConnectionPoints().IsValid())
        body.GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = id;
    point->m_attributes.push_back({"cpNameId", nameId});
    body.GetConnectionPoints()->m_points.push_back(point);
}

class BodyFixture : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("piece.fx", kEffect);
        AddEffect("LumMaterialNoMap.fx", kEffect);
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        gfxBodyMaster::RegisterKinds();
        gfxRenderSettings::Get() = gfxRenderSettings();
        phases = std::make_unique<gfxPhaseManager>();
        mapper = new mvtest::RecordingMapper;
        phases->AddMapper(mapper);
    }
    void TearDown() override
    {
        if (list)
            list->Clear();
        list.reset();
        view.reset();
        phases.reset();
        manager->UnregisterMetaInterface(gfxBodyMasterHandle::GetMetaInterface());
        delete gfx;
        gfx = nullptr;
        InstanceFixture::TearDown();
    }

    // A builder box piece of the test effect, drawn in phase group 0.
    static gfxGeometryPiece* Box(const matVector3& centre, float size, gfxGeometryPiece* piece = nullptr)
    {
        if (!piece)
            piece = new gfxGeometryPiece;
        EXPECT_GE(piece->GetEffect().Load(assId("piece.fx")), 0);
        piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        gfxShapeBoxBuilder box;
        box.SetAndBuild(centre, matVector3(size, size, size), 1.0f);
        EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
        return piece;
    }
    // Two unit-half boxes along z, swap ids 1 and 2.
    static void FillCrate(gfxBody& body)
    {
        gfxGeometryPiece* a = Box(matVector3(0, 0, 0), 2.0f);
        a->SetSwappablePieceID(1);
        gfxGeometryPiece* b = Box(matVector3(0, 0, 4), 2.0f);
        b->SetSwappablePieceID(2);
        body.AddPiece(a);
        body.AddPiece(b);
    }
    static std::string Bytes(gfxBody& body, int mode = stoChunkBinary)
    {
        stoFileMemory file(4096);
        {
            stoChunkWriter writer(&file, mode);
            EXPECT_EQ(body.Serialize(writer), 0);
        }
        return efftest::MemoryBytes(file);
    }
    void ServeCrate()
    {
        gfxBody crate;
        FillCrate(crate);
        resolver->files["crate.geo"] = Bytes(crate);
        stoFileMemory file(256);
        {
            stoChunkWriter w(&file, stoChunkBinary);
            w.BeginChunk(assFourCC('G', 'B', 'O', 'D'), 4);
            w.EndChunk();
        }
        resolver->files["broken.geo"] = efftest::MemoryBytes(file);
    }
    // A view (which loads its own effects) only for the tests that submit.
    void MakeList()
    {
        view = std::make_unique<gfxView>();
        list = std::make_unique<gfxDisplayList>(view.get());
    }
    std::vector<gfxGeometryPiece*> Queued() const
    {
        std::vector<gfxGeometryPiece*> out;
        for (const gfxDisplayListEntry* e : list->GetEntries())
            out.push_back(static_cast<gfxGeometryPiece*>(e->piece));
        return out;
    }

    gfxDevice* gfx = nullptr;
    std::unique_ptr<gfxPhaseManager> phases;
    mvtest::RecordingMapper* mapper = nullptr;
    std::unique_ptr<gfxView> view;
    std::unique_ptr<gfxDisplayList> list;
};

} // namespace bodytest
