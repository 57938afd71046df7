// Execution of decoded programs: each operation runs over all lanes at once,
// one register component at a time, so the inner loops are plain float arrays
// the compiler vectorises. Lanes leave and rejoin through execution masks for
// divergent flow control; loops and calls decided by constants simply jump.
#include "compat/d3dx9/shader_float_math.h"
#include "compat/d3dx9/shader_machine_internal.h"
#include "compat/d3dx9/shader_tokens.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mvsh::vm {

// Each thread keeps one buffer that only grows: a larger request frees the old block and allocates
// a cleared one, so earlier pointers on that thread go stale. A request that fits returns the same
// memory with the last run's values still in it. When allocation fails the recorded size drops to
// 0, null is returned and the next call tries again. One slot takes 1024 bytes, which keeps the
// size a multiple of the 64-byte alignment.
float* Workspace(uint32_t slots) {
    struct Buffer {
        float* data = nullptr;
        uint32_t slots = 0;
        ~Buffer() { std::free(data); }
    };
    thread_local Buffer buf;
    if (buf.slots < slots) {
        std::free(buf.data);
        buf.data = static_cast<float*>(std::aligned_alloc(64, size_t(slots) * kSlotFloats * sizeof(float)));
        buf.slots = buf.data ? slots : 0;
        if (buf.data) std::memset(buf.data, 0, size_t(slots) * kSlotFloats * sizeof(float));
    }
    return buf.data;
}

namespace {

using mvd3d9::SamplerUnit;
using mvd3d9::ShaderConstants;


// State of one running loop or rep. `remaining` counts the current pass too, and `ifDepth` is the
// if nesting at entry, so frames opened in the body can be dropped together. The two saved masks
// are the lanes as they stood before the loop.
struct LoopFrame {
    uint32_t op;
    int remaining;
    int aL;
    int step;
    unsigned ifDepth;
    alignas(16) uint8_t savedExec[kLanes];
    alignas(16) uint8_t savedAlive[kLanes];
};
// `saved` holds the lanes running before the if and `cond` those whose test passed; else and endif
// rebuild their masks from these two.
struct IfFrame {
    alignas(16) uint8_t saved[kLanes];
    alignas(16) uint8_t cond[kLanes];
};

// Address register values stay small integers (NaN reads as 0), so indexing never overflows.
inline float AddressValue(float v) { return v >= -4096.0f && v <= 4096.0f ? v : (v > 0 ? 4096.0f : v < 0 ? -4096.0f : 0.0f); }

// t[i] = 1 / sqrt(l[i]) over the lanes rounded up to four (slots hold kLanes);
// with `zeroBelow`, lanes whose l is not above zero give 0 (normalising a zero vector).
void InvSqrt(const float* l, float* t, unsigned n, bool zeroBelow) {
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    for (unsigned i = 0; i < n; i += 4) {
        __m128 v = _mm_loadu_ps(l + i);
        __m128 r = _mm_div_ps(one, _mm_sqrt_ps(v));
        // The division has already given infinity or NaN for such lanes; the compare yields an
        // all-zero mask for them, NaN included, and the AND turns the result into 0.
        if (zeroBelow) r = _mm_and_ps(r, _mm_cmpgt_ps(v, zero));
        _mm_storeu_ps(t + i, r);
    }
#else
    for (unsigned i = 0; i < n; ++i) t[i] = zeroBelow && !(l[i] > 0) ? 0.0f : 1.0f / std::sqrt(l[i]);
#endif
}

// A NaN on either side makes the listed tests false except kCmpNe, which becomes true. Codes
// without a case of their own are treated as less-or-equal.
inline bool Compare(uint32_t cmp, float a, float b) {
    switch (cmp) {
    case kCmpGt: return a > b;
    case kCmpEq: return a == b;
    case kCmpGe: return a >= b;
    case kCmpLt: return a < b;
    case kCmpNe: return a != b;
    default: return a <= b;
    }
}

// Runs one program over one set of lanes. `alive_` marks lanes that have not broken out of the
// innermost loop, and `exec_` marks lanes that execute right now and stays a subset of it. Flow
// control edits these masks, Compute works out results without regard to them, and Commit applies
// them when storing.
class Runner {
public:
    Runner(const Program& p, float* ws, unsigned n, const ShaderConstants& c, const SamplerUnit* const* samplers,
           uint8_t* discard)
        : p_(p), ws_(ws), n_(n), c_(c), samplers_(samplers), discard_(discard) {
        // Lanes from `n` up stay 0 in both masks, so the mask loops can cover all kLanes without
        // knowing the count.
        for (unsigned i = 0; i < kLanes; ++i) exec_[i] = alive_[i] = i < n ? 1 : 0;
    }

