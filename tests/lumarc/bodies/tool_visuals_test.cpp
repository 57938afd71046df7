// Tool visuals: where the bounds pieces place their unit shapes, the
// bounding-volume piece drawing for its owner only, the outline's submit
// conditions and colour, open-edge extraction, visible normals, and which
// pieces the tool factory queues for each flag, and in which order a mesh
// body with a child queues them around its pieces; the light markers; and
// bounds, joints and connection points drawn onto hand-worked pixels.
#include "support/body_fixture.h"
#include "support/piece_draw.h"
#include "support/report_capture.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/graphics/gfxToolInspection.h"
#include "lumarc/graphics/gfxToolOutlineMaterial.h"
#include "lumarc/graphics/gfxToolSkeletonPieces.h"
#include "lumarc/graphics/gfxToolVisPieces.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"

#include "compat/d3d9/d3d9.h"

#include <cmath>
#include <cstring>
#include <tuple>

namespace {

using bodytest::BodyFixture;

// Stand-ins of the tool effect files with the parameters the tools set.
const char* const kBoundsFx = R"(
float4x4 gWorld : World;
float4 SolidMatDiffuse; float4 SolidMatEmissive; float4 WireMatDiffuse; float4 WireMatEmissive;
float4 VS(float3 p : POSITION, float3 n : NORMAL) : POSITION { return mul(float4(p + n * 0.0, 1), gWorld); }
float4 PS() : COLOR { return SolidMatDiffuse + SolidMatEmissive + WireMatDiffuse + WireMatEmissive; }
technique T < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
// Neither shader reads MatAmbient or UseVertexColor, and the vertex shader takes the position
// alone although the VertexDecl string also names a normal and a colour. gWorld is the whole
// transform, so a piece's placement matrix leads straight to clip space with no camera in between.
const char* const kNoMapFx = R"(
float4x4 gWorld : World;
float4 MatDiffuse; float4 MatAmbient; float4 MatSpecular; float4 MatEmissive;
int UseVertexColor; float DepthBias; float GhostAlpha;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return MatDiffuse + MatEmissive * GhostAlpha + MatSpecular + DepthBias; }
technique T < string VertexDecl = "position0 float3 normal0 float3 diffuse d3dcolor"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
const char* const kNormalFx = R"(
float4x4 gWorld : World;
float LineLength; float LineLengthMultiplier; float4 LineColor;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float t : TEXCOORD0) : POSITION
{ return mul(float4(p + n * t * LineLength * LineLengthMultiplier, 1), gWorld); }
float4 PS() : COLOR { return LineColor; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float1"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
// The outline with its colour as three floats, or without one parameter.
std::string OutlineFx(const char* colorType, bool thickness, bool color)
{
    // The source is put together line by line so that a test can have an effect that compiles but
    // lacks OutlineThickness or OutlineColor. OutlineCenter is declared in each variant, so no
    // test here covers its absence.
    std::string s = "float4x4 gWorld : World;\nfloat4 OutlineCenter;\n";
    // A parameter left out here must also be left out of the pixel shader's sum below, or the
    // source would name something undeclared and fail to compile.
    if (thickness)
        s += "float OutlineThickness;\n";
    if (color)
        s += std::string(colorType) + " OutlineColor;\n";
    // OutlineCenter is multiplied by zero: the shader refers to it, yet the drawn position does
    // not depend on its value.
    s += "float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p + OutlineCenter.xyz * 0.0, 1), gWorld); }\n";
    // The sum is a float4, so a float3 colour is widened with .xyzz before it is added. With
    // colour type "float3" and both flags set, the expression reads float4(0, 0, 0, 0) +
    // OutlineThickness + float3(OutlineColor).xyzz.
    s += std::string("float4 PS() : COLOR { return float4(0, 0, 0, 0)") + (thickness ? " + OutlineThickness" : "") +
         (color ? std::string(" + ") + colorType + "(OutlineColor)" + (std::string(colorType) == "float3" ? ".xyzz" : "")
                : "") +
         "; }\n";
    s += "technique T < string VertexDecl = \"position0 float3\"; >\n"
         "{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    return s;
}

// Elements are compared as m[row][column] with row vectors, so the translation is expected in row
// 3. EXPECT rather than ASSERT lets one run list each element that differs, and the absolute
// tolerance of 1e-5 absorbs rounding from the rotations.
void ExpectMatrix(const matMatrix4x4& got, const float (&want)[4][4])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got.m[r][c], want[r][c], 1e-5f) << "row " << r << " column " << c;
}

// The base handler's choice: every piece of the body.
class EveryPieceLOD : public gfxLODHandler {
public:
    using gfxLODHandler::gfxLODHandler;
    // Neither call touches the stream and both report success. The class has no fields of its own
    // to store.
    int Unserialize(stoChunkReader&) override { return 0; }
    int Serialize(stoChunkWriter&) override { return 0; }
    // The copy is bound to the body passed in, not to the one this handler serves.
    gfxLODHandler* Clone(gfxBody* body) const override { return new EveryPieceLOD(body); }
};

class ToolVisuals : public BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("LumVisibleBoundingShape.fx", kBoundsFx);
        AddEffect("LumToolMaterialNoMap.fx", kNoMapFx);
        AddEffect("LumVisibleNormal.fx", kNormalFx);
        AddEffect("LumToolMaterialOutline.fx", OutlineFx("float4", true, true));
    }
    // Gives the piece's effect instance the phase id the tests draw and queue with. Null pieces
    // and pieces without a valid effect are passed over, so a loop over factory pieces needs no
    // checks of its own. The id is set on the instance, so it has to be called after the effect is
    // loaded.
    static void Phase(gfxGeometryPiece* piece)
    {
        if (piece && piece->GetEffect().IsValid())
            piece->GetEffect().GetImpl()->SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    }
    // The same for tools that hand out an effect rather than a piece, such as the outline, the
    // edge ghosts and the shadow view.
    static void Phase(effEffect& e)
    {
        if (e.IsValid())
            e.GetImpl()->SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    }
    // A piece of one position/normal/texture stream and the given indices
    // (none: a plain list over the vertices).
    static gfxGeometryPiece* Mesh(const std::vector<matVector3>& positions, const std::vector<uint16_t>& indices,
                                  int faceType, int faces)
    {
        // The new piece belongs to the caller, who either wraps it in a unique_ptr or gives it to
        // a body through AddPiece. The checks in here are EXPECT because the ASSERT macros need a
        // function returning void.
        auto* piece = new gfxGeometryPiece;
        EXPECT_GE(piece->GetEffect().Load(assId("piece.fx")), 0);
        Phase(piece);
        // Eight floats, 32 bytes, in the order the vertex format below prescribes: position,
        // normal, one texture pair. SetData is told sizeof(V) as the stride, so a change to this
        // struct needs the matching change to the format flags.
        struct V {
            float p[3], n[3], t[2];
        };
        // Each vertex gets the normal (0, 0, 1) and texture coordinates (0, 0). The
        // visible-normals test reads that normal back, so it cannot be changed here alone.
        std::vector<V> vertices;
        for (const matVector3& p : positions)
            vertices.push_back({{p.x, p.y, p.z}, {0, 0, 1}, {0, 0}});
        gfxVertexBuffer stream;
        EXPECT_EQ(stream.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), uint32_t(vertices.size()),
                                gfxBufferManaged, nullptr),
                  0);
        EXPECT_EQ(stream.SetData(vertices.data(), uint32_t(vertices.size()), sizeof(V)), 0);
        gfxIndexBuffer index;
        // Without indices the index buffer is never created, and the empty handle passed to
        // SetGeometry below stands for a plain list.
        if (!indices.empty()) {
            EXPECT_EQ(index.Create(uint32_t(indices.size()), gfxBufferManaged, nullptr), 0);
            EXPECT_EQ(index.SetData(indices.data(), uint32_t(indices.size())), 0);
        }
        // SetGeometry takes the number of faces before the face type, the reverse of this helper's
        // own parameter order. Both are ints, so a swap would compile without complaint.
        piece->SetGeometry(stream.Get(), index.Get(), faces, faceType, 0);
        return piece;
    }
};

