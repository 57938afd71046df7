// The compiler of decoded pixel programs into native routines. Each routine
// walks the batch's lanes in groups of the processor's vector width; inside a
// group every register component is one vector value, so temporaries never
// touch memory, swizzles and masks vanish into register moves and constants
// fold. A routine is built first for any sampler states, calling the
// device's quad and level samplers; once a run meets the states of the
// samplers it reads, it gets a routine of its own for them, the 2D units'
// texld, texldp and texldb sampled inline (shader_jit_sample.cpp).
//
// Results match the interpreter bit for bit: the same IEEE operations in the
// same order (multiplies and adds are never fused; minimum, maximum and the
// comparisons keep the interpreter's operand order, so NaNs go the same way)
// and the same library functions (exp2f, log2f, powf, sinf, cosf, called
// through names the optimiser does not know, so it neither folds nor
// replaces them).
//
// Only this file sees LLVM's headers; it is built with them where the build
// found LLVM, and as a stand-in that interprets everything where not.
#include "compat/d3dx9/shader_jit.h"

#include "compat/d3dx9/shader_tokens.h"
#include "ostrel2/core/corErrorHandler.h"

#include <cmath>
#include <cstring>
#include <mutex>

#if defined(MV_HAVE_LLVM)
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>

#include "compat/d3dx9/shader_jit_sample.h"

#include <array>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>
#endif

namespace mvsh::jit {
namespace {

constexpr const char* kSource = "d3dx9/shader_jit";

void Warn(const char* message) { COR_REPORT(kSource, corLevelWarning, "%s", message); }

} // namespace
} // namespace mvsh::jit

#if !defined(MV_HAVE_LLVM)

namespace mvsh::jit {

bool Available() {
    static std::once_flag once;
    std::call_once(once, [] {
        Warn("The shader compiler is not in this build (it was built without LLVM); shaders run on the interpreter");
    });
    return false;
}

mvd3d9::PixelProgram* CreatePixelProgram(const uint32_t*, size_t, vm::Program&) {
    Available();
    return nullptr;
}

size_t CachedRoutines() { return 0; }

bool IsCompiled(const mvd3d9::PixelProgram*) { return false; }

size_t Compilations() { return 0; }

} // namespace mvsh::jit

#else

namespace mvsh::jit {
namespace {

using namespace vm;

// What a routine's sampling calls receive besides the coordinates.
struct CallContext {
    const mvd3d9::SamplerUnit* const* samplers;
    uint32_t lanes; // lanes of the batch (quads x 4)
    uint32_t width; // lanes of a group
};

using RoutineFn = void (*)(float* ws, const float* constants, const CallContext* call, uint8_t* discard,
                           uint32_t lanes);

// ---- what compiled code calls ----

const mvd3d9::SamplerUnit* Unit(const CallContext* call, uint32_t sampler) {
    return call->samplers ? call->samplers[sampler] : nullptr;
}

// coord, grads and out hold four components of `width` lanes each (grads:
// the x then the y gradients); `base` is the group's first lane.
extern "C" void MvJitSample(const CallContext* call, uint32_t op, uint32_t sampler, uint32_t base, const float* coord,
                            const float* grads, float* out) {
    const mvd3d9::SamplerUnit* unit = Unit(call, sampler);
    const uint32_t w = call->width;
    const uint32_t end = call->lanes > base ? call->lanes - base : 0;
    const uint32_t code = op & 0xFFFF;
    const uint32_t control = op >> 16;
    if (code == kOpTexLdl || code == kOpTexLdd) {
        for (uint32_t i = 0; i < w && i < end; ++i) {
            float c[4] = {coord[i], coord[w + i], coord[2 * w + i], coord[3 * w + i]}, o[4];
            if (code == kOpTexLdl) {
                mvd3d9::SampleLevel(unit, c, c[3], o);
            } else {
                float quad[4][4], res[4][4];
                for (unsigned p = 0; p < 4; ++p)
                    for (unsigned k = 0; k < 4; ++k)
                        quad[p][k] = c[k] + ((p & 1) ? grads[k * w + i] : 0.0f) + ((p >> 1) ? grads[(4 + k) * w + i] : 0.0f);
                mvd3d9::SampleQuad(unit, quad, res, 0, false);
                std::memcpy(o, res[0], sizeof o);
            }
            for (unsigned k = 0; k < 4; ++k) out[k * w + i] = o[k];
        }
        return;
    }
    const bool projected = (control << kControlShift) & kTexLdProject;
    const bool bias = (control << kControlShift) & kTexLdBias;
    for (uint32_t q = 0; q + 4 <= w && q < end; q += 4) {
        alignas(16) float c[4][4], o[4][4];
        Transpose4(coord + q, coord + w + q, coord + 2 * w + q, coord + 3 * w + q, c[0], c[1], c[2], c[3]);
        mvd3d9::SampleQuad(unit, c, o, bias ? c[0][3] : 0.0f, projected);
        Transpose4(o[0], o[1], o[2], o[3], out + q, out + w + q, out + 2 * w + q, out + 3 * w + q);
    }
}

// The library functions the interpreter calls, under names of our own.
extern "C" float MvJitExp2(float x) { return std::exp2(x); }
extern "C" float MvJitLog2(float x) { return std::log2(x); }
extern "C" float MvJitPow(float x, float y) { return std::pow(x, y); }
extern "C" float MvJitSin(float x) { return std::sin(x); }
extern "C" float MvJitCos(float x) { return std::cos(x); }

// ---- the translation of one program ----

class Emitter {
public:
    // `signatures`: SamplerSignature of each sampler, or null for a routine
    // that calls the device's samplers whatever their states.
    Emitter(llvm::LLVMContext& ctx, llvm::Module& m, const Program& p, unsigned width, const uint32_t* signatures)
        : C(ctx), M(m), B(ctx), p_(p), W(width), sig_(signatures) {
        f32 = llvm::Type::getFloatTy(C);
        i32 = llvm::Type::getInt32Ty(C);
        i8 = llvm::Type::getInt8Ty(C);
        vf = llvm::FixedVectorType::get(f32, W);
        ptr = llvm::PointerType::get(C, 0);
    }

