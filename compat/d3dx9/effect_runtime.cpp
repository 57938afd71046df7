// The effect runtime: buffers, pools, the compiler object and ID3DXEffect.
// Pass states go only through the state manager; without one installed the
// effect uses its own, which forwards to the device.
#include "compat/d3dx9/d3dx9core.h"
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_tokens.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <tuple>
#include <map>
#include <memory>
#include <new>
#include <strings.h>
#include <unordered_set>

namespace mvfx {

// The extended 2.0 profiles need what their hardware has beyond 2.0 (a
// device of version 3.0 has it all): vs_2_a 13 temporaries, ps_2_a 22
// temporaries and the gradient instructions, ps_2_b 32 temporaries and 512
// instruction slots.
bool CapsMeetProfile(bool pixel, uint32_t major, uint32_t minor, const D3DCAPS9& caps) {
    // The low word of a shader version holds the major number in its high byte and the minor in
    // its low byte: 0xFFFE0300 becomes 0x0300, and shifting it by 8 gives 3.
    DWORD have = (pixel ? caps.PixelShaderVersion : caps.VertexShaderVersion) & 0xFFFF;
    // Only the extended 2.x profiles are judged here. Other profiles answer true whatever the
    // device's version is, so a caller must compare the major version itself, as ValidateTechnique
    // does.
    if (major != 2 || minor == 0 || (have >> 8) >= 3) return true;
    if (!pixel) return caps.VS20Caps.NumTemps >= 13;
    // Minor 1 stands for the "a" profile and other non-zero minors are held to the "b" limits. A
    // pixel device with 22 temporaries and gradient instructions passes the first test but not the
    // second.
    if (minor == 1) return caps.PS20Caps.NumTemps >= 22 && (caps.PS20Caps.Caps & D3DPS20CAPS_GRADIENTINSTRUCTIONS);
    return caps.PS20Caps.NumTemps >= 32 && caps.PS20Caps.NumInstructionSlots >= 512;
}
// Tells whether RunPreshader can execute an operation and how many sources it reads. The two
// switches must list the same operations: one accepted here but absent there would fall into that
// default case and yield zeros. On false *ns is left as it was.
bool PreshaderOp(uint32_t op, uint32_t* ns) {
    using namespace mvsh;
    switch (op) {
    case kOpMov: case kOpFrc: case kOpAbs: case kOpRcp: case kOpRsq: case kOpNrm: *ns = 1; return true;
    case kOpAdd: case kOpMul: case kOpMin: case kOpMax: case kOpSlt: case kOpSge: case kOpDp3: case kOpDp4: case kOpCrs:
        *ns = 2;
        return true;
    case kOpMad: case kOpCmp: case kOpLrp: case kOpDp2Add: *ns = 3; return true;
    default: return false;
    }
}

// The result is the end of the highest input range, not a sum, so gaps count too: ranges at
// register 0 with 4 registers and at register 6 with 1 give 7. Preshade sizes its input buffer by
// this, and zero means there are no inputs.
uint32_t Preshader::InputRegisters() const {
    uint32_t n = 0;
    for (const ConstBinding& c : inputs) n = std::max(n, c.reg + c.count);
    return n;
}

// Each operation as the interpreter computes it, lane by lane in single
// precision: results match the program's own bit for bit.
void RunPreshader(const Preshader& p, const float (*inputs)[4], float (*outputs)[4]) {
    using namespace mvsh;
    // Each instruction owns one four-lane result, found by the instruction's own index. A source
    // that is neither a number nor an input names such a result, so it has to come from an earlier
    // instruction; results not computed yet still read as zeros.
    std::vector<std::array<float, 4>> r(p.code.size());
    for (size_t k = 0; k < p.code.size(); ++k) {
        const PreshaderIns& in = p.code[k];
        // Sources the instruction does not have stay zero, so the lambdas below can take three
        // arguments for every operation.
        float a[3][4] = {};
        for (uint32_t i = 0; i < in.ns && i < 3; ++i) {
            const PreshaderSrc& s = in.s[i];
            for (int l = 0; l < 4; ++l) {
                float v = 0;
                // An immediate number travels as the bit pattern of a float in the index field, so
                // it is copied bitwise; a numeric conversion would change its value.
                if (s.kind[l] == PreshaderSrc::Number) std::memcpy(&v, &s.index[l], 4);
                else if (s.kind[l] == PreshaderSrc::Input) v = inputs[s.index[l]][s.comp[l] & 3];
                else v = r[s.index[l]][s.comp[l] & 3];
                // The modifier applies to the fetched lane before the operation, and for the
                // combined one the absolute value is taken first: 3 and -3 both become -3.
                if (s.mod == kSrcNeg) v = -v;
                else if (s.mod == kSrcAbs) v = std::fabs(v);
                else if (s.mod == kSrcAbsNeg) v = -std::fabs(v);
                a[i][l] = v;
            }
        }
        float out[4] = {0, 0, 0, 0};
        // Runs a function lane by lane: lane c of the result depends only on lane c of the
        // sources.
        auto each = [&](auto f) {
            for (int c = 0; c < 4; ++c) out[c] = f(a[0][c], a[1][c], a[2][c]);
        };
        // Replicates one scalar into the four lanes; the write mask further down then decides
        // which of them survive.
        auto all = [&](float t) { out[0] = out[1] = out[2] = out[3] = t; };
        switch (in.op) {
        case kOpMov: each([](float x, float, float) { return x; }); break;
        case kOpFrc: each([](float x, float, float) { return x - std::floor(x); }); break;
        case kOpAbs: each([](float x, float, float) { return std::fabs(x); }); break;
        case kOpAdd: each([](float x, float y, float) { return x + y; }); break;
        case kOpMul: each([](float x, float y, float) { return x * y; }); break;
        // The comparison decides what a NaN does: it is false when either side is NaN, so both
        // this and the maximum below return the second source.
        case kOpMin: each([](float x, float y, float) { return x < y ? x : y; }); break;
        case kOpMax: each([](float x, float y, float) { return x >= y ? x : y; }); break;
        case kOpSlt: each([](float x, float y, float) { return x < y ? 1.0f : 0.0f; }); break;
        case kOpSge: each([](float x, float y, float) { return x >= y ? 1.0f : 0.0f; }); break;
        case kOpMad: each([](float x, float y, float z) { return x * y + z; }); break;
        // Blends from z to y by x: with x = 0.25, y = 8 and z = 4 the result is 0.25 * 4 + 4 = 5.
        // The form of the expression matters, since another arrangement could round differently
        // from the program.
        case kOpLrp: each([](float x, float y, float z) { return x * (y - z) + z; }); break;
        case kOpCmp: each([](float x, float y, float z) { return x >= 0 ? y : z; }); break;
        // Scalar operations read the source's last lane, as the machine does.
        case kOpRcp: all(1.0f / a[0][3]); break;
        // The sign is dropped before the root, so a negative source gives a number and not a NaN;
        // zero gives infinity.
        case kOpRsq: all(1.0f / std::sqrt(std::fabs(a[0][3]))); break;
        case kOpDp3: all(a[0][0] * a[1][0] + a[0][1] * a[1][1] + a[0][2] * a[1][2]); break;
        case kOpDp4: all(a[0][0] * a[1][0] + a[0][1] * a[1][1] + a[0][2] * a[1][2] + a[0][3] * a[1][3]); break;
        // A two-component dot product plus the first lane of the third source, spread over the
        // four lanes.
        case kOpDp2Add: all(a[0][0] * a[1][0] + a[0][1] * a[1][1] + a[2][0]); break;
        // The length comes from the first three lanes, but the scale is applied to all four: (3,
        // 0, 4, 10) has t = 25 and q = 0.2 and becomes (0.6, 0, 0.8, 2). A zero-length vector
        // gives zeros, as q is then set to 0 and no division takes place.
        case kOpNrm: {
            float t = a[0][0] * a[0][0] + a[0][1] * a[0][1] + a[0][2] * a[0][2];
            float q = t > 0 ? 1.0f / std::sqrt(t) : 0.0f;
            for (int c = 0; c < 4; ++c) out[c] = a[0][c] * q;
            break;
        }
        // The fourth lane is not computed and keeps the zero that out started with.
        case kOpCrs:
            out[0] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
            out[1] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
            out[2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
            break;
        default: break;
        }
        // Lanes outside the write mask become zero instead of keeping an older value, because each
        // instruction has a fresh result of its own. Saturation clamps only the written lanes to
        // 0..1.
        for (int c = 0; c < 4; ++c) {
            if (!(in.mask & (1u << c))) out[c] = 0;
            else if (in.sat) out[c] = std::min(std::max(out[c], 0.0f), 1.0f);
        }
        std::memcpy(r[k].data(), out, sizeof out);
    }
    // An output entry packs the instruction index and the lane as index * 4 + lane: 9 means lane 1
    // of result 2. Entries fill the output registers four at a time, so entry 5 lands in
    // outputs[1][1]. The all-ones entry marks a lane without a source and writes zero.
    for (size_t k = 0; k < p.outputs.size(); ++k) {
        uint32_t o = p.outputs[k];
        outputs[k / 4][k % 4] = o == ~0u ? 0.0f : r[o >> 2][o & 3];
    }
}

namespace {

// Converts with saturation, since casting a double outside the int range is undefined in C++. NaN
// fails the comparison with itself and gives 0; 3e9 gives INT32_MAX; values in range lose their
// fraction toward zero, so -1.5 gives -1.
int32_t ToInt32(double d) {
    if (!(d == d)) return 0;
    return d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
}

// Reference counting for the COM-style objects here. The count starts at 1, so whoever creates an
// object owns a reference and gives it up with Release, which deletes the object when the count
// reaches zero. Such objects must therefore live on the heap.
template <class Base>
class RefCounted : public Base {
public:
    // No interface can be queried, not even the base one; the out pointer is cleared so that a
    // caller that ignores the result does not use a stale value.
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Virtual because Release deletes through this base, and the derived destructors free the
    // references and storage they hold.
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// A block of bytes whose size is set at construction and which starts out zeroed. The pointer
// handed out belongs to the buffer and dies with its last reference.
class Buffer final : public RefCounted<ID3DXBuffer> {
public:
    explicit Buffer(size_t n) : data_(n) {}
    void* GetBufferPointer() override { return data_.data(); }
    DWORD GetBufferSize() override { return DWORD(data_.size()); }
    std::vector<uint8_t> data_;
};

struct ShaderRef;

// A parameter's current value; shared parameters have one per pool.
struct Storage {
    Value desc; // the declaration; desc.data is the value
    // The value of a string parameter. NewStorage moves it here out of desc.data, so string access
    // has to go through this member.
    std::string text;
    // One entry per element, null when unset; each non-null entry owns a reference, which the
    // destructor gives back.
    std::vector<IDirect3DBaseTexture9*> textures;
    std::vector<std::shared_ptr<ShaderRef>> shaders; // shader parameters: per element
    // The elements UploadRegisters sends, with the end exclusive. The default end is larger than
    // an array can be and is clamped to the element count when used.
    uint32_t rangeStart = 0, rangeEnd = ~0u;
    // Goes up with each write to the value. Effects remember the version they last sent and
    // compare, so code that changes the value without raising this leaves the device with the old
    // one. The counter sits with the value so that effects sharing it through a pool each notice
    // the change.
    uint64_t version = 1;
    ~Storage() {
        for (auto* t : textures)
            if (t) t->Release();
    }
};

// A program held by a shader parameter, usable by every effect that shares
// the parameter: its device object and the storage of each parameter it
// reads (by its constant bindings), as the effect that compiled it has them.
struct ShaderRef {
    // Serves only as an identity to compare with `this` and is not dereferenced; a pool can keep
    // the storage alive after the effect that set it is gone.
    const void* owner = nullptr; // the effect that compiled it
    uint32_t index = 0;          // its shader index there
    // A copy, so the tokens and bindings do not depend on the compiling effect staying alive.
    Shader sh;
    // Ordered as the program's constant bindings followed by its preshader's inputs. Upload
    // indexes the first part directly and Preshade starts at consts.size(), so both the order and
    // the count must match the bindings.
    std::vector<std::shared_ptr<Storage>> inputs;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ShaderRef() = default;
    // The destructor releases the device objects, so a plain copy would release them twice.
    ShaderRef(const ShaderRef&) = delete;
    ShaderRef& operator=(const ShaderRef&) = delete;
    ~ShaderRef() {
        if (vs) vs->Release();
        if (ps) ps->Release();
    }
};

bool IsShaderType(D3DXPARAMETER_TYPE t) { return t == D3DXPT_VERTEXSHADER || t == D3DXPT_PIXELSHADER; }

// Reads the pool from the description of the top level. A type not listed here, or a failing
// query, answers false, and OnLostDevice then keeps the texture.
bool InDefaultPool(IDirect3DBaseTexture9* t) {
    D3DSURFACE_DESC surface = {};
    D3DVOLUME_DESC volume = {};
    switch (t->GetType()) {
    case D3DRTYPE_TEXTURE:
        return SUCCEEDED(static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &surface)) && surface.Pool == D3DPOOL_DEFAULT;
    case D3DRTYPE_CUBETEXTURE:
        return SUCCEEDED(static_cast<IDirect3DCubeTexture9*>(t)->GetLevelDesc(0, &surface)) &&
               surface.Pool == D3DPOOL_DEFAULT;
    case D3DRTYPE_VOLUMETEXTURE:
        return SUCCEEDED(static_cast<IDirect3DVolumeTexture9*>(t)->GetLevelDesc(0, &volume)) &&
               volume.Pool == D3DPOOL_DEFAULT;
    default:
        return false;
    }
}

// Compares structure only: class, type, dimensions, array length and, recursively, the members
// with their names and order. Semantics, annotations and initial values may differ, so two effects
// can share a parameter while declaring different defaults.
bool SameShape(const Value& a, const Value& b) {
    if (a.members.size() != b.members.size()) return false;
    for (size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].name != b.members[i].name || !SameShape(a.members[i], b.members[i])) return false;
    return a.cls == b.cls && a.type == b.type && a.rows == b.rows && a.cols == b.cols && a.elements == b.elements;
}

// Maps a parameter name to the storage shared under it. The map holds a reference to each storage,
// so values survive the effects that introduced them for as long as the pool lives.
class Pool final : public RefCounted<ID3DXEffectPool> {
public:
    std::map<std::string, std::shared_ptr<Storage>> shared;
};

// Picks where the value lives by its type: strings in text, programs in shaders, other objects in
// textures and numbers in desc.data. Program and texture entries start out null; Init fills in the
// programs a parameter is declared with.
std::shared_ptr<Storage> NewStorage(const Value& v) {
    auto s = std::make_shared<Storage>();
    s->desc = v;
    if (v.type == D3DXPT_STRING) {
        s->text.assign(v.data.begin(), v.data.end());
        s->desc.data.clear();
    }
    if (IsShaderType(v.type)) s->shaders.assign(v.Count(), nullptr);
    else if (v.cls == D3DXPC_OBJECT && v.type != D3DXPT_STRING) s->textures.assign(v.Count(), nullptr);
    return s;
}

// Forwards to the device when no manager is installed.
class DeviceStates final : public RefCounted<ID3DXEffectStateManager> {
public:
    explicit DeviceStates(IDirect3DDevice9* d) : d_(d) {}
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m) override { return d_->SetTransform(s, m); }
    HRESULT SetMaterial(const D3DMATERIAL9* m) override { return d_->SetMaterial(m); }
    HRESULT SetLight(DWORD i, const D3DLIGHT9* l) override { return d_->SetLight(i, l); }
    HRESULT LightEnable(DWORD i, BOOL e) override { return d_->LightEnable(i, e); }
    HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override { return d_->SetRenderState(s, v); }
    HRESULT SetTexture(DWORD s, IDirect3DBaseTexture9* t) override { return d_->SetTexture(s, t); }
    HRESULT SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) override {
        return d_->SetTextureStageState(s, t, v);
    }
    HRESULT SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) override { return d_->SetSamplerState(s, t, v); }
    HRESULT SetNPatchMode(float n) override { return d_->SetNPatchMode(n); }
    HRESULT SetFVF(DWORD f) override { return d_->SetFVF(f); }
    HRESULT SetVertexShader(IDirect3DVertexShader9* s) override { return d_->SetVertexShader(s); }
    HRESULT SetVertexShaderConstantF(UINT r, const float* p, UINT n) override { return d_->SetVertexShaderConstantF(r, p, n); }
    HRESULT SetVertexShaderConstantI(UINT r, const int* p, UINT n) override { return d_->SetVertexShaderConstantI(r, p, n); }
    HRESULT SetVertexShaderConstantB(UINT r, const BOOL* p, UINT n) override { return d_->SetVertexShaderConstantB(r, p, n); }
    HRESULT SetPixelShader(IDirect3DPixelShader9* s) override { return d_->SetPixelShader(s); }
    HRESULT SetPixelShaderConstantF(UINT r, const float* p, UINT n) override { return d_->SetPixelShaderConstantF(r, p, n); }
    HRESULT SetPixelShaderConstantI(UINT r, const int* p, UINT n) override { return d_->SetPixelShaderConstantI(r, p, n); }
    HRESULT SetPixelShaderConstantB(UINT r, const BOOL* p, UINT n) override { return d_->SetPixelShaderConstantB(r, p, n); }