    void Run() {
        Broadcast();
        const Op* ops = p_.ops.data();
        const size_t count = p_.ops.size();
        // Without flow control or predication the masks never change from their starting state, so
        // the operations run in order with no budget or lane checks.
        if (!p_.flow) {
            for (size_t pc = 0; pc < count; ++pc) Compute(ops[pc]);
            return;
        }
        uint64_t budget = kBudget;
        size_t pc = 0;
        while (pc < count) {
            // Control operations and those skipped for lack of active lanes use up budget as well.
            // Running out ends the whole run, and whatever the slots hold by then stays.
            if (!budget--) return;
            const Op& o = ops[pc];
            switch (o.code) {
            case kOpIf: case kOpIfc: {
                // All lanes agree, so no frame is pushed. Going one past the target enters the
                // else body, or skips the endif when there is no else; the matching else and endif
                // must be uniform too, or they would pop a frame that was never pushed.
                if (o.uniform) {
                    if (!Bool(o.src[0].index)) pc = size_t(o.target) + 1;
                    else ++pc;
                    continue;
                }
                if (ifTop_ >= kMaxDepth) return;
                IfFrame& f = ifs_[ifTop_++];
                std::memcpy(f.saved, exec_, kLanes);
                Condition(o, f.cond);
                // For four running lanes with conditions 1,0,1,0 the if body runs with 1010, the
                // else with 0101, and the endif brings back 1111.
                for (unsigned i = 0; i < kLanes; ++i) exec_[i] = f.saved[i] & f.cond[i];
                if (!UpdateActive()) {
                    // The jump lands on the else or endif itself, not behind it, because the frame
                    // just pushed still has to be flipped or popped there.
                    pc = size_t(o.target);
                    continue;
                }
                ++pc;
                continue;
            }
            case kOpElse: {
                if (o.uniform) {
                    // This point is reached by running off the end of the taken if body, so the
                    // else body and its endif are both passed over.
                    pc = size_t(o.target) + 1;
                    continue;
                }
                if (!ifTop_) return;
                IfFrame& f = ifs_[ifTop_ - 1];
                for (unsigned i = 0; i < kLanes; ++i) exec_[i] = f.saved[i] & uint8_t(!f.cond[i]) & alive_[i];
                if (!UpdateActive()) {
                    pc = size_t(o.target);
                    continue;
                }
                ++pc;
                continue;
            }
            case kOpEndIf: {
                if (!o.uniform) {
                    if (!ifTop_) return;
                    IfFrame& f = ifs_[--ifTop_];
                    // The saved mask is older than any break inside the if; without `alive_` a
                    // lane that left the loop there would start executing again.
                    for (unsigned i = 0; i < kLanes; ++i) exec_[i] = f.saved[i] & alive_[i];
                    UpdateActive();
                }
                ++pc;
                continue;
            }
            case kOpLoop: case kOpRep: {
                // A loop names aL as its first source and the integer register as its second,
                // while rep has only the integer register. Its values are count, start and step:
                // 3, 2, 4 runs the body with aL at 2, 6 and 10.
                const int* iv = Int(o.src[o.code == kOpLoop ? 1 : 0].index);
                int n = std::clamp(iv[0], 0, kMaxIterations);
                // With no passes to make or no lane running, the body is skipped and no frame is
                // pushed, so the jump must go past the end operation, which would otherwise pop an
                // outer loop's frame.
                if (n == 0 || !active_ || loopTop_ >= kMaxDepth) {
                    if (loopTop_ >= kMaxDepth) return;
                    pc = size_t(o.target) + 1;
                    continue;
                }
                LoopFrame& f = loops_[loopTop_];
                f.op = uint32_t(pc);
                f.remaining = n;
                // Start and step are bytes, as the register allows.
                f.aL = o.code == kOpLoop ? std::clamp(iv[1], -128, 127) : (loopTop_ ? loops_[loopTop_ - 1].aL : 0);
                // A rep takes over the counter of the loop around it and steps by 0, so aL read
                // inside the rep still gives the outer loop's value. `loopTop_` is not yet raised
                // here, which is why index `loopTop_ - 1` is the enclosing frame.
                f.step = o.code == kOpLoop ? std::clamp(iv[2], -128, 127) : 0;
                f.ifDepth = ifTop_;
                std::memcpy(f.savedExec, exec_, kLanes);
                std::memcpy(f.savedAlive, alive_, kLanes);
                // Only lanes that enter the loop count as alive in it. Breaks clear bits in this
                // narrowed mask, and the copy saved above gives them back to the outer code
                // afterwards.
                std::memcpy(alive_, exec_, kLanes);
                ++loopTop_;
                ++pc;
                continue;
            }
            case kOpEndLoop: case kOpEndRep: {
                if (!loopTop_) return;
                LoopFrame& f = loops_[loopTop_ - 1];
                // The count drops after each pass: a count of 3 leaves 2, 1 and then 0, so the
                // body runs three times.
                --f.remaining;
                f.aL += f.step;
                bool any = false;
                for (unsigned i = 0; i < kLanes; ++i) any |= alive_[i] != 0;
                if (f.remaining > 0 && any) {
                    std::memcpy(exec_, alive_, kLanes);
                    // A break that empties the loop jumps here from inside ifs without passing
                    // their endifs, so the if stack is cut back to its height at loop entry.
                    ifTop_ = f.ifDepth;
                    UpdateActive();
                    pc = f.op + 1;
                    continue;
                }
                // Lanes that broke out rejoin here, since the masks return to what they were
                // before the loop began.
                std::memcpy(exec_, f.savedExec, kLanes);
                std::memcpy(alive_, f.savedAlive, kLanes);
                ifTop_ = f.ifDepth;
                --loopTop_;
                UpdateActive();
                ++pc;
                continue;
            }
            case kOpBreak: case kOpBreakc: case kOpBreakP: {
                uint8_t cond[kLanes];
                if (o.code == kOpBreak) std::memset(cond, 1, kLanes);
                else Condition(o, cond);
                bool any = false;
                for (unsigned i = 0; i < kLanes; ++i) {
                    // Only lanes that are executing can leave. Lanes parked by an enclosing if
                    // stay alive: with alive 1100 and exec 1000, a plain break leaves alive 0100
                    // and exec empty, and the run goes on to reach the other branch.
                    uint8_t leave = exec_[i] & cond[i];
                    alive_[i] &= uint8_t(!leave);
                    exec_[i] &= uint8_t(!leave);
                    any |= alive_[i] != 0;
                }
                UpdateActive();
                pc = any ? pc + 1 : size_t(o.target);
                // Clearing the count makes the end operation finish the loop on arrival instead of
                // starting another pass.
                if (!any && loopTop_) loops_[loopTop_ - 1].remaining = 0;
                continue;
            }
            case kOpCall: case kOpCallNz: {
                bool go = true;
                // The condition is a single boolean constant, optionally inverted, so all lanes
                // call or pass together and the masks need no saving.
                if (o.code == kOpCallNz) go = Bool(o.src[1].index) != (o.src[1].mod == kSrcNot);
                if (!go) {
                    ++pc;
                    continue;
                }
                if (callTop_ >= kMaxCalls) return;
                calls_[callTop_++] = pc + 1;
                pc = size_t(o.target) + 1;
                continue;
            }
            // Running into a label means the code before it has ended, so it acts as a return.
            // With no call pending, either operation ends the program.
            case kOpLabel: case kOpRet:
                if (!callTop_) return;
                pc = calls_[--callTop_];
                continue;
            default:
                // With no lane active the work would all be thrown away in Commit, so it is
                // skipped, but the position still advances to find the else, endif or loop end.
                if (active_) Compute(o);
                ++pc;
            }
        }
    }

private:
    // Components of a slot lie one after the other, each kLanes floats long: slot 1, component 2,
    // lane 5 is float 256 + 128 + 5 = 389.
    float* S(uint32_t slot, unsigned comp) const { return ws_ + size_t(slot) * kSlotFloats + comp * kLanes; }