// The placement scales the rows of the world matrix by the size and puts the centre, carried
// through the world matrix, into the last row. Nothing is read from a piece or body here, which
// makes this the place to check the arithmetic by itself.
TEST(ToolPlacement, UnitShapesCoverTheBoundsTheyShow)
{
    // A turn of 90 degrees about z (row 0 = (0, 1, 0)) then a move to (5, 0, 0).
    const matMatrix4x4 turned(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1);
    struct Row {
        const char* what;
        matMatrix4x4 world;
        // For a sphere the size is its radius on all three axes, for a box it is the full edge
        // length. The box from (-1, 0, -2) to (1, 4, 2) therefore has size (2, 4, 4) and centre
        // (0, 2, 0).
        matVector3 centre, size;
        float want[4][4];
    } rows[] = {
        {"radius 2 at (1, 0, 0)", matMatrix4x4::Identity, {1, 0, 0}, {2, 2, 2},
         {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 0, 0, 1}}},
        {"box (-1, 0, -2) to (1, 4, 2)", matMatrix4x4::Identity, {0, 2, 0}, {2, 4, 4},
         {{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 4, 0}, {0, 2, 0, 1}}},
        // The centre turns with the world: (1, 0, 0) lands at (0, 1, 0) past the move.
        {"turned and moved", turned, {1, 0, 0}, {2, 3, 4},
         {{0, 2, 0, 0}, {-3, 0, 0, 0}, {0, 0, 4, 0}, {5, 1, 0, 1}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Traced for the turned row with size (2, 3, 4): row 0 is 2 * (0, 1, 0), row 1 is 3 * (-1,
        // 0, 0) and row 2 is 4 * (0, 0, 1). The centre (1, 0, 0) turns into (0, 1, 0), and adding
        // the move (5, 0, 0) gives (5, 1, 0).
        ExpectMatrix(gfxVisPlaceUnitShape(r.world, r.centre, r.size), r.want);
    }
}

TEST_F(ToolVisuals, PieceAndBodyShapesPlaceOnTheirUserData)
{
    std::unique_ptr<gfxGeometryPiece> piece(Box(matVector3(0, 0, 0), 1.0f));
    phyBoundingBox bounds;
    bounds.SetMinMax(matVector3(-1, 0, -2), matVector3(1, 4, 2));
    // The bounds are set by hand to something other than the box mesh's own extent. The scales 2,
    // 4, 4 and the centre (0, 2, 0) expected below can therefore come only from the stored bounds,
    // not from the vertices.
    piece->SetBounds(bounds);
    matTransform t;
    t.SetPosition(matVector3(0, 0, 10));
    piece->SetTransform(&t);
    // Box: scales 2, 4, 4 and the centre (0, 2, 0) moved by the transform.
    ExpectMatrix(gfxVisPiecePlacement(*piece, true), {{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 4, 0}, {0, 2, 10, 1}});
    // Sphere: the half diagonal sqrt(1 + 4 + 4) = 3 on every axis.
    ExpectMatrix(gfxVisPiecePlacement(*piece, false), {{3, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 3, 0}, {0, 2, 10, 1}});

    gfxBody body;
    body.SetPosition(matVector3(1, 1, 1));
    body.EditBounds().SetMinMax(matVector3(-2, -2, -2), matVector3(2, 2, 0));
    // The box from (-2, -2, -2) to (2, 2, 0) has size (4, 4, 2) and its centre at (0, 0, -1).
    // Moved by the body's position (1, 1, 1), the centre lands at (1, 1, 0).
    ExpectMatrix(gfxVisBodyPlacement(body, true), {{4, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 2, 0}, {1, 1, 0, 1}});
}

TEST_F(ToolVisuals, TheBoundingVolumePieceDrawsOnlyForItsOwnerAtItsBone)
{
    gfxBody owner, other;
    owner.GetSkeleton().SetNumBones(2);
    owner.GetSkeleton().GetBone(0).Init(0, -1);
    owner.GetSkeleton().GetBone(1).Init(1, 0);
    // The bone's world matrix is written directly, so bone 1 stands at (0, 3, 0) whatever its
    // parent says. That translation is what the placement has to show.
    owner.GetSkeleton().GetBone(1).m_world.SetPosition(matVector3(0, 3, 0));
    phyBVSphere sphere;
    sphere.Set(matVector3(0.5f, 0, 0), 0.3f);
    matTransform none;

    struct Row {
        const char* what;
        gfxBodyBase* queuedWith;
        int bone;
        bool drawn;
    } rows[] = {
        {"owner, bone 1", &owner, 1, true},
        {"another body", &other, 1, false},
        {"a bone past the skeleton", &owner, 2, false},
        {"a negative bone", &owner, -1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        gfxVisBodyBoundingVolume piece;
        piece.SetOwnerBody(&owner);
        // SetVolume succeeds even for bone 2 of a two-bone skeleton and for bone -1. The bone
        // number is judged later, when a placement is asked for, since the skeleton may have
        // changed by then.
        EXPECT_EQ(piece.SetVolume(&sphere, none, r.bone), 0);
        matMatrix4x4 m;
        // The return value says whether there is anything to draw, and m is looked at only when it
        // is true. The body the entry was queued with has to be the owner, and the bone number has
        // to lie within the owner's skeleton.
        ASSERT_EQ(piece.GetPlacement(r.queuedWith, m), r.drawn);
        // Render is called directly instead of through a display list, so the entry is filled by
        // hand: the body in userValue and the technique to draw with. A refused placement must
        // come back from Render as -1.
        gfxDisplayListEntry entry;
        entry.userValue = r.queuedWith;
        entry.technique = piece.GetEffect().GetImpl()->GetCurrentTechnique();
        EXPECT_EQ(piece.Render(&entry), r.drawn ? 0 : -1);
        if (r.drawn) // radius 0.3 is shown as the unit sphere at the bone
            ExpectMatrix(m, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 3, 0, 1}});
    }
    // Kinds without a shape leave the piece without geometry.
    gfxVisBodyBoundingVolume piece;
    // The piece is used for two volumes in turn. After the cylinder has left it without faces, the
    // box must give it geometry again, so SetVolume may be called repeatedly on one piece.
    piece.SetOwnerBody(&owner);
    phyBVAlignedCylinder cylinder;
    EXPECT_EQ(piece.SetVolume(&cylinder, none, 0), 0);
    EXPECT_FALSE(piece.HasFaces());
    phyBVBox box;
    box.Set(matVector3(0, 0, 0), matVector3(1, 2, 3));
    EXPECT_EQ(piece.SetVolume(&box, none, 0), 0);
    ASSERT_TRUE(piece.HasFaces());
    const phyBoundingBox& b = piece.GetBounds();
    // The box volume is given by its half sizes (1, 2, 3), so the piece spans 2 * 2 = 4 along y
    // and 2 * 3 = 6 along z. The real size is in the geometry here, unlike the unit shapes that
    // are scaled by their placement.
    EXPECT_FLOAT_EQ(b.GetMax().y - b.GetMin().y, 4.0f);
    EXPECT_FLOAT_EQ(b.GetMax().z - b.GetMin().z, 6.0f);
}

TEST_F(ToolVisuals, VisualPiecesAreNeverStoredCopiedOrPicked)
{
    gfxVisPieceSphere a;
    gfxVisBodyBox b;
    gfxVisBodyBoundingVolume c;
    // The casts give the braced list one element type, which the loop needs to deduce its range.
    // They also make the calls below go through the base class, the way code that knows nothing of
    // tool pieces would make them.
    for (gfxGeometryPiece* p : {static_cast<gfxGeometryPiece*>(&a), static_cast<gfxGeometryPiece*>(&b),
                                static_cast<gfxGeometryPiece*>(&c)}) {
        stoFileMemory file(64);
        stoChunkWriter writer(&file, stoChunkBinary);
        EXPECT_EQ(p->Serialize(writer), -1);
        EXPECT_EQ(p->Clone(), nullptr);
        EXPECT_EQ(p->BuildPickTree(), -1);
    }
    // The tag of a visual piece must stay distinct even though the piece is refused by Serialize.
    EXPECT_EQ(a.GetTypeTag(), assFourCC('G', 'V', 'P', 'S'));
    EXPECT_EQ(c.GetTypeTag(), assFourCC('G', 'V', 'B', 'W'));
}

struct OutlineRow {
    const char* what;
    bool thickness, color, samePiece;
    size_t queued;
};
const OutlineRow kOutlineRows[] = {
    {"its piece", true, true, true, 1},
    {"another piece", true, true, false, 0},
    {"no thickness", false, true, true, 0},
    {"no colour", true, false, true, 0},
};

class OutlineSubmit : public ToolVisuals, public testing::WithParamInterface<OutlineRow> {};

// Submit answers 0 in each row, also when it queues nothing: a piece that is not the outline's
// own, or an effect lacking a parameter, is not an error. The number of entries is therefore what
// tells the cases apart.
TEST_P(OutlineSubmit, QueuesOnlyItsPieceWithBothParameters)
{
    const OutlineRow& r = GetParam();
    MakeList();
    // Replaces the fixture's complete outline effect under the same name. It has to come before
    // outline.Initialize(), which loads the effect.
    AddEffect("LumToolMaterialOutline.fx", OutlineFx("float4", r.thickness, r.color));
    std::unique_ptr<gfxGeometryPiece> piece(Box(matVector3(3, 0, 0), 2.0f));
    std::unique_ptr<gfxGeometryPiece> stranger(Box(matVector3(0, 0, 0), 2.0f));
    gfxToolOutlineMaterial outline;
    ASSERT_GE(outline.Initialize(), 0);
    Phase(outline.GetEffect());
    outline.SetPiece(piece.get());
    // Checks the starting state. If the bounds were already clean here, the later check that
    // Submit updated them would prove nothing.
    ASSERT_TRUE(piece->BoundsDirty());
    EXPECT_EQ(outline.Submit(list.get(), r.samePiece ? piece.get() : stranger.get()), 0);
    ASSERT_EQ(Queued().size(), r.queued);
    if (r.queued) {
        // The entry names the original piece but carries the outline's effect. The same mesh is
        // thus drawn a second time with another effect, and no outline geometry is made.
        EXPECT_EQ(Queued()[0], piece.get());
        EXPECT_EQ(list->GetEntries()[0]->effect, outline.GetEffect().GetImpl());
        // The bounds were brought up to date before the centre was taken.
        EXPECT_FALSE(piece->BoundsDirty());
        // The centre is read back from the effect itself, since Submit leaves it there as a
        // parameter. The box was made around (3, 0, 0), which gives 3 for x and 0 for y.
        float centre[4] = {};
        outline.GetEffect().GetImpl()->GetValue(outline.GetEffect().GetParameterIndex("OutlineCenter"),
                                                sizeof centre, centre);
        EXPECT_FLOAT_EQ(centre[0], 3.0f);
        EXPECT_FLOAT_EQ(centre[1], 0.0f);
    }
    // The entries point at pieces that die with this function, while the list belongs to the
    // fixture and lives on. It is emptied before they go.
    list->Reset();
}

INSTANTIATE_TEST_SUITE_P(Rows, OutlineSubmit, testing::ValuesIn(kOutlineRows),
                         [](const testing::TestParamInfo<OutlineRow>& info) {
                             std::string name = info.param.what;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "its piece" becomes "its_piece". Row texts must
                             // also stay distinct, as duplicate names are rejected.
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

TEST_F(ToolVisuals, OutlineColourAndThickness)
{
    AddEffect("LumToolMaterialOutline.fx", OutlineFx("float3", true, true));
    gfxToolOutlineMaterial outline, other;
    ASSERT_GE(outline.Initialize(), 0);
    ASSERT_GE(other.Initialize(), 0);
    // From here both outlines refer to the same effect instance. Setting a colour or thickness on
    // one must first give it an instance of its own, or the change would show up in the other as
    // well.
    other.GetEffect().SetImpl(outline.GetEffect().GetImpl()); // one instance, two users
    const float red[4] = {1.0f, 0.0f, 0.0f, 0.5f};
    outline.SetColor(red);
    outline.SetThickness(0.25f);
    float got[4];
    outline.GetColor(got);
    // Three floats of colour: the fourth stays 1.
    EXPECT_FLOAT_EQ(got[0], 1.0f);
    EXPECT_FLOAT_EQ(got[1], 0.0f);
    EXPECT_FLOAT_EQ(got[3], 1.0f);
    EXPECT_FLOAT_EQ(outline.GetThickness(), 0.25f);
    // The other user's instance is left as it was.
    other.GetColor(got);
    // The second outline still answers the colour 0 and thickness 0 it had before, although 1 and
    // 0.25 were set through the first.
    EXPECT_FLOAT_EQ(got[0], 0.0f);
    EXPECT_FLOAT_EQ(other.GetThickness(), 0.0f);
}

TEST_F(ToolVisuals, OutlineWithoutItsParametersAnswersTheDefaults)
{
    AddEffect("LumToolMaterialOutline.fx", OutlineFx("float4", false, false));
    const float red[4] = {1.0f, 0.0f, 0.0f, 0.5f};
    float got[4];
    gfxToolOutlineMaterial bare;
    ASSERT_GE(bare.Initialize(), 0);
    // Setting a colour the effect has no parameter for is silently ignored. The array is not
    // initialized, so the opaque black read next must have been written by GetColor itself.
    bare.SetColor(red);
    bare.GetColor(got);
    EXPECT_EQ(std::vector<float>(got, got + 4), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(bare.GetThickness(), 0.0f);

}

// The function counts in how many triangles an edge occurs and reports those whose count is not
// exactly two. An edge is the same in both directions, and its pair is written with the lower
// number first: the quad's edge (3, 2) comes out as 2, 3.
TEST(ToolEdges, OpenEdgesOfListsStripsAndFans)
{
    // The edge (1, 2) belongs to both triangles, once in each direction, and drops out. The four
    // sides remain.
    const uint16_t quad[] = {0, 1, 2, 2, 1, 3};
    // The second triangle is read as (1, 2, 3) without reversing its winding. Its edges are first
    // met as (1, 2), (2, 3), (3, 1), which is why 2, 3 comes before 1, 3 in the expected result.
    const uint16_t strip[] = {0, 1, 2, 3};
    const uint16_t fan[] = {0, 1, 2, 3};
    // A closed tetrahedron: every edge in two triangles.
    const uint16_t tetra[] = {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0};
    // Three triangles on one edge (0, 1): that edge is reported too.
    // Pairs come in the order edges are first met: (a, b), (b, c), (c, a) per triangle.
    const uint16_t fin[] = {0, 1, 2, 1, 0, 3, 0, 1, 4};
    // The face types are Direct3D's primitive numbers: 2 line list, 4 triangle list, 5 strip, 6
    // fan. entries is the number of indices that may be read, or the number of vertices when
    // indices is null. Three listed triangles need nine entries, so with six the call has to
    // refuse.
    struct Row {
        const char* what;
        int faceType, faces;
        const uint16_t* indices;
        uint32_t entries;
        bool ok;
        std::vector<uint16_t> want;
    } rows[] = {
        {"quad of two triangles", 4, 2, quad, 6, true, {0, 1, 0, 2, 1, 3, 2, 3}},
        {"strip of two", 5, 2, strip, 4, true, {0, 1, 0, 2, 2, 3, 1, 3}},
        {"fan of two", 6, 2, fan, 4, true, {0, 1, 1, 2, 2, 3, 0, 3}},
        {"closed tetrahedron", 4, 4, tetra, 12, true, {}},
        {"edge of three triangles", 4, 3, fin, 9, true, {0, 1, 1, 2, 0, 2, 0, 3, 1, 3, 1, 4, 0, 4}},
        {"plain list: vertex numbers", 4, 1, nullptr, 3, true, {0, 1, 1, 2, 0, 2}},
        {"corners past the buffer", 4, 3, quad, 6, false, {}},
        {"line list", 2, 2, quad, 6, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The result starts with a stray value to prove that the call clears it. This holds for
        // the refused rows too, where an empty result is expected together with false.
        std::vector<uint16_t> got{99};
        EXPECT_EQ(gfxVisCollectOpenEdges(r.faceType, r.faces, r.indices, r.entries, got), r.ok);
        EXPECT_EQ(got, r.want);
    }
}

// The cache keeps one line piece for each mesh piece that has open edges. This test follows it
// through a mesh with none, a mesh with four, a second frame without changes, and a change of
// geometry.
TEST_F(ToolVisuals, EdgeGhostOfAClosedBoxIsNothingAndOfAQuadFourLines)
{
    MakeList();
    gfxVisEdgeGhostCache cache;
    ASSERT_EQ(cache.Build(), 0);
    Phase(cache.GetEffect());
    // A cube of eight shared corners (corner k at the bits of k as x, y, z):
    // every edge lies in exactly two triangles.
    std::vector<matVector3> corners;
    for (int k = 0; k < 8; ++k)
        corners.push_back(matVector3(float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1)));
    std::unique_ptr<gfxGeometryPiece> box(Mesh(corners,
                                               {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 4, 2, 2, 4, 6,
                                                1, 3, 5, 3, 7, 5, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7},
                                               4, 12));
    // Nothing to show is still a success: Submit returns 0, queues nothing, and Find answers null
    // for the closed box.
    EXPECT_EQ(cache.Submit(list.get(), box.get()), 0);
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(cache.Find(box.get()), nullptr);

    std::unique_ptr<gfxGeometryPiece> quad(Mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3}, 4, 2));
    matTransform t;
    quad->SetTransform(&t);
    EXPECT_EQ(cache.Submit(list.get(), quad.get()), 0);
    // The cache owns the edge piece and this pointer is merely borrowed. It is used up to the
    // point where the quad gets new geometry.
    gfxGeometryPiece* edges = cache.Find(quad.get());
    ASSERT_NE(edges, nullptr);
    EXPECT_EQ(edges->GetFaceType(), int(gfxFaceLineList));
    EXPECT_EQ(edges->GetNumFaces(), 4);
    // Four lines of two indices each. New indices are enough because the line piece reads the
    // quad's own vertex buffer, as the next check shows.
    EXPECT_EQ(edges->GetIndexBuffer().GetCount(), 8u);
    EXPECT_EQ(edges->GetStream(0).Get(), quad->GetStream(0).Get()); // shares the vertices
    // The edge piece refers to the very same transform object, so it follows the quad when that
    // moves without being built anew.
    EXPECT_EQ(edges->GetTransform(), &t);
    // The line piece must opt out of the visible normals, or one tool's output would become
    // another tool's input.
    EXPECT_FALSE(edges->MakeVisNormals());
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued()[0], edges);
    // Kept: the next frame queues the same piece.
    list->Reset();
    // The same unchanged quad is submitted again, and the pointer must be the one from the first
    // frame. Rebuilding the edges on every submit would fail the check below.
    cache.Submit(list.get(), quad.get());
    EXPECT_EQ(cache.Find(quad.get()), edges);
    // New geometry under the same address is inspected again.
    quad->SetGeometry(box->GetStream(0).Get(), box->GetIndexBuffer().Get(), box->GetNumFaces(), box->GetFaceType(),
                      0);
    // Emptied before the submit, because the old entry still names the edge piece that the cache
    // now gives up. The quad has just become a closed box, so the new inspection finds no open
    // edge and Find answers null.
    list->Reset();
    cache.Submit(list.get(), quad.get());
    EXPECT_EQ(cache.Find(quad.get()), nullptr);
    list->Reset();
}

// The length is 0.05 * (ln(radius) + 1), but not less than 0.005. Radius 1 gives 0.05 and e
// squared gives 0.05 * 3 = 0.15. Radius 0.01 would give about -0.18 and is raised to 0.005, and so
// is radius 0, whose logarithm is minus infinity.
TEST(ToolNormals, LineLengthFollowsTheBoundingRadius)
{
    const struct {
        float radius, want;
    } rows[] = {{1.0f, 0.05f}, {std::exp(2.0f), 0.15f}, {0.01f, 0.005f}, {0.0f, 0.005f}};
    for (const auto& r : rows)
        EXPECT_NEAR(gfxVisNormalLineLength(r.radius), r.want, 1e-6f) << r.radius;
}

TEST_F(ToolVisuals, VisibleNormalsHoldEveryVertexTwiceAsOneLine)
{
    std::vector<matVector3> positions;
    for (int i = 0; i < 100; ++i)
        positions.push_back(matVector3(float(i), float(i % 7), -float(i)));
    // Thirty-three triangles use the first 99 of the 100 vertices. The normals piece still holds
    // 200 vertices and 100 lines, so it goes by the vertices of the stream and not by the faces.
    std::unique_ptr<gfxGeometryPiece> piece(Mesh(positions, {}, 4, 33));
    std::unique_ptr<gfxGeometryPiece> normals(gfxVisBuildNormalsPiece(piece.get(), 0));
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(normals->GetNumVertices(), 200);
    EXPECT_EQ(normals->GetNumFaces(), 100);
    EXPECT_EQ(normals->GetFaceType(), int(gfxFaceLineList));
    EXPECT_FALSE(normals->GetIndexBuffer().IsValid());
    EXPECT_FALSE(normals->MakeVisNormals());
    gfxVertexBufferImpl* s = normals->GetStream(0).Get();
    ASSERT_EQ(s->GetStride(), 28u); // position, normal, one texture float
    // The stream is locked for reading only, and the checks in the loop are EXPECT so that a
    // mismatch cannot leave the function before Unlock.
    const uint8_t* bytes = s->Lock(0, 200, D3DLOCK_READONLY);
    ASSERT_NE(bytes, nullptr);
    for (int v : {0, 1, 50, 99}) {
        SCOPED_TRACE(v);
        // Vertex v is stored twice in a row, at places 2v and 2v + 1. For v = 50 and end = 1 that
        // is vertex 101, at byte 101 * 28 = 2828.
        for (int end = 0; end < 2; ++end) {
            float f[7];
            std::memcpy(f, bytes + size_t(2 * v + end) * 28, sizeof f);
            EXPECT_EQ(f[0], float(v));
            EXPECT_EQ(f[1], float(v % 7));
            EXPECT_EQ(f[2], -float(v));
            EXPECT_EQ(f[5], 1.0f); // the normal (0, 0, 1)
            // The texture float is 0 for the first copy and 1 for the second. This is the t by
            // which the effect tells the fixed end of the line from the one it moves along the
            // normal.
            EXPECT_EQ(f[6], float(end));
        }
    }
    s->Unlock();
    // Radius of the points' box: half its diagonal (99, 6, 99).
    const float radius = 0.5f * std::sqrt(99.0f * 99.0f * 2 + 36.0f);
    float length = 0;
    normals->GetEffect().GetImpl()->GetValue(normals->GetEffect().GetParameterIndex("LineLength"), sizeof length,
                                             &length);
    // The radius is about 70.07 and its logarithm about 4.249, so the length comes to roughly 0.05
    // * 5.249 = 0.262. It is set once as an effect parameter, not worked into the vertices.
    EXPECT_NEAR(length, 0.05f * (std::log(radius) + 1.0f), 1e-5f);
}

// Goes through the flag word bit by bit and compares the whole list of entries, so a missing
// entry, an extra one and a wrong order fail alike. It then checks a submit straight to the
// factory and the release and rebuilding of the pieces.
TEST_F(ToolVisuals, FactoryQueuesWhatTheFlagWordAsks)
{
    MakeList();
    gfxToolFactory factory;
    // A factory becomes the current instance just by being constructed. The bodies below are never
    // handed a factory and yet queue its pieces, so they reach it this way.
    EXPECT_EQ(gfxToolFactory::GetInstance(), &factory);
    ASSERT_EQ(factory.Initialize(), 0);
    ASSERT_NE(factory.GetOutline(), nullptr);
    for (gfxGeometryPiece* p : {static_cast<gfxGeometryPiece*>(factory.GetPieceSphere()),
                                static_cast<gfxGeometryPiece*>(factory.GetPieceBox()),
                                static_cast<gfxGeometryPiece*>(factory.GetBodySphere()),
                                static_cast<gfxGeometryPiece*>(factory.GetBodyBox()),
                                static_cast<gfxGeometryPiece*>(factory.GetTripod()),
                                static_cast<gfxGeometryPiece*>(factory.GetSelectionBox())})
        Phase(p);
    Phase(factory.GetOutline()->GetEffect());
    Phase(factory.GetEdgeGhosts()->GetEffect());
    Phase(factory.GetBonePiece()->GetEffect());
    Phase(factory.GetConnectionPointsPiece()->GetEffect());

    // Two bodies with the same quad piece: one submitting its pieces itself,
    // one through a level-of-detail handler.
    gfxBody plain, handled;
    // Two bones in each body, because the bone flag queues one entry per bone. With a single bone
    // that could not be told from one entry per body.
    plain.GetSkeleton().SetNumBones(2);
    plain.GetSkeleton().GetBone(0).Init(0, -1);
    plain.GetSkeleton().GetBone(1).Init(1, 0);
    handled.GetSkeleton().SetNumBones(2);
    handled.GetSkeleton().GetBone(0).Init(0, -1);
    handled.GetSkeleton().GetBone(1).Init(1, 0);
    const std::vector<matVector3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    plain.AddPiece(Mesh(corners, {0, 1, 2, 2, 1, 3}, 4, 2));
    handled.AddPiece(Mesh(corners, {0, 1, 2, 2, 1, 3}, 4, 2));
    // The handler picks every piece, so both bodies must produce the same entries. A difference
    // means that one of the two submit paths leaves out tools or calls them in another order.
    handled.SetLODHandler(new EveryPieceLOD(&handled));
    phyBVBox box;
    box.Set(matVector3(0, 0, 0), matVector3(1, 1, 1));
    matTransform none;
    // The volume is set before its phase id, since Phase passes over a piece whose effect is not
    // yet valid.
    factory.GetBoundingVolume()->SetVolume(&box, none, 0);
    Phase(factory.GetBoundingVolume());

    gfxPieceBase* sphere = factory.GetPieceSphere();
    gfxPieceBase* pbox = factory.GetPieceBox();
    gfxPieceBase* bsphere = factory.GetBodySphere();
    gfxPieceBase* bbox = factory.GetBodyBox();
    gfxPieceBase* volume = factory.GetBoundingVolume();
    gfxPieceBase* tripod = factory.GetTripod();
    gfxPieceBase* points = factory.GetConnectionPointsPiece();
    gfxPieceBase* bones = factory.GetBonePiece();
    gfxPieceBase* selection = factory.GetSelectionBox();
    // These numbers index the array given[] in the loop below, so the two must keep the same
    // order. kNone selects the null at its end.
    constexpr int kPiece = 0, kBody = 1, kTransform = 2, kBone0 = 3, kBone1 = 4, kNone = 5;
    struct Row {
        uint32_t flags;
        bool highlighted, owner;
        // After the body's own piece: each queued piece with what it was given.
        std::vector<std::pair<gfxPieceBase*, int>> want;
    };
    const std::vector<Row> rows = {
        {0, false, false, {}},
        {0, true, false, {{selection, kBody}}},
        {0x1, false, false, {{sphere, kPiece}}},
        {0x2, false, false, {{pbox, kPiece}}},
        {0x3, false, false, {{sphere, kPiece}, {pbox, kPiece}}},
        {0x800, false, false, {{nullptr, kNone}}}, // the outline: the piece itself again
        {0x4 | 0x8, false, false, {{bsphere, kBody}, {bbox, kBody}}},
        {0x10, false, false, {{tripod, kTransform}}},
        {0x40, false, false, {{points, kBody}}},
        {0x20, false, true, {{volume, kBody}}},
        {0x20, false, false, {}},
        {0x80, false, false, {{bones, kBone0}, {bones, kBone1}}},
        // Per body in the order: selection, tripod, points, spheres, volume, bones.
        {0x1 | 0x80 | 0x20 | 0x40 | 0x10 | 0x4, true, true,
         {{sphere, kPiece}, {selection, kBody}, {tripod, kTransform}, {points, kBody}, {bsphere, kBody},
          {volume, kBody}, {bones, kBone0}, {bones, kBone1}}},
        {0x100 | 0x4000 | 0x1000, false, false, {}}, // none of these comes with a body
    };
    for (gfxBody* body : {&plain, &handled}) {
        gfxGeometryPiece* piece = body->GetPieces()[0];
        // The outline answers for one piece at a time. Without moving it to the current body's
        // piece, the 0x800 row would find nothing queued for one of the two bodies.
        factory.GetOutline()->SetPiece(piece);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << (body == &plain ? "plain" : "handled") << " flags 0x" << std::hex
                                            << r.flags);
            factory.SetFlags(r.flags);
            body->SetHighlighted(r.highlighted);
            // Bit 0x20 alone is not enough for the volume piece: its owner has to be the body
            // being submitted. The row with the bit set but no owner expects nothing.
            factory.GetBoundingVolume()->SetOwner(r.owner ? body : nullptr);
            list->Reset();
            body->SubmitGeometry(*list);
            // The addresses are taken anew for each row and compared as plain pointers, because
            // userValue carries a different type of object for each tool: a piece, a body, a
            // transform or a bone.
            const void* given[] = {piece, body, &body->GetTransform(), &body->GetSkeleton().GetBone(0),
                                   &body->GetSkeleton().GetBone(1), nullptr};
            // The body's own piece comes first and carries no user value. A null piece in the row
            // stands for that same piece queued once more, as the outline does it.
            std::vector<std::pair<gfxPieceBase*, const void*>> want = {{piece, nullptr}}, got;
            for (const auto& w : r.want)
                want.emplace_back(w.first ? w.first : piece, given[w.second]);
            for (const gfxDisplayListEntry* e : list->GetEntries())
                got.emplace_back(e->piece, e->userValue);
            EXPECT_EQ(got, want);
        }
    }
    // Edges queue the piece's edge piece, straight from SubmitTools too.
    gfxGeometryPiece* piece = plain.GetPieces()[0];
    factory.SetFlags(0x400);
    list->Reset();
    // Called without a body, so the mesh piece itself is not queued and the edge piece is the one
    // entry.
    factory.SubmitTools(piece, list.get());
    ASSERT_EQ(list->GetEntries().size(), 1u);
    EXPECT_EQ(list->GetEntries()[0]->piece, factory.GetEdgeGhosts()->Find(piece));
    // The entry points at a piece that the factory owns and gives up in Release, so the list has
    // to be emptied first.
    list->Reset();

    // A device reset: released, then built again.
    factory.Release();
    EXPECT_EQ(factory.GetPieceSphere(), nullptr);
    EXPECT_EQ(factory.GetOutline(), nullptr);
    EXPECT_EQ(factory.GetBonePiece(), nullptr);
    // Sixteen flag bits are set while there are no tool pieces. Each tool must therefore check for
    // its piece before queuing it, whatever the flags ask for.
    factory.SetFlags(0xFFFF);
    plain.SetHighlighted(true);
    plain.SubmitGeometry(*list); // only the body's own piece, no crash
    EXPECT_EQ(list->GetEntries().size(), 1u);
    list->Reset();
    factory.SetFlags(0x400);
    ASSERT_EQ(factory.Initialize(), 0);
    ASSERT_NE(factory.GetPieceSphere(), nullptr);
    EXPECT_TRUE(factory.GetPieceSphere()->HasFaces());
    EXPECT_TRUE(factory.GetPieceSphere()->GetEffect().IsValid());
    EXPECT_TRUE(factory.GetTripod()->HasFaces());
    EXPECT_TRUE(factory.GetSelectionBox()->HasFaces());
    EXPECT_EQ(factory.GetFlags(), 0x400u); // the flag word outlives the pieces
}

