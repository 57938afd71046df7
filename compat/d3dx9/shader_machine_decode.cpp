// Validation and decoding of shader token streams into the machine's program
// form. Every token is checked: version, lengths, register types and numbers,
// modifiers, declarations and the nesting of flow control. Anything the
// machine cannot run exactly is refused rather than guessed at.
#include "compat/d3dx9/shader_machine_internal.h"
#include "compat/d3dx9/shader_tokens.h"

#include <cstddef>
#include <cstring>

namespace mvsh::vm {
namespace {

using mvd3d9::VertexOutput;

// Builds a Program in one forward pass over the tokens, followed by Finish for what needs the
// whole stream. Run cuts the stream into instructions; Instruction reads the operands through a
// Cursor, maps registers to workspace slots, and has Shape check the operands and record which
// components are read. Open and Close link flow control by operation index, while NoteReads and
// NoteWrite track which slots must start at zero. An operation is appended only after all these
// steps, so during them p_.ops.size() is its own index. The first check that fails ends the pass,
// and Decode then returns an empty Program.
constexpr size_t kMaxOps = 1u << 16;
// The number of blocks that may be open at once; Open refuses the 25th.
constexpr unsigned kMaxNesting = 24;
constexpr uint32_t kMaxLabels = 2048;

// Places in VertexOutput, counted in floats.
static_assert(sizeof(VertexOutput) == sizeof(float) * (4 + 4 * mvd3d9::kVaryingCount + 1), "packed floats");
// Offsets count floats, not bytes, because VertexIo::Store indexes a VertexOutput as an array of
// floats.
uint16_t PosOffset(unsigned c) { return uint16_t(offsetof(VertexOutput, pos) / sizeof(float) + c); }
// Each varying takes four floats: component 2 of varying 3 lies 3 * 4 + 2 = 14 floats past the
// start of v.
uint16_t VaryingOffset(unsigned v, unsigned c) {
    return uint16_t(offsetof(VertexOutput, v) / sizeof(float) + v * 4 + c);
}
uint16_t PointSizeOffset() { return uint16_t(offsetof(VertexOutput, pointSize) / sizeof(float)); }

// Operations whose result in a component depends only on that same position of each source. Shape
// gives these narrower read masks and a finer test for writing in place, so an operation that
// mixes components must not be listed.
bool IsComponentwise(uint32_t op) {
    switch (op) {
    case kOpMov: case kOpAdd: case kOpSub: case kOpMad: case kOpMul: case kOpMin: case kOpMax: case kOpSlt:
    case kOpSge: case kOpLrp: case kOpFrc: case kOpAbs: case kOpSgn: case kOpCmp: case kOpCnd: case kOpMova:
    case kOpDsx: case kOpDsy:
        return true;
    default:
        return false;
    }
}

// Serves a single stream: its state is never reset, and it writes straight into the caller's
// Program, which is half built after a refusal until Decode clears it.
class Decoder {
public:
    Decoder(const uint32_t* t, size_t n, bool pixel, Program* p) : t_(t), n_(n), p_(*p) {
        p_.pixel = pixel;
        // -1 marks a constant register that has no slot yet; ConstSlot gives it one on first use.
        for (auto& s : constSlot_) s = -1;
    }

    bool Run() {
        // At least a version token and an end token, so that t_[0] and t_[n_ - 1] below are two
        // different tokens.
        if (n_ < 2 || n_ > (1u << 20)) return false;
        uint32_t v = t_[0];
        if (p_.pixel ? !IsPixelVersion(v) : !IsVertexVersion(v)) return false;
        major_ = VersionMajor(v);
        minor_ = VersionMinor(v);
        p_.major = major_;
        p_.minor = minor_;
        if (p_.pixel) {
            // Pixel 1_x has its own texture-addressing model, not run here.
            if (!((major_ == 2 && minor_ <= 1) || (major_ == 3 && minor_ == 0))) return false;
        } else {
            // Only exact versions pass. The software profiles, whose minor number is 255, are
            // refused along with everything else not named here.
            if (!((major_ == 1 && minor_ == 1) || (major_ == 2 && minor_ <= 1) || (major_ == 3 && minor_ == 0)))
                return false;
        }
        // Versions 2_1 and 3_0 have 32 temps instead of 12, and predicates.
        extended_ = major_ >= 3 || (major_ == 2 && minor_ == 1);
        // This count also guards constSlot_: every register number is checked against it before it
        // indexes that array of 256 entries.
        p_.constCount = p_.pixel ? (major_ >= 3 ? mvd3d9::kPixelConstantsF : 32) : mvd3d9::kVertexConstantsF;
        // With the end token known to be last, the loop can stop at n_ - 1 and measure every
        // length against that place.
        if (t_[n_ - 1] != kEndToken) return false;
        size_t i = 1;
        while (i < n_ - 1) {
            uint32_t tok = t_[i];
            // Parameter tokens have this bit set and instruction tokens do not, so a length that
            // is too short is caught when a parameter turns up where an instruction should start.
            if (tok & kParamBit) return false;
            uint32_t op = InstructionOp(tok);
            if (op == kOpComment) {
                size_t len = CommentLength(tok);
                // Compared with what is left instead of adding to i, so a huge length cannot wrap
                // round. With n_ = 10 and i = 4, 10 - 1 - 5 = 4 tokens may still follow.
                if (len > n_ - 1 - (i + 1)) return false;
                i += 1 + len;
                continue;
            }
            if (op == kOpEnd) return false; // only the last token
            size_t len;
            // From 2_0 on the instruction token carries its own length. Version 1_1 has none, so
            // the length follows from the opcode, and an opcode without a known count is refused.
            if (major_ >= 2) {
                len = InstructionLength(tok);
            } else {
                int fixed = FixedParamCount(op);
                if (fixed < 0) return false;
                len = size_t(fixed);
            }
            if (len > n_ - 1 - (i + 1)) return false;
            if (!Instruction(tok, t_ + i + 1, len)) return false;
            i += 1 + len;
            if (p_.ops.size() > kMaxOps) return false;
        }
        return Finish();
    }

private:
    // ---- parameter tokens ----
    struct Cursor {
        // The parameter tokens of one instruction. left is bounded by that instruction's length,
        // so no operand can be read from the next one.
        const uint32_t* t;
        size_t left;
        // False means either that no token is left or that the token lacks the parameter bit. In
        // the second case the token has already been consumed, which does no harm as every caller
        // then refuses the program.
        bool Take(uint32_t* out) {
            if (!left) return false;
            *out = *t++;
            --left;
            return (*out & kParamBit) != 0;
        }
    };