private:
    IDirect3DDevice9* d_; // not held: the effect holds the device
};

enum class HKind { Param, Element, Member, Annotation, Technique, Pass };

// What a D3DXHANDLE of this effect points to. Which of the numbers count depends on the kind:
// element 3 of parameter 2 is a = 2, b = 3, and pass 1 of technique 0 is b = 0, c = 1. Elements
// and members keep the index of their top-level parameter in a.
struct HandleObj {
    HKind kind;
    uint32_t a = 0, b = 0, c = 0; // param/element, technique/pass; members: byte offset in c
    const Value* value = nullptr; // annotations and struct members
};

// Use runs in a fixed order: construct, Init once, then Begin, BeginPass, any number of value
// changes with CommitChanges, EndPass and End. Values live in the Storage objects, the compiled
// description in e_, and what the device has been sent is tracked by version so that a commit
// sends only what changed.
class Effect final : public RefCounted<ID3DXEffect> {
public:
    // The own manager gets two references, one from its creation for own_ and one for mgr_.
    // SetStateManager can thus release whatever mgr_ holds without destroying the own manager.
    Effect(IDirect3DDevice9* dev, Pool* pool) : dev_(dev), pool_(pool) {
        dev_->AddRef();
        if (pool_) pool_->AddRef();
        own_ = new DeviceStates(dev_);
        mgr_ = own_;
        mgr_->AddRef();
    }
    // The device goes last: own_ uses it without holding it, and the saved objects, shaders and
    // stored textures were made by it. Clearing store_ explicitly drops this effect's textures
    // before the device, which member destruction after this body would not do.
    ~Effect() override {
        DropSaved();
        mgr_->Release();
        own_->Release();
        for (auto* s : vs_) if (s) s->Release();
        for (auto* s : ps_) if (s) s->Release();
        store_.clear();
        if (pool_) pool_->Release();
        dev_->Release();
    }

    // Binds parameters to storage (shared ones through the pool) and makes shader objects.
    bool Init(EffectData&& data, std::string* err) {
        // From here on the vectors in e_ must not be resized: annotation handles and the picked_
        // and uploaded_ maps use the addresses of values and states inside it.
        e_ = std::move(data);
        for (auto& p : e_.params) {
            std::shared_ptr<Storage> s;
            // A parameter marked shared gets private storage when the effect was created without a
            // pool.
            if ((p.flags & D3DX_PARAMETER_SHARED) && pool_) {
                auto it = pool_->shared.find(p.name);
                if (it != pool_->shared.end()) {
                    if (!SameShape(it->second->desc, p)) {
                        *err = "memory(1): error: shared parameter '" + p.name + "' differs from the one in the pool\n";
                        return false;
                    }
                    // The value already in the pool stays as it is, and this effect's own initial
                    // value for the parameter is not used.
                    s = it->second;
                } else {
                    s = NewStorage(p);
                    pool_->shared[p.name] = s;
                }
            } else {
                s = NewStorage(p);
            }
            // Storage is appended in declaration order, so store_[i] belongs to e_.params[i]; the
            // code below relies on the two indices being equal.
            store_.push_back(s);
        }
        // A failing creation does not fail Init: the entry stays null and ValidateTechnique
        // reports it later. Both lists get an entry for each program, one of them null, so a
        // shader index fits either list.
        for (auto& sh : e_.shaders) {
            IDirect3DVertexShader9* v = nullptr;
            IDirect3DPixelShader9* px = nullptr;
            if (sh.pixel) dev_->CreatePixelShader(reinterpret_cast<const DWORD*>(sh.tokens.data()), &px);
            else dev_->CreateVertexShader(reinterpret_cast<const DWORD*>(sh.tokens.data()), &v);
            vs_.push_back(v);
            ps_.push_back(px);
        }
        // Programs that shader parameters are initialised with, unless the
        // pool's copy of the parameter already holds one there.
        for (uint32_t i = 0; i < e_.params.size(); ++i) {
            const Value& p = e_.params[i];
            if (!IsShaderType(p.type)) continue;
            Storage& st = *store_[i];
            for (uint32_t k = 0; k < p.Count() && k < st.shaders.size(); ++k) {
                uint32_t slot;
                // An initialised shader parameter keeps a program number in the first four bytes
                // of each pointer-sized element. It counts from 1 with 0 for none, so 3 means
                // e_.shaders[2]; numbers beyond the list are skipped.
                std::memcpy(&slot, &p.data[size_t(k) * sizeof(void*)], 4);
                if (!slot || slot > e_.shaders.size() || st.shaders[k]) continue;
                auto ref = std::make_shared<ShaderRef>();
                ref->owner = this;
                ref->index = slot - 1;
                ref->sh = e_.shaders[slot - 1];
                // The constants must go in before the preshader inputs, the order Upload and
                // Preshade expect. Taking the storages themselves and not the parameter indices
                // lets another effect, whose indices differ, feed this program.
                for (const ConstBinding& c : ref->sh.consts) ref->inputs.push_back(store_[c.param]);
                for (const ConstBinding& c : ref->sh.preshader.inputs) ref->inputs.push_back(store_[c.param]);
                ref->vs = vs_[slot - 1];
                ref->ps = ps_[slot - 1];
                // The reference has its own hold on the device object beside the one in vs_ or
                // ps_, since each destructor releases separately.
                if (ref->vs) ref->vs->AddRef();
                if (ref->ps) ref->ps->AddRef();
                st.shaders[k] = std::move(ref);
                ++st.version;
            }
        }
        // Handles for parameters, techniques and passes are made up front; those for elements,
        // members and annotations are made when first asked for and then cached.
        for (uint32_t i = 0; i < e_.params.size(); ++i) params_.push_back(Make({HKind::Param, i}));
        for (uint32_t t = 0; t < e_.techniques.size(); ++t) {
            techs_.push_back(Make({HKind::Technique, 0, t}));
            passes_.emplace_back();
            for (uint32_t p = 0; p < e_.techniques[t].passes.size(); ++p)
                passes_.back().push_back(Make({HKind::Pass, 0, t, p}));
        }
        // The first technique becomes the current one, so Begin works without SetTechnique. An
        // effect without techniques keeps -1, and Begin refuses.
        if (!techs_.empty()) current_ = 0;
        return true;
    }