    // Must follow each change to `exec_`, because Compute and Commit rely on the two flags. The
    // sum works as a lane count only while mask bytes are 0 or 1.
    bool UpdateActive() {
        unsigned a = 0;
        for (unsigned i = 0; i < kLanes; ++i) a += exec_[i];
        active_ = a != 0;
        full_ = a == n_;
        return active_;
    }

    // Gives zeros when the caller supplies no float constants. The register number is not checked
    // here, so it must lie within the caller's file.
    const float* ConstF(uint32_t reg) const {
        static const float zero[4] = {0, 0, 0, 0};
        return c_.f ? c_.f[reg] : zero;
    }
    // A literal defined in the program wins over the caller's value for the same register; with
    // neither, the register reads as zeros.
    const int* Int(uint32_t reg) const {
        for (auto& d : p_.defI)
            if (d.first == reg) return d.second.data();
        static const int zero[4] = {0, 0, 0, 0};
        return c_.i ? c_.i[reg] : zero;
    }
    bool Bool(uint32_t reg) const {
        for (auto& d : p_.defB)
            if (d.first == reg) return d.second != 0;
        return c_.b ? c_.b[reg] != 0 : false;
    }
    int LoopCounter() const { return loopTop_ ? loops_[loopTop_ - 1].aL : 0; }

    // Copies each constant the program names directly into all running lanes, so Fetch can treat
    // it like a temp or input. It has to run before the first operation.
    void Broadcast() {
        for (const ConstUse& u : p_.consts) {
            const float* v = u.literal ? u.value : ConstF(u.reg);
            for (unsigned k = 0; k < 4; ++k) {
                if (!(u.comps & (1u << k))) continue;
                float* d = S(u.slot, k);
                float x = v[k];
                for (unsigned i = 0; i < n_; ++i) d[i] = x;
            }
        }
        // A relative read picks its register at run time, so it needs the whole file in one table.
        // The caller's values go in first and the literals over them; the other order would lose
        // the literals. The table is per thread and refilled on each run, and `constCount` must
        // not exceed its kVertexConstantsF registers.
        if (p_.relConst) {
            thread_local std::unique_ptr<float[]> merged(new float[mvd3d9::kVertexConstantsF * 4]);
            merged_ = merged.get();
            for (uint32_t r = 0; r < p_.constCount; ++r) std::memcpy(&merged_[r * 4], ConstF(r), 16);
            for (auto& d : p_.defF) std::memcpy(&merged_[d.first * 4], d.second.data(), 16);
        }
    }