TEST_F(ToolVisuals, FactoryWithoutTheOutlineEffectRunsWithoutAnOutline)
{
    // The effect is removed under its source name and under the name of its compiled form, since
    // either entry could still be found by the loader.
    resolver->files.erase("LumToolMaterialOutline.fx");
    resolver->files.erase(effDeviceEffect::GetCompiledName(SP_2, assId("LumToolMaterialOutline.fx")).GetNameText());
    {
        // The inner block ends the factory's life before the last check, which expects the
        // destructor to clear the current instance.
        gfxToolFactory factory;
        // Initialize succeeds although the outline effect is absent. Callers must therefore be
        // ready for a null GetOutline() even after a successful start, as the submit with bit
        // 0x800 below shows.
        ASSERT_EQ(factory.Initialize(), 0);
        EXPECT_EQ(factory.GetOutline(), nullptr);
        EXPECT_NE(factory.GetPieceBox(), nullptr);
        MakeList();
        factory.SetFlags(0x800);
        std::unique_ptr<gfxGeometryPiece> piece(Box(matVector3(0, 0, 0), 1.0f));
        factory.SubmitTools(piece.get(), list.get());
        EXPECT_TRUE(list->GetEntries().empty());
    }
    EXPECT_EQ(gfxToolFactory::GetInstance(), nullptr);
}