    // ---- descriptions and look-ups ----
    HRESULT GetDesc(D3DXEFFECT_DESC* d) override {
        if (!d) return D3DERR_INVALIDCALL;
        d->Creator = "mvfx";
        d->Parameters = UINT(e_.params.size());
        d->Techniques = UINT(e_.techniques.size());
        d->Functions = UINT(e_.shaders.size());
        return D3D_OK;
    }
    HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* d) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || !d) return D3DERR_INVALIDCALL;
        const Value& v = *Desc(o);
        d->Name = v.name.c_str();
        d->Semantic = v.semantic.empty() ? nullptr : v.semantic.c_str();
        d->Class = v.cls;
        d->Type = v.type;
        d->Rows = v.rows;
        d->Columns = v.cols;
        // An element shares the description of its whole array, so the count is overridden with 0
        // here and the size divided below: one of four 64-byte matrices reports 64 bytes and not
        // 256.
        d->Elements = o->kind == HKind::Element ? 0 : v.elements;
        d->Annotations = o->kind == HKind::Annotation ? 0 : UINT(v.annotations.size());
        d->StructMembers = UINT(v.members.size());
        d->Flags = v.flags;
        d->Bytes = o->kind == HKind::Element ? v.Bytes() / v.Count() : v.Bytes();
        return D3D_OK;
    }
    HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* d) override {
        const HandleObj* o = Resolve(h, HKind::Technique);
        if (!o || !d) return D3DERR_INVALIDCALL;
        const Technique& t = e_.techniques[o->b];
        d->Name = t.name.c_str();
        d->Passes = UINT(t.passes.size());
        d->Annotations = UINT(t.annotations.size());
        return D3D_OK;
    }
    HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* d) override {
        const HandleObj* o = Resolve(h, HKind::Pass);
        if (!o || !d) return D3DERR_INVALIDCALL;
        const Pass& p = e_.techniques[o->b].passes[o->c];
        d->Name = p.name.c_str();
        d->Annotations = UINT(p.annotations.size());
        d->pVertexShaderFunction = p.vs >= 0 ? reinterpret_cast<const DWORD*>(e_.shaders[size_t(p.vs)].tokens.data()) : nullptr;
        d->pPixelShaderFunction = p.ps >= 0 ? reinterpret_cast<const DWORD*>(e_.shaders[size_t(p.ps)].tokens.data()) : nullptr;
        // Programs chosen from shader parameters: those the current values pick.
        for (const State& s : p.states) {
            // This runs after the fixed programs were filled in, so a state choosing from a shader
            // parameter overrides them, with null when the chosen entry is empty.
            if (s.value != ValueKind::ShaderParam) continue;
            const ShaderRef* r = Pick(s);
            const DWORD* t = r ? reinterpret_cast<const DWORD*>(r->sh.tokens.data()) : nullptr;
            (s.kind == StateKind::PixelShader ? d->pPixelShaderFunction : d->pVertexShaderFunction) = t;
        }
        return D3D_OK;
    }
    D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT i) override {
        // With a parent, the index means a member of a struct but an element of an array. For an
        // array of structs the first call therefore gives an element, and a second call on that
        // element gives its member.
        if (parent) {
            const HandleObj* o = Resolve(parent, HKind::Param);
            if (o && o->kind != HKind::Annotation && Desc(o)->cls == D3DXPC_STRUCT &&
                (o->kind != HKind::Param || Desc(o)->elements == 0))
                return MemberHandle(o, i);
            return GetParameterElement(parent, i);
        }
        return i < params_.size() ? params_[i] : nullptr;
    }
    // Member i of a struct value (a parameter, an element of an array of them, or a member).
    D3DXHANDLE MemberHandle(const HandleObj* o, UINT i) {
        const Value* d = Desc(o);
        if (i >= d->members.size()) return nullptr;
        // The cache returns the same handle each time for the same member, so callers may compare
        // handles and repeated look-ups add no objects.
        auto key = std::make_pair(o, i);
        auto it = members_.find(key);
        if (it != members_.end()) return it->second;
        // The offset counts from the start of the parameter's data. For element 2 of an array of
        // 32-byte structs, a member behind a 12-byte one sits at 2 * 32 + 12 = 76. A nested member
        // starts from its parent's offset, which is already absolute.
        uint32_t off = o->kind == HKind::Member ? o->c : o->kind == HKind::Element ? o->b * (d->Bytes() / d->Count()) : 0;
        for (UINT k = 0; k < i; ++k) off += d->members[k].Bytes();
        HandleObj m{HKind::Member, o->a};
        m.c = off;
        m.value = &d->members[i];
        D3DXHANDLE h = Make(m);
        members_[key] = h;
        return h;
    }
    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) override {
        // Members are found only in a single struct; for a whole array of structs the caller needs
        // an element first. Names compare exactly, in contrast to semantics.
        if (parent && name) {
            const HandleObj* o = Resolve(parent, HKind::Param);
            if (!o || o->kind == HKind::Annotation || Desc(o)->cls != D3DXPC_STRUCT ||
                (o->kind == HKind::Param && Desc(o)->elements))
                return nullptr;
            const Value* d = Desc(o);
            for (UINT i = 0; i < d->members.size(); ++i)
                if (d->members[i].name == name) return MemberHandle(o, i);
            return nullptr;
        }
        if (parent || !name) return nullptr;
        for (size_t i = 0; i < e_.params.size(); ++i)
            if (e_.params[i].name == name) return params_[i];
        return nullptr;
    }
    D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, const char* sem) override {
        // Searches top-level parameters only and ignores letter case. Parameters without a
        // semantic never match, not even an empty search text.
        if (parent || !sem) return nullptr;
        for (size_t i = 0; i < e_.params.size(); ++i)
            if (strcasecmp(e_.params[i].semantic.c_str(), sem) == 0 && !e_.params[i].semantic.empty()) return params_[i];
        return nullptr;
    }
    D3DXHANDLE GetParameterElement(D3DXHANDLE h, UINT i) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        // Only top-level parameters have element handles. A parameter that is not an array has 0
        // elements, so the range test refuses every index.
        if (!o || o->kind != HKind::Param || i >= e_.params[o->a].elements) return nullptr;
        auto key = std::make_pair(o->a, i);
        auto it = elements_.find(key);
        if (it != elements_.end()) return it->second;
        D3DXHANDLE eh = Make({HKind::Element, o->a, i});
        elements_[key] = eh;
        return eh;
    }
    D3DXHANDLE GetTechnique(UINT i) override { return i < techs_.size() ? techs_[i] : nullptr; }
    D3DXHANDLE GetTechniqueByName(const char* name) override {
        for (size_t i = 0; name && i < techs_.size(); ++i)
            if (e_.techniques[i].name == name) return techs_[i];
        return nullptr;
    }
    D3DXHANDLE GetPass(D3DXHANDLE t, UINT i) override {
        const HandleObj* o = Resolve(t, HKind::Technique);
        return o && i < passes_[o->b].size() ? passes_[o->b][i] : nullptr;
    }
    D3DXHANDLE GetPassByName(D3DXHANDLE t, const char* name) override {
        const HandleObj* o = Resolve(t, HKind::Technique);
        if (!o || !name) return nullptr;
        const auto& ps = e_.techniques[o->b].passes;
        for (size_t i = 0; i < ps.size(); ++i)
            if (ps[i].name == name) return passes_[o->b][i];
        return nullptr;
    }
    D3DXHANDLE GetAnnotation(D3DXHANDLE h, UINT i) override {
        const std::vector<Value>* list = Annotations(h);
        return list && i < list->size() ? AnnotationHandle(&(*list)[i]) : nullptr;
    }
    D3DXHANDLE GetAnnotationByName(D3DXHANDLE h, const char* name) override {
        const std::vector<Value>* list = Annotations(h);
        for (size_t i = 0; list && name && i < list->size(); ++i)
            if ((*list)[i].name == name) return AnnotationHandle(&(*list)[i]);
        return nullptr;
    }

    // ---- values ----
    HRESULT SetValue(D3DXHANDLE h, const void* data, UINT bytes) override {
        Slot s;
        if (!Writable(h, &s) || !data) return D3DERR_INVALIDCALL;
        // For strings, data points to a char pointer and not to the characters, matching what
        // GetValue writes back.
        if (s.d->type == D3DXPT_STRING) return SetString(h, *static_cast<const char* const*>(data));
        if (IsShaderType(s.d->type)) return D3DERR_INVALIDCALL; // programs come from the effect's source
        if (s.d->cls == D3DXPC_OBJECT) {
            // D3DX_DEFAULT skips the size check, so the caller must then really supply a pointer
            // for each element.
            if (bytes != D3DX_DEFAULT && bytes < s.count * sizeof(void*)) return D3DERR_INVALIDCALL;
            for (uint32_t k = 0; k < s.count; ++k)
                SetTex(s, k, static_cast<IDirect3DBaseTexture9* const*>(data)[k]);
            return D3D_OK;
        }
        // A smaller size is accepted and writes just the front of the value, while a larger one is
        // refused. The bytes go in as they are, in the storage's own type and matrix order;
        // SetNums and PutMatrices are the ways in that convert.
        if (bytes == D3DX_DEFAULT) bytes = s.bytes;
        if (bytes > s.bytes) return D3DERR_INVALIDCALL;
        std::memcpy(s.p, data, bytes);
        ++s.st->version;
        return D3D_OK;
    }
    HRESULT GetValue(D3DXHANDLE h, void* data, UINT bytes) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || !data) return D3DERR_INVALIDCALL;
        if (o->kind == HKind::Annotation) {
            const Value& a = *o->value;
            if (a.type == D3DXPT_STRING) {
                if (bytes != D3DX_DEFAULT && bytes < sizeof(char*)) return D3DERR_INVALIDCALL;
                // The text comes from a cache, so this pointer stays good as long as the effect
                // lives.
                const char* text = AnnotationText(a);
                std::memcpy(data, &text, sizeof text);
                return D3D_OK;
            }
            if (bytes != D3DX_DEFAULT && bytes < a.data.size()) return D3DERR_INVALIDCALL;
            std::memcpy(data, a.data.data(), a.data.size());
            return D3D_OK;
        }
        Slot s = SlotOf(o);
        if (s.d->type == D3DXPT_STRING) {
            if (bytes != D3DX_DEFAULT && bytes < sizeof(char*)) return D3DERR_INVALIDCALL;
            // Points into the stored string, so the pointer holds only until the next SetString on
            // this parameter.
            const char* text = s.st->text.c_str();
            std::memcpy(data, &text, sizeof text);
            return D3D_OK;
        }
        if (IsShaderType(s.d->type)) {
            // The device objects of the programs, each with a reference for the caller.
            if (bytes != D3DX_DEFAULT && bytes < s.count * sizeof(void*)) return D3DERR_INVALIDCALL;
            for (uint32_t k = 0; k < s.count; ++k) {
                const ShaderRef* r = s.first + k < s.st->shaders.size() ? s.st->shaders[s.first + k].get() : nullptr;
                // The two pointer types need a common base for the conditional. An empty entry, or
                // one whose device object could not be made, gives null.
                IUnknown* obj = !r ? nullptr : r->ps ? static_cast<IUnknown*>(r->ps) : static_cast<IUnknown*>(r->vs);
                if (obj) obj->AddRef();
                static_cast<IUnknown**>(data)[k] = obj;
            }
            return D3D_OK;
        }
        if (s.d->cls == D3DXPC_OBJECT) {
            if (bytes != D3DX_DEFAULT && bytes < s.count * sizeof(void*)) return D3DERR_INVALIDCALL;
            for (uint32_t k = 0; k < s.count; ++k) {
                IDirect3DBaseTexture9* t = s.st->textures[s.first + k];
                // The caller receives a reference for each texture and has to release it.
                if (t) t->AddRef();
                static_cast<IDirect3DBaseTexture9**>(data)[k] = t;
            }
            return D3D_OK;
        }
        if (bytes != D3DX_DEFAULT && bytes < s.bytes) return D3DERR_INVALIDCALL;
        std::memcpy(data, s.p, s.bytes);
        return D3D_OK;
    }
    HRESULT SetRawValue(D3DXHANDLE h, const void* data, UINT offset, UINT bytes) override {
        Slot s;
        if (!Writable(h, &s) || !data || s.d->cls == D3DXPC_OBJECT) return D3DERR_INVALIDCALL;
        // Testing the offset first keeps the subtraction from wrapping around. With a 64-byte
        // value and offset 60, up to 4 bytes fit. The offset counts from what the handle
        // addresses, so for an element it starts at that element.
        if (offset > s.bytes || bytes > s.bytes - offset) return D3DERR_INVALIDCALL;
        std::memcpy(s.p + offset, data, bytes);
        ++s.st->version;
        return D3D_OK;
    }
    // The single-value calls are arrays of length one. On a wider parameter they touch the first
    // component only: SetFloat on a four-component vector leaves the other three as they were.
    HRESULT SetBool(D3DXHANDLE h, BOOL v) override { return SetBoolArray(h, &v, 1); }
    HRESULT GetBool(D3DXHANDLE h, BOOL* v) override { return GetBoolArray(h, v, 1); }
    HRESULT SetBoolArray(D3DXHANDLE h, const BOOL* v, UINT n) override { return SetNums(h, v, n, D3DXPT_BOOL); }
    HRESULT GetBoolArray(D3DXHANDLE h, BOOL* v, UINT n) override { return GetNums(h, v, n, D3DXPT_BOOL); }
    HRESULT SetInt(D3DXHANDLE h, INT v) override { return SetIntArray(h, &v, 1); }
    HRESULT GetInt(D3DXHANDLE h, INT* v) override { return GetIntArray(h, v, 1); }
    HRESULT SetIntArray(D3DXHANDLE h, const INT* v, UINT n) override { return SetNums(h, v, n, D3DXPT_INT); }
    HRESULT GetIntArray(D3DXHANDLE h, INT* v, UINT n) override { return GetNums(h, v, n, D3DXPT_INT); }
    HRESULT SetFloat(D3DXHANDLE h, float v) override { return SetFloatArray(h, &v, 1); }
    HRESULT GetFloat(D3DXHANDLE h, float* v) override { return GetFloatArray(h, v, 1); }
    HRESULT SetFloatArray(D3DXHANDLE h, const float* v, UINT n) override { return SetNums(h, v, n, D3DXPT_FLOAT); }
    HRESULT GetFloatArray(D3DXHANDLE h, float* v, UINT n) override { return GetNums(h, v, n, D3DXPT_FLOAT); }
    HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
        Slot s;
        if (!Writable(h, &s) || !v || !s.d->IsNumeric() || s.d->rows != 1) return D3DERR_INVALIDCALL;
        // Takes as many components as the parameter has columns, so a three-component vector
        // ignores w. The conversion to the parameter's own type happens in SetNums.
        return SetNums(h, &v->x, std::min<UINT>(4, s.d->cols), D3DXPT_FLOAT);
    }
    HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || !v || !Desc(o)->IsNumeric() || Desc(o)->rows != 1) return D3DERR_INVALIDCALL;
        *v = D3DXVECTOR4(0, 0, 0, 0);
        // Components the parameter does not have keep the zeros just written.
        return GetNums(h, &v->x, std::min<UINT>(4, Desc(o)->cols), D3DXPT_FLOAT);
    }
    HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return PutMatrices(h, m, 1, false); }
    HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || !m || o->kind == HKind::Annotation) return D3DERR_INVALIDCALL;
        Slot s = SlotOf(o);
        const Value& d = *s.d;
        if (d.type != D3DXPT_FLOAT || (d.cls != D3DXPC_MATRIX_COLUMNS && d.cls != D3DXPC_MATRIX_ROWS))
            return D3DERR_INVALIDCALL;
        // Cells outside the declared rows and columns read as 0, so a smaller matrix is not
        // completed to an identity. For an array the first element is returned.
        std::memset(m, 0, sizeof *m);
        const float* f = reinterpret_cast<const float*>(s.p);
        for (uint32_t r = 0; r < d.rows; ++r)
            for (uint32_t c = 0; c < d.cols; ++c) m->m[r][c] = f[ComponentAt(d, r, c)];
        return D3D_OK;
    }
    HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT n) override { return PutMatrices(h, m, n, false); }
    HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override { return PutMatrices(h, m, 1, true); }
    HRESULT SetString(D3DXHANDLE h, const char* text) override {
        Slot s;
        if (!Writable(h, &s) || !text || s.d->type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
        // Replacing the text can move it in memory, so pointers handed out earlier by GetString or
        // GetValue are no longer valid.
        s.st->text = text;
        ++s.st->version;
        return D3D_OK;
    }
    HRESULT GetString(D3DXHANDLE h, const char** text) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || !text || Desc(o)->type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
        *text = o->kind == HKind::Annotation ? AnnotationText(*o->value) : SlotOf(o).st->text.c_str();
        return D3D_OK;
    }
    HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* t) override {
        Slot s;
        // Relies on the texture types being consecutive in the enumeration, from the generic one
        // to the cube texture.
        if (!Writable(h, &s) || s.d->type < D3DXPT_TEXTURE || s.d->type > D3DXPT_TEXTURECUBE)
            return D3DERR_INVALIDCALL;
        SetTex(s, 0, t);
        return D3D_OK;
    }
    HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** t) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || !t || o->kind == HKind::Annotation || Desc(o)->type < D3DXPT_TEXTURE || Desc(o)->type > D3DXPT_TEXTURECUBE)
            return D3DERR_INVALIDCALL;
        // The size passed is one pointer, so GetValue refuses a handle to an array of several
        // textures; ask for an element's handle instead. The caller owns the reference it gets.
        return GetValue(h, t, sizeof *t);
    }
    HRESULT SetArrayRange(D3DXHANDLE h, UINT start, UINT end) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || o->kind != HKind::Param) return D3DERR_INVALIDCALL;
        Storage& st = *store_[o->a];
        // The end is exclusive and may equal the start, in which case UploadRegisters sends
        // nothing. Keeping start at or below end is what lets it subtract the two without
        // wrapping.
        if (st.desc.elements == 0 || start > end || end > st.desc.elements) return D3DERR_INVALIDCALL;
        st.rangeStart = start;
        st.rangeEnd = end;
        // The range is not part of the data, but changing it changes what must be uploaded, so it
        // counts as a new version.
        ++st.version;
        return D3D_OK;
    }

    // ---- techniques and passes ----
    HRESULT SetTechnique(D3DXHANDLE h) override {
        const HandleObj* o = Resolve(h, HKind::Technique);
        // Refused between Begin and End, because the saved states and the pass index belong to the
        // technique that was begun.
        if (!o || begun_) return D3DERR_INVALIDCALL;
        current_ = int(o->b);
        return D3D_OK;
    }
    D3DXHANDLE GetCurrentTechnique() override { return current_ >= 0 ? techs_[size_t(current_)] : nullptr; }
        HRESULT ValidateTechnique(D3DXHANDLE h) override {
        const HandleObj* o = Resolve(h, HKind::Technique);
        if (!o) return D3DERR_INVALIDCALL;
        const Technique& t = e_.techniques[o->b];
        if (mvd3dx9::TechniqueValidationFails(t.name.c_str())) return D3DERR_INVALIDCALL;
        D3DCAPS9 caps = {};
        dev_->GetDeviceCaps(&caps);
        // A program runs when its device object exists, the device's version reaches the program's
        // major version, and an extended 2.0 profile finds its extra capabilities. For a 2.0
        // program the second test is have >= 0x0200.
        auto runs = [&](const Shader& sh, bool made) {
            DWORD have = (sh.pixel ? caps.PixelShaderVersion : caps.VertexShaderVersion) & 0xFFFF;
            return made && have >= (sh.major << 8) && mvfx::CapsMeetProfile(sh.pixel, sh.major, sh.minor, caps);
        };
        for (const Pass& p : t.passes) {
            for (int s : {p.vs, p.ps}) {
                if (s < 0) continue;
                const Shader& sh = e_.shaders[size_t(s)];
                if (!runs(sh, sh.pixel ? ps_[size_t(s)] != nullptr : vs_[size_t(s)] != nullptr)) return D3DERR_INVALIDCALL;
            }
            // Every program a shader array offers the pass.
            for (const State& s : p.states) {
                if (s.value != ValueKind::ShaderParam) continue;
                // All entries are tested and not just the current pick, since a change of the
                // index parameter can select another one later.
                for (const auto& r : store_[size_t(s.param)]->shaders)
                    if (r && !runs(r->sh, r->vs || r->ps)) return D3DERR_INVALIDCALL;
            }
        }
        return D3D_OK;
    }
    HRESULT FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* next) override {
        size_t start = 0;
        if (h) {
            const HandleObj* o = Resolve(h, HKind::Technique);
            if (!o) return D3DERR_INVALIDCALL;
            // The search starts after the given technique, or at the first one for a null handle.
            // Passing each result back in walks through the valid techniques until S_FALSE ends
            // the list with a null handle.
            start = o->b + 1;
        }
        for (size_t i = start; i < techs_.size(); ++i)
            if (ValidateTechnique(techs_[i]) == D3D_OK) {
                if (next) *next = techs_[i];
                return D3D_OK;
            }
        if (next) *next = nullptr;
        return S_FALSE;
    }
    BOOL IsParameterUsed(D3DXHANDLE h, D3DXHANDLE tech) override {
        const HandleObj* o = Resolve(h, HKind::Param);
        const HandleObj* t = tech ? Resolve(tech, HKind::Technique) : nullptr;
        if (!o || o->kind == HKind::Annotation) return FALSE;
        int ti = t ? int(t->b) : current_;
        if (ti < 0) return FALSE;
        const auto& used = e_.techniques[size_t(ti)].usedParams;
        // The binary search requires usedParams to be sorted. Elements and members count as their
        // top-level parameter, whose index they keep in a.
        return std::binary_search(used.begin(), used.end(), o->a);
    }
    HRESULT Begin(UINT* passes, DWORD flags) override {
        if (current_ < 0 || begun_) return D3DERR_INVALIDCALL;
        begun_ = true;
        if (passes) *passes = UINT(e_.techniques[size_t(current_)].passes.size());
        // Saving happens here, before any pass has touched the device. With the flag set saved_
        // stays empty, and End then puts nothing back.
        if (!(flags & D3DXFX_DONOTSAVESTATE)) Save(flags);
        return D3D_OK;
    }
    HRESULT BeginPass(UINT p) override {
        // Passes do not nest: EndPass must come before the next BeginPass.
        if (!begun_ || pass_ >= 0 || p >= e_.techniques[size_t(current_)].passes.size()) return D3DERR_INVALIDCALL;
        pass_ = int(p);
        // Forgetting the sent versions and applying with `true` sends the whole pass again, since
        // another pass or the application may have changed the device meanwhile.
        seen_.clear();
        return Apply(true);
    }
    HRESULT CommitChanges() override {
        if (pass_ < 0) return D3DERR_INVALIDCALL;
        // Sends only what depends on parameters that have changed since the pass last sent them.
        // Without a call to this, changes made after BeginPass do not reach the device.
        return Apply(false);
    }
    HRESULT EndPass() override {
        if (pass_ < 0) return D3DERR_INVALIDCALL;
        // The pass's states stay on the device; restoring waits for End.
        pass_ = -1;
        return D3D_OK;
    }
    HRESULT End() override {
        if (!begun_) return D3DERR_INVALIDCALL;
        begun_ = false;
        // End also closes a pass that is still open, so the effect is ready for the next Begin.
        pass_ = -1;
        Restore();
        return D3D_OK;
    }

    HRESULT GetDevice(IDirect3DDevice9** d) override {
        if (!d) return D3DERR_INVALIDCALL;
        dev_->AddRef();
        *d = dev_;
        return D3D_OK;
    }
    HRESULT GetPool(ID3DXEffectPool** p) override {
        if (!p) return D3DERR_INVALIDCALL;
        if (pool_) pool_->AddRef();
        *p = pool_;
        return D3D_OK;
    }
    // Shader objects and values live in system memory; only the default-pool
    // textures the values hold go, or the device could not be reset. The
    // owner binds the re-created ones again.
    HRESULT OnLostDevice() override {
        for (auto& st : store_)
            for (auto*& t : st->textures)
                if (t && InDefaultPool(t)) {
                    t->Release();
                    t = nullptr;
                    // Dropping a texture changes the value, so the version moves and the next
                    // commit does not take the old one as still current.
                    ++st->version;
                }
        return D3D_OK;
    }
    HRESULT OnResetDevice() override { return D3D_OK; }
    HRESULT SetStateManager(ID3DXEffectStateManager* m) override {
        // A null manager brings back the effect's own. The new one is referenced before the old
        // one is released, because they may be the same object and releasing first could destroy
        // it.
        if (!m) m = own_;
        m->AddRef();
        mgr_->Release();
        mgr_ = m;
        return D3D_OK;
    }
    HRESULT GetStateManager(ID3DXEffectStateManager** m) override {
        if (!m) return D3DERR_INVALIDCALL;
        *m = mgr_ == own_ ? nullptr : mgr_;
        if (*m) (*m)->AddRef();
        return D3D_OK;
    }