    uint32_t TempLimit() const { return extended_ ? 32 : 12; }

    // Finds the register that supplies a relative operand's offset. Version 1_x implies a0.x and
    // has no extra token; later versions name a0 or aL in the next token, which may not be
    // relative itself.
    bool Relative(Cursor& c, uint32_t tok, Operand* o) {
        if (major_ < 2) { // 1_x: a0.x implied
            if (p_.pixel) return false;
            o->relLoop = 0;
            o->relComp = 0;
            usesAddr_ = true;
            return true;
        }
        uint32_t rel;
        if (!c.Take(&rel)) return false;
        uint32_t type = ParamRegisterType(rel);
        if (ParamRegisterNumber(rel) != 0 || ParamRelative(rel)) return false;
        if (type == kRegAddr && !p_.pixel) {
            o->relLoop = 0;
            // Only the first position of the swizzle counts: a0.w has component 3 in all four
            // positions and gives relComp = 3.
            o->relComp = uint8_t(SwizzleComponent(SrcSwizzle(rel), 0));
            usesAddr_ = true;
        } else if (type == kRegLoop && (major_ >= 3 || !p_.pixel)) {
            // aL can index in vertex programs from 2_0 on, but in pixel programs only from 3_0.
            o->relLoop = 1;
        } else {
            return false;
        }
        (void)tok;
        return true;
    }

    // Reads one source operand. A register with a fixed place gets a slot; those picked while
    // running (relative constants and inputs) and those that are not float registers (integers,
    // booleans, samplers, aL, labels) get a kind and keep their number in index.
    bool Source(Cursor& c, Operand* o) {
        uint32_t tok;
        if (!c.Take(&tok)) return false;
        uint32_t type = ParamRegisterType(tok), num = ParamRegisterNumber(tok);
        uint32_t swz = SrcSwizzle(tok);
        for (unsigned k = 0; k < 4; ++k) o->swz[k] = uint8_t(SwizzleComponent(swz, k));
        o->mod = uint8_t(SrcModifier(tok));
        // The dz and dw modifiers belong to the texture addressing of pixel 1_x, and kSrcNot is
        // the highest modifier taken.
        if (o->mod == kSrcDz || o->mod == kSrcDw || o->mod > kSrcNot) return false;
        if (tok & 0x0000C000u) return false; // reserved bits
        bool rel = ParamRelative(tok);
        // This must come before anything else is read, because the address token directly follows
        // the operand it belongs to.
        if (rel && !Relative(c, tok, o)) return false;
        o->index = num;
        switch (type) {
        case kRegTemp:
            if (rel || num >= TempLimit()) return false;
            o->slot = kSlotTemp + num;
            return true;
        case kRegInput: {
            // Pixel programs have ten inputs in 3_0 but only the two colours v0 and v1 before it.
            uint32_t limit = !p_.pixel ? kInputCount : (major_ >= 3 ? 10 : 2);
            if (num >= limit) return false;
            if (rel) {
                // Inputs can be indexed by aL only. Since the index may land on any input,
                // inputRel_ makes Finish clear the undeclared ones.
                if (!o->relLoop) return false;
                o->kind = OperandKind::InputRel;
                inputRel_ = true;
                return true;
            }
            o->slot = kSlotInput + num;
            return true;
        }
        case kRegTexture: // t# in pixel programs; a0 is not a plain source
            if (!p_.pixel || major_ >= 3 || rel || num >= 8) return false;
            // The coordinates follow the two colours in the input slots, so t3 is kSlotInput + 5.
            // Declaration uses the same layout, and the two must agree.
            o->slot = kSlotInput + 2 + num;
            return true;
        case kRegConst:
            if (num >= p_.constCount) return false;
            if (rel) {
                if (p_.pixel && !o->relLoop) return false;
                // No slot is given out, as the register is not known until the program runs;
                // relConst records that the program indexes its constants.
                o->kind = OperandKind::ConstRel;
                p_.relConst = true;
                return true;
            }
            o->slot = ConstSlot(num);
            return true;
        case kRegConstInt:
            if (rel || num >= mvd3d9::kConstantsI) return false;
            o->kind = OperandKind::ConstInt;
            return true;
        case kRegConstBool:
            if (rel || num >= mvd3d9::kConstantsB) return false;
            o->kind = OperandKind::ConstBool;
            return true;
        case kRegSampler:
            if (rel || !p_.pixel || num >= mvd3d9::kMaxSamplers) return false;
            o->kind = OperandKind::Sampler;
            return true;
        case kRegLoop:
            if (rel || num != 0 || major_ < 2) return false;
            o->kind = OperandKind::Loop;
            return true;
        case kRegMiscType:
            if (rel || !p_.pixel || major_ < 3 || num >= 2) return false;
            o->slot = kSlotMisc + num;
            // Reading the register is enough to set the flag, so Finish arranges its loading even
            // where the program has no declaration for it.
            if (num == kMiscPosition) p_.usesPos = true;
            else p_.usesFace = true;
            return true;
        case kRegPredicate:
            if (rel || num != 0 || !extended_) return false;
            o->slot = kSlotPred;
            usesPred_ = true;
            return true;
        case kRegLabel:
            if (rel || num >= kMaxLabels || major_ < 2) return false;
            o->kind = OperandKind::Label;
            return true;
        default:
            return false;
        }
    }

    // Reads a destination token and hands back the raw register. Mapping it to a slot is left to
    // DestSlot, because declarations, definitions and texkill use this form for registers they do
    // not write.
    bool Destination(Cursor& c, Dest* d, uint32_t* typeOut, uint32_t* numOut) {
        uint32_t tok;
        if (!c.Take(&tok)) return false;
        if (ParamRelative(tok)) return false;
        if (tok & 0x0000C000u) return false;
        // The result shifts (such as _x2 and _d2) exist only in pixel 1_x.
        if (DstShift(tok) != 0) return false;
        uint32_t mods = DstResultMods(tok);
        // Partial precision and centroid are accepted but not recorded; only saturate is passed
        // on.
        if (mods & ~(kModSaturate | kModPartialPrecision | kModCentroid)) return false;
        d->saturate = (mods & kModSaturate) != 0;
        d->mask = uint8_t(DstWriteMask(tok));
        *typeOut = ParamRegisterType(tok);
        *numOut = ParamRegisterNumber(tok);
        return true;
    }

