// Cube and volume units sampled inline in compiled pixel programs: the
// device's general sampling of them (sample.cpp's CubeFace, QuadRho and
// FilterLevel on the float copy) as lane code, inside the 2D sampling's
// steps (projection, the level of detail's log and biases, the choice of
// levels and their blend). A cube's direction picks its face by the major
// axis, ties going to x, then to y, as the device breaks them; the face is
// then filtered as a clamped 2D level of float texels by the 2D sampling's
// own filter, each lane from its own face, and the level of detail comes
// from the face coordinates of the quad's pixels (texldd: of its corners).
// A volume's texels are read through its three address modes; its linear
// filter sums its eight texels in the device's order, leaving out those of
// weight zero (an infinite texel times zero would be NaN), and its level of
// detail counts the depth's steps.
#if defined(MV_HAVE_LLVM)
#include "compat/d3dx9/shader_jit_sample.h"

#include "compat/d3d9/internal.h"

#include <cstddef>
#include <vector>

namespace mvsh::jit {
namespace {

using mvd3d9::SamplerUnit;
using Vec4 = SampleVec4;

// The shape's bits: a cube, or a volume with its three address modes.
constexpr uint32_t kShaped = 1u << 31, kVolume = 1u << 30;
constexpr unsigned kModeUShift = 21, kModeVShift = 24, kModeWShift = 27;
static_assert(kShapeLowest <= 1u << kModeUShift, "the shapes' bits above the 2D fields");

// An axis's address mode as TexelAddress takes it: a value no mode names clamps.
uint32_t AxisMode(DWORD m) {
    return m >= D3DTADDRESS_WRAP && m <= D3DTADDRESS_MIRRORONCE ? uint32_t(m) : uint32_t(D3DTADDRESS_CLAMP);
}

class Shape final : public SampleShape {
public:
    Shape(const SampleSite& s, SampleParts& parts)
        : B(s.b), W(s.width), unit_(s.unit), sig_(s.signature), parts_(parts) {
        llvm::LLVMContext& c = s.b.getContext();
        f32 = llvm::Type::getFloatTy(c);
        i32 = llvm::Type::getInt32Ty(c);
        i64 = llvm::Type::getInt64Ty(c);
        ptr = llvm::PointerType::get(c, 0);
        vf = llvm::FixedVectorType::get(f32, W);
        vi = llvm::FixedVectorType::get(i32, W);
        volume_ = (sig_ & kVolume) != 0;
    }

    Vec4 StepCoordinates(const Vec4& c) override {
        if (volume_) return c;
        const Face f = CubeFace(c);
        return {f.u, f.v, F(0), F(0)};
    }

    llvm::Value* DepthScale(llvm::Value* base) override {
        if (!volume_) return F(0);
        return B.CreateVectorSplat(W, B.CreateSIToFP(Field(base, offsetof(SamplerUnit::Level, d), i32, 4), f32));
    }

    Vec4 Level(llvm::Value* scalar, llvm::Value* lanes, llvm::Value* linear, const Vec4& c) override {
        return volume_ ? Volume(scalar, lanes, linear, c) : Cube(scalar, lanes, linear, c);
    }

private:
    struct Face {
        llvm::Value *face, *u, *v; // i32 lanes, float lanes
    };

    llvm::Value* F(float v) {
        return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(W), llvm::ConstantFP::get(f32, v));
    }
    llvm::Value* I(int v) {
        return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(W), B.getInt32(uint32_t(v)));
    }

