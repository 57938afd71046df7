#pragma once
// The Direct3D 9 shader token format: what the effect compiler emits and the
// shader machine runs. Constants and small helpers to build and read tokens.
//
// A program is a version token, then instructions, then kEndToken. Each
// instruction is an instruction token followed by its parameter tokens:
//   destination (if any), then sources, then — for a predicated instruction —
//   the predicate source token last.
// Source or destination tokens with relative addressing (bit 13) are followed
// by one relative-address source token (a0 or aL with a swizzle selecting one
// component). `dcl` is an instruction token, a declaration token, then the
// destination register token. `def` is followed by the destination token and
// four floats (bit patterns), `defi` by the destination and four ints, `defb`
// by the destination and one BOOL. A comment is one token holding its length
// in tokens (bits 16..30), then that many tokens of free data.
// texkill takes one destination-form token (register and write mask): the
// pixel is discarded when any masked component is below zero.
// From version 2_0 on, bits 24..27 of the instruction token hold the number
// of tokens that follow it (parameters, relative tokens, literals).
#include <cstdint>
#include <cstring>

namespace mvsh {

// ---- version ----
constexpr uint32_t kVertexVersionTag = 0xFFFE0000u;
constexpr uint32_t kPixelVersionTag = 0xFFFF0000u;
constexpr uint32_t kVersionTagMask = 0xFFFF0000u;
constexpr uint32_t VertexVersion(uint32_t major, uint32_t minor) { return kVertexVersionTag | (major << 8) | minor; }
constexpr uint32_t PixelVersion(uint32_t major, uint32_t minor) { return kPixelVersionTag | (major << 8) | minor; }
constexpr uint32_t VersionMajor(uint32_t v) { return (v >> 8) & 0xFFu; }
constexpr uint32_t VersionMinor(uint32_t v) { return v & 0xFFu; }
constexpr bool IsVertexVersion(uint32_t v) { return (v & kVersionTagMask) == kVertexVersionTag; }
constexpr bool IsPixelVersion(uint32_t v) { return (v & kVersionTagMask) == kPixelVersionTag; }
// Minor version 1 of major 2 is the extended profile (2_x: 2_a and 2_b compile to it).
constexpr uint32_t kMinorExtended = 1;

constexpr uint32_t kEndToken = 0x0000FFFFu;

// ---- instruction token ----
constexpr uint32_t kOpcodeMask = 0x0000FFFFu;
constexpr uint32_t kControlShift = 16;
constexpr uint32_t kControlMask = 0x00FF0000u;
constexpr uint32_t kLengthShift = 24;
constexpr uint32_t kLengthMask = 0x0F000000u;
constexpr uint32_t kPredicatedBit = 0x10000000u;
constexpr uint32_t kCoissueBit = 0x40000000u;
constexpr uint32_t kCommentLengthShift = 16;
constexpr uint32_t kCommentLengthMask = 0x7FFF0000u;

enum Opcode : uint32_t {
    kOpNop = 0,
    kOpMov = 1,
    kOpAdd = 2,
    kOpSub = 3,
    kOpMad = 4,
    kOpMul = 5,
    kOpRcp = 6,
    kOpRsq = 7,
    kOpDp3 = 8,
    kOpDp4 = 9,
    kOpMin = 10,
    kOpMax = 11,
    kOpSlt = 12,
    kOpSge = 13,
    kOpExp = 14,
    kOpLog = 15,
    kOpLit = 16,
    kOpDst = 17,
    kOpLrp = 18,
    kOpFrc = 19,
    kOpM4x4 = 20,
    kOpM4x3 = 21,
    kOpM3x4 = 22,
    kOpM3x3 = 23,
    kOpM3x2 = 24,
    kOpCall = 25,
    kOpCallNz = 26,
    kOpLoop = 27,
    kOpRet = 28,
    kOpEndLoop = 29,
    kOpLabel = 30,
    kOpDcl = 31,
    kOpPow = 32,
    kOpCrs = 33,
    kOpSgn = 34,
    kOpAbs = 35,
    kOpNrm = 36,
    kOpSinCos = 37,
    kOpRep = 38,
    kOpEndRep = 39,
    kOpIf = 40,
    kOpIfc = 41,
    kOpElse = 42,
    kOpEndIf = 43,
    kOpBreak = 44,
    kOpBreakc = 45,
    kOpMova = 46,
    kOpDefB = 47,
    kOpDefI = 48,
    kOpTexCoord = 64,
    kOpTexKill = 65,
    kOpTex = 66, // texld (2_0 on): dst, coordinate, sampler
    kOpTexBem = 67,
    kOpTexBemL = 68,
    kOpTexReg2AR = 69,
    kOpTexReg2GB = 70,
    kOpTexM3x2Pad = 71,
    kOpTexM3x2Tex = 72,
    kOpTexM3x3Pad = 73,
    kOpTexM3x3Tex = 74,
    kOpTexM3x3Spec = 76,
    kOpTexM3x3VSpec = 77,
    kOpExpP = 78,
    kOpLogP = 79,
    kOpCnd = 80,
    kOpDef = 81,
    kOpTexReg2RGB = 82,
    kOpTexDp3Tex = 83,
    kOpTexM3x2Depth = 84,
    kOpTexDp3 = 85,
    kOpTexM3x3 = 86,
    kOpTexDepth = 87,
    kOpCmp = 88,
    kOpBem = 89,
    kOpDp2Add = 90,
    kOpDsx = 91,
    kOpDsy = 92,
    kOpTexLdd = 93,
    kOpSetP = 94,
    kOpTexLdl = 95,
    kOpBreakP = 96,
    kOpPhase = 0xFFFD,
    kOpComment = 0xFFFE,
    kOpEnd = 0xFFFF,
};

// Control field of ifc, breakc and setp.
enum Comparison : uint32_t {
    kCmpGt = 1,
    kCmpEq = 2,
    kCmpGe = 3,
    kCmpLt = 4,
    kCmpNe = 5,
    kCmpLe = 6,
};
// Control field of texld: texldp divides by w, texldb adds w to the level of detail.
constexpr uint32_t kTexLdProject = 0x00010000u;
constexpr uint32_t kTexLdBias = 0x00020000u;

constexpr uint32_t Instruction(uint32_t op, uint32_t length, uint32_t control = 0, bool predicated = false) {
    return (op & kOpcodeMask) | ((control << kControlShift) & kControlMask) | ((length << kLengthShift) & kLengthMask) |
           (predicated ? kPredicatedBit : 0u);
}
constexpr uint32_t InstructionOp(uint32_t t) { return t & kOpcodeMask; }
constexpr uint32_t InstructionControl(uint32_t t) { return (t & kControlMask) >> kControlShift; }
constexpr uint32_t InstructionLength(uint32_t t) { return (t & kLengthMask) >> kLengthShift; }
constexpr bool InstructionPredicated(uint32_t t) { return (t & kPredicatedBit) != 0; }
constexpr uint32_t Comment(uint32_t tokens) { return kOpComment | ((tokens << kCommentLengthShift) & kCommentLengthMask); }
constexpr uint32_t CommentLength(uint32_t t) { return (t & kCommentLengthMask) >> kCommentLengthShift; }

// ---- register (parameter) tokens ----
enum RegisterType : uint32_t {
    kRegTemp = 0,        // r#
    kRegInput = 1,       // v#
    kRegConst = 2,       // c#
    kRegAddr = 3,        // a0 (vertex)
    kRegTexture = 3,     // t# (pixel)
    kRegRastOut = 4,     // oPos, oFog, oPts
    kRegAttrOut = 5,     // oD#
    kRegTexCrdOut = 6,   // oT# (vertex up to 2_x)
    kRegOutput = 6,      // o# (vertex 3_0)
    kRegConstInt = 7,    // i#
    kRegColorOut = 8,    // oC#
    kRegDepthOut = 9,    // oDepth
    kRegSampler = 10,    // s#
    kRegConst2 = 11,
    kRegConst3 = 12,
    kRegConst4 = 13,
    kRegConstBool = 14,  // b#
    kRegLoop = 15,       // aL
    kRegTempFloat16 = 16,
    kRegMiscType = 17,   // vPos, vFace
    kRegLabel = 18,      // l#
    kRegPredicate = 19,  // p0
};
enum RastOutIndex : uint32_t { kRastPosition = 0, kRastFog = 1, kRastPointSize = 2 };
enum MiscTypeIndex : uint32_t { kMiscPosition = 0, kMiscFace = 1 };

constexpr uint32_t kParamBit = 0x80000000u;
constexpr uint32_t kRegNumberMask = 0x000007FFu;
constexpr uint32_t kRegTypeMaskLow = 0x70000000u; // type bits 0..2
constexpr uint32_t kRegTypeShiftLow = 28;
constexpr uint32_t kRegTypeMaskHigh = 0x00001800u; // type bits 3..4
constexpr uint32_t kRegTypeShiftHigh = 8;          // right shift that puts them at bits 3..4
constexpr uint32_t kRelativeBit = 0x00002000u;

constexpr uint32_t RegisterField(uint32_t type, uint32_t number) {
    return kParamBit | (number & kRegNumberMask) | ((type << kRegTypeShiftLow) & kRegTypeMaskLow) |
           ((type << kRegTypeShiftHigh) & kRegTypeMaskHigh);
}
constexpr uint32_t ParamRegisterType(uint32_t t) {
    return ((t & kRegTypeMaskLow) >> kRegTypeShiftLow) | ((t & kRegTypeMaskHigh) >> kRegTypeShiftHigh);
}
constexpr uint32_t ParamRegisterNumber(uint32_t t) { return t & kRegNumberMask; }
constexpr bool ParamRelative(uint32_t t) { return (t & kRelativeBit) != 0; }

// Destination: write mask and result modifiers.
constexpr uint32_t kWriteMaskShift = 16;
constexpr uint32_t kWriteMaskMask = 0x000F0000u;
constexpr uint32_t kWriteX = 0x1, kWriteY = 0x2, kWriteZ = 0x4, kWriteW = 0x8, kWriteAll = 0xF;
constexpr uint32_t kResultModShift = 20;
constexpr uint32_t kResultModMask = 0x00F00000u;
constexpr uint32_t kModSaturate = 0x1;
constexpr uint32_t kModPartialPrecision = 0x2;
constexpr uint32_t kModCentroid = 0x4;
constexpr uint32_t kDstShiftShift = 24; // result shift of pixel 1_x, signed 4 bits
constexpr uint32_t kDstShiftMask = 0x0F000000u;

constexpr uint32_t Dst(uint32_t type, uint32_t number, uint32_t writeMask = kWriteAll, uint32_t resultMods = 0) {
    return RegisterField(type, number) | ((writeMask << kWriteMaskShift) & kWriteMaskMask) |
           ((resultMods << kResultModShift) & kResultModMask);
}
constexpr uint32_t DstWriteMask(uint32_t t) { return (t & kWriteMaskMask) >> kWriteMaskShift; }
constexpr uint32_t DstResultMods(uint32_t t) { return (t & kResultModMask) >> kResultModShift; }
constexpr uint32_t DstShift(uint32_t t) { return (t & kDstShiftMask) >> kDstShiftShift; }

// Source: swizzle (2 bits a component, x first) and modifier.
constexpr uint32_t kSwizzleShift = 16;
constexpr uint32_t kSwizzleMask = 0x00FF0000u;
constexpr uint32_t Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    return (x & 3) | ((y & 3) << 2) | ((z & 3) << 4) | ((w & 3) << 6);
}
constexpr uint32_t kSwizzleIdentity = 0xE4; // .xyzw
constexpr uint32_t kSwizzleXXXX = 0x00, kSwizzleYYYY = 0x55, kSwizzleZZZZ = 0xAA, kSwizzleWWWW = 0xFF;
enum SourceModifier : uint32_t {
    kSrcNone = 0,
    kSrcNeg = 1,
    kSrcBias = 2,
    kSrcBiasNeg = 3,
    kSrcSign = 4,
    kSrcSignNeg = 5,
    kSrcComp = 6,
    kSrcX2 = 7,
    kSrcX2Neg = 8,
    kSrcDz = 9,
    kSrcDw = 10,
    kSrcAbs = 11,
    kSrcAbsNeg = 12,
    kSrcNot = 13,
};
constexpr uint32_t kSrcModShift = 24;
constexpr uint32_t kSrcModMask = 0x0F000000u;

