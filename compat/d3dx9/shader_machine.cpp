// The shader machines the reference device runs shader objects through:
// programs decoded once, run per vertex block and per batch of pixel quads,
// by the interpreter or as routines the compiler made of them.
#include "compat/d3dx9/shader_machine.h"

#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine_internal.h"
#include "compat/d3dx9/shader_tokens.h"

#include <cstdlib>
#include <cstring>

namespace mvsh {
namespace {

using namespace vm;

// Runs decoded programs over a workspace of register slots, where a slot holds four rows of kLanes
// floats, one row for each component. A run clears the slots the decoder listed, turns the
// caller's records into rows, executes every lane together, and turns the rows back into records.
// Vertices pass through in blocks of up to kLanes, a pixel batch in a single pass. A machine
// decodes a stream before it offers it to the compiler, and the machine in use is picked once, on
// the first call to Chosen.
void ZeroSlots(const Program& p, float* ws) {
    for (uint32_t s : p.zeroSlots) std::memset(ws + size_t(s) * kSlotFloats, 0, kSlotFloats * sizeof(float));
}

// Vertex programs on the interpreter. The output copies are sorted once, at creation, so Run only
// has to load, execute and store each block.
class VertexProgramImpl final : public mvd3d9::VertexProgram {
public:
    // io_ is built from the member p_ because the parameter has been moved from by then. This
    // relies on p_ being declared before io_, as members are initialised in declaration order.
    explicit VertexProgramImpl(Program&& p) : p_(std::move(p)), io_(p_) {}
    unsigned InputCount() const override { return unsigned(p_.inputs.size()); }
    mvd3d9::InputBinding Input(unsigned n) const override {
        // An index past the last input gives register 0xFF, which no declared input has, since the
        // decoder keeps register numbers below kInputCount.
        return n < p_.inputs.size() ? p_.inputs[n] : mvd3d9::InputBinding{0, 0, 0xFF};
    }
    unsigned OutputMask() const override { return p_.outputMask; }
    unsigned ExtraSemantic(unsigned n) const override {
        return n < p_.extraSemantics.size() ? p_.extraSemantics[n] : mvd3d9::kNoSemantic;
    }
    void Run(const mvd3d9::ShaderConstants& c, const float (*in)[mvd3d9::kMaxVertexInputs][4],
             mvd3d9::VertexOutput* out, unsigned count) const override {
        float* ws = Workspace(p_.slotCount);
        // Without a workspace the run ends before any vertex is written, so out keeps whatever the
        // caller had in it.
        if (!ws) return;
        uint8_t discard[kLanes];
        for (unsigned at = 0; at < count; at += kLanes) {
            // The last block may be short: with 8 lanes, 20 vertices would run as 8, 8 and 4.
            unsigned n = count - at < kLanes ? count - at : kLanes;
            // Repeated for every block, because the workspace still holds the previous block's
            // registers and a temp read before it is written must start at zero.
            ZeroSlots(p_, ws);
            io_.Load(p_, ws, in, at, n);
            Execute(p_, ws, n, c, nullptr, discard);
            io_.Store(ws, out, at, n);
        }
    }

private:
    Program p_;
    VertexIo io_;
};

// Pixel programs on the interpreter. A batch is run in one go, each quad in four neighbouring
// lanes.
class PixelProgramImpl final : public mvd3d9::PixelProgram {
public:
    explicit PixelProgramImpl(Program&& p) : p_(std::move(p)) {}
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
        // LoadPixelInputs and StorePixelOutputs make the same clamp, so the lanes loaded, executed
        // and stored agree.
        unsigned quads = b.quads < mvd3d9::kBatchQuads ? b.quads : mvd3d9::kBatchQuads;
        ZeroSlots(p_, ws);
        LoadPixelInputs(p_, ws, b);
        // Cleared up front, as StorePixelOutputs reads a flag for every pixel, also when the
        // program has no texkill.
        alignas(16) uint8_t discard[kLanes] = {};
        Execute(p_, ws, quads * 4, c, samplers, discard);
        StorePixelOutputs(p_, ws, discard, b, out);
    }

private:
    Program p_;
};

// A machine decodes every program for the runner above. The compiling one
// first hands each program to the compiler, which makes it a native routine
// where it takes it; programs it does not take run on the interpreter (the
// compiler says why, once per program).
class TokenMachine final : public mvd3d9::ShaderMachine {
public:
    explicit TokenMachine(bool compiles) : compiles_(compiles) {}
    mvd3d9::VertexProgram* CreateVertexProgram(const DWORD* tokens, size_t count) override {
        Program p;
        // Decoding comes first for both machines, so a stream the decoder refuses gives null and
        // never reaches the compiler.
        if (!Decode(reinterpret_cast<const uint32_t*>(tokens), count, false, &p)) return nullptr;
        if (compiles_)
            if (mvd3d9::VertexProgram* compiled = jit::CreateVertexProgram(reinterpret_cast<const uint32_t*>(tokens), count, p))
                return compiled;
        // p is moved only here, after the compiler has declined it; until then the compiler sees
        // the whole decoded program.
        return new VertexProgramImpl(std::move(p));
    }
    mvd3d9::PixelProgram* CreatePixelProgram(const DWORD* tokens, size_t count) override {
        Program p;
        if (!Decode(reinterpret_cast<const uint32_t*>(tokens), count, true, &p)) return nullptr;
        if (compiles_)
            if (mvd3d9::PixelProgram* compiled = jit::CreatePixelProgram(reinterpret_cast<const uint32_t*>(tokens), count, p))
                return compiled;
        return new PixelProgramImpl(std::move(p));
    }

private:
    bool compiles_;
};

// Both machines are defined above gInstaller, so they are constructed before its constructor hands
// one of them to the device.
TokenMachine gInterpreter(false);
TokenMachine gCompiling(true);

// The start-up choice: the interpreter when MV_SHADER_MACHINE=interpreter,
// else the compiling machine (which interprets everything, after one
// WARNING, where the compiler is not available).
mvd3d9::ShaderMachine* Chosen() {
    // The static is initialised by the first call, so the environment is read once and a later
    // change has no effect. Only the exact text "interpreter" selects the interpreter; another
    // value or none gives the compiling machine.
    static mvd3d9::ShaderMachine* const chosen = [] {
        const char* asked = std::getenv("MV_SHADER_MACHINE");
        if (asked && !std::strcmp(asked, "interpreter")) return static_cast<mvd3d9::ShaderMachine*>(&gInterpreter);
        return static_cast<mvd3d9::ShaderMachine*>(&gCompiling);
    }();
    return chosen;
}

// Installed at start-up: every program links this library whole, and shader
// objects created before any effect call must already get programs. The
// compiler itself starts at the first program it is given.
struct Installer {
    Installer() { mvd3d9::SetShaderMachine(Chosen()); }
} gInstaller;

} // namespace

