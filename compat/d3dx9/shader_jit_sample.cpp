// The inline sampling of compiled pixel programs: a 2D unit's quad sampling
// as the device does it once per draw (PrepareSampler's routines), written
// as lane code for the group's quads. Every step mirrors the device's:
// floors and texel indices with its rules for NaN and huge values, the
// address modes' integer rules, texels decoded as DecodePixel decodes them,
// the weighted sum of four texels in its order, the level of detail once a
// quad from the quad's steps (log2f through the routine's own name; texldl:
// each lane's w, texldd: each lane's own from its gradients, as the device
// samples them one lane at a time), the trilinear blend as a + (b - a) * f. Nothing branches on a state: the
// states are the code.
#if defined(MV_HAVE_LLVM)
#include "compat/d3dx9/shader_jit_sample.h"

#include "compat/d3d9/internal.h"

#include <llvm/ADT/Triple.h>
#include <llvm/IR/IntrinsicsX86.h>
#include <llvm/Support/Host.h>

#include <cstddef>
#include <vector>

namespace mvsh::jit {
namespace {

using mvd3d9::SamplerUnit;
using mvd3d9::TexelLayout;
using Vec4 = std::array<llvm::Value*, 4>;

// The signature's fields.
constexpr uint32_t kInline = 2;
constexpr unsigned kLayoutShift = 2, kModeUShift = 6, kModeVShift = 9, kMipShift = 14;
constexpr uint32_t kMagLinear = 1u << 12, kMinLinear = 1u << 13, kOneLevel = 1u << 16, kBiasZero = 1u << 17,
                   kPow2W = 1u << 18, kPow2H = 1u << 19, kSmall = 1u << 20;
enum Mip : uint32_t { kMipNone, kMipPoint, kMipLinear };
static_assert(unsigned(TexelLayout::kAbgr10) < 16, "a layout in the signature's four bits");
static_assert(kSmall < kShapeLowest, "the shapes' bits above the 2D fields");

// An axis's address mode as TexelAddress takes it: a value no mode names clamps.
DWORD AxisMode(DWORD m) { return m >= D3DTADDRESS_WRAP && m <= D3DTADDRESS_MIRRORONCE ? m : DWORD(D3DTADDRESS_CLAMP); }

unsigned TexelBytes(TexelLayout l) {
    switch (l) {
    case TexelLayout::kRgba32F: return 16;
    case TexelLayout::kRgba16F: case TexelLayout::kG32R32F: return 8;
    case TexelLayout::kA8: case TexelLayout::kL8: return 1;
    case TexelLayout::kA8L8: return 2;
    default: return 4;
    }
}

bool Pow2(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Whether the processor the routines are made for (this one) fuses multiply-adds.
bool HostFma() {
    static const bool fma = [] {
        llvm::StringMap<bool> features;
        return llvm::sys::getHostCPUFeatures(features) && features.lookup("fma");
    }();
    return fma;
}

class Sampling final : public SampleParts {
public:
    explicit Sampling(const SampleSite& s)
        : B(s.b), M(s.m), C(s.b.getContext()), W(s.width), unit_(s.unit), sig_(s.signature),
          projected_(s.projected), bias_(s.bias), kind_(s.kind), perLane_(s.kind != SampleSite::kQuad),
          dx_(s.dx), dy_(s.dy) {
        f32 = llvm::Type::getFloatTy(C);
        i32 = llvm::Type::getInt32Ty(C);
        i64 = llvm::Type::getInt64Ty(C);
        ptr = llvm::PointerType::get(C, 0);
        vf = llvm::FixedVectorType::get(f32, W);
        vi = llvm::FixedVectorType::get(i32, W);
        layout_ = TexelLayout((sig_ >> kLayoutShift) & 15);
        modeU_ = (sig_ >> kModeUShift) & 7;
        modeV_ = (sig_ >> kModeVShift) & 7;
        mip_ = (sig_ >> kMipShift) & 3;
        small_ = (sig_ & kSmall) != 0;
        x86_ = llvm::Triple(M.getTargetTriple()).isX86();
        fma_ = x86_ && HostFma();
    }

    void SetShape(SampleShape* shape) { shape_ = shape; }

    Vec4 FloatLevel(llvm::Value* w, llvm::Value* h, const std::vector<llvm::Value*>& texels, llvm::Value* linear,
                    llvm::Value* u, llvm::Value* v) {
        Params p;
        p.w = w;
        p.h = h;
        p.pitch = B.CreateMul(small_ ? w : B.CreateZExt(w, llvm::FixedVectorType::get(i64, W)),
                              small_ ? I(16) : B.CreateVectorSplat(W, B.getInt64(16)));
        p.data = llvm::UndefValue::get(llvm::FixedVectorType::get(ptr, W));
        for (unsigned i = 0; i < W; ++i) p.data = B.CreateInsertElement(p.data, texels[i], uint64_t(i));
        p.laneData.assign(texels.begin(), texels.end());
        return Filter(p, linear, {u, v, F(0), F(0)});
    }

    Vec4 Run(Vec4 c) {
        if (sig_ == kSampleBlack) return {F(0), F(0), F(0), F(1)};
        llvm::Value* biasW = c[3];
        if (projected_ && kind_ == SampleSite::kQuad) {
            // Divided by w where w is not zero (NaN included).
            llvm::Value* nz = B.CreateFCmpUNE(c[3], F(0));
            for (unsigned k = 0; k < 3; ++k) c[k] = B.CreateSelect(nz, B.CreateFDiv(c[k], c[3]), c[k]);
        }
        // texldd samples the first pixel of a quad made of the coordinate and
        // its two gradients: c + 0 + 0, c + dx + 0, c + 0 + dy.
        Vec4 corner[3];
        if (kind_ == SampleSite::kGrad) {
            for (unsigned k = 0; k < 3; ++k) {
                corner[0][k] = B.CreateFAdd(B.CreateFAdd(c[k], F(0)), F(0));
                corner[1][k] = B.CreateFAdd(B.CreateFAdd(c[k], dx_[k]), F(0));
                corner[2][k] = B.CreateFAdd(B.CreateFAdd(c[k], F(0)), dy_[k]);
                c[k] = corner[0][k];
            }
        }
        llvm::Value* levels = Field(offsetof(SamplerUnit, levels), i32);
        llvm::Value* maxMip = Field(offsetof(SamplerUnit, maxMipLevel), i32);
        top_ = B.CreateSub(levels, B.getInt32(1));
        base_ = B.CreateSelect(B.CreateICmpULT(maxMip, top_), maxMip, top_);
        for (unsigned k = 0; k < 4; ++k)
            border_[k] = B.CreateVectorSplat(W, Field(offsetof(SamplerUnit, border) + 4 * k, f32));
        const bool magLinear = sig_ & kMagLinear, minLinear = sig_ & kMinLinear, oneLevel = sig_ & kOneLevel;
        if (oneLevel && magLinear == minLinear) return Level(base_, nullptr, magLinear ? B.getTrue() : B.getFalse(), c);

        llvm::Value* unitBias = B.CreateVectorSplat(W, Field(offsetof(SamplerUnit, lodBias), f32));
        llvm::Value* lod;
        if (kind_ == SampleSite::kLevel) {
            lod = B.CreateFAdd(biasW, unitBias);
        } else {
            // The level of detail: the longer of the quad's two steps in
            // texels of the base level, once a quad (texldd: once a lane).
            Params p0 = ScalarParams(base_);
            llvm::Value* sx = B.CreateSIToFP(p0.w, vf);
            llvm::Value* sy = B.CreateSIToFP(p0.h, vf);
            llvm::Value* sz = shape_ ? shape_->DepthScale(base_) : F(0); // a 2D unit's: zero, NaN kept
            Vec4 steps = c;
            if (shape_ && kind_ == SampleSite::kGrad)
                for (Vec4& k : corner) k = shape_->StepCoordinates(k);
            else if (shape_)
                steps = shape_->StepCoordinates(c);
            auto at = [&](unsigned p, unsigned k) { return kind_ == SampleSite::kGrad ? corner[p][k] : Pixel(steps[k], p); };
            // The squares of the steps' lengths: the root of the longer is
            // the longer root (the root is monotonic; a NaN first step stays
            // the result, as with the device's max), one root, not two.
            auto lenSquared = [&](unsigned a, unsigned b) {
                auto step = [&](unsigned k, llvm::Value* scale) {
                    return B.CreateFMul(B.CreateFSub(at(b, k), at(a, k)), scale);
                };
                llvm::Value* dx = step(0, sx);
                llvm::Value* dy = step(1, sy);
                llvm::Value* dz = step(2, sz);
                return B.CreateFAdd(B.CreateFAdd(B.CreateFMul(dx, dx), B.CreateFMul(dy, dy)), B.CreateFMul(dz, dz));
            };
            llvm::Value* s1 = lenSquared(0, 1);
            llvm::Value* s2 = lenSquared(0, 2);
            llvm::Value* rho = Sqrt(B.CreateSelect(B.CreateFCmpOLT(s1, s2), s2, s1));
            llvm::Value* biasSum = B.CreateFAdd(bias_ ? Pixel(biasW, 0) : F(0), unitBias);
            // Where neither level nor filter can follow the level of detail but
            // magnification, whether rho passes one is all that matters.
            llvm::Value* magnifyOnly = B.CreateSelect(B.CreateFCmpOGT(rho, F(1)), F(1), F(0));
            if (oneLevel && !bias_ && (sig_ & kBiasZero)) {
                lod = magnifyOnly;
            } else {
                // A quad whose rho is at most one and whose bias is not above zero
                // magnifies whatever its log: the logs only where a quad of the
                // group may not.
                llvm::Value* magnifies = B.CreateAnd(B.CreateFCmpOLE(rho, F(1)), B.CreateFCmpOLE(biasSum, F(0)));
                llvm::BasicBlock* from = B.GetInsertBlock();
                auto* logs = llvm::BasicBlock::Create(C, "lod", from->getParent());
                auto* known = llvm::BasicBlock::Create(C, "lod_known", from->getParent());
                B.CreateCondBr(B.CreateAndReduce(magnifies), known, logs);
                B.SetInsertPoint(logs);
                llvm::Value* full =
                    B.CreateFAdd(B.CreateSelect(B.CreateFCmpOGT(rho, F(0)), Log2(rho), F(-16.0f)), biasSum);
                full = oneLevel ? B.CreateSelect(B.CreateFCmpOEQ(biasSum, F(0)), magnifyOnly, full) : full;
                llvm::BasicBlock* logsEnd = B.GetInsertBlock();
                B.CreateBr(known);
                B.SetInsertPoint(known);
                llvm::PHINode* phi = B.CreatePHI(vf, 2);
                phi->addIncoming(F(0), from);
                phi->addIncoming(full, logsEnd);
                lod = B.CreateSelect(magnifies, F(0), phi);
            }
        }
        llvm::Value* magnify = B.CreateFCmpOLE(lod, F(0));
        llvm::Value* linear = magLinear == minLinear ? (magLinear ? B.getTrue() : B.getFalse())
                                                     : (magLinear ? magnify : B.CreateNot(magnify));
        if (oneLevel || mip_ == kMipNone) return Level(base_, nullptr, linear, c);
        // A group whose every lane magnifies reads the base level with the
        // magnifying filter, the level's fields the same for every group.
        llvm::Function* fn = B.GetInsertBlock()->getParent();
        auto* near = llvm::BasicBlock::Create(C, "magnified", fn);
        auto* far = llvm::BasicBlock::Create(C, "minified", fn);
        auto* filtered = llvm::BasicBlock::Create(C, "filtered", fn);
        B.CreateCondBr(B.CreateAndReduce(magnify), near, far);
        B.SetInsertPoint(near);
        const Vec4 base = Level(base_, nullptr, magLinear ? B.getTrue() : B.getFalse(), c);
        llvm::BasicBlock* nearEnd = B.GetInsertBlock();
        B.CreateBr(filtered);
        B.SetInsertPoint(far);
        const Vec4 mipped = Mipped(lod, magnify, linear, c);
        llvm::BasicBlock* farEnd = B.GetInsertBlock();
        B.CreateBr(filtered);
        B.SetInsertPoint(filtered);
        return Join(base, nearEnd, mipped, farEnd);
    }

private:
    // The levels the level of detail names, filtered and blended.
    Vec4 Mipped(llvm::Value* lod, llvm::Value* magnify, llvm::Value* linear, const Vec4& c) {
        llvm::Value* fbase = B.CreateVectorSplat(W, B.CreateUIToFP(base_, f32));
        llvm::Value* ftop = B.CreateVectorSplat(W, B.CreateUIToFP(top_, f32));
        llvm::Value* level = B.CreateFAdd(fbase, lod);
        level = B.CreateSelect(B.CreateFCmpOLT(ftop, level), ftop, level);
        level = B.CreateSelect(B.CreateFCmpUNO(level, level), fbase, level); // a NaN bias names the base level
        level = B.CreateSelect(magnify, fbase, level);                       // within [base, top] on every lane
        if (mip_ == kMipPoint) {
            llvm::Value* li = B.CreateFPToSI(Floor(B.CreateFAdd(level, F(0.5f))), vi);
            return Level(nullptr, li, linear, c);
        }
        llvm::Value* fl0 = Floor(level);
        llvm::Value* i0 = B.CreateFPToSI(fl0, vi);
        llvm::Value* next = B.CreateAdd(i0, I(1));
        llvm::Value* vtop = B.CreateVectorSplat(W, top_);
        llvm::Value* i1 = B.CreateSelect(B.CreateICmpULT(next, vtop), next, vtop);
        llvm::Value* f = B.CreateFSub(level, fl0);
        llvm::Value* two = B.CreateAnd(B.CreateFCmpOGT(f, F(0)), B.CreateICmpNE(i1, i0));
        Vec4 a = Level(nullptr, i0, linear, c);
        // The second level only where a quad of the group needs it.
        llvm::BasicBlock* from = B.GetInsertBlock();
        llvm::Function* fn = from->getParent();
        auto* blend = llvm::BasicBlock::Create(C, "second_level", fn);
        auto* join = llvm::BasicBlock::Create(C, "sampled", fn);
        B.CreateCondBr(B.CreateOrReduce(two), blend, join);
        B.SetInsertPoint(blend);
        Vec4 b = Level(nullptr, i1, linear, c);
        Vec4 mixed;
        for (unsigned k = 0; k < 4; ++k)
            mixed[k] = B.CreateSelect(two, B.CreateFAdd(a[k], B.CreateFMul(B.CreateFSub(b[k], a[k]), f)), a[k]);
        llvm::BasicBlock* blendEnd = B.GetInsertBlock();
        B.CreateBr(join);
        B.SetInsertPoint(join);
        return Join(a, from, mixed, blendEnd);
    }

    Vec4 Join(const Vec4& a, llvm::BasicBlock* fromA, const Vec4& b, llvm::BasicBlock* fromB) {
        Vec4 out;
        for (unsigned k = 0; k < 4; ++k) {
            llvm::PHINode* phi = B.CreatePHI(vf, 2);
            phi->addIncoming(a[k], fromA);
            phi->addIncoming(b[k], fromB);
            out[k] = phi;
        }
        return out;
    }

    // A level's sizes and texels, one a lane (or the same for all).
    struct Params {
        llvm::Value *w, *h, *data, *pitch; // i32, i32, ptr, i32 or i64
        llvm::SmallVector<llvm::Value*, 16> laneData; // each lane's texels (scalars)
    };

    llvm::Value* F(float v) { return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(W), llvm::ConstantFP::get(f32, v)); }
    llvm::Value* I(int v) { return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(W), B.getInt32(uint32_t(v))); }

