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
// comparisons keep the interpreter's operand order, so NaNs go the same way).
// exp, log, pow, sincos and lit's power are shader_float_math.h's functions,
// emitted in the lanes; only a sine or cosine of an argument beyond
// fmath::kTrigLimit calls the library, through names the optimiser does not
// know, so it neither folds nor replaces them.
//
// This file and the sampling's are the module mvshaderjit.so, built where
// the build found LLVM (shader_jit_module.cpp is its boundary).
#include "compat/d3dx9/shader_jit.h"

#include "compat/d3dx9/shader_tokens.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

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

#include "compat/d3dx9/shader_float_math.h"
#include "compat/d3dx9/shader_jit_sample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mvsh::jit {
namespace {

constexpr const char* kSource = "d3dx9/shader_jit";

void Warn(const char* message) { COR_REPORT(kSource, corLevelWarning, "%s", message); }

} // namespace
} // namespace mvsh::jit

namespace mvsh::jit {
namespace {

using namespace vm;

// What a routine's sampling calls receive besides the coordinates.
struct CallContext {
    const mvd3d9::SamplerUnit* const* samplers;
    uint32_t lanes; // lanes of the batch (quads x 4)
    uint32_t width; // lanes of a group
    const int (*ints)[4]; // the integer and boolean constants flow control reads (never null)
    const BOOL* bools;
    // A pixel routine's batch, read in place: varyings and positions by
    // lane (quad x 4 + pixel), vFace's value. (Its outputs come as the
    // routine's first argument, in the workspace's place: no other pointer
    // reaches them, so what the routine reads of the units and constants
    // stays out of its loop.)
    // Its varyings come from `planes` where set (PixelBatch::planes), else
    // from `varyings`.
    const float* varyings;
    const float* pos;
    const float* planes;
    float face;
};

// `ws`: the registers' workspace, or a direct pixel routine's outputs (the
// batch's PixelOutput array).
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

// Library functions under names of our own: the sampling's level of detail
// (the device's samplers take log2f), and the sine and cosine of arguments
// beyond fmath::kTrigLimit.
extern "C" float MvJitLog2(float x) { return std::log2(x); }
extern "C" float MvJitSin(float x) { return std::sin(x); }
extern "C" float MvJitCos(float x) { return std::cos(x); }

// The lane operations of shader_float_math.h as vector code: the
// interpreter's operations on every lane of a group at once.
struct VectorLanes {
    using F = llvm::Value*;
    using D = llvm::Value*;
    using I = llvm::Value*;
    using M = llvm::Value*;
    llvm::IRBuilder<>& B;
    unsigned W;
    llvm::Type* Doubles() { return llvm::FixedVectorType::get(B.getDoubleTy(), W); }
    llvm::Type* Floats() { return llvm::FixedVectorType::get(B.getFloatTy(), W); }
    llvm::Type* Ints() { return llvm::FixedVectorType::get(B.getInt64Ty(), W); }
    D Num(double v) { return llvm::ConstantFP::get(Doubles(), v); }
    I Int(int64_t v) { return llvm::ConstantInt::get(Ints(), uint64_t(v)); }
    D Widen(F x) { return B.CreateFPExt(x, Doubles()); }
    F Narrow(D x) { return B.CreateFPTrunc(x, Floats()); }
    D Add(D x, D y) { return B.CreateFAdd(x, y); }
    D Sub(D x, D y) { return B.CreateFSub(x, y); }
    D Mul(D x, D y) { return B.CreateFMul(x, y); }
    D Div(D x, D y) { return B.CreateFDiv(x, y); }
    D Neg(D x) { return B.CreateFNeg(x); }
    M Lt(D x, D y) { return B.CreateFCmpOLT(x, y); }
    M Eq(D x, D y) { return B.CreateFCmpOEQ(x, y); }
    M Or(M x, M y) { return B.CreateOr(x, y); }
    M Bit(I x, int64_t bits) { return B.CreateICmpNE(B.CreateAnd(x, Int(bits)), Int(0)); }
    D Sel(M m, D x, D y) { return B.CreateSelect(m, x, y); }
    I Bits(D x) { return B.CreateBitCast(x, Ints()); }
    D Real(I x) { return B.CreateBitCast(x, Doubles()); }
    I IAdd(I x, I y) { return B.CreateAdd(x, y); }
    I ISub(I x, I y) { return B.CreateSub(x, y); }
    I IAnd(I x, I y) { return B.CreateAnd(x, y); }
    I Shl(I x, unsigned n) { return B.CreateShl(x, Int(n)); }
    I LShr(I x, unsigned n) { return B.CreateLShr(x, Int(n)); }
};

// ---- the translation of one program ----

// Whether a program's routine reads its pixel batch and writes the batch's
// outputs itself: pixel programs whose input registers are all named
// outright (v[aL + n] reads the workspace the batch is copied to).
bool Direct(const Program& p) {
    if (!p.pixel) return false;
    for (const Op& o : p.ops)
        for (unsigned k = 0; k < o.nsrc; ++k)
            if (o.src[k].kind == OperandKind::InputRel) return false;
    return true;
}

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
        for (const Op& o : p.ops) {
            for (unsigned k = 0; k < o.nsrc && !IsFlow(o.code); ++k) {
                const Operand& s = o.src[k];
                bool sampler = (o.code == kOpTex || o.code == kOpTexLdl || o.code == kOpTexLdd) && k == 1;
                bool value = s.kind == OperandKind::Slot || s.kind == OperandKind::ConstRel ||
                             s.kind == OperandKind::InputRel;
                if (sampler ? s.kind != OperandKind::Sampler : !value) {
                    char text[96];
                    std::snprintf(text, sizeof text, "instruction %u reads a register kind it does not take",
                                  unsigned(o.code));
                    return text;
                }
            }
            if (!Takes(o.code)) {
                char text[96];
                std::snprintf(text, sizeof text, "instruction %u is not compiled yet", unsigned(o.code));
                return text;
            }
        }
        if (Masked(p)) return FlowRefusal(p);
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
        entry_ = entry;
        mem_ = Masked(p_);
        direct_ = Direct(p_);
        if (direct_) DirectEntry();
        if (mem_) FlowEntry();
        B.CreateCondBr(B.CreateICmpEQ(lanes, B.getInt32(0)), done, body);