    // Why the program cannot be compiled, or empty.
    static std::string Refusal(const Program& p) {
        if (!p.pixel) return "vertex programs are not compiled yet";
        if (p.flow) return "flow control and predication are not compiled yet";
        for (const Op& o : p.ops) {
            for (unsigned k = 0; k < o.nsrc; ++k) {
                const Operand& s = o.src[k];
                bool sampler = (o.code == kOpTex || o.code == kOpTexLdl || o.code == kOpTexLdd) && k == 1;
                if (sampler ? s.kind != OperandKind::Sampler : s.kind != OperandKind::Slot)
                    return "relative addressing is not compiled yet";
            }
            if (!Takes(o.code)) {
                char text[96];
                std::snprintf(text, sizeof text, "instruction %u is not compiled yet", unsigned(o.code));
                return text;
            }
        }
        return {};
    }

    llvm::Function* Emit(const std::string& name) {
        auto* fty = llvm::FunctionType::get(llvm::Type::getVoidTy(C), {ptr, ptr, ptr, ptr, i32}, false);
        fn_ = llvm::Function::Create(fty, llvm::Function::ExternalLinkage, name, M);
        for (unsigned k = 0; k < 4; ++k) fn_->addParamAttr(k, llvm::Attribute::NoAlias);
        fn_->addParamAttr(1, llvm::Attribute::ReadOnly);
        ws_ = fn_->getArg(0);
        cf_ = fn_->getArg(1);
        call_ = fn_->getArg(2);
        discard_ = fn_->getArg(3);
        llvm::Value* lanes = fn_->getArg(4);

        auto* entry = llvm::BasicBlock::Create(C, "entry", fn_);
        auto* body = llvm::BasicBlock::Create(C, "group", fn_);
        auto* done = llvm::BasicBlock::Create(C, "done", fn_);
        B.SetInsertPoint(entry);
        // Constants once per run; sampling buffers once per run.
        for (const ConstUse& u : p_.consts) {
            std::array<llvm::Value*, 4> v{};
            for (unsigned k = 0; k < 4; ++k) {
                if (!(u.comps & (1u << k))) continue;
                llvm::Value* s = u.literal ? static_cast<llvm::Value*>(llvm::ConstantFP::get(f32, u.value[k]))
                                           : B.CreateLoad(f32, B.CreateConstGEP1_32(f32, cf_, u.reg * 4 + k));
                v[k] = B.CreateVectorSplat(W, s);
            }
            consts_[u.slot] = v;
        }
        coordBuf_ = B.CreateAlloca(f32, B.getInt32(4 * W));
        gradBuf_ = B.CreateAlloca(f32, B.getInt32(8 * W));
        outBuf_ = B.CreateAlloca(f32, B.getInt32(4 * W));
        B.CreateCondBr(B.CreateICmpEQ(lanes, B.getInt32(0)), done, body);

        B.SetInsertPoint(body);
        llvm::PHINode* base = B.CreatePHI(i32, 2);
        base->addIncoming(B.getInt32(0), entry);
        base_ = base;
        for (const Op& o : p_.ops) Instruction(o);
        for (unsigned t = 0; t < p_.renderTargets; ++t)
            for (unsigned c = 0; c < 4; ++c) Store(kSlotColorOut + t, c, Get(kSlotColorOut + t, c));
        if (p_.writesDepth) Store(kSlotDepth, 0, Get(kSlotDepth, 0));
        llvm::Value* next = B.CreateAdd(base, B.getInt32(W));
        base->addIncoming(next, B.GetInsertBlock());
        B.CreateCondBr(B.CreateICmpULT(next, lanes), body, done);

        B.SetInsertPoint(done);
        B.CreateRetVoid();
        return fn_;
    }

private:
    using Vec4 = std::array<llvm::Value*, 4>;

    static bool Takes(uint32_t code) {
        switch (code) {
        case kOpMov: case kOpFrc: case kOpAbs: case kOpAdd: case kOpSub: case kOpMul: case kOpMin: case kOpMax:
        case kOpSlt: case kOpSge: case kOpMad: case kOpLrp: case kOpCmp: case kOpCnd: case kOpDsx: case kOpDsy:
        case kOpRcp: case kOpRsq: case kOpExp: case kOpLog: case kOpExpP: case kOpLogP: case kOpPow:
        case kOpSinCos: case kOpDp3: case kOpDp4: case kOpDp2Add: case kOpNrm: case kOpCrs: case kOpLit:
        case kOpDst: case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: case kOpTex:
        case kOpTexLdl: case kOpTexLdd: case kOpTexKill:
            return true;
        default:
            return false;
        }
    }