    // Maps a written register to its slot; records outputs.
    bool DestSlot(uint32_t type, uint32_t num, Dest* d, uint32_t op) {
        d->kind = DestKind::Slot;
        switch (type) {
        case kRegTemp:
            if (num >= TempLimit()) return false;
            d->slot = kSlotTemp + num;
            return true;
        case kRegAddr: // a0 in vertex programs; t# in pixel 1_x only
            if (p_.pixel || num != 0) return false;
            // a0 is written by mova, except in version 1_1, which has no mova and uses mov.
            if (op != kOpMova && !(major_ < 2 && op == kOpMov)) return false;
            d->slot = kSlotAddr;
            usesAddr_ = true;
            return true;
        case kRegPredicate:
            // Only setp may write the predicate, and it gets its own destination kind so that
            // NoteWrite does not treat it as a float register.
            if (num != 0 || !extended_ || op != kOpSetP) return false;
            d->kind = DestKind::Pred;
            d->slot = kSlotPred;
            usesPred_ = true;
            return true;
        default:
            break;
        }
        if (!p_.pixel) {
            if (major_ >= 3) {
                if (type != kRegOutput || num >= 12) return false;
                d->slot = kSlotOutput + num;
                return true;
            }
            // Before 3_0 three register files share one run of output slots: oT2, for example,
            // goes to kSlotOutput + kOutTex0 + 2. There are no output declarations, so written2_
            // remembers what was named and Finish builds the copies from it.
            switch (type) {
            case kRegRastOut:
                if (num > kRastPointSize) return false;
                d->slot = kSlotOutput + num;
                break;
            case kRegAttrOut:
                if (num >= 2) return false;
                d->slot = kSlotOutput + kOutColor0 + num;
                break;
            case kRegTexCrdOut:
                if (num >= 8) return false;
                d->slot = kSlotOutput + kOutTex0 + num;
                break;
            default:
                return false;
            }
            written2_ |= 1u << (d->slot - kSlotOutput);
            return true;
        }
        switch (type) {
        case kRegColorOut:
            if (num >= mvd3d9::kMaxRenderTargets) return false;
            d->slot = kSlotColorOut + num;
            if (num + 1 > p_.renderTargets) p_.renderTargets = num + 1;
            colorWritten_ |= 1u << num;
            return true;
        case kRegDepthOut:
            if (num != 0) return false;
            d->slot = kSlotDepth;
            // Set even when the write sits in a branch that may be skipped, which is why Finish
            // clears the depth slot unless the write is certain.
            p_.writesDepth = true;
            return true;
        default:
            return false;
        }
    }

    // Gives each constant register one slot, in order of first use. Reading c5, c2 and c5 again
    // yields two new slots, the first of them used twice, so slot order says nothing about
    // register order.
    uint32_t ConstSlot(uint32_t reg) {
        if (constSlot_[reg] < 0) {
            constSlot_[reg] = int32_t(p_.slotCount++);
            ConstUse u{uint32_t(constSlot_[reg]), reg, false, {0, 0, 0, 0}};
            p_.consts.push_back(u);
        }
        return uint32_t(constSlot_[reg]);
    }

    // Whether an operand holds plain float values. The predicate is left out although it has a
    // slot, and so is the "not" modifier, which has a meaning only for predicates and booleans.
    bool IsFloat(const Operand& o) const {
        if (o.kind == OperandKind::ConstRel || o.kind == OperandKind::InputRel) return o.mod < kSrcNot;
        return o.kind == OperandKind::Slot && o.slot != kSlotPred && o.mod < kSrcNot;
    }
    static bool IsPredicate(const Operand& o) {
        return o.kind == OperandKind::Slot && o.slot == kSlotPred && (o.mod == kSrcNone || o.mod == kSrcNot);
    }

    // ---- declarations and definitions ----
    bool Declaration(Cursor& c) {
        // The first token says what is declared and the second which register; how the pair is
        // read depends on the stage, the version and the register's type.
        uint32_t dcl;
        if (!c.Take(&dcl)) return false;
        Dest d;
        uint32_t type, num;
        if (!Destination(c, &d, &type, &num) || c.left) return false;
        uint32_t usage = DclUsageOf(dcl), index = DclUsageIndexOf(dcl);
        if (type == kRegSampler) {
            uint32_t tt = DclTextureTypeOf(dcl);
            if (!p_.pixel || num >= mvd3d9::kMaxSamplers) return false;
            // The texture type is only checked here; nothing about the sampler is stored in the
            // Program.
            return tt == kTexture2D || tt == kTextureCube || tt == kTextureVolume;
        }
        if (usage > kUsageSample) return false;
        if (!p_.pixel) {
            if (type == kRegInput) {
                if (num >= kInputCount) return false;
                // Each vertex input register may be declared only once.
                for (auto& in : p_.inputs)
                    if (in.reg == num) return false;
                p_.inputs.push_back({uint8_t(usage), uint8_t(index), uint8_t(num)});
                inputDeclared_ |= 1u << num;
                return true;
            }
            if (type == kRegOutput && major_ >= 3) {
                if (num >= 12 || !d.mask) return false;
                uint32_t slot = kSlotOutput + num;
                // A point size is a single float, so it is taken from the lowest component in the
                // mask: declared as xy, x is copied and y is dropped.
                bool point = false;
                // Each component is recorded on its own, because a declaration may cover only part
                // of a register and others may name the rest.
                for (unsigned k = 0; k < 4; ++k) {
                    if (!(d.mask & (1u << k))) continue;
                    int off = -1;
                    if (usage == kUsagePosition && index == 0) off = PosOffset(k);
                    else if (usage == kUsageColor && index < 2) off = VaryingOffset(mvd3d9::kVaryingColor0 + index, k);
                    else if (usage == kUsageTexCoord && index < 8) off = VaryingOffset(mvd3d9::kVaryingTex0 + index, k);
                    else if (usage == kUsageFog && index == 0) off = VaryingOffset(mvd3d9::kVaryingFog, k);
                    else if (usage == kUsagePointSize && index == 0 && !point) off = PointSizeOffset(), point = true;
                    else if (!(usage == kUsagePosition && index == 0) && !(usage == kUsagePointSize && index == 0)) {
                        // Called again for each component of the mask; after the first call it
                        // finds the semantic in the list and returns the same number.
                        int e = ExtraVarying(usage, index);
                        if (e >= 0) {
                            off = VaryingOffset(mvd3d9::kVaryingExtra0 + unsigned(e), k);
                            p_.outputMask |= 1u << (mvd3d9::kVaryingExtra0 + unsigned(e));
                        }
                    }
                    if (off < 0) continue; // an output no pixel stage input can receive
                    p_.outputs.push_back({slot, uint8_t(k), uint16_t(off)});
                    MarkOutputMask(usage, index);
                    // Collects the components that reach the pixel stage, which Finish clears if
                    // the program may leave them unwritten.
                    dclOutputs_[num] |= uint8_t(1u << k);
                }
                return true;
            }
            return false;
        }
        // Pixel inputs.
        if (major_ < 3) {
            // Before 3_0 the register itself fixes the varying and the declared usage is not
            // consulted: v1 takes the second colour and t4 the fifth coordinate set.
            uint32_t varying;
            if (type == kRegInput && num < 2) varying = mvd3d9::kVaryingColor0 + num;
            else if (type == kRegTexture && num < 8) varying = mvd3d9::kVaryingTex0 + num;
            else return false;
            uint32_t slot = kSlotInput + (type == kRegInput ? num : 2 + num);
            return AddPixelInput(slot, varying);
        }
        if (type == kRegMiscType) {
            if (num >= 2) return false;
            if (num == kMiscPosition) p_.usesPos = true;
            else p_.usesFace = true;
            return true;
        }
        if (type != kRegInput || num >= 10) return false;
        uint32_t varying;
        // In 3_0 the semantic selects the varying and the register only the slot: v7 declared as
        // texcoord2 loads varying kVaryingTex0 + 2 into slot kSlotInput + 7.
        if (usage == kUsageColor && index < 2) varying = mvd3d9::kVaryingColor0 + index;
        else if (usage == kUsageTexCoord && index < 8) varying = mvd3d9::kVaryingTex0 + index;
        else if (usage == kUsageFog && index == 0) varying = mvd3d9::kVaryingFog;
        else if (usage == kUsagePosition && index == 0) return false; // vPos is the pixel's position
        else {
            int e = ExtraVarying(usage, index);
            if (e < 0) return false;
            varying = mvd3d9::kVaryingExtra0 + unsigned(e);
        }
        return AddPixelInput(kSlotInput + num, varying);
    }