        B.SetInsertPoint(body);
        llvm::PHINode* base = B.CreatePHI(i32, 2);
        base->addIncoming(B.getInt32(0), entry);
        base_ = base;
        group_ = body;
        if (direct_) {
            // The group's head: its quads, then the batch's loads as reads
            // first need them; the varyings from the planes or the rows,
            // as the run has them, joined before the work.
            QuadLanes(lanes);
            llvm::BasicBlock* fromPlanes = Block("planes");
            llvm::BasicBlock* fromRows = Block("rows");
            llvm::BasicBlock* read = Block("read");
            llvm::BasicBlock* work = Block("work");
            headEnd_ = B.CreateCondBr(B.CreateIsNotNull(planes_), fromPlanes, fromRows);
            B.SetInsertPoint(fromPlanes);
            planesEnd_ = B.CreateBr(read);
            B.SetInsertPoint(fromRows);
            rowsEnd_ = B.CreateBr(read);
            B.SetInsertPoint(read);
            B.CreateBr(work);
            read_ = read;
            B.SetInsertPoint(work);
        }
        if (mem_) {
            FlowGroup(lanes);
            Walk(0);
        } else {
            for (const Op& o : p_.ops) Instruction(o);
        }
        if (direct_) {
            StoreOutputs(lanes);
        } else {
            for (unsigned t = 0; t < p_.renderTargets && p_.pixel; ++t)
                for (unsigned c = 0; c < 4; ++c) Store(kSlotColorOut + t, c, Get(kSlotColorOut + t, c));
            if (p_.writesDepth) Store(kSlotDepth, 0, Get(kSlotDepth, 0));
        }
        for (size_t k = 0; k < p_.outputs.size(); ++k) {
            const OutCopy& o = p_.outputs[k];
            bool first = true; // an output component copied to two places is stored once
            for (size_t j = 0; j < k; ++j) first &= !(p_.outputs[j].slot == o.slot && p_.outputs[j].comp == o.comp);
            if (first) Store(o.slot, o.comp, Get(o.slot, o.comp));
        }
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
        case kOpTexLdl: case kOpTexLdd: case kOpTexKill: case kOpMova: case kOpSgn: case kOpSetP:
            return true;
        default:
            return IsFlow(code);
        }
    }

    static bool IsFlow(uint32_t code) {
        switch (code) {
        case kOpIf: case kOpIfc: case kOpElse: case kOpEndIf: case kOpLoop: case kOpEndLoop: case kOpRep:
        case kOpEndRep: case kOpBreak: case kOpBreakc: case kOpBreakP: case kOpCall: case kOpCallNz: case kOpLabel:
        case kOpRet:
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
        if (mem_) return FlowGet(slot, comp);
        auto r = regs_.find(slot);
        if (r != regs_.end() && r->second[comp]) return r->second[comp];
        auto c = consts_.find(slot);
        if (c != consts_.end()) return c->second[comp] ? c->second[comp] : Zero();
        llvm::Value* v;
        if ((slot >= kSlotInput && slot < kSlotInput + kInputCount) || slot == kSlotMisc || slot == kSlotMisc + 1)
            v = direct_ ? Input(slot, comp) // the batch's inputs
                        : B.CreateAlignedLoad(vf, SlotPtr(slot, comp), llvm::MaybeAlign(16));
        else
            v = Zero(); // temporaries and outputs start at zero
        regs_[slot][comp] = v;
        return v;
    }
    void Set(uint32_t slot, unsigned comp, llvm::Value* v) {
        if (mem_) B.CreateStore(v, Cell(slot, comp));
        else regs_[slot][comp] = v;
    }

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
    // sin and cos of every lane; a group with a lane at or beyond
    // fmath::kTrigLimit (finite) takes the library's for those lanes, as the
    // interpreter does.
    void SinCos(llvm::Value* x, llvm::Value** sine, llvm::Value** cosine) {
        llvm::Value *s, *c;
        fmath::SinCos(lanes_, x, s, c);
        llvm::Value* a = Call1(llvm::Intrinsic::fabs, x);
        llvm::Value* big = B.CreateAnd(B.CreateFCmpOGE(a, Splat(fmath::kTrigLimit)), B.CreateFCmpOLE(a, Splat(0x1.fffffep127f)));
        llvm::BasicBlock* from = B.GetInsertBlock();
        auto* slow = llvm::BasicBlock::Create(C, "trig_library", fn_);
        auto* join = llvm::BasicBlock::Create(C, "trig_done", fn_);
        B.CreateCondBr(B.CreateOrReduce(big), slow, join);
        B.SetInsertPoint(slow);
        llvm::Value* ls = sine ? B.CreateSelect(big, Library("MvJitSin", x), s) : s;
        llvm::Value* lc = cosine ? B.CreateSelect(big, Library("MvJitCos", x), c) : c;
        llvm::BasicBlock* slowEnd = B.GetInsertBlock();
        B.CreateBr(join);
        B.SetInsertPoint(join);
        auto merge = [&](llvm::Value* fast, llvm::Value* library) {
            llvm::PHINode* v = B.CreatePHI(vf, 2);
            v->addIncoming(fast, from);
            v->addIncoming(library, slowEnd);
            return v;
        };
        if (sine) *sine = merge(s, ls);
        if (cosine) *cosine = merge(c, lc);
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
            v[c] = (o.need[k] & (1u << c)) ? Modify(s.mod, Read(s, s.swz[c])) : Zero();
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
            if (llvm::Value* on = mem_ ? WriteMask(o, c) : nullptr) v = B.CreateSelect(on, v, Get(o.dst.slot, c));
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
        const bool inlined = o.code == kOpTex || o.code == kOpTexLdl || o.code == kOpTexLdd;
        if (inlined && sig_ && sampler < mvd3d9::kMaxSamplers && sig_[sampler] != kSampleCall) {
            llvm::Value* unit = nullptr;
            if (sig_[sampler] != kSampleBlack) {
                // call->samplers[sampler]
                llvm::Value* units = B.CreateAlignedLoad(ptr, call_, llvm::MaybeAlign(8));
                unit = B.CreateAlignedLoad(ptr, B.CreateConstGEP1_32(ptr, units, sampler), llvm::MaybeAlign(8));
            }
            const uint32_t control = uint32_t(o.control) << kControlShift;
            SampleSite site{B, M, W, unit, sig_[sampler], (control & kTexLdProject) != 0, (control & kTexLdBias) != 0};
            if (o.code == kOpTexLdl) {
                site.kind = SampleSite::kLevel;
                site.projected = site.bias = false;
            } else if (o.code == kOpTexLdd) {
                site.kind = SampleSite::kGrad;
                site.projected = site.bias = false;
                site.dx = Fetch(o, 2);
                site.dy = Fetch(o, 3);
            }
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
        case kOpMov:
            if (o.dst.slot == kSlotAddr && o.dst.kind == DestKind::Slot)
                each(1, [&](auto x, auto, auto) { return AddressValue(Call1(llvm::Intrinsic::floor, x)); });
            else
                each(1, [&](auto x, auto, auto) { return x; });
            break;
        case kOpMova:
            each(1, [&](auto x, auto, auto) {
                return AddressValue(Call1(llvm::Intrinsic::floor, B.CreateFAdd(x, Splat(0.5f))));
            });
            break;
        case kOpSgn:
            each(1, [&](auto x, auto, auto) {
                return Select(P::FCMP_OGT, x, Zero(), Splat(1), Select(P::FCMP_OLT, x, Zero(), Splat(-1), Zero()));
            });
            break;
        case kOpSetP: {
            Vec4 a = Fetch(o, 0), b = Fetch(o, 1);
            for (unsigned c = 0; c < 4; ++c)
                if (o.dst.mask & (1u << c)) r[c] = B.CreateSelect(Compare(o.control, a[c], b[c]), Splat(1), Zero());
            break;
        }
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
        case kOpExp: case kOpExpP: replicate(fmath::Exp2(lanes_, Fetch(o, 0)[3])); break;
        case kOpLog: case kOpLogP: {
            llvm::Value* x = Fetch(o, 0)[3];
            llvm::Value* l = fmath::Log2(lanes_, Call1(llvm::Intrinsic::fabs, x));
            replicate(Select(P::FCMP_OEQ, x, Zero(), Splat(-INFINITY), l));
            break;
        }
        case kOpPow: {
            llvm::Value* x = Fetch(o, 0)[3];
            llvm::Value* y = Fetch(o, 1)[3];
            replicate(fmath::Pow(lanes_, Call1(llvm::Intrinsic::fabs, x), y));
            break;
        }
        case kOpSinCos: {
            if (!(o.dst.mask & 3)) break;
            llvm::Value* x = Fetch(o, 0)[3];
            SinCos(x, o.dst.mask & 2 ? &r[1] : nullptr, o.dst.mask & 1 ? &r[0] : nullptr);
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
            r[2] = B.CreateSelect(B.CreateAnd(xPos, yPos), fmath::Pow(lanes_, y, w), Zero());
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
            if (mem_ && divergent_) kill = B.CreateAnd(kill, B.CreateLoad(mt_, exec_));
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

    // ---- a pixel routine's batch, read and written in place ----
    // Lane l of a group is pixel l % 4 of quad l / 4 (from the group's
    // first); each lane's register is four floats in the batch, so a
    // register's components for the group's lanes are four-by-four
    // transposes of the lanes' rows. Only the registers the program reads
    // are loaded (once a group, in its head), only the components it uses
    // survive the optimiser; vFace is one value a run. A group past the
    // batch's last quad reads that quad again and writes nothing.

    void DirectEntry() {
        auto field = [&](size_t offset, llvm::Type* t) { return B.CreateLoad(t, B.CreateConstGEP1_64(i8, call_, offset)); };
        vary_ = field(offsetof(CallContext, varyings), ptr);
        pos_ = field(offsetof(CallContext, pos), ptr);
        planes_ = field(offsetof(CallContext, planes), ptr);
        out_ = ws_;
        face_ = B.CreateVectorSplat(W, field(offsetof(CallContext, face), f32));
    }

    // The first lane of each of the group's quads in the batch, a quad past
    // the last one replaced by the last.
    void QuadLanes(llvm::Value* lanes) {
        quadLane_.clear();
        llvm::Value* last = B.CreateSub(lanes, B.getInt32(4));
        for (unsigned k = 0; k < W / 4; ++k) {
            llvm::Value* l = B.CreateAdd(base_, B.getInt32(4 * k));
            if (k) l = B.CreateSelect(B.CreateICmpULT(l, lanes), l, last);
            quadLane_.push_back(B.CreateZExt(l, B.getInt64Ty()));
        }
    }

    // The group's lane rows of four floats at `from` + lane * `stride` + `offset` (in floats).
    std::vector<llvm::Value*> Rows(llvm::Value* from, unsigned stride, unsigned offset) {
        auto* v4 = llvm::FixedVectorType::get(f32, 4);
        std::vector<llvm::Value*> rows;
        for (unsigned l = 0; l < W; ++l) {
            llvm::Value* at = B.CreateAdd(B.CreateMul(quadLane_[l / 4], B.getInt64(stride)),
                                          B.getInt64(uint64_t(l % 4) * stride + offset));
            rows.push_back(B.CreateAlignedLoad(v4, B.CreateGEP(f32, from, at), llvm::MaybeAlign(4)));
        }
        return rows;
    }

    // Four vectors of the group's lanes, transposed four by four within each
    // quad's four lanes: from rows (pixel p's row in vector p) to components
    // and back.
    Vec4 Transpose(const Vec4& r) {
        auto pattern = [&](unsigned a, unsigned b, unsigned c, unsigned d) {
            llvm::SmallVector<int, 16> m;
            for (unsigned q = 0; q < W; q += 4)
                for (unsigned i : {a, b, c, d}) m.push_back(int(i < 4 ? q + i : W + q + i - 4));
            return m;
        };
        llvm::Value* t0 = B.CreateShuffleVector(r[0], r[1], pattern(0, 4, 1, 5));
        llvm::Value* t1 = B.CreateShuffleVector(r[2], r[3], pattern(0, 4, 1, 5));
        llvm::Value* t2 = B.CreateShuffleVector(r[0], r[1], pattern(2, 6, 3, 7));
        llvm::Value* t3 = B.CreateShuffleVector(r[2], r[3], pattern(2, 6, 3, 7));
        return {B.CreateShuffleVector(t0, t1, pattern(0, 1, 4, 5)), B.CreateShuffleVector(t0, t1, pattern(2, 3, 6, 7)),
                B.CreateShuffleVector(t2, t3, pattern(0, 1, 4, 5)), B.CreateShuffleVector(t2, t3, pattern(2, 3, 6, 7))};
    }

    // Vector j of the group holds pixel j of every quad: the rows side by side.
    Vec4 Gather(const std::vector<llvm::Value*>& rows) {
        Vec4 r;
        for (unsigned j = 0; j < 4; ++j) {
            std::vector<llvm::Value*> part;
            for (unsigned q = 0; q < W / 4; ++q) part.push_back(rows[4 * q + j]);
            while (part.size() > 1) {
                std::vector<llvm::Value*> joined;
                const unsigned n = llvm::cast<llvm::FixedVectorType>(part[0]->getType())->getNumElements();
                llvm::SmallVector<int, 16> m;
                for (unsigned i = 0; i < 2 * n; ++i) m.push_back(int(i));
                for (size_t k = 0; k + 1 < part.size(); k += 2) joined.push_back(B.CreateShuffleVector(part[k], part[k + 1], m));
                part = joined;
            }
            r[j] = part[0];
        }
        return r;
    }

    // An input register's component for the group's lanes.
    llvm::Value* Input(uint32_t slot, unsigned comp) {
        auto it = in_.find(slot);
        if (it == in_.end()) {
            Vec4 v{Zero(), Zero(), Zero(), Zero()};
            const InCopy* from = nullptr;
            for (const InCopy& c : p_.pixelInputs)
                if (c.slot == slot) from = &c;
            if (from && from->varying == 0xFE) {
                v = {face_, face_, face_, face_};
            } else if (from && from->varying == 0xFF) { // x and y; z and w read as zero
                v = Position();
                v[2] = v[3] = Zero();
            } else if (from) {
                llvm::IRBuilderBase::InsertPointGuard keep(B);
                B.SetInsertPoint(rowsEnd_);
                const Vec4 rows = Transpose(Gather(Rows(vary_, mvd3d9::kVaryingCount * 4, from->varying * 4u)));
                const Vec4 planes = FromPlanes(from->varying);
                B.SetInsertPoint(read_, read_->begin());
                for (unsigned k = 0; k < 4; ++k) {
                    llvm::PHINode* phi = B.CreatePHI(vf, 2);
                    phi->addIncoming(planes[k], planesEnd_->getParent());
                    phi->addIncoming(rows[k], rowsEnd_->getParent());
                    v[k] = phi;
                }
            }
            it = in_.emplace(slot, v).first;
        }
        return it->second[comp];
    }

    // The group's window x, y, depth and 1/w, loaded in its head.
    const Vec4& Position() {
        if (!havePos_) {
            llvm::IRBuilderBase::InsertPointGuard keep(B);
            B.SetInsertPoint(headEnd_);
            pos4_ = Transpose(Gather(Rows(pos_, 4, 0)));
            havePos_ = true;
        }
        return pos4_;
    }

    // A varying from the triangle's planes (PixelBatch::planes), the
    // operations the rasterizer does when it interpolates: ((a x + b y) + c) * w,
    // w = 1 / (1/w) or 0 where 1/w is 0. Emitted in the planes' block.
    Vec4 FromPlanes(unsigned varying) {
        const Vec4& pos = Position();
        B.SetInsertPoint(planesEnd_);
        if (!planeW_) {
            llvm::Value* rhw = pos[3];
            planeW_ = B.CreateSelect(B.CreateFCmpUNE(rhw, Zero()), B.CreateFDiv(Splat(1.0f), rhw), Zero());
        }
        const unsigned below = varying ? p_.inputMask & ((1u << varying) - 1) : 0u;
        const unsigned at = 12u * unsigned(__builtin_popcount(below));
        Vec4 v;
        for (unsigned k = 0; k < 4; ++k) {
            auto plane = [&](unsigned n) {
                return B.CreateVectorSplat(W, B.CreateLoad(f32, B.CreateConstGEP1_32(f32, planes_, at + 3 * k + n)));
            };
            llvm::Value* sum = B.CreateFAdd(B.CreateFAdd(B.CreateFMul(plane(0), pos[0]), B.CreateFMul(plane(1), pos[1])),
                                            plane(2));
            v[k] = B.CreateFMul(sum, planeW_);
        }
        return v;
    }

    // The colours and depth into the batch's outputs, each quad of the
    // group the batch holds.
    void StoreOutputs(llvm::Value* lanes) {
        std::vector<Vec4> colors;
        for (unsigned t = 0; t < p_.renderTargets; ++t)
            colors.push_back(Transpose({Get(kSlotColorOut + t, 0), Get(kSlotColorOut + t, 1), Get(kSlotColorOut + t, 2),
                                        Get(kSlotColorOut + t, 3)}));
        llvm::Value* depth = p_.writesDepth ? Get(kSlotDepth, 0) : nullptr;
        constexpr uint64_t kPixel = sizeof(mvd3d9::PixelOutput);
        for (unsigned q = 0; q < W / 4; ++q) {
            llvm::BasicBlock* after = nullptr;
            if (q) {
                llvm::BasicBlock* store = Block("quad");
                after = Block("stored");
                B.CreateCondBr(B.CreateICmpULT(B.CreateAdd(base_, B.getInt32(4 * q)), lanes), store, after);
                B.SetInsertPoint(store);
            }
            llvm::Value* quad = B.CreateGEP(i8, out_, B.CreateMul(quadLane_[q], B.getInt64(kPixel)));
            for (unsigned j = 0; j < 4; ++j) {
                llvm::Value* pixel = B.CreateConstGEP1_64(i8, quad, j * kPixel);
                for (unsigned t = 0; t < colors.size(); ++t) {
                    llvm::Value* row = B.CreateShuffleVector(colors[t][j], llvm::ArrayRef<int>{int(4 * q), int(4 * q + 1), int(4 * q + 2), int(4 * q + 3)});
                    B.CreateAlignedStore(row, B.CreateConstGEP1_64(i8, pixel, offsetof(mvd3d9::PixelOutput, color) + 16 * t),
                                         llvm::MaybeAlign(4));
                }
                if (depth)
                    B.CreateAlignedStore(B.CreateExtractElement(depth, uint64_t(4 * q + j)),
                                         B.CreateConstGEP1_64(i8, pixel, offsetof(mvd3d9::PixelOutput, depth)),
                                         llvm::MaybeAlign(4));
            }
            if (after) {
                B.CreateBr(after);
                B.SetInsertPoint(after);
            }
        }
    }

    // ---- flow control, predication and relative addressing: masked lanes ----
    // Registers live in stack cells the optimiser turns back into values;
    // `exec_` holds the lanes an operation writes, `alive_` the lanes of the
    // innermost loop that have not left it. Conditions on constants are real
    // branches; conditions per lane narrow the masks, and a block no lane of
    // the group enters is jumped over. A lane's results match the
    // interpreter's, which decides activity over the whole batch: code run
    // with no lane enabled writes nothing.

    // Whether the program needs the masked form.
    static bool Masked(const Program& p) {
        if (p.flow || !p.pixel) return true;
        for (const Op& o : p.ops)
            for (unsigned k = 0; k < o.nsrc; ++k)
                if (o.src[k].kind == OperandKind::ConstRel || o.src[k].kind == OperandKind::InputRel) return true;
        return false;
    }

    // The first value of an integer constant the program defines, or -1.
    static int DefinedInt(const Program& p, uint32_t reg) {
        for (auto& d : p.defI)
            if (d.first == reg) return int(&d - p.defI.data());
        return -1;
    }

    // Why a program cannot run as the interpreter runs it (a run that could
    // reach the interpreter's limits on nesting, calls or executed
    // operations, where it stops part way), or empty. Counts the operations
    // a run may visit at most, subroutines inlined as the compiler emits them.
    static std::string FlowRefusal(const Program& p) {
        struct Plan {
            const Program& p;
            double visits = 0, emitted = 0;
            unsigned ifs = 0, loops = 0, calls = 0;
            const char* why = nullptr;
            static bool Ends(uint32_t code) {
                return code == kOpElse || code == kOpEndIf || code == kOpEndLoop || code == kOpEndRep ||
                       code == kOpRet || code == kOpLabel;
            }
            size_t Body(size_t pc, double times) {
                const std::vector<Op>& ops = p.ops;
                while (pc < ops.size() && !why && !Ends(ops[pc].code)) {
                    const Op& o = ops[pc];
                    visits += times;
                    emitted += 1;
                    if (emitted > 32768) why = "its subroutines make too much code";
                    switch (o.code) {
                    case kOpIf: case kOpIfc: {
                        if (!o.uniform && ifs >= kMaxDepth) why = "its ifs nest deeper than a run allows";
                        ifs += !o.uniform;
                        size_t at = Body(pc + 1, times);
                        if (at < ops.size() && ops[at].code == kOpElse) {
                            visits += times;
                            at = Body(at + 1, times);
                        }
                        ifs -= !o.uniform;
                        visits += times;
                        pc = at + 1;
                        continue;
                    }
                    case kOpLoop: case kOpRep: {
                        if (loops >= kMaxDepth) why = "its loops nest deeper than a run allows";
                        int d = DefinedInt(p, o.src[o.code == kOpLoop ? 1 : 0].index);
                        double n = d >= 0 ? std::clamp(p.defI[size_t(d)].second[0], 0, kMaxIterations) : kMaxIterations;
                        ++loops;
                        size_t at = Body(pc + 1, times * n);
                        --loops;
                        visits += times * n;
                        pc = at + 1;
                        continue;
                    }
                    case kOpCall: case kOpCallNz:
                        if (calls >= kMaxCalls) {
                            why = "its calls nest deeper than a run allows";
                            break;
                        }
                        ++calls;
                        Body(size_t(o.target) + 1, times);
                        --calls;
                        visits += times; // its ret
                        break;
                    default:
                        break;
                    }
                    ++pc;
                }
                return pc;
            }
        } plan{p};
        plan.Body(0, 1);
        if (plan.why) return plan.why;
        if (plan.visits > double(kBudget)) return "a run may execute more operations than a run allows";
        return {};
    }

    // Cells and masks in the entry block; the constants flow control reads.
    void FlowEntry() {
        mt_ = llvm::FixedVectorType::get(B.getInt1Ty(), W);
        exec_ = B.CreateAlloca(mt_);
        alive_ = B.CreateAlloca(mt_);
        auto field = [&](size_t offset) { return B.CreateLoad(ptr, B.CreateConstGEP1_64(i8, call_, offset)); };
        ints_ = field(offsetof(CallContext, ints));
        bools_ = field(offsetof(CallContext, bools));
    }

    // At the start of each group: every lane of the batch enabled.
    void FlowGroup(llvm::Value* lanes) {
        llvm::SmallVector<llvm::Constant*, 16> iota;
        for (unsigned i = 0; i < W; ++i) iota.push_back(B.getInt32(i));
        llvm::Value* lane = B.CreateAdd(B.CreateVectorSplat(W, base_), llvm::ConstantVector::get(iota));
        llvm::Value* on = B.CreateICmpULT(lane, B.CreateVectorSplat(W, lanes));
        B.CreateStore(on, exec_);
        B.CreateStore(on, alive_);
    }

    // A register component's cell, zero at the start of each group.
    llvm::Value* Cell(uint32_t slot, unsigned comp) {
        auto& cell = cells_[slot][comp];
        if (!cell) {
            llvm::IRBuilder<> at(entry_, entry_->begin());
            cell = at.CreateAlloca(vf);
            llvm::IRBuilder<> init(group_, group_->getFirstInsertionPt());
            init.CreateStore(Zero(), cell);
        }
        return cell;
    }

    llvm::Value* FlowGet(uint32_t slot, unsigned comp) {
        auto c = consts_.find(slot);
        if (c != consts_.end()) return c->second[comp] ? c->second[comp] : Zero();
        if ((slot >= kSlotInput && slot < kSlotInput + kInputCount) || slot == kSlotMisc || slot == kSlotMisc + 1)
            return direct_ ? Input(slot, comp) : B.CreateAlignedLoad(vf, SlotPtr(slot, comp), llvm::MaybeAlign(16));
        return B.CreateLoad(vf, Cell(slot, comp));
    }

    llvm::Value* LoopCounter() {
        return loopCounters_.empty() ? static_cast<llvm::Value*>(B.getInt32(0)) : B.CreateLoad(i32, loopCounters_.back());
    }

    // One component of a source register, relative addressing resolved per lane.
    llvm::Value* Read(const Operand& s, unsigned comp) {
        if (s.kind == OperandKind::InputRel) {
            llvm::Value* r = B.CreateAdd(B.getInt32(s.index), LoopCounter());
            llvm::Value* in = B.CreateICmpULT(r, B.getInt32(kInputCount));
            llvm::Value* slot = B.CreateAdd(B.CreateSelect(in, r, B.getInt32(0)), B.getInt32(kSlotInput));
            llvm::Value* at = B.CreateAdd(B.CreateAdd(base_, B.CreateMul(slot, B.getInt32(kSlotFloats))),
                                          B.getInt32(comp * kLanes));
            llvm::Value* v = B.CreateAlignedLoad(vf, B.CreateGEP(f32, ws_, at), llvm::MaybeAlign(16));
            return B.CreateSelect(in, v, Zero());
        }
        if (s.kind != OperandKind::ConstRel) return Get(s.slot, comp);
        const uint32_t limit = p_.constCount;
        if (s.relLoop) {
            llvm::Value* r = B.CreateAdd(B.getInt32(s.index), LoopCounter());
            llvm::Value* in = B.CreateICmpULT(r, B.getInt32(limit));
            llvm::Value* at = B.CreateAdd(B.CreateMul(B.CreateSelect(in, r, B.getInt32(0)), B.getInt32(4)), B.getInt32(comp));
            llvm::Value* v = B.CreateLoad(f32, B.CreateGEP(f32, cf_, at));
            return B.CreateVectorSplat(W, B.CreateSelect(in, v, llvm::ConstantFP::get(f32, 0.0)));
        }
        auto* vi = llvm::FixedVectorType::get(i32, W);
        llvm::Value* r = B.CreateAdd(B.CreateFPToSI(Get(kSlotAddr, s.relComp), vi), B.CreateVectorSplat(W, B.getInt32(s.index)));
        llvm::Value* in = B.CreateICmpULT(r, B.CreateVectorSplat(W, B.getInt32(limit)));
        llvm::Value* at = B.CreateAdd(B.CreateMul(B.CreateSelect(in, r, llvm::Constant::getNullValue(vi)),
                                                  B.CreateVectorSplat(W, B.getInt32(4))),
                                      B.CreateVectorSplat(W, B.getInt32(comp)));
        return B.CreateMaskedGather(vf, B.CreateGEP(f32, cf_, at), llvm::Align(4), in, Zero());
    }

    // An address register value: small integers, NaN as 0.
    llvm::Value* AddressValue(llvm::Value* v) {
        using P = llvm::CmpInst::Predicate;
        llvm::Value* in = B.CreateAnd(B.CreateFCmp(P::FCMP_OGE, v, Splat(-4096)), B.CreateFCmp(P::FCMP_OLE, v, Splat(4096)));
        llvm::Value* out = Select(P::FCMP_OGT, v, Zero(), Splat(4096), Select(P::FCMP_OLT, v, Zero(), Splat(-4096), Zero()));
        return B.CreateSelect(in, v, out);
    }

    llvm::Value* Compare(uint32_t cmp, llvm::Value* a, llvm::Value* b) {
        using P = llvm::CmpInst::Predicate;
        switch (cmp) {
        case kCmpGt: return B.CreateFCmp(P::FCMP_OGT, a, b);
        case kCmpEq: return B.CreateFCmp(P::FCMP_OEQ, a, b);
        case kCmpGe: return B.CreateFCmp(P::FCMP_OGE, a, b);
        case kCmpLt: return B.CreateFCmp(P::FCMP_OLT, a, b);
        case kCmpNe: return B.CreateFCmp(P::FCMP_UNE, a, b);
        default: return B.CreateFCmp(P::FCMP_OLE, a, b);
        }
    }

    // A predicate component, negated by `not`.
    llvm::Value* Predicate(const Operand& s, unsigned comp) {
        llvm::Value* on = B.CreateFCmp(llvm::CmpInst::FCMP_UNE, Get(kSlotPred, s.swz[comp]), Zero());
        return s.mod == kSrcNot ? B.CreateNot(on) : on;
    }

    // The lanes a result component goes to, or null for every lane.
    llvm::Value* WriteMask(const Op& o, unsigned comp) {
        llvm::Value* on = divergent_ ? B.CreateLoad(mt_, exec_) : nullptr;
        if (o.predicated) {
            llvm::Value* pr = Predicate(o.pred, comp);
            on = on ? B.CreateAnd(on, pr) : pr;
        }
        return on;
    }

    // The per-lane condition of ifc, breakc, if and break on the predicate.
    llvm::Value* Condition(const Op& o) {
        if (o.code == kOpIfc || o.code == kOpBreakc) return Compare(o.control, Fetch(o, 0)[0], Fetch(o, 1)[0]);
        return Predicate(o.src[0], 0);
    }

    llvm::Value* BoolConst(uint32_t reg) {
        for (auto& d : p_.defB)
            if (d.first == reg) return B.getInt1(d.second != 0);
        return B.CreateICmpNE(B.CreateLoad(i32, B.CreateConstGEP1_32(i32, bools_, reg)), B.getInt32(0));
    }
    llvm::Value* IntConst(uint32_t reg, unsigned comp) {
        int d = DefinedInt(p_, reg);
        if (d >= 0) return B.getInt32(uint32_t(p_.defI[size_t(d)].second[comp]));
        return B.CreateLoad(i32, B.CreateConstGEP1_32(i32, ints_, reg * 4 + comp));
    }
    llvm::Value* Clamp(llvm::Value* v, int lo, int hi) {
        v = B.CreateSelect(B.CreateICmpSLT(v, B.getInt32(uint32_t(lo))), B.getInt32(uint32_t(lo)), v);
        return B.CreateSelect(B.CreateICmpSGT(v, B.getInt32(uint32_t(hi))), B.getInt32(uint32_t(hi)), v);
    }

    llvm::BasicBlock* Block(const char* name) { return llvm::BasicBlock::Create(C, name, fn_); }

    // Emits operations from `pc` up to the one that ends their block (else,
    // endif, endloop, endrep, ret, label) or the program; returns its index.
    size_t Walk(size_t pc) {
        const std::vector<Op>& ops = p_.ops;
        while (pc < ops.size()) {
            const Op& o = ops[pc];
            switch (o.code) {
            case kOpElse: case kOpEndIf: case kOpEndLoop: case kOpEndRep: case kOpRet: case kOpLabel:
                return pc;
            case kOpIf: case kOpIfc: pc = o.uniform ? UniformIf(pc) : LaneIf(pc); continue;
            case kOpLoop: case kOpRep: pc = Loop(pc); continue;
            case kOpBreak: case kOpBreakc: case kOpBreakP: Break(o); break;
            case kOpCall: case kOpCallNz: Call(o); break;
            default: Instruction(o); break;
            }
            ++pc;
        }
        return pc;
    }

    size_t UniformIf(size_t pc) {
        llvm::BasicBlock *then = Block("then"), *other = Block("else"), *end = Block("endif");
        B.CreateCondBr(BoolConst(p_.ops[pc].src[0].index), then, other);
        B.SetInsertPoint(then);
        size_t at = Walk(pc + 1);
        B.CreateBr(end);
        B.SetInsertPoint(other);
        if (at < p_.ops.size() && p_.ops[at].code == kOpElse) at = Walk(at + 1);
        B.CreateBr(end);
        B.SetInsertPoint(end);
        return at + 1;
    }

    // Runs the code Walk(pc) emits only where some lane of `mask` is on; returns Walk's index.
    size_t Guarded(llvm::Value* mask, size_t pc) {
        llvm::BasicBlock *body = Block("lanes"), *after = Block("joined");
        B.CreateCondBr(B.CreateOrReduce(mask), body, after);
        B.SetInsertPoint(body);
        size_t at = Walk(pc);
        B.CreateBr(after);
        B.SetInsertPoint(after);
        return at;
    }

    size_t LaneIf(size_t pc) {
        const Op& o = p_.ops[pc];
        llvm::Value* saved = B.CreateLoad(mt_, exec_);
        llvm::Value* cond = Condition(o);
        llvm::Value* on = B.CreateAnd(saved, cond);
        B.CreateStore(on, exec_);
        ++divergent_;
        size_t at = Guarded(on, pc + 1);
        if (at < p_.ops.size() && p_.ops[at].code == kOpElse) {
            on = B.CreateAnd(B.CreateAnd(saved, B.CreateNot(cond)), B.CreateLoad(mt_, alive_));
            B.CreateStore(on, exec_);
            at = Guarded(on, at + 1);
        }
        --divergent_;
        B.CreateStore(B.CreateAnd(saved, B.CreateLoad(mt_, alive_)), exec_);
        return at + 1;
    }

    size_t Loop(size_t pc) {
        const Op& o = p_.ops[pc];
        const bool counted = o.code == kOpLoop;
        const uint32_t reg = o.src[counted ? 1 : 0].index;
        llvm::Value* n = Clamp(IntConst(reg, 0), 0, kMaxIterations);
        llvm::Value* start = counted ? Clamp(IntConst(reg, 1), -128, 127) : LoopCounter();
        llvm::Value* step = counted ? Clamp(IntConst(reg, 2), -128, 127) : B.getInt32(0);
        llvm::Value* savedExec = B.CreateLoad(mt_, exec_);
        llvm::Value* savedAlive = B.CreateLoad(mt_, alive_);
        llvm::AllocaInst *remaining, *counter;
        {
            llvm::IRBuilder<> at(entry_, entry_->begin());
            remaining = at.CreateAlloca(i32);
            counter = at.CreateAlloca(i32);
        }
        B.CreateStore(n, remaining);
        B.CreateStore(start, counter);
        llvm::BasicBlock *enter = Block("loop"), *body = Block("body"), *again = Block("again"), *exit = Block("leave"),
                         *after = Block("after");
        B.CreateCondBr(B.CreateAnd(B.CreateICmpSGT(n, B.getInt32(0)), B.CreateOrReduce(savedExec)), enter, after);
        B.SetInsertPoint(enter);
        B.CreateStore(savedExec, alive_);
        B.CreateBr(body);
        B.SetInsertPoint(body);
        // Lanes leave only through a break of this loop.
        bool breaks = false;
        for (int32_t k = int32_t(pc) + 1; k < o.target; ++k) {
            const Op& b = p_.ops[size_t(k)];
            breaks |= (b.code == kOpBreak || b.code == kOpBreakc || b.code == kOpBreakP) && b.target == o.target;
        }
        divergent_ += breaks;
        loopCounters_.push_back(counter);
        size_t end = Walk(pc + 1);
        loopCounters_.pop_back();
        divergent_ -= breaks;
        llvm::Value* left = B.CreateSub(B.CreateLoad(i32, remaining), B.getInt32(1));
        B.CreateStore(left, remaining);
        B.CreateStore(B.CreateAdd(B.CreateLoad(i32, counter), step), counter);
        llvm::Value* alive = B.CreateLoad(mt_, alive_);
        B.CreateCondBr(B.CreateAnd(B.CreateICmpSGT(left, B.getInt32(0)), B.CreateOrReduce(alive)), again, exit);
        B.SetInsertPoint(again);
        B.CreateStore(alive, exec_);
        B.CreateBr(body);
        B.SetInsertPoint(exit);
        B.CreateStore(savedExec, exec_);
        B.CreateStore(savedAlive, alive_);
        B.CreateBr(after);
        B.SetInsertPoint(after);
        return end + 1;
    }

    void Break(const Op& o) {
        llvm::Value* exec = B.CreateLoad(mt_, exec_);
        llvm::Value* leave = o.code == kOpBreak ? exec : B.CreateAnd(exec, Condition(o));
        llvm::Value* stay = B.CreateNot(leave);
        B.CreateStore(B.CreateAnd(B.CreateLoad(mt_, alive_), stay), alive_);
        B.CreateStore(B.CreateAnd(exec, stay), exec_);
    }

    // Subroutines are emitted where they are called.
    void Call(const Op& o) {
        llvm::BasicBlock* after = nullptr;
        if (o.code == kOpCallNz) {
            llvm::Value* go = BoolConst(o.src[1].index);
            if (o.src[1].mod == kSrcNot) go = B.CreateNot(go);
            llvm::BasicBlock* body = Block("call");
            after = Block("called");
            B.CreateCondBr(go, body, after);
            B.SetInsertPoint(body);
        }
        Walk(size_t(o.target) + 1);
        if (after) {
            B.CreateBr(after);
            B.SetInsertPoint(after);
        }
    }

    llvm::LLVMContext& C;
    llvm::Module& M;
    llvm::IRBuilder<> B;
    const Program& p_;
    const unsigned W;
    const uint32_t* sig_;
    VectorLanes lanes_{B, W};
    llvm::Type *f32, *i32, *i8;
    llvm::FixedVectorType* vf;
    llvm::PointerType* ptr;
    llvm::Function* fn_ = nullptr;
    llvm::Value *ws_ = nullptr, *cf_ = nullptr, *call_ = nullptr, *discard_ = nullptr, *base_ = nullptr;
    llvm::Value *coordBuf_ = nullptr, *gradBuf_ = nullptr, *outBuf_ = nullptr;
    std::map<uint32_t, Vec4> regs_, consts_;
    // The batch read and written in place.
    bool direct_ = false;
    llvm::Value *vary_ = nullptr, *pos_ = nullptr, *out_ = nullptr, *face_ = nullptr;
    llvm::Instruction* headEnd_ = nullptr; // the group head's branch: loads go before it
    // The ends of the head's two ways to the varyings, and the block they
    // join in (whose PHIs are the varyings).
    llvm::Instruction *planesEnd_ = nullptr, *rowsEnd_ = nullptr;
    llvm::BasicBlock* read_ = nullptr;
    llvm::Value *planes_ = nullptr, *planeW_ = nullptr;
    Vec4 pos4_{};
    bool havePos_ = false;
    std::vector<llvm::Value*> quadLane_;   // i64 first lane of each quad of the group
    std::map<uint32_t, Vec4> in_;          // input registers loaded
    // The masked form's state.
    bool mem_ = false;
    unsigned divergent_ = 0; // blocks around the code now emitted where lanes may be off
    llvm::BasicBlock *entry_ = nullptr, *group_ = nullptr;
    llvm::FixedVectorType* mt_ = nullptr;
    llvm::Value *exec_ = nullptr, *alive_ = nullptr, *ints_ = nullptr, *bools_ = nullptr;
    std::map<uint32_t, std::array<llvm::Value*, 4>> cells_;
    std::vector<llvm::Value*> loopCounters_; // aL of each loop around, innermost last
};

// ---- the compiler, its routines and their cache ----

class Compiler {
public:
    static Compiler& Instance() {
        // Never destroyed: routines may still be released while the process ends.
        static Compiler* const c = new Compiler;
        return *c;
    }
    bool Ok() const { return jit_ != nullptr; }

    unsigned Width() const { return width_; }

    // The function's address, or 0 with `why`. Run by the compile thread
    // (one at a time in any case).
    RoutineFn Compile(const Program& p, const uint32_t* signatures, llvm::orc::ResourceTrackerSP* tracker,
                      std::string* why) {
        std::lock_guard<std::mutex> lock(mutex_);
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

    // Frees a routine's code.
    void Remove(const llvm::orc::ResourceTrackerSP& tracker) {
        std::lock_guard<std::mutex> lock(mutex_);
        llvm::consumeError(tracker->remove());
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
        add("MvJitLog2", &MvJitLog2);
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
        // One routine made now: the code generator's own statics, made with
        // its first function, are then older than the compile thread's join
        // at the process's end, which so runs before they are destroyed (a
        // compile still running then ends first).
        Program none;
        none.pixel = true;
        llvm::orc::ResourceTrackerSP tracker;
        std::string why;
        if (Compile(none, nullptr, &tracker, &why)) Remove(tracker);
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
    std::mutex mutex_; // the JIT's: compiling, and freeing routines' code
};

// Frees a routine's code on the compile thread (or once it is stopped), so
// that whoever drops a routine's last holder (a device call releasing a
// shader, a program evicting from the cache) never waits for a compile.
void Retire(llvm::orc::ResourceTrackerSP tracker);

struct Routine {
    RoutineFn fn = nullptr;
    llvm::orc::ResourceTrackerSP tracker;
    ~Routine() {
        if (tracker) Retire(std::move(tracker));
    }
};

// The first word of a key for a program's routine for given sampler states
// (no token stream starts with it), then the tokens and the states.
constexpr uint32_t kStatesKey = 0xFFFFFFFFu;
using Signatures = std::array<uint32_t, mvd3d9::kMaxSamplers>;

// One routine of the cache: queued, made on the compile thread, then
// published whole (ready, or refused after its WARNING). Shared by the cache,
// the programs that run it and the queue. A run that meets it before it is
// ready interprets (or runs the program's first routine), and queues it
// again if it was dropped from the queue.
struct Compiled {
    enum : int { kIdle, kQueued, kReady, kRefused };
    std::atomic<int> state{kIdle}; // changed under the queue's lock, but for kReady and kRefused
    // What to compile, kept until it is: the program's routine for sampler
    // states `sig`, or its first routine.
    std::shared_ptr<const Program> program;
    size_t tokens = 0;
    bool forStates = false;
    Signatures sig{};
    std::shared_ptr<const Routine> routine; // written before `state` turns kReady

    RoutineFn Fn() const { return state.load(std::memory_order_acquire) == kReady ? routine->fn : nullptr; }
};

// Routines by program tokens, and by tokens and sampler states. A refusal is
// kept as well, so a program's WARNING is given once however often it is
// created.
class Cache {
public:
    struct Entry {
        std::shared_ptr<Compiled> routine;
        std::list<std::vector<uint32_t>>::iterator use;
    };
    Entry* Find(const std::vector<uint32_t>& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second.use);
        return &it->second;
    }
    // An evicted routine still serves the programs that hold it; one still
    // queued is compiled for them, or skipped when nobody holds it.
    void Put(std::vector<uint32_t> key, std::shared_ptr<Compiled> r) {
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

// Whether runs wait for the routines they meet queued instead of running
// without them (MV_SHADER_COMPILE=wait: the test programs' golden pictures
// then come from compiled code whatever the compile thread's pace).
bool RunsWait() {
    static const bool wait = [] {
        const char* asked = std::getenv("MV_SHADER_COMPILE");
        return asked && !std::strcmp(asked, "wait");
    }();
    return wait;
}

// The cache and the one compile thread that fills it. The thread starts
// with the first routine queued and is joined when the process ends (or
// StopCompiles is called). Its lock is never held while compiling: no draw,
// device call or shader creation waits on LLVM.
class Builder {
public:
    static Builder& Instance() {
        // Never destroyed: routines may still be released while the process ends.
        static Builder* const b = new Builder;
        return *b;
    }

    std::mutex mutex; // the cache, the queue, the routines' states and the counts
    Cache cache;
    size_t compilations = 0;

    // Queues `c` if it is idle and the queue has room (else a later run asks again); under `mutex`.
    void RequestLocked(const std::shared_ptr<Compiled>& c) {
        if (c->state.load(std::memory_order_relaxed) != Compiled::kIdle || closed_ || stopping_ ||
            jobs_.size() >= kQueueRoutines)
            return;
        c->state.store(Compiled::kQueued, std::memory_order_relaxed);
        jobs_.push_back(c);
        if (!running_) {
            running_ = true;
            thread_ = std::thread([this] { Work(); });
            static Joiner joiner; // joined before what was made before it is destroyed
        }
        wake_.notify_one();
    }
    void Request(const std::shared_ptr<Compiled>& c) {
        std::lock_guard<std::mutex> lock(mutex);
        RequestLocked(c);
    }

    // Until `c` is no longer queued or a hold begins.
    void WaitFor(const Compiled& c) {
        std::unique_lock<std::mutex> lock(mutex);
        done_.wait(lock, [&] { return c.state.load(std::memory_order_relaxed) != Compiled::kQueued || holds_ > 0; });
    }
    void WaitIdle() {
        std::unique_lock<std::mutex> lock(mutex);
        done_.wait(lock, [&] { return (jobs_.empty() || holds_ > 0) && !busy_; });
    }

    void Hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holds_ += on ? 1 : -1;
        }
        wake_.notify_all();
        done_.notify_all();
    }

    // Drops what is queued (idle again), lets the routine being compiled end
    // and joins the thread; `final`: nothing is queued any more.
    void Stop(bool final) {
        std::lock_guard<std::mutex> serial(stop_);
        std::thread thread;
        std::deque<std::shared_ptr<Compiled>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed_ = closed_ || final;
            for (const auto& j : jobs_) j->state.store(Compiled::kIdle, std::memory_order_relaxed);
            dropped.swap(jobs_);
            stopping_ = true;
            thread = std::move(thread_);
        }
        wake_.notify_all();
        if (thread.joinable()) thread.join();
        {
            std::lock_guard<std::mutex> lock(mutex);
            running_ = stopping_ = false;
        }
        done_.notify_all();
        if (!final) FreeRetired(); // at the process's end its code goes with it
    }

    void Retire(llvm::orc::ResourceTrackerSP tracker) {
        std::lock_guard<std::mutex> lock(retireMutex_);
        retired_.push_back(std::move(tracker));
    }

private:
    struct Joiner {
        ~Joiner() { Builder::Instance().Stop(true); }
    };

    void Work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || (!jobs_.empty() && holds_ == 0); });
            if (stopping_) return;
            std::shared_ptr<Compiled> job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            FreeRetired();
            // Held by nobody else (evicted, its programs gone): nobody would run it.
            const bool wanted = job.use_count() > 1;
            if (wanted) Make(*job);
            job.reset();
            // Once more after a program's first compile, for statics of the
            // code generator the first routine did not need.
            static Joiner joiner;
            lock.lock();
            busy_ = false;
            compilations += wanted;
            done_.notify_all();
        }
    }

    void Make(Compiled& c) {
        auto r = std::make_shared<Routine>();
        std::string why;
        r->fn = Compiler::Instance().Compile(*c.program, c.forStates ? c.sig.data() : nullptr, &r->tracker, &why);
        const bool pixel = c.program->pixel;
        c.program.reset();
        if (!r->fn) {
            char text[corMessageBufferSize];
            if (c.forStates)
                std::snprintf(text, sizeof text,
                              "A pixel program (%zu tokens) samples through the device's samplers for these sampler "
                              "states: %s",
                              c.tokens, why.c_str());
            else
                std::snprintf(text, sizeof text, "A %s program (%zu tokens) runs on the interpreter: %s",
                              pixel ? "pixel" : "vertex", c.tokens, why.c_str());
            Warn(text);
            c.state.store(Compiled::kRefused, std::memory_order_release);
            return;
        }
        c.routine = std::move(r);
        c.state.store(Compiled::kReady, std::memory_order_release);
    }

    void FreeRetired() {
        std::vector<llvm::orc::ResourceTrackerSP> freed;
        {
            std::lock_guard<std::mutex> lock(retireMutex_);
            freed.swap(retired_);
        }
        for (const auto& t : freed) Compiler::Instance().Remove(t);
    }

    std::deque<std::shared_ptr<Compiled>> jobs_;
    std::condition_variable wake_; // the thread: a job, a hold's end, a stop
    std::condition_variable done_; // a job ended, a hold began, a stop
    std::thread thread_;
    bool running_ = false, stopping_ = false, closed_ = false, busy_ = false;
    int holds_ = 0;
    std::mutex stop_;
    std::mutex retireMutex_;
    std::vector<llvm::orc::ResourceTrackerSP> retired_;
};