    llvm::Value* Field(size_t offset, llvm::Type* t) {
        return B.CreateAlignedLoad(t, B.CreateConstGEP1_64(B.getInt8Ty(), unit_, offset), llvm::MaybeAlign(4));
    }
    llvm::Value* Sqrt(llvm::Value* x) { return B.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, x); }

    // Pixel p of each quad on all four of its lanes.
    llvm::Value* Pixel(llvm::Value* v, unsigned p) {
        llvm::SmallVector<int, 16> m;
        for (unsigned i = 0; i < W; ++i) m.push_back(int((i & ~3u) + p));
        return B.CreateShuffleVector(v, m);
    }

    // log2f of each quad's first lane on the quad's lanes (texldd: of each lane).
    llvm::Value* Log2(llvm::Value* x) {
        llvm::FunctionCallee f = M.getOrInsertFunction("MvJitLog2", llvm::FunctionType::get(f32, {f32}, false));
        llvm::Value* r = llvm::UndefValue::get(vf);
        const unsigned step = perLane_ ? 1 : 4;
        for (unsigned q = 0; q < W; q += step) {
            llvm::Value* l = B.CreateCall(f, {B.CreateExtractElement(x, uint64_t(q))});
            for (unsigned i = 0; i < step; ++i) r = B.CreateInsertElement(r, l, uint64_t(q + i));
        }
        return r;
    }