    // The extra varying of a semantic beyond colours 0-1, coordinates 0-7 and
    // fog, numbered in the order the program declares them; -1 past the last.
    int ExtraVarying(uint32_t usage, uint32_t index) {
        // The numbers depend on each program's own declaration order, so the same semantic can be
        // 0 in a vertex program and 1 in a pixel program. The codes kept here, reported by
        // ExtraSemantic, are what identifies it.
        uint32_t code = mvd3d9::SemanticCode(usage, index);
        auto& list = p_.extraSemantics;
        for (size_t n = 0; n < list.size(); ++n)
            if (list[n] == code) return int(n);
        if (list.size() >= mvd3d9::kVaryingExtraCount) return -1;
        list.push_back(code);
        return int(list.size() - 1);
    }

    // A slot can be loaded from one varying only, so a second declaration of it is refused. The
    // declared bits count from kSlotInput, which puts t0 of a 2_x program at bit 2.
    bool AddPixelInput(uint32_t slot, uint32_t varying) {
        for (auto& in : p_.pixelInputs)
            if (in.slot == slot) return false;
        p_.pixelInputs.push_back({slot, uint8_t(varying)});
        p_.inputMask |= 1u << varying;
        inputDeclared_ |= 1u << (slot - kSlotInput);
        return true;
    }

    void MarkOutputMask(uint32_t usage, uint32_t index) {
        if (usage == kUsageColor) p_.outputMask |= 1u << (mvd3d9::kVaryingColor0 + index);
        else if (usage == kUsageTexCoord) p_.outputMask |= 1u << (mvd3d9::kVaryingTex0 + index);
        else if (usage == kUsageFog) p_.outputMask |= 1u << mvd3d9::kVaryingFog;
    }

    // Keeps each slot in the list once, so that a run does not clear it twice.
    void AddZero(uint32_t slot) {
        for (uint32_t s : p_.zeroSlots)
            if (s == slot) return;
        p_.zeroSlots.push_back(slot);
    }

    bool Definition(uint32_t op, Cursor& c) {
        Dest d;
        uint32_t type, num;
        if (!Destination(c, &d, &type, &num)) return false;
        // The values are counted here but read straight from c.t, not through Take: they are raw
        // data whose top bit is arbitrary. The float -1.0 has it set and 1.0 does not.
        if (c.left != (op == kOpDefB ? 1u : 4u)) return false;
        if (op == kOpDef) {
            if (type != kRegConst || num >= p_.constCount) return false;
            std::vector<float> v(4);
            for (unsigned k = 0; k < 4; ++k) v[k] = BitsFloat(c.t[k]);
            for (auto& e : p_.defF)
                if (e.first == num) return false;
            // Kept in a list of its own and joined to the constants in Finish, so the order of a
            // definition and the first use of its register does not matter.
            p_.defF.push_back({num, v});
        } else if (op == kOpDefI) {
            if (type != kRegConstInt || num >= mvd3d9::kConstantsI) return false;
            std::vector<int> v(4);
            for (unsigned k = 0; k < 4; ++k) v[k] = int(int32_t(c.t[k]));
            p_.defI.push_back({num, v});
        } else {
            if (type != kRegConstBool || num >= mvd3d9::kConstantsB) return false;
            p_.defB.push_back({num, c.t[0] != 0});
        }
        return true;
    }