    // Not restrict: a relatively addressed constant is gathered into its
    // scratch and modified there, in place.
    static void Modify(uint8_t mod, const float* s, float* d, unsigned n) {
        // For an input of 0.75, bias gives 0.25, sign gives 0.5, comp gives 0.25 and x2 gives 1.5;
        // the Neg forms negate the modified value.
        switch (mod) {
        case kSrcNeg: for (unsigned i = 0; i < n; ++i) d[i] = -s[i]; break;
        case kSrcBias: for (unsigned i = 0; i < n; ++i) d[i] = s[i] - 0.5f; break;
        case kSrcBiasNeg: for (unsigned i = 0; i < n; ++i) d[i] = 0.5f - s[i]; break;
        case kSrcSign: for (unsigned i = 0; i < n; ++i) d[i] = 2 * s[i] - 1; break;
        case kSrcSignNeg: for (unsigned i = 0; i < n; ++i) d[i] = 1 - 2 * s[i]; break;
        case kSrcComp: for (unsigned i = 0; i < n; ++i) d[i] = 1 - s[i]; break;
        case kSrcX2: for (unsigned i = 0; i < n; ++i) d[i] = 2 * s[i]; break;
        case kSrcX2Neg: for (unsigned i = 0; i < n; ++i) d[i] = -2 * s[i]; break;
        case kSrcAbs: for (unsigned i = 0; i < n; ++i) d[i] = std::fabs(s[i]); break;
        case kSrcAbsNeg: for (unsigned i = 0; i < n; ++i) d[i] = -std::fabs(s[i]); break;
        // An unmodified relative constant already sits in its scratch, and memcpy must not be
        // given overlapping ranges.
        default: if (d != s) std::memcpy(d, s, n * sizeof(float)); break;
        }
    }

    // The four components of source `k` after swizzle and modifier.
    void Fetch(const Op& op, unsigned k, const float* out[4]) {
        const Operand& o = op.src[k];
        uint8_t need = op.need[k];
        const float* zero = S(kSlotZero, 0);
        // Plain operands are not copied: the pointers lead straight into the workspace, with the
        // swizzle only choosing which component each one names. They may therefore point at the
        // operation's own destination, which matters when Direct lets results be written there.
        if (o.kind == OperandKind::Slot && !o.mod) {
            for (unsigned c = 0; c < 4; ++c) out[c] = S(o.slot, o.swz[c]);
            return;
        }
        // Each source has its own scratch slot, so fetching one operand does not overwrite
        // another. An Op has at most five sources, which leaves the sixth slot free for the
        // temporaries in Compute.
        uint32_t scratch = kSlotScratch + std::min<unsigned>(k, kScratchCount - 1);
        uint32_t slot = o.slot;
        if (o.kind == OperandKind::InputRel) {
            // An index outside the input registers reads the zero slot: v[2 + aL] with aL at 14
            // asks for 16, one past the last input.
            int r = int(o.index) + LoopCounter();
            slot = r >= 0 && r < int(kInputCount) ? kSlotInput + uint32_t(r) : kSlotZero;
        }
        for (unsigned c = 0; c < 4; ++c) {
            // Components the operation does not read still get a valid pointer, but the gathering
            // work is saved.
            if (!(need & (1u << c))) {
                out[c] = zero;
                continue;
            }
            float* d = S(scratch, c);
            if (o.kind == OperandKind::ConstRel) {
                const float* rel = o.relLoop ? nullptr : S(kSlotAddr, o.relComp);
                int aL = LoopCounter();
                const int limit = int(p_.constCount);
                for (unsigned i = 0; i < n_; ++i) {
                    // Each lane may pick another register. With base 10 and a0 values 0, 3 and
                    // -11, the lanes read c10, c13 and, for -1, the value 0. The cast is well
                    // defined because mov and mova limit the address register to the range of
                    // AddressValue.
                    int r = int(o.index) + (rel ? int(rel[i]) : aL);
                    d[i] = r >= 0 && r < limit ? merged_[size_t(r) * 4 + o.swz[c]] : 0.0f;
                }
                Modify(o.mod, d, d, n_);
            } else {
                Modify(o.mod, S(slot, o.swz[c]), d, n_);
            }
            out[c] = d;
        }
    }

    // Per-lane condition of if/ifc/breakc/breakp.
    void Condition(const Op& o, uint8_t* cond) {
        std::memset(cond, 0, kLanes);
        if (o.code == kOpIfc || o.code == kOpBreakc) {
            const float *a[4], *b[4];
            Fetch(o, 0, a);
            Fetch(o, 1, b);
            // Only the first component after the swizzle is compared; lanes from `n_` up keep the
            // 0 set above, so they can never be switched on.
            for (unsigned i = 0; i < n_; ++i) cond[i] = Compare(o.control, a[0][i], b[0][i]);
            return;
        }
        const Operand& s = o.src[0]; // predicate
        const float* pr = S(kSlotPred, s.swz[0]);
        bool neg = s.mod == kSrcNot;
        // Any nonzero predicate counts as true, and the inequality with `neg` inverts it: a
        // predicate of 0 with the not modifier gives 1.
        for (unsigned i = 0; i < n_; ++i) cond[i] = uint8_t((pr[i] != 0) != neg);
    }

    // Where the results of `o` go before they reach the destination.
    bool Direct(const Op& o) const { return o.inPlace && full_ && !o.predicated; }