// Fixes the order of a body's submit: the child comes complete with its own tools, then each piece
// of the body directly followed by its piece tools, and last the tools of the body as a whole. The
// light triage of the entries is compared too.
TEST_F(ToolVisuals, MeshBodyQueuesChildThenEachPieceWithItsToolsThenBodyTools)
{
    MakeList();
    gfxToolFactory factory;
    ASSERT_EQ(factory.Initialize(), 0);
    for (gfxGeometryPiece* p : {static_cast<gfxGeometryPiece*>(factory.GetPieceSphere()),
                                static_cast<gfxGeometryPiece*>(factory.GetPieceBox()),
                                static_cast<gfxGeometryPiece*>(factory.GetBodySphere()),
                                static_cast<gfxGeometryPiece*>(factory.GetBodyBox()),
                                static_cast<gfxGeometryPiece*>(factory.GetSelectionBox())})
        Phase(p);

    // A body of two pieces with one visible child of one piece.
    gfxBody parent;
    gfxGeometryPiece* p1 = Box(matVector3(0, 0, 0), 1.0f);
    gfxGeometryPiece* p2 = Box(matVector3(0, 0, 2), 1.0f);
    parent.AddPiece(p1);
    parent.AddPiece(p2);
    // The child is handed over to the parent below and not deleted here. The raw pointers are kept
    // for comparing entries.
    auto* child = new gfxBody;
    gfxGeometryPiece* c1 = Box(matVector3(0, 0, 0), 1.0f);
    child->AddPiece(c1);
    ASSERT_EQ(parent.Attach(-1, child, -1, false), 0);

    gfxPieceBase* sphere = factory.GetPieceSphere();
    gfxPieceBase* pbox = factory.GetPieceBox();
    gfxPieceBase* bsphere = factory.GetBodySphere();
    gfxPieceBase* bbox = factory.GetBodyBox();
    gfxPieceBase* selection = factory.GetSelectionBox();
    // What each entry was given: a piece of the body or the child, or a body.
    enum Given { kC1, kP1, kP2, kChild, kParent };
    struct Row {
        const char* name;
        uint32_t flags;
        bool parentHighlighted, childHighlighted, scaledToNothing;
        // Each entry: the queued piece (null: the given piece itself) and what it was given.
        std::vector<std::pair<gfxPieceBase*, Given>> want;
    };
    const std::vector<Row> rows = {
        {"no flags", 0, false, false, false, {{nullptr, kC1}, {nullptr, kP1}, {nullptr, kP2}}},
        {"piece bounds right after each piece",
         0x1,
         false,
         false,
         false,
         {{nullptr, kC1}, {sphere, kC1}, {nullptr, kP1}, {sphere, kP1}, {nullptr, kP2}, {sphere, kP2}}},
        {"body bounds after all of a body's pieces",
         0x4,
         false,
         false,
         false,
         {{nullptr, kC1}, {bsphere, kChild}, {nullptr, kP1}, {nullptr, kP2}, {bsphere, kParent}}},
        {"highlighted body only", 0, true, false, false,
         {{nullptr, kC1}, {nullptr, kP1}, {nullptr, kP2}, {selection, kParent}}},
        {"highlighted child only", 0, false, true, false,
         {{nullptr, kC1}, {selection, kChild}, {nullptr, kP1}, {nullptr, kP2}}},
        {"selection before the body box, piece box per piece",
         0x2 | 0x8,
         true,
         false,
         false,
         {{nullptr, kC1},
          {pbox, kC1},
          {bbox, kChild},
          {nullptr, kP1},
          {pbox, kP1},
          {nullptr, kP2},
          {pbox, kP2},
          {selection, kParent},
          {bbox, kParent}}},
        {"both bounds bits of both kinds",
         0x1 | 0x2 | 0x4 | 0x8,
         false,
         false,
         false,
         {{nullptr, kC1},
          {sphere, kC1},
          {pbox, kC1},
          {bsphere, kChild},
          {bbox, kChild},
          {nullptr, kP1},
          {sphere, kP1},
          {pbox, kP1},
          {nullptr, kP2},
          {sphere, kP2},
          {pbox, kP2},
          {bsphere, kParent},
          {bbox, kParent}}},
        // Scaled to nothing: only the child and its own tools, nothing of the body.
        {"scaled to nothing",
         0x1 | 0x4,
         true,
         true,
         true,
         {{nullptr, kC1}, {sphere, kC1}, {selection, kChild}, {bsphere, kChild}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        factory.SetFlags(r.flags);
        parent.SetHighlighted(r.parentHighlighted);
        child->SetHighlighted(r.childHighlighted);
        // A scale of 0 makes the body leave out its pieces and its tools, even when it is
        // highlighted. The other rows set the scale back to 1, so they do not depend on where the
        // scaled row stands.
        parent.SetScale(r.scaledToNothing ? 0.0f : 1.0f);
        list->Reset();
        ASSERT_EQ(parent.SubmitGeometry(*list), 0);
        // The last two places are null because a body is not itself a piece. A row that names
        // kChild or kParent must therefore also name the tool piece.
        gfxPieceBase* pieces[] = {c1, p1, p2, nullptr, nullptr};
        void* given[] = {c1, p1, p2, child, &parent};
        gfxLightTriageBase* triages[] = {c1->GetLightTriage(), p1->GetLightTriage(), p2->GetLightTriage(),
                                         child->GetLightTriage(), parent.GetLightTriage()};
        std::vector<std::tuple<gfxPieceBase*, const void*, const void*>> want, got;
        // A mesh piece queued for itself carries no user value, whereas a tool piece carries the
        // object it was queued for. For {sphere, kP1} the expected entry is the sphere piece, p1,
        // and p1's light triage.
        for (const auto& [piece, g] : r.want)
            // The selection box goes without a light triage.
            want.emplace_back(piece ? piece : pieces[g], piece ? given[g] : nullptr,
                              piece == selection ? nullptr : triages[g]);
        for (const gfxDisplayListEntry* e : list->GetEntries())
            got.emplace_back(e->piece, e->userValue, e->lightTriage);
        EXPECT_EQ(got, want);
    }
    list->Reset();
}

} // namespace

namespace {

// The marker's texture is bound through the semantic DiffuseMap, which is also how Texel finds it.
// Renaming the semantic here would break the pixel checks of the marker tests.
const char* const kMarkerFx = R"(
float4x4 gWorld : World;
float4 MatEmissive; float4 MatAmbient; float4 MatDiffuse; float4 MatSpecular;
texture DiffuseTexture : DiffuseMap;
sampler2D DiffuseSampler = sampler_state { Texture = <DiffuseTexture>; };
struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VOut VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0)
{ VOut o; o.pos = mul(float4(p + n * 0.0, 1), gWorld); o.uv = t; return o; }
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(DiffuseSampler, uv) * MatDiffuse + MatEmissive; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class ToolMarkers : public ToolVisuals {
protected:
    void SetUp() override
    {
        ToolVisuals::SetUp();
        AddEffect("LumDiffMap.fx", kMarkerFx);
    }
    // The RGB of texel (x, y) of the marker's texture.
    static uint32_t Texel(gfxBody* body, int x, int y)
    {
        // Reads one 32-bit texel of the top level. Rows are GetPitch() bytes apart, which may be
        // more than width * 4, so the row offset must use the pitch. The mask drops the alpha byte
        // and leaves 0xRRGGBB. A missing texture fails the test and returns 0, which would
        // otherwise look like black.
        effEffectImpl* impl = body->GetPieces()[0]->GetEffect().GetImpl();
        effTextureImpl* texture = impl->GetTexture(impl->FindParameterBySemantic("DiffuseMap"));
        EXPECT_NE(texture, nullptr);
        if (!texture)
            return 0;
        const auto* base = static_cast<const uint8_t*>(texture->Lock(0, 0));
        uint32_t v = 0;
        std::memcpy(&v, base + size_t(y) * size_t(texture->GetPitch()) + size_t(x) * 4, 4);
        texture->Unlock();
        return v & 0xFFFFFFu;
    }
};

const matColorInt kA(10, 20, 30, 255), kB(200, 100, 50, 255);
// The same two colours as Texel returns them: 10, 20, 30 is 0A 14 1E and 200, 100, 50 is C8 64 32.
constexpr uint32_t kRgbA = 0x0A141Eu, kRgbB = 0xC86432u;

TEST_F(ToolMarkers, BandAndCheckerTextures)
{
    // The factory is not initialized in this test. Markers are made on demand and do not need the
    // tool pieces.
    gfxToolFactory factory;
    gfxBody* band = factory.MakeBandMarker(matVector3(1, 2, 3), kA, kB);
    gfxBody* checker = factory.MakeCheckerMarker(matVector3(0, 0, 0), kA, kB);
    ASSERT_NE(band, checker);
    // 16 rows: 0 to 8 (up to half the height) in the first colour.
    for (int y = 0; y < 16; ++y)
        for (int x : {0, 7, 15})
            EXPECT_EQ(Texel(band, x, y), y <= 8 ? kRgbA : kRgbB) << x << ", " << y;
    // The cells are two texels wide and high. A texel has the first colour when x / 2 + y / 2, in
    // whole numbers, is even: (4, 1) gives 2 + 0 and is kA, (15, 0) gives 7 + 0 and is kB.
    const struct {
        int x, y;
        uint32_t want;
    } cells[] = {{0, 0, kRgbA}, {1, 1, kRgbA}, {1, 0, kRgbA}, {2, 0, kRgbB}, {0, 2, kRgbB},
                 {2, 2, kRgbA}, {3, 3, kRgbA}, {4, 1, kRgbA}, {15, 0, kRgbB}, {15, 15, kRgbA}};
    for (const auto& c : cells)
        EXPECT_EQ(Texel(checker, c.x, c.y), c.want) << c.x << ", " << c.y;
    EXPECT_EQ(band->GetPosition().z, 3.0f);

    // The direction comes first and the position second. The direction has length 2, and the +z
    // axis checked below must still come out with length 1, so the length does not stretch the
    // arrow.
    gfxBody* arrow = factory.MakeArrowMarker(matVector3(2, 0, 0), matVector3(0, 0, 0), kB);
    EXPECT_EQ(Texel(arrow, 5, 11), kRgbB);
    // The arrow's +z is turned onto the direction.
    const matVector3 z = arrow->GetTransform().TransformNormal(matVector3(0, 0, 1));
    EXPECT_NEAR(z.x, 1.0f, 1e-5f);
    EXPECT_NEAR(z.y, 0.0f, 1e-5f);
    EXPECT_NEAR(z.z, 0.0f, 1e-5f);
    // A new pass deletes what the previous one did not use. The first call follows a pass that
    // used all three markers and keeps them, the second follows a pass that used none and empties
    // the pools. The body pointers are not to be used after this.
    factory.BeginMarkerPass();
    factory.BeginMarkerPass();
}

// Each kind of marker has a pool that is handed out from the start in every pass and grows when it
// runs out. Bodies are deleted only at the beginning of the next pass, down to the number used in
// the one before.
TEST_F(ToolMarkers, PoolsAreReusedInOrderAndTrimmedToTheLastPass)
{
    gfxToolFactory factory;
    factory.BeginMarkerPass();
    gfxBody* first[3];
    for (gfxBody*& b : first)
        b = factory.MakeArrowMarker(matVector3(0, 0, 1), matVector3(0, 0, 0), kA);
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[1], first[2]);
    factory.BeginMarkerPass();
    // A second pass with the same requests must give the same bodies in the same order and make no
    // new ones.
    for (gfxBody* b : first)
        EXPECT_EQ(factory.MakeArrowMarker(matVector3(0, 0, 1), matVector3(0, 0, 0), kA), b);
    factory.BeginMarkerPass();
    // The pass before used three, so the pool still has three here. Taking just one marks the
    // other two as unused.
    EXPECT_EQ(factory.GetArrowMarker(), first[0]);
    EXPECT_EQ(factory.GetArrowMarkerCount(), 3u);
    // The pass used one: the next pass starts with the other two deleted.
    factory.BeginMarkerPass();
    EXPECT_EQ(factory.GetArrowMarkerCount(), 1u);
    EXPECT_EQ(factory.GetSphereMarkerCount(), 0u);
    EXPECT_EQ(factory.GetArrowMarker(), first[0]);
    // The pool has one body left and the line above took it, so this call has to make another.
    // That is why the count rises to 2.
    EXPECT_NE(factory.GetArrowMarker(), nullptr);
    EXPECT_EQ(factory.GetArrowMarkerCount(), 2u);
}