    // ---- instructions ----
    bool Instruction(uint32_t tok, const uint32_t* params, size_t len) {
        uint32_t op = InstructionOp(tok);
        uint32_t control = InstructionControl(tok);
        bool predicated = InstructionPredicated(tok);
        if (tok & 0x20000000u) return false; // reserved
        if (tok & kCoissueBit) return false; // pixel 1_x only
        if (predicated && !extended_) return false;
        Cursor c{params, len};
        // Declarations and definitions are dealt with before an Op is made, so they leave no
        // operation behind.
        if (op == kOpDcl) return !predicated && control == 0 && Declaration(c);
        if (op == kOpDef || op == kOpDefI || op == kOpDefB) return !predicated && control == 0 && Definition(op, c);
        if (op == kOpNop) return control == 0 && len == 0;
        if (major_ < 2) {
            // Vertex 1_1: arithmetic only.
            switch (op) {
            case kOpMov: case kOpAdd: case kOpSub: case kOpMad: case kOpMul: case kOpRcp: case kOpRsq: case kOpDp3:
            case kOpDp4: case kOpMin: case kOpMax: case kOpSlt: case kOpSge: case kOpExp: case kOpLog: case kOpLit:
            case kOpDst: case kOpFrc: case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2:
            case kOpExpP: case kOpLogP:
                break;
            default:
                return false;
            }
        }

        Op o;
        o.code = uint16_t(op);
        o.control = uint8_t(control);
        o.predicated = predicated;

        bool hasDst;
        switch (op) {
        case kOpIf: case kOpIfc: case kOpElse: case kOpEndIf: case kOpLoop: case kOpEndLoop: case kOpRep:
        case kOpEndRep: case kOpBreak: case kOpBreakc: case kOpBreakP: case kOpCall: case kOpCallNz: case kOpLabel:
        case kOpRet:
            // These have no destination, so their first token is already a source.
            hasDst = false;
            break;
        default:
            hasDst = true;
        }
        uint32_t dtype = 0, dnum = 0;
        if (hasDst) {
            if (!Destination(c, &o.dst, &dtype, &dnum)) return false;
            if (!o.dst.mask) return false;
        }
        // Sources, then the predicate.
        size_t predTokens = 0;
        if (predicated) predTokens = 1;
        while (c.left > predTokens) {
            // Five is the most any operation uses: m4x4 ends up with its vector and four matrix
            // rows.
            if (o.nsrc == 5) return false;
            if (!Source(c, &o.src[o.nsrc])) return false;
            ++o.nsrc;
        }
        if (predicated) {
            if (!Source(c, &o.pred) || !IsPredicate(o.pred)) return false;
        }
        if (c.left) return false;

        if (op == kOpTexKill) {
            // The one parameter is in destination form.
            if (o.nsrc || o.predicated || !p_.pixel) return false;
            Operand s;
            s.slot = 0;
            if (dtype == kRegTemp && dnum < TempLimit()) s.slot = kSlotTemp + dnum;
            else if (dtype == kRegTexture && major_ < 3 && dnum < 8) s.slot = kSlotInput + 2 + dnum;
            else if (dtype == kRegInput && dnum < (major_ >= 3 ? 10u : 2u)) s.slot = kSlotInput + dnum;
            else return false;
            o.src[0] = s;
            o.nsrc = 1;
            // The written mask becomes the mask of components to test, and the destination is then
            // reset, since texkill writes no register.
            o.need[0] = o.dst.mask;
            o.dst = Dest{};
            p_.discards = true;
            NoteReads(o);
            p_.ops.push_back(o);
            return true;
        }
        if (hasDst && !DestSlot(dtype, dnum, &o.dst, op)) return false;
        if (!Shape(o, control)) return false;
        // A program without predicates, setp and flow control leaves this false.
        if (o.predicated || o.dst.kind == DestKind::Pred || IsFlow(op)) p_.flow = true;
        // Reads are noted before the write, because an operation that uses its own destination
        // sees the old value: a first "add r0, r0, c0" needs r0 cleared, although it also writes
        // r0.
        NoteReads(o);
        NoteWrite(o);
        p_.ops.push_back(o);
        return true;
    }

    // The same opcodes as in the switch that sets hasDst; an opcode added to one must be added to
    // the other.
    static bool IsFlow(uint32_t op) {
        switch (op) {
        case kOpIf: case kOpIfc: case kOpElse: case kOpEndIf: case kOpLoop: case kOpEndLoop: case kOpRep:
        case kOpEndRep: case kOpBreak: case kOpBreakc: case kOpBreakP: case kOpCall: case kOpCallNz: case kOpLabel:
        case kOpRet:
            return true;
        default:
            return false;
        }
    }

    bool Floats(const Op& o, unsigned from = 0) const {
        for (unsigned k = from; k < o.nsrc; ++k)
            if (!IsFloat(o.src[k])) return false;
        return true;
    }