    // Moves results into the destination under the write mask, the lanes and the predicate.
    void Commit(const Op& o, bool direct) {
        const uint8_t mask = o.dst.mask;
        for (unsigned c = 0; c < 4; ++c) {
            if (!(mask & (1u << c))) continue;
            float* __restrict d = S(o.dst.slot, c);
            // The kernel has already written the destination, so only clamping is left to do.
            if (direct) {
                if (o.dst.saturate)
                    for (unsigned i = 0; i < n_; ++i) d[i] = std::min(std::max(d[i], 0.0f), 1.0f);
                continue;
            }
            const float* __restrict r = S(kSlotResult, c);
            if (full_ && !o.predicated) {
                if (o.dst.saturate)
                    for (unsigned i = 0; i < n_; ++i) d[i] = std::min(std::max(r[i], 0.0f), 1.0f);
                else
                    std::memcpy(d, r, n_ * sizeof(float));
                continue;
            }
            // Each destination component has its own predicate component, chosen by the
            // predicate's swizzle. Lanes that are switched off or fail the predicate keep their
            // old destination value.
            const float* pr = o.predicated ? S(kSlotPred, o.pred.swz[c]) : nullptr;
            bool neg = o.pred.mod == kSrcNot;
            for (unsigned i = 0; i < n_; ++i) {
                bool on = exec_[i] && (!pr || ((pr[i] != 0) != neg));
                float v = o.dst.saturate ? std::min(std::max(r[i], 0.0f), 1.0f) : r[i];
                if (on) d[i] = v;
            }
        }
    }