    llvm::Value* Splat(float v) { return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(W), llvm::ConstantFP::get(f32, v)); }
    llvm::Value* Zero() { return Splat(0.0f); }

    llvm::Value* SlotPtr(uint32_t slot, unsigned comp) {
        llvm::Value* at = B.CreateAdd(base_, B.getInt32(slot * kSlotFloats + comp * kLanes));
        return B.CreateGEP(f32, ws_, at);
    }
    void Store(uint32_t slot, unsigned comp, llvm::Value* v) {
        B.CreateAlignedStore(v, SlotPtr(slot, comp), llvm::MaybeAlign(16));
    }

    // A register component's value now.
    llvm::Value* Get(uint32_t slot, unsigned comp) {
        auto r = regs_.find(slot);
        if (r != regs_.end() && r->second[comp]) return r->second[comp];
        auto c = consts_.find(slot);
        if (c != consts_.end()) return c->second[comp] ? c->second[comp] : Zero();
        llvm::Value* v;
        if ((slot >= kSlotInput && slot < kSlotInput + kInputCount) || slot == kSlotMisc || slot == kSlotMisc + 1)
            v = B.CreateAlignedLoad(vf, SlotPtr(slot, comp), llvm::MaybeAlign(16)); // the batch's inputs
        else
            v = Zero(); // temporaries and outputs start at zero
        regs_[slot][comp] = v;
        return v;
    }
    void Set(uint32_t slot, unsigned comp, llvm::Value* v) { regs_[slot][comp] = v; }

    llvm::Value* Call1(llvm::Intrinsic::ID id, llvm::Value* x) {
        return B.CreateUnaryIntrinsic(id, x);
    }
    // A library function lane by lane.
    llvm::Value* Library(const char* name, llvm::Value* x, llvm::Value* y = nullptr) {
        llvm::FunctionType* t = y ? llvm::FunctionType::get(f32, {f32, f32}, false) : llvm::FunctionType::get(f32, {f32}, false);
        llvm::FunctionCallee f = M.getOrInsertFunction(name, t);
        llvm::Value* r = llvm::UndefValue::get(vf);
        for (unsigned i = 0; i < W; ++i) {
            llvm::Value* xi = B.CreateExtractElement(x, uint64_t(i));
            llvm::Value* ri = y ? B.CreateCall(f, {xi, B.CreateExtractElement(y, uint64_t(i))}) : B.CreateCall(f, {xi});
            r = B.CreateInsertElement(r, ri, uint64_t(i));
        }
        return r;
    }
    llvm::Value* Select(llvm::CmpInst::Predicate pred, llvm::Value* a, llvm::Value* b, llvm::Value* t, llvm::Value* f) {
        return B.CreateSelect(B.CreateFCmp(pred, a, b), t, f);
    }

    llvm::Value* Modify(uint8_t mod, llvm::Value* s) {
        switch (mod) {
        case kSrcNeg: return B.CreateFNeg(s);
        case kSrcBias: return B.CreateFSub(s, Splat(0.5f));
        case kSrcBiasNeg: return B.CreateFSub(Splat(0.5f), s);
        case kSrcSign: return B.CreateFSub(B.CreateFMul(Splat(2.0f), s), Splat(1.0f));
        case kSrcSignNeg: return B.CreateFSub(Splat(1.0f), B.CreateFMul(Splat(2.0f), s));
        case kSrcComp: return B.CreateFSub(Splat(1.0f), s);
        case kSrcX2: return B.CreateFMul(Splat(2.0f), s);
        case kSrcX2Neg: return B.CreateFMul(Splat(-2.0f), s);
        case kSrcAbs: return Call1(llvm::Intrinsic::fabs, s);
        case kSrcAbsNeg: return B.CreateFNeg(Call1(llvm::Intrinsic::fabs, s));
        default: return s;
        }
    }

    // Source k after swizzle and modifier; components it does not read are zero.
    Vec4 Fetch(const Op& o, unsigned k) {
        const Operand& s = o.src[k];
        Vec4 v;
        for (unsigned c = 0; c < 4; ++c)
            v[c] = (o.need[k] & (1u << c)) ? Modify(s.mod, Get(s.slot, s.swz[c])) : Zero();
        return v;
    }

    void Commit(const Op& o, const Vec4& r) {
        for (unsigned c = 0; c < 4; ++c) {
            if (!(o.dst.mask & (1u << c))) continue;
            llvm::Value* v = r[c];
            if (o.dst.saturate) {
                // max(v, 0) then min(., 1), as std::max and std::min order them.
                v = Select(llvm::CmpInst::FCMP_OLT, v, Zero(), Zero(), v);
                v = Select(llvm::CmpInst::FCMP_OLT, Splat(1.0f), v, Splat(1.0f), v);
            }
            Set(o.dst.slot, c, v);
        }
    }

    llvm::Value* Shuffle(llvm::Value* x, const unsigned pattern[4]) {
        llvm::SmallVector<int, 16> m;
        for (unsigned i = 0; i < W; ++i) m.push_back(int((i & ~3u) + pattern[i & 3]));
        return B.CreateShuffleVector(x, m);
    }