    // Checks the operands an operation takes and fills what it reads.
    bool Shape(Op& o, uint32_t control) {
        uint32_t op = o.code;
        bool pixel = p_.pixel;
        auto nsrc = [&](unsigned n) { return o.nsrc == n; };
        auto need = [&](unsigned k, uint8_t m) { o.need[k] = m; };
        // The control bits hold a comparison for ifc, breakc and setp, and projection or bias for
        // texld. Elsewhere they must be zero.
        if (control && !(op == kOpIfc || op == kOpBreakc || op == kOpSetP || op == kOpTex)) return false;
        if (o.dst.kind == DestKind::Slot && o.dst.slot == kSlotAddr && op != kOpMova && op != kOpMov) return false;
        if (IsComponentwise(op)) {
            unsigned want;
            switch (op) {
            case kOpMov: case kOpFrc: case kOpAbs: case kOpMova: case kOpDsx: case kOpDsy: want = 1; break;
            case kOpMad: case kOpLrp: case kOpCmp: case kOpCnd: want = 3; break;
            case kOpSgn: want = o.nsrc == 3 ? 3 : 1; break;
            default: want = 2;
            }
            if (!nsrc(want) || !Floats(o)) return false;
            if ((op == kOpDsx || op == kOpDsy) && !pixel) return false;
            if (op == kOpSgn && pixel) return false;
            if (op == kOpMova && (pixel || o.dst.slot != kSlotAddr)) return false;
            if (op == kOpMov && o.dst.slot == kSlotAddr && major_ >= 2) return false;
            // The mask names positions before the swizzle: for a destination of xz, need is 0x5,
            // and each source is read at whatever its swizzle puts in positions 0 and 2.
            for (unsigned k = 0; k < o.nsrc; ++k) need(k, o.dst.mask);
            if (op == kOpSgn) o.nsrc = 1; // the two scratch registers of the vertex form are unused
            // Computed straight into the destination unless a source reads a
            // destination component the operation has already written.
            o.inPlace = true;
            // "mov r0.xy, r0.yx" would read x after overwriting it, so its swizzle entry 1 at
            // position 0 turns inPlace off. "mov r0, r0" keeps each component in place and leaves
            // it on.
            for (unsigned k = 0; k < o.nsrc; ++k) {
                const Operand& s = o.src[k];
                if (s.kind != OperandKind::Slot || s.mod || s.slot != o.dst.slot) continue;
                for (unsigned ch = 0; ch < 4; ++ch)
                    if ((o.dst.mask & (1u << ch)) && s.swz[ch] != ch) o.inPlace = false;
            }
            return true;
        }
        // Stricter than the test above: the destination may not be a plain source at all. These
        // operations mix components, so "crs r0.xyz, r0, r1" would lose r0.x before the later
        // components are computed from it.
        auto notReadingDst = [&]() {
            for (unsigned k = 0; k < o.nsrc; ++k)
                if (o.src[k].kind == OperandKind::Slot && o.src[k].slot == o.dst.slot && !o.src[k].mod) return false;
            return true;
        };
        switch (op) {
        case kOpRcp: case kOpRsq: case kOpExp: case kOpLog: case kOpExpP: case kOpLogP:
            if (!nsrc(1) || !Floats(o)) return false;
            // Scalar operations read the last position of the swizzle. With r1.y all four
            // positions hold y, so position 3 gives y; without a swizzle it gives w.
            need(0, 0x8);
            break;
        case kOpPow:
            if (!nsrc(2) || !Floats(o)) return false;
            need(0, 0x8);
            need(1, 0x8);
            break;
        case kOpSinCos:
            // Before 3_0 two constant registers follow (unused here).
            if (!(nsrc(1) || nsrc(3)) || !Floats(o)) return false;
            // The cosine goes to x and the sine to y, so no other component may be written.
            if (o.dst.mask & ~0x3u) return false;
            o.nsrc = 1;
            need(0, 0x8);
            break;
        case kOpDp3: case kOpDp4: case kOpCrs:
            if (!nsrc(2) || !Floats(o)) return false;
            need(0, op == kOpDp4 ? 0xF : 0x7);
            need(1, op == kOpDp4 ? 0xF : 0x7);
            if (op == kOpCrs && (o.dst.mask & 0x8)) return false;
            break;
        case kOpDp2Add:
            if (!nsrc(3) || !Floats(o)) return false;
            // The first two sources give x and y for the dot product, and the third gives the
            // single value that is added.
            need(0, 0x3);
            need(1, 0x3);
            need(2, 0x1);
            break;
        case kOpNrm:
            if (!nsrc(1) || !Floats(o)) return false;
            // The length comes from x, y and z; w is read only if the result's w is written.
            need(0, uint8_t(0x7 | (o.dst.mask & 0x8)));
            break;
        case kOpLit:
            if (!nsrc(1) || !Floats(o)) return false;
            // Lit reads x, y and w (0xB) but not z.
            need(0, 0xB);
            break;
        case kOpDst:
            if (!nsrc(2) || !Floats(o)) return false;
            // The result is (1, y * y, z, w), with z from the first source and w from the second:
            // hence y and z (0x6) there and y and w (0xA) here.
            need(0, 0x6);
            need(1, 0xA);
            break;
        case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: {
            if (!nsrc(2) || !Floats(o)) return false;
            // In these names the first digit is the length of a row and the second the number of
            // rows: m4x3 has three rows of four, m3x2 two rows of three.
            unsigned rows = op == kOpM4x4 || op == kOpM3x4 ? 4 : op == kOpM3x2 ? 2 : 3;
            uint8_t cols = op == kOpM4x4 || op == kOpM4x3 ? 0xF : 0x7;
            // Each row yields one component, so with three rows the allowed mask is (1 << 3) - 1 =
            // 7 and writing w is refused.
            if (o.dst.mask & ~((1u << rows) - 1)) return false;
            // The rows are consecutive registers after the second source.
            Operand base = o.src[1];
            // A constant's slot does not tell its register, so the register is looked up first.
            // Each following one then gets its own slot through ConstSlot, and the rows c4 to c7
            // need not lie side by side in the workspace.
            if (base.kind == OperandKind::Slot && base.slot >= kSlotConst) {
                uint32_t reg = 0;
                for (auto& u : p_.consts)
                    if (u.slot == base.slot) reg = u.reg;
                if (reg + rows > p_.constCount) return false;
                for (unsigned r = 0; r < rows; ++r) {
                    o.src[1 + r] = base;
                    o.src[1 + r].slot = ConstSlot(reg + r);
                }
            } else if (base.kind == OperandKind::Slot && base.slot < kSlotTemp + kTempCount) {
                if (base.slot - kSlotTemp + rows > TempLimit()) return false;
                for (unsigned r = 0; r < rows; ++r) {
                    o.src[1 + r] = base;
                    o.src[1 + r].slot = base.slot + r;
                }
            } else if (base.kind == OperandKind::ConstRel) {
                if (base.index + rows > p_.constCount) return false;
                for (unsigned r = 0; r < rows; ++r) {
                    o.src[1 + r] = base;
                    o.src[1 + r].index = base.index + r;
                }
            } else if (base.kind == OperandKind::Slot && base.slot >= kSlotInput && base.slot < kSlotInput + kInputCount) {
                if (base.slot + rows > kSlotInput + kInputCount) return false;
                for (unsigned r = 0; r < rows; ++r) {
                    o.src[1 + r] = base;
                    o.src[1 + r].slot = base.slot + r;
                }
            } else {
                return false;
            }
            // From here on the rows count as ordinary sources, which lets NoteReads cover each of
            // them.
            o.nsrc = uint8_t(1 + rows);
            for (unsigned k = 0; k < o.nsrc; ++k) need(k, cols);
            // The rows are read one by one as the results go out: a row in
            // the destination, modified or not, keeps the results apart.
            if (o.dst.kind == DestKind::Slot) {
                o.inPlace = true;
                for (unsigned k = 1; k < o.nsrc; ++k)
                    if (o.src[k].kind == OperandKind::Slot && o.src[k].slot == o.dst.slot) o.inPlace = false;
                if (!notReadingDst()) o.inPlace = false;
            }
            return true;
        }
        case kOpTex: case kOpTexLdl: case kOpTexLdd: {
            if (!pixel) return false;
            unsigned want = op == kOpTexLdd ? 4 : 2;
            if (!nsrc(want) || !IsFloat(o.src[0]) || o.src[1].kind != OperandKind::Sampler || o.src[1].mod) return false;
            if (op == kOpTexLdd && (!IsFloat(o.src[2]) || !IsFloat(o.src[3]))) return false;
            // Projection and bias are the only controls taken, and the next line refuses the two
            // together.
            if (op == kOpTex && (control & ~((kTexLdProject | kTexLdBias) >> kControlShift))) return false;
            if (op == kOpTex && control == ((kTexLdProject | kTexLdBias) >> kControlShift)) return false;
            need(0, 0xF);
            if (op == kOpTexLdd) need(2, 0xF), need(3, 0xF);
            break;
        }
        case kOpSetP:
            if (!nsrc(2) || !Floats(o) || o.dst.kind != DestKind::Pred) return false;
            if (control < kCmpGt || control > kCmpLe) return false;
            need(0, o.dst.mask);
            need(1, o.dst.mask);
            return true;
        case kOpIf:
            if (!nsrc(1)) return false;
            // A boolean constant has the same value in every lane, so the whole block is either
            // run or skipped. A predicate may differ from lane to lane.
            if (o.src[0].kind == OperandKind::ConstBool && !o.src[0].mod) o.uniform = true;
            else if (!IsPredicate(o.src[0])) return false;
            need(0, 0x1);
            return Open(o);
        case kOpIfc:
            if (!nsrc(2) || !Floats(o) || control < kCmpGt || control > kCmpLe) return false;
            need(0, 0x1);
            need(1, 0x1);
            return Open(o);
        case kOpElse: case kOpEndIf: case kOpEndLoop: case kOpEndRep: case kOpBreak: case kOpRet:
            if (o.nsrc || o.predicated) return false;
            return Close(o);
        case kOpLoop:
            if (!nsrc(2) || o.src[0].kind != OperandKind::Loop || o.src[1].kind != OperandKind::ConstInt) return false;
            if (o.predicated) return false;
            return Open(o);
        case kOpRep:
            if (!nsrc(1) || o.src[0].kind != OperandKind::ConstInt || o.predicated) return false;
            return Open(o);
        case kOpBreakc:
            if (!nsrc(2) || !Floats(o) || control < kCmpGt || control > kCmpLe || o.predicated) return false;
            need(0, 0x1);
            need(1, 0x1);
            return Close(o);
        case kOpBreakP:
            if (!nsrc(1) || !IsPredicate(o.src[0]) || o.predicated) return false;
            need(0, 0x1);
            return Close(o);
        case kOpCall:
            if (!nsrc(1) || o.src[0].kind != OperandKind::Label || o.predicated) return false;
            // The label may stand further on in the stream, so only the call's own index is kept
            // and Finish looks up the target.
            calls_.push_back(p_.ops.size());
            return true;
        case kOpCallNz:
            // Only a call decided by a constant (the same for every lane).
            if (!nsrc(2) || o.src[0].kind != OperandKind::Label || o.src[1].kind != OperandKind::ConstBool)
                return false;
            if (o.src[1].mod && o.src[1].mod != kSrcNot) return false;
            if (o.predicated) return false;
            calls_.push_back(p_.ops.size());
            return true;
        case kOpLabel:
            if (!nsrc(1) || o.src[0].kind != OperandKind::Label || o.predicated || !blocks_.empty()) return false;
            for (auto& l : labels_)
                if (l.first == o.src[0].index) return false;
            labels_.push_back({o.src[0].index, uint32_t(p_.ops.size())});
            // Never cleared again: everything after the first label counts as subroutine code,
            // whose place in the order of execution is not known here.
            inSubroutine_ = true;
            return true;
        default:
            return false;
        }
        if (o.dst.kind == DestKind::Slot) o.inPlace = notReadingDst();
        return true;
    }