    // Fetches the sources, lets the kernel write into `R`, then has Commit finish. Kernels fill
    // lanes whether or not they are executing, so `R` may be the destination only when Direct
    // holds; otherwise it is the result slot.
    void Compute(const Op& o) {
        const unsigned n = n_;
        // Rounded up to whole groups of four, so 6 lanes become 8. Since `n` is at most kLanes,
        // this never passes the end of a component.
        const unsigned n4 = (n + 3) & ~3u;
        const uint8_t mask = o.dst.mask;
        bool direct = Direct(o);
        float* R[4];
        for (unsigned c = 0; c < 4; ++c) R[c] = direct ? S(o.dst.slot, c) : S(kSlotResult, c);
        const float *a[4], *b[4], *e[4];
        switch (o.code) {
        // ---- component-wise ----
// Component-wise kernels, four lanes a step (slots hold kLanes, so the last
// step may run past `n`): every lane is loaded before any is stored, so a
// destination that is also a source still vectorises.
#define MV_EACH(nsrc, expr)                                                                                            \
    for (unsigned c = 0; c < 4; ++c) {                                                                                 \
        if (!(mask & (1u << c))) continue;                                                                             \
        float* d = R[c];                                                                                               \
        const float* x = a[c];                                                                                         \
        const float* y = nsrc > 1 ? b[c] : x;                                                                          \
        const float* z = nsrc > 2 ? e[c] : x;                                                                          \
        for (unsigned i = 0; i < n4; i += 4) {                                                                         \
            float r_[4];                                                                                               \
            for (unsigned j = 0; j < 4; ++j) {                                                                         \
                const float X = x[i + j], Y = y[i + j], Z = z[i + j];                                                  \
                (void)Y;                                                                                               \
                (void)Z;                                                                                               \
                r_[j] = (expr);                                                                                        \
            }                                                                                                          \
            for (unsigned j = 0; j < 4; ++j) d[i + j] = r_[j];                                                         \
        }                                                                                                              \
    }
        case kOpMov:
            Fetch(o, 0, a);
            // Writing the address register with mov rounds down, while mova rounds to the nearest
            // integer: 1.7 becomes 1 here and 2 there.
            if (o.dst.slot == kSlotAddr) {
                MV_EACH(1, AddressValue(std::floor(X)));
            } else {
                MV_EACH(1, X);
            }
            break;
        case kOpMova: Fetch(o, 0, a); MV_EACH(1, AddressValue(std::floor(X + 0.5f))); break;
        case kOpFrc: Fetch(o, 0, a); MV_EACH(1, X - std::floor(X)); break;
        case kOpAbs: Fetch(o, 0, a); MV_EACH(1, std::fabs(X)); break;
        case kOpSgn: Fetch(o, 0, a); MV_EACH(1, X > 0 ? 1.0f : X < 0 ? -1.0f : 0.0f); break;
        case kOpAdd: Fetch(o, 0, a); Fetch(o, 1, b); MV_EACH(2, X + Y); break;
        case kOpSub: Fetch(o, 0, a); Fetch(o, 1, b); MV_EACH(2, X - Y); break;
        case kOpMul: Fetch(o, 0, a); Fetch(o, 1, b); MV_EACH(2, X * Y); break;
        // When either operand is NaN the comparison fails, so min and max both return the second
        // operand.
        case kOpMin: Fetch(o, 0, a); Fetch(o, 1, b); MV_EACH(2, X < Y ? X : Y); break;
        case kOpMax: Fetch(o, 0, a); Fetch(o, 1, b); MV_EACH(2, X >= Y ? X : Y); break;
        case kOpSlt: Fetch(o, 0, a); Fetch(o, 1, b); MV_EACH(2, X < Y ? 1.0f : 0.0f); break;
        case kOpSge: Fetch(o, 0, a); Fetch(o, 1, b); MV_EACH(2, X >= Y ? 1.0f : 0.0f); break;
        case kOpMad: Fetch(o, 0, a); Fetch(o, 1, b); Fetch(o, 2, e); MV_EACH(3, X * Y + Z); break;
        // The first source weighs the second against the third: 0.25, 8 and 4 give 0.25 * 4 + 4 =
        // 5.
        case kOpLrp: Fetch(o, 0, a); Fetch(o, 1, b); Fetch(o, 2, e); MV_EACH(3, X * (Y - Z) + Z); break;
        case kOpCmp: Fetch(o, 0, a); Fetch(o, 1, b); Fetch(o, 2, e); MV_EACH(3, X >= 0 ? Y : Z); break;
        // The threshold itself is excluded, so exactly 0.5 selects the third source, whereas cmp
        // above counts 0 as passing.
        case kOpCnd: Fetch(o, 0, a); Fetch(o, 1, b); Fetch(o, 2, e); MV_EACH(3, X > 0.5f ? Y : Z); break;
#undef MV_EACH
        case kOpDsx: case kOpDsy: {
            Fetch(o, 0, a);
            bool dx = o.code == kOpDsx;
            for (unsigned c = 0; c < 4; ++c) {
                if (!(mask & (1u << c))) continue;
                const float* x = a[c];
                float* d = R[c];
                // Lanes 0 and 1 are the upper row of a quad, 2 and 3 the lower. Values 1, 4, 2, 8
                // give 3, 3, 6, 6 for dsx and 1, 4, 1, 4 for dsy. Both differences are taken
                // before any store, so the destination may be the source.
                for (unsigned q = 0; q + 4 <= n; q += 4) {
                    float v0, v1;
                    if (dx) {
                        v0 = x[q + 1] - x[q];
                        v1 = x[q + 3] - x[q + 2];
                        d[q] = d[q + 1] = v0;
                        d[q + 2] = d[q + 3] = v1;
                    } else {
                        v0 = x[q + 2] - x[q];
                        v1 = x[q + 3] - x[q + 1];
                        d[q] = d[q + 2] = v0;
                        d[q + 1] = d[q + 3] = v1;
                    }
                }
            }
            break;
        }
        // ---- scalar, replicated to the write mask ----
        case kOpRcp: case kOpRsq: case kOpExp: case kOpLog: case kOpExpP: case kOpLogP: case kOpPow: {
            Fetch(o, 0, a);
            // The scalar is taken from the fourth component after the swizzle.
            const float* x = a[3];
            // The result is built in the last scratch slot, which no source uses, and copied out
            // only when complete. Writing the destination earlier could change a source still
            // being read.
            float* t = S(kSlotScratch + kScratchCount - 1, 0);
            switch (o.code) {
            case kOpRcp: for (unsigned i = 0; i < n; ++i) t[i] = 1.0f / x[i]; break;
            case kOpRsq:
                for (unsigned i = 0; i < n; ++i) t[i] = std::fabs(x[i]);
                // Zero is not masked here, so the reciprocal root of 0 is infinity, unlike in nrm.
                // The sign is dropped first: -4 gives 0.5.
                InvSqrt(t, t, n, false);
                break;
            case kOpExp: case kOpExpP: for (unsigned i = 0; i < n; ++i) t[i] = fmath::Exp2(x[i]); break;
            case kOpLog: case kOpLogP:
                // The sign is ignored, so -8 gives 3, and zero is answered directly without
                // calling Log2.
                for (unsigned i = 0; i < n; ++i) t[i] = x[i] == 0 ? -INFINITY : fmath::Log2(std::fabs(x[i]));
                break;
            default: {
                Fetch(o, 1, b);
                const float* y = b[3];
                for (unsigned i = 0; i < n; ++i) t[i] = fmath::Pow(std::fabs(x[i]), y[i]);
            }
            }
            Replicate(t, R, mask);
            break;
        }
        case kOpSinCos: {
            Fetch(o, 0, a);
            const float* x = a[3];
            for (unsigned i = 0; i < n; ++i) {
                float s, c;
                // Cosine goes to x and sine to y. Both are ready before either is stored, so the
                // angle may share the destination.
                fmath::SinCos(x[i], s, c);
                if (mask & 1) R[0][i] = c;
                if (mask & 2) R[1][i] = s;
            }
            break;
        }
        case kOpDp3: case kOpDp4: {
            Fetch(o, 0, a);
            Fetch(o, 1, b);
            float* t = S(kSlotScratch + kScratchCount - 1, 0);
            if (o.code == kOpDp3)
                for (unsigned i = 0; i < n; ++i) t[i] = a[0][i] * b[0][i] + a[1][i] * b[1][i] + a[2][i] * b[2][i];
            else
                for (unsigned i = 0; i < n; ++i)
                    t[i] = a[0][i] * b[0][i] + a[1][i] * b[1][i] + a[2][i] * b[2][i] + a[3][i] * b[3][i];
            Replicate(t, R, mask);
            break;
        }
        case kOpDp2Add: {
            Fetch(o, 0, a);
            Fetch(o, 1, b);
            Fetch(o, 2, e);
            float* t = S(kSlotScratch + kScratchCount - 1, 0);
            // The third source adds just its first component after the swizzle: (1, 2), (3, 4) and
            // 5 give 3 + 8 + 5 = 16.
            for (unsigned i = 0; i < n; ++i) t[i] = a[0][i] * b[0][i] + a[1][i] * b[1][i] + e[0][i];
            Replicate(t, R, mask);
            break;
        }
        case kOpNrm: {
            Fetch(o, 0, a);
            float* t = S(kSlotScratch + kScratchCount - 1, 0);
            for (unsigned i = 0; i < n; ++i) t[i] = a[0][i] * a[0][i] + a[1][i] * a[1][i] + a[2][i] * a[2][i];
            // The length uses three components but the scale applies to any that is written: (3,
            // 0, 4, 5) has a squared length of 25, a factor of 0.2, and becomes (0.6, 0, 0.8, 1).
            // A zero vector gets factor 0 and stays free of NaN.
            InvSqrt(t, t, n, true);
            for (unsigned c = 0; c < 4; ++c)
                if (mask & (1u << c))
                    for (unsigned i = 0; i < n; ++i) R[c][i] = a[c][i] * t[i];
            break;
        }
        case kOpCrs: {
            Fetch(o, 0, a);
            Fetch(o, 1, b);
            for (unsigned i = 0; i < n; ++i) {
                // All three components are computed before the first store, because a stored x
                // could otherwise feed into y or z when a source is the destination.
                float x = a[1][i] * b[2][i] - a[2][i] * b[1][i];
                float y = a[2][i] * b[0][i] - a[0][i] * b[2][i];
                float z = a[0][i] * b[1][i] - a[1][i] * b[0][i];
                if (mask & 1) R[0][i] = x;
                if (mask & 2) R[1][i] = y;
                if (mask & 4) R[2][i] = z;
            }
            break;
        }
        case kOpLit: {
            Fetch(o, 0, a);
            for (unsigned i = 0; i < n; ++i) {
                float x = a[0][i], y = a[1][i], w = std::clamp(a[3][i], -128.0f, 128.0f);
                float vy = x > 0 ? x : 0.0f;
                // The power is taken only when both x and y are positive; otherwise the term is 0.
                // A source with x 0.5, y 0.5 and w 2 gives (1, 0.5, 0.25, 1).
                float vz = x > 0 && y > 0 ? fmath::Pow(y, w) : 0.0f;
                if (mask & 1) R[0][i] = 1;
                if (mask & 2) R[1][i] = vy;
                if (mask & 4) R[2][i] = vz;
                if (mask & 8) R[3][i] = 1;
            }
            break;
        }
        case kOpDst: {
            Fetch(o, 0, a);
            Fetch(o, 1, b);
            // Builds a distance vector: with the squared distance 4 in the first source and the
            // reciprocal 0.5 in the second, the result is (1, 2, 4, 0.5).
            for (unsigned i = 0; i < n; ++i) {
                if (mask & 1) R[0][i] = 1;
                if (mask & 2) R[1][i] = a[1][i] * b[1][i];
                if (mask & 4) R[2][i] = a[2][i];
                if (mask & 8) R[3][i] = b[3][i];
            }
            break;
        }
        case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: {
            Fetch(o, 0, a);
            bool four = o.code == kOpM4x4 || o.code == kOpM4x3;
            // Source 0 is the vector and each later source is one matrix row, so five sources make
            // four rows. Row r yields component r. The vector is read again for each row, so the
            // destination must not overlap it, or the second row would use the first row's result.
            for (unsigned r = 0; r + 1 < o.nsrc; ++r) {
                if (!(mask & (1u << r))) continue;
                Fetch(o, 1 + r, b);
                float* __restrict d = R[r];
                if (four)
                    for (unsigned i = 0; i < n; ++i)
                        d[i] = a[0][i] * b[0][i] + a[1][i] * b[1][i] + a[2][i] * b[2][i] + a[3][i] * b[3][i];
                else
                    for (unsigned i = 0; i < n; ++i) d[i] = a[0][i] * b[0][i] + a[1][i] * b[1][i] + a[2][i] * b[2][i];
            }
            break;
        }
        // ---- textures ----
        case kOpTex: case kOpTexLdl: case kOpTexLdd:
            Texture(o, R);
            break;
        case kOpTexKill: {
            const float* x[4];
            // Reads the register itself, without swizzle or modifier; `need` says which components
            // are tested.
            for (unsigned c = 0; c < 4; ++c) x[c] = S(o.src[0].slot, c);
            uint8_t m = o.need[0];
            for (unsigned i = 0; i < n; ++i) {
                bool kill = ((m & 1) && x[0][i] < 0) || ((m & 2) && x[1][i] < 0) || ((m & 4) && x[2][i] < 0) ||
                            ((m & 8) && x[3][i] < 0);
                // The flag is only ever set here, so the caller must clear the array beforehand. A
                // killed lane keeps executing, and its mask stays as it was.
                if (kill && exec_[i]) discard_[i] = 1;
            }
            // There is no destination to write, so Commit is bypassed.
            return;
        }
        case kOpSetP: {
            Fetch(o, 0, a);
            Fetch(o, 1, b);
            for (unsigned c = 0; c < 4; ++c)
                if (mask & (1u << c))
                    for (unsigned i = 0; i < n; ++i) R[c][i] = Compare(o.control, a[c][i], b[c][i]) ? 1.0f : 0.0f;
            break;
        }
        default:
            return;
        }
        Commit(o, direct);
    }