    Vec4 Sample(const Op& o) {
        Vec4 a = Fetch(o, 0);
        const uint32_t sampler = o.src[1].index;
        if (o.code == kOpTex && sig_ && sampler < mvd3d9::kMaxSamplers && sig_[sampler] != kSampleCall) {
            llvm::Value* unit = nullptr;
            if (sig_[sampler] != kSampleBlack) {
                // call->samplers[sampler]
                llvm::Value* units = B.CreateAlignedLoad(ptr, call_, llvm::MaybeAlign(8));
                unit = B.CreateAlignedLoad(ptr, B.CreateConstGEP1_32(ptr, units, sampler), llvm::MaybeAlign(8));
            }
            const uint32_t control = uint32_t(o.control) << kControlShift;
            SampleSite site{B, M, W, unit, sig_[sampler], (control & kTexLdProject) != 0, (control & kTexLdBias) != 0};
            Vec4 sampled = EmitSample(site, a), r;
            for (unsigned c = 0; c < 4; ++c) r[c] = sampled[o.src[1].swz[c]];
            return r;
        }
        for (unsigned c = 0; c < 4; ++c)
            B.CreateAlignedStore(a[c], B.CreateConstGEP1_32(f32, coordBuf_, c * W), llvm::MaybeAlign(4));
        if (o.code == kOpTexLdd) {
            Vec4 dx = Fetch(o, 2), dy = Fetch(o, 3);
            for (unsigned c = 0; c < 4; ++c) {
                B.CreateAlignedStore(dx[c], B.CreateConstGEP1_32(f32, gradBuf_, c * W), llvm::MaybeAlign(4));
                B.CreateAlignedStore(dy[c], B.CreateConstGEP1_32(f32, gradBuf_, (4 + c) * W), llvm::MaybeAlign(4));
            }
        }
        auto* t = llvm::FunctionType::get(llvm::Type::getVoidTy(C), {ptr, i32, i32, i32, ptr, ptr, ptr}, false);
        llvm::FunctionCallee f = M.getOrInsertFunction("MvJitSample", t);
        B.CreateCall(f, {call_, B.getInt32(uint32_t(o.code) | uint32_t(o.control) << 16), B.getInt32(o.src[1].index),
                         base_, coordBuf_, gradBuf_, outBuf_});
        Vec4 sampled, r;
        for (unsigned c = 0; c < 4; ++c)
            sampled[c] = B.CreateAlignedLoad(vf, B.CreateConstGEP1_32(f32, outBuf_, c * W), llvm::MaybeAlign(4));
        for (unsigned c = 0; c < 4; ++c) r[c] = sampled[o.src[1].swz[c]];
        return r;
    }