// A light kind the markers do not show.
class SpotLight : public gfxLightImpl {
public:
    SpotLight() : gfxLightImpl(3) {}
    void DropDeviceCaches() override {}
    float GetRange() override { return 0.0f; }
    float GetBrightnessAt(const matVector3&) override { return 0.0f; }
    float GetInfluence(matTransform&, const phyBoundingBox&) override { return 0.0f; }
    void ApplyFixedFunction() override {}
    void UploadToElement(int) override {}
    const char* GetTypeName() const override { return "Spot"; }
    void SetIntensity(float) override {}
    float GetIntensity() const override { return 1.0f; }
    // No parameter is known by any name, so a marker made for this light would have no colour to
    // show.
    int GetParameterIndex(const char*) const override { return -1; }
};

// One light of each kind that has a marker, plus one that has none. The directional light is shown
// as an arrow, the hemispheric one as a banded sphere and the point light as a checkered sphere.
TEST_F(ToolMarkers, LightMarkersShowEachKnownKindAtItsLight)
{
    MakeList();
    gfxToolFactory factory;
    gfxLightManager manager;
    auto* sun = new gfxLightImplDirectional(0);
    sun->SetPosition(matVector3(1, 2, 3));
    sun->SetValue(sun->GetParameterIndex("Color"), matColor(1, 0.5f, 0.25f, 1));
    sun->SetValue(sun->GetParameterIndex("Direction"), matVector3(2, 0, 0));
    auto* sky = new gfxLightImplHemispheric(1);
    sky->SetPosition(matVector3(0, 4, 0));
    sky->SetValue(sky->GetParameterIndex("ColorTop"), matColor(0, 1, 0, 1));
    sky->SetValue(sky->GetParameterIndex("ColorBottom"), matColor(0.2f, 0.4f, 0.6f, 1));
    auto* lamp = new gfxLightImplPoint(2); // its default colour (10, 0, 0) and ambient 0.02
    lamp->SetValue(lamp->GetParameterIndex("Position"), matVector3(-1, 0, 5));
    auto* spot = new SpotLight;
    // The light without a marker stands second, between two that have one. Skipping it must not
    // end the walk or disturb the order of the others.
    for (gfxLightImpl* light : {static_cast<gfxLightImpl*>(sun), static_cast<gfxLightImpl*>(spot),
                                static_cast<gfxLightImpl*>(sky), static_cast<gfxLightImpl*>(lamp)})
        manager.AddLight(light);

    // Bit 0x1000 clear: nothing made.
    factory.SubmitLightMarkers(&manager, list.get());
    EXPECT_EQ(factory.GetArrowMarkerCount(), 0u);
    EXPECT_EQ(factory.GetSphereMarkerCount(), 0u);
    EXPECT_TRUE(list->GetEntries().empty());

    factory.SetFlags(gfxToolLightMarkers);
    factory.SubmitLightMarkers(&manager, list.get());
    ASSERT_EQ(factory.GetArrowMarkerCount(), 1u); // nothing for the spot
    ASSERT_EQ(factory.GetSphereMarkerCount(), 2u);
    // The pools hand out this pass's bodies again from the start.
    factory.BeginMarkerPass();
    // The bodies come back in the order they were used. The hemispheric light was added before the
    // point light, so the first sphere is the banded one and the second the checkered one.
    gfxBody* arrow = factory.GetArrowMarker();
    gfxBody* band = factory.GetSphereMarker();
    gfxBody* checker = factory.GetSphereMarker();
    // Colours times 255, rounded: (255, 127.5 -> 128, 63.75 -> 64); (51, 102, 153);
    // the lamp's 10 saturates to 255 and its ambient 5.1 gives 5.
    EXPECT_EQ(Texel(arrow, 3, 9), 0xFF8040u);
    EXPECT_EQ(Texel(band, 4, 8), 0x00FF00u);
    EXPECT_EQ(Texel(band, 4, 9), 0x336699u);
    EXPECT_EQ(Texel(checker, 0, 0), 0xFF0000u);
    EXPECT_EQ(Texel(checker, 2, 0), 0x050505u);
    EXPECT_EQ(arrow->GetPosition(), matVector3(1, 2, 3));
    EXPECT_EQ(band->GetPosition(), matVector3(0, 4, 0));
    EXPECT_EQ(checker->GetPosition(), matVector3(-1, 0, 5));
    const matVector3 z = arrow->GetTransform().TransformNormal(matVector3(0, 0, 1));
    EXPECT_NEAR(z.x, 1.0f, 1e-5f);
    EXPECT_NEAR(z.y, 0.0f, 1e-5f);
    EXPECT_NEAR(z.z, 0.0f, 1e-5f);

    // Each marker is submitted: its piece is queued, in the lights' order.
    for (gfxBody* b : {arrow, band, checker})
        Phase(b->GetPieces()[0]);
    list->Reset();
    // SubmitLightMarkers starts a pass by itself. The three markers just taken by hand are
    // therefore handed out again from the first, and the queued pieces are those of the same
    // bodies.
    factory.SubmitLightMarkers(&manager, list.get());
    EXPECT_EQ(Queued(), (std::vector<gfxGeometryPiece*>{arrow->GetPieces()[0], band->GetPieces()[0],
                                                        checker->GetPieces()[0]}));

    // Without the two sphere lights the pools keep what this pass used until
    // the next pass trims them.
    manager.RemoveLight(sky);
    manager.RemoveLight(lamp);
    list->Reset();
    factory.SubmitLightMarkers(&manager, list.get());
    EXPECT_EQ(Queued(), (std::vector<gfxGeometryPiece*>{arrow->GetPieces()[0]}));
    EXPECT_EQ(factory.GetSphereMarkerCount(), 2u);
    // With the bit off a call still starts a pass. The last pass used one arrow and no sphere, so
    // this one trims the spheres to 0 and keeps the arrow. It uses nothing itself, so the call
    // after it removes the arrow too.
    factory.SetFlags(0);
    list->Reset();
    factory.SubmitLightMarkers(&manager, list.get());
    EXPECT_TRUE(list->GetEntries().empty());
    EXPECT_EQ(factory.GetSphereMarkerCount(), 0u);
    EXPECT_EQ(factory.GetArrowMarkerCount(), 1u);
    factory.SubmitLightMarkers(&manager, list.get());
    EXPECT_EQ(factory.GetArrowMarkerCount(), 0u);
    manager.RemoveLight(sun);
    manager.RemoveLight(spot);
}