    // The truncation of the vector conversion: INT_MIN for NaN and past int's
    // range, which x86's conversion gives itself.
    llvm::Value* Truncate(llvm::Value* f) {
        if (x86_ && (W == 4 || W == 8)) {
            llvm::Function* cvt = llvm::Intrinsic::getDeclaration(
                &M, W == 4 ? llvm::Intrinsic::x86_sse2_cvttps2dq : llvm::Intrinsic::x86_avx_cvtt_ps2dq_256);
            return B.CreateCall(cvt, {f});
        }
        llvm::Value* in = B.CreateAnd(B.CreateFCmpOGE(f, F(-2147483648.0f)), B.CreateFCmpOLT(f, F(2147483648.0f)));
        llvm::Value* t = B.CreateFPToSI(B.CreateSelect(in, f, F(0)), vi);
        return B.CreateSelect(in, t, I(INT32_MIN));
    }
    // The device's floor (through the integers where exact, the library's
    // way for large values and NaN) differs from the processor's only at -0,
    // to +0; and it is taken only of a coordinate less a half (never -0), of
    // levels of detail at or above zero, and where it becomes an index.
    llvm::Value* Floor(llvm::Value* f) { return B.CreateUnaryIntrinsic(llvm::Intrinsic::floor, f); }
    // The texel index at texel-space coordinate f: the floor exact below
    // 2^23, the value itself above (whole already), INT_MIN for NaN and past
    // int's range, as the device's truncation less one below zero gives.
    llvm::Value* FloorIndex(llvm::Value* f) { return Truncate(Floor(f)); }