void Retire(llvm::orc::ResourceTrackerSP tracker) { Builder::Instance().Retire(std::move(tracker)); }

// The function a run of `c` calls now: its routine once ready, else null
// (queued again if the queue had dropped it; where runs wait, after it is
// made, unless compiles are held).
RoutineFn ForRun(const std::shared_ptr<Compiled>& c) {
    if (RoutineFn fn = c->Fn()) return fn;
    const int state = c->state.load(std::memory_order_relaxed);
    if (state == Compiled::kRefused) return nullptr;
    Builder& b = Builder::Instance();
    if (state == Compiled::kIdle) b.Request(c);
    if (!RunsWait()) return nullptr;
    b.WaitFor(*c);
    return c->Fn();
}

// What every routine run receives besides the registers.
CallContext Context(const mvd3d9::ShaderConstants& c, const mvd3d9::SamplerUnit* const* samplers, uint32_t lanes,
                    uint32_t width) {
    static const int noInts[mvd3d9::kConstantsI][4] = {};
    static const BOOL noBools[mvd3d9::kConstantsB] = {};
    return CallContext{samplers, lanes, width, c.i ? c.i : noInts, c.b ? c.b : noBools, nullptr, nullptr, nullptr, 0.0f};
}

// The constant file a routine reads: the application's, or for relative
// reads a copy with the program's literals in it (the calling thread's).
const float* Constants(const Program& p, const mvd3d9::ShaderConstants& c) {
    static const float zero[mvd3d9::kVertexConstantsF][4] = {};
    if (!p.relConst) return c.f ? &c.f[0][0] : &zero[0][0];
    thread_local float merged[mvd3d9::kVertexConstantsF][4];
    const uint32_t n = std::min<uint32_t>(p.constCount, mvd3d9::kVertexConstantsF);
    for (uint32_t r = 0; r < n; ++r) std::memcpy(merged[r], c.f ? c.f[r] : zero[r], sizeof merged[r]);
    for (auto& d : p.defF)
        if (d.first < n) std::memcpy(merged[d.first], d.second.data(), sizeof merged[0]);
    return &merged[0][0];
}