// A sky whose top colour is kept as another value kind and which has no
// bottom colour at all.
class OddSky : public gfxLightImpl {
public:
    OddSky() : gfxLightImpl(1) {}
    void DropDeviceCaches() override {}
    float GetRange() override { return 0.0f; }
    float GetBrightnessAt(const matVector3&) override { return 0.0f; }
    float GetInfluence(matTransform&, const phyBoundingBox&) override { return 0.0f; }
    void ApplyFixedFunction() override {}
    void UploadToElement(int) override {}
    const char* GetTypeName() const override { return "Hemispheric"; }
    // Only "ColorTop" has an index. Asked for "ColorBottom" the light answers -1, which a caller
    // has to check before reading a value.
    int GetParameterIndex(const char* name) const override { return std::strcmp(name, "ColorTop") == 0 ? 0 : -1; }
    // The index is valid, but reading it as a colour is reported and refused. The using
    // declaration below is needed because overriding one GetValue hides the base class's other
    // overloads.
    int GetValue(int, matColor&) override
    {
        ReportUnhandledGet("OddSky");
        return -1;
    }
    using gfxLightImpl::GetValue;
};

TEST_F(ToolMarkers, LightColoursThatCannotBeReadShowOpaqueBlack)
{
    MakeList();
    gfxToolFactory factory;
    factory.SetFlags(gfxToolLightMarkers);
    gfxLightManager manager;
    auto* sky = new OddSky;
    sky->SetPosition(matVector3(0, 1, 0));
    manager.AddLight(sky);
    // Made before the pass to get hold of the body in advance. The submit starts a pass, finds
    // this sphere first in the pool and repaints it, which also moves it from the origin to the
    // light.
    gfxBody* band = factory.MakeBandMarker(matVector3(0, 0, 0), kA, kB); // the pass reuses it
    // Makes sure that the texture is coloured at first. The black expected later must then have
    // been painted by the submit and is not just what an untouched texture holds.
    ASSERT_EQ(Texel(band, 0, 0), kRgbA);
    {
        // The capture covers the submit alone, and the whole list of messages is compared. A
        // second report, for the bottom colour, would fail the test.
        mvtest::ReportCapture reports;
        factory.SubmitLightMarkers(&manager, list.get());
        // The missing bottom colour is not asked for; the top one is, and refused.
        EXPECT_EQ(reports.messages, std::vector<std::string>{"Unhandled parameter type in GetValue"});
    }
    ASSERT_EQ(factory.GetSphereMarkerCount(), 1u);
    EXPECT_EQ(Texel(band, 0, 0), 0u);
    EXPECT_EQ(Texel(band, 0, 15), 0u);
    EXPECT_EQ(band->GetPosition(), matVector3(0, 1, 0));
    manager.RemoveLight(sky);
}