    void Instruction(const Op& o) {
        using P = llvm::CmpInst::Predicate;
        Vec4 r{Zero(), Zero(), Zero(), Zero()};
        auto each = [&](unsigned n, auto f) {
            Vec4 a = Fetch(o, 0), b = n > 1 ? Fetch(o, 1) : a, e = n > 2 ? Fetch(o, 2) : a;
            for (unsigned c = 0; c < 4; ++c)
                if (o.dst.mask & (1u << c)) r[c] = f(a[c], b[c], e[c]);
        };
        auto replicate = [&](llvm::Value* t) { r = {t, t, t, t}; };
        switch (o.code) {
        case kOpMov: each(1, [&](auto x, auto, auto) { return x; }); break;
        case kOpFrc: each(1, [&](auto x, auto, auto) { return B.CreateFSub(x, Call1(llvm::Intrinsic::floor, x)); }); break;
        case kOpAbs: each(1, [&](auto x, auto, auto) { return Call1(llvm::Intrinsic::fabs, x); }); break;
        case kOpAdd: each(2, [&](auto x, auto y, auto) { return B.CreateFAdd(x, y); }); break;
        case kOpSub: each(2, [&](auto x, auto y, auto) { return B.CreateFSub(x, y); }); break;
        case kOpMul: each(2, [&](auto x, auto y, auto) { return B.CreateFMul(x, y); }); break;
        case kOpMin: each(2, [&](auto x, auto y, auto) { return Select(P::FCMP_OLT, x, y, x, y); }); break;
        case kOpMax: each(2, [&](auto x, auto y, auto) { return Select(P::FCMP_OGE, x, y, x, y); }); break;
        case kOpSlt: each(2, [&](auto x, auto y, auto) { return Select(P::FCMP_OLT, x, y, Splat(1), Zero()); }); break;
        case kOpSge: each(2, [&](auto x, auto y, auto) { return Select(P::FCMP_OGE, x, y, Splat(1), Zero()); }); break;
        case kOpMad: each(3, [&](auto x, auto y, auto z) { return B.CreateFAdd(B.CreateFMul(x, y), z); }); break;
        case kOpLrp:
            each(3, [&](auto x, auto y, auto z) { return B.CreateFAdd(B.CreateFMul(x, B.CreateFSub(y, z)), z); });
            break;
        case kOpCmp: each(3, [&](auto x, auto y, auto z) { return Select(P::FCMP_OGE, x, Zero(), y, z); }); break;
        case kOpCnd: each(3, [&](auto x, auto y, auto z) { return Select(P::FCMP_OGT, x, Splat(0.5f), y, z); }); break;
        case kOpDsx: {
            static const unsigned hi[4] = {1, 1, 3, 3}, lo[4] = {0, 0, 2, 2};
            each(1, [&](auto x, auto, auto) { return B.CreateFSub(Shuffle(x, hi), Shuffle(x, lo)); });
            break;
        }
        case kOpDsy: {
            static const unsigned hi[4] = {2, 3, 2, 3}, lo[4] = {0, 1, 0, 1};
            each(1, [&](auto x, auto, auto) { return B.CreateFSub(Shuffle(x, hi), Shuffle(x, lo)); });
            break;
        }
        case kOpRcp: replicate(B.CreateFDiv(Splat(1), Fetch(o, 0)[3])); break;
        case kOpRsq:
            replicate(B.CreateFDiv(Splat(1), Call1(llvm::Intrinsic::sqrt, Call1(llvm::Intrinsic::fabs, Fetch(o, 0)[3]))));
            break;
        case kOpExp: case kOpExpP: replicate(Library("MvJitExp2", Fetch(o, 0)[3])); break;
        case kOpLog: case kOpLogP: {
            llvm::Value* x = Fetch(o, 0)[3];
            llvm::Value* l = Library("MvJitLog2", Call1(llvm::Intrinsic::fabs, x));
            replicate(Select(P::FCMP_OEQ, x, Zero(), Splat(-INFINITY), l));
            break;
        }
        case kOpPow: {
            llvm::Value* x = Fetch(o, 0)[3];
            llvm::Value* y = Fetch(o, 1)[3];
            replicate(Library("MvJitPow", Call1(llvm::Intrinsic::fabs, x), y));
            break;
        }
        case kOpSinCos: {
            llvm::Value* x = Fetch(o, 0)[3];
            if (o.dst.mask & 1) r[0] = Library("MvJitCos", x);
            if (o.dst.mask & 2) r[1] = Library("MvJitSin", x);
            break;
        }
        case kOpDp3: case kOpDp4: {
            Vec4 a = Fetch(o, 0), b = Fetch(o, 1);
            llvm::Value* t = B.CreateFAdd(B.CreateFAdd(B.CreateFMul(a[0], b[0]), B.CreateFMul(a[1], b[1])), B.CreateFMul(a[2], b[2]));
            if (o.code == kOpDp4) t = B.CreateFAdd(t, B.CreateFMul(a[3], b[3]));
            replicate(t);
            break;
        }
        case kOpDp2Add: {
            Vec4 a = Fetch(o, 0), b = Fetch(o, 1), e = Fetch(o, 2);
            replicate(B.CreateFAdd(B.CreateFAdd(B.CreateFMul(a[0], b[0]), B.CreateFMul(a[1], b[1])), e[0]));
            break;
        }
        case kOpNrm: {
            Vec4 a = Fetch(o, 0);
            llvm::Value* t = B.CreateFAdd(B.CreateFAdd(B.CreateFMul(a[0], a[0]), B.CreateFMul(a[1], a[1])), B.CreateFMul(a[2], a[2]));
            llvm::Value* inv = B.CreateFDiv(Splat(1), Call1(llvm::Intrinsic::sqrt, t));
            inv = Select(P::FCMP_OGT, t, Zero(), inv, Zero()); // a zero vector normalises to zero
            for (unsigned c = 0; c < 4; ++c) r[c] = B.CreateFMul(a[c], inv);
            break;
        }
        case kOpCrs: {
            Vec4 a = Fetch(o, 0), b = Fetch(o, 1);
            r[0] = B.CreateFSub(B.CreateFMul(a[1], b[2]), B.CreateFMul(a[2], b[1]));
            r[1] = B.CreateFSub(B.CreateFMul(a[2], b[0]), B.CreateFMul(a[0], b[2]));
            r[2] = B.CreateFSub(B.CreateFMul(a[0], b[1]), B.CreateFMul(a[1], b[0]));
            break;
        }
        case kOpLit: {
            Vec4 a = Fetch(o, 0);
            llvm::Value *x = a[0], *y = a[1];
            // std::clamp(w, -128, 128): NaN stays NaN.
            llvm::Value* w = Select(P::FCMP_OLT, a[3], Splat(-128), Splat(-128), a[3]);
            w = Select(P::FCMP_OLT, Splat(128), w, Splat(128), w);
            llvm::Value* xPos = B.CreateFCmp(P::FCMP_OGT, x, Zero());
            llvm::Value* yPos = B.CreateFCmp(P::FCMP_OGT, y, Zero());
            r[0] = Splat(1);
            r[1] = B.CreateSelect(xPos, x, Zero());
            r[2] = B.CreateSelect(B.CreateAnd(xPos, yPos), Library("MvJitPow", y, w), Zero());
            r[3] = Splat(1);
            break;
        }
        case kOpDst: {
            Vec4 a = Fetch(o, 0), b = Fetch(o, 1);
            r = {Splat(1), B.CreateFMul(a[1], b[1]), a[2], b[3]};
            break;
        }
        case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: {
            Vec4 a = Fetch(o, 0);
            bool four = o.code == kOpM4x4 || o.code == kOpM4x3;
            for (unsigned row = 0; row + 1 < o.nsrc; ++row) {
                if (!(o.dst.mask & (1u << row))) continue;
                Vec4 b = Fetch(o, 1 + row);
                llvm::Value* t = B.CreateFAdd(B.CreateFAdd(B.CreateFMul(a[0], b[0]), B.CreateFMul(a[1], b[1])), B.CreateFMul(a[2], b[2]));
                if (four) t = B.CreateFAdd(t, B.CreateFMul(a[3], b[3]));
                r[row] = t;
            }
            break;
        }
        case kOpTex: case kOpTexLdl: case kOpTexLdd: r = Sample(o); break;
        case kOpTexKill: {
            llvm::Value* kill = nullptr;
            for (unsigned c = 0; c < 4; ++c) {
                if (!(o.need[0] & (1u << c))) continue;
                llvm::Value* k = B.CreateFCmp(P::FCMP_OLT, Get(o.src[0].slot, c), Zero());
                kill = kill ? B.CreateOr(kill, k) : k;
            }
            if (!kill) return;
            auto* vb = llvm::FixedVectorType::get(i8, W);
            llvm::Value* at = B.CreateGEP(i8, discard_, base_);
            llvm::Value* old = B.CreateAlignedLoad(vb, at, llvm::MaybeAlign(1));
            B.CreateAlignedStore(B.CreateOr(old, B.CreateZExt(kill, vb)), at, llvm::MaybeAlign(1));
            return;
        }
        default:
            return;
        }
        Commit(o, r);
    }