// Input registers a relative read may reach without a value of their own.
void ZeroInputs(const Program& p, float* ws) {
    for (uint32_t s : p.zeroSlots)
        if (s >= kSlotInput && s < kSlotInput + kInputCount)
            std::memset(ws + size_t(s) * kSlotFloats, 0, kSlotFloats * sizeof(float));
}

// Every register the interpreter reads before it surely writes it, as it
// clears them itself.
void ZeroSlots(const Program& p, float* ws) {
    for (uint32_t s : p.zeroSlots) std::memset(ws + size_t(s) * kSlotFloats, 0, kSlotFloats * sizeof(float));
}

class CompiledVertexProgram final : public mvd3d9::VertexProgram {
public:
    CompiledVertexProgram(std::shared_ptr<const Program> p, std::shared_ptr<Compiled> r, unsigned width)
        : prog_(std::move(p)), p_(*prog_), io_(p_), r_(std::move(r)), width_(width) {}
    unsigned InputCount() const override { return unsigned(p_.inputs.size()); }
    mvd3d9::InputBinding Input(unsigned n) const override {
        return n < p_.inputs.size() ? p_.inputs[n] : mvd3d9::InputBinding{0, 0, 0xFF};
    }
    unsigned OutputMask() const override { return p_.outputMask; }
    unsigned ExtraSemantic(unsigned n) const override {
        return n < p_.extraSemantics.size() ? p_.extraSemantics[n] : mvd3d9::kNoSemantic;
    }
    void Run(const mvd3d9::ShaderConstants& c, const float (*in)[mvd3d9::kMaxVertexInputs][4],
             mvd3d9::VertexOutput* out, unsigned count) const override {
        float* ws = Workspace(p_.slotCount);
        if (!ws) return;
        const RoutineFn fn = ForRun(r_); // the interpreter's results until the routine is ready: the same bits
        const float* constants = fn ? Constants(p_, c) : nullptr;
        alignas(64) uint8_t discard[kLanes] = {};
        for (unsigned at = 0; at < count; at += kLanes) {
            unsigned n = count - at < kLanes ? count - at : kLanes;
            if (fn) {
                ZeroInputs(p_, ws);
                io_.Load(p_, ws, in, at, n);
                CallContext call = Context(c, nullptr, n, width_);
                fn(ws, constants, &call, discard, n);
            } else {
                ZeroSlots(p_, ws);
                io_.Load(p_, ws, in, at, n);
                Execute(p_, ws, n, c, nullptr, discard);
            }
            io_.Store(ws, out, at, n);
        }
    }
    bool Ready() const { return r_->Fn() != nullptr; }

private:
    std::shared_ptr<const Program> prog_; // shared with the routine's compile while it is queued
    const Program& p_;
    VertexIo io_;
    std::shared_ptr<Compiled> r_;
    unsigned width_;
};