TEST_F(ToolMarkers, TextureBuildersRefuseFormatsTheyCannotWrite)
{
    effTexture texture;
    // D3DFMT_A8 stores one alpha byte per texel and has no room for a colour, while the marker
    // textures use four bytes. Each builder has to return -1 and report the format.
    ASSERT_EQ(texture.Create(4, 4, D3DFMT_A8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
    mvtest::ReportCapture reports;
    EXPECT_EQ(localBuildCheckerboardTexture(texture.Get(), kA, kB), -1);
    EXPECT_EQ(localBuildBandTexture(texture.Get(), kA, kB), -1);
    EXPECT_EQ(localBuildMonotoneTexture(texture.Get(), kA), -1);
    EXPECT_TRUE(reports.Saw("localBuildCheckerboardTexture() called with unsupported surface format"));
    EXPECT_TRUE(reports.Saw("localBuildMonotoneTexture() called with unsupported surface format"));
}

// A bone without a parent has the root colour even when it has children, a bone with both a parent
// and children is yellowish, and a bone without children but with a parent is green. The child
// count is set by hand because Init is given only the bone's index and its parent's.
TEST(ToolBones, JointColoursByRoleAndTheLinkToTheParent)
{
    phyBone root, parent, leaf;
    root.Init(0, -1);
    root.m_childCount = 1;
    parent.Init(1, 0);
    parent.m_childCount = 2;
    leaf.Init(2, 1);
    leaf.m_childCount = 0;
    EXPECT_EQ(gfxVisBonePiece::BoneColor(root), matColorInt(250, 50, 0, 255));
    EXPECT_EQ(gfxVisBonePiece::BoneColor(parent), matColorInt(200, 200, 0, 255));
    EXPECT_EQ(gfxVisBonePiece::BoneColor(leaf), matColorInt(50, 200, 50, 255));
    // From (1, 2, 3) to a parent 4 along +x: the unit cylinder's z row is the
    // whole offset, the other rows the turn scaled to radius 0.01.
    const matMatrix4x4 m = gfxVisLinkMatrix(matVector3(1, 2, 3), matVector3(4, 0, 0), 0.01f);
    // The second argument is the offset to the parent, not the parent's position. A unit cylinder
    // along z then starts at (1, 2, 3) and ends at (1, 2, 3) + (4, 0, 0) = (5, 2, 3). Its x axis
    // is turned onto -z and both cross axes are shortened to 0.01, so the link keeps its thickness
    // whatever its length.
    ExpectMatrix(m, {{0, 0, -0.01f, 0}, {0, 0.01f, 0, 0}, {4, 0, 0, 0}, {1, 2, 3, 1}});
}

TEST_F(ToolVisuals, GroundPlaneSpansItsHalfSizeAtHeightZero)
{
    gfxVisGroundPlanePiece plane;
    // Must be registered before Build, which needs the effect.
    AddEffect("LumDiffMap.fx", kMarkerFx);
    // The size is measured from the centre, so 10 gives a square from -10 to 10, 20 units on a
    // side. It is flat, which makes the smallest and the largest y both 0.
    ASSERT_EQ(plane.Build(10.0f, nullptr), 0);
    EXPECT_EQ(plane.GetFaceType(), int(gfxFaceTriStrip));
    EXPECT_EQ(plane.GetNumFaces(), 2);
    plane.UpdateBounds();
    const phyBoundingBox& b = plane.GetBounds();
    EXPECT_EQ(b.GetMin().x, -10.0f);
    EXPECT_EQ(b.GetMax().x, 10.0f);
    EXPECT_EQ(b.GetMin().z, -10.0f);
    EXPECT_EQ(b.GetMax().z, 10.0f);
    EXPECT_EQ(b.GetMin().y, 0.0f);
    EXPECT_EQ(b.GetMax().y, 0.0f);
}

} // namespace

namespace {

TEST_F(ToolVisuals, CurveLinesSelectionAndSubmission)
{
    MakeList();
    gfxToolFactory factory;
    ASSERT_EQ(factory.Initialize(), 0);
    gfxVisPointCurveLine a, b, stray;
    // AddPoint returns the index of the new point, which is why the three calls answer 0, 1 and 2.
    EXPECT_EQ(a.AddPoint(0, 0, 0), 0);
    EXPECT_EQ(a.AddPoint(matVector3(1, 2, 3)), 1);
    EXPECT_EQ(a.AddPoint(4, 5, 6), 2);
    a.RemovePoint(7); // out of range: nothing
    // The points behind a removed one move down. (1, 2, 3) becomes point 0, hence the y of 2
    // expected below, and the valid indices are now 0 and 1. Reading at -1 or 2 gives a zero point
    // instead of failing.
    a.RemovePoint(0);
    EXPECT_EQ(a.GetNumPoints(), 2);
    EXPECT_EQ(a.GetPoint(0).y, 2.0f);
    EXPECT_EQ(a.GetPoint(-1).x, 0.0f);
    EXPECT_EQ(a.GetPoint(2).z, 0.0f);

    // The list holds pointers to lines that belong to the caller. Adding null is ignored, and
    // adding a line also builds its effect, so a line need not be prepared beforehand.
    gfxVisCurveLineList& lines = *factory.GetCurveLines();
    lines.Add(&a);
    lines.Add(&b);
    lines.Add(nullptr);
    ASSERT_EQ(lines.GetLines().size(), 2u);
    ASSERT_TRUE(a.GetEffect().IsValid()); // built when added
    Phase(a.GetEffect());
    // At most one line is selected. Choosing another takes the highlight off the first, and
    // choosing a line that is not in the list clears the selection altogether.
    lines.Select(&a);
    EXPECT_TRUE(a.IsHighlighted());
    lines.Select(&b);
    EXPECT_FALSE(a.IsHighlighted());
    EXPECT_TRUE(b.IsHighlighted());
    lines.Select(&stray); // not in the list: nothing selected
    EXPECT_FALSE(b.IsHighlighted());
    EXPECT_EQ(lines.GetSelected(), nullptr);
    lines.Select(&b);
    // Removing the selected line also ends its selection and highlight. Otherwise the list would
    // keep pointing at a line it no longer holds.
    lines.Remove(&b);
    EXPECT_FALSE(b.IsHighlighted());
    EXPECT_EQ(lines.GetSelected(), nullptr);
    EXPECT_EQ(lines.GetLines(), std::vector<gfxVisPointCurveLine*>{&a});

    factory.SubmitCurveLines(list.get());
    EXPECT_TRUE(list->GetEntries().empty()); // bit 0x4000 off
    factory.SetFlags(0x4000);
    factory.SubmitCurveLines(list.get());
    ASSERT_EQ(list->GetEntries().size(), 1u);
    EXPECT_EQ(list->GetEntries()[0]->piece, &a);
    EXPECT_EQ(list->GetEntries()[0]->userValue, nullptr);
    list->Reset();
}

} // namespace

namespace {

// Sorts the triangles of a mesh into those with an area and those with two corners in the same
// place. Corners count as the same when their positions nearly coincide, even if their indices
// differ.
TEST(ToolShadowViews, TrianglesSplitIntoProperAndDegenerate)
{
    // x, y, z per vertex: 0 and 1 a unit apart, 2 on top of 0 within the
    // tolerance, 3 off the line, 4 a tolerance and a half from 3.
    const float p[] = {0, 0, 0, 1, 0, 0, 0.0000005f, 0, 0, 0, 1, 0, 0, 1.0000015f, 0};
    // In order: (0, 1, 3) is proper, (0, 2, 1) is degenerate because 0 and 2 lie 0.0000005 apart,
    // (1, 3, 4) is proper because 3 and 4 lie 0.0000015 apart, and (3, 3, 1) repeats a corner.
    const uint16_t tris[] = {0, 1, 3, 0, 2, 1, 1, 3, 4, 3, 3, 1};
    // Both results start with a stray value, so the comparison also shows that the call clears
    // them.
    std::vector<uint16_t> proper{9}, degenerate{9};
    ASSERT_TRUE(gfxVisSplitDegenerateTriangles(4, 4, tris, 12, p, 12, 5, proper, degenerate));
    EXPECT_EQ(proper, (std::vector<uint16_t>{0, 1, 3, 1, 3, 4}));
    EXPECT_EQ(degenerate, (std::vector<uint16_t>{0, 2, 1, 3, 3, 1}));
    // A corner naming no vertex, and a line list, are refused.
    const uint16_t bad[] = {0, 1, 5};
    // There are five vertices, so 4 is the highest valid index and the 5 must be refused before a
    // position is read through it.
    EXPECT_FALSE(gfxVisSplitDegenerateTriangles(4, 1, bad, 3, p, 12, 5, proper, degenerate));
    EXPECT_FALSE(gfxVisSplitDegenerateTriangles(2, 1, tris, 12, p, 12, 5, proper, degenerate));
}

TEST_F(ToolVisuals, ShadowViewOfAPieceWithAnOpenEdgeAndADegenerateTriangle)
{
    AddEffect("LumVisibleShadowVolume.fx", R"(
float4x4 gWorld : World;
float4 SolidColor; float4 WireColor;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return SolidColor + WireColor; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)");
    MakeList();
    gfxVisShadowVolumeCache cache;
    ASSERT_EQ(cache.Build(), 0);
    // The three kinds of view have separate effects, and each needs its phase id.
    Phase(cache.GetEdgeEffect());
    Phase(cache.GetFaceEffect());
    Phase(cache.GetDegenerateEffect());
    // The quad plus a sliver (1, 3, 3) on its edge (1, 3).
    std::unique_ptr<gfxGeometryPiece> shadow(
        Mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3, 1, 3, 3}, 4, 3));
    EXPECT_EQ(cache.Submit(list.get(), shadow.get()), 0);
    // The record belongs to the cache and has one piece for each kind of view: proper faces,
    // degenerate faces and edges. The sliver (1, 3, 3) repeats a corner and is therefore the one
    // degenerate face.
    const gfxVisShadowVolumeCache::Record* r = cache.Find(shadow.get());
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->faces, nullptr);
    ASSERT_NE(r->degenerate, nullptr);
    ASSERT_NE(r->edges, nullptr);
    EXPECT_EQ(r->faces->GetNumFaces(), 2);
    EXPECT_EQ(r->degenerate->GetNumFaces(), 1);
    // Uses: (0, 1) 1, (1, 2) 2, (0, 2) 1, (1, 3) 3, (2, 3) 1, (3, 3) 1: five
    // edges not in exactly two triangles.
    EXPECT_EQ(r->edges->GetFaceType(), int(gfxFaceLineList));
    EXPECT_EQ(r->edges->GetNumFaces(), 5);
    // The order is fixed: edges first, then the proper faces, then the degenerate ones.
    ASSERT_EQ(Queued().size(), 3u);
    EXPECT_EQ(Queued()[0], r->edges);
    EXPECT_EQ(Queued()[1], r->faces);
    EXPECT_EQ(Queued()[2], r->degenerate);
    // The entries point at pieces owned by the local cache, so the list is emptied before the
    // cache goes.
    list->Reset();
}

} // namespace