    // Copies all kLanes floats whatever the lane count, which gives memcpy a constant size. `t`
    // must not be one of the `R` arrays.
    static void Replicate(const float* t, float* const R[4], uint8_t mask) {
        for (unsigned c = 0; c < 4; ++c)
            if (mask & (1u << c)) std::memcpy(R[c], t, kLanes * sizeof(float));
    }

    void Texture(const Op& o, float* const R[4]) {
        const float* a[4];
        Fetch(o, 0, a);
        const SamplerUnit* unit = samplers_ ? samplers_[o.src[1].index] : nullptr;
        // The sampler operand's swizzle rearranges the sampled colour, not the coordinates.
        const uint8_t* swz = o.src[1].swz;
        const uint8_t mask = o.dst.mask;
        if (o.code == kOpTexLdl) {
            for (unsigned i = 0; i < n_; ++i) {
                float coord[4] = {a[0][i], a[1][i], a[2][i], a[3][i]}, out[4];
                // Each lane brings its own level of detail in the fourth coordinate, so lanes are
                // sampled one by one and no quad is needed.
                mvd3d9::SampleLevel(unit, coord, a[3][i], out);
                for (unsigned c = 0; c < 4; ++c)
                    if (mask & (1u << c)) R[c][i] = out[swz[c]];
            }
            return;
        }
        if (o.code == kOpTexLdd) {
            const float *dx[4], *dy[4];
            Fetch(o, 2, dx);
            Fetch(o, 3, dy);
            for (unsigned i = 0; i < n_; ++i) {
                // A quad around the pixel spread by the given gradients gives the level of detail.
                float coord[4][4], out[4][4];
                // Corner `p` adds the x gradient when its low bit is set and the y gradient when
                // its high bit is, so corner 3 gets both. Corner 0 is the pixel itself and the
                // only result kept.
                for (unsigned p = 0; p < 4; ++p)
                    for (unsigned k = 0; k < 4; ++k)
                        coord[p][k] = a[k][i] + ((p & 1) ? dx[k][i] : 0.0f) + ((p >> 1) ? dy[k][i] : 0.0f);
                mvd3d9::SampleQuad(unit, coord, out, 0, false);
                for (unsigned c = 0; c < 4; ++c)
                    if (mask & (1u << c)) R[c][i] = out[0][swz[c]];
            }
            return;
        }
        bool projected = (o.control << kControlShift) & kTexLdProject;
        bool bias = (o.control << kControlShift) & kTexLdBias;
        const bool plain = swz[0] == 0 && swz[1] == 1 && swz[2] == 2 && swz[3] == 3;
        // The coordinates turn from lanes into four pixel vectors and the quad is sampled as one.
        // Pixels switched off by flow control are sampled too; Commit drops their results.
        for (unsigned q = 0; q + 4 <= n_; q += 4) {
            alignas(16) float coord[4][4], out[4][4];
            Transpose4(a[0] + q, a[1] + q, a[2] + q, a[3] + q, coord[0], coord[1], coord[2], coord[3]);
            // One bias serves the whole quad, taken from the fourth coordinate of its first pixel.
            mvd3d9::SampleQuad(unit, coord, out, bias ? coord[0][3] : 0.0f, projected);
            // With the full mask and no swizzle the colours can be transposed straight into the
            // result; otherwise they pass through `comp`, where whole components can be picked.
            if (plain && mask == 0xF) {
                Transpose4(out[0], out[1], out[2], out[3], R[0] + q, R[1] + q, R[2] + q, R[3] + q);
                continue;
            }
            alignas(16) float comp[4][4];
            Transpose4(out[0], out[1], out[2], out[3], comp[0], comp[1], comp[2], comp[3]);
            for (unsigned c = 0; c < 4; ++c)
                if (mask & (1u << c)) std::memcpy(R[c] + q, comp[swz[c]], sizeof comp[0]);
        }
    }