    // ---- flow-control nesting ----
    struct Block {
        uint32_t op;      // opening opcode
        uint32_t index;   // its operation
        int32_t elseAt = -1;
        // Operations that leave this loop, waiting for the index of its end.
        std::vector<uint32_t> breaks;
    };

    // Stores the index the operation is about to get, so it must run before Instruction appends
    // it.
    bool Open(Op& o) {
        if (blocks_.size() >= kMaxNesting) return false;
        Block b;
        b.op = o.code;
        b.index = uint32_t(p_.ops.size());
        blocks_.push_back(b);
        return true;
    }

    // Fills in the jump targets as blocks end. For an if at 3, an else at 6 and an endif at 9,
    // operation 3 gets target 6 and operation 6 gets target 9; without the else, operation 3 gets
    // 9.
    bool Close(Op& o) {
        uint32_t at = uint32_t(p_.ops.size());
        switch (o.code) {
        case kOpElse: {
            if (blocks_.empty()) return false;
            Block& b = blocks_.back();
            if ((b.op != kOpIf && b.op != kOpIfc) || b.elseAt >= 0) return false;
            b.elseAt = int32_t(at);
            p_.ops[b.index].target = int32_t(at);
            // Copied to the else, and below to the endif, so that all parts of a block agree on
            // whether its condition is the same for every lane.
            o.uniform = p_.ops[b.index].uniform;
            return true;
        }
        case kOpEndIf: {
            if (blocks_.empty()) return false;
            Block& b = blocks_.back();
            if (b.op != kOpIf && b.op != kOpIfc) return false;
            if (b.elseAt >= 0) p_.ops[size_t(b.elseAt)].target = int32_t(at);
            else p_.ops[b.index].target = int32_t(at);
            o.uniform = p_.ops[b.index].uniform;
            blocks_.pop_back();
            return true;
        }
        case kOpEndLoop: case kOpEndRep: {
            if (blocks_.empty()) return false;
            Block& b = blocks_.back();
            if (b.op != (o.code == kOpEndLoop ? uint32_t(kOpLoop) : uint32_t(kOpRep))) return false;
            // The two ends point at each other and every break points at the end: with a loop at
            // 2, a break at 5 and the endloop at 7, the targets are 7, 7 and 2 in that order.
            p_.ops[b.index].target = int32_t(at);
            o.target = int32_t(b.index);
            for (uint32_t k : b.breaks) p_.ops[k].target = int32_t(at);
            blocks_.pop_back();
            return true;
        }
        case kOpBreak: case kOpBreakc: case kOpBreakP: {
            // Looks outward past any if blocks to the innermost loop or rep, as a break usually
            // stands inside an if. With no loop around it the program is refused.
            for (size_t k = blocks_.size(); k-- > 0;)
                if (blocks_[k].op == kOpLoop || blocks_[k].op == kOpRep) {
                    blocks_[k].breaks.push_back(at);
                    return true;
                }
            return false;
        }
        case kOpRet:
            // Ends the main program or a subroutine; never inside a block.
            return blocks_.empty();
        default:
            return false;
        }
    }

    // ---- read-before-write tracking: which temps must start at zero ----
    void NoteReads(const Op& o) {
        for (unsigned k = 0; k < o.nsrc; ++k) {
            const Operand& s = o.src[k];
            if (s.kind != OperandKind::Slot) continue;
            // Turns positions into register components through the swizzle: need 0x3 with the
            // swizzle zwxy reads z and w, which is 0xC.
            uint8_t comps = 0;
            for (unsigned ch = 0; ch < 4; ++ch)
                if (o.need[k] & (1u << ch)) comps |= uint8_t(1u << s.swz[ch]);
            if (s.slot >= kSlotConst) {
                size_t at = s.slot - kSlotConst;
                if (constComps_.size() <= at) constComps_.resize(at + 1, 0);
                // Gathers the components read over the whole program; Finish copies them into
                // ConstUse::comps.
                constComps_[at] |= comps;
            } else if (s.slot < kSlotTemp + kTempCount) {
                // A subroutine may be called before the main program's writes.
                if (comps & ~(inSubroutine_ ? 0 : sure_[s.slot])) AddZero(s.slot);
            } else if (s.slot >= kSlotInput && s.slot < kSlotInput + kInputCount) {
                // Remembered here and refused in Finish. As the flag is never taken back, an input
                // has to be declared before its first read.
                if (!(inputDeclared_ & (1u << (s.slot - kSlotInput)))) undeclaredInput_ = true;
            }
        }
    }
    void NoteWrite(const Op& o) {
        if (o.dst.kind != DestKind::Slot || o.dst.slot >= kSlotConst) return;
        // A write that may be skipped proves nothing: a temp written only inside an if is still
        // cleared when it is read afterwards.
        if (o.predicated || !blocks_.empty() || inSubroutine_) return;
        sure_[o.dst.slot] |= o.dst.mask;
    }
    // Outputs start at zero unless the main program surely writes the components read from them.
    void ZeroUnlessWritten(uint32_t slot, uint8_t comps) {
        if (comps & ~sure_[slot]) AddZero(slot);
    }