private:
    // The writable place a handle stands for. `first` and `count` are in elements and index the
    // textures and shaders lists, while `p` and `bytes` describe numeric data. It points straight
    // into the storage, so it is for immediate use only.
    struct Slot {
        Storage* st = nullptr;
        const Value* d = nullptr; // what the handle addresses
        uint8_t* p = nullptr;
        uint32_t bytes = 0, first = 0, count = 0;
    };

    D3DXHANDLE Make(HandleObj o) {
        // A deque keeps existing elements in place when it grows at the end, which the handles
        // need because they are the addresses of these objects. A vector would leave them
        // dangling.
        objs_.push_back(o);
        const HandleObj* p = &objs_.back();
        valid_.insert(p);
        return reinterpret_cast<D3DXHANDLE>(p);
    }
    D3DXHANDLE AnnotationHandle(const Value* v) {
        auto it = annots_.find(v);
        if (it != annots_.end()) return it->second;
        HandleObj o{HKind::Annotation};
        o.value = v;
        D3DXHANDLE h = Make(o);
        annots_[v] = h;
        return h;
    }
    // A handle of ours, or a name: a parameter name for `want` Param, a technique name for Technique.
    const HandleObj* Resolve(D3DXHANDLE h, HKind want) {
        if (!h) return nullptr;
        const HandleObj* o = reinterpret_cast<const HandleObj*>(h);
        // A D3DXHANDLE may be one of our pointers or a plain name, so the address is looked up in
        // the set before anything is read through it as an object. If it is not there, the same
        // pointer is taken as text.
        if (!valid_.count(o)) {
            D3DXHANDLE byName = want == HKind::Param ? GetParameterByName(nullptr, h)
                                : want == HKind::Technique ? GetTechniqueByName(h)
                                                           : nullptr;
            if (!byName) return nullptr;
            o = reinterpret_cast<const HandleObj*>(byName);
        }
        // Asking for a parameter also accepts elements, members and annotations. Callers that
        // cannot handle one of these check the kind themselves, as Writable does for annotations.
        bool ok = want == HKind::Param ? (o->kind == HKind::Param || o->kind == HKind::Element || o->kind == HKind::Member ||
                                          o->kind == HKind::Annotation)
                                       : o->kind == want;
        return ok ? o : nullptr;
    }
    // Members and annotations carry their own description. An element gets that of its whole
    // array, so callers must adjust counts and sizes, as GetParameterDesc does.
    const Value* Desc(const HandleObj* o) { return o->value ? o->value : &store_[o->a]->desc; }
    const std::vector<Value>* Annotations(D3DXHANDLE h) {
        if (!h) return nullptr;
        const HandleObj* o = reinterpret_cast<const HandleObj*>(h);
        if (!valid_.count(o)) {
            // For a name, parameters are tried before techniques, so a parameter hides a technique
            // of the same name. Passes are reachable by handle only.
            if (D3DXHANDLE p = GetParameterByName(nullptr, h)) o = reinterpret_cast<const HandleObj*>(p);
            else if (D3DXHANDLE t = GetTechniqueByName(h)) o = reinterpret_cast<const HandleObj*>(t);
            else return nullptr;
        }
        switch (o->kind) {
        case HKind::Param: return &e_.params[o->a].annotations;
        case HKind::Technique: return &e_.techniques[o->b].annotations;
        case HKind::Pass: return &e_.techniques[o->b].passes[o->c].annotations;
        default: return nullptr;
        }
    }
    const char* AnnotationText(const Value& a) {
        auto it = annotText_.find(&a);
        // The text is copied once into a string to get a terminated version with a lasting
        // address; entries in the map do not move when others are added.
        if (it == annotText_.end()) it = annotText_.emplace(&a, std::string(a.data.begin(), a.data.end())).first;
        return it->second.c_str();
    }
    Slot SlotOf(const HandleObj* o) {
        Slot s;
        s.st = store_[o->a].get();
        // A member's offset is already absolute, so only its description and size are needed.
        // Annotations have no storage and must not come here.
        if (o->kind == HKind::Member) {
            s.d = o->value;
            s.count = s.d->Count();
            s.bytes = s.d->Bytes();
            s.p = s.st->desc.data.data() + o->c;
            return s;
        }
        s.d = &s.st->desc;
        const Value& d = s.st->desc;
        // Objects have no numeric bytes, so their size is 0. For numbers this is the size of one
        // element: with eight 16-byte vectors, element 3 starts 48 bytes in and spans 16, while
        // the whole parameter starts at 0 and spans 128.
        uint32_t per = d.cls == D3DXPC_OBJECT ? 0 : d.Bytes() / d.Count();
        s.first = o->kind == HKind::Element ? o->b : 0;
        s.count = o->kind == HKind::Element ? 1 : d.Count();
        s.bytes = per * s.count;
        s.p = s.st->desc.data.data() + size_t(per) * s.first;
        return s;
    }
    bool Writable(D3DXHANDLE h, Slot* s) {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || o->kind == HKind::Annotation) return false;
        *s = SlotOf(o);
        return true;
    }
    void SetTex(Slot& s, uint32_t k, IDirect3DBaseTexture9* t) {
        auto& slot = s.st->textures[s.first + k];
        // The new texture is referenced before the old one is released, because both may be the
        // same object with no other holder.
        if (t) t->AddRef();
        if (slot) slot->Release();
        slot = t;
        ++s.st->version;
    }
    template <class N>
    HRESULT SetNums(D3DXHANDLE h, const N* v, UINT n, D3DXPARAMETER_TYPE from) {
        Slot s;
        if (!Writable(h, &s) || (!v && n) || !s.d->IsNumeric()) return D3DERR_INVALIDCALL;
        const Value& d = *s.d;
        uint32_t per = d.rows * d.cols;
        // Too many values are refused outright; fewer are fine and leave the remaining components
        // alone.
        if (n > per * s.count) return D3DERR_INVALIDCALL;
        for (UINT k = 0; k < n; ++k) {
            // Components come in declaration order; storage keeps one matrix column a register.
            uint32_t e = k / per, i = k % per, r = i / d.cols, c = i % d.cols;
            // The running index splits into element, row and column: with 4x4 matrices, value 21
            // is element 1, component 5, thus row 1, column 1. ComponentAt then turns row and
            // column into the stored position.
            uint32_t at = e * per + ComponentAt(d, r, c);
            // A double represents every int and float exactly, so one path serves all source
            // types. An int parameter drops the fraction and saturates, and a bool parameter
            // stores 1 for anything but zero.
            double x = double(v[k]);
            uint32_t bits;
            if (d.type == D3DXPT_FLOAT) { float f = float(x); std::memcpy(&bits, &f, 4); }
            else if (d.type == D3DXPT_BOOL) bits = x != 0;
            else bits = uint32_t(ToInt32(x));
            std::memcpy(s.p + at * 4, &bits, 4);
        }
        ++s.st->version;
        return D3D_OK;
    }
    template <class N>
    HRESULT GetNums(D3DXHANDLE h, N* v, UINT n, D3DXPARAMETER_TYPE to) {
        const HandleObj* o = Resolve(h, HKind::Param);
        if (!o || (!v && n) || !Desc(o)->IsNumeric()) return D3DERR_INVALIDCALL;
        const Value& d = *Desc(o);
        const uint8_t* p;
        uint32_t count;
        // Annotations keep their data in their own description, whereas parameter values come from
        // the storage, which may be shared through a pool.
        if (o->kind == HKind::Annotation) { p = d.data.data(); count = d.Count(); }
        else { Slot s = SlotOf(o); p = s.p; count = s.count; }
        uint32_t per = d.rows * d.cols;
        if (n > per * count) return D3DERR_INVALIDCALL;
        for (UINT k = 0; k < n; ++k) {
            uint32_t e = k / per, i = k % per, r = i / d.cols, c = i % d.cols;
            uint32_t at = e * per + ComponentAt(d, r, c);
            uint32_t bits;
            std::memcpy(&bits, p + at * 4, 4);
            double x;
            if (d.type == D3DXPT_FLOAT) { float f; std::memcpy(&f, &bits, 4); x = f; }
            else if (d.type == D3DXPT_BOOL) x = bits != 0;
            else x = double(int32_t(bits));
            // The stored number is widened to a double and then converted to what the caller asked
            // for: a stored 2.9 reads as 2 for an int and as 1 for a bool.
            v[k] = to == D3DXPT_BOOL ? N(x != 0) : to == D3DXPT_INT ? N(ToInt32(x)) : N(x);
        }
        return D3D_OK;
    }
    HRESULT PutMatrices(D3DXHANDLE h, const D3DXMATRIX* m, UINT n, bool transpose) {
        Slot s;
        if (!Writable(h, &s) || !m) return D3DERR_INVALIDCALL;
        const Value& d = *s.d;
        if (d.type != D3DXPT_FLOAT || (d.cls != D3DXPC_MATRIX_COLUMNS && d.cls != D3DXPC_MATRIX_ROWS) || n > s.count)
            return D3DERR_INVALIDCALL;
        float* f = reinterpret_cast<float*>(s.p);
        // Stored matrices follow each other without padding, so the pointer moves by the declared
        // component count, 12 floats for a 4x3 one. Only the declared rows and columns of each
        // source matrix are read.
        for (UINT k = 0; k < n; ++k, f += d.rows * d.cols)
            for (uint32_t r = 0; r < d.rows; ++r)
                for (uint32_t c = 0; c < d.cols; ++c) f[ComponentAt(d, r, c)] = transpose ? m[k].m[c][r] : m[k].m[r][c];
        ++s.st->version;
        return D3D_OK;
    }

    DWORD Literal(const State& s) {
        // A state with a fixed value needs no look-up. Otherwise the first four bytes of the
        // parameter are the value, and ints and bools pass as they are stored.
        if (s.value != ValueKind::Param) return s.literal;
        Storage& st = *store_[size_t(s.param)];
        uint32_t bits = 0;
        std::memcpy(&bits, st.desc.data.data(), 4);
        // A float parameter feeding a whole-number state is cut to an integer: 2.7 gives 2 and 3e9
        // still fits as unsigned. Negative numbers pass through the signed conversion, so -1.5
        // becomes the bits of -1, and values past the top are held at 0xFFFFFFFF.
        if (st.desc.type == D3DXPT_FLOAT) {
            float f;
            std::memcpy(&f, &bits, 4);
            // Float states keep their bits; counts and enums take the number
            // (NaN goes the negative way, to 0).
            if (!FloatState(s.kind, s.index))
                bits = DWORD(!(f >= 0) ? ToInt32(f) : f >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(f));
        }
        return bits;
    }
    IDirect3DBaseTexture9* TextureOf(const State& s) {
        if (s.value != ValueKind::Param) return nullptr;
        const auto& textures = store_[size_t(s.param)]->textures;
        // A texture state takes the first entry. A null result is sent too and clears the stage.
        return textures.empty() ? nullptr : textures[0];
    }
    // Whether a parameter changed since this pass last sent it to the place `key` names.
    bool Changed(uint64_t key, int param, bool all) {
        // A state without a parameter cannot change within a pass, so it goes out only when
        // everything does.
        if (param < 0) return all;
        return ChangedVersion(key, store_[size_t(param)]->version, all);
    }
    bool ChangedVersion(uint64_t key, uint64_t v, bool all) {
        auto it = seen_.find(key);
        // Even when everything is sent, the version is recorded below, so that the next commit has
        // something to compare with.
        if (!all && it != seen_.end() && it->second == v) return false;
        seen_[key] = v;
        return true;
    }
    // Packs the place a value goes to into 64 bits: the parameter from bit 0, the kind from 24,
    // the stage from 32 and the index from 44. Parameter indices have to stay below 2^24 or they
    // run into the kind. Upload puts its own numbers, 100 and 101, in the kind's place.
    static uint64_t KeyOf(const State& s) {
        return uint64_t(uint32_t(s.param)) | uint64_t(s.kind) << 24 | uint64_t(s.stage & 0xFFF) << 32 |
               uint64_t(s.index & 0xFFFFF) << 44;
    }
    HRESULT Send(const State& s, bool all) {
        if (s.kind == StateKind::SamplerObject) {
            // The sampler's own states go again when it changed; those taking
            // parameters (its texture) whenever those change.
            if (s.value != ValueKind::Param) return D3D_OK;
            bool changed = Changed(KeyOf(s), s.param, all);
            for (const State& ss : store_[size_t(s.param)]->desc.samplerStates) {
                State at = ss;
                // The sampler's states do not know which stage they serve; it comes from the state
                // that binds the sampler, so one sampler parameter can be used on several stages.
                at.stage = s.stage;
                if (changed || ss.value == ValueKind::Param) Send(at, changed);
            }
            return D3D_OK;
        }
        if (s.value == ValueKind::ShaderParam) {
            const ShaderRef* r = Pick(s);
            auto& last = picked_[&s];
            if (!all && last == r) return D3D_OK;
            last = r;
            if (s.kind == StateKind::PixelShader) return mgr_->SetPixelShader(r ? r->ps : nullptr);
            return mgr_->SetVertexShader(r ? r->vs : nullptr);
        }
        // Passing -1 for anything that is not a parameter keeps fixed states out of commits.
        if (!Changed(KeyOf(s), s.value == ValueKind::Param ? s.param : -1, all)) return D3D_OK;
        switch (s.kind) {
        case StateKind::Render: return mgr_->SetRenderState(D3DRENDERSTATETYPE(s.index), Literal(s));
        case StateKind::Sampler: return mgr_->SetSamplerState(s.stage, D3DSAMPLERSTATETYPE(s.index), Literal(s));
        case StateKind::TextureStage:
            return mgr_->SetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.index), Literal(s));
        case StateKind::Texture: return mgr_->SetTexture(s.stage, TextureOf(s));
        case StateKind::SamplerObject: return D3D_OK;
        case StateKind::VertexShader:
            // The all-ones literal stands for no shader; any other value is an index into the
            // effect's programs.
            return mgr_->SetVertexShader(s.literal == ~0u ? nullptr : vs_[s.literal]);
        case StateKind::PixelShader: return mgr_->SetPixelShader(s.literal == ~0u ? nullptr : ps_[s.literal]);
        case StateKind::VertexConstantF:
        case StateKind::PixelConstantF: {
            const float* f = s.floats.data();
            // Counts whole registers of four floats. Fixed values come from the state itself. A
            // parameter's stored bytes are sent directly at 16 bytes a register, so one that is
            // not float, or is smaller than a register, sends nothing.
            UINT n = UINT(s.floats.size() / 4);
            if (s.value == ValueKind::Param) {
                Storage& st = *store_[size_t(s.param)];
                f = reinterpret_cast<const float*>(st.desc.data.data());
                n = UINT(st.desc.data.size() / 16);
                if (st.desc.type != D3DXPT_FLOAT || n == 0) return D3D_OK;
            }
            return s.kind == StateKind::VertexConstantF ? mgr_->SetVertexShaderConstantF(s.stage, f, n)
                                                        : mgr_->SetPixelShaderConstantF(s.stage, f, n);
        }
        case StateKind::FVF: return mgr_->SetFVF(Literal(s));
        }
        return D3D_OK;
    }
    // Whether the pass binds this sampler parameter to this stage itself.
    static bool PassBinds(const Pass& p, uint32_t param, uint32_t stage) {
        for (const State& s : p.states)
            if (s.kind == StateKind::SamplerObject && s.value == ValueKind::Param && uint32_t(s.param) == param &&
                s.stage == stage)
                return true;
        return false;
    }
    // Pixel samplers use their register number as the stage, while Direct3D numbers vertex
    // samplers from D3DVERTEXTEXTURESAMPLER0 on, so vertex register 2 is that constant plus 2.
    static uint32_t SamplerStage(const Shader& sh, uint32_t reg) { return sh.pixel ? reg : D3DVERTEXTEXTURESAMPLER0 + reg; }
    // The constants a program reads, from this effect's parameters or, for a
    // program another effect compiled (`foreign`), from the storage that
    // effect gave it (its samplers are that effect's and are not set here).
    void Upload(const Pass& p, const Shader& sh, bool all, const ShaderRef* foreign = nullptr) {
        for (size_t k = 0; k < sh.consts.size(); ++k) {
            const ConstBinding& c = sh.consts[k];
            if (foreign) {
                if (c.set == 3 || k >= foreign->inputs.size()) continue;
                Storage& st = *foreign->inputs[k];
                // Foreign constants are tracked by the address of their storage, because the
                // binding's parameter index refers to the other effect's list and could mean a
                // different parameter here.
                uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(&st)) ^ uint64_t(sh.pixel ? 103 : 102) << 56;
                if (ChangedVersion(key, st.version, all)) UploadRegisters(sh, c, st);
                continue;
            }
            if (c.set == 3) {
                uint32_t stage = SamplerStage(sh, c.reg);
                // The pass's own binding was already sent with its states and takes precedence;
                // sending it here again would be redundant.
                if (PassBinds(p, c.param, stage)) continue;
                // A sampler the program reads but the pass does not bind is turned into a
                // temporary state, so that Send expands it in the same way as a written one.
                State st;
                st.kind = StateKind::SamplerObject;
                st.stage = stage;
                st.value = ValueKind::Param;
                st.param = int32_t(c.param);
                Send(st, all);
                continue;
            }
            if (!Changed(uint64_t(c.param) | uint64_t(sh.pixel ? 101 : 100) << 24, int(c.param), all)) continue;
            UploadRegisters(sh, c, *store_[c.param]);
        }
        Preshade(sh, all, foreign);
    }
    // A program's preshader, run again when a parameter it reads has changed
    // since it last ran here (and whenever all constants are written).
    void Preshade(const Shader& sh, bool all, const ShaderRef* foreign) {
        const Preshader& pre = sh.preshader;
        if (pre.outputs.empty()) return;
        std::vector<const Storage*> in;
        uint64_t version = 0; // versions only grow: their sum grows when one does
        for (size_t j = 0; j < pre.inputs.size(); ++j) {
            // In a foreign program the preshader's storages follow those of the constants, hence
            // the offset.
            size_t k = sh.consts.size() + j;
            const Storage* st = foreign ? (k < foreign->inputs.size() ? foreign->inputs[k].get() : nullptr)
                                        : store_[pre.inputs[j].param].get();
            // If one input has no storage the preshader does not run at all, so no results
            // computed from missing values are uploaded.
            if (!st) return;
            in.push_back(st);
            version += st->version;
        }
        uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(&pre)) ^ uint64_t(sh.pixel ? 105 : 104) << 56;
        if (!ChangedVersion(key, version, all)) return;
        // Zero-filled, so registers that no binding covers, or that a short parameter leaves over,
        // read as zero.
        std::vector<float> regs(size_t(pre.InputRegisters()) * 4, 0.0f), packed;
        for (size_t j = 0; j < in.size(); ++j) {
            const ConstBinding& c = pre.inputs[j];
            const Value& d = in[j]->desc;
            uint32_t elemBytes = d.Bytes() / d.Count();
            packed.clear();
            // Packing stops once the binding's registers are covered, and the copy below cuts off
            // what the last element added beyond them. A binding of 2 registers takes 8 floats at
            // most.
            for (uint32_t e = 0; e < d.Count() && packed.size() < size_t(c.count) * 4; ++e)
                PackElement(d, d.data.data() + size_t(e) * elemBytes, packed);
            std::copy_n(packed.begin(), std::min(packed.size(), size_t(c.count) * 4), regs.begin() + ptrdiff_t(c.reg) * 4);
        }
        std::vector<float> out(pre.outputs.size());
        RunPreshader(pre, reinterpret_cast<const float(*)[4]>(regs.data()), reinterpret_cast<float(*)[4]>(out.data()));
        if (sh.pixel) mgr_->SetPixelShaderConstantF(pre.reg, out.data(), pre.OutputRegisters());
        else mgr_->SetVertexShaderConstantF(pre.reg, out.data(), pre.OutputRegisters());
    }
    void UploadRegisters(const Shader& sh, const ConstBinding& c, Storage& st) {
        const Value& d = st.desc;
        uint32_t regsPer = RegsOf(d), elemBytes = d.Bytes() / d.Count();
        uint32_t first = 0, count = d.Count();
        if (d.elements) {
            // Example: ten 4x4 matrices with range 2 to 5 give first = 2 and count = 3, so start
            // is register 8 of the array and 12 registers go out. Registers of elements outside
            // the range keep what they had on the device.
            first = std::min(st.rangeStart, d.elements);
            count = std::min(st.rangeEnd, d.elements) - first;
        }
        uint32_t start = first * regsPer;
        // The program may have been given fewer registers than the parameter fills. A range
        // beginning past them, or an empty one, has nothing to send.
        if (start >= c.count || count == 0) return;
        std::vector<float> regs;
        for (uint32_t e = first; e < first + count; ++e) PackElement(d, d.data.data() + size_t(e) * elemBytes, regs);
        // Cuts the upload at the end of the binding, so it cannot overwrite registers given to
        // other constants: with 16 bound registers and start 8, only 8 of the 12 are written.
        UINT n = UINT(std::min<size_t>(c.count - start, regs.size() / 4));
        if (sh.pixel) mgr_->SetPixelShaderConstantF(c.reg + start, regs.data(), n);
        else mgr_->SetVertexShaderConstantF(c.reg + start, regs.data(), n);
    }
    // Registers of one element: a vector one, a matrix one a column (a row
    // when row-major), a struct its members' in turn.
    static uint32_t RegsOf(const Value& d) {
        if (d.cls != D3DXPC_STRUCT) return RegistersOf(d);
        uint32_t n = 0;
        // Arrays inside a struct count once per element: a 4x4 matrix and two three-component
        // vectors take 4 + 2 = 6 registers.
        for (const Value& m : d.members) n += RegsOf(m) * m.Count();
        return n;
    }
    static void PackElement(const Value& d, const uint8_t* p, std::vector<float>& out) {
        if (d.cls == D3DXPC_STRUCT) {
            for (const Value& m : d.members) {
                // Members lie one behind the other in the data without padding, so the pointer
                // walks on by each member's full size; p is a local copy and the caller's pointer
                // does not move.
                uint32_t stride = m.Bytes() / m.Count();
                for (uint32_t e = 0; e < m.Count(); ++e) PackElement(m, p + size_t(e) * stride, out);
                p += m.Bytes();
            }
            return;
        }
        // Splits the components evenly over the registers and pads each to four with zeros. A
        // three-component vector (1, 2, 3) becomes one register (1, 2, 3, 0), and a matrix of 12
        // components in 4 registers puts 3 into each.
        uint32_t regs = RegistersOf(d), per = d.rows * d.cols / regs;
        for (uint32_t r = 0; r < regs; ++r) {
            float reg[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < per && k < 4; ++k) {
                const uint8_t* at = p + size_t(r * per + k) * 4;
                if (d.type == D3DXPT_FLOAT) std::memcpy(&reg[k], at, 4);
                else {
                    // Ints and bools are converted by value, not by bits, since the registers are
                    // written as floats: 7 becomes 7.0.
                    int32_t iv;
                    std::memcpy(&iv, at, 4);
                    reg[k] = float(iv);
                }
            }
            out.insert(out.end(), reg, reg + 4);
        }
    }
    HRESULT Apply(bool all) {
        const Pass& p = e_.techniques[size_t(current_)].passes[size_t(pass_)];
        HRESULT hr = D3D_OK;
        for (const State& s : p.states)
            if (all || s.value == ValueKind::Param || s.kind == StateKind::SamplerObject) {
                HRESULT r = Send(s, all);
                // A failing state does not stop the rest; the pass is applied as far as possible
                // and the last failure is returned.
                if (FAILED(r)) hr = r;
            }
        if (p.vs >= 0) Upload(p, e_.shaders[size_t(p.vs)], all);
        if (p.ps >= 0) Upload(p, e_.shaders[size_t(p.ps)], all);
        // Programs picked from shader parameters: all their constants when the pick changed.
        for (const State& s : p.states) {
            if (s.value != ValueKind::ShaderParam) continue;
            const ShaderRef* r = Pick(s);
            if (!r) continue;
            // A different program may expect other things in the same registers, so a new pick
            // gets all its constants, whatever the remembered versions say.
            bool fresh = all || uploaded_[&s] != r;
            uploaded_[&s] = r;
            // For a program of this effect the binding indices match store_, so the ordinary path
            // serves. Another effect's program brings its own storages along.
            if (r->owner == this) Upload(p, e_.shaders[r->index], fresh);
            else Upload(p, r->sh, fresh, r);
        }
        return hr;
    }
    // The program a shader-parameter state picks with the current values.
    const ShaderRef* Pick(const State& s) const {
        const Storage& arr = *store_[size_t(s.param)];
        if (arr.shaders.empty()) return nullptr;
        // A 64-bit sum cannot overflow when the fixed offset and the index parameter are both
        // large.
        int64_t at = int32_t(s.literal);
        // The index parameter is stored plus one, so that 0 can mean there is none; 3 means
        // parameter 2.
        if (s.index) {
            const Storage& ix = *store_[s.index - 1];
            uint32_t bits = 0;
            if (ix.desc.data.size() >= 4) std::memcpy(&bits, ix.desc.data.data(), 4);
            float f;
            std::memcpy(&f, &bits, 4);
            // Float indices round down and not toward zero, so 1.9 picks 1 and -0.5 becomes -1
            // before clamping.
            at += ix.desc.type == D3DXPT_FLOAT ? ToInt32(std::floor(f)) : ix.desc.type == D3DXPT_BOOL ? bits != 0 : int32_t(bits);
        }
        // Out-of-range picks use the nearest end: with three programs, offset 1 plus index 5 gives
        // 6, which becomes 2. The array is known not to be empty here, so the upper bound is at
        // least 0.
        at = std::clamp<int64_t>(at, 0, int64_t(arr.shaders.size()) - 1);
        return arr.shaders[size_t(at)].get();
    }

    // Reads from the device every state the technique's passes set, to put back at End.
    void Save(DWORD flags) {
        // Releases anything still held from an earlier save before the list is filled again.
        DropSaved();
        bool shaders = !(flags & D3DXFX_DONOTSAVESHADERSTATE), samplers = !(flags & D3DXFX_DONOTSAVESAMPLERSTATE);
        std::set<std::tuple<StateKind, uint32_t, uint32_t>> seen;
        std::function<void(const State&)> add = [&](const State& s) {
            if (s.kind == StateKind::SamplerObject) {
                if (s.value != ValueKind::Param) return;
                for (const State& ss : store_[size_t(s.param)]->desc.samplerStates) {
                    State at = ss;
                    at.stage = s.stage;
                    add(at);
                }
                return;
            }
            // A state that several passes set is read and restored once. Reading comes before any
            // pass runs, so one value is enough.
            if (!seen.insert({s.kind, s.index, s.stage}).second) return;
            Saved sv{s.kind, s.index, s.stage};
            switch (s.kind) {
            // The values are read from the device directly, because the state manager interface
            // can only set.
            case StateKind::Render: dev_->GetRenderState(D3DRENDERSTATETYPE(s.index), &sv.value); break;
            case StateKind::Sampler:
                // Leaving before the push means the state is not recorded, so End does not touch
                // it either. The shader flag works in the same way for shaders and constants.
                if (!samplers) return;
                dev_->GetSamplerState(s.stage, D3DSAMPLERSTATETYPE(s.index), &sv.value);
                break;
            case StateKind::TextureStage:
                dev_->GetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.index), &sv.value);
                break;
            case StateKind::Texture: {
                IDirect3DBaseTexture9* t = nullptr;
                // The device's getter adds a reference, which the saved entry now owns until
                // DropSaved. This keeps the application's texture alive while the effect replaces
                // it.
                dev_->GetTexture(s.stage, &t);
                sv.object = t;
                break;
            }
            case StateKind::VertexShader: {
                if (!shaders) return;
                IDirect3DVertexShader9* v = nullptr;
                dev_->GetVertexShader(&v);
                sv.object = v;
                break;
            }
            case StateKind::PixelShader: {
                if (!shaders) return;
                IDirect3DPixelShader9* v = nullptr;
                dev_->GetPixelShader(&v);
                sv.object = v;
                break;
            }
            case StateKind::VertexConstantF:
            case StateKind::PixelConstantF: {
                if (!shaders) return;
                // Here the literal is a register count, put there by the `constants` helper below;
                // in the pass's own states it has other meanings, which is why constant states are
                // not given to `add` directly.
                sv.regs.resize(size_t(s.literal) * 4);
                if (s.kind == StateKind::VertexConstantF) dev_->GetVertexShaderConstantF(s.stage, sv.regs.data(), s.literal);
                else dev_->GetPixelShaderConstantF(s.stage, sv.regs.data(), s.literal);
                break;
            }
            case StateKind::FVF: dev_->GetFVF(&sv.value); break;
            case StateKind::SamplerObject: return;
            }
            saved_.push_back(std::move(sv));
        };
        auto constants = [&](StateKind k, uint32_t reg, uint32_t count) {
            State c;
            c.kind = k;
            c.stage = reg;
            c.literal = count;
            add(c);
        };
        for (const Pass& p : e_.techniques[size_t(current_)].passes) {
            for (const State& s : p.states) {
                if (s.kind == StateKind::VertexConstantF || s.kind == StateKind::PixelConstantF) {
                    uint32_t n = s.value == ValueKind::Param ? uint32_t(store_[size_t(s.param)]->desc.data.size() / 16)
                                                             : uint32_t(s.floats.size() / 4);
                    // The count is cut so that the range ends at register 256: 10 registers from
                    // 250 on are reduced to 6.
                    if (n) constants(s.kind, s.stage, std::min<uint32_t>(n, 256 - std::min<uint32_t>(s.stage, 256)));
                    continue;
                }
                add(s);
            }
            std::vector<std::pair<const Shader*, bool>> programs; // the program, whether its samplers are ours
            // Collects the programs whose constants and samplers the pass will write: the fixed
            // ones and those the shader parameters pick at this moment.
            for (int si : {p.vs, p.ps})
                if (si >= 0) programs.push_back({&e_.shaders[size_t(si)], true});
            for (const State& s : p.states)
                if (s.value == ValueKind::ShaderParam)
                    if (const ShaderRef* r = Pick(s)) programs.push_back({&r->sh, r->owner == this});
            for (const auto& prog : programs) {
                const Shader& sh = *prog.first;
                if (!sh.preshader.outputs.empty())
                    constants(sh.pixel ? StateKind::PixelConstantF : StateKind::VertexConstantF, sh.preshader.reg,
                              sh.preshader.OutputRegisters());
                for (const ConstBinding& c : sh.consts) {
                    if (c.set == 3) {
                        // Samplers of a program from another effect are not set by Upload, so
                        // there is nothing to save for them.
                        if (!prog.second) continue;
                        State st;
                        st.kind = StateKind::SamplerObject;
                        st.stage = SamplerStage(sh, c.reg);
                        st.value = ValueKind::Param;
                        st.param = int32_t(c.param);
                        add(st);
                        // The texture of the stage is recorded separately, so it is also put back
                        // when the sampler's own states do not include one.
                        State tx;
                        tx.kind = StateKind::Texture;
                        tx.stage = st.stage;
                        add(tx);
                    } else {
                        constants(sh.pixel ? StateKind::PixelConstantF : StateKind::VertexConstantF, c.reg, c.count);
                    }
                }
            }
        }
    }
    // Puts the saved states back through the state manager, last set first.
    void Restore() {
        // The unsigned index is tested before it is decremented, so the loop ends cleanly at 0 and
        // an empty list does nothing.
        for (size_t i = saved_.size(); i-- > 0;) {
            const Saved& s = saved_[i];
            switch (s.kind) {
            // Restoring goes through the manager and not straight to the device, so that an
            // installed manager which caches states sees these changes too.
            case StateKind::Render: mgr_->SetRenderState(D3DRENDERSTATETYPE(s.index), s.value); break;
            case StateKind::Sampler: mgr_->SetSamplerState(s.stage, D3DSAMPLERSTATETYPE(s.index), s.value); break;
            case StateKind::TextureStage:
                mgr_->SetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.index), s.value);
                break;
            case StateKind::Texture: mgr_->SetTexture(s.stage, static_cast<IDirect3DBaseTexture9*>(s.object)); break;
            case StateKind::VertexShader: mgr_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(s.object)); break;
            case StateKind::PixelShader: mgr_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(s.object)); break;
            case StateKind::VertexConstantF:
                mgr_->SetVertexShaderConstantF(s.stage, s.regs.data(), UINT(s.regs.size() / 4));
                break;
            case StateKind::PixelConstantF:
                mgr_->SetPixelShaderConstantF(s.stage, s.regs.data(), UINT(s.regs.size() / 4));
                break;
            case StateKind::FVF: mgr_->SetFVF(s.value); break;
            case StateKind::SamplerObject: break;
            }
        }
        // The device holds its own references to what has just been set, so ours can go now.
        DropSaved();
    }
    void DropSaved() {
        for (Saved& s : saved_)
            if (s.object) s.object->Release();
        saved_.clear();
    }

    IDirect3DDevice9* dev_;
    Pool* pool_;
    // The default manager, kept for the effect's whole life so that SetStateManager(nullptr) can
    // return to it.
    DeviceStates* own_;
    // The manager in use, never null after construction, with a reference of its own.
    ID3DXEffectStateManager* mgr_;
    EffectData e_;
    // By parameter index, parallel to e_.params; an entry may also belong to the pool and to other
    // effects.
    std::vector<std::shared_ptr<Storage>> store_;
    std::vector<IDirect3DVertexShader9*> vs_;
    std::vector<IDirect3DPixelShader9*> ps_;
    std::deque<HandleObj> objs_;
    // The addresses of all objects in objs_, which is how Resolve tells a handle from a name.
    std::unordered_set<const HandleObj*> valid_;
    std::vector<D3DXHANDLE> params_, techs_;
    std::vector<std::vector<D3DXHANDLE>> passes_;
    // By parameter index and element number.
    std::map<std::pair<uint32_t, uint32_t>, D3DXHANDLE> elements_;
    std::map<std::pair<const HandleObj*, UINT>, D3DXHANDLE> members_;
    std::map<const Value*, D3DXHANDLE> annots_;
    std::map<const Value*, std::string> annotText_;
    // The version last sent to each place in the current pass; emptied by BeginPass.
    std::map<uint64_t, uint64_t> seen_;
    // Per shader-parameter state: the program last set, and the one whose constants went last.
    std::map<const State*, const ShaderRef*> picked_, uploaded_;
    // States the technique's passes change, as they were at Begin.
    struct Saved {
        StateKind kind;
        uint32_t index, stage;
        DWORD value = 0;
        IUnknown* object = nullptr; // texture or shader, held
        std::vector<float> regs;
    };
    std::vector<Saved> saved_;
    // Indices of the chosen technique and the open pass, -1 for none. pass_ is set only while
    // begun_ is true.
    int current_ = -1, pass_ = -1;
    bool begun_ = false;
};