constexpr uint32_t Src(uint32_t type, uint32_t number, uint32_t swizzle = kSwizzleIdentity, uint32_t mod = kSrcNone) {
    return RegisterField(type, number) | ((swizzle << kSwizzleShift) & kSwizzleMask) |
           ((mod << kSrcModShift) & kSrcModMask);
}
constexpr uint32_t SrcSwizzle(uint32_t t) { return (t & kSwizzleMask) >> kSwizzleShift; }
constexpr uint32_t SwizzleComponent(uint32_t swizzle, uint32_t i) { return (swizzle >> (2 * i)) & 3; }
constexpr uint32_t SrcModifier(uint32_t t) { return (t & kSrcModMask) >> kSrcModShift; }
constexpr uint32_t WithRelative(uint32_t t) { return t | kRelativeBit; }

// ---- declarations ----
enum DeclUsage : uint32_t {
    kUsagePosition = 0,
    kUsageBlendWeight = 1,
    kUsageBlendIndices = 2,
    kUsageNormal = 3,
    kUsagePointSize = 4,
    kUsageTexCoord = 5,
    kUsageTangent = 6,
    kUsageBinormal = 7,
    kUsageTessFactor = 8,
    kUsagePositionT = 9,
    kUsageColor = 10,
    kUsageFog = 11,
    kUsageDepth = 12,
    kUsageSample = 13,
};
enum TextureType : uint32_t {
    kTextureUnknown = 0,
    kTexture2D = 2,
    kTextureCube = 3,
    kTextureVolume = 4,
};
constexpr uint32_t kDclUsageMask = 0x0000001Fu;
constexpr uint32_t kDclUsageIndexShift = 16;
constexpr uint32_t kDclUsageIndexMask = 0x000F0000u;
constexpr uint32_t kDclTextureTypeShift = 27;
constexpr uint32_t kDclTextureTypeMask = 0x78000000u;

