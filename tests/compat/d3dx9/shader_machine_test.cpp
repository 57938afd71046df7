// The shader machine: hand-built token streams run on the device and directly,
// operations and flow control give the expected values, damaged streams are refused.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace d3d9test;
using namespace mvsh;

namespace {

// Builds a token stream instruction by instruction.
struct Tokens {
    // The version token sits at index 0 and instructions follow. A test that patches a token by
    // index has to count from there.
    std::vector<DWORD> t;
    explicit Tokens(uint32_t version) { t.push_back(version); }
    // Takes the length field from the operand count, so the two agree in streams built here; a
    // stream with a wrong length has to be patched afterwards. The extra tokens of relative
    // addressing or of a predicate count as operands too, and the caller lists them in `params`.
    // `predicated` sets just the flag in the instruction token.
    Tokens& I(uint32_t op, std::initializer_list<uint32_t> params, uint32_t control = 0, bool predicated = false) {
        t.push_back(Instruction(op, uint32_t(params.size()), control, predicated));
        t.insert(t.end(), params.begin(), params.end());
        return *this;
    }
    // The four values go in as raw float bit patterns, not converted to integers. With the
    // destination token, the instruction is five operands long.
    Tokens& Def(uint32_t reg, float x, float y, float z, float w) {
        return I(kOpDef, {Dst(kRegConst, reg), FloatBits(x), FloatBits(y), FloatBits(z), FloatBits(w)});
    }
    // For a loop, x is the iteration count, y the first aL and z the step: DefI(0, 4, 1, 2) makes
    // aL run 1, 3, 5, 7. The fourth component is written as 0, and negative values pass through as
    // their two's complement bits.
    Tokens& DefI(uint32_t reg, int x, int y, int z) {
        return I(kOpDefI, {Dst(kRegConstInt, reg), uint32_t(x), uint32_t(y), uint32_t(z), 0});
    }
    Tokens& DclIn(uint32_t usage, uint32_t index, uint32_t reg, uint32_t mask = kWriteAll) {
        return I(kOpDcl, {DclUsage(usage, index), Dst(kRegInput, reg, mask)});
    }
    Tokens& DclOut(uint32_t usage, uint32_t index, uint32_t reg) {
        return I(kOpDcl, {DclUsage(usage, index), Dst(kRegOutput, reg)});
    }
    Tokens& Dcl2D(uint32_t s) { return I(kOpDcl, {DclSampler(kTexture2D), Dst(kRegSampler, s)}); }
    // Returns a finished copy and leaves the builder open. Returning by value also makes chains on
    // a temporary such as `Ps3().I(...).End()` work, because the vector outlives the builder.
    std::vector<DWORD> End() const {
        std::vector<DWORD> r = t;
        r.push_back(kEndToken);
        return r;
    }
};

const uint32_t kXXXX = kSwizzleXXXX, kYYYY = kSwizzleYYYY, kZZZZ = kSwizzleZZZZ, kWWWW = kSwizzleWWWW;
// Short forms for operand tokens, so that the programs below read almost like shader assembly: R,
// C and V are sources in the temp, constant and input files, DR is a temp as destination. Without
// further arguments a source is unswizzled and unmodified, and a destination writes all four
// components.
uint32_t R(uint32_t n, uint32_t sw = kSwizzleIdentity, uint32_t mod = kSrcNone) { return Src(kRegTemp, n, sw, mod); }
uint32_t C(uint32_t n, uint32_t sw = kSwizzleIdentity, uint32_t mod = kSrcNone) { return Src(kRegConst, n, sw, mod); }
uint32_t V(uint32_t n, uint32_t sw = kSwizzleIdentity, uint32_t mod = kSrcNone) { return Src(kRegInput, n, sw, mod); }
uint32_t DR(uint32_t n, uint32_t mask = kWriteAll, uint32_t mods = 0) { return Dst(kRegTemp, n, mask, mods); }
const uint32_t kOC0 = Dst(kRegColorOut, 0);

// Runs a pixel program over one quad whose texture coordinate 0 is `tex[p]`.
struct QuadResult {
    float color[4][4];
    bool discard[4];
};
// Runs the program on the machine directly, with no device. `consts` supplies `nconsts` float
// registers, which must not exceed kPixelConstantsF. If the program is refused, the test is marked
// failed and an all-zero result comes back, so the caller carries on without a crash.
QuadResult RunQuad(const std::vector<DWORD>& tokens, const float tex[4][4], const float (*consts)[4] = nullptr,
                   unsigned nconsts = 0, const int (*ints)[4] = nullptr) {
    QuadResult r{};
    std::unique_ptr<mvd3d9::PixelProgram> prog(Machine()->CreatePixelProgram(tokens.data(), tokens.size()));
    EXPECT_NE(prog, nullptr);
    if (!prog) return r;
    // The whole register file is allocated and zeroed, however few constants the caller passes.
    // Literals defined in the stream must therefore win over these zeros, or the cases built on
    // Def would come out wrong.
    std::vector<float> cf(mvd3d9::kPixelConstantsF * 4, 0.0f);
    for (unsigned k = 0; k < nconsts; ++k) std::memcpy(&cf[k * 4], consts[k], 16);
    int ci[mvd3d9::kConstantsI][4] = {};
    // Copies the complete array, so a caller that passes `ints` must supply kConstantsI rows and
    // not just those the program reads.
    if (ints) std::memcpy(ci, ints, sizeof ci);
    // Booleans are all false here. A program that expects a true one has to define it in its own
    // stream, as the callnz case does with b0.
    BOOL cb[mvd3d9::kConstantsB] = {};
    mvd3d9::ShaderConstants c{reinterpret_cast<const float(*)[4]>(cf.data()), ci, cb};
    // Indexed by quad, pixel, varying and component. Varyings other than texture coordinate 0 stay
    // zero.
    float v[1][4][mvd3d9::kVaryingCount][4] = {};
    float pos[1][4][4] = {};
    for (int p = 0; p < 4; ++p) {
        std::memcpy(v[0][p][mvd3d9::kVaryingTex0], tex[p], 16);
        // Pixels are numbered row by row: 0 is (0, 0), 1 is (1, 0), 2 is (0, 1) and 3 is (1, 1).
        // The expected derivatives rest on this order, with horizontal neighbours at p ^ 1 and
        // vertical ones at p ^ 2.
        pos[0][p][0] = float(p & 1);
        pos[0][p][1] = float(p >> 1);
    }
    mvd3d9::PixelBatch b{1, v, pos, true};
    mvd3d9::PixelOutput out[1][4] = {};
    // No texture is bound, which suits the programs run through here: none of them contains a
    // texture load.
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
    prog->Run(c, samplers, b, out);
    for (int p = 0; p < 4; ++p) {
        // Copies colour output 0 alone; a program's other colour outputs would not show up in the
        // result.
        std::memcpy(r.color[p], out[0][p].color[0], 16);
        r.discard[p] = out[0][p].discard;
    }
    return r;
}

// Texture coordinates of the four pixels of the test quad.
const float kTex[4][4] = {{0.25f, -1, 0, 1}, {0.5f, 2, 0, 1}, {1, 0.5f, 0, 1}, {2, 4, 0, 1}};

// Starts a ps_3_0 stream with v0 declared as texture coordinate 0, the varying RunQuad fills.
// Version and declaration take four tokens, so the first instruction added by a test lands at
// index 4.
Tokens Ps3() {
    Tokens t(PixelVersion(3, 0));
    t.DclIn(kUsageTexCoord, 0, 0);
    return t;
}

// One program and the colour it must leave in each of the four pixels of kTex.
struct OpCase {
    const char* name;
    std::vector<DWORD> tokens;
    // Expected oC0 for each pixel.
    float want[4][4];
};

TEST(ShaderMachineOps, ArithmeticModifiersAndFlowGiveTheExpectedValues) {
    std::vector<OpCase> cases;
    // Swizzle, negation, abs and saturate: oC0 = sat(v0.yxzw * 0.5 + |-v0|.x).
    cases.push_back({"mad with swizzle, abs and saturate",
                     Ps3().Def(0, 0.5f, 0.5f, 0.5f, 0.5f)
                         .I(kOpMad, {Dst(kRegColorOut, 0, kWriteAll, kModSaturate), V(0, Swizzle(1, 0, 2, 3)), C(0),
                                     V(0, kXXXX, kSrcAbsNeg)})
                         .End(),
                     {{0, 0, 0, 0.25f}, {0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}});
    // Dot products, reciprocal square root and normalise: x = dp3(v,v), y = rsq(x), z = nrm(v).x, w = dp4.
    cases.push_back({"dp3, rsq, nrm, dp4",
                     Ps3().I(kOpDp3, {DR(0, kWriteX), V(0), V(0)})
                         .I(kOpRsq, {DR(0, kWriteY), R(0, kXXXX)})
                         .I(kOpNrm, {DR(1), V(0)})
                         .I(kOpDp4, {DR(0, kWriteW), V(0), V(0)})
                         .I(kOpMov, {DR(0, kWriteZ), R(1, kXXXX)})
                         .I(kOpMov, {kOC0, R(0)})
                         .End(),
                     {{1.0625f, 1 / std::sqrt(1.0625f), 0.25f / std::sqrt(1.0625f), 2.0625f},
                      {4.25f, 1 / std::sqrt(4.25f), 0.5f / std::sqrt(4.25f), 5.25f},
                      {1.25f, 1 / std::sqrt(1.25f), 1 / std::sqrt(1.25f), 2.25f},
                      {20, 1 / std::sqrt(20.0f), 2 / std::sqrt(20.0f), 21}}});
    // cmp, lrp, frc, min, pow: x = v.y >= 0 ? 1 : -1, y = lrp(0.5, v.x, v.y), z = frc(v.y), w = pow(v.x, 2).
    cases.push_back({"cmp, lrp, frc, pow",
                     Ps3().Def(0, 1, -1, 0.5f, 2)
                         .I(kOpCmp, {DR(0, kWriteX), V(0, kYYYY), C(0, kXXXX), C(0, kYYYY)})
                         .I(kOpLrp, {DR(0, kWriteY), C(0, kZZZZ), V(0, kXXXX), V(0, kYYYY)})
                         .I(kOpFrc, {DR(0, kWriteZ), V(0, kYYYY)})
                         .I(kOpPow, {DR(0, kWriteW), V(0, kXXXX), C(0, kWWWW)})
                         .I(kOpMov, {kOC0, R(0)})
                         .End(),
                     {{-1, -0.375f, 0, 0.0625f}, {1, 1.25f, 0, 0.25f}, {1, 0.75f, 0.5f, 1}, {1, 3, 0, 4}}});
    // Divergent if/else on a per-pixel comparison: x = v.x < 0.75 ? 10 : 20.
    cases.push_back({"ifc and else per pixel",
                     Ps3().Def(0, 10, 20, 0.75f, 0)
                         .I(kOpMov, {DR(0), C(0, kWWWW)})
                         .I(kOpIfc, {V(0, kXXXX), C(0, kZZZZ)}, kCmpLt)
                         .I(kOpMov, {DR(0, kWriteX), C(0, kXXXX)})
                         .I(kOpElse, {})
                         .I(kOpMov, {DR(0, kWriteX), C(0, kYYYY)})
                         .I(kOpEndIf, {})
                         .I(kOpMov, {kOC0, R(0)})
                         .End(),
                     {{10, 0, 0, 0}, {10, 0, 0, 0}, {20, 0, 0, 0}, {20, 0, 0, 0}}});
    // A counted loop (aL = 1, 3, 5, 7) summing c[aL].x (= aL, defined literals) and
    // counting iterations, with a per-pixel break once the sum exceeds v.y: pixels
    // leave the loop at different times.
    cases.push_back({"loop over c[aL] with a per-pixel break",
                     Ps3().DefI(0, 4, 1, 2)
                         .Def(0, 0, 0, 0, 1)
                         .Def(1, 1, 0, 0, 0)
                         .Def(3, 3, 0, 0, 0)
                         .Def(5, 5, 0, 0, 0)
                         .Def(7, 7, 0, 0, 0)
                         .I(kOpMov, {DR(0), C(0, kXXXX)})
                         .I(kOpLoop, {Src(kRegLoop, 0), Src(kRegConstInt, 0)})
                         .I(kOpBreakc, {R(0, kXXXX), V(0, kYYYY)}, kCmpGt)
                         .I(kOpAdd, {DR(0, kWriteX), R(0, kXXXX), WithRelative(C(0, kXXXX)), Src(kRegLoop, 0)})
                         .I(kOpAdd, {DR(0, kWriteY), R(0, kYYYY), C(0, kWWWW)})
                         .I(kOpEndLoop, {})
                         .I(kOpMov, {kOC0, R(0)})
                         .End(),
                     {{0, 0, 0, 0}, {4, 2, 0, 0}, {1, 1, 0, 0}, {9, 3, 0, 0}}});
    // A break inside a per-pixel if inside rep: x counts iterations until it passes v.y,
    // y marks the break, z counts the iterations that went on past the if.
    cases.push_back({"break inside a divergent if inside rep",
                     Ps3().DefI(0, 5, 0, 0)
                         .Def(0, 1, 10, 0, 0)
                         .I(kOpMov, {DR(0), C(0, kWWWW)})
                         .I(kOpRep, {Src(kRegConstInt, 0)})
                         .I(kOpAdd, {DR(0, kWriteX), R(0, kXXXX), C(0, kXXXX)})
                         .I(kOpIfc, {R(0, kXXXX), V(0, kYYYY)}, kCmpGt)
                         .I(kOpAdd, {DR(0, kWriteY), R(0, kYYYY), C(0, kYYYY)})
                         .I(kOpBreak, {})
                         .I(kOpEndIf, {})
                         .I(kOpAdd, {DR(0, kWriteZ), R(0, kZZZZ), C(0, kXXXX)})
                         .I(kOpEndRep, {})
                         .I(kOpMov, {kOC0, R(0)})
                         .End(),
                     {{1, 10, 0, 0}, {3, 10, 2, 0}, {1, 10, 0, 0}, {5, 10, 4, 0}}});
    // Predicates: setp then a predicated and a negated predicated move.
    cases.push_back({"setp and predicated moves",
                     Ps3().Def(0, 1, 2, 0.6f, 0)
                         .I(kOpMov, {DR(0), C(0, kWWWW)})
                         .I(kOpSetP, {Dst(kRegPredicate, 0, kWriteX), V(0, kXXXX), C(0, kZZZZ)}, kCmpGe)
                         .I(kOpMov, {DR(0, kWriteX), C(0, kXXXX), Src(kRegPredicate, 0, kXXXX)}, 0, true)
                         .I(kOpMov, {DR(0, kWriteY), C(0, kYYYY), Src(kRegPredicate, 0, kXXXX, kSrcNot)}, 0, true)
                         .I(kOpMov, {kOC0, R(0)})
                         .End(),
                     {{0, 2, 0, 0}, {0, 2, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}});
    // Calls, a call decided by a boolean constant, and an if on one: x = 1 + 1 (l0 twice
    // through call and callnz b0), y = 3 (b1 false takes the else branch), z = 5 (l1 skipped).
    cases.push_back({"call, callnz and if on boolean constants",
                     Ps3().Def(0, 1, 3, 4, 0)
                         .I(kOpDefB, {Dst(kRegConstBool, 0), 1})
                         .I(kOpDefB, {Dst(kRegConstBool, 1), 0})
                         .I(kOpMov, {DR(0), C(0, kWWWW)})
                         .I(kOpMov, {DR(0, kWriteZ), C(0, kZZZZ)})
                         .I(kOpCall, {Src(kRegLabel, 0)})
                         .I(kOpCallNz, {Src(kRegLabel, 0), Src(kRegConstBool, 0)})
                         .I(kOpCallNz, {Src(kRegLabel, 1), Src(kRegConstBool, 1)})
                         .I(kOpIf, {Src(kRegConstBool, 1)})
                         .I(kOpMov, {DR(0, kWriteY), C(0, kXXXX)})
                         .I(kOpElse, {})
                         .I(kOpMov, {DR(0, kWriteY), C(0, kYYYY)})
                         .I(kOpEndIf, {})
                         .I(kOpAdd, {DR(0, kWriteZ), R(0, kZZZZ), C(0, kXXXX)})
                         .I(kOpMov, {kOC0, R(0)})
                         .I(kOpRet, {})
                         .I(kOpLabel, {Src(kRegLabel, 0)})
                         .I(kOpAdd, {DR(0, kWriteX), R(0, kXXXX), C(0, kXXXX)})
                         .I(kOpRet, {})
                         .I(kOpLabel, {Src(kRegLabel, 1)})
                         .I(kOpMov, {DR(0, kWriteZ), C(0, kWWWW)})
                         .I(kOpRet, {})
                         .End(),
                     {{2, 3, 5, 0}, {2, 3, 5, 0}, {2, 3, 5, 0}, {2, 3, 5, 0}}});
    // Quad derivatives: ddx and ddy of the coordinate.
    cases.push_back({"dsx and dsy",
                     Ps3().I(kOpDsx, {DR(0, kWriteX | kWriteY), V(0)})
                         .I(kOpDsy, {DR(0, kWriteZ | kWriteW), V(0, Swizzle(0, 1, 0, 1))})
                         .I(kOpMov, {kOC0, R(0)})
                         .End(),
                     {{0.25f, 3, 0.75f, 1.5f}, {0.25f, 3, 1.5f, 2}, {1, 3.5f, 0.75f, 1.5f}, {1, 3.5f, 1.5f, 2}}});
    // A matrix whose last row is the destination, negated: every row is read
    // before any result lands. r3 = -(dp4(1, r0), dp4(1, r1), dp4(1, r2), dp4(1, r3)).
    cases.push_back({"m4x4 into its own negated last row",
                     Ps3().Def(0, 1, 2, 3, 4)
                         .Def(1, 1, 1, 1, 1)
                         .Def(2, 1, 0, 0, 0)
                         .Def(3, 0, 1, 0, 0)
                         .Def(4, 0, 0, 1, 0)
                         .I(kOpMov, {DR(0), C(0)})
                         .I(kOpMov, {DR(1), C(2)})
                         .I(kOpMov, {DR(2), C(3)})
                         .I(kOpMov, {DR(3), C(4)})
                         .I(kOpM4x4, {DR(3), C(1), R(0, kSwizzleIdentity, kSrcNeg)})
                         .I(kOpMov, {kOC0, R(3)})
                         .End(),
                     {{-10, -1, -1, -1}, {-10, -1, -1, -1}, {-10, -1, -1, -1}, {-10, -1, -1, -1}}});
    // Two of the expected results, worked out. For dsx, pixels 0 and 1 share 0.5 - 0.25 = 0.25 in
    // x and 2 - (-1) = 3 in y; dsy in pixel 0 gives 1 - 0.25 = 0.75 and 0.5 - (-1) = 1.5. For
    // m4x4, the last row r3 is (0, 0, 1, 0), so w is -1. Had the first three results landed in r3
    // before that row was read, it would be (-10, -1, -1, 0) and w would come out as 12.
    for (const OpCase& tc : cases) {
        // Names the case in failure messages, including the one RunQuad raises when the machine
        // refuses the program.
        SCOPED_TRACE(tc.name);
        QuadResult r = RunQuad(tc.tokens, kTex);
        // Compares with a small absolute tolerance because rsq, nrm and pow need not be exact to
        // the last bit.
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.color[p][k], tc.want[p][k], 1e-5f) << "pixel " << p << " c" << k;
    }
}

// The mask limits the test to x and y of v0. Pixel 0 has y = -1 and goes; the other three have no
// negative component there and stay.
TEST(ShaderMachineOps, TexkillDiscardsPixelsWithANegativeComponent) {
    auto t = Ps3().I(kOpTexKill, {Dst(kRegInput, 0, kWriteX | kWriteY)}).I(kOpMov, {kOC0, V(0)}).End();
    std::unique_ptr<mvd3d9::PixelProgram> prog(Machine()->CreatePixelProgram(t.data(), t.size()));
    ASSERT_NE(prog, nullptr);
    // Discards() answers for the program as a whole, before anything has run. The per-pixel flags
    // come from RunQuad, which builds a second program from the same tokens.
    EXPECT_TRUE(prog->Discards());
    QuadResult r = RunQuad(t, kTex);
    EXPECT_TRUE(r.discard[0]);
    EXPECT_FALSE(r.discard[1] || r.discard[2] || r.discard[3]);
}

// Checks relative constant addressing in the vertex stage, first through a0 in a vs_3_0 program
// and then through the loop counter in a vs_2_0 one. Both programs read the same constants and
// input registers.
TEST(ShaderMachineOps, VertexConstantsAddressedThroughA0) {
    // o1 = c[a0.x + 2] with a0.x from the input's x: each vertex picks its own
    // constant; o2 = -c[a0.x + 2], the modifier applied where it was gathered.
    Tokens t(VertexVersion(3, 0));
    t.DclIn(kUsagePosition, 0, 0).DclOut(kUsagePosition, 0, 0).DclOut(kUsageTexCoord, 0, 1).DclOut(kUsageTexCoord, 1, 2);
    t.I(kOpMov, {Dst(kRegOutput, 0), V(0)});
    // The x inputs are whole numbers, so the rounding that mova does cannot affect which constant
    // is picked.
    t.I(kOpMova, {Dst(kRegAddr, 0, kWriteX), V(0, kXXXX)});
    // A relative source takes two tokens: the constant with its base index and the relative bit,
    // then the register that supplies the offset.
    t.I(kOpMov, {Dst(kRegOutput, 1), WithRelative(C(2)), Src(kRegAddr, 0, kXXXX)});
    t.I(kOpMov, {Dst(kRegOutput, 2), WithRelative(C(2, kSwizzleIdentity, kSrcNeg)), Src(kRegAddr, 0, kXXXX)});
    auto tokens = t.End();
    std::unique_ptr<mvd3d9::VertexProgram> prog(Machine()->CreateVertexProgram(tokens.data(), tokens.size()));
    ASSERT_NE(prog, nullptr);
    // Stops the test here on a wrong count, since the next line reads input 0.
    ASSERT_EQ(prog->InputCount(), 1u);
    EXPECT_EQ(prog->Input(0).usage, D3DDECLUSAGE_POSITION);
    // The mask holds the two texture coordinates and not the position, which arrives separately in
    // `pos`.
    EXPECT_EQ(prog->OutputMask(), (1u << mvd3d9::kVaryingTex0) | (1u << (mvd3d9::kVaryingTex0 + 1)));
    std::vector<float> cf(mvd3d9::kVertexConstantsF * 4, 0.0f);
    // Register r holds r in x, so an output shows directly which constant was read. Vertex 7 has
    // a0.x = 7 % 5 = 2 and must read c4, giving 4 in o1.x and -4 in o2.x.
    for (unsigned r = 0; r < mvd3d9::kVertexConstantsF; ++r) cf[r * 4] = float(r);
    int ci[16][4] = {};
    BOOL cb[16] = {};
    mvd3d9::ShaderConstants c{reinterpret_cast<const float(*)[4]>(cf.data()), ci, cb};
    // 70 vertices: more than one block; a0.x = k % 5, and one index past the end reads zero.
    std::vector<float> in(70 * mvd3d9::kMaxVertexInputs * 4, 0.0f);
    // Views the flat array as vertex, input register, component. The stride is kMaxVertexInputs
    // registers per vertex, although the program declares a single input.
    auto* regs = reinterpret_cast<float(*)[mvd3d9::kMaxVertexInputs][4]>(in.data());
    // Neighbouring vertices get different indices, so a constant fetched once and shared across a
    // block would give wrong values.
    for (unsigned k = 0; k < 70; ++k) regs[k][0][0] = float(k % 5);
    // With the base of 2 this addresses c302, beyond the constant registers. It is the last
    // vertex, so the loop over the results stops at 69 and this one is checked by itself.
    regs[69][0][0] = 300;
    std::vector<mvd3d9::VertexOutput> out(70);
    prog->Run(c, regs, out.data(), 70);
    // Exact comparison is fine here: the values are small whole numbers, which a float holds
    // without error.
    for (unsigned k = 0; k < 69; ++k) {
        EXPECT_EQ(out[k].v[mvd3d9::kVaryingTex0][0], float(k % 5 + 2)) << k;
        EXPECT_EQ(out[k].v[mvd3d9::kVaryingTex0 + 1][0], -float(k % 5 + 2)) << k;
        EXPECT_EQ(out[k].pos[0], float(k % 5));
    }
    EXPECT_EQ(out[69].v[mvd3d9::kVaryingTex0][0], 0.0f);
    // Negating the zero may give -0, which still compares equal to 0.
    EXPECT_EQ(out[69].v[mvd3d9::kVaryingTex0 + 1][0], 0.0f);

    // vs_2_0: a loop over c[aL] (aL = 10, 11, 12) sums into oT1.x: 10 + 11 + 12.
    Tokens l(VertexVersion(2, 0));
    // i0 means three rounds with aL starting at 10 and rising by 1. c0 is defined as zero to clear
    // r0; as the base of the relative read it only supplies the index 0, so the loop adds c10, c11
    // and c12.
    l.DclIn(kUsagePosition, 0, 0).DefI(0, 3, 10, 1).Def(0, 0, 0, 0, 0);
    l.I(kOpMov, {DR(0), C(0)});
    l.I(kOpLoop, {Src(kRegLoop, 0), Src(kRegConstInt, 0)});
    l.I(kOpAdd, {DR(0), R(0), WithRelative(C(0)), Src(kRegLoop, 0)});
    l.I(kOpEndLoop, {});
    // vs_2_0 has no output declarations. Writing oT1 by itself selects texture coordinate 1, the
    // varying that o2 reached through its semantic above.
    l.I(kOpMov, {Dst(kRegTexCrdOut, 1), R(0)});
    l.I(kOpMov, {Dst(kRegRastOut, kRastPosition), V(0)});
    auto loopTokens = l.End();
    std::unique_ptr<mvd3d9::VertexProgram> loop(Machine()->CreateVertexProgram(loopTokens.data(), loopTokens.size()));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->OutputMask(), 1u << (mvd3d9::kVaryingTex0 + 1));
    // Reuses `out`, whose first three entries hold -2, -3 and -4 in this varying from the earlier
    // run. Leftover results therefore cannot pass for 33.
    loop->Run(c, regs, out.data(), 3);
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(out[k].v[mvd3d9::kVaryingTex0 + 1][0], 33.0f) << k;
}

// Starts from a small valid program and breaks it, or builds streams with something the machine
// has to reject: bad versions, lengths, registers, operands or nesting. Refusal means a null
// program from Create.
TEST(ShaderMachineOps, DamagedOrUnknownStreamsAreRefused) {
    auto good = Ps3().I(kOpMov, {kOC0, V(0)}).End();
    struct Bad {
        const char* name;
        std::vector<DWORD> tokens;
    };
    // Rewrites the length of the mov at index 4, which follows the version and the three-token
    // declaration. The stream has 8 tokens, so a length of 9 runs past its end, while 1 covers
    // just one of the two operands of mov.
    auto withLength = [&](uint32_t length) {
        auto t = good;
        t[4] = (t[4] & ~kLengthMask) | (length << kLengthShift);
        return t;
    };
    auto commentPastEnd = good;
    // The comment goes in front of the end token and claims 50 tokens, but the end token is all
    // that follows it.
    commentPastEnd.insert(commentPastEnd.end() - 1, Comment(50));
    std::vector<Bad> bad = {
        {"vertex version for a pixel program", Tokens(VertexVersion(3, 0)).I(kOpMov, {kOC0, C(0)}).End()},
        {"pixel 1_4", Tokens(PixelVersion(1, 4)).I(kOpMov, {kOC0, C(0)}).End()},
        {"pixel 4_0", Tokens(PixelVersion(4, 0)).I(kOpMov, {kOC0, C(0)}).End()},
        {"no end token", std::vector<DWORD>(good.begin(), good.end() - 1)},
        {"length past the end", withLength(9)},
        {"length shorter than the operands", withLength(1)},
        {"unknown opcode", Ps3().I(200, {kOC0, V(0)}).End()},
        {"temp register out of range", Ps3().I(kOpMov, {DR(40), V(0)}).End()},
        {"constant out of range", Ps3().I(kOpMov, {kOC0, C(300)}).End()},
        {"undeclared input", Ps3().I(kOpMov, {kOC0, V(3)}).End()},
        {"sampler as an arithmetic source", Ps3().I(kOpMov, {kOC0, Src(kRegSampler, 0)}).End()},
        {"empty write mask", Ps3().I(kOpMov, {Dst(kRegColorOut, 0, 0), V(0)}).End()},
        {"relative temp", Ps3().I(kOpMov, {kOC0, WithRelative(R(0)), Src(kRegLoop, 0)}).End()},
        {"if without endif", Ps3().I(kOpIf, {Src(kRegConstBool, 0)}).I(kOpMov, {kOC0, V(0)}).End()},
        {"endloop without loop", Ps3().I(kOpEndLoop, {}).End()},
        {"break outside a loop", Ps3().I(kOpBreak, {}).End()},
        {"def into a temp", Ps3().I(kOpDef, {DR(0), 0, 0, 0, 0}).End()},
        {"sampler of unknown type", Ps3().I(kOpDcl, {DclSampler(7), Dst(kRegSampler, 0)}).End()},
        {"comment past the end", commentPastEnd},
        {"texld with a constant as sampler", Ps3().I(kOpTex, {DR(0), V(0), C(0)}).End()},
        {"call to a missing label", Ps3().I(kOpCall, {Src(kRegLabel, 3)}).End()},
        {"parameter bit missing", Ps3().I(kOpMov, {kOC0 & ~kParamBit, V(0)}).End()},
        {"just a version", {PixelVersion(3, 0)}},
    };
    // The undamaged program has to be accepted first. Otherwise a machine that refused everything
    // would pass all the checks below.
    ASSERT_NE(std::unique_ptr<mvd3d9::PixelProgram>(Machine()->CreatePixelProgram(good.data(), good.size())), nullptr);
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // The unique_ptr frees the program if a stream is accepted against expectation.
        EXPECT_EQ(std::unique_ptr<mvd3d9::PixelProgram>(Machine()->CreatePixelProgram(b.tokens.data(), b.tokens.size())),
                  nullptr);
    }
    // Vertex programs refuse what has no vertex meaning.
    auto vsTex = Tokens(VertexVersion(3, 0)).I(kOpTex, {DR(0), C(0), Src(kRegSampler, 0)}).End();
    EXPECT_EQ(std::unique_ptr<mvd3d9::VertexProgram>(Machine()->CreateVertexProgram(vsTex.data(), vsTex.size())),
              nullptr);
}