// Holds a compiled effect and writes it out in binary form on request. The buffer it returns is a
// copy and stays usable after the compiler is released.
class Compiler final : public RefCounted<ID3DXEffectCompiler> {
public:
    EffectData data;
    HRESULT CompileEffect(DWORD flags, ID3DXBuffer** effect, ID3DXBuffer** errors) override {
        if (errors) *errors = nullptr;
        if (!effect) return D3DERR_INVALIDCALL;
        std::vector<uint8_t> bin = WriteBinary(data);
        return MakeBuffer(bin.data(), bin.size(), effect);
    }
};

void Messages(const std::string& text, ID3DXBuffer** errors) {
    if (!errors) return;
    *errors = nullptr;
    // The extra byte is the terminating zero, so the buffer can be read as a C string. With no
    // text the pointer stays null, and callers have to check for that.
    if (!text.empty()) MakeBuffer(text.c_str(), text.size() + 1, errors);
}

} // namespace

HRESULT MakeBuffer(const void* data, size_t bytes, ID3DXBuffer** out) {
    // The interface reports sizes as a 32-bit DWORD, so a larger block could not be described and
    // is refused.
    if (!out || bytes > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;
    auto* b = new (std::nothrow) Buffer(bytes);
    if (!b) return E_OUTOFMEMORY;
    // With nothing to copy the call is skipped, since either pointer may then be null.
    if (bytes) std::memcpy(b->data_.data(), data, bytes);
    *out = b;
    return D3D_OK;
}

} // namespace mvfx

