// Matrix packing: row_major, column_major and #pragma pack_matrix decide
// whether a matrix parameter keeps a register a row or a column; the matrix
// it stands for, and every product with it, stay the same.
#include "effect_draw.h"

#include "compat/d3dx9/d3dx9math.h"

#include <string>

using namespace d3d9test;
using namespace fxtest;

namespace {

// Five float4x4 parameters, one product each selected by `gWhich`.
const char* kPackingSource = R"(
row_major float4x4 gRows;
float4x4 gDefault;
column_major float4x4 gColumns;
#pragma pack_matrix(row_major)
float4x4 gPragmaRows;
struct Frame { float2x2 turn; column_major float2x2 scale; };
Frame gFrame;
#pragma pack_matrix(column_major)
float4x4 gPragmaColumns;
row_major float2x2 gListed = {1, 2, 3, 4};
float2x2 gListedColumns = {1, 2, 3, 4};
float4 gV = {1, 2, 3, 1};
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 RowVector(uniform float4x4 m) : COLOR { return mul(gV, m); }
float4 ColumnVector(uniform float4x4 m) : COLOR { return mul(m, gV) * 0.5; }
float4 Elements(uniform float4x4 m) : COLOR { return float4(m._m30, m[3].y, m._24 * 0.5, m[1][1] * 20); }
technique Rows { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 RowVector(gRows); } }
technique Default { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 RowVector(gDefault); } }
technique Columns { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 RowVector(gColumns); } }
technique PragmaRows { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 RowVector(gPragmaRows); } }
technique PragmaColumns { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 RowVector(gPragmaColumns); } }
technique RowsOnTheLeft { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 ColumnVector(gRows); } }
technique DefaultOnTheLeft { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 ColumnVector(gDefault); } }
technique RowsElements { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 Elements(gRows); } }
technique DefaultElements { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 Elements(gDefault); } }
)";

class MatrixPackingTest : public DeviceTest {
protected:
    ID3DXEffect* fx = nullptr;
    void SetUp() override {
        DeviceTest::SetUp();
        std::string errors;
        // The parameters' registers are looked at: their work stays in the programs.
        fx = CreateFromSource(dev, kPackingSource, nullptr, &errors, D3DXSHADER_NO_PRESHADER);
        ASSERT_NE(fx, nullptr) << errors;
    }
    void TearDown() override {
        if (fx) fx->Release();
        DeviceTest::TearDown();
    }
    // Draws technique `t` over the target: the pixel at (16, 48) and pixel
    // constants c0..c3 as the pass left them.
    uint32_t Draw(const char* t, float regs[4][4]) {
        EXPECT_EQ(fx->SetTechnique(fx->GetTechniqueByName(t)), D3D_OK) << t;
        DrawFullTarget(dev, fx, D3DXFX_DONOTSAVESTATE, [&] { dev->GetPixelShaderConstantF(0, &regs[0][0], 4); });
        return At(ReadBack(), 16, 48);
    }
};

// M scales x by 0.1, y by 0.05, z by 0.1 and moves by (0.2, 0.3, 0.1);
// m[1][3] = 0.4 (read only by the products with the vector on the right).
const D3DXMATRIX kM(0.1f, 0, 0, 0, 0, 0.05f, 0, 0.4f, 0, 0, 0.1f, 0, 0.2f, 0.3f, 0.1f, 1);