    llvm::LLVMContext& C;
    llvm::Module& M;
    llvm::IRBuilder<> B;
    const Program& p_;
    const unsigned W;
    const uint32_t* sig_;
    llvm::Type *f32, *i32, *i8;
    llvm::FixedVectorType* vf;
    llvm::PointerType* ptr;
    llvm::Function* fn_ = nullptr;
    llvm::Value *ws_ = nullptr, *cf_ = nullptr, *call_ = nullptr, *discard_ = nullptr, *base_ = nullptr;
    llvm::Value *coordBuf_ = nullptr, *gradBuf_ = nullptr, *outBuf_ = nullptr;
    std::map<uint32_t, Vec4> regs_, consts_;
};

// ---- the compiler, its routines and their cache ----

struct Routine;

class Compiler {
public:
    static Compiler& Instance() {
        // Never destroyed: routines may still be released while the process ends.
        static Compiler* const c = new Compiler;
        return *c;
    }
    bool Ok() const { return jit_ != nullptr; }

    // Guards the JIT and the cache; recursive, since dropping a cached
    // routine while holding it releases the routine's code.
    std::recursive_mutex mutex;

    unsigned Width() const { return width_; }

    // Compiles under `mutex`; the function's address, or 0 with `why`.
    RoutineFn Compile(const Program& p, const uint32_t* signatures, llvm::orc::ResourceTrackerSP* tracker,
                      std::string* why) {
        auto ctx = std::make_unique<llvm::LLVMContext>();
        auto mod = std::make_unique<llvm::Module>("mvshader", *ctx);
        mod->setDataLayout(jit_->getDataLayout());
        mod->setTargetTriple(tm_->getTargetTriple().str());
        char name[32];
        std::snprintf(name, sizeof name, "mvps%u", unsigned(++serial_));
        Emitter e(*ctx, *mod, p, width_, signatures);
        llvm::Function* f = e.Emit(name);
        f->addFnAttr("target-cpu", tm_->getTargetCPU());
        f->addFnAttr("target-features", tm_->getTargetFeatureString());
        std::string verify;
        llvm::raw_string_ostream vs(verify);
        if (llvm::verifyModule(*mod, &vs)) {
            *why = "the compiler made an invalid routine: " + vs.str();
            return nullptr;
        }
        Optimise(*mod);
        *tracker = jit_->getMainJITDylib().createResourceTracker();
        if (llvm::Error err = jit_->addIRModule(*tracker, llvm::orc::ThreadSafeModule(std::move(mod), std::move(ctx)))) {
            *why = "the JIT refused the routine: " + llvm::toString(std::move(err));
            return nullptr;
        }
        auto addr = jit_->lookup(name);
        if (!addr) {
            *why = "the routine was not found: " + llvm::toString(addr.takeError());
            llvm::consumeError((*tracker)->remove());
            return nullptr;
        }
        return addr->toPtr<RoutineFn>();
    }

    std::string startFailure;

private:
    Compiler() {
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
        auto jtmb = llvm::orc::JITTargetMachineBuilder::detectHost();
        if (!jtmb) {
            startFailure = llvm::toString(jtmb.takeError());
            return;
        }
        jtmb->setCodeGenOptLevel(llvm::CodeGenOpt::Aggressive);
        jtmb->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict; // no fused multiply-adds: pixels must not change
        auto tm = jtmb->createTargetMachine();
        if (!tm) {
            startFailure = llvm::toString(tm.takeError());
            return;
        }
        tm_ = std::move(*tm);
        auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(*jtmb).create();
        if (!jit) {
            startFailure = llvm::toString(jit.takeError());
            return;
        }
        llvm::orc::JITDylib& lib = (*jit)->getMainJITDylib();
        llvm::orc::SymbolMap symbols;
        auto add = [&](const char* n, auto* f) {
            symbols[(*jit)->mangleAndIntern(n)] = llvm::JITEvaluatedSymbol(
                llvm::pointerToJITTargetAddress(f), llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable);
        };
        add("MvJitSample", &MvJitSample);
        add("MvJitExp2", &MvJitExp2);
        add("MvJitLog2", &MvJitLog2);
        add("MvJitPow", &MvJitPow);
        add("MvJitSin", &MvJitSin);
        add("MvJitCos", &MvJitCos);
        if (llvm::Error err = lib.define(llvm::orc::absoluteSymbols(std::move(symbols)))) {
            startFailure = llvm::toString(std::move(err));
            return;
        }
        // What code generation itself may call (memset, memcpy).
        auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(
            (*jit)->getDataLayout().getGlobalPrefix());
        if (!process) {
            startFailure = llvm::toString(process.takeError());
            return;
        }
        lib.addGenerator(std::move(*process));
        llvm::StringMap<bool> features;
        llvm::sys::getHostCPUFeatures(features);
        width_ = features.lookup("avx512f") ? 16 : features.lookup("avx") ? 8 : 4;
        jit_ = std::move(*jit);
    }