HRESULT D3DXCreateBuffer(DWORD bytes, ID3DXBuffer** out) {
    if (!out) return D3DERR_INVALIDCALL;
    std::vector<uint8_t> zero(bytes);
    return mvfx::MakeBuffer(zero.data(), bytes, out);
}

HRESULT D3DXCreateEffectPool(ID3DXEffectPool** pool) {
    // The new pool comes with one reference, which belongs to the caller; each effect created with
    // it adds its own.
    if (!pool) return D3DERR_INVALIDCALL;
    *pool = new mvfx::Pool;
    return D3D_OK;
}

HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* data, UINT bytes, const D3DXMACRO* defines,
                         ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool, ID3DXEffect** effect,
                         ID3DXBuffer** errors) {
    // "memory" is the source name used in messages, as the effect comes from a block of memory
    // here.
    return mvfx::CreateEffect(device, data, bytes, defines, include, pool, effect, errors, "memory", flags);
}

HRESULT mvfx::CreateEffect(IDirect3DDevice9* device, const void* data, UINT bytes, const D3DXMACRO* defines,
                           ID3DXInclude* include, ID3DXEffectPool* pool, ID3DXEffect** effect, ID3DXBuffer** errors,
                           const char* sourceName, DWORD flags) {
    // Cleared before the other arguments are checked, so the caller finds a defined value on every
    // path out.
    if (errors) *errors = nullptr;
    if (!device || !data || !effect) return D3DERR_INVALIDCALL;
    *effect = nullptr;
    mvfx::EffectData e;
    std::string msgs;
    // The data itself decides how it is read. The macros, the include handler and the optimisation
    // flags only matter for source text; a binary effect ignores them.
    if (mvfx::IsBinary(data, bytes)) {
        if (!mvfx::ReadBinary(data, bytes, &e)) {
            mvfx::Messages("memory(1): error: the compiled effect is damaged or of another version\n", errors);
            return D3DXERR_INVALIDDATA;
        }
    } else if (!mvfx::CompileSource(static_cast<const char*>(data), bytes, defines, include, &e, &msgs, sourceName,
                                    OptimisationsFor(flags))) {
        mvfx::Messages(msgs, errors);
        return E_FAIL;
    }
    // The cast is unchecked, so the pool has to be one made by D3DXCreateEffectPool; null is
    // allowed and means that nothing is shared.
    auto* fx = new mvfx::Effect(device, static_cast<mvfx::Pool*>(pool));
    std::string err;
    if (!fx->Init(std::move(e), &err)) {
        // The effect has its creation reference only, so this destroys it along with the
        // references it took on the device and the pool. The out pointer is still null at this
        // point.
        fx->Release();
        mvfx::Messages(err, errors);
        return E_FAIL;
    }
    // Messages can exist after a successful compile as well, so they are delivered here too.
    mvfx::Messages(msgs, errors);
    *effect = fx;
    return D3D_OK;
}