    // A field of level `level` (a scalar).
    llvm::Value* Field(llvm::Value* level, size_t offset, llvm::Type* t, unsigned align) {
        llvm::Value* at = B.CreateAdd(B.CreateMul(B.CreateZExt(level, i64), B.getInt64(sizeof(SamplerUnit::Level))),
                                      B.getInt64(offsetof(SamplerUnit, level) + offset));
        return B.CreateAlignedLoad(t, B.CreateGEP(B.getInt8Ty(), unit_, at), llvm::MaybeAlign(align));
    }
    // Lane i's level: `scalar`, or lane i of `lanes`.
    llvm::Value* LaneLevel(llvm::Value* scalar, llvm::Value* lanes, unsigned i) {
        return scalar ? scalar : B.CreateExtractElement(lanes, uint64_t(i));
    }
    // An int field of each lane's level.
    llvm::Value* Sizes(llvm::Value* scalar, llvm::Value* lanes, size_t offset) {
        if (scalar) return B.CreateVectorSplat(W, Field(scalar, offset, i32, 4));
        llvm::Value* v = llvm::UndefValue::get(vi);
        for (unsigned i = 0; i < W; ++i)
            v = B.CreateInsertElement(v, Field(LaneLevel(scalar, lanes, i), offset, i32, 4), uint64_t(i));
        return v;
    }
    // Each lane's float texels of its level (and face: null for the first).
    std::vector<llvm::Value*> Texels(llvm::Value* scalar, llvm::Value* lanes, llvm::Value* face) {
        std::vector<llvm::Value*> t;
        llvm::Value* shared = nullptr;
        for (unsigned i = 0; i < W; ++i) {
            llvm::Value* level = LaneLevel(scalar, lanes, i);
            if (!face) {
                if (!shared || !scalar) shared = Field(level, offsetof(SamplerUnit::Level, texels), ptr, 8);
                t.push_back(shared);
                continue;
            }
            llvm::Value* f = B.CreateZExt(B.CreateExtractElement(face, uint64_t(i)), i64);
            llvm::Value* at = B.CreateAdd(
                B.CreateMul(B.CreateZExt(level, i64), B.getInt64(sizeof(SamplerUnit::Level))),
                B.CreateAdd(B.getInt64(offsetof(SamplerUnit, level) + offsetof(SamplerUnit::Level, texels)),
                            B.CreateMul(f, B.getInt64(sizeof(float*)))));
            t.push_back(B.CreateAlignedLoad(ptr, B.CreateGEP(B.getInt8Ty(), unit_, at), llvm::MaybeAlign(8)));
        }
        return t;
    }