namespace {

// The tool material stand-in shows the diffuse colour alone (bones), or the
// vertex colour when UseVertexColor is set (the axes of connection points).
const char* const kDiffuseOnlyFx = R"(
float4x4 gWorld : World;
float4 MatDiffuse; float4 MatAmbient; float4 MatSpecular; float4 MatEmissive;
int UseVertexColor; float DepthBias; float GhostAlpha;
struct VOut { float4 pos : POSITION; float4 color : COLOR0; };
VOut VS(float3 p : POSITION, float4 c : COLOR0) { VOut o; o.pos = mul(float4(p, 1), gWorld); o.color = c; return o; }
float4 PS(float4 c : COLOR0) : COLOR { return lerp(MatDiffuse, c, UseVertexColor); }
technique T < string VertexDecl = "position0 float3 normal0 float3 diffuse d3dcolor"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

TEST_F(ToolVisuals, BoundsSkeletonAndConnectionPointsLandOnHandWorkedPixels)
{
    effVertexDeclFactory declarations; // the device declarations the draws bind
    AddEffect("LumToolMaterialNoMap.fx", kDiffuseOnlyFx);
    // The stand-ins draw in clip space: on the 64 x 64 target pixel
    // x = 32 (x + 1), y = 32 (1 - y).
    // Bounds x 1/64..33/64, y -17/64..47/64: the unit box placed on them
    // covers columns 33..48 and rows 9..40 (edges at 32.5, 48.5, 8.5, 40.5).
    gfxBody body;
    // Pixel centres lie on whole numbers in Direct3D 9, so edges at halves such as 32 * (1 + 1/64)
    // = 32.5 never run through one. No pixel depends on the rule for ties. The depth range 0.25 to
    // 0.75 keeps the box inside the clip volume.
    body.EditBounds().SetMinMax(matVector3(1.0f / 64, -17.0f / 64, 0.25f), matVector3(33.0f / 64, 47.0f / 64, 0.75f));
    gfxVisBodyBox box;
    ASSERT_EQ(box.Build(), 0);
    std::vector<uint32_t> pixels = mvtest::DrawPiece(box, box.GetEffect(), gfx, dev, &body);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    // The body family's four colours summed by the stand-in: red 1.6 and
    // blue 1.6 saturate, green 0.
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t expected = x >= 33 && x <= 48 && y >= 9 && y <= 40 ? 0xFFFF00FFu : 0xFF000000u;
            // The counter goes up for each wrong pixel, but only the first five are described. A
            // misplaced box would otherwise produce hundreds of messages.
            if (pixels[size_t(y) * 64 + size_t(x)] != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pixels[size_t(y) * 64 + size_t(x)];
        }
    EXPECT_EQ(wrong, 0);

    // A root at (-0.5, -0.5) and its leaf at (0.5, -0.5), both scaled 10:
    // joints of radius 0.3 around pixels (16, 48) and (48, 48).
    gfxBody owner;
    phySkeleton& skeleton = owner.GetSkeleton();
    skeleton.SetNumBones(2);
    skeleton.GetBone(0).Init(0, -1);
    skeleton.GetBone(0).m_childCount = 1;
    skeleton.GetBone(1).Init(1, 0);
    const matVector3 at[2] = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}};
    for (int i = 0; i < 2; ++i) {
        // The joint's size follows the scale of the bone's matrix: at 10 its radius is 0.3, or 0.3
        // * 32 = 9.6 pixels. The probes 3 pixels off the centre lie well inside, those 12 or more
        // pixels away lie outside.
        skeleton.GetBone(i).m_world.SetUniformScale(10.0f);
        skeleton.GetBone(i).m_world.SetPosition(at[i]);
    }
    gfxVisBonePiece bones;
    ASSERT_EQ(bones.Build(), 0);
    bones.SetSkeletonFilter(&owner);
    const struct {
        int bone;
        uint32_t colour; // root (250, 50, 0), leaf (50, 200, 50)
        int x, y;
    } rows[] = {{0, 0xFFFA3200u, 16, 48}, {1, 0xFF32C832u, 48, 48}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bone);
        // The user value is the address of the bone itself, which must be an element of the
        // skeleton's own bone array for the filter to accept it.
        pixels = mvtest::DrawPiece(bones, bones.GetEffect(), gfx, dev, &skeleton.GetBone(r.bone));
        ASSERT_EQ(pixels.size(), 64u * 64u);
        // Inside the joint (distance under 0.25 from its centre), and outside it.
        for (int dx : {-3, 0, 3})
            for (int dy : {-3, 0, 3})
                EXPECT_EQ(pixels[size_t(r.y + dy) * 64 + size_t(r.x + dx)], r.colour) << dx << "," << dy;
        for (const auto& p : {std::pair<int, int>{r.x, r.y - 12}, {r.x, 63}, {r.x - 12, r.y + 12}, {32, 16}})
            EXPECT_EQ(pixels[size_t(p.second) * 64 + size_t(p.first)], 0xFF000000u) << p.first << "," << p.second;
    }
    // A bone of another skeleton draws nothing.
    phyBone stranger;
    // Set up as a root, like bone 0 of the owner, but it stands outside the owner's skeleton.
    // Belonging to the filtered skeleton is what decides, not the bone's index or role.
    stranger.Init(0, -1);
    pixels = mvtest::DrawPiece(bones, bones.GetEffect(), gfx, dev, &stranger);
    EXPECT_EQ(pixels[size_t(48) * 64 + 16], 0xFF000000u);

    // Connection points of a body at (-0.75, -0.25, 0.3) scaled 10: A at its
    // origin, B at (0.1, 0.1, 0) turned -90 degrees about z. Scaled, each axis
    // is a three-sided arrow of shaft length 0.5 and radius 0.1 with a head of
    // length 0.4 and radius 0.2 (16, 3.2, 12.8 and 6.4 pixels). The x arrow's
    // first rim point lies along +z, so on screen its shaft is 2 x 0.866 x 3.2
    // pixels wide about its axis and its head 2 x 0.866 x 6.4 at the base; the
    // y arrow's rim points lie at x offsets r, -r/2, -r/2. Colours: x red 128,
    // y green 128 (z along the view, not looked at).
    // A at pixel (8, 40): x arrow right to column 36.8 (shaft rows 37.2..42.8,
    // head base at column 24 rows 34.5..45.5); y arrow up to row 11.2 (shaft
    // columns 6.4..11.2, head base at row 24 columns 4.8..14.4).
    // B at pixel (40, 8): its x arrow turned down the screen to row 36.8
    // (shaft columns 37.2..42.8, head base at row 24), its y arrow right
    // (shaft rows 6.4..11.2, head base at column 56 rows 4.8..14.4).
    gfxBody holder;
    holder.SetPosition(matVector3(-0.75f, -0.25f, 0.3f));
    holder.SetScale(10.0f);
    phyCPDefinitionGroup group;
    group.Create();
    // B's offset is scaled with the body: (-0.75, -0.25) + 10 * (0.1, 0.1) = (0.25, 0.75). That is
    // pixel 32 * 1.25 = 40 across and 32 * 0.25 = 8 down. The quaternion is written x, y, z, w.
    const struct {
        matVector3 position;
        matQuaternion orientation;
    } points[] = {{{0, 0, 0}, {0, 0, 0, 1}}, {{0.1f, 0.1f, 0}, {0, 0, -0.70710678f, 0.70710678f}}};
    for (const auto& p : points) {
        phyCPDefinition point(new phyCPDefinitionImpl);
        // The index -1 ties the point to no bone, so its position is taken relative to the body.
        point->m_boneIndex = -1;
        point->m_position = p.position;
        point->m_orientation = p.orientation;
        group->m_points.push_back(point);
    }
    holder.SetConnectionPoints(group);
    gfxVisCPPiece axes;
    ASSERT_EQ(axes.Build(), 0);
    constexpr uint32_t kRed = 0xFF800000u, kGreen = 0xFF008000u, kBlack = 0xFF000000u;
    // Each probe names the colour it has when its connection point is drawn, and ofB says which of
    // the two points that is. The black probes lie just outside an arrow and stay black in every
    // case.
    const struct {
        int x, y;
        uint32_t colour;
        bool ofB;
    } probes[] = {
        // A, x arrow: shaft, head, and just outside both.
        {14, 40, kRed, false}, {20, 39, kRed, false}, {16, 38, kRed, false}, {16, 42, kRed, false},
        {26, 40, kRed, false}, {34, 40, kRed, false}, {26, 36, kRed, false}, {26, 44, kRed, false},
        {16, 36, kBlack, false}, {16, 44, kBlack, false}, {30, 36, kBlack, false}, {38, 40, kBlack, false},
        // A, y arrow.
        {8, 30, kGreen, false}, {7, 28, kGreen, false}, {10, 32, kGreen, false},
        {8, 20, kGreen, false}, {8, 14, kGreen, false}, {11, 22, kGreen, false},
        {8, 10, kBlack, false}, {4, 28, kBlack, false}, {13, 28, kBlack, false}, {14, 18, kBlack, false},
        // B, x arrow pointing down the screen.
        {40, 16, kRed, true}, {39, 20, kRed, true}, {41, 14, kRed, true},
        {40, 28, kRed, true}, {40, 33, kRed, true}, {36, 26, kRed, true},
        {36, 16, kBlack, true}, {44, 16, kBlack, true}, {40, 38, kBlack, true},
        // B, y arrow pointing right.
        {46, 8, kGreen, true}, {50, 10, kGreen, true}, {52, 7, kGreen, true},
        {58, 8, kGreen, true}, {60, 11, kGreen, true}, {60, 7, kGreen, true},
        {48, 5, kBlack, true}, {48, 13, kBlack, true}, {62, 4, kBlack, true},
    };
    // Draws the holder once and compares all probes. Those of a point that should be hidden are
    // expected black whatever colour they name, so one table serves the three cases.
    auto check = [&](const char* what, bool drawA, bool drawB) {
        SCOPED_TRACE(what);
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0); // the earlier draws' depth
        pixels = mvtest::DrawPiece(axes, axes.GetEffect(), gfx, dev, &holder);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        for (const auto& p : probes) {
            const bool drawn = p.ofB ? drawB : drawA;
            EXPECT_EQ(pixels[size_t(p.y) * 64 + size_t(p.x)], drawn ? p.colour : kBlack) << p.x << "," << p.y;
        }
    };
    check("every point", true, true);
    // With a target only that point of that body is drawn.
    axes.SetTarget(&group->m_points.back(), &holder);
    check("target B", false, true);
    gfxBody other;
    // The target consists of a point and a body. Here the point is B but the body is another one,
    // so drawing the holder shows nothing, not even its own B.
    axes.SetTarget(&group->m_points.back(), &other);
    check("target of another body", false, false);
}

} // namespace