    // TexelAddress along an axis of size n (lanes); -1 for the border.
    llvm::Value* Address(unsigned mode, bool pow2, llvm::Value* i, llvm::Value* n) {
        llvm::Value* top = B.CreateSub(n, I(1));
        llvm::Value* zero = I(0);
        switch (mode) {
        case D3DTADDRESS_WRAP: {
            if (pow2) return B.CreateAnd(i, top);
            llvm::Value* m = B.CreateSRem(i, n);
            return B.CreateSelect(B.CreateICmpSLT(m, zero), B.CreateAdd(m, n), m);
        }
        case D3DTADDRESS_MIRROR: {
            llvm::Value* period = B.CreateShl(n, 1);
            llvm::Value* m;
            if (pow2) {
                m = B.CreateAnd(i, B.CreateSub(period, I(1)));
            } else {
                m = B.CreateSRem(i, period);
                m = B.CreateSelect(B.CreateICmpSLT(m, zero), B.CreateAdd(m, period), m);
            }
            return B.CreateSelect(B.CreateICmpSLT(m, n), m, B.CreateSub(B.CreateSub(period, I(1)), m));
        }
        case D3DTADDRESS_MIRRORONCE: {
            llvm::Value* m = B.CreateXor(i, B.CreateAShr(i, 31)); // -1 - i below zero
            return B.CreateSelect(B.CreateICmpSGT(m, top), top, m);
        }
        case D3DTADDRESS_BORDER:
            return B.CreateOr(i, B.CreateSExt(B.CreateOr(B.CreateICmpSLT(i, zero), B.CreateICmpSGT(i, top)), vi));
        default: {
            i = B.CreateSelect(B.CreateICmpSGT(i, top), top, i);
            return B.CreateSelect(B.CreateICmpSLT(i, zero), zero, i);
        }
        }
    }