// The routine of program `prog` for the sampler states `sig`, from the cache
// or queued now.
std::shared_ptr<Compiled> StatesRoutine(const std::shared_ptr<const Program>& prog,
                                        const std::vector<uint32_t>& tokens, const Signatures& sig) {
    std::vector<uint32_t> key;
    key.reserve(1 + tokens.size() + sig.size());
    key.push_back(kStatesKey);
    key.insert(key.end(), tokens.begin(), tokens.end());
    key.insert(key.end(), sig.begin(), sig.end());
    Builder& b = Builder::Instance();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (Cache::Entry* e = b.cache.Find(key)) {
        b.RequestLocked(e->routine);
        return e->routine;
    }
    auto c = std::make_shared<Compiled>();
    c->program = prog;
    c->tokens = tokens.size();
    c->forStates = true;
    c->sig = sig;
    b.cache.Put(std::move(key), c);
    b.RequestLocked(c);
    return c;
}

// A batch's varyings per pixel from its planes (PixelBatch::planes), as the
// rasterizer interpolates them, in the calling thread's store.
const float (*Interpolated(unsigned mask, const float* planes, const float (*pos)[4][4],
                           unsigned quads))[4][mvd3d9::kVaryingCount][4] {
    thread_local float v[mvd3d9::kBatchQuads][4][mvd3d9::kVaryingCount][4];
    const float* pp = planes;
    for (unsigned live = mask & ((1u << mvd3d9::kVaryingCount) - 1); live; live &= live - 1, pp += 12) {
        const unsigned slot = unsigned(__builtin_ctz(live));
        for (unsigned q = 0; q < quads; ++q) {
#if defined(__SSE2__)
            const __m128 rhw = _mm_setr_ps(pos[q][0][3], pos[q][1][3], pos[q][2][3], pos[q][3][3]);
            alignas(16) float w[4];
            _mm_store_ps(w, _mm_and_ps(_mm_cmpneq_ps(rhw, _mm_setzero_ps()), _mm_div_ps(_mm_set1_ps(1.0f), rhw)));
            const __m128 a = _mm_setr_ps(pp[0], pp[3], pp[6], pp[9]);
            const __m128 bb = _mm_setr_ps(pp[1], pp[4], pp[7], pp[10]);
            const __m128 cc = _mm_setr_ps(pp[2], pp[5], pp[8], pp[11]);
            for (unsigned p = 0; p < 4; ++p) {
                const __m128 x = _mm_set1_ps(pos[q][p][0]), y = _mm_set1_ps(pos[q][p][1]);
                const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(bb, y)), cc);
                _mm_storeu_ps(v[q][p][slot], _mm_mul_ps(sum, _mm_set1_ps(w[p])));
            }
#else
            for (unsigned p = 0; p < 4; ++p) {
                const float rhw = pos[q][p][3];
                const float w = rhw != 0 ? 1.0f / rhw : 0.0f;
                for (unsigned k = 0; k < 4; ++k) {
                    const float ax = pp[3 * k] * pos[q][p][0];
                    const float by = pp[3 * k + 1] * pos[q][p][1];
                    const float sum = (ax + by) + pp[3 * k + 2];
                    v[q][p][slot][k] = sum * w;
                }
            }
#endif
        }
    }
    return v;
}

