// The compiled effect form: little-endian words and length-prefixed bytes,
// behind a magic and a version. Every count is checked against what is left.
#include "compat/d3dx9/effect_internal.h"

#include <cstring>

namespace mvfx {
namespace {

// Builds the compiled form by appending to one growing byte vector. The order of the calls is the
// format: Reader's methods of the same names must consume the same fields in the same order, so a
// change on one side needs its match on the other.
class Writer {
public:
    // The low byte goes first whatever the host's own order: 0x01020304 is stored as 04 03 02 01.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
    // The length precedes the bytes and no padding follows them, so later words may start at any
    // offset. Reader::U32 therefore assembles its words byte by byte.
    void Bytes(const void* p, size_t n) {
        U32(uint32_t(n));
        out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
    void Str(const std::string& s) { Bytes(s.data(), s.size()); }
    // Seven words and then the floats. A state without floats takes 28 bytes, the minimum that
    // Reader passes to Count before it sizes a list of states.
    void State(const mvfx::State& s) {
        U32(uint32_t(s.kind));
        U32(s.index);
        U32(s.stage);
        U32(uint32_t(s.value));
        U32(s.literal);
        U32(uint32_t(s.param));
        U32(uint32_t(s.floats.size()));
        // The bit pattern is copied, not the number converted: 1.0f goes out as 0x3F800000 and
        // comes back exactly.
        for (float f : s.floats) { uint32_t b; std::memcpy(&b, &f, 4); U32(b); }
    }
    // An empty value takes twelve words: two string lengths, six plain fields and four counts.
    // That is the 48 bytes Reader::Vals assumes per item; a new field here changes that minimum.
    void Val(const Value& v) {
        Str(v.name);
        Str(v.semantic);
        U32(v.cls);
        U32(v.type);
        U32(v.rows);
        U32(v.cols);
        U32(v.elements);
        U32(v.flags);
        Bytes(v.data.data(), v.data.size());
        Vals(v.annotations);
        U32(uint32_t(v.samplerStates.size()));
        for (auto& s : v.samplerStates) State(s);
        U32(uint32_t(v.members.size()));
        for (auto& m : v.members) Val(m);
    }
    void Vals(const std::vector<Value>& vs) {
        U32(uint32_t(vs.size()));
        for (auto& v : vs) Val(v);
    }
    void Preshader(const mvfx::Preshader& p) {
        U32(uint32_t(p.inputs.size()));
        for (auto& c : p.inputs) { U32(c.param); U32(c.reg); U32(c.count); }
        U32(uint32_t(p.code.size()));
        for (auto& in : p.code) {
            U32(in.op);
            U32(in.mask);
            U32(in.sat);
            U32(in.ns);
            for (uint32_t i = 0; i < in.ns && i < 3; ++i) {
                const PreshaderSrc& src = in.s[i];
                U32(src.mod);
                for (int l = 0; l < 4; ++l) { U32(src.kind[l]); U32(src.index[l]); U32(src.comp[l]); }
            }
        }
        // The outputs follow the code because each names an instruction, and Reader checks them
        // against the instructions it has already read.
        U32(p.reg);
        U32(uint32_t(p.outputs.size()));
        for (uint32_t o : p.outputs) U32(o);
    }
    std::vector<uint8_t> out;
};

// A value's size without overflow, to refuse sizes no parameter has.
uint64_t Bytes64(const Value& v) {
    uint64_t count = v.elements ? v.elements : 1;
    // Eight bytes a component covers a 4-byte number as well as an 8-byte pointer slot, so this is
    // an upper bound: a float4x4 counts as 128 here while its data takes 64.
    if (v.cls != D3DXPC_STRUCT) return uint64_t(v.rows) * v.cols * 8 * count;
    uint64_t n = 0;
    for (const Value& m : v.members) n += Bytes64(m);
    return n * count;
}

// A cursor over borrowed bytes with a sticky error flag. The first failed check clears `ok` and
// nothing sets it again; reads past the end yield 0. Callers may therefore run on for a few
// fields, but must test `ok` before they size a container or index with what they read.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    bool ok = true;
    uint32_t U32() {
        // The bytes left are compared, rather than p_ + 4 with end_, so no pointer beyond the
        // buffer is formed. The cursor stays put on failure.
        if (end_ - p_ < 4) { ok = false; return 0; }
        uint32_t v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        p_ += 4;
        return v;
    }
    // A count of items each at least `minBytes` long.
    uint32_t Count(size_t minBytes) {
        uint32_t n = U32();
        // Dividing what is left avoids the overflow that n * minBytes could have. With 100 bytes
        // left and 28 per item, a claim of 4 items fails since 100 / 28 is 3. It also keeps a
        // later resize in proportion to the input.
        if (size_t(end_ - p_) / minBytes < n) { ok = false; return 0; }
        return n;
    }
    void Bytes(std::vector<uint8_t>& v) {
        uint32_t n = Count(1);
        if (!ok) return;
        v.assign(p_, p_ + n);
        p_ += n;
    }
    void Str(std::string& s) {
        uint32_t n = Count(1);
        if (!ok) return;
        s.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
    }
    void State(mvfx::State& s) {
        s.kind = StateKind(U32());
        s.index = U32();
        s.stage = U32();
        s.value = ValueKind(U32());
        s.literal = U32();
        s.param = int32_t(U32());
        uint32_t n = Count(4);
        for (uint32_t i = 0; i < n && ok; ++i) {
            uint32_t b = U32();
            float f;
            std::memcpy(&f, &b, 4);
            s.floats.push_back(f);
        }
        // These tests rely on FVF and ShaderParam being the highest enumerators; a kind added
        // after either would be refused here. What `param`, `index` and `literal` refer to is
        // checked later, by stateOk in ReadBinary.
        if (uint32_t(s.kind) > uint32_t(StateKind::FVF) || uint32_t(s.value) > uint32_t(ValueKind::ShaderParam)) ok = false;
        // State numbers and stages stay far inside the device enumerations' range.
        if (s.index > 0xFFFF || s.stage > 0xFFFF) ok = false;
    }
    // `depth` is 0 for a value that may carry annotations and 1 for annotations and struct
    // members, which may not. `nesting` counts the struct levels above. Together they bound the
    // recursion.
    void Val(Value& v, int depth, int nesting = 0) {
        Str(v.name);
        Str(v.semantic);
        uint32_t cls = U32(), type = U32();
        if (cls > D3DXPC_STRUCT || type > D3DXPT_VERTEXSHADER) ok = false;
        // An out-of-range number is not cast to the enumeration; a harmless scalar float stands in
        // until the method returns with `ok` false.
        v.cls = ok ? D3DXPARAMETER_CLASS(cls) : D3DXPC_SCALAR;
        v.type = ok ? D3DXPARAMETER_TYPE(type) : D3DXPT_FLOAT;
        v.rows = U32();
        v.cols = U32();
        v.elements = U32();
        v.flags = U32();
        Bytes(v.data);
        if (depth < 1) Vals(v.annotations, depth + 1);
        else if (U32() != 0) ok = false;
        uint32_t n = Count(28);
        v.samplerStates.resize(ok ? n : 0);
        for (auto& s : v.samplerStates) State(s);
        // Struct members, nested at most four deep.
        uint32_t nm = Count(48);
        // A parameter has nesting 0, so its members reach 4 at the deepest, and a value at 4 may
        // have none of its own.
        if (nm && nesting >= 4) ok = false;
        v.members.resize(ok ? nm : 0);
        for (auto& m : v.members) {
            if (!ok) break;
            Val(m, 1, nesting + 1);
        }
        // A struct has type VOID and at least one member, and nothing else has either.
        if ((v.cls == D3DXPC_STRUCT) != (v.type == D3DXPT_VOID) || (v.cls == D3DXPC_STRUCT) != !v.members.empty())
            ok = false;
        // Strings, textures, samplers and shaders are objects and nothing else is:
        // the runtime keeps object slots only for them.
        if ((v.type >= D3DXPT_STRING && v.type <= D3DXPT_VERTEXSHADER) != (v.cls == D3DXPC_OBJECT)) ok = false;
        // The 256 MiB limit and the range tests below come before v.Bytes(), which counts in 32
        // bits. Strings are exempt from the exact size match because their data is as long as
        // their text.
        if (!ok || Bytes64(v) > (1u << 28)) {
            ok = false;
            return;
        }
        if (v.cls > D3DXPC_STRUCT || v.type > D3DXPT_VERTEXSHADER || v.rows < 1 || v.rows > 4 || v.cols < 1 ||
            v.cols > 4 || v.elements > 65536 || (v.type != D3DXPT_STRING && v.data.size() != v.Bytes()))
            ok = false;
    }
    void Vals(std::vector<Value>& vs, int depth) {
        uint32_t n = Count(48);
        vs.resize(ok ? n : 0);
        for (auto& v : vs) {
            if (!ok) return;
            Val(v, depth);
        }
    }
    bool AtEnd() const { return p_ == end_; }
    // Every read a preshader makes stays inside what it has: inputs of
    // number parameters, results of instructions before, registers a program has.
    void Preshader(mvfx::Preshader& p, const std::vector<Value>& params) {
        uint32_t ni = Count(12);
        for (uint32_t i = 0; i < ni && ok; ++i) {
            ConstBinding c;
            c.param = U32();
            c.reg = U32();
            c.count = U32();
            // `reg` and `count` are bounded one by one before they are added, so the sum cannot
            // wrap. A range may end at 4096 exactly: reg 4095 with count 1 passes.
            if (c.param >= params.size() || c.count == 0 || c.count > 256 || c.reg > 4096 || c.reg + c.count > 4096 ||
                !(params[c.param].IsNumeric() || params[c.param].cls == D3DXPC_STRUCT))
                ok = false;
            p.inputs.push_back(c);
        }
        const uint32_t inputs = ok ? p.InputRegisters() : 0;
        uint32_t nc = Count(20);
        for (uint32_t k = 0; k < nc && ok; ++k) {
            PreshaderIns in;
            in.op = U32();
            in.mask = U32();
            in.sat = U32() != 0;
            in.ns = U32();
            uint32_t ns = 0;
            // The operand count must be the one PreshaderOp gives for the opcode; this is settled
            // before the loop below uses in.ns to index in.s.
            if (!PreshaderOp(in.op, &ns) || ns != in.ns || in.mask == 0 || in.mask > 0xF) ok = false;
            for (uint32_t i = 0; i < in.ns && ok; ++i) {
                PreshaderSrc& src = in.s[i];
                src.mod = U32();
                if (src.mod != 0 && src.mod != 1 && src.mod != 11 && src.mod != 12) ok = false; // none, -x, |x|, -|x|
                for (int l = 0; l < 4; ++l) {
                    src.kind[l] = U32();
                    src.index[l] = U32();
                    src.comp[l] = U32();
                    // An instruction may read results only from those before it: index k - 1 is
                    // the last one allowed, and instruction 0 can read none. One forward pass thus
                    // has each operand ready.
                    if (src.kind[l] > PreshaderSrc::Result || src.comp[l] > 3 ||
                        (src.kind[l] == PreshaderSrc::Input && src.index[l] >= inputs) ||
                        (src.kind[l] == PreshaderSrc::Result && src.index[l] >= k))
                        ok = false;
                }
            }
            p.code.push_back(in);
        }
        p.reg = U32();
        uint32_t no = Count(4);
        for (uint32_t i = 0; i < no && ok; ++i) {
            uint32_t o = U32();
            // The instruction number sits above the low two bits: 9 names instruction 2, with 1
            // left in the low bits. ~0u is let through as an output without an instruction.
            if (o != ~0u && (o >> 2) >= p.code.size()) ok = false;
            p.outputs.push_back(o);
        }
        // Outputs come in whole registers of four. p.reg is tested first so that 256 - p.reg
        // cannot wrap below zero.
        if (p.outputs.size() % 4 || p.reg > 256 || p.OutputRegisters() > 256 - p.reg || (p.outputs.empty() && !p.code.empty()))
            ok = false;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

} // namespace

// Parameters go first, then shaders, then techniques, so that ReadBinary can check each index
// against a list it already holds. The indices are written as they are, without a check.
std::vector<uint8_t> WriteBinary(const EffectData& e) {
    Writer w;
    w.U32(kBinaryMagic);
    w.U32(kBinaryVersion);
    w.Vals(e.params);
    w.U32(uint32_t(e.shaders.size()));
    for (auto& s : e.shaders) {
        w.U32(s.pixel);
        w.U32(s.major);
        w.U32(s.minor);
        w.Str(s.entry);
        w.U32(uint32_t(s.tokens.size()));
        for (uint32_t t : s.tokens) w.U32(t);
        w.U32(uint32_t(s.consts.size()));
        for (auto& c : s.consts) { w.U32(c.param); w.U32(c.set); w.U32(c.reg); w.U32(c.count); }
        w.U32(uint32_t(s.usedParams.size()));
        for (uint32_t p : s.usedParams) w.U32(p);
        w.Preshader(s.preshader);
    }
    w.U32(uint32_t(e.techniques.size()));
    for (auto& t : e.techniques) {
        w.Str(t.name);
        w.Vals(t.annotations);
        w.U32(uint32_t(t.passes.size()));
        for (auto& p : t.passes) {
            w.Str(p.name);
            w.Vals(p.annotations);
            w.U32(uint32_t(p.vs));
            w.U32(uint32_t(p.ps));
            w.U32(uint32_t(p.states.size()));
            for (auto& s : p.states) w.State(s);
        }
        w.U32(uint32_t(t.usedParams.size()));
        for (uint32_t p : t.usedParams) w.U32(p);
    }
    // `out` is a member, which a plain return would copy; the move hands over its buffer.
    return std::move(w.out);
}

// Looks at the magic alone; version and content are left to ReadBinary. The copy allows data at
// any alignment, and with fewer than 4 bytes nothing is read.
bool IsBinary(const void* data, size_t bytes) {
    uint32_t magic = 0;
    if (bytes < 4) return false;
    std::memcpy(&magic, data, 4);
    return magic == kBinaryMagic;
}

// Fills a local EffectData and moves it into `out` at the very end, so a refused file leaves the
// caller's object untouched.
bool ReadBinary(const void* data, size_t bytes, EffectData* out) {
    Reader r(static_cast<const uint8_t*>(data), bytes);
    EffectData e;
    if (r.U32() != kBinaryMagic || r.U32() != kBinaryVersion) return false;
    r.Vals(e.params, 0);
    uint32_t ns = r.Count(24);
    e.shaders.resize(r.ok ? ns : 0);
    for (auto& s : e.shaders) {
        if (!r.ok) break;
        s.pixel = r.U32() != 0;
        s.major = r.U32();
        s.minor = r.U32();
        r.Str(s.entry);
        uint32_t nt = r.Count(4);
        for (uint32_t i = 0; i < nt && r.ok; ++i) s.tokens.push_back(r.U32());
        uint32_t nc = r.Count(16);
        for (uint32_t i = 0; i < nc && r.ok; ++i) {
            ConstBinding c;
            c.param = r.U32();
            c.set = r.U32();
            c.reg = r.U32();
            c.count = r.U32();
            if (c.param >= e.params.size() || c.set > 3 || c.reg > 256 || c.count > 256 || c.reg + c.count > 256)
                r.ok = false;
            s.consts.push_back(c);
        }
        uint32_t nu = r.Count(4);
        for (uint32_t i = 0; i < nu && r.ok; ++i) {
            s.usedParams.push_back(r.U32());
            if (s.usedParams.back() >= e.params.size()) r.ok = false;
        }
        if (r.ok) r.Preshader(s.preshader, e.params);
        // A program: the version of its kind first, the end token last.
        uint32_t tag = s.pixel ? 0xFFFF0000u : 0xFFFE0000u;
        // The size test comes first because front() and back() need a token. Direct3D 9 marks
        // pixel programs with 0xFFFF in the high half and vertex programs with 0xFFFE, so ps_3_0
        // starts with 0xFFFF0300.
        if (s.tokens.size() < 2 || (s.tokens.front() & 0xFFFF0000u) != tag || s.tokens.back() != 0x0000FFFFu) r.ok = false;
        // The device finds a program's end by walking its tokens, stepping
        // over comment blocks by their length: that walk must meet an end
        // token before it leaves the stream.
        bool ended = false;
        for (size_t i = 1; r.ok && i < s.tokens.size(); ++i) {
            if (s.tokens[i] == 0x0000FFFFu) {
                ended = true;
                break;
            }
            // A comment token has 0xFFFE in its low half and its length in bits 16 to 30:
            // 0x0003FFFE skips three words, and the loop's ++i moves on to the next token. A
            // length that runs past the stream ends the loop with `ended` still false.
            if ((s.tokens[i] & 0xFFFF) == 0xFFFE) i += (s.tokens[i] >> 16) & 0x7FFF;
        }
        if (!ended) r.ok = false;
    }
    // Shader parameters hold programs of their kind, or none.
    for (const Value& p : e.params) {
        if (p.type != D3DXPT_VERTEXSHADER && p.type != D3DXPT_PIXELSHADER) continue;
        for (uint32_t k = 0; k < p.Count() && r.ok; ++k) {
            uint32_t slot;
            std::memcpy(&slot, &p.data[size_t(k) * sizeof(void*)], 4);
            // A slot is one more than the shader's index, with 0 for none: slot 3 means
            // shaders[2].
            if (slot && (slot > e.shaders.size() || e.shaders[slot - 1].pixel != (p.type == D3DXPT_PIXELSHADER)))
                r.ok = false;
        }
    }
    // Needs the parameters and shaders complete, as it indexes both. It serves the states of
    // passes and those of samplers.
    auto stateOk = [&](const State& s) {
        if (s.value == ValueKind::Param && (s.param < 0 || size_t(s.param) >= e.params.size())) return false;
        if (s.value == ValueKind::ShaderParam) {
            // A shader state choosing from a shader parameter of its kind, by a number parameter.
            bool pixel = s.kind == StateKind::PixelShader;
            if ((s.kind != StateKind::VertexShader && !pixel) || s.param < 0 || size_t(s.param) >= e.params.size() ||
                e.params[size_t(s.param)].type != (pixel ? D3DXPT_PIXELSHADER : D3DXPT_VERTEXSHADER))
                return false;
            // For a ShaderParam state, `index` is one more than the number parameter that picks
            // the element, and 0 means a constant picks it.
            if (s.index && (s.index > e.params.size() || !e.params[s.index - 1].IsNumeric() ||
                            e.params[s.index - 1].Bytes() != 4))
                return false;
            // With a picking parameter the literal is an offset, and the element is not known
            // until that parameter has a value. Without one the literal is the element itself and
            // must lie inside the array.
            return s.index || s.literal < e.params[size_t(s.param)].Count();
        }
        // Shader states pick their program by the literal whatever their value kind.
        if ((s.value == ValueKind::Shader || s.kind == StateKind::VertexShader || s.kind == StateKind::PixelShader) &&
            s.literal != ~0u && s.literal >= e.shaders.size())
            return false;
        return true;
    };
    uint32_t nt = r.Count(16);
    e.techniques.resize(r.ok ? nt : 0);
    for (auto& t : e.techniques) {
        if (!r.ok) break;
        r.Str(t.name);
        r.Vals(t.annotations, 1);
        uint32_t np = r.Count(20);
        t.passes.resize(r.ok ? np : 0);
        for (auto& p : t.passes) {
            if (!r.ok) break;
            r.Str(p.name);
            r.Vals(p.annotations, 1);
            p.vs = int32_t(r.U32());
            p.ps = int32_t(r.U32());
            if (p.vs < -1 || p.vs >= int32_t(e.shaders.size()) || p.ps < -1 || p.ps >= int32_t(e.shaders.size()))
                r.ok = false;
            uint32_t n = r.Count(28);
            p.states.resize(r.ok ? n : 0);
            for (auto& s : p.states) {
                r.State(s);
                if (!stateOk(s)) r.ok = false;
            }
        }
        uint32_t nu = r.Count(4);
        for (uint32_t i = 0; i < nu && r.ok; ++i) {
            t.usedParams.push_back(r.U32());
            if (t.usedParams.back() >= e.params.size()) r.ok = false;
        }
    }
    // A sampler may name a texture declared after it, so these states wait until the whole
    // parameter list is read.
    for (auto& p : e.params)
        for (auto& s : p.samplerStates)
            if (!stateOk(s)) r.ok = false;
    // Bytes left over after the last technique also make the file invalid.
    if (!r.ok || !r.AtEnd()) return false;
    *out = std::move(e);
    return true;
}

} // namespace mvfx