    Params ScalarParams(llvm::Value* level) {
        Params p = ScalarFields(level);
        p.laneData.assign(W, p.data);
        p.w = B.CreateVectorSplat(W, p.w);
        p.h = B.CreateVectorSplat(W, p.h);
        p.pitch = B.CreateVectorSplat(W, p.pitch);
        return p;
    }
    // The fields of level `level` (a scalar) as scalars.
    Params ScalarFields(llvm::Value* level) {
        llvm::Value* at = B.CreateAdd(B.CreateMul(B.CreateZExt(level, i64), B.getInt64(sizeof(SamplerUnit::Level))),
                                      B.getInt64(offsetof(SamplerUnit, level)));
        llvm::Value* lv = B.CreateGEP(B.getInt8Ty(), unit_, at);
        auto field = [&](size_t off, llvm::Type* t, unsigned align) {
            return B.CreateAlignedLoad(t, B.CreateConstGEP1_64(B.getInt8Ty(), lv, off), llvm::MaybeAlign(align));
        };
        Params p;
        p.w = field(offsetof(SamplerUnit::Level, w), i32, 4);
        p.h = field(offsetof(SamplerUnit::Level, h), i32, 4);
        p.data = field(offsetof(SamplerUnit::Level, data), ptr, 8);
        p.pitch = field(offsetof(SamplerUnit::Level, rowPitch), i64, 8);
        if (small_) p.pitch = B.CreateTrunc(p.pitch, i32);
        return p;
    }
    // One level a quad (the lanes of a quad share it; texldl and texldd:
    // one a lane): read once a quad, each field spread over its quad's lanes.
    Params LaneParams(llvm::Value* li) {
        const unsigned group = perLane_ ? 1 : 4, n = W / group;
        std::vector<Params> each;
        for (unsigned q = 0; q < n; ++q) each.push_back(ScalarFields(B.CreateExtractElement(li, uint64_t(group * q))));
        auto spread = [&](llvm::Value* Params::*field) {
            llvm::Value* v = llvm::UndefValue::get(llvm::FixedVectorType::get((each[0].*field)->getType(), n));
            for (unsigned q = 0; q < n; ++q) v = B.CreateInsertElement(v, each[q].*field, uint64_t(q));
            if (n == W) return v;
            llvm::SmallVector<int, 16> m;
            for (unsigned i = 0; i < W; ++i) m.push_back(int(i / group));
            return B.CreateShuffleVector(v, m);
        };
        Params p;
        p.w = spread(&Params::w);
        p.h = spread(&Params::h);
        p.data = spread(&Params::data);
        for (unsigned i = 0; i < W; ++i) p.laneData.push_back(each[i / group].data);
        p.pitch = spread(&Params::pitch);
        return p;
    }

    // x / d of whole numbers x from 0 to d (d = 3, 255 or 1023), the
    // division's own bits: where multiply-adds fuse, the product by the
    // reciprocal corrected once by its remainder (exact for every such x),
    // in a third of a division's time.
    llvm::Value* DivideWhole(llvm::Value* x, float d) {
        if (!fma_) return B.CreateFDiv(x, F(d));
        auto fma = [&](llvm::Value* a, llvm::Value* b, llvm::Value* c) {
            return B.CreateIntrinsic(llvm::Intrinsic::fma, {vf}, {a, b, c});
        };
        llvm::Value* r = F(1.0f / d);
        llvm::Value* q = B.CreateFMul(x, r);
        return fma(fma(B.CreateFNeg(q), F(d), x), r, q);
    }
    llvm::Value* Unorm8(llvm::Value* v) { return DivideWhole(B.CreateSIToFP(B.CreateAnd(v, I(255)), vf), 255.0f); }
    llvm::Value* HalfToFloat(llvm::Value* h) {
        llvm::Value* exp = B.CreateAnd(h, I(0x7C00));
        llvm::Value* man = B.CreateAnd(h, I(0x3FF));
        llvm::Value* sign = B.CreateShl(B.CreateAnd(h, I(0x8000)), 16);
        llvm::Value* normal = B.CreateAdd(B.CreateShl(B.CreateAnd(h, I(0x7FFF)), 13), I(112 << 23));
        llvm::Value* special = B.CreateOr(B.CreateShl(man, 13), I(0x7F800000));
        llvm::Value* tiny = B.CreateBitCast(B.CreateFMul(B.CreateSIToFP(man, vf), F(1.0f / 16777216.0f)), vi);
        llvm::Value* bits = B.CreateSelect(B.CreateICmpEQ(exp, I(0x7C00)), special, normal);
        bits = B.CreateSelect(B.CreateICmpEQ(exp, I(0)), tiny, bits);
        return B.CreateBitCast(B.CreateOr(bits, sign), vf);
    }