    const Program& p_;
    float* ws_;
    unsigned n_;
    const ShaderConstants& c_;
    const SamplerUnit* const* samplers_;
    uint8_t* discard_;
    alignas(16) uint8_t exec_[kLanes];
    alignas(16) uint8_t alive_[kLanes];
    // Both are derived from `exec_` by UpdateActive: some lane is running, and all `n_` lanes are
    // running.
    bool active_ = true, full_ = true;
    float* merged_ = nullptr; // the constant file with literals applied, for relative reads
    IfFrame ifs_[kMaxDepth];
    LoopFrame loops_[kMaxDepth];
    // These are counts, so the innermost frame is at top minus one and 0 means none is open.
    // Frames above the top hold leftover or unset data.
    unsigned ifTop_ = 0, loopTop_ = 0, callTop_ = 0;
    size_t calls_[kMaxCalls] = {};
};

} // namespace

// Lane counts above kLanes are cut down to it. The runner and its frame stacks live on the
// caller's stack for this one call, so results remain only in `ws` and `discard`.
void Execute(const Program& p, float* ws, unsigned lanes, const mvd3d9::ShaderConstants& c,
             const mvd3d9::SamplerUnit* const* samplers, uint8_t* discard) {
    Runner r(p, ws, std::min(lanes, kLanes), c, samplers, discard);
    r.Run();
}

} // namespace mvsh::vm