    void Optimise(llvm::Module& m) {
        llvm::LoopAnalysisManager lam;
        llvm::FunctionAnalysisManager fam;
        llvm::CGSCCAnalysisManager cgam;
        llvm::ModuleAnalysisManager mam;
        llvm::PassBuilder pb(tm_.get());
        pb.registerModuleAnalyses(mam);
        pb.registerCGSCCAnalyses(cgam);
        pb.registerFunctionAnalyses(fam);
        pb.registerLoopAnalyses(lam);
        pb.crossRegisterProxies(lam, fam, cgam, mam);
        llvm::ModulePassManager mpm = pb.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2);
        mpm.run(m, mam);
    }

    std::unique_ptr<llvm::TargetMachine> tm_;
    std::unique_ptr<llvm::orc::LLJIT> jit_;
    unsigned width_ = 4;
    uint64_t serial_ = 0;
};

struct Routine {
    RoutineFn fn = nullptr;
    llvm::orc::ResourceTrackerSP tracker;
    ~Routine() {
        if (!tracker) return;
        std::lock_guard<std::recursive_mutex> lock(Compiler::Instance().mutex);
        llvm::consumeError(tracker->remove());
    }
};

// Routines by program tokens, and by tokens and sampler states. A refusal is
// kept as well (a null routine), so a program's WARNING is given once however
// often it is created.
class Cache {
public:
    struct Entry {
        std::shared_ptr<const Routine> routine;
        std::list<std::vector<uint32_t>>::iterator use;
    };
    // Under the compiler's mutex.
    Entry* Find(const std::vector<uint32_t>& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second.use);
        return &it->second;
    }
    void Put(std::vector<uint32_t> key, std::shared_ptr<const Routine> r) {
        while (map_.size() >= kCacheRoutines && !order_.empty()) {
            map_.erase(order_.back());
            order_.pop_back();
        }
        order_.push_front(key);
        map_[std::move(key)] = Entry{std::move(r), order_.begin()};
    }
    size_t Size() const { return map_.size(); }

private:
    std::map<std::vector<uint32_t>, Entry> map_;
    std::list<std::vector<uint32_t>> order_; // most recently used first
};

size_t gCompilations = 0; // under the compiler's mutex

Cache& TheCache() {
    static Cache* const c = new Cache;
    return *c;
}

// The first word of a key for a program's routine for given sampler states
// (no token stream starts with it), then the tokens and the states.
constexpr uint32_t kStatesKey = 0xFFFFFFFFu;
using Signatures = std::array<uint32_t, mvd3d9::kMaxSamplers>;

// The routine of program `p` for the sampler states `sig`, from the cache or
// compiled now; null where it was refused (the program's first routine then
// serves).
std::shared_ptr<const Routine> StatesRoutine(const Program& p, const std::vector<uint32_t>& tokens,
                                             const Signatures& sig) {
    Compiler& c = Compiler::Instance();
    std::vector<uint32_t> key;
    key.reserve(1 + tokens.size() + sig.size());
    key.push_back(kStatesKey);
    key.insert(key.end(), tokens.begin(), tokens.end());
    key.insert(key.end(), sig.begin(), sig.end());
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    if (Cache::Entry* e = TheCache().Find(key)) return e->routine;
    auto r = std::make_shared<Routine>();
    std::string why;
    r->fn = c.Compile(p, sig.data(), &r->tracker, &why);
    if (!r->fn) {
        r.reset();
        char text[corMessageBufferSize];
        std::snprintf(text, sizeof text,
                      "A pixel program (%zu tokens) samples through the device's samplers for these sampler states: %s",
                      tokens.size(), why.c_str());
        Warn(text);
    }
    TheCache().Put(std::move(key), r);
    return r;
}