    // Four floats a lane from the lanes' addresses, as four channel vectors:
    // a load a lane, then the lanes' 4x4 blocks turned by shuffles.
    Vec4 Rgba(const std::vector<llvm::Value*>& at) {
        auto* v4 = llvm::FixedVectorType::get(f32, 4);
        std::vector<llvm::Value*> px;
        for (unsigned i = 0; i < W; ++i) px.push_back(B.CreateAlignedLoad(v4, at[i], llvm::MaybeAlign(4)));
        const unsigned blocks = W / 4;
        // a[j]: pixels j, j + 4, j + 8 ... side by side, four floats each.
        llvm::Value* a[4];
        for (unsigned j = 0; j < 4; ++j) {
            std::vector<llvm::Value*> parts;
            for (unsigned b = 0; b < blocks; ++b) parts.push_back(px[4 * b + j]);
            while (parts.size() > 1) {
                std::vector<llvm::Value*> next;
                for (size_t k = 0; k < parts.size(); k += 2) {
                    const unsigned n = llvm::cast<llvm::FixedVectorType>(parts[k]->getType())->getNumElements();
                    llvm::SmallVector<int, 16> m;
                    for (unsigned e = 0; e < 2 * n; ++e) m.push_back(int(e));
                    next.push_back(B.CreateShuffleVector(parts[k], parts[k + 1], m));
                }
                parts = next;
            }
            a[j] = parts[0];
        }
        // The 4x4 turn inside each block of four lanes.
        auto turn = [&](llvm::Value* x, llvm::Value* y, const int (&pattern)[4]) {
            llvm::SmallVector<int, 16> m;
            for (unsigned b = 0; b < blocks; ++b)
                for (int e : pattern) m.push_back(e < 4 ? int(4 * b) + e : int(W + 4 * b) + e - 4);
            return B.CreateShuffleVector(x, y, m);
        };
        static const int lo[4] = {0, 4, 1, 5}, hi[4] = {2, 6, 3, 7}, low[4] = {0, 1, 4, 5}, high[4] = {2, 3, 6, 7};
        llvm::Value* t0 = turn(a[0], a[1], lo);
        llvm::Value* t1 = turn(a[0], a[1], hi);
        llvm::Value* t2 = turn(a[2], a[3], lo);
        llvm::Value* t3 = turn(a[2], a[3], hi);
        return {turn(t0, t2, low), turn(t0, t2, high), turn(t1, t3, low), turn(t1, t3, high)};
    }

    // Each lane's byte offset `at` (32 or 64 bits a lane) as a scalar. 32-bit
    // offsets leave the vector two at a time, as 64-bit halves split in the
    // general registers: a move out of a vector register costs the same
    // port time for 32 bits as for 64, and it is what bounds the fetches.
    std::vector<llvm::Value*> LaneOffsets(llvm::Value* at) {
        std::vector<llvm::Value*> out;
        if (!small_ || W < 2) {
            for (unsigned i = 0; i < W; ++i) {
                llvm::Value* e = B.CreateExtractElement(at, uint64_t(i));
                out.push_back(small_ ? B.CreateZExt(e, i64) : e);
            }
            return out;
        }
        llvm::Value* pairs = B.CreateBitCast(at, llvm::FixedVectorType::get(i64, W / 2));
        for (unsigned q = 0; q < W / 2; ++q) {
            llvm::Value* two = B.CreateExtractElement(pairs, uint64_t(q));
            out.push_back(B.CreateAnd(two, B.getInt64(0xFFFFFFFFu))); // lane 2q: the low half
            out.push_back(B.CreateLShr(two, 32));
        }
        return out;
    }