class CompiledPixelProgram final : public mvd3d9::PixelProgram {
public:
    CompiledPixelProgram(std::shared_ptr<const Program> p, std::vector<uint32_t> tokens, std::shared_ptr<Compiled> r,
                         unsigned width)
        : prog_(std::move(p)), p_(*prog_), tokens_(std::move(tokens)), r_(std::move(r)), width_(width) {
        for (const Op& o : p_.ops)
            if ((o.code == kOpTex || o.code == kOpTexLdl || o.code == kOpTexLdd) && o.src[1].index < mvd3d9::kMaxSamplers)
                sampled_ |= 1u << o.src[1].index;
        direct_ = Direct(p_);
    }
    unsigned InputMask() const override { return p_.inputMask; }
    unsigned ExtraSemantic(unsigned n) const override {
        return n < p_.extraSemantics.size() ? p_.extraSemantics[n] : mvd3d9::kNoSemantic;
    }
    bool ReadsPlanes() const override { return direct_; }
    bool WritesDepth() const override { return p_.writesDepth; }
    bool Discards() const override { return p_.discards; }
    unsigned RenderTargetCount() const override { return p_.renderTargets; }
    void Run(const mvd3d9::ShaderConstants& c, const mvd3d9::SamplerUnit* const* samplers,
             const mvd3d9::PixelBatch& batch, mvd3d9::PixelOutput (*out)[4]) const override {
        unsigned quads = batch.quads < mvd3d9::kBatchQuads ? batch.quads : mvd3d9::kBatchQuads;
        alignas(64) uint8_t discard[kLanes] = {};
        // The interpreter's results until a routine is ready: the same bits.
        const RoutineFn fn = RoutineFor(samplers, batch.draw);
        if (fn && direct_) {
            // The routine reads the batch and writes its outputs itself.
            const mvd3d9::PixelBatch& b = batch;
            CallContext call = Context(c, samplers, quads * 4, width_);
            call.planes = quads ? b.planes : nullptr;
            call.varyings = quads && !b.planes ? &b.v[0][0][0][0] : nullptr;
            call.pos = quads ? &b.pos[0][0][0] : nullptr;
            call.face = b.frontFacing ? 1.0f : -1.0f;
            fn(reinterpret_cast<float*>(&out[0][0]), Constants(p_, c), &call, discard, quads * 4);
            if (p_.discards)
                for (unsigned l = 0; l < quads * 4; ++l)
                    if (discard[l]) out[l / 4][l % 4].discard = true;
            return;
        }
        // The other ways read the varyings per pixel.
        mvd3d9::PixelBatch b = batch;
        if (b.planes) {
            b.v = Interpolated(p_.inputMask, b.planes, b.pos, quads);
            b.planes = nullptr;
        }
        float* ws = Workspace(p_.slotCount);
        if (!ws) return;
        if (fn) {
            ZeroInputs(p_, ws);
            LoadPixelInputs(p_, ws, b);
            CallContext call = Context(c, samplers, quads * 4, width_);
            fn(ws, Constants(p_, c), &call, discard, quads * 4);
        } else {
            ZeroSlots(p_, ws);
            LoadPixelInputs(p_, ws, b);
            Execute(p_, ws, quads * 4, c, samplers, discard);
        }
        StorePixelOutputs(p_, ws, discard, b, out);
    }
    bool Ready() const { return r_->Fn() != nullptr; }

private:
    // Routines for the sampler states runs met, published once whole: a run
    // reads `count_` entries without a lock.
    struct Variant {
        Signatures sig{};
        std::shared_ptr<Compiled> routine;
    };
    static constexpr unsigned kVariants = 8;