    // Settles what needs the complete stream: call targets, literal values, slots to clear, and
    // the output and input copies. It must run after the last instruction, since it relies on the
    // finished lists and masks.
    bool Finish() {
        if (!blocks_.empty()) return false;
        if (undeclaredInput_) return false;
        for (size_t c : calls_) {
            Op& o = p_.ops[c];
            bool found = false;
            for (auto& l : labels_)
                if (l.first == o.src[0].index) o.target = int32_t(l.second), found = true;
            if (!found) return false;
        }
        // Literal constants replace what the application set.
        for (auto& u : p_.consts)
            for (auto& d : p_.defF)
                if (d.first == u.reg) {
                    u.literal = true;
                    std::memcpy(u.value, d.second.data(), sizeof u.value);
                }
        for (auto& u : p_.consts) {
            size_t at = u.slot - kSlotConst;
            // A constant beyond the end of the list was given a slot but never read, so it has no
            // components.
            u.comps = at < constComps_.size() ? constComps_[at] : 0;
        }
        if (usesPred_) AddZero(kSlotPred);
        // Cleared whenever they are used at all; writes to a0 and to the predicate are not tracked
        // the way those to temps are.
        if (usesAddr_) AddZero(kSlotAddr);
        if (inputRel_)
            for (uint32_t k = 0; k < kInputCount; ++k)
                if (!(inputDeclared_ & (1u << k))) AddZero(kSlotInput + k);
        if (p_.pixel) {
            for (unsigned k = 0; k < mvd3d9::kMaxRenderTargets; ++k)
                if (colorWritten_ & (1u << k)) ZeroUnlessWritten(kSlotColorOut + k, 0xF);
            if (p_.writesDepth) ZeroUnlessWritten(kSlotDepth, 0x1);
        } else if (major_ < 3) {
            // The thirteen outputs of the versions before 3_0: position, fog, point size, two
            // colours and eight coordinate sets.
            for (uint32_t s = 0; s < 13; ++s) {
                if (!(written2_ & (1u << s))) continue;
                uint32_t slot = kSlotOutput + s;
                // Fog and point size use x alone. The others are copied whole, so a program that
                // writes only oT0.xy has the slot cleared and sends zero for z and w.
                ZeroUnlessWritten(slot, s == kOutFog || s == kOutPointSize ? 0x1 : 0xF);
                if (s == kOutPos) {
                    for (unsigned k = 0; k < 4; ++k) p_.outputs.push_back({slot, uint8_t(k), PosOffset(k)});
                } else if (s == kOutFog) {
                    p_.outputs.push_back({slot, 0, VaryingOffset(mvd3d9::kVaryingFog, 0)});
                    p_.outputMask |= 1u << mvd3d9::kVaryingFog;
                } else if (s == kOutPointSize) {
                    p_.outputs.push_back({slot, 0, PointSizeOffset()});
                } else {
                    unsigned v = s < kOutTex0 ? mvd3d9::kVaryingColor0 + (s - kOutColor0)
                                              : mvd3d9::kVaryingTex0 + (s - kOutTex0);
                    for (unsigned k = 0; k < 4; ++k) p_.outputs.push_back({slot, uint8_t(k), VaryingOffset(v, k)});
                    p_.outputMask |= 1u << v;
                }
            }
        }
        for (uint32_t k = 0; k < 12; ++k)
            if (dclOutputs_[k]) ZeroUnlessWritten(kSlotOutput + k, dclOutputs_[k]);
        if (p_.pixel) {
            // 0xFF and 0xFE stand in place of a varying's number and are what LoadPixelInputs
            // tests for. Going by the flags adds each entry once, even if the register was both
            // declared and read.
            if (p_.usesPos) p_.pixelInputs.push_back({kSlotMisc + kMiscPosition, 0xFF});
            if (p_.usesFace) p_.pixelInputs.push_back({kSlotMisc + kMiscFace, 0xFE});
        }
        return true;
    }

    const uint32_t* t_;
    size_t n_;
    Program& p_;
    uint32_t major_ = 0, minor_ = 0;
    bool extended_ = false;
    int32_t constSlot_[256];
    std::vector<Block> blocks_;
    // Pairs of a label's number and the index of its operation.
    std::vector<std::pair<uint32_t, uint32_t>> labels_;
    // Indices of the call operations whose targets Finish fills in.
    std::vector<size_t> calls_;
    uint8_t sure_[kSlotConst] = {};     // components surely written by the main program
    uint8_t dclOutputs_[12] = {};       // vertex 3_0: components of each output that reach the pixel stage
    std::vector<uint8_t> constComps_;   // per broadcast constant: components read
    // Bit n stands for slot kSlotInput + n.
    uint32_t inputDeclared_ = 0;
    // Vertex versions before 3_0: bit n is set once slot kSlotOutput + n is named as a
    // destination, whether or not the write is sure to happen.
    uint32_t written2_ = 0;
    unsigned colorWritten_ = 0;
    bool inSubroutine_ = false, usesPred_ = false, usesAddr_ = false, inputRel_ = false;
    bool undeclaredInput_ = false;
};

} // namespace

// The result is all or nothing: out is reset before decoding and again after a refusal, so a
// caller never sees a partly decoded program. A null stream is refused, but out itself must be
// valid, as it is written first.
bool Decode(const uint32_t* tokens, size_t count, bool pixel, Program* out) {
    *out = Program{};
    if (!tokens) return false;
    Decoder d(tokens, count, pixel, out);
    if (!d.Run()) {
        *out = Program{};
        return false;
    }
    return true;
}

} // namespace mvsh::vm