    llvm::Value* Fabs(llvm::Value* x) { return B.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, x); }

    // The face of each lane's direction, and the coordinates on it in [0, 1].
    Face CubeFace(const Vec4& d) {
        llvm::Value* ax = Fabs(d[0]);
        llvm::Value* ay = Fabs(d[1]);
        llvm::Value* az = Fabs(d[2]);
        llvm::Value* onX = B.CreateAnd(B.CreateFCmpOGE(ax, ay), B.CreateFCmpOGE(ax, az));
        llvm::Value* onY = B.CreateFCmpOGE(ay, az); // where not on x
        llvm::Value* pos[3];
        for (unsigned k = 0; k < 3; ++k) pos[k] = B.CreateFCmpOGE(d[k], F(0));
        auto pick = [&](llvm::Value* x, llvm::Value* y, llvm::Value* z) {
            return B.CreateSelect(onX, x, B.CreateSelect(onY, y, z));
        };
        auto sign = [&](unsigned k, llvm::Value* plus, llvm::Value* minus) { return B.CreateSelect(pos[k], plus, minus); };
        Face f;
        f.face = pick(sign(0, I(0), I(1)), sign(1, I(2), I(3)), sign(2, I(4), I(5)));
        llvm::Value* ma = pick(ax, ay, az);
        llvm::Value* sc = pick(sign(0, B.CreateFNeg(d[2]), d[2]), d[0], sign(2, d[0], B.CreateFNeg(d[0])));
        llvm::Value* tc = pick(B.CreateFNeg(d[1]), sign(1, d[2], B.CreateFNeg(d[2])), B.CreateFNeg(d[1]));
        ma = B.CreateSelect(B.CreateFCmpOEQ(ma, F(0)), F(1), ma);
        f.u = B.CreateFMul(B.CreateFAdd(B.CreateFDiv(sc, ma), F(1)), F(0.5f));
        f.v = B.CreateFMul(B.CreateFAdd(B.CreateFDiv(tc, ma), F(1)), F(0.5f));
        return f;
    }

    Vec4 Cube(llvm::Value* scalar, llvm::Value* lanes, llvm::Value* linear, const Vec4& c) {
        const Face f = CubeFace(c);
        llvm::Value* w = Sizes(scalar, lanes, offsetof(SamplerUnit::Level, w));
        llvm::Value* h = Sizes(scalar, lanes, offsetof(SamplerUnit::Level, h));
        return parts_.FloatLevel(w, h, Texels(scalar, lanes, f.face), linear, f.u, f.v);
    }

    Vec4 Volume(llvm::Value* scalar, llvm::Value* lanes, llvm::Value* linear, const Vec4& c) {
        const unsigned mode[3] = {(sig_ >> kModeUShift) & 7, (sig_ >> kModeVShift) & 7, (sig_ >> kModeWShift) & 7};
        const bool border = mode[0] == D3DTADDRESS_BORDER || mode[1] == D3DTADDRESS_BORDER || mode[2] == D3DTADDRESS_BORDER;
        llvm::Value* n[3] = {Sizes(scalar, lanes, offsetof(SamplerUnit::Level, w)),
                             Sizes(scalar, lanes, offsetof(SamplerUnit::Level, h)),
                             Sizes(scalar, lanes, offsetof(SamplerUnit::Level, d))};
        const std::vector<llvm::Value*> base = Texels(scalar, lanes, nullptr);
        llvm::Value* colour[4] = {};
        if (border)
            for (unsigned k = 0; k < 4; ++k)
                colour[k] = B.CreateVectorSplat(
                    W, B.CreateAlignedLoad(f32, B.CreateConstGEP1_64(B.getInt8Ty(), unit_, offsetof(SamplerUnit, border) + 4 * k),
                                           llvm::MaybeAlign(4)));
        // The texel at indices i (before addressing); the border colour
        // where an axis gives the border.
        auto texel = [&](llvm::Value* const (&i)[3]) {
            llvm::Value* at[3];
            for (unsigned k = 0; k < 3; ++k) at[k] = parts_.Address(mode[k], false, i[k], n[k]);
            llvm::Value* out = nullptr;
            if (border) {
                out = B.CreateOr(B.CreateOr(B.CreateICmpSLT(at[0], I(0)), B.CreateICmpSLT(at[1], I(0))),
                                 B.CreateICmpSLT(at[2], I(0)));
                for (llvm::Value*& a : at) a = B.CreateSelect(out, I(0), a); // texel 0 read where the border goes
            }
            // ((z * h + y) * w + x) texels of 16 bytes: within 31 bits (ShapeSignature's bound).
            llvm::Value* off = B.CreateMul(B.CreateAdd(B.CreateMul(B.CreateAdd(B.CreateMul(at[2], n[1]), at[1]), n[0]), at[0]), I(16));
            std::vector<llvm::Value*> p;
            for (unsigned l = 0; l < W; ++l)
                p.push_back(B.CreateGEP(B.getInt8Ty(), base[l], B.CreateZExt(B.CreateExtractElement(off, uint64_t(l)), i64)));
            Vec4 t = parts_.Rgba(p);
            if (border)
                for (unsigned k = 0; k < 4; ++k) t[k] = B.CreateSelect(out, colour[k], t[k]);
            return t;
        };
        llvm::Value* f[3];
        for (unsigned k = 0; k < 3; ++k) f[k] = B.CreateFMul(c[k], B.CreateSIToFP(n[k], vf));
        auto point = [&] {
            llvm::Value* const i[3] = {parts_.FloorIndex(f[0]), parts_.FloorIndex(f[1]), parts_.FloorIndex(f[2])};
            return texel(i);
        };
        auto trilinear = [&] {
            llvm::Value *weight[3], *first[3];
            for (unsigned k = 0; k < 3; ++k) {
                llvm::Value* g = B.CreateFSub(f[k], F(0.5f));
                llvm::Value* g0 = parts_.Floor(g);
                weight[k] = B.CreateFSub(g, g0);
                first[k] = parts_.Truncate(g0);
            }
            Vec4 acc{F(0), F(0), F(0), F(0)};
            for (unsigned dz = 0; dz < 2; ++dz)
                for (unsigned dy = 0; dy < 2; ++dy)
                    for (unsigned dx = 0; dx < 2; ++dx) {
                        const unsigned d[3] = {dx, dy, dz};
                        llvm::Value* wk[3];
                        for (unsigned k = 0; k < 3; ++k) wk[k] = d[k] ? weight[k] : B.CreateFSub(F(1), weight[k]);
                        llvm::Value* wt = B.CreateFMul(B.CreateFMul(wk[0], wk[1]), wk[2]);
                        llvm::Value* const i[3] = {B.CreateAdd(first[0], I(int(dx))), B.CreateAdd(first[1], I(int(dy))),
                                                   B.CreateAdd(first[2], I(int(dz)))};
                        const Vec4 t = texel(i);
                        llvm::Value* skip = B.CreateFCmpOEQ(wt, F(0));
                        for (unsigned k = 0; k < 4; ++k)
                            acc[k] = B.CreateSelect(skip, acc[k], B.CreateFAdd(acc[k], B.CreateFMul(wt, t[k])));
                    }
            return acc;
        };
        if (auto* k = llvm::dyn_cast<llvm::ConstantInt>(linear)) return k->isOne() ? trilinear() : point();
        Vec4 a = point(), b = trilinear();
        for (unsigned k = 0; k < 4; ++k) a[k] = B.CreateSelect(linear, b[k], a[k]);
        return a;
    }

    llvm::IRBuilder<>& B;
    const unsigned W;
    llvm::Value* unit_;
    const uint32_t sig_;
    SampleParts& parts_;
    llvm::Type *f32, *i32, *i64;
    llvm::PointerType* ptr;
    llvm::FixedVectorType *vf, *vi;
    bool volume_ = false;
};

} // namespace