    // The routine for the units' states once ready, else the program's
    // first routine once ready, else null (interpret). The one for good
    // (routines stay while their program does) is kept for the batches of
    // the same draw state on the thread: no choice per batch.
    RoutineFn RoutineFor(const mvd3d9::SamplerUnit* const* samplers, uint64_t draw) const {
        struct Kept {
            const CompiledPixelProgram* program;
            uint64_t draw;
            RoutineFn fn;
        };
        thread_local Kept kept{nullptr, 0, nullptr};
        if (draw && kept.draw == draw && kept.program == this) return kept.fn;
        auto keep = [&](RoutineFn fn) {
            if (fn && draw) kept = {this, draw, fn};
            return fn;
        };
        const RoutineFn first = ForRun(r_);
        if (!sampled_) return keep(first);
        Signatures sig{};
        bool inline_ = false;
        for (unsigned s = 0; s < mvd3d9::kMaxSamplers; ++s) {
            if (!(sampled_ & (1u << s))) continue;
            sig[s] = SamplerSignature(samplers ? samplers[s] : nullptr);
            inline_ = inline_ || sig[s] != kSampleCall;
        }
        if (!inline_) return keep(first);
        const Variant* v = FindVariant(sig, count_.load(std::memory_order_acquire));
        if (!v) v = AddVariant(sig);
        if (v)
            if (const RoutineFn fn = ForRun(v->routine)) return keep(fn);
        return first;
    }
    const Variant* FindVariant(const Signatures& sig, unsigned n) const {
        for (unsigned k = 0; k < n; ++k)
            if (variants_[k].sig == sig) return &variants_[k];
        return nullptr;
    }
    // Null when the table is full: a program whose samplers keep changing
    // states past its size runs its first routine for the others.
    const Variant* AddVariant(const Signatures& sig) const {
        std::lock_guard<std::mutex> lock(build_);
        const unsigned n = count_.load(std::memory_order_relaxed);
        if (const Variant* v = FindVariant(sig, n)) return v;
        if (n == kVariants) return nullptr;
        variants_[n].sig = sig;
        variants_[n].routine = StatesRoutine(prog_, tokens_, sig);
        count_.store(n + 1, std::memory_order_release);
        return &variants_[n];
    }