TEST_F(MatrixPackingTest, PackingDecidesTheRegistersAndNotTheProduct) {
    const struct {
        const char* technique;
        const char* param;
        D3DXPARAMETER_CLASS cls;
        bool rowsInRegisters;
    } cases[] = {
        {"Rows", "gRows", D3DXPC_MATRIX_ROWS, true},
        {"Default", "gDefault", D3DXPC_MATRIX_COLUMNS, false},
        {"Columns", "gColumns", D3DXPC_MATRIX_COLUMNS, false},
        {"PragmaRows", "gPragmaRows", D3DXPC_MATRIX_ROWS, true},
        {"PragmaColumns", "gPragmaColumns", D3DXPC_MATRIX_COLUMNS, false},
    };
    for (const auto& c : cases) {
        D3DXPARAMETER_DESC d;
        ASSERT_EQ(fx->GetParameterDesc(fx->GetParameterByName(nullptr, c.param), &d), D3D_OK);
        EXPECT_EQ(d.Class, c.cls) << c.param;
        ASSERT_EQ(fx->SetMatrix(c.param, &kM), D3D_OK) << c.param;
        D3DXMATRIX back;
        ASSERT_EQ(fx->GetMatrix(c.param, &back), D3D_OK);
        EXPECT_EQ(back, kM) << c.param;
        float regs[4][4];
        // (1, 2, 3, 1) M = (0.1 + 0.2, 0.1 + 0.3, 0.3 + 0.1, 0.8 + 1): (77, 102, 102, 255).
        uint32_t got = Draw(c.technique, regs);
        EXPECT_TRUE(Near(got, Argb(255, 77, 102, 102), 1)) << c.technique << ": got " << std::hex << got;
        // Register k holds row k of M when row-major, column k otherwise.
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(regs[k][i], c.rowsInRegisters ? kM.m[k][i] : kM.m[i][k])
                    << c.param << " c" << k << "." << "xyzw"[i];
    }
    // M (1, 2, 3, 1) / 2 = (0.1, 0.1 + 0.4, 0.3, 0.2 + 0.6 + 0.3 + 1) / 2: (13, 64, 38, 255).
    for (const char* t : {"RowsOnTheLeft", "DefaultOnTheLeft"}) {
        float regs[4][4];
        uint32_t got = Draw(t, regs);
        EXPECT_TRUE(Near(got, Argb(255, 13, 64, 38), 1)) << t << ": got " << std::hex << got;
    }
    // _m30 = 0.2, [3].y = 0.3, _24 = m[1][3] = 0.4 (halved), [1][1] = 0.05 (times 20).
    for (const char* t : {"RowsElements", "DefaultElements"}) {
        float regs[4][4];
        uint32_t got = Draw(t, regs);
        EXPECT_TRUE(Near(got, Argb(255, 51, 77, 51), 1)) << t << ": got " << std::hex << got;
    }
}

TEST_F(MatrixPackingTest, InitializersListRowsWhateverThePacking) {
    // {1, 2, 3, 4} is the rows (1, 2) and (3, 4) in both; row-major storage
    // keeps them as listed, column-major as 1, 3, 2, 4.
    const struct {
        const char* param;
        D3DXPARAMETER_CLASS cls;
        float stored[4];
    } cases[] = {
        {"gListed", D3DXPC_MATRIX_ROWS, {1, 2, 3, 4}},
        {"gListedColumns", D3DXPC_MATRIX_COLUMNS, {1, 3, 2, 4}},
    };
    for (const auto& c : cases) {
        D3DXPARAMETER_DESC d;
        ASSERT_EQ(fx->GetParameterDesc(fx->GetParameterByName(nullptr, c.param), &d), D3D_OK);
        EXPECT_EQ(d.Class, c.cls) << c.param;
        D3DXMATRIX m;
        ASSERT_EQ(fx->GetMatrix(c.param, &m), D3D_OK);
        EXPECT_EQ(m.m[0][1], 2.0f) << c.param;
        EXPECT_EQ(m.m[1][0], 3.0f) << c.param;
        float raw[4];
        ASSERT_EQ(fx->GetValue(c.param, raw, sizeof raw), D3D_OK);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(raw[i], c.stored[i]) << c.param << " " << i;
    }
    // Struct members take the pragma in force at their declaration, or their own word.
    D3DXHANDLE frame = fx->GetParameterByName(nullptr, "gFrame");
    const std::pair<const char*, D3DXPARAMETER_CLASS> members[] = {{"turn", D3DXPC_MATRIX_ROWS},
                                                                    {"scale", D3DXPC_MATRIX_COLUMNS}};
    for (const auto& m : members) {
        D3DXPARAMETER_DESC d;
        ASSERT_EQ(fx->GetParameterDesc(fx->GetParameterByName(frame, m.first), &d), D3D_OK) << m.first;
        EXPECT_EQ(d.Class, m.second) << m.first;
    }
}

} // namespace