uint32_t ShapeSignature(const SamplerUnit& u) {
    if (u.kind == SamplerUnit::k2D || !u.levels || u.levels > 16) return kSampleCall;
    const bool volume = u.kind == SamplerUnit::kVolume;
    const unsigned faces = volume ? 1 : 6;
    for (unsigned l = 0; l < u.levels; ++l) {
        const SamplerUnit::Level& lv = u.level[l];
        const int d = volume ? lv.d : 1;
        // Every texel's offset in 31 bits, and twice a size (a mirror's period) in an int.
        if (lv.w < 1 || lv.h < 1 || d < 1 || lv.w >= (1 << 29) || lv.h >= (1 << 29) || d >= (1 << 29))
            return kSampleCall;
        const size_t slice = size_t(lv.w) * size_t(lv.h) * 16;
        if (slice >= (size_t(1) << 31) || slice * size_t(d) >= (size_t(1) << 31)) return kSampleCall;
        for (unsigned f = 0; f < faces; ++f)
            if (!lv.texels[f]) return kSampleCall;
    }
    if (!volume) return kShaped;
    return kShaped | kVolume | AxisMode(u.addressU) << kModeUShift | AxisMode(u.addressV) << kModeVShift |
           AxisMode(u.addressW) << kModeWShift;
}

std::unique_ptr<SampleShape> CreateShape(const SampleSite& site, SampleParts& parts) {
    if (site.signature == kSampleBlack || !(site.signature & kShaped)) return nullptr;
    return std::make_unique<Shape>(site, parts);
}

} // namespace mvsh::jit
#endif