    std::shared_ptr<const Program> prog_; // shared with its routines' compiles while they are queued
    const Program& p_;
    std::vector<uint32_t> tokens_;
    std::shared_ptr<Compiled> r_;
    unsigned width_;
    uint32_t sampled_ = 0; // samplers the texture loads read
    bool direct_ = false;  // the routine reads and writes the batch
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

namespace {

// The cached (or queued) routine of a program, or null (after its one
// WARNING) when it is to be interpreted; `p` is moved to `taken` when not.
std::shared_ptr<Compiled> RoutineOf(const uint32_t* tokens, size_t count, vm::Program& p,
                                    std::shared_ptr<const Program>* taken) {
    std::vector<uint32_t> key(tokens, tokens + count);
    Builder& b = Builder::Instance();
    std::string why;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (Cache::Entry* e = b.cache.Find(key)) {
            if (e->routine->state.load(std::memory_order_relaxed) == Compiled::kRefused) return nullptr;
            b.RequestLocked(e->routine);
            *taken = std::make_shared<const Program>(std::move(p));
            return e->routine;
        }
        why = Emitter::Refusal(p);
        auto c = std::make_shared<Compiled>();
        c->tokens = count;
        if (why.empty()) {
            c->program = *taken = std::make_shared<const Program>(std::move(p));
            b.cache.Put(std::move(key), c);
            b.RequestLocked(c);
            return c;
        }
        ++b.compilations;
        c->state.store(Compiled::kRefused, std::memory_order_relaxed);
        b.cache.Put(std::move(key), c);
    }
    char text[corMessageBufferSize];
    std::snprintf(text, sizeof text, "A %s program (%zu tokens) runs on the interpreter: %s",
                  p.pixel ? "pixel" : "vertex", count, why.c_str());
    Warn(text);
    return nullptr;
}

} // namespace

mvd3d9::PixelProgram* CreatePixelProgram(const uint32_t* tokens, size_t count, vm::Program& p) {
    if (!Available()) return nullptr;
    std::shared_ptr<const Program> taken;
    std::shared_ptr<Compiled> routine = RoutineOf(tokens, count, p, &taken);
    if (!routine) return nullptr;
    return new CompiledPixelProgram(std::move(taken), std::vector<uint32_t>(tokens, tokens + count),
                                    std::move(routine), Compiler::Instance().Width());
}

mvd3d9::VertexProgram* CreateVertexProgram(const uint32_t* tokens, size_t count, vm::Program& p) {
    if (!Available()) return nullptr;
    std::shared_ptr<const Program> taken;
    std::shared_ptr<Compiled> routine = RoutineOf(tokens, count, p, &taken);
    if (!routine) return nullptr;
    return new CompiledVertexProgram(std::move(taken), std::move(routine), Compiler::Instance().Width());
}

bool IsCompiled(const mvd3d9::PixelProgram* p) {
    const auto* c = dynamic_cast<const CompiledPixelProgram*>(p);
    return c && c->Ready();
}
bool IsCompiled(const mvd3d9::VertexProgram* p) {
    const auto* c = dynamic_cast<const CompiledVertexProgram*>(p);
    return c && c->Ready();
}

void WaitForCompiles() {
    if (Compiler::Instance().Ok()) Builder::Instance().WaitIdle();
}

void StopCompiles() {
    if (Compiler::Instance().Ok()) Builder::Instance().Stop(false);
}

void HoldCompiles(bool held) { Builder::Instance().Hold(held); }

size_t Compilations() {
    if (!Compiler::Instance().Ok()) return 0;
    Builder& b = Builder::Instance();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.compilations;
}

size_t CachedRoutines() {
    if (!Compiler::Instance().Ok()) return 0;
    Builder& b = Builder::Instance();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.cache.Size();
}

} // namespace mvsh::jit