// ---- through the device ----

class ShaderMachineDevice : public DeviceTest {
protected:
    // The machine is installed before the base SetUp runs, so it is already in place for whatever
    // that sets up.
    void SetUp() override {
        InstallMachine();
        DeviceTest::SetUp();
    }
};

// The vertex as the draw calls read it. Member order must match the fixed order of D3DFVF_XYZ |
// D3DFVF_DIFFUSE | D3DFVF_TEX1, which is position, colour, then coordinates, and sizeof is passed
// as the stride. Moving or adding a member means changing the vertex format too.
struct PosTexColor {
    float x, y, z;
    DWORD color;
    float u, v;
};

TEST_F(ShaderMachineDevice, TransformedTexturedQuadRendersTheExpectedPixels) {
    // Vertex program: oPos = v0 * matrix (c0..c3 as rows of the transposed matrix), oT0 = v1, oD0 = v2.
    Tokens vs(VertexVersion(2, 0));
    // Inputs are matched by usage and not by position in the vertex, so v1 can be the coordinate
    // and v2 the colour although the struct stores them the other way round.
    vs.DclIn(kUsagePosition, 0, 0).DclIn(kUsageTexCoord, 0, 1).DclIn(kUsageColor, 0, 2);
    vs.I(kOpM4x4, {Dst(kRegRastOut, kRastPosition), V(0), C(0)});
    vs.I(kOpMov, {Dst(kRegTexCrdOut, 0), V(1)});
    vs.I(kOpMov, {Dst(kRegAttrOut, 0), V(2)});
    // Pixel program: oC0 = tex(s0, t0) * v0 * c0.
    Tokens ps(PixelVersion(2, 0));
    // In ps_2_0 a t or v register has its meaning fixed by its number, so the usage token of the
    // declaration carries nothing but the parameter bit.
    ps.I(kOpDcl, {kParamBit, Dst(kRegTexture, 0, kWriteX | kWriteY)});
    ps.I(kOpDcl, {kParamBit, Dst(kRegInput, 0)});
    ps.Dcl2D(0);
    ps.I(kOpTex, {DR(0), Src(kRegTexture, 0), Src(kRegSampler, 0)});
    ps.I(kOpMul, {DR(0), R(0), V(0)});
    ps.I(kOpMul, {kOC0, R(0), C(0)});
    auto vst = vs.End(), pst = ps.End();
    IDirect3DVertexShader9* v = nullptr;
    IDirect3DPixelShader9* p = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(vst.data(), &v), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(pst.data(), &p), D3D_OK);

    // A 2x2 texture: red, green / blue, white.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    // Copies row by row, because the pitch of a locked texture may be larger than the 8 bytes that
    // two texels take.
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, texels + 2 * y, 8);
    tex->UnlockRect(0);

    // Opaque black marks the pixels that the quad leaves untouched; the probes outside it and the
    // edge checks look for this value.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev->SetVertexShader(v);
    dev->SetPixelShader(p);
    dev->SetTexture(0, tex);
    // Point sampling gives the probes plain texel colours. Linear filtering would blend neighbours
    // and the exact comparisons would fail.
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    // x' = 0.5 x + 0.25, y' = 0.5 y: the quad covers pixels [24, 56) x [16, 48).
    const float m[4][4] = {{0.5f, 0, 0, 0.25f}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Each register is one row, and m4x4 takes the dot product of the position with it. The 0.25
    // is multiplied by the position's w of 1, so x = -1 becomes -0.25 and x = 1 becomes 0.75,
    // which are columns 24 and 56 on a target 64 pixels wide.
    dev->SetVertexShaderConstantF(0, &m[0][0], 4);
    // Green is scaled by 0.6, and 0.6 * 255 = 153 = 0x99. The green texel therefore reads back as
    // 0xFF009900 and the white one as 0xFFFF99FF, while red and blue are unchanged.
    const float tint[4] = {1, 0.6f, 1, 1};
    dev->SetPixelShaderConstantF(0, tint, 1);
    PosTexColor q[4] = {{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0},
                        {1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
                        {-1, -1, 0.5f, 0xFFFFFFFF, 0, 1},
                        {1, -1, 0.5f, 0xFFFFFFFF, 1, 1}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(PosTexColor)), D3D_OK);
    // Separates a draw that was skipped from one that ran and gave wrong colours.
    EXPECT_EQ(mvd3d9::GetRasterStats(dev).drawsSkipped, 0u);
    auto px = ReadBack();
    // One probe in each quarter of the quad, where a single texel fills the quarter, and two
    // outside it. At (50, 20) u is (50 - 24) / 32 = 0.81 and v is (20 - 16) / 32 = 0.125, which
    // selects the green texel.
    struct Probe {
        unsigned x, y;
        uint32_t want;
    } probes[] = {{30, 20, 0xFFFF0000}, {50, 20, 0xFF009900}, {30, 44, 0xFF0000FF},
                  {50, 44, 0xFFFF99FF}, {10, 10, 0xFF000000}, {60, 30, 0xFF000000}};
    for (const Probe& pr : probes) EXPECT_EQ(At(px, pr.x, pr.y), pr.want) << pr.x << "," << pr.y;
    // Edges: the first and last covered columns and rows.
    EXPECT_NE(At(px, 24, 30), 0xFF000000u);
    // Direct3D 9 puts pixel centres on whole coordinates. Column 24 lies exactly on the left edge
    // and is filled, column 56 lies on the right edge and is not, so the last covered column is
    // 55.
    EXPECT_EQ(At(px, 23, 30), 0xFF000000u);
    EXPECT_NE(At(px, 55, 30), 0xFF000000u);
    EXPECT_EQ(At(px, 56, 30), 0xFF000000u);
    // Unbinding first makes the device let go of the shaders and the texture before the test
    // releases its own references.
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    dev->SetTexture(0, nullptr);
    tex->Release();
    v->Release();
    p->Release();
}