HRESULT D3DXCreateEffectCompiler(const char* source, UINT bytes, const D3DXMACRO* defines, ID3DXInclude* include,
                                 DWORD flags, ID3DXEffectCompiler** compiler, ID3DXBuffer** errors) {
    return mvfx::CreateCompiler(source, bytes, defines, include, compiler, errors, "memory", flags);
}

HRESULT mvfx::CreateCompiler(const char* source, UINT bytes, const D3DXMACRO* defines, ID3DXInclude* include,
                             ID3DXEffectCompiler** compiler, ID3DXBuffer** errors, const char* sourceName, DWORD flags) {
    if (errors) *errors = nullptr;
    if (!source || !compiler) return D3DERR_INVALIDCALL;
    *compiler = nullptr;
    auto* c = new mvfx::Compiler;
    std::string msgs;
    if (!mvfx::CompileSource(source, bytes, defines, include, &c->data, &msgs, sourceName, OptimisationsFor(flags))) {
        // The compiler object was made first so that the source could be compiled straight into
        // its data; on failure it is dropped before the messages are passed on.
        c->Release();
        mvfx::Messages(msgs, errors);
        return E_FAIL;
    }
    mvfx::Messages(msgs, errors);
    *compiler = c;
    return D3D_OK;
}

const char* D3DXGetPixelShaderProfile(IDirect3DDevice9* device) {
    D3DCAPS9 caps = {};
    if (!device || FAILED(device->GetDeviceCaps(&caps))) return nullptr;
    DWORD v = caps.PixelShaderVersion & 0xFFFF;
    if (v >= 0x0300) return "ps_3_0";
    if (v >= 0x0200) {
        // The "a" profile is tried first, so a device that meets both gets it. One with 32
        // temporaries and 512 slots but no gradient instructions gets "b", and one that meets
        // neither gets plain 2.0.
        if (mvfx::CapsMeetProfile(true, 2, 1, caps)) return "ps_2_a";
        return mvfx::CapsMeetProfile(true, 2, 2, caps) ? "ps_2_b" : "ps_2_0";
    }
    // Versions 1.2 and 1.3 fall through to the 1.1 answer. Below 1.1 there is no profile and the
    // result is null, as it is when the capabilities cannot be read.
    if (v >= 0x0104) return "ps_1_4";
    return v >= 0x0101 ? "ps_1_1" : nullptr;
}

const char* D3DXGetVertexShaderProfile(IDirect3DDevice9* device) {
    D3DCAPS9 caps = {};
    if (!device || FAILED(device->GetDeviceCaps(&caps))) return nullptr;
    DWORD v = caps.VertexShaderVersion & 0xFFFF;
    if (v >= 0x0300) return "vs_3_0";
    // The extended vertex profile is not reported, so a 2.x device gets the plain 2.0 name
    // whatever its capabilities are.
    if (v >= 0x0200) return "vs_2_0";
    return v >= 0x0101 ? "vs_1_1" : nullptr;
}

HRESULT D3DXDisassembleEffect(ID3DXEffect*, BOOL, ID3DXBuffer** text) {
    // Disassembly is not available: the out pointer is cleared and E_NOTIMPL returned.
    if (text) *text = nullptr;
    return E_NOTIMPL;
}

BOOL D3DXDebugMute(BOOL mute) {
    // The setting is only remembered, so that the next call can return it as the previous state;
    // the variable is local and nothing else reads it.
    static BOOL muted = FALSE;
    BOOL old = muted;
    muted = mute;
    return old;
}