namespace vm {

// Splits the output copies into groups of four floats, which Store can transpose, and single
// floats. A group needs components 0 to 3 of one slot at four consecutive offsets. An output
// declared as xyz only gives found = 0x7, so its three copies stay single.
VertexIo::VertexIo(const Program& p) {
    for (const OutCopy& o : p.outputs) {
        if (o.comp != 0) continue;
        int found = 0;
        for (const OutCopy& q : p.outputs)
            if (q.slot == o.slot && q.comp < 4 && q.offset == o.offset + q.comp) found |= 1 << q.comp;
        if (found == 0xF) whole_.push_back(o);
    }
    for (const OutCopy& o : p.outputs) {
        bool inWhole = false;
        // The offset is compared as well as the slot, since one slot may be copied to several
        // places. With a group starting at offset 8, component 2 is covered at offset 10 but not
        // at 30.
        for (const OutCopy& w : whole_) inWhole |= w.slot == o.slot && o.offset == w.offset + o.comp;
        if (!inWhole) single_.push_back(o);
    }
}

// Fills the input slots from records indexed by vertex, then register. Lanes from n upward are not
// touched, and Store does not read them back.
void VertexIo::Load(const Program& p, float* ws, const float (*in)[mvd3d9::kMaxVertexInputs][4], unsigned at,
                    unsigned n) const {
    for (const mvd3d9::InputBinding& b : p.inputs) {
        float* r = ws + size_t(kSlotInput + b.reg) * kSlotFloats;
        unsigned k = 0;
        for (; k + 4 <= n; k += 4)
            Transpose4(in[at + k][b.reg], in[at + k + 1][b.reg], in[at + k + 2][b.reg], in[at + k + 3][b.reg], r + k,
                       r + kLanes + k, r + 2 * kLanes + k, r + 3 * kLanes + k);
        // The vertices left over after the groups of four: with n = 6, lanes 0 to 3 are transposed
        // above and lanes 4 and 5 are copied here.
        for (; k < n; ++k) {
            const float* v = in[at + k][b.reg];
            r[k] = v[0];
            r[kLanes + k] = v[1];
            r[2 * kLanes + k] = v[2];
            r[3 * kLanes + k] = v[3];
        }
    }
}

// The reverse of Load. Offsets count floats from the start of VertexOutput, and fields that no
// copy names keep the caller's values.
void VertexIo::Store(const float* ws, mvd3d9::VertexOutput* out, unsigned at, unsigned n) const {
    for (const OutCopy& o : whole_) {
        const float* r = ws + size_t(o.slot) * kSlotFloats;
        unsigned k = 0;
        for (; k + 4 <= n; k += 4) {
            float* d[4];
            for (unsigned j = 0; j < 4; ++j) d[j] = reinterpret_cast<float*>(&out[at + k + j]) + o.offset;
            Transpose4(r + k, r + kLanes + k, r + 2 * kLanes + k, r + 3 * kLanes + k, d[0], d[1], d[2], d[3]);
        }
        for (; k < n; ++k)
            for (unsigned c = 0; c < 4; ++c) reinterpret_cast<float*>(&out[at + k])[o.offset + c] = r[c * kLanes + k];
    }
    for (const OutCopy& o : single_) {
        const float* r = ws + size_t(o.slot) * kSlotFloats + o.comp * kLanes;
        for (unsigned k = 0; k < n; ++k) reinterpret_cast<float*>(&out[at + k])[o.offset] = r[k];
    }
}

void LoadPixelInputs(const Program& p, float* ws, const mvd3d9::PixelBatch& b) {
    unsigned quads = b.quads < mvd3d9::kBatchQuads ? b.quads : mvd3d9::kBatchQuads;
    for (const InCopy& in : p.pixelInputs) {
        float* r = ws + size_t(in.slot) * kSlotFloats;
        if (in.varying == 0xFF) { // vPos
            for (unsigned q = 0; q < quads; ++q)
                for (unsigned k = 0; k < 4; ++k) {
                    // Only x and y come from the batch; the z and w rows are set to zero so that
                    // they do not show an earlier run's values.
                    r[q * 4 + k] = b.pos[q][k][0];
                    r[kLanes + q * 4 + k] = b.pos[q][k][1];
                    r[2 * kLanes + q * 4 + k] = 0;
                    r[3 * kLanes + q * 4 + k] = 0;
                }
            continue;
        }
        if (in.varying == 0xFE) { // vFace
            float f = b.frontFacing ? 1.0f : -1.0f;
            // The batch has one facing for all its quads, so the sign fills all four rows whatever
            // the number of quads.
            for (unsigned i = 0; i < 4 * kLanes; ++i) r[i] = f;
            continue;
        }
        const unsigned vi = in.varying;
        for (unsigned q = 0; q < quads; ++q) {
            unsigned l = q * 4;
            // Pixel k of quad q goes to lane q * 4 + k, so pixel 3 of quad 2 is lane 11.
            Transpose4(b.v[q][0][vi], b.v[q][1][vi], b.v[q][2][vi], b.v[q][3][vi], r + l, r + kLanes + l,
                       r + 2 * kLanes + l, r + 3 * kLanes + l);
        }
    }
}

void StorePixelOutputs(const Program& p, const float* ws, const uint8_t* discard, const mvd3d9::PixelBatch& b,
                       mvd3d9::PixelOutput (*out)[4]) {
    unsigned quads = b.quads < mvd3d9::kBatchQuads ? b.quads : mvd3d9::kBatchQuads;
    for (unsigned t = 0; t < p.renderTargets; ++t) {
        const float* r = ws + size_t(kSlotColorOut + t) * kSlotFloats;
        for (unsigned q = 0; q < quads; ++q) {
            unsigned l = q * 4;
            Transpose4(r + l, r + kLanes + l, r + 2 * kLanes + l, r + 3 * kLanes + l, out[q][0].color[t],
                       out[q][1].color[t], out[q][2].color[t], out[q][3].color[t]);
        }
    }
    const float* depth = ws + size_t(kSlotDepth) * kSlotFloats;
    for (unsigned q = 0; q < quads; ++q)
        for (unsigned k = 0; k < 4; ++k) {
            // Depth is written only for programs that write it, and discard is only ever set to
            // true, so the caller has to supply the starting values of both.
            if (p.writesDepth) out[q][k].depth = depth[q * 4 + k];
            if (discard[q * 4 + k]) out[q][k].discard = true;
        }
}

} // namespace vm

mvd3d9::ShaderMachine* Machine() { return Chosen(); }
mvd3d9::ShaderMachine* Interpreter() { return &gInterpreter; }
mvd3d9::ShaderMachine* CompiledMachine() { return &gCompiling; }
bool CompiledAvailable() { return jit::Available(); }
void InstallMachine() { mvd3d9::SetShaderMachine(Chosen()); }

} // namespace mvsh