TEST_F(ShaderMachineDevice, ThreeZeroPixelInputsTakeTheVertexOutputsOfTheirSemantics) {
    // The vertex program writes constants under eleven semantics beyond
    // colours and the first eight coordinates, in one order; the pixel program
    // reads three of them and the eleventh (which has no varying left, so the
    // vertex stage keeps it) in another, from other registers.
    const uint32_t semantics[11][2] = {{kUsageNormal, 0},   {kUsageTangent, 0},     {kUsageBinormal, 0},
                                       {kUsageTexCoord, 8}, {kUsageTexCoord, 9},    {kUsageNormal, 1},
                                       {kUsageColor, 2},    {kUsageBlendWeight, 0}, {kUsageTexCoord, 10},
                                       {kUsageTangent, 1},  {kUsageTexCoord, 11}};
    Tokens vs(VertexVersion(3, 0));
    vs.DclIn(kUsagePosition, 0, 0).DclOut(kUsagePosition, 0, 0);
    // o0 is the position, so semantic k goes to output 1 + k. Eleven of them fill o1 to o11, the
    // last output register of vs_3_0.
    for (uint32_t k = 0; k < 11; ++k) vs.DclOut(semantics[k][0], semantics[k][1], 1 + k);
    vs.I(kOpMov, {Dst(kRegOutput, 0), V(0)});
    // Output 1 + k holds (k / 16, 0.5, 1 - k / 16, 1).
    for (uint32_t k = 0; k < 11; ++k) {
        // Steps of 1/16 are about 16 levels in an 8-bit channel. An input wired to the wrong
        // semantic therefore misses the expected colour by far more than the tolerance of 1.
        vs.Def(k, float(k) / 16, 0.5f, 1 - float(k) / 16, 1);
        vs.I(kOpMov, {Dst(kRegOutput, 1 + k), C(k)});
    }
    // oC0 = (v0.x, v1.x, v2.x + v3.x, 1) with v0 = TEXCOORD9 (k 4), v1 = BINORMAL (k 2),
    // v2 = TANGENT1 (k 9), v3 = TEXCOORD11 (k 10, not handed over: 0).
    Tokens ps(PixelVersion(3, 0));
    ps.DclIn(kUsageTexCoord, 9, 0).DclIn(kUsageBinormal, 0, 1).DclIn(kUsageTangent, 1, 2).DclIn(kUsageTexCoord, 11, 3);
    ps.Def(0, 0, 0, 0, 1);
    // Sets all of r0 first, so that w is 1 and the alpha reads back as 0xFF; the instructions
    // after it write x, y and z only.
    ps.I(kOpMov, {DR(0), C(0)});
    ps.I(kOpMov, {DR(0, kWriteX), V(0, kXXXX)});
    ps.I(kOpMov, {DR(0, kWriteY), V(1, kXXXX)});
    // Adding v3 makes its zero visible: the sum stays at 9/16. If TEXCOORD11 did arrive, 10/16
    // more would push blue past 1 and it would read 0xFF.
    ps.I(kOpAdd, {DR(0, kWriteZ), V(2, kXXXX), V(3, kXXXX)});
    ps.I(kOpMov, {kOC0, R(0)});
    auto vst = vs.End(), pst = ps.End();
    IDirect3DVertexShader9* v = nullptr;
    IDirect3DPixelShader9* p = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(vst.data(), &v), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(pst.data(), &p), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev->SetVertexShader(v);
    dev->SetPixelShader(p);
    // The vertex program passes the position through, so the quad covers the whole target. Colour
    // and coordinates are zero because the program does not read them; they are there to fill the
    // vertex format. All four vertices output the same constants, so the pixel that is read back
    // could be anywhere.
    PosTexColor q[4] = {{-1, 1, 0.5f, 0, 0, 0}, {1, 1, 0.5f, 0, 0, 0}, {-1, -1, 0.5f, 0, 0, 0}, {1, -1, 0.5f, 0, 0, 0}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(PosTexColor)), D3D_OK);
    // 4 / 16 = 0.25 (64), 2 / 16 = 0.125 (32), 9 / 16 = 0.5625 (143).
    EXPECT_TRUE(Near(At(ReadBack(), 30, 30), 0xFF40208F, 1)) << std::hex << At(ReadBack(), 30, 30);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    v->Release();
    p->Release();
}

// The same refusals seen through the API: the create call reports D3DERR_INVALIDCALL and the out
// pointer stays null. These calls take no token count, so the end token is the only mark of where
// a stream stops, and both streams here keep theirs.
TEST_F(ShaderMachineDevice, DeviceRefusesDamagedShaderTokens) {
    auto ps = Tokens(PixelVersion(2, 0)).I(kOpMov, {kOC0, Src(kRegConst, 77)}).End(); // c77 > 31 in 2_0
    IDirect3DPixelShader9* p = nullptr;
    EXPECT_EQ(dev->CreatePixelShader(ps.data(), &p), D3DERR_INVALIDCALL);
    EXPECT_EQ(p, nullptr);
    // The rasteriser output file has just three registers, position, fog and point size, so index
    // 7 names nothing.
    auto vs = Tokens(VertexVersion(2, 0)).I(kOpMov, {Dst(kRegRastOut, 7), Src(kRegConst, 0)}).End();
    IDirect3DVertexShader9* v = nullptr;
    EXPECT_EQ(dev->CreateVertexShader(vs.data(), &v), D3DERR_INVALIDCALL);
    EXPECT_EQ(v, nullptr);
}

} // namespace