    // The texels at (ix, iy), decoded; lanes whose index is the border take
    // the border colour.
    Vec4 Texels(const Params& p, llvm::Value* ix, llvm::Value* iy) {
        const bool border = modeU_ == D3DTADDRESS_BORDER || modeV_ == D3DTADDRESS_BORDER;
        llvm::Value* out = nullptr;
        if (border) {
            out = B.CreateOr(B.CreateICmpSLT(ix, I(0)), B.CreateICmpSLT(iy, I(0)));
            ix = B.CreateSelect(out, I(0), ix); // texel 0 read where the border colour goes
            iy = B.CreateSelect(out, I(0), iy);
        }
        const unsigned bytes = TexelBytes(layout_);
        llvm::Value* at;
        if (small_) {
            at = B.CreateAdd(B.CreateMul(iy, p.pitch), B.CreateMul(ix, I(int(bytes))));
        } else {
            auto* v64 = llvm::FixedVectorType::get(i64, W);
            at = B.CreateAdd(B.CreateMul(B.CreateZExt(iy, v64), p.pitch),
                             B.CreateMul(B.CreateZExt(ix, v64), B.CreateVectorSplat(W, B.getInt64(bytes))));
        }
        const std::vector<llvm::Value*> offsets = LaneOffsets(at);
        if (layout_ == TexelLayout::kRgba32F) {
            std::vector<llvm::Value*> lanes;
            for (unsigned i = 0; i < W; ++i) lanes.push_back(B.CreateGEP(B.getInt8Ty(), p.laneData[i], offsets[i]));
            Vec4 c = Rgba(lanes);
            if (border)
                for (unsigned k = 0; k < 4; ++k) c[k] = B.CreateSelect(out, border_[k], c[k]);
            return c;
        }
        // Sixteen lanes gather (the processors with them gather well); fewer
        // load lane by lane: where gathers are slow the code generator makes
        // a gather the same loads, but from pointers moved out of vectors
        // one lane at a time.
        llvm::Value* texel = W == 16 ? B.CreateGEP(B.getInt8Ty(), p.data, at) : nullptr;
        auto load = [&](llvm::Type* t, unsigned offset, unsigned align) -> llvm::Value* {
            auto* vt = llvm::FixedVectorType::get(t, W);
            if (texel) {
                llvm::Value* at2 = offset ? B.CreateGEP(B.getInt8Ty(), texel, B.getInt64(offset)) : texel;
                return B.CreateMaskedGather(vt, at2, llvm::Align(align));
            }
            llvm::Value* v = llvm::UndefValue::get(vt);
            for (unsigned i = 0; i < W; ++i) {
                llvm::Value* a = B.CreateGEP(B.getInt8Ty(), p.laneData[i], offsets[i]);
                if (offset) a = B.CreateConstGEP1_64(B.getInt8Ty(), a, offset);
                v = B.CreateInsertElement(v, B.CreateAlignedLoad(t, a, llvm::MaybeAlign(align)), uint64_t(i));
            }
            return v;
        };
        Vec4 c;
        switch (layout_) {
        case TexelLayout::kArgb8: case TexelLayout::kXrgb8: {
            llvm::Value* v = load(i32, 0, 1);
            c[0] = Unorm8(B.CreateLShr(v, 16));
            c[1] = Unorm8(B.CreateLShr(v, 8));
            c[2] = Unorm8(v);
            c[3] = layout_ == TexelLayout::kXrgb8 ? F(1) : Unorm8(B.CreateLShr(v, 24));
            break;
        }
        case TexelLayout::kArgb10: case TexelLayout::kAbgr10: {
            // Ten bits a colour channel over 1023, two of alpha over 3.
            llvm::Value* v = load(i32, 0, 1);
            auto unorm10 = [&](llvm::Value* x) { return DivideWhole(B.CreateSIToFP(B.CreateAnd(x, I(1023)), vf), 1023.0f); };
            llvm::Value* bits0 = unorm10(v);
            llvm::Value* bits20 = unorm10(B.CreateLShr(v, 20));
            c[0] = layout_ == TexelLayout::kArgb10 ? bits20 : bits0;
            c[1] = unorm10(B.CreateLShr(v, 10));
            c[2] = layout_ == TexelLayout::kArgb10 ? bits0 : bits20;
            c[3] = DivideWhole(B.CreateSIToFP(B.CreateLShr(v, 30), vf), 3.0f);
            break;
        }
        case TexelLayout::kR32F:
            c[0] = load(f32, 0, 1);
            c[1] = c[2] = c[3] = F(1);
            break;
        case TexelLayout::kG32R32F: {
            llvm::Value* v = load(i64, 0, 1);
            c[0] = B.CreateBitCast(B.CreateTrunc(v, vi), vf);
            c[1] = B.CreateBitCast(B.CreateTrunc(B.CreateLShr(v, 32), vi), vf);
            c[2] = c[3] = F(1);
            break;
        }
        case TexelLayout::kRgba16F: {
            llvm::Value* v = load(i64, 0, 1);
            for (unsigned k = 0; k < 4; ++k)
                c[k] = HalfToFloat(B.CreateZExt(B.CreateTrunc(B.CreateLShr(v, 16 * k), llvm::FixedVectorType::get(B.getInt16Ty(), W)), vi));
            break;
        }
        case TexelLayout::kA8: case TexelLayout::kL8: {
            llvm::Value* v = Unorm8(B.CreateZExt(load(B.getInt8Ty(), 0, 1), vi));
            if (layout_ == TexelLayout::kA8) {
                c[0] = c[1] = c[2] = F(0);
                c[3] = v;
            } else {
                c[0] = c[1] = c[2] = v;
                c[3] = F(1);
            }
            break;
        }
        default: { // kA8L8
            llvm::Value* v = B.CreateZExt(load(B.getInt16Ty(), 0, 1), vi);
            c[0] = c[1] = c[2] = Unorm8(v);
            c[3] = Unorm8(B.CreateLShr(v, 8));
            break;
        }
        }
        if (border)
            for (unsigned k = 0; k < 4; ++k) c[k] = B.CreateSelect(out, border_[k], c[k]);
        return c;
    }