// The declaration token of an input or output register (vertex inputs, 3_0
// outputs and pixel inputs); 2_x pixel inputs use usage 0, index 0.
constexpr uint32_t DclUsage(uint32_t usage, uint32_t index) {
    return kParamBit | (usage & kDclUsageMask) | ((index << kDclUsageIndexShift) & kDclUsageIndexMask);
}
// The declaration token of a sampler.
constexpr uint32_t DclSampler(uint32_t textureType) {
    return kParamBit | ((textureType << kDclTextureTypeShift) & kDclTextureTypeMask);
}
constexpr uint32_t DclUsageOf(uint32_t t) { return t & kDclUsageMask; }
constexpr uint32_t DclUsageIndexOf(uint32_t t) { return (t & kDclUsageIndexMask) >> kDclUsageIndexShift; }
constexpr uint32_t DclTextureTypeOf(uint32_t t) { return (t & kDclTextureTypeMask) >> kDclTextureTypeShift; }

inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Parameter tokens that follow an instruction token of a version before 2_0
// (whose length field is zero), excluding relative-address tokens; -1 for an
// opcode with no fixed count. dcl counts its declaration token and def its literals.
constexpr int FixedParamCount(uint32_t op) {
    switch (op) {
    case kOpNop: case kOpRet: case kOpEndLoop: case kOpEndRep: case kOpElse: case kOpEndIf: case kOpBreak:
        return 0;
    case kOpCall: case kOpLabel: case kOpRep: case kOpIf: case kOpTexKill: case kOpTexCoord: case kOpTexDepth:
    case kOpBreakP:
        return 1;
    case kOpMov: case kOpRcp: case kOpRsq: case kOpExp: case kOpLog: case kOpLit: case kOpFrc: case kOpAbs:
    case kOpNrm: case kOpMova: case kOpExpP: case kOpLogP: case kOpCallNz: case kOpLoop: case kOpIfc:
    case kOpBreakc: case kOpDcl: case kOpDefB: case kOpDsx: case kOpDsy:
        return 2;
    case kOpAdd: case kOpSub: case kOpMul: case kOpDp3: case kOpDp4: case kOpMin: case kOpMax: case kOpSlt:
    case kOpSge: case kOpDst: case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: case kOpPow:
    case kOpCrs: case kOpTex: case kOpSetP: case kOpTexLdl:
        return 3;
    case kOpMad: case kOpLrp: case kOpSgn: case kOpSinCos: case kOpCnd: case kOpCmp: case kOpDp2Add:
        return 4;
    case kOpDef: case kOpDefI:
        return 5;
    case kOpTexLdd:
        return 5;
    default:
        return -1;
    }
}

} // namespace mvsh