class CompiledPixelProgram final : public mvd3d9::PixelProgram {
public:
    CompiledPixelProgram(Program&& p, std::vector<uint32_t> tokens, std::shared_ptr<const Routine> r, unsigned width)
        : p_(std::move(p)), tokens_(std::move(tokens)), r_(std::move(r)), width_(width) {
        for (const Op& o : p_.ops)
            if (o.code == kOpTex && o.src[1].index < mvd3d9::kMaxSamplers) sampled_ |= 1u << o.src[1].index;
    }
    unsigned InputMask() const override { return p_.inputMask; }
    unsigned ExtraSemantic(unsigned n) const override {
        return n < p_.extraSemantics.size() ? p_.extraSemantics[n] : mvd3d9::kNoSemantic;
    }
    bool WritesDepth() const override { return p_.writesDepth; }
    bool Discards() const override { return p_.discards; }
    unsigned RenderTargetCount() const override { return p_.renderTargets; }
    void Run(const mvd3d9::ShaderConstants& c, const mvd3d9::SamplerUnit* const* samplers,
             const mvd3d9::PixelBatch& b, mvd3d9::PixelOutput (*out)[4]) const override {
        float* ws = Workspace(p_.slotCount);
        if (!ws) return;
        unsigned quads = b.quads < mvd3d9::kBatchQuads ? b.quads : mvd3d9::kBatchQuads;
        LoadPixelInputs(p_, ws, b);
        static const float zero[mvd3d9::kVertexConstantsF][4] = {};
        alignas(64) uint8_t discard[kLanes] = {};
        CallContext call{samplers, quads * 4, width_};
        RoutineFor(samplers)(ws, c.f ? &c.f[0][0] : &zero[0][0], &call, discard, quads * 4);
        StorePixelOutputs(p_, ws, discard, b, out);
    }

private:
    // Routines for the sampler states runs met, published once whole: a run
    // reads `count_` entries without a lock.
    struct Variant {
        Signatures sig{};
        std::shared_ptr<const Routine> routine; // null: refused, the first routine serves
    };
    static constexpr unsigned kVariants = 8;

    RoutineFn RoutineFor(const mvd3d9::SamplerUnit* const* samplers) const {
        if (!sampled_) return r_->fn;
        Signatures sig{};
        bool inline_ = false;
        for (unsigned s = 0; s < mvd3d9::kMaxSamplers; ++s) {
            if (!(sampled_ & (1u << s))) continue;
            sig[s] = SamplerSignature(samplers ? samplers[s] : nullptr);
            inline_ = inline_ || sig[s] != kSampleCall;
        }
        if (!inline_) return r_->fn;
        if (const Variant* v = FindVariant(sig, count_.load(std::memory_order_acquire)))
            return v->routine ? v->routine->fn : r_->fn;
        std::lock_guard<std::mutex> lock(build_);
        const unsigned n = count_.load(std::memory_order_relaxed);
        if (const Variant* v = FindVariant(sig, n)) return v->routine ? v->routine->fn : r_->fn;
        // A program whose samplers keep changing states past the table's
        // size runs its first routine for the others.
        if (n == kVariants) return r_->fn;
        variants_[n].sig = sig;
        variants_[n].routine = StatesRoutine(p_, tokens_, sig);
        count_.store(n + 1, std::memory_order_release);
        return variants_[n].routine ? variants_[n].routine->fn : r_->fn;
    }
    const Variant* FindVariant(const Signatures& sig, unsigned n) const {
        for (unsigned k = 0; k < n; ++k)
            if (variants_[k].sig == sig) return &variants_[k];
        return nullptr;
    }

    Program p_;
    std::vector<uint32_t> tokens_;
    std::shared_ptr<const Routine> r_;
    unsigned width_;
    uint32_t sampled_ = 0; // samplers that texld, texldp and texldb read
    mutable std::mutex build_;
    mutable std::array<Variant, kVariants> variants_;
    mutable std::atomic<unsigned> count_{0};
};

} // namespace

bool Available() {
    Compiler& c = Compiler::Instance();
    static std::once_flag once;
    if (!c.Ok())
        std::call_once(once, [&c] {
            char text[corMessageBufferSize];
            std::snprintf(text, sizeof text, "The shader compiler could not start (%s); shaders run on the interpreter",
                          c.startFailure.c_str());
            Warn(text);
        });
    return c.Ok();
}

mvd3d9::PixelProgram* CreatePixelProgram(const uint32_t* tokens, size_t count, vm::Program& p) {
    if (!Available()) return nullptr;
    Compiler* c = &Compiler::Instance();
    std::vector<uint32_t> key(tokens, tokens + count);
    std::shared_ptr<const Routine> routine;
    {
        std::lock_guard<std::recursive_mutex> lock(c->mutex);
        if (Cache::Entry* e = TheCache().Find(key)) {
            routine = e->routine;
        } else {
            ++gCompilations;
            std::string why = Emitter::Refusal(p);
            auto r = std::make_shared<Routine>();
            if (why.empty()) r->fn = c->Compile(p, nullptr, &r->tracker, &why);
            if (!r->fn) {
                r.reset();
                char text[corMessageBufferSize];
                std::snprintf(text, sizeof text, "A pixel program (%zu tokens) runs on the interpreter: %s", count,
                              why.c_str());
                Warn(text);
            }
            routine = r;
            TheCache().Put(std::move(key), r);
        }
    }
    if (!routine) return nullptr;
    return new CompiledPixelProgram(std::move(p), std::vector<uint32_t>(tokens, tokens + count), std::move(routine),
                                    c->Width());
}

bool IsCompiled(const mvd3d9::PixelProgram* p) { return dynamic_cast<const CompiledPixelProgram*>(p) != nullptr; }

size_t Compilations() {
    Compiler& c = Compiler::Instance();
    if (!c.Ok()) return 0;
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    return gCompilations;
}

size_t CachedRoutines() {
    Compiler& c = Compiler::Instance();
    if (!c.Ok()) return 0;
    std::lock_guard<std::recursive_mutex> lock(c.mutex);
    return TheCache().Size();
}

} // namespace mvsh::jit

#endif