    // One level (the same for every lane, or one a lane), point or linear
    // (a constant, or one a lane).
    Vec4 Level(llvm::Value* scalar, llvm::Value* lanes, llvm::Value* linear, const Vec4& c) {
        if (shape_) return shape_->Level(scalar, lanes, linear, c);
        return Filter(scalar ? ScalarParams(scalar) : LaneParams(lanes), linear, c);
    }
    Vec4 Filter(const Params& p, llvm::Value* linear, const Vec4& c) {
        const bool pw = sig_ & kPow2W, ph = sig_ & kPow2H;
        llvm::Value* fx = B.CreateFMul(c[0], B.CreateSIToFP(p.w, vf));
        llvm::Value* fy = B.CreateFMul(c[1], B.CreateSIToFP(p.h, vf));
        auto point = [&] {
            return Texels(p, Address(modeU_, pw, FloorIndex(fx), p.w), Address(modeV_, ph, FloorIndex(fy), p.h));
        };
        auto bilinear = [&] {
            llvm::Value* gx = B.CreateFSub(fx, F(0.5f));
            llvm::Value* gy = B.CreateFSub(fy, F(0.5f));
            llvm::Value* x0 = Floor(gx);
            llvm::Value* y0 = Floor(gy);
            llvm::Value* ax = B.CreateFSub(gx, x0);
            llvm::Value* ay = B.CreateFSub(gy, y0);
            llvm::Value* bx = B.CreateFSub(F(1), ax);
            llvm::Value* by = B.CreateFSub(F(1), ay);
            llvm::Value* xi = Truncate(x0);
            llvm::Value* yi = Truncate(y0);
            llvm::Value* ix[2] = {Address(modeU_, pw, xi, p.w), Address(modeU_, pw, B.CreateAdd(xi, I(1)), p.w)};
            llvm::Value* iy[2] = {Address(modeV_, ph, yi, p.h), Address(modeV_, ph, B.CreateAdd(yi, I(1)), p.h)};
            llvm::Value* w[4] = {B.CreateFMul(bx, by), B.CreateFMul(ax, by), B.CreateFMul(bx, ay), B.CreateFMul(ax, ay)};
            Vec4 acc{F(0), F(0), F(0), F(0)};
            for (unsigned k = 0; k < 4; ++k) {
                Vec4 t = Texels(p, ix[k & 1], iy[k >> 1]);
                for (unsigned ch = 0; ch < 4; ++ch) acc[ch] = B.CreateFAdd(acc[ch], B.CreateFMul(w[k], t[ch]));
            }
            return acc;
        };
        if (auto* k = llvm::dyn_cast<llvm::ConstantInt>(linear)) return k->isOne() ? bilinear() : point();
        Vec4 a = point(), b = bilinear();
        for (unsigned k = 0; k < 4; ++k) a[k] = B.CreateSelect(linear, b[k], a[k]);
        return a;
    }

    llvm::IRBuilder<>& B;
    llvm::Module& M;
    llvm::LLVMContext& C;
    const unsigned W;
    llvm::Value* unit_;
    const uint32_t sig_;
    const bool projected_, bias_;
    const SampleSite::Kind kind_;
    const bool perLane_;
    const Vec4 dx_, dy_;
    llvm::Type *f32, *i32, *i64;
    llvm::PointerType* ptr;
    llvm::FixedVectorType *vf, *vi;
    TexelLayout layout_;
    unsigned modeU_, modeV_, mip_;
    bool small_, x86_, fma_;
    llvm::Value *top_ = nullptr, *base_ = nullptr;
    llvm::Value* border_[4] = {};
    SampleShape* shape_ = nullptr;
};

} // namespace

uint32_t SamplerSignature(const SamplerUnit* u) {
    if (!u || !u->levels) return kSampleBlack;
    // 2D units the device leaves to its general path (levels without texels
    // in a sampled layout) keep calling it, as do shapes the inline code
    // does not take; a cube's faces are float texels, clamped (a volume
    // addresses its axes itself).
    const bool shaped = u->kind != SamplerUnit::k2D;
    const uint32_t shape = shaped ? ShapeSignature(*u) : 0;
    if (shaped ? shape == kSampleCall : (!u->quad || u->levels > 16)) return kSampleCall;
    uint32_t s = kInline | uint32_t(shaped ? TexelLayout::kRgba32F : u->layout) << kLayoutShift |
                 (shaped ? DWORD(D3DTADDRESS_CLAMP) : AxisMode(u->addressU)) << kModeUShift |
                 (shaped ? DWORD(D3DTADDRESS_CLAMP) : AxisMode(u->addressV)) << kModeVShift;
    if (u->magFilter >= D3DTEXF_LINEAR) s |= kMagLinear;
    if (u->minFilter >= D3DTEXF_LINEAR) s |= kMinLinear;
    s |= uint32_t(u->mipFilter == D3DTEXF_NONE ? kMipNone : u->mipFilter == D3DTEXF_POINT ? kMipPoint : kMipLinear)
         << kMipShift;
    if (u->mipFilter == D3DTEXF_NONE || u->maxMipLevel >= u->levels - 1) s |= kOneLevel;
    if (u->lodBias == 0) s |= kBiasZero;
    if (shaped) return s | kSmall | shape; // offsets in 31 bits: ShapeSignature's bound
    bool pw = true, ph = true, small = true;
    const size_t bytes = TexelBytes(u->layout);
    for (unsigned l = 0; l < u->levels; ++l) {
        const SamplerUnit::Level& lv = u->level[l];
        pw = pw && Pow2(lv.w);
        ph = ph && Pow2(lv.h);
        // Every texel's offset in 31 bits, and twice the size for the mirror's period.
        small = small && lv.w < (1 << 29) && lv.h < (1 << 29) &&
                (size_t(lv.h) * lv.rowPitch + size_t(lv.w) * bytes) < (size_t(1) << 31);
    }
    if (pw) s |= kPow2W;
    if (ph) s |= kPow2H;
    if (small) s |= kSmall;
    return s;
}

std::array<llvm::Value*, 4> EmitSample(const SampleSite& site, std::array<llvm::Value*, 4> coord) {
    Sampling s(site);
    const std::unique_ptr<SampleShape> shape = CreateShape(site, s);
    s.SetShape(shape.get());
    return s.Run(coord);
}

} // namespace mvsh::jit
#endif
