// The tiled rasterizer and the pixel pipeline: depth and stencil tests,
// texture stages, alpha test, fog, blending and colour writes.
#include "compat/d3d9/raster.h"
#include "compat/d3d9/device_impl.h"
#include "compat/d3d9/raster_wide.h"

#include "compat/d3d9/simd4.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace mvd3d9 {

// Every varying slot's bit.
constexpr unsigned kAllVaryings = (1u << kVaryingCount) - 1;

// ---- thread pool ---------------------------------------------------------------
ThreadPool::ThreadPool(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { Loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
        posted_.fetch_add(1, std::memory_order_release);
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::Take(unsigned worker, const std::function<void(unsigned, size_t)>& fn, size_t pieces) {
    for (size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < pieces;
         i = next_.fetch_add(1, std::memory_order_relaxed))
        fn(worker, i);
}

template <class F>
bool ThreadPool::Await(F&& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(kSpinUs);
    for (unsigned i = 1; !ready(); ++i) {
#if defined(__SSE2__)
        _mm_pause();
#endif
        if (i % 64 != 0) continue;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

void ThreadPool::Run(size_t pieces, unsigned n, const std::function<void(unsigned, size_t)>& fn,
                     double helperShareUs, bool more) {
    if (pieces == 0) return;
    if (std::min(n, Size()) <= 1) {
        for (size_t i = 0; i < pieces; ++i) fn(0, i);
        return;
    }
    // The caller draws the first pieces (until kProbeUs, or a quarter of one
    // helper's share when that is less, have passed or an eighth of them are
    // done: a job that wants many helpers starts them sooner) and wakes a
    // worker for each helperShareUs of work their time says is left. A wake
    // costs much more on a loaded machine than on a quiet one, and work that
    // is mostly stores (clears, plain copies) is done sooner by the caller
    // alone than by several cores handing each other the lines it just wrote.
    // Workers still spinning from a job said to be followed cost no wake:
    // they are given the job from its first piece, without that look.
    const unsigned warm = spinning_.load(std::memory_order_relaxed);
    size_t done = 0;
    size_t helpers = std::min<size_t>(std::clamp(n, 1u, Size()) - 1, pieces);
    // Bands shorter than a spin: the caller waits for the workers' last ones
    // awake (a draw's tiles vary too much for it to know theirs).
    bool shortPieces = true;
    if (warm > 0) {
        helpers = std::min<size_t>(helpers, warm);
    } else {
        const auto t0 = std::chrono::steady_clock::now();
        const size_t probe = std::max<size_t>(1, pieces / 8);
        const double probeUs = std::min(kProbeUs, helperShareUs / 4);
        double spent = 0;
        while (done < pieces) {
            fn(0, done++);
            spent = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            if (done >= probe || spent >= probeUs) break;
        }
        const size_t left = pieces - done;
        helpers = std::min({helpers, left, size_t(spent / double(done) * double(left) / helperShareUs)});
        shortPieces = helperShareUs <= kBandShareUs && spent / double(done) < kSpinUs;
    }
    if (helpers == 0) {
        for (size_t i = done; i < pieces; ++i) fn(0, i);
        return;
    }
    size_t wakes = 0;
    {
        std::lock_guard<std::mutex> l(m_);
        job_ = &fn;
        pieces_ = pieces;
        next_.store(done, std::memory_order_relaxed);
        seats_ = unsigned(helpers);
        joined_ = 0;
        open_ = true;
        more_ = more;
        ++generation_;
        posted_.store(generation_, std::memory_order_release);
        // Workers spinning from the last job take their seats unwoken.
        const unsigned spinning = spinning_.load(std::memory_order_relaxed);
        wakes = helpers > spinning ? helpers - spinning : 0;
    }
    if (wakes == workers_.size()) cv_.notify_all();
    else
        for (size_t i = 0; i < wakes; ++i) cv_.notify_one();
    Take(0, fn, pieces);
    {
        std::lock_guard<std::mutex> l(m_);
        open_ = false;
    }
    // The workers still running are each on their last piece: for short
    // ones the caller waits awake, a wake of its own costing as much again.
    if (shortPieces) Await([this] { return running_.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> l(m_);
    done_.wait(l, [&] { return running_ == 0; });
    job_ = nullptr;
}

void ThreadPool::Loop() {
    uint64_t seen = 0;
    bool spin = false; // the last job said another follows
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        if (spin && !stop_ && !Open(seen)) {
            ++spinning_;
            l.unlock();
            spins_.fetch_add(1, std::memory_order_relaxed);
            Await([&] { return posted_.load(std::memory_order_acquire) != seen; });
            l.lock();
            --spinning_;
        }
        if (!stop_ && !Open(seen)) {
            asleep_.fetch_add(1, std::memory_order_relaxed);
            cv_.wait(l, [&] { return stop_ || Open(seen); });
            asleep_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (stop_) return;
        seen = generation_;
        spin = more_;
        const unsigned worker = ++joined_;
        ++running_;
        const auto* job = job_;
        const size_t pieces = pieces_;
        l.unlock();
        Take(worker, *job, pieces);
        l.lock();
        if (running_.fetch_sub(1, std::memory_order_release) == 1 && !open_) done_.notify_one();
    }
}

// ---- scratch per raster thread ---------------------------------------------------
namespace {
// The least and greatest stored depth of each 8x8 block of the tile being
// drawn, found when a counting pass first asks and kept until something in
// the tile writes depth (counting passes write none). A block's bit is set in
// `known` once found, and in `nan` when one of its depths is NaN; `whole`
// once every block is known, with the range of the whole tile.
struct TileDepthRanges {
    const Image* depth = nullptr;
    uint64_t known = 0, nan = 0;
    bool whole = false, wholeNaN = false;
    float least[64], greatest[64];
    float wholeLeast = 0, wholeGreatest = 0;
    void Forget() {
        known = nan = 0;
        whole = false;
    }
};
} // namespace

struct Rasterizer::Scratch {
    TileDepthRanges ranges;
    int qx[kBatchQuads], qy[kBatchQuads];
    unsigned mask[kBatchQuads];
    unsigned shown[kBatchQuads];  // the pixels a quad writes after the merge's tests
    unsigned drawn[kBatchQuads];  // the quads that write any, in order
    float z[kBatchQuads][4];
    float v[kBatchQuads][4][kVaryingCount][4];
    float pos[kBatchQuads][4][4];
    PixelOutput out[kBatchQuads][4];
    // The triangle's live varyings: their slots, and their planes' a, b and c
    // for the four channels side by side.
    unsigned liveSlot[kVaryingCount];
    alignas(16) float livePlane[kVaryingCount][3][4];
    unsigned count = 0;
    uint64_t pixels = 0;
};

namespace {

inline bool Compare(DWORD func, float a, float b) {
    switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
    }
}
inline bool CompareU(DWORD func, uint32_t a, uint32_t b) {
    switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
    }
}

inline uint8_t StencilOp(DWORD op, uint8_t s, uint8_t ref, unsigned bits) {
    unsigned max = (1u << bits) - 1;
    switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return uint8_t(ref & max);
    case D3DSTENCILOP_INCRSAT: return uint8_t(s < max ? s + 1 : max);
    case D3DSTENCILOP_DECRSAT: return uint8_t(s > 0 ? s - 1 : 0);
    case D3DSTENCILOP_INVERT: return uint8_t(~s & max);
    case D3DSTENCILOP_INCR: return uint8_t((s + 1) & max);
    case D3DSTENCILOP_DECR: return uint8_t((s - 1) & max);
    default: return s;
    }
}

// Round to an integer in the current rounding mode, as nearbyint does, without
// the library call: adding and taking away 2^23 leaves no fraction bits.
// Exact for the non-negative values up to 2^23 that depth gives.
inline float RoundInteger(float f) { return (f + 8388608.0f) - 8388608.0f; }

inline float QuantizeDepth(float z, unsigned bits) {
    z = std::clamp(z, 0.0f, 1.0f);
    if (bits == 16) return RoundInteger(z * 65535.0f) / 65535.0f;
    if (bits == 15) return RoundInteger(z * 32767.0f) / 32767.0f;
    if (bits == 24) {
        // The nearest integer n to (2^24 - 1) z is floor(2^24 z), one more
        // where its fraction is above a half, for z up to a half, and
        // n / (2^24 - 1) is the float just above n / 2^24 (n > 0); above a
        // half the depth is z itself (NaN quietened).
        if (!(z <= 0.5f)) return z + 0.0f;
        const float t = z * 16777216.0f, r = RoundInteger(t), whole = r > t ? r - 1.0f : r;
        const float n = t - whole > 0.5f ? whole + 1.0f : whole;
        if (n == 0.0f) return 0.0f;
        uint32_t q;
        const float f = n * (1.0f / 16777216.0f);
        std::memcpy(&q, &f, 4);
        ++q;
        float out;
        std::memcpy(&out, &q, 4);
        return out;
    }
    return z;
}

// Stencil and depth for one pixel; updates both. True when the pixel passes.
inline bool DepthStencil(const RasterState& rs, size_t idx, float z, bool front) {
    Image* d = rs.depth;
    if (!d) return true;
    bool useStencil = rs.stencilEnable && rs.stencilBits;
    int side = (rs.twoSided && !front) ? 1 : 0;
    uint8_t* sp = useStencil ? &d->stencil[idx] : nullptr;
    auto apply = [&](DWORD op) {
        if (!sp) return;
        uint8_t nv = StencilOp(op, *sp, uint8_t(rs.sRef), rs.stencilBits);
        uint8_t wm = uint8_t(rs.sWriteMask);
        *sp = uint8_t((*sp & ~wm) | (nv & wm));
    };
    if (sp) {
        uint32_t m = rs.sMask & ((1u << rs.stencilBits) - 1);
        if (!CompareU(rs.sFunc[side], rs.sRef & m, *sp & m)) {
            apply(rs.sFail[side]);
            return false;
        }
    }
    if (rs.zEnable) {
        float& stored = d->z[idx];
        float q = QuantizeDepth(z, rs.depthBits);
        if (!Compare(rs.zFunc, q, stored)) {
            apply(rs.sZFail[side]);
            return false;
        }
        if (rs.zWrite) stored = q;
    }
    apply(rs.sPass[side]);
    return true;
}

inline void BlendFactor(DWORD f, const float s[4], const float d[4], const float bf[4], float out[4]) {
    switch (f) {
    case D3DBLEND_ZERO: out[0] = out[1] = out[2] = out[3] = 0; return;
    case D3DBLEND_ONE: out[0] = out[1] = out[2] = out[3] = 1; return;
    case D3DBLEND_SRCCOLOR: for (int k = 0; k < 4; ++k) out[k] = s[k]; return;
    case D3DBLEND_INVSRCCOLOR: for (int k = 0; k < 4; ++k) out[k] = 1 - s[k]; return;
    case D3DBLEND_SRCALPHA: case D3DBLEND_BOTHSRCALPHA: out[0] = out[1] = out[2] = out[3] = s[3]; return;
    case D3DBLEND_INVSRCALPHA: case D3DBLEND_BOTHINVSRCALPHA: out[0] = out[1] = out[2] = out[3] = 1 - s[3]; return;
    case D3DBLEND_DESTALPHA: out[0] = out[1] = out[2] = out[3] = d[3]; return;
    case D3DBLEND_INVDESTALPHA: out[0] = out[1] = out[2] = out[3] = 1 - d[3]; return;
    case D3DBLEND_DESTCOLOR: for (int k = 0; k < 4; ++k) out[k] = d[k]; return;
    case D3DBLEND_INVDESTCOLOR: for (int k = 0; k < 4; ++k) out[k] = 1 - d[k]; return;
    case D3DBLEND_SRCALPHASAT: {
        float f2 = std::min(s[3], 1 - d[3]);
        out[0] = out[1] = out[2] = f2;
        out[3] = 1;
        return;
    }
    case D3DBLEND_BLENDFACTOR: for (int k = 0; k < 4; ++k) out[k] = bf[k]; return;
    case D3DBLEND_INVBLENDFACTOR: for (int k = 0; k < 4; ++k) out[k] = 1 - bf[k]; return;
    default: out[0] = out[1] = out[2] = out[3] = 1; return;
    }
}

inline float BlendOp(DWORD op, float s, float fs, float d, float fd) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s * fs + d * fd;
    }
}

void WritePixel(const RasterState& rs, unsigned t, int x, int y, const float in[4]) {
    Image* img = rs.targets[t];
    DWORD mask = rs.writeMask[t];
    if (!img || !mask) return;
    const FormatInfo* info = rs.targetInfo[t];
    uint8_t* p = img->Row(unsigned(y)) + size_t(x) * info->bytes;
    float src[4] = {in[0], in[1], in[2], in[3]};
    if (!info->floatFormat)
        for (float& c : src) c = std::clamp(c, 0.0f, 1.0f);
    if (!rs.blend && mask == 0xF) {
        EncodePixel(img->format, src, p);
        return;
    }
    float dst[4];
    if (img->format == D3DFMT_A8R8G8B8 || img->format == D3DFMT_X8R8G8B8) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        constexpr float k = 1.0f / 255.0f;
        dst[0] = float((v >> 16) & 255) * k;
        dst[1] = float((v >> 8) & 255) * k;
        dst[2] = float(v & 255) * k;
        dst[3] = img->format == D3DFMT_X8R8G8B8 ? 1.0f : float(v >> 24) * k;
    } else {
        DecodePixel(img->format, p, dst);
    }
    float res[4] = {src[0], src[1], src[2], src[3]};
    if (rs.blend) {
        float fs[4], fd[4], fsa[4], fda[4];
        DWORD sb = rs.srcBlend, db = rs.dstBlend;
        if (sb == D3DBLEND_BOTHSRCALPHA) db = D3DBLEND_INVSRCALPHA;
        if (sb == D3DBLEND_BOTHINVSRCALPHA) db = D3DBLEND_SRCALPHA;
        BlendFactor(sb, src, dst, rs.blendFactor, fs);
        BlendFactor(db, src, dst, rs.blendFactor, fd);
        for (int k = 0; k < 3; ++k) res[k] = BlendOp(rs.blendOp, src[k], fs[k], dst[k], fd[k]);
        if (rs.separateAlpha) {
            BlendFactor(rs.srcBlendA, src, dst, rs.blendFactor, fsa);
            BlendFactor(rs.dstBlendA, src, dst, rs.blendFactor, fda);
            res[3] = BlendOp(rs.blendOpA, src[3], fsa[3], dst[3], fda[3]);
        } else {
            res[3] = BlendOp(rs.blendOp, src[3], fs[3], dst[3], fd[3]);
        }
    }
    for (int k = 0; k < 4; ++k)
        if (!(mask & (1u << k))) res[k] = dst[k];
    EncodePixel(img->format, res, p);
}

// ---- output merge chosen once a draw state -----------------------------------------
// Each draw state gets its merge routines when it is added: the alpha test as
// a table of the 256 alpha values, depth and stencil as one routine for the
// state's depth format, compare function and write (stencil outcomes as tables
// of the stored value), and a colour write for each target's format and
// blend. The general path calls them without looking at the state again.
// Every routine gives the bytes WritePixel and DepthStencil give.
} // namespace

// Depth and stencil of the pixels in `mask` of the quad whose top left pixel
// is at index i0 of the depth buffer, z its four depths; returns those that
// pass, having updated depth and stencil as DepthStencil does.
using DepthQuadFn = unsigned (*)(const MergePlan&, const RasterState&, const float z[4], size_t i0, size_t depthW,
                                 unsigned mask, bool front);
// The colours for target t of the pixels in `shown` of the quad whose top
// left pixel is (qx, qy).
struct TargetPlan;
using TargetWriteFn = void (*)(const RasterState&, const TargetPlan&, unsigned t, int qx, int qy, unsigned shown,
                               const PixelOutput* out);

struct TargetPlan {
    TargetWriteFn write = nullptr; // none: nothing written
#if defined(__SSE2__)
    __m128 keep;                   // all ones in the channels written
    __m128 factor, invFactor;      // the blend factor and one minus it
#endif
    DWORD src = D3DBLEND_ONE, dst = D3DBLEND_ZERO, op = D3DBLENDOP_ADD;
    DWORD srcA = D3DBLEND_ONE, dstA = D3DBLEND_ZERO, opA = D3DBLENDOP_ADD;
    bool separate = false;
    // Where the eight-pixel lanes run, a batch's quads are written two at a
    // time: 32-bit formats with a blend the lanes fold.
    bool wide = false;
    WideWrite lanes; // its format, blend and channels
};

struct MergePlan {
    uint64_t draw = 0; // its state's PixelBatch::draw
    bool alphaTest = false;
    uint32_t alphaPasses[8] = {}; // bit a: an alpha of a / 255 passes
    DepthQuadFn depth = nullptr;  // none: every pixel passes
    bool stencil = false;
    // Per side (front, back): the stored stencil values that pass, and what
    // each value becomes on a stencil fail, a depth fail and a pass (the
    // write mask applied).
    uint32_t stencilPasses[2][8] = {};
    uint8_t stencilNext[2][3][256] = {};
    TargetPlan targets[kMaxRenderTargets];
};

namespace {

#if defined(__SSE2__)
// The depth format's rounding of four depths clamped to [0, 1], per lane what
// QuantizeDepth gives. 24 bits: the nearest integer n to (2^24 - 1) z is
// floor(2^24 z), one more where its fraction is above a half, for z up to a
// half, and n / (2^24 - 1) is the float just above n / 2^24 (n > 0); above a
// half the depth is z itself. NaN stays NaN, quietened.
enum class DepthRound : uint8_t { kFloat, kUnorm16, kUnorm15, kUnorm24 };

template <DepthRound R>
inline __m128 RoundDepth4(__m128 z) {
    z = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), z)); // std::clamp: NaN stays NaN
    if constexpr (R == DepthRound::kUnorm16 || R == DepthRound::kUnorm15) {
        const __m128 n = _mm_set1_ps(R == DepthRound::kUnorm16 ? 65535.0f : 32767.0f), r = _mm_set1_ps(8388608.0f);
        return _mm_div_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(z, n), r), r), n);
    } else if constexpr (R == DepthRound::kUnorm24) {
        const __m128 t = _mm_mul_ps(z, _mm_set1_ps(16777216.0f));
        // floor(t) for t up to 2^23: the nearest integer, less one where it is above t.
        const __m128 r = _mm_sub_ps(_mm_add_ps(t, _mm_set1_ps(8388608.0f)), _mm_set1_ps(8388608.0f));
        const __m128 whole = _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(r, t), _mm_set1_ps(1.0f)));
        const __m128 up = _mm_cmpgt_ps(_mm_sub_ps(t, whole), _mm_set1_ps(0.5f));
        const __m128 n = _mm_add_ps(whole, _mm_and_ps(up, _mm_set1_ps(1.0f)));
        const __m128i x = _mm_castps_si128(_mm_mul_ps(n, _mm_set1_ps(1.0f / 16777216.0f)));
        const __m128i above = _mm_castps_si128(_mm_cmpneq_ps(n, _mm_setzero_ps()));
        const __m128 q = _mm_castsi128_ps(_mm_sub_epi32(x, above));
        return Select(_mm_cmpnle_ps(z, _mm_set1_ps(0.5f)), _mm_add_ps(z, _mm_setzero_ps()), q);
    } else {
        return z;
    }
}

template <DWORD F>
inline __m128 DepthPasses4(__m128 q, __m128 d) {
    if constexpr (F == D3DCMP_NEVER) return _mm_setzero_ps();
    else if constexpr (F == D3DCMP_LESS) return _mm_cmplt_ps(q, d);
    else if constexpr (F == D3DCMP_EQUAL) return _mm_cmpeq_ps(q, d);
    else if constexpr (F == D3DCMP_LESSEQUAL) return _mm_cmple_ps(q, d);
    else if constexpr (F == D3DCMP_GREATER) return _mm_cmpgt_ps(q, d);
    else if constexpr (F == D3DCMP_NOTEQUAL) return _mm_cmpneq_ps(q, d);
    else if constexpr (F == D3DCMP_GREATEREQUAL) return _mm_cmpge_ps(q, d);
    else return _mm_castsi128_ps(_mm_set1_epi32(-1));
}

// A quad's stored depths (at[p] pixel p, two rows of two), zero where not in
// `mask`: whole quads load two pixels per row, the others one by one, in
// registers (a vector load of four separate stores stalls).
inline __m128 LoadDepthQuad(const float* depth, const size_t at[4], unsigned mask) {
    if (mask == 0xF)
        return _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(depth + at[0])),
                                          reinterpret_cast<const double*>(depth + at[2])));
    auto lane = [&](int p) { return (mask & (1u << p)) ? depth[at[p]] : 0.0f; };
    return _mm_setr_ps(lane(0), lane(1), lane(2), lane(3));
}
#endif

inline bool Bit(const uint32_t* bits, unsigned v) { return (bits[v >> 5] >> (v & 31)) & 1u; }

// Stencil then depth a pixel at a time, from the plan's tables, with the
// quad's depths rounded and compared side by side.
#if defined(__SSE2__)
template <DepthRound R, DWORD F, bool Write, bool Stencil>
unsigned MergeDepthQuad(const MergePlan& plan, const RasterState& rs, const float z[4], size_t i0, size_t depthW,
                        unsigned mask, bool front) {
    float* depth = rs.depth->z.data();
    const size_t at[4] = {i0, i0 + 1, i0 + depthW, i0 + depthW + 1};
    unsigned zPass = mask;
    alignas(16) float qs[4];
    if constexpr (F != D3DCMP_ALWAYS || Write) {
        const __m128 q = RoundDepth4<R>(_mm_loadu_ps(z));
        _mm_store_ps(qs, q);
        if constexpr (F != D3DCMP_ALWAYS) {
            zPass = unsigned(_mm_movemask_ps(DepthPasses4<F>(q, LoadDepthQuad(depth, at, mask)))) & mask;
        }
    }
    if constexpr (!Stencil) {
        if constexpr (Write) {
            if (zPass == 0xF) {
                _mm_storel_pi(reinterpret_cast<__m64*>(depth + at[0]), _mm_load_ps(qs));
                _mm_storeh_pi(reinterpret_cast<__m64*>(depth + at[2]), _mm_load_ps(qs));
            } else {
                for (unsigned m = zPass; m; m &= m - 1) depth[at[__builtin_ctz(m)]] = qs[__builtin_ctz(m)];
            }
        }
        return zPass;
    } else {
        const unsigned side = (rs.twoSided && !front) ? 1u : 0u;
        const uint32_t* passes = plan.stencilPasses[side];
        const uint8_t(*next)[256] = plan.stencilNext[side];
        uint8_t* stencil = rs.depth->stencil.data();
        unsigned passed = 0;
        for (unsigned m = mask; m; m &= m - 1) {
            const int p = __builtin_ctz(m);
            uint8_t& s = stencil[at[p]];
            if (!Bit(passes, s)) {
                s = next[0][s];
                continue;
            }
            if (!(zPass & (1u << p))) {
                s = next[1][s];
                continue;
            }
            if constexpr (Write) depth[at[p]] = qs[p];
            s = next[2][s];
            passed |= 1u << p;
        }
        return passed;
    }
}

template <DepthRound R, DWORD F>
DepthQuadFn ChooseDepthQuad(bool write, bool stencil) {
    if (stencil) return write ? MergeDepthQuad<R, F, true, true> : MergeDepthQuad<R, F, false, true>;
    return write ? MergeDepthQuad<R, F, true, false> : MergeDepthQuad<R, F, false, false>;
}

template <DepthRound R>
DepthQuadFn ChooseDepthQuad(DWORD func, bool write, bool stencil) {
    switch (func) {
    case D3DCMP_NEVER: return ChooseDepthQuad<R, D3DCMP_NEVER>(write, stencil);
    case D3DCMP_LESS: return ChooseDepthQuad<R, D3DCMP_LESS>(write, stencil);
    case D3DCMP_EQUAL: return ChooseDepthQuad<R, D3DCMP_EQUAL>(write, stencil);
    case D3DCMP_LESSEQUAL: return ChooseDepthQuad<R, D3DCMP_LESSEQUAL>(write, stencil);
    case D3DCMP_GREATER: return ChooseDepthQuad<R, D3DCMP_GREATER>(write, stencil);
    case D3DCMP_NOTEQUAL: return ChooseDepthQuad<R, D3DCMP_NOTEQUAL>(write, stencil);
    case D3DCMP_GREATEREQUAL: return ChooseDepthQuad<R, D3DCMP_GREATEREQUAL>(write, stencil);
    default: return ChooseDepthQuad<R, D3DCMP_ALWAYS>(write, stencil);
    }
}
#else
unsigned ScalarDepthQuad(const MergePlan&, const RasterState& rs, const float z[4], size_t i0, size_t depthW,
                         unsigned mask, bool front) {
    for (unsigned m = mask; m; m &= m - 1) {
        const int p = __builtin_ctz(m);
        if (!DepthStencil(rs, i0 + size_t(p >> 1) * depthW + size_t(p & 1), z[p], front)) mask &= ~(1u << p);
    }
    return mask;
}
#endif

// Colour formats the writes read and write in lanes.
enum class LaneFormat : uint8_t { kArgb8, kXrgb8, kA2R10G10B10, kR32F, kA16B16G16R16F };
// Blends the writes fold: none with every channel written, none with some
// kept, the two the effects use most, and any other (factors and operations
// read from the plan).
enum class LaneBlend : uint8_t { kStore, kKeep, kSrcAlpha, kOneOne, kAny };

// n / 1023 and n / 3 as the format's decoding divides, looked up.
const float* Unorm10() {
    static const auto table = [] {
        std::array<float, 1024> t{};
        for (unsigned n = 0; n < 1024; ++n) t[n] = float(n) / 1023.0f;
        return t;
    }();
    return table.data();
}
const float kUnorm2[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};

#if defined(__SSE2__)
template <LaneFormat L>
inline __m128 LoadTarget(const uint8_t* p) {
    if constexpr (L == LaneFormat::kArgb8 || L == LaneFormat::kXrgb8) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return UnpackArgb(v, L == LaneFormat::kXrgb8).m;
    } else if constexpr (L == LaneFormat::kA2R10G10B10) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        const float* k = Unorm10();
        return _mm_setr_ps(k[(v >> 20) & 1023], k[(v >> 10) & 1023], k[v & 1023], kUnorm2[v >> 30]);
    } else if constexpr (L == LaneFormat::kR32F) {
        float r;
        std::memcpy(&r, p, 4);
        return _mm_setr_ps(r, 1.0f, 1.0f, 1.0f);
    } else {
        uint16_t h[4];
        std::memcpy(h, p, 8);
        return _mm_setr_ps(HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3]));
    }
}

template <LaneFormat L>
inline void StoreTarget(uint8_t* p, __m128 c) {
    if constexpr (L == LaneFormat::kArgb8 || L == LaneFormat::kXrgb8) {
        const uint32_t v = PackArgb(F4{c}, L == LaneFormat::kXrgb8);
        std::memcpy(p, &v, 4);
    } else if constexpr (L == LaneFormat::kA2R10G10B10) {
        // NaN to zero, clamped, rounded half up.
        const __m128 f = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        alignas(16) uint32_t u[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(u),
                        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(f, _mm_setr_ps(1023.0f, 1023.0f, 1023.0f, 3.0f)),
                                                    _mm_set1_ps(0.5f))));
        const uint32_t v = (u[3] << 30) | (u[0] << 20) | (u[1] << 10) | u[2];
        std::memcpy(p, &v, 4);
    } else if constexpr (L == LaneFormat::kR32F) {
        const float r = _mm_cvtss_f32(c);
        std::memcpy(p, &r, 4);
    } else {
        alignas(16) float f[4];
        _mm_store_ps(f, c);
        const uint16_t h[4] = {FloatToHalf(f[0]), FloatToHalf(f[1]), FloatToHalf(f[2]), FloatToHalf(f[3])};
        std::memcpy(p, h, 8);
    }
}

// BlendFactor side by side.
// A quad's stored 32-bit pixels (at[p] pixel p, two rows of two): both rows'
// pairs loaded whole when all four are shown, else lane by lane (never
// through memory, whose store would stall the vector load after it).
inline __m128i LoadQuad32(uint8_t* const at[4], unsigned shown) {
    if (shown == 0xF)
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0])),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2])));
    auto lane = [&](int p) {
        uint32_t v = 0;
        if (shown & (1u << p)) std::memcpy(&v, at[p], 4);
        return int(v);
    };
    return _mm_setr_epi32(lane(0), lane(1), lane(2), lane(3));
}

inline __attribute__((always_inline)) __m128 Factor4(DWORD f, __m128 s, __m128 d, const TargetPlan& tp) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 sa = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3)), da = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 3, 3));
    switch (f) {
    case D3DBLEND_ZERO: return _mm_setzero_ps();
    case D3DBLEND_SRCCOLOR: return s;
    case D3DBLEND_INVSRCCOLOR: return _mm_sub_ps(one, s);
    case D3DBLEND_SRCALPHA: case D3DBLEND_BOTHSRCALPHA: return sa;
    case D3DBLEND_INVSRCALPHA: case D3DBLEND_BOTHINVSRCALPHA: return _mm_sub_ps(one, sa);
    case D3DBLEND_DESTALPHA: return da;
    case D3DBLEND_INVDESTALPHA: return _mm_sub_ps(one, da);
    case D3DBLEND_DESTCOLOR: return d;
    case D3DBLEND_INVDESTCOLOR: return _mm_sub_ps(one, d);
    case D3DBLEND_SRCALPHASAT: {
        // std::min(a, b) is b < a ? b : a, as _mm_min_ps(b, a) takes it.
        const __m128 f2 = _mm_min_ps(_mm_sub_ps(one, da), sa);
        return Select(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), f2, one);
    }
    case D3DBLEND_BLENDFACTOR: return tp.factor;
    case D3DBLEND_INVBLENDFACTOR: return tp.invFactor;
    default: return one;
    }
}

// BlendOp side by side; std::min(s, d) and std::max(s, d) as the lanes take them.
inline __attribute__((always_inline)) __m128 Op4(DWORD op, __m128 s, __m128 fs, __m128 d, __m128 fd) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return _mm_sub_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
    case D3DBLENDOP_REVSUBTRACT: return _mm_sub_ps(_mm_mul_ps(d, fd), _mm_mul_ps(s, fs));
    case D3DBLENDOP_MIN: return _mm_min_ps(d, s);
    case D3DBLENDOP_MAX: return _mm_max_ps(d, s);
    default: return _mm_add_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
    }
}

inline __attribute__((always_inline)) __m128 Blend4(DWORD src, DWORD dst, DWORD op, __m128 s, __m128 d,
                                                    const TargetPlan& tp) {
    return Op4(op, s, Factor4(src, s, d, tp), d, Factor4(dst, s, d, tp));
}

template <LaneFormat L, LaneBlend B>
inline __attribute__((always_inline)) void WriteLane(const TargetPlan& tp, uint8_t* p, const float in[4]) {
    constexpr bool kFloat = L == LaneFormat::kR32F || L == LaneFormat::kA16B16G16R16F;
    __m128 s = _mm_loadu_ps(in);
    if constexpr (!kFloat) s = Clamp01(F4{s}).m;
    if constexpr (B == LaneBlend::kStore) {
        StoreTarget<L>(p, s);
        return;
    } else {
        const __m128 d = LoadTarget<L>(p);
        __m128 res;
        if constexpr (B == LaneBlend::kKeep) {
            res = s;
        } else if constexpr (B == LaneBlend::kSrcAlpha) {
            res = Blend4(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, s, d, tp);
        } else if constexpr (B == LaneBlend::kOneOne) {
            res = Blend4(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, s, d, tp);
        } else {
            res = Blend4(tp.src, tp.dst, tp.op, s, d, tp);
            if (tp.separate)
                res = Select(_mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1)), Blend4(tp.srcA, tp.dstA, tp.opA, s, d, tp),
                             res);
        }
        StoreTarget<L>(p, Select(tp.keep, res, d));
    }
}

template <LaneFormat L, LaneBlend B>
void WriteLanes(const RasterState& rs, const TargetPlan& tp, unsigned t, int qx, int qy, unsigned shown,
                const PixelOutput* out) {
    constexpr size_t kBytes = L == LaneFormat::kA16B16G16R16F ? 8 : 4;
    Image& img = *rs.targets[t];
    uint8_t* row = img.Row(unsigned(qy)) + size_t(qx) * kBytes;
    for (unsigned m = shown; m; m &= m - 1) {
        const int p = __builtin_ctz(m);
        WriteLane<L, B>(tp, row + (p >> 1) * img.pitch + (p & 1) * kBytes, out[p].color[t]);
    }
}

// The 32-bit formats' writes a quad at a time, by channel: a register holds
// one channel of the four pixels; each channel the operations WriteLane does.
template <LaneFormat L, LaneBlend B>
void WriteQuad32(const RasterState& rs, const TargetPlan& tp, unsigned t, int qx, int qy, unsigned shown,
                 const PixelOutput* out) {
    static_assert(L == LaneFormat::kArgb8 || L == LaneFormat::kXrgb8 || L == LaneFormat::kA2R10G10B10);
    static_assert(B != LaneBlend::kAny);
    constexpr bool k10 = L == LaneFormat::kA2R10G10B10;
    Image& img = *rs.targets[t];
    uint8_t* row = img.Row(unsigned(qy)) + size_t(qx) * 4;
    uint8_t* at[4] = {row, row + 4, row + img.pitch, row + img.pitch + 4};
    // The pixels' colours, red to alpha (a pixel not shown is computed, not stored).
    __m128 c[4] = {_mm_loadu_ps(out[0].color[t]), _mm_loadu_ps(out[1].color[t]), _mm_loadu_ps(out[2].color[t]),
                   _mm_loadu_ps(out[3].color[t])};
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    for (__m128& v : c) v = Clamp01(F4{v}).m;
    __m128 res[4];
    if constexpr (B == LaneBlend::kStore) {
        for (int k = 0; k < 4; ++k) res[k] = c[k];
    } else {
        // A whole quad's stored values two by row, in registers; the others one by one.
        const __m128i w = LoadQuad32(at, shown);
        __m128 d[4];
        if constexpr (k10) {
            const __m128i ten = _mm_set1_epi32(1023);
            const __m128 n10 = _mm_set1_ps(1023.0f);
            d[0] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w, 20), ten)), n10);
            d[1] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w, 10), ten)), n10);
            d[2] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(w, ten)), n10);
            d[3] = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(w, 30)), _mm_set1_ps(3.0f));
        } else {
            const __m128i byte = _mm_set1_epi32(255);
            const __m128 k = _mm_set1_ps(1.0f / 255.0f);
            d[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w, 16), byte)), k);
            d[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w, 8), byte)), k);
            d[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(w, byte)), k);
            d[3] = L == LaneFormat::kXrgb8 ? _mm_set1_ps(1.0f) : _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(w, 24)), k);
        }
        const __m128 one = _mm_set1_ps(1.0f);
        for (int k = 0; k < 4; ++k) {
            __m128 r;
            if constexpr (B == LaneBlend::kKeep) {
                r = c[k];
            } else if constexpr (B == LaneBlend::kSrcAlpha) {
                r = _mm_add_ps(_mm_mul_ps(c[k], c[3]), _mm_mul_ps(d[k], _mm_sub_ps(one, c[3])));
            } else {
                r = _mm_add_ps(_mm_mul_ps(c[k], one), _mm_mul_ps(d[k], one));
            }
            alignas(16) int32_t keep[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(keep), _mm_castps_si128(tp.keep));
            res[k] = keep[k] ? r : d[k];
        }
    }
    // NaN to zero, clamped, rounded half up, as the format's encoding does.
    auto unorm = [](__m128 v, float n) {
        const __m128 f = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(n)), _mm_set1_ps(0.5f)));
    };
    __m128i word;
    if constexpr (k10) {
        word = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(unorm(res[3], 3.0f), 30), _mm_slli_epi32(unorm(res[0], 1023.0f), 20)),
                            _mm_or_si128(_mm_slli_epi32(unorm(res[1], 1023.0f), 10), unorm(res[2], 1023.0f)));
    } else {
        word = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(unorm(res[3], 255.0f), 24), _mm_slli_epi32(unorm(res[0], 255.0f), 16)),
                            _mm_or_si128(_mm_slli_epi32(unorm(res[1], 255.0f), 8), unorm(res[2], 255.0f)));
        if constexpr (L == LaneFormat::kXrgb8) word = _mm_or_si128(word, _mm_set1_epi32(int(0xFF000000u)));
    }
    if (shown == 0xF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[0]), word);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[2]), _mm_unpackhi_epi64(word, word));
        return;
    }
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), word);
    for (unsigned m = shown; m; m &= m - 1) std::memcpy(at[__builtin_ctz(m)], &words[__builtin_ctz(m)], 4);
}

template <LaneFormat L>
TargetWriteFn ChooseLaneWrite(LaneBlend b) {
    if constexpr (L == LaneFormat::kArgb8 || L == LaneFormat::kXrgb8 || L == LaneFormat::kA2R10G10B10) {
        switch (b) {
        case LaneBlend::kStore: return WriteQuad32<L, LaneBlend::kStore>;
        case LaneBlend::kKeep: return WriteQuad32<L, LaneBlend::kKeep>;
        case LaneBlend::kSrcAlpha: return WriteQuad32<L, LaneBlend::kSrcAlpha>;
        case LaneBlend::kOneOne: return WriteQuad32<L, LaneBlend::kOneOne>;
        default: return WriteLanes<L, LaneBlend::kAny>;
        }
    }
    switch (b) {
    case LaneBlend::kStore: return WriteLanes<L, LaneBlend::kStore>;
    case LaneBlend::kKeep: return WriteLanes<L, LaneBlend::kKeep>;
    case LaneBlend::kSrcAlpha: return WriteLanes<L, LaneBlend::kSrcAlpha>;
    case LaneBlend::kOneOne: return WriteLanes<L, LaneBlend::kOneOne>;
    default: return WriteLanes<L, LaneBlend::kAny>;
    }
}
#endif

void WriteAnyFormat(const RasterState& rs, const TargetPlan&, unsigned t, int qx, int qy, unsigned shown,
                    const PixelOutput* out) {
    for (unsigned m = shown; m; m &= m - 1) {
        const int p = __builtin_ctz(m);
        WritePixel(rs, t, qx + (p & 1), qy + (p >> 1), out[p].color[t]);
    }
}

TargetPlan PlanTarget(const RasterState& rs, unsigned t) {
    TargetPlan tp;
    Image* img = rs.targets[t];
    const DWORD mask = rs.writeMask[t] & 0xF;
    if (!img || !mask) return tp;
    tp.write = WriteAnyFormat;
#if defined(__SSE2__)
    LaneFormat lf;
    switch (img->format) {
    case D3DFMT_A8R8G8B8: lf = LaneFormat::kArgb8; break;
    case D3DFMT_X8R8G8B8: lf = LaneFormat::kXrgb8; break;
    case D3DFMT_A2R10G10B10: lf = LaneFormat::kA2R10G10B10; break;
    case D3DFMT_R32F: lf = LaneFormat::kR32F; break;
    case D3DFMT_A16B16G16R16F: lf = LaneFormat::kA16B16G16R16F; break;
    default: return tp;
    }
    tp.keep = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(mask)), _mm_setr_epi32(1, 2, 4, 8)),
                                               _mm_setr_epi32(1, 2, 4, 8)));
    tp.factor = _mm_loadu_ps(rs.blendFactor);
    tp.invFactor = _mm_sub_ps(_mm_set1_ps(1.0f), tp.factor);
    LaneBlend lb = mask == 0xF ? LaneBlend::kStore : LaneBlend::kKeep;
    if (rs.blend) {
        DWORD sb = rs.srcBlend, db = rs.dstBlend;
        if (sb == D3DBLEND_BOTHSRCALPHA) db = D3DBLEND_INVSRCALPHA;
        if (sb == D3DBLEND_BOTHINVSRCALPHA) db = D3DBLEND_SRCALPHA;
        tp.src = sb;
        tp.dst = db;
        tp.op = rs.blendOp;
        tp.separate = rs.separateAlpha;
        tp.srcA = rs.srcBlendA;
        tp.dstA = rs.dstBlendA;
        tp.opA = rs.blendOpA;
        const bool add = rs.blendOp == D3DBLENDOP_ADD && !rs.separateAlpha;
        if (add && (sb == D3DBLEND_SRCALPHA || sb == D3DBLEND_BOTHSRCALPHA) && db == D3DBLEND_INVSRCALPHA)
            lb = LaneBlend::kSrcAlpha;
        else if (add && sb == D3DBLEND_ONE && db == D3DBLEND_ONE)
            lb = LaneBlend::kOneOne;
        else
            lb = LaneBlend::kAny;
    }
    if (lb != LaneBlend::kAny && lf != LaneFormat::kR32F && lf != LaneFormat::kA16B16G16R16F) {
        tp.wide = true;
        tp.lanes.format = lf == LaneFormat::kArgb8   ? WideFormat::kArgb8
                          : lf == LaneFormat::kXrgb8 ? WideFormat::kXrgb8
                                                     : WideFormat::kA2R10G10B10;
        tp.lanes.blend = lb == LaneBlend::kStore      ? WideBlend::kStore
                         : lb == LaneBlend::kKeep     ? WideBlend::kKeep
                         : lb == LaneBlend::kSrcAlpha ? WideBlend::kSrcAlpha
                                                      : WideBlend::kOneOne;
        tp.lanes.channels = mask;
    }
    switch (lf) {
    case LaneFormat::kArgb8: tp.write = ChooseLaneWrite<LaneFormat::kArgb8>(lb); break;
    case LaneFormat::kXrgb8: tp.write = ChooseLaneWrite<LaneFormat::kXrgb8>(lb); break;
    case LaneFormat::kA2R10G10B10: tp.write = ChooseLaneWrite<LaneFormat::kA2R10G10B10>(lb); break;
    case LaneFormat::kR32F: tp.write = ChooseLaneWrite<LaneFormat::kR32F>(lb); break;
    case LaneFormat::kA16B16G16R16F: tp.write = ChooseLaneWrite<LaneFormat::kA16B16G16R16F>(lb); break;
    }
#endif
    return tp;
}

std::unique_ptr<MergePlan> PlanMerge(const RasterState& rs) {
    auto plan = std::make_unique<MergePlan>();
    plan->alphaTest = rs.alphaTest;
    if (rs.alphaTest)
        for (unsigned a = 0; a < 256; ++a)
            if (CompareU(rs.alphaFunc, a, uint32_t(rs.alphaRef))) plan->alphaPasses[a >> 5] |= 1u << (a & 31);
    for (unsigned t = 0; t < rs.targetCount; ++t) plan->targets[t] = PlanTarget(rs, t);
    Image* d = rs.depth;
    plan->stencil = d && rs.stencilEnable && rs.stencilBits;
    if (!d || (!rs.zEnable && !plan->stencil)) return plan;
    if (plan->stencil) {
        const uint32_t m = rs.sMask & ((1u << rs.stencilBits) - 1);
        const uint8_t wm = uint8_t(rs.sWriteMask);
        for (int side = 0; side < 2; ++side) {
            const DWORD ops[3] = {rs.sFail[side], rs.sZFail[side], rs.sPass[side]};
            for (unsigned v = 0; v < 256; ++v) {
                if (CompareU(rs.sFunc[side], rs.sRef & m, v & m)) plan->stencilPasses[side][v >> 5] |= 1u << (v & 31);
                for (int k = 0; k < 3; ++k) {
                    const uint8_t nv = StencilOp(ops[k], uint8_t(v), uint8_t(rs.sRef), rs.stencilBits);
                    plan->stencilNext[side][k][v] = uint8_t((v & ~unsigned(wm)) | (nv & wm));
                }
            }
        }
    }
#if defined(__SSE2__)
    const DWORD func = rs.zEnable ? rs.zFunc : DWORD(D3DCMP_ALWAYS);
    const bool write = rs.zEnable && rs.zWrite;
    switch (rs.depthBits) {
    case 16: plan->depth = ChooseDepthQuad<DepthRound::kUnorm16>(func, write, plan->stencil); break;
    case 15: plan->depth = ChooseDepthQuad<DepthRound::kUnorm15>(func, write, plan->stencil); break;
    case 24: plan->depth = ChooseDepthQuad<DepthRound::kUnorm24>(func, write, plan->stencil); break;
    default: plan->depth = ChooseDepthQuad<DepthRound::kFloat>(func, write, plan->stencil); break;
    }
#else
    plan->depth = ScalarDepthQuad;
#endif
    return plan;
}

// ---- fixed-function texture stages ------------------------------------------------
inline void Arg(DWORD arg, const float* diffuse, const float* current, const float* texel, const float* tfactor,
                const float* specular, const float* temp, const float* constant, float out[4]) {
    const float* s;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: s = diffuse; break;
    case D3DTA_CURRENT: s = current; break;
    case D3DTA_TEXTURE: s = texel; break;
    case D3DTA_TFACTOR: s = tfactor; break;
    case D3DTA_SPECULAR: s = specular; break;
    case D3DTA_TEMP: s = temp; break;
    case D3DTA_CONSTANT: s = constant; break;
    default: s = diffuse; break;
    }
    for (int k = 0; k < 4; ++k) out[k] = s[k];
    if (arg & D3DTA_ALPHAREPLICATE) out[0] = out[1] = out[2] = out[3];
    if (arg & D3DTA_COMPLEMENT)
        for (int k = 0; k < 4; ++k) out[k] = 1 - out[k];
}

inline void StageOp(DWORD op, const float* a0, const float* a1, const float* a2, float diffuseA, float texA,
                    float factorA, float currentA, int from, int to, float* out) {
    for (int k = from; k < to; ++k) {
        float r;
        switch (op) {
        case D3DTOP_SELECTARG1: r = a1[k]; break;
        case D3DTOP_SELECTARG2: r = a2[k]; break;
        case D3DTOP_MODULATE: r = a1[k] * a2[k]; break;
        case D3DTOP_MODULATE2X: r = 2 * a1[k] * a2[k]; break;
        case D3DTOP_MODULATE4X: r = 4 * a1[k] * a2[k]; break;
        case D3DTOP_ADD: r = a1[k] + a2[k]; break;
        case D3DTOP_ADDSIGNED: r = a1[k] + a2[k] - 0.5f; break;
        case D3DTOP_ADDSIGNED2X: r = 2 * (a1[k] + a2[k] - 0.5f); break;
        case D3DTOP_SUBTRACT: r = a1[k] - a2[k]; break;
        case D3DTOP_ADDSMOOTH: r = a1[k] + a2[k] - a1[k] * a2[k]; break;
        case D3DTOP_BLENDDIFFUSEALPHA: r = a1[k] * diffuseA + a2[k] * (1 - diffuseA); break;
        case D3DTOP_BLENDTEXTUREALPHA: r = a1[k] * texA + a2[k] * (1 - texA); break;
        case D3DTOP_BLENDFACTORALPHA: r = a1[k] * factorA + a2[k] * (1 - factorA); break;
        case D3DTOP_BLENDTEXTUREALPHAPM: r = a1[k] + a2[k] * (1 - texA); break;
        case D3DTOP_BLENDCURRENTALPHA: r = a1[k] * currentA + a2[k] * (1 - currentA); break;
        case D3DTOP_PREMODULATE: r = a1[k] * a2[k]; break;
        case D3DTOP_MODULATEALPHA_ADDCOLOR: r = k < 3 ? a1[k] + a1[3] * a2[k] : a1[3]; break;
        case D3DTOP_MODULATECOLOR_ADDALPHA: r = k < 3 ? a1[k] * a2[k] + a1[3] : a1[3]; break;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR: r = k < 3 ? (1 - a1[3]) * a2[k] + a1[k] : a1[3]; break;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA: r = k < 3 ? (1 - a1[k]) * a2[k] + a1[3] : a1[3]; break;
        case D3DTOP_DOTPRODUCT3: {
            float d = 4 * ((a1[0] - 0.5f) * (a2[0] - 0.5f) + (a1[1] - 0.5f) * (a2[1] - 0.5f) +
                           (a1[2] - 0.5f) * (a2[2] - 0.5f));
            r = d;
            break;
        }
        case D3DTOP_MULTIPLYADD: r = a0[k] + a1[k] * a2[k]; break;
        case D3DTOP_LERP: r = a0[k] * a1[k] + (1 - a0[k]) * a2[k]; break;
        default: r = a1[k]; break;
        }
        out[k] = std::clamp(r, 0.0f, 1.0f);
    }
}

void FixedPixelStage(const RasterState& rs, unsigned quads, const unsigned* masks,
                     const float (*v)[4][kVaryingCount][4], PixelOutput (*out)[4]) {
    float texel[4][4];
    for (unsigned q = 0; q < quads; ++q) {
        float current[4][4], temp[4][4] = {};
        for (int p = 0; p < 4; ++p) std::memcpy(current[p], v[q][p][kVaryingColor0], 16);
        for (unsigned s = 0; s < rs.stageCount; ++s) {
            const TextureStage& st = rs.stages[s];
            if (rs.samplerPtr[s] && StageReadsTexture(st)) {
                float coord[4][4];
                for (int p = 0; p < 4; ++p) std::memcpy(coord[p], v[q][p][st.texcoord], 16);
                SampleQuadMasked(rs.samplerPtr[s], coord, texel, 0, st.projected, masks[q]);
            } else {
                for (auto& t : texel) t[0] = t[1] = t[2] = t[3] = 1;
            }
            for (int p = 0; p < 4; ++p) {
                // Helper pixels only served the level of detail.
                if (!(masks[q] & (1u << p))) continue;
                const float* diffuse = v[q][p][kVaryingColor0];
                const float* specular = v[q][p][kVaryingColor1];
                float c1[4], c2[4], c0[4], a1[4], a2[4], a0[4], res[4];
                std::memcpy(res, current[p], 16);
                Arg(st.colorArg1, diffuse, current[p], texel[p], rs.textureFactor, specular, temp[p], st.constant, c1);
                Arg(st.colorArg2, diffuse, current[p], texel[p], rs.textureFactor, specular, temp[p], st.constant, c2);
                Arg(st.colorArg0, diffuse, current[p], texel[p], rs.textureFactor, specular, temp[p], st.constant, c0);
                StageOp(st.colorOp, c0, c1, c2, diffuse[3], texel[p][3], rs.textureFactor[3], current[p][3], 0,
                        st.colorOp == D3DTOP_DOTPRODUCT3 ? 4 : 3, res);
                if (st.colorOp != D3DTOP_DOTPRODUCT3 && st.alphaOp != D3DTOP_DISABLE) {
                    Arg(st.alphaArg1, diffuse, current[p], texel[p], rs.textureFactor, specular, temp[p], st.constant, a1);
                    Arg(st.alphaArg2, diffuse, current[p], texel[p], rs.textureFactor, specular, temp[p], st.constant, a2);
                    Arg(st.alphaArg0, diffuse, current[p], texel[p], rs.textureFactor, specular, temp[p], st.constant, a0);
                    StageOp(st.alphaOp, a0, a1, a2, diffuse[3], texel[p][3], rs.textureFactor[3], current[p][3], 3, 4,
                            res);
                }
                if (st.resultArg == D3DTA_TEMP)
                    std::memcpy(temp[p], res, 16);
                else
                    std::memcpy(current[p], res, 16);
            }
        }
        for (int p = 0; p < 4; ++p) {
            if (!(masks[q] & (1u << p))) continue;
            float* c = out[q][p].color[0];
            std::memcpy(c, current[p], 16);
            if (rs.specularAdd)
                for (int k = 0; k < 3; ++k) c[k] = std::min(1.0f, c[k] + v[q][p][kVaryingColor1][k]);
            out[q][p].discard = false;
            for (unsigned t = 1; t < rs.targetCount; ++t) std::memcpy(out[q][p].color[t], c, 16);
        }
    }
}

// ---- the common fixed-function draws ------------------------------------------------
bool FastArgOf(DWORD a, uint8_t& out) {
    switch (a) {
    case D3DTA_TEXTURE: out = kFastTexture; return true;
    case D3DTA_DIFFUSE: out = kFastDiffuse; return true;
    case D3DTA_CURRENT: out = kFastCurrent; return true;
    case D3DTA_TFACTOR: out = kFastFactor; return true;
    default: return false;
    }
}
bool FastOpOf(DWORD op, uint8_t& out) {
    switch (op) {
    case D3DTOP_SELECTARG1: out = 1; return true;
    case D3DTOP_SELECTARG2: out = 2; return true;
    case D3DTOP_MODULATE: out = 3; return true;
    case D3DTOP_MODULATE2X: out = 4; return true;
    case D3DTOP_MODULATE4X: out = 5; return true;
    default: return false;
    }
}

// Decides whether the draw's pixels can take the fast path, and what it reads.
void PlanFastPath(RasterState& rs) {
    FastPlan fp;
    // Colourless passes (depth or stencil only) never write what the pixel
    // stage makes, so a program that neither moves nor discards the pixel
    // need not run.
    if (rs.program && rs.targetCount == 1 && rs.targets[0] && rs.writeMask[0] == 0 && !rs.alphaTest &&
        !rs.program->WritesDepth() && !rs.program->Discards()) {
        fp.on = true;
        rs.fast = fp;
        return;
    }
    // Fog from the vertices' factors blends as the general path does; table
    // fog works out a factor per pixel and takes the general path.
    const bool vertexFog = rs.fog && rs.fogTable == D3DFOG_NONE && (rs.varyingMask & (1u << kVaryingFog));
    if (rs.program || rs.alphaTest || (rs.fog && !vertexFog) || rs.targetCount != 1 || !rs.targets[0]) return;
#if !defined(__SSE2__)
    // The one-pixel fast path has none of them.
    if (rs.fog || rs.specularAdd) return;
#endif
    if (rs.specularAdd && !(rs.varyingMask & (1u << kVaryingColor1))) return;
    D3DFORMAT f = rs.targets[0]->format;
    if (f != D3DFMT_A8R8G8B8 && f != D3DFMT_X8R8G8B8) return;
    if (rs.writeMask[0] != 0xF && rs.writeMask[0] != 0) return;
    if (rs.writeMask[0] == 0) {
        // Colourless passes (depth or stencil only): what the stages and the
        // blend would make is never written.
        fp.on = true;
        rs.fast = fp;
        return;
    }
    if (rs.blend && !(rs.srcBlend == D3DBLEND_SRCALPHA && rs.dstBlend == D3DBLEND_INVSRCALPHA &&
                      rs.blendOp == D3DBLENDOP_ADD && !rs.separateAlpha))
        return;
    if (rs.stageCount > 2) return;
    auto planeOf = [&](unsigned varying) {
        return 12u * unsigned(__builtin_popcount(rs.varyingMask & ((1u << varying) - 1)));
    };
    bool color0 = rs.stageCount == 0;
    for (unsigned s = 0; s < rs.stageCount; ++s) {
        const TextureStage& st = rs.stages[s];
        FastStage& fs = fp.stage[s];
        if (st.resultArg != D3DTA_CURRENT || !FastOpOf(st.colorOp, fs.colorOp)) return;
        if (st.alphaOp == D3DTOP_DISABLE) {
            fs.alphaOp = 0;
            color0 = true; // alpha stays that of the current colour
        } else if (!FastOpOf(st.alphaOp, fs.alphaOp)) {
            return;
        }
        uint8_t* args[4] = {&fs.colorArg1, &fs.colorArg2, &fs.alphaArg1, &fs.alphaArg2};
        const DWORD given[4] = {st.colorArg1, st.colorArg2, st.alphaArg1, st.alphaArg2};
#if !defined(__SSE2__)
        if (fs.colorOp > 3 || fs.alphaOp > 3) return;
#endif
        fp.beyond16 = fp.beyond16 || fs.colorOp > 3 || fs.alphaOp > 3;
        const bool used[4] = {fs.colorOp != 2, fs.colorOp != 1, fs.alphaOp != 0 && fs.alphaOp != 2,
                              fs.alphaOp == 2 || fs.alphaOp >= 3};
        for (int a = 0; a < 4; ++a) {
            if (!used[a]) continue;
            if (!FastArgOf(given[a], *args[a])) return;
            if (*args[a] == kFastTexture) fs.sample = true;
            if (*args[a] == kFastDiffuse || (s == 0 && *args[a] == kFastCurrent)) color0 = true;
        }
        const SamplerUnit* u = rs.samplerPtr[s];
        if (fs.sample && u) {
            if (u->kind != SamplerUnit::k2D || !u->levels || st.projected) return;
            unsigned base = std::min(u->maxMipLevel, u->levels - 1);
            // Level of detail matters only for the mip level or a filter
            // change: then the stage samples a quad at a time, as the
            // general path does.
            bool linear = u->magFilter >= D3DTEXF_LINEAR;
            fs.lod = (u->mipFilter != D3DTEXF_NONE && base != u->levels - 1) ||
                     linear != (u->minFilter >= D3DTEXF_LINEAR);
#if !defined(__SSE2__)
            if (fs.lod) return;
#endif
            if (!(rs.varyingMask & (1u << st.texcoord))) return;
            fs.unit = u;
            fs.level = base;
            fs.linear = linear;
            fs.texPlane = planeOf(st.texcoord);
            fp.lod = fp.lod || fs.lod;
        }
    }
    fp.stages = rs.stageCount;
    fp.color0 = color0;
    if (color0 && !(rs.varyingMask & (1u << kVaryingColor0))) return;
    fp.colorPlane = planeOf(kVaryingColor0);
    fp.fog = vertexFog;
    if (vertexFog) fp.fogPlane = planeOf(kVaryingFog);
    fp.specular = rs.specularAdd;
    if (rs.specularAdd) fp.specularPlane = planeOf(kVaryingColor1);
    fp.beyond16 = fp.beyond16 || rs.specularAdd;
    fp.write = rs.writeMask[0] != 0;
    fp.blend = rs.blend;
    fp.opaqueTarget = f == D3DFMT_X8R8G8B8;
    fp.on = true;
    rs.fast = fp;
    // Decided once a draw: the units' levels do not change while it is queued.
    rs.fast.lodLanes = fp.lod && LodLanesApply(rs);
}

// BlockCoverage8's masks for a block of (bx, by) no edge cuts that meets
// [x0, x1] x [y0, y1]: the bounds alone.
void BoundsRows(int bx, int by, int x0, int y0, int x1, int y1, uint16_t rowMasks[4]) {
    unsigned cols = 0xFF;
    if (x0 > bx) cols &= 0xFFu << (x0 - bx);
    if (x1 < bx + 7) cols &= 0xFFu >> (bx + 7 - x1);
    for (int r = 0; r < 4; ++r) {
        const int y = by + 2 * r;
        rowMasks[r] = uint16_t((y >= y0 && y <= y1 ? cols : 0u) | (y + 1 >= y0 && y + 1 <= y1 ? cols << 8 : 0u));
    }
}

#if defined(__SSE2__)
// The colours of a quad's pixels in `live` on the fast path, the four pixels
// side by side: per lane the same operations, in the same order, as the
// one-pixel code below.
void ShadeQuad4(const RasterState& rs, const TriSetup& t, const float* pl, int qx, int qy, unsigned live) {
    const FastPlan& fp = rs.fast;
    const __m128 x = _mm_add_ps(_mm_set1_ps(float(qx)), _mm_setr_ps(0, 1, 0, 1));
    const __m128 y = _mm_add_ps(_mm_set1_ps(float(qy)), _mm_setr_ps(0, 0, 1, 1));
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    auto plane = [&](const float* pp) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(pp[0]), x), _mm_mul_ps(_mm_set1_ps(pp[1]), y)),
                          _mm_set1_ps(pp[2]));
    };
    const __m128 rhw = plane(t.w);
    const __m128 w = _mm_and_ps(_mm_cmpneq_ps(rhw, zero), _mm_div_ps(one, rhw));
    auto at = [&](unsigned p) { return _mm_mul_ps(plane(pl + p), w); };
    auto clamp01 = [&](__m128 v) { return _mm_min_ps(one, _mm_max_ps(zero, v)); };
    Lanes4 diffuse{zero, zero, zero, zero};
    if (fp.color0)
        diffuse = {at(fp.colorPlane), at(fp.colorPlane + 3), at(fp.colorPlane + 6), at(fp.colorPlane + 9)};
    Lanes4 current = diffuse;
    const Lanes4 factor{_mm_set1_ps(rs.textureFactor[0]), _mm_set1_ps(rs.textureFactor[1]),
                        _mm_set1_ps(rs.textureFactor[2]), _mm_set1_ps(rs.textureFactor[3])};
    for (unsigned s = 0; s < fp.stages; ++s) {
        const FastStage& st = fp.stage[s];
        Lanes4 tex{one, one, one, one};
        if (st.sample && st.unit && st.lod) {
            // The whole quad's coordinates give its level of detail (helper
            // pixels included), as in the general path; a 2D sample reads no w.
            __m128 c[4] = {at(st.texPlane), at(st.texPlane + 3), at(st.texPlane + 6), zero};
            _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
            alignas(16) float coord[4][4], texel[4][4] = {};
            for (int p = 0; p < 4; ++p) _mm_store_ps(coord[p], c[p]);
            SampleQuadMasked(st.unit, coord, texel, 0, false, live);
            for (int p = 0; p < 4; ++p) c[p] = _mm_load_ps(texel[p]);
            _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
            tex = {c[0], c[1], c[2], c[3]};
        } else if (st.sample && st.unit) {
            SampleLevel2D4(*st.unit, st.level, st.linear, at(st.texPlane), at(st.texPlane + 3), tex);
        }
        auto arg = [&](uint8_t a) -> const Lanes4& {
            switch (a) {
            case kFastTexture: return tex;
            case kFastDiffuse: return diffuse;
            case kFastFactor: return factor;
            default: return current;
            }
        };
        // The scaled products as the general path's (2 a1) a2 and (4 a1) a2.
        auto op = [&](uint8_t o, uint8_t a1, uint8_t a2, __m128 Lanes4::*c) {
            __m128 v = o == 1   ? arg(a1).*c
                       : o == 2 ? arg(a2).*c
                       : o == 3 ? _mm_mul_ps(arg(a1).*c, arg(a2).*c)
                                : _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(o == 4 ? 2.0f : 4.0f), arg(a1).*c), arg(a2).*c);
            return clamp01(v);
        };
        Lanes4 next{op(st.colorOp, st.colorArg1, st.colorArg2, &Lanes4::r),
                    op(st.colorOp, st.colorArg1, st.colorArg2, &Lanes4::g),
                    op(st.colorOp, st.colorArg1, st.colorArg2, &Lanes4::b),
                    st.alphaOp ? op(st.alphaOp, st.alphaArg1, st.alphaArg2, &Lanes4::a) : current.a};
        current = next;
    }
    if (fp.specular) {
        // Added to the stages' colour, at most one (a NaN sum gives one, as
        // the general path's minimum does), before the fog.
        auto add = [&](__m128 c, unsigned p) { return _mm_min_ps(_mm_add_ps(c, at(p)), one); };
        current = {add(current.r, fp.specularPlane), add(current.g, fp.specularPlane + 3),
                   add(current.b, fp.specularPlane + 6), current.a};
    }
    if (fp.fog) {
        // Toward the fog colour by the clamped factor, before the colour is clamped.
        const __m128 f = clamp01(at(fp.fogPlane)), keep = _mm_sub_ps(one, f);
        auto fog = [&](__m128 c, float color) { return _mm_add_ps(_mm_mul_ps(f, c), _mm_mul_ps(keep, _mm_set1_ps(color))); };
        current = {fog(current.r, rs.fogColor[0]), fog(current.g, rs.fogColor[1]), fog(current.b, rs.fogColor[2]),
                   current.a};
    }
    Lanes4 src{clamp01(current.r), clamp01(current.g), clamp01(current.b), clamp01(current.a)};
    const __m128 k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    auto pack = [&](__m128 c) {
        __m128 f = _mm_min_ps(_mm_max_ps(c, zero), one);
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(f, k255), half));
    };
    uint8_t* row0 = rs.targets[0]->Row(unsigned(qy)) + size_t(qx) * 4;
    uint8_t* rows[4] = {row0, row0 + 4, nullptr, nullptr};
    if (live & 0xC) {
        uint8_t* row1 = rs.targets[0]->Row(unsigned(qy + 1)) + size_t(qx) * 4;
        rows[2] = row1;
        rows[3] = row1 + 4;
    }
    if (fp.blend) {
        const __m128i o = LoadQuad32(rows, live);
        const __m128i m8 = _mm_set1_epi32(255);
        const __m128 k = _mm_set1_ps(1.0f / 255.0f);
        const Lanes4 dst{_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(o, 16), m8)), k),
                         _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(o, 8), m8)), k),
                         _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(o, m8)), k),
                         fp.opaqueTarget ? one : _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(o, 24)), k)};
        const __m128 a = src.a, ia = _mm_sub_ps(one, a);
        auto mix = [&](__m128 sc, __m128 dc) { return _mm_add_ps(_mm_mul_ps(sc, a), _mm_mul_ps(dc, ia)); };
        src = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(src.a, dst.a)};
    }
    __m128i v = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(pack(src.r), 16), _mm_slli_epi32(pack(src.g), 8)), pack(src.b));
    v = _mm_or_si128(v, fp.opaqueTarget ? _mm_set1_epi32(int(0xFF000000u)) : _mm_slli_epi32(pack(src.a), 24));
    if (live == 0xF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0]), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2]), _mm_unpackhi_epi64(v, v));
        return;
    }
    alignas(16) uint32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), v);
    for (int p = 0; p < 4; ++p)
        if (live & (1u << p)) std::memcpy(rows[p], &out[p], 4);
}
#endif

#if defined(__SSE2__)
// Four pixels' depths at (x, y) side by side, quantised: per lane what the
// depth plane and QuantizeDepth give.
__m128 Depth4(const RasterState& rs, const TriSetup& t, __m128 x, __m128 y, float bias) {
    __m128 z = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.z[0]), x), _mm_mul_ps(_mm_set1_ps(t.z[1]), y)),
                                     _mm_set1_ps(t.z[2])),
                          _mm_set1_ps(bias));
    switch (rs.depthBits) {
    case 16: return RoundDepth4<DepthRound::kUnorm16>(z);
    case 15: return RoundDepth4<DepthRound::kUnorm15>(z);
    case 24: return RoundDepth4<DepthRound::kUnorm24>(z);
    default: return RoundDepth4<DepthRound::kFloat>(z);
    }
}

// A quad's four depths side by side.
__m128 QuadDepth4(const RasterState& rs, const TriSetup& t, int qx, int qy, float bias) {
    const __m128 x = _mm_add_ps(_mm_set1_ps(float(qx)), _mm_setr_ps(0, 1, 0, 1));
    const __m128 y = _mm_add_ps(_mm_set1_ps(float(qy)), _mm_setr_ps(0, 0, 1, 1));
    return Depth4(rs, t, x, y, bias);
}

// All ones in the lanes whose quantised depth `q` passes against the stored `d`.
inline __m128 DepthPassLanes4(DWORD func, __m128 q, __m128 d) {
    switch (func) {
    case D3DCMP_NEVER: return _mm_setzero_ps();
    case D3DCMP_LESS: return _mm_cmplt_ps(q, d);
    case D3DCMP_EQUAL: return _mm_cmpeq_ps(q, d);
    case D3DCMP_LESSEQUAL: return _mm_cmple_ps(q, d);
    case D3DCMP_GREATER: return _mm_cmpgt_ps(q, d);
    case D3DCMP_NOTEQUAL: return _mm_cmpneq_ps(q, d);
    case D3DCMP_GREATEREQUAL: return _mm_cmpge_ps(q, d);
    default: return _mm_castsi128_ps(_mm_set1_epi32(-1));
    }
}

// The lanes whose quantised depth `q` passes against the stored `d`.
unsigned DepthCompare4(DWORD func, __m128 q, __m128 d) { return unsigned(_mm_movemask_ps(DepthPassLanes4(func, q, d))); }

// The pixels in `mask` whose quantised depth `q` passes against the stored one.
unsigned DepthPass4(const RasterState& rs, __m128 q, const float* depth, const size_t at[4], unsigned mask) {
    return DepthCompare4(rs.zFunc, q, LoadDepthQuad(depth, at, mask)) & mask;
}

void WriteDepth4(__m128 q, float* depth, const size_t at[4], unsigned passed) {
    if (passed == 0xF) {
        _mm_storel_pi(reinterpret_cast<__m64*>(depth + at[0]), q);
        _mm_storeh_pi(reinterpret_cast<__m64*>(depth + at[2]), q);
    } else if (passed) {
        alignas(16) float qs[4];
        _mm_store_ps(qs, q);
        for (int p = 0; p < 4; ++p)
            if (passed & (1u << p)) depth[at[p]] = qs[p];
    }
}

// The depth test and write of a quad's pixels in `mask` with the stencil off,
// the four side by side. Returns the pixels that pass.
unsigned DepthQuad4(const RasterState& rs, const TriSetup& t, int qx, int qy, unsigned mask, float bias,
                    unsigned depthW) {
    const __m128 q = QuadDepth4(rs, t, qx, qy, bias);
    float* depth = rs.depth->z.data();
    const size_t i0 = size_t(qy) * depthW + size_t(qx);
    const size_t at[4] = {i0, i0 + 1, i0 + depthW, i0 + depthW + 1};
    const unsigned passed = DepthPass4(rs, q, depth, at, mask);
    if (rs.zWrite) WriteDepth4(q, depth, at, passed);
    return passed;
}

inline __m128i Select4i(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// All ones in the lanes whose bit is set in `bits`.
inline __m128i LaneMask4(unsigned bits) {
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(bits)), lane), lane);
}

// StencilOp on eight stencil values in 16-bit lanes; `max` holds the
// stencil's full mask.
__m128i StencilOp8(DWORD op, __m128i s, __m128i ref, __m128i max) {
    const __m128i one = _mm_set1_epi16(1);
    switch (op) {
    case D3DSTENCILOP_ZERO: return _mm_setzero_si128();
    case D3DSTENCILOP_REPLACE: return _mm_and_si128(ref, max);
    case D3DSTENCILOP_INCRSAT: return _mm_min_epi16(_mm_add_epi16(s, one), max);
    case D3DSTENCILOP_DECRSAT: return _mm_max_epi16(_mm_sub_epi16(s, one), _mm_setzero_si128()); // 0 - 1 is -1
    case D3DSTENCILOP_INVERT: return _mm_andnot_si128(s, max);
    case D3DSTENCILOP_INCR: return _mm_and_si128(_mm_add_epi16(s, one), max);
    case D3DSTENCILOP_DECR: return _mm_and_si128(_mm_sub_epi16(s, one), max);
    default: return s;
    }
}

// All ones in the 16-bit lanes whose bit is set in `bits`.
inline __m128i LaneMask8(unsigned bits) {
    const __m128i lane = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(short(bits)), lane), lane);
}

// What the depth test of a block's pixels comes to when every pixel's outcome
// is known beforehand.
enum class BlockDepth { kTest, kAllPass, kAllFail };

// A less or greater depth test: the ones whose outcome over a rectangle the
// bounds of its depths can decide.
inline bool OrderedDepthTest(DWORD f) {
    return f == D3DCMP_LESS || f == D3DCMP_LESSEQUAL || f == D3DCMP_GREATER || f == D3DCMP_GREATEREQUAL;
}

// The least and greatest stored depth of rows [y0, y1] of the eight columns
// from bx; false when one of them is NaN.
inline bool StoredDepthRange(const float* depth, unsigned depthW, int bx, int y0, int y1, float& least,
                             float& greatest) {
    const float* row = depth + size_t(y0) * depthW + size_t(bx);
    __m128 dLo = _mm_set1_ps(INFINITY), dHi = _mm_set1_ps(-INFINITY), nan = _mm_setzero_ps();
    for (int y = y0; y <= y1; ++y, row += depthW) {
        const __m128 d0 = _mm_loadu_ps(row), d1 = _mm_loadu_ps(row + 4);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(d0, d1));
        dLo = _mm_min_ps(dLo, _mm_min_ps(d0, d1));
        dHi = _mm_max_ps(dHi, _mm_max_ps(d0, d1));
    }
    if (_mm_movemask_ps(nan)) return false;
    dLo = _mm_min_ps(dLo, _mm_shuffle_ps(dLo, dLo, _MM_SHUFFLE(2, 3, 0, 1)));
    dLo = _mm_min_ps(dLo, _mm_shuffle_ps(dLo, dLo, _MM_SHUFFLE(1, 0, 3, 2)));
    dHi = _mm_max_ps(dHi, _mm_shuffle_ps(dHi, dHi, _MM_SHUFFLE(2, 3, 0, 1)));
    dHi = _mm_max_ps(dHi, _mm_shuffle_ps(dHi, dHi, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_cvtss_f32(dLo);
    greatest = _mm_cvtss_f32(dHi);
    return true;
}

// The stored depth range of block b (at bx, by; rows to lastRow) of the tile
// in `r`, found once; false when one of its depths is NaN.
inline bool BlockDepthRange(TileDepthRanges& r, unsigned b, const float* depth, unsigned depthW, int bx, int by,
                            int lastRow) {
    const uint64_t bit = uint64_t(1) << b;
    if (!(r.known & bit)) {
        if (!StoredDepthRange(depth, depthW, bx, by, std::min(by + 7, lastRow), r.least[b], r.greatest[b]))
            r.nan |= bit;
        r.known |= bit;
    }
    return !(r.nan & bit);
}

// Whether the triangle's depth decides the depth test of every pixel of the
// rectangle [x0, x1] x [y0, y1] alike, against stored depths that lie in
// [least, greatest] (none of them NaN). The plane's value, rounded step by
// step, its clamp and quantisation never fall (or never rise) as x or y grow,
// so the rectangle's corners bound every pixel's quantised depth; with a less
// or greater test the bound that passes least easily passing against every
// stored depth passes them all, and the one that passes most easily failing
// against every stored depth fails them all. Z-pass volume faces cross the
// scene's depth in few blocks.
BlockDepth DepthBoundsOutcome(const RasterState& rs, const TriSetup& t, int x0, int x1, int y0, int y1, float bias,
                              float least, float greatest) {
    const DWORD f = rs.zFunc;
    if (!OrderedDepthTest(f)) return BlockDepth::kTest;
    const bool less = f == D3DCMP_LESS || f == D3DCMP_LESSEQUAL;
    const float fx0 = float(x0), fx1 = float(x1), fy0 = float(y0), fy1 = float(y1);
    const __m128 q = Depth4(rs, t, _mm_setr_ps(fx0, fx1, fx0, fx1), _mm_setr_ps(fy0, fy0, fy1, fy1), bias);
    if (_mm_movemask_ps(_mm_cmpunord_ps(q, q))) return BlockDepth::kTest;
    __m128 lo = _mm_min_ps(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 3, 0, 1)));
    lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
    __m128 hi = _mm_max_ps(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128 hard = less ? hi : lo, easy = less ? lo : hi;
    // Every stored depth passes against the hard bound when the least (less)
    // or greatest (greater) of them does, and some passes against the easy
    // bound when the greatest (less) or least (greater) does.
    const __m128 dLo = _mm_set_ss(least), dHi = _mm_set_ss(greatest);
    const bool all = _mm_movemask_ps(DepthPassLanes4(f, hard, less ? dLo : dHi)) & 1;
    const bool any = _mm_movemask_ps(DepthPassLanes4(f, easy, less ? dHi : dLo)) & 1;
    return all ? BlockDepth::kAllPass : any ? BlockDepth::kTest : BlockDepth::kAllFail;
}

// DepthBoundsOutcome against the stored depths of rows [y0, y1] of the block
// (a stored NaN passes nothing and leaves the block to the per-pixel test).
BlockDepth BlockDepthBounds(const RasterState& rs, const TriSetup& t, int bx, int y0, int y1, float bias,
                            unsigned depthW) {
    if (!OrderedDepthTest(rs.zFunc)) return BlockDepth::kTest;
    if (bx < 0 || unsigned(bx) + 8 > depthW || y0 < 0 || unsigned(y1) >= rs.depth->height) return BlockDepth::kTest;
    float least, greatest;
    if (!StoredDepthRange(rs.depth->z.data(), depthW, bx, y0, y1, least, greatest)) return BlockDepth::kTest;
    return DepthBoundsOutcome(rs, t, bx, bx + 7, y0, y1, bias, least, greatest);
}

// A triangle's stencil state in 16-bit lanes, taken once for its rows.
struct StencilLanes8 {
    DWORD func = 0, fail = 0, zfail = 0, pass = 0;
    bool keeps = false; // no outcome changes a stencil value
    __m128i ref{}, readMask{}, rawRef{}, max{}, writeMask{};
    __m128i refBytes{}, readMaskBytes{}; // ref and readMask in 8-bit lanes
    StencilLanes8() = default;
    StencilLanes8(const RasterState& rs, const TriSetup& t) {
        const int side = (rs.twoSided && !t.front) ? 1 : 0;
        func = rs.sFunc[side];
        fail = rs.sFail[side];
        zfail = rs.sZFail[side];
        pass = rs.sPass[side];
        const uint32_t full = (1u << rs.stencilBits) - 1, m = rs.sMask & full;
        ref = _mm_set1_epi16(short(rs.sRef & m));
        readMask = _mm_set1_epi16(short(m));
        refBytes = _mm_set1_epi8(char(rs.sRef & m));
        readMaskBytes = _mm_set1_epi8(char(m));
        rawRef = _mm_set1_epi16(short(rs.sRef & 0xFF));
        max = _mm_set1_epi16(short(full));
        writeMask = _mm_set1_epi16(short(rs.sWriteMask & 0xFF));
        keeps = (rs.sWriteMask & 0xFF) == 0 ||
                (fail == D3DSTENCILOP_KEEP && zfail == D3DSTENCILOP_KEEP && pass == D3DSTENCILOP_KEEP);
    }
};

// The pixels of eight stencil values in 16-bit lanes that pass the stencil test.
inline unsigned StencilPasses8(const StencilLanes8& sl, __m128i s) {
    const __m128i ref = sl.ref, sm = _mm_and_si128(s, sl.readMask);
    const __m128i ones = _mm_set1_epi16(-1);
    __m128i ok;
    switch (sl.func) {
    case D3DCMP_NEVER: ok = _mm_setzero_si128(); break;
    case D3DCMP_LESS: ok = _mm_cmplt_epi16(ref, sm); break;
    case D3DCMP_EQUAL: ok = _mm_cmpeq_epi16(ref, sm); break;
    case D3DCMP_LESSEQUAL: ok = _mm_xor_si128(_mm_cmpgt_epi16(ref, sm), ones); break;
    case D3DCMP_GREATER: ok = _mm_cmpgt_epi16(ref, sm); break;
    case D3DCMP_NOTEQUAL: ok = _mm_xor_si128(_mm_cmpeq_epi16(ref, sm), ones); break;
    case D3DCMP_GREATEREQUAL: ok = _mm_xor_si128(_mm_cmplt_epi16(ref, sm), ones); break;
    default: ok = ones; break;
    }
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(ok, _mm_setzero_si128())));
}

// DepthStencil for the pixels in `mask` of the eight in a row from (x, y),
// side by side: the stencil test and ops, the depth test where the stencil
// passes and the depth write where both pass, lane for lane as the one-pixel
// test. Returns the pixels that pass. The row must lie within one tile (so
// that no other thread touches its neighbours).
inline __attribute__((always_inline)) unsigned DepthStencilRow8(const RasterState& rs, const TriSetup& t,
                                                                const StencilLanes8& sl, int x, int y, unsigned mask,
                                                                float bias, unsigned depthW, BlockDepth known) {
    const size_t i0 = size_t(y) * depthW + size_t(x);
    uint8_t* stencil = rs.depth->stencil.data() + i0;
    float* depth = rs.depth->z.data() + i0;
    // A row wholly inside the buffer is read and written whole, the pixels
    // outside `mask` written back as they were.
    const bool whole = unsigned(x) + 8 <= depthW;
    __m128i s;
    if (whole) {
        s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(stencil)), _mm_setzero_si128());
    } else {
        alignas(16) uint16_t v[8] = {};
        for (int p = 0; p < 8; ++p)
            if (mask & (1u << p)) v[p] = stencil[p];
        s = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
    }
    const unsigned stencilPass = StencilPasses8(sl, s) & mask;
    unsigned passed = stencilPass;
    // Depth by halves: thin triangles often cover pixels of one half only.
    __m128 q[2] = {}, d[2] = {};
    if (rs.zEnable && stencilPass && known == BlockDepth::kAllFail) {
        passed = 0;
    } else if (rs.zEnable && stencilPass && (known != BlockDepth::kAllPass || rs.zWrite)) {
        passed = 0;
        const __m128 fy = _mm_set1_ps(float(y));
        for (int h = 0; h < 2; ++h) {
            const unsigned want = (stencilPass >> (4 * h)) & 0xF;
            if (!want) continue;
            const float* dh = depth + 4 * h;
            q[h] = Depth4(rs, t, _mm_add_ps(_mm_set1_ps(float(x + 4 * h)), _mm_setr_ps(0, 1, 2, 3)), fy, bias);
            if (whole) {
                d[h] = _mm_loadu_ps(dh);
            } else {
                auto lane = [&](int p) { return (want & (1u << p)) ? dh[p] : 0.0f; };
                d[h] = _mm_setr_ps(lane(0), lane(1), lane(2), lane(3));
            }
            passed |= (DepthCompare4(rs.zFunc, q[h], d[h]) & want) << (4 * h);
        }
    }
    if (!sl.keeps) {
        __m128i nv = StencilOp8(sl.pass, s, sl.rawRef, sl.max);
        if (stencilPass != passed)
            nv = Select4i(LaneMask8(stencilPass & ~passed), StencilOp8(sl.zfail, s, sl.rawRef, sl.max), nv);
        if (mask != stencilPass)
            nv = Select4i(LaneMask8(mask & ~stencilPass), StencilOp8(sl.fail, s, sl.rawRef, sl.max), nv);
        const __m128i wm = sl.writeMask;
        nv = _mm_or_si128(_mm_andnot_si128(wm, s), _mm_and_si128(nv, wm));
        if (whole) {
            nv = Select4i(LaneMask8(mask), nv, s);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(stencil), _mm_packus_epi16(nv, nv));
        } else {
            alignas(16) uint16_t out[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(out), nv);
            for (int p = 0; p < 8; ++p)
                if (mask & (1u << p)) stencil[p] = uint8_t(out[p]);
        }
    }
    if (rs.zEnable && rs.zWrite && known != BlockDepth::kAllFail)
        for (int h = 0; h < 2; ++h) {
            const unsigned write = (passed >> (4 * h)) & 0xF;
            if (!write) continue;
            float* dh = depth + 4 * h;
            if (whole) {
                const __m128 w = _mm_castsi128_ps(LaneMask4(write));
                _mm_storeu_ps(dh, _mm_or_ps(_mm_and_ps(w, q[h]), _mm_andnot_ps(w, d[h])));
            } else {
                alignas(16) float qs[4];
                _mm_store_ps(qs, q[h]);
                for (int p = 0; p < 4; ++p)
                    if (write & (1u << p)) dh[p] = qs[p];
            }
        }
    return passed;
}

// The fast path with the stencil on, for the pixels of the 8x8 block at
// (bx, by) inside the triangle and the clip rectangle [x0, x1] x [y0, y1]
// (`inside`: no edge cuts the block). Two rows at a time: the depth and
// stencil test of each row's eight pixels side by side, then the quads shaded
// where pixels pass. Each pixel's outcome depends on that pixel alone, so the
// order within the block does not change what is drawn. Returns the pixels drawn.
unsigned FastStencilBlock(const RasterState& rs, const TriSetup& t, const StencilLanes8& sl, bool narrow, const float* pl,
                          const WideTarget* wide, int bx, int by, int x0, int y0, int x1, int y1, bool inside,
                          float bias, unsigned depthW) {
    unsigned clipX = 0xFF;
    if (x0 > bx) clipX &= 0xFFu << (x0 - bx);
    if (x1 < bx + 7) clipX &= 0xFFu >> (bx + 7 - x1);
    const int first = std::max(by, y0 & ~1);
    // Without the depth test, a pass that changes no stencil value leaves a
    // block whose stencil passes nowhere in the clip rectangle as it was: its
    // stencil is read first, a row at a time (a darkening pass over volumes
    // passes in few blocks).
    if (!rs.zEnable && sl.keeps && bx >= 0 && unsigned(bx) + 8 <= depthW) {
        unsigned any = 0;
        const uint8_t* stencil = rs.depth->stencil.data() + size_t(bx);
        const int ys = std::max(by, y0), ye = std::min(by + 7, y1);
        if (sl.func == D3DCMP_EQUAL || sl.func == D3DCMP_NOTEQUAL) {
            // Two rows at a time in byte lanes.
            const unsigned flip = sl.func == D3DCMP_NOTEQUAL ? 0xFFFFu : 0u;
            for (int y = ys; y <= ye && !any; y += 2) {
                const uint8_t* row = stencil + size_t(y) * depthW;
                __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
                unsigned clip = clipX;
                if (y + 1 <= ye) {
                    v = _mm_unpacklo_epi64(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + depthW)));
                    clip |= clipX << 8;
                }
                const __m128i eq = _mm_cmpeq_epi8(_mm_and_si128(v, sl.readMaskBytes), sl.refBytes);
                any = (unsigned(_mm_movemask_epi8(eq)) ^ flip) & clip;
            }
            if (!any) return 0;
        }
        for (int y = ys; y <= ye && !any; ++y)
            any = StencilPasses8(sl, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                           stencil + size_t(y) * depthW)),
                                                       _mm_setzero_si128())) &
                  clipX;
        if (!any) return 0;
    }
    const BlockDepth known =
        rs.zEnable ? BlockDepthBounds(rs, t, bx, std::max(by, y0), std::min(by + 7, y1), bias, depthW) : BlockDepth::kTest;
    // Pixels that all fail the depth test with ops that keep the stencil leave
    // the block as it was.
    if (known == BlockDepth::kAllFail &&
        ((sl.fail == D3DSTENCILOP_KEEP && sl.zfail == D3DSTENCILOP_KEEP) || (rs.sWriteMask & 0xFF) == 0))
        return 0;
    // Edge values of the row's eight pixels, stepped down a row at a time by
    // the rows' masks (called for rows in order from `first`). Where no edge
    // changes by 2^30 or more across the block (`narrow`) they go in 32-bit
    // lanes, the start clamped to +-2^30 (which keeps every pixel's sign); else
    // in 64-bit lanes two pixels a step.
    __m128i row[3], rowHi[3], downY[3], step[3];
    if (!inside)
        for (int k = 0; k < 3; ++k) {
            const int64_t sx = t.a[k] * 256, v = t.a[k] * (int64_t(bx) << 8) + t.b[k] * (int64_t(first) << 8) + t.c[k];
            if (narrow) {
                const int c = int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)), x = int(sx);
                row[k] = _mm_add_epi32(_mm_set1_epi32(c), _mm_setr_epi32(0, x, 2 * x, 3 * x));
                rowHi[k] = _mm_add_epi32(row[k], _mm_set1_epi32(4 * x));
                downY[k] = _mm_set1_epi32(int(t.b[k] * 256));
            } else {
                row[k] = _mm_set_epi64x(v + sx, v);
                downY[k] = _mm_set1_epi64x(t.b[k] * 256);
                step[k] = _mm_set1_epi64x(2 * sx);
            }
        }
    auto rowMask = [&](int y) -> unsigned {
        if (inside) return y >= y0 && y <= y1 ? clipX : 0;
        // A pixel is inside when no edge value is negative, so the sign bit of
        // the three or-ed is the outside bit.
        unsigned out = 0;
        if (narrow) {
            const __m128i lo = _mm_or_si128(_mm_or_si128(row[0], row[1]), row[2]);
            const __m128i hi = _mm_or_si128(_mm_or_si128(rowHi[0], rowHi[1]), rowHi[2]);
            out = unsigned(_mm_movemask_ps(_mm_castsi128_ps(lo))) | unsigned(_mm_movemask_ps(_mm_castsi128_ps(hi))) << 4;
            for (int k = 0; k < 3; ++k) {
                row[k] = _mm_add_epi32(row[k], downY[k]);
                rowHi[k] = _mm_add_epi32(rowHi[k], downY[k]);
            }
        } else {
            __m128i e[3] = {row[0], row[1], row[2]};
            for (int k = 0; k < 3; ++k) row[k] = _mm_add_epi64(row[k], downY[k]);
            for (int p = 0; p < 8; p += 2) {
                const __m128i o = _mm_or_si128(_mm_or_si128(e[0], e[1]), e[2]);
                out |= unsigned(_mm_movemask_pd(_mm_castsi128_pd(o))) << p;
                for (int k = 0; k < 3; ++k) e[k] = _mm_add_epi64(e[k], step[k]);
            }
        }
        return y < y0 || y > y1 ? 0 : ~out & clipX;
    };
    uint64_t drawn = 0; // a bit per pixel of the block, counted once at the end
    for (int y = first; y <= std::min(by + 7, y1); y += 2) {
        unsigned m0 = rowMask(y), m1 = rowMask(y + 1);
        if (m0) m0 = DepthStencilRow8(rs, t, sl, bx, y, m0, bias, depthW, known);
        if (m1) m1 = DepthStencilRow8(rs, t, sl, bx, y + 1, m1, bias, depthW, known);
        drawn |= uint64_t(m0 | m1 << 8) << (8 * (y - by));
        if (!rs.fast.write || !(m0 | m1)) continue;
        if (wide) {
            if (Lanes16Available() && !wide->fp.fog && !wide->fp.lod && !wide->fp.beyond16)
                ShadeRows16(*wide, bx, y, m0, m1);
            else
                ShadeRows8(*wide, bx, y, m0, m1);
            continue;
        }
        for (int k = 0; k < 4 && (m0 | m1); ++k, m0 >>= 2, m1 >>= 2) {
            const unsigned quad = (m0 & 3) | (m1 & 3) << 2;
            if (quad) ShadeQuad4(rs, t, pl, bx + 2 * k, y, quad);
        }
    }
    return unsigned(__builtin_popcountll(drawn));
}

// A stencil op on eight 8-bit stencil values in byte lanes, with no branch:
// ((s & keep) ^ flip) + add, then raised and lowered by one with saturation.
// Per lane what StencilOp gives with eight stencil bits.
struct StencilOpBytes {
    __m128i keep, flip, add, up, down;
    bool identity;
    bool wraps; // INCR or DECR: `add` alone
    StencilOpBytes(DWORD op, uint8_t ref) {
        const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128(), all = _mm_set1_epi8(-1);
        keep = all;
        flip = add = up = down = zero;
        identity = false;
        wraps = op == D3DSTENCILOP_INCR || op == D3DSTENCILOP_DECR;
        switch (op) {
        case D3DSTENCILOP_ZERO: keep = zero; break;
        case D3DSTENCILOP_REPLACE: keep = zero; flip = _mm_set1_epi8(char(ref)); break;
        case D3DSTENCILOP_INCRSAT: up = one; break;
        case D3DSTENCILOP_DECRSAT: down = one; break;
        case D3DSTENCILOP_INVERT: flip = all; break;
        case D3DSTENCILOP_INCR: add = one; break;
        case D3DSTENCILOP_DECR: add = all; break;
        default: identity = true; break;
        }
    }
    __m128i operator()(__m128i s) const {
        const __m128i v = _mm_add_epi8(_mm_xor_si128(_mm_and_si128(s, keep), flip), add);
        return _mm_subs_epu8(_mm_adds_epu8(v, up), down);
    }
};

// A colourless pass that writes no depth and whose stencil test always
// passes, on eight stencil bits: the counting passes of shadow volumes (z-pass
// or z-fail, one- or two-sided). Taken once per triangle.
// With the triangle's narrow edges (FastStencilBlock's `narrow`): each edge's
// step from a row's first pixel to its others and down a row, in 32-bit lanes.
struct CountingLanes8 {
    StencilOpBytes pass, zfail;
    __m128i writeMask;
    __m128i edgeLo[3], edgeHi[3], edgeDown[3];
    CountingLanes8() : pass(D3DSTENCILOP_KEEP, 0), zfail(D3DSTENCILOP_KEEP, 0), writeMask{}, edgeLo{}, edgeHi{}, edgeDown{} {}
    CountingLanes8(const RasterState& rs, const StencilLanes8& sl, const TriSetup& t)
        : pass(sl.pass, uint8_t(rs.sRef)), zfail(sl.zfail, uint8_t(rs.sRef)),
          writeMask(_mm_set1_epi8(char(rs.sWriteMask & 0xFF))) {
        for (int k = 0; k < 3; ++k) {
            const int x = int(t.a[k] * 256);
            edgeLo[k] = _mm_setr_epi32(0, x, 2 * x, 3 * x);
            edgeHi[k] = _mm_add_epi32(edgeLo[k], _mm_set1_epi32(4 * x));
            edgeDown[k] = _mm_set1_epi32(int(t.b[k] * 256));
        }
    }
    static bool Applies(const RasterState& rs, const StencilLanes8& sl) {
        return !rs.fast.write && rs.stencilBits == 8 && sl.func == D3DCMP_ALWAYS && !(rs.zEnable && rs.zWrite);
    }
};

// All ones in the bytes whose bit is set in the low eight of `bits`.
inline __m128i ByteMask8(unsigned bits) {
    const __m128i lane = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, char(128), 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm_cmpeq_epi8(_mm_and_si128(_mm_set1_epi8(char(bits)), lane), lane);
}

// FastStencilBlock for a counting pass (CountingLanes8::Applies) over a block
// whose rows lie wholly in the buffer and whose edges are narrow: each row's
// coverage, depth test and stencil ops in byte lanes, without the per-pixel
// machinery. Per pixel the outcome of DepthStencilRow8. Returns the pixels
// that pass the depth test.
unsigned CountingBlock(const RasterState& rs, const TriSetup& t, const CountingLanes8& cl, TileDepthRanges& ranges,
                       BlockDepth inTile, unsigned block, int bx, int by, int x0, int y0, int x1, int y1, bool inside,
                       float bias, unsigned depthW) {
    unsigned clipX = 0xFF;
    if (x0 > bx) clipX &= 0xFFu << (x0 - bx);
    if (x1 < bx + 7) clipX &= 0xFFu >> (bx + 7 - x1);
    const int ys = std::max(by, y0), ye = std::min(by + 7, y1);
    // Unless the triangle's depth decides the whole tile (`inTile`), the depth
    // bounds against the least and greatest stored depth of the whole block
    // (`block` of the tile's 64), found once for all the tile's counting
    // triangles: they bound the rows the triangle covers too.
    BlockDepth known = inTile;
    if (known == BlockDepth::kTest && rs.zEnable && OrderedDepthTest(rs.zFunc) &&
        BlockDepthRange(ranges, block, rs.depth->z.data(), depthW, bx, by, int(rs.depth->height) - 1))
        known = DepthBoundsOutcome(rs, t, bx, bx + 7, ys, ye, bias, ranges.least[block], ranges.greatest[block]);
    if (known == BlockDepth::kAllFail && (cl.zfail.identity || (rs.sWriteMask & 0xFF) == 0)) return 0;
    const __m128i zero = _mm_setzero_si128(), clip = ByteMask8(clipX);
    // Edge values of the row's eight pixels in 32-bit lanes from row ys, the
    // start clamped to +-2^30 as in FastStencilBlock.
    __m128i lo[3] = {}, hi[3] = {}, down[3] = {};
    if (!inside)
        for (int k = 0; k < 3; ++k) {
            const int64_t v = t.a[k] * (int64_t(bx) << 8) + t.b[k] * (int64_t(ys) << 8) + t.c[k];
            const __m128i c = _mm_set1_epi32(int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)));
            lo[k] = _mm_add_epi32(c, cl.edgeLo[k]);
            hi[k] = _mm_add_epi32(c, cl.edgeHi[k]);
            down[k] = cl.edgeDown[k];
        }
    const size_t i0 = size_t(ys) * depthW + size_t(bx);
    uint8_t* stencil = rs.depth->stencil.data() + i0;
    const float* depth = rs.depth->z.data() + i0;
    const DWORD zFunc = rs.zFunc;
    __m128i count = zero; // per byte, the rows' passing pixels
    // Ops: 0 keeps the stencil, 1 adds `add` (INCR or DECR under a full write
    // mask), 2 in general.
    auto rows = [&](auto edges, auto depthKnown, auto passOp, auto zfailOp) {
        constexpr bool kEdges = decltype(edges)::value;
        constexpr int kPassOp = decltype(passOp)::value, kZFailOp = decltype(zfailOp)::value;
        constexpr BlockDepth kKnown = decltype(depthKnown)::value;
        // The lanes in registers: the stencil stores may alias anything
        // reached through a pointer.
        const StencilOpBytes pass = cl.pass, zfail = cl.zfail;
        const __m128i passAdd = cl.pass.add, zfailAdd = cl.zfail.add, writeMask = cl.writeMask;
        const __m128 xs0 = _mm_add_ps(_mm_set1_ps(float(bx)), _mm_setr_ps(0, 1, 2, 3));
        const __m128 xs1 = _mm_add_ps(_mm_set1_ps(float(bx + 4)), _mm_setr_ps(0, 1, 2, 3));
        for (int y = ys; y <= ye; ++y, stencil += depthW, depth += depthW) {
            __m128i cover = clip;
            if (kEdges) {
                // Outside where an edge value is negative: the sign of the three or-ed.
                const __m128i l = _mm_or_si128(_mm_or_si128(lo[0], lo[1]), lo[2]);
                const __m128i h = _mm_or_si128(_mm_or_si128(hi[0], hi[1]), hi[2]);
                const __m128i w = _mm_packs_epi32(l, h);
                cover = _mm_andnot_si128(_mm_cmplt_epi8(_mm_packs_epi16(w, w), zero), clip);
                for (int k = 0; k < 3; ++k) {
                    lo[k] = _mm_add_epi32(lo[k], down[k]);
                    hi[k] = _mm_add_epi32(hi[k], down[k]);
                }
            }
            __m128i passed = cover;
            if (kKnown == BlockDepth::kAllFail) {
                passed = zero;
            } else if (kKnown == BlockDepth::kTest) {
                const __m128 fy = _mm_set1_ps(float(y));
                const __m128 p0 = DepthPassLanes4(zFunc, Depth4(rs, t, xs0, fy, bias), _mm_loadu_ps(depth));
                const __m128 p1 = DepthPassLanes4(zFunc, Depth4(rs, t, xs1, fy, bias), _mm_loadu_ps(depth + 4));
                const __m128i p = _mm_packs_epi32(_mm_castps_si128(p0), _mm_castps_si128(p1));
                passed = _mm_and_si128(cover, _mm_packs_epi16(p, p));
            }
            count = _mm_sub_epi8(count, passed);
            const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stencil));
            __m128i nv = s;
            if (kPassOp == 1) nv = _mm_add_epi8(nv, _mm_and_si128(passed, passAdd));
            if (kZFailOp == 1) nv = _mm_add_epi8(nv, _mm_andnot_si128(passed, _mm_and_si128(cover, zfailAdd)));
            if (kPassOp == 2) nv = Select4i(passed, pass(s), nv);
            if (kZFailOp == 2) nv = Select4i(_mm_andnot_si128(passed, cover), zfail(s), nv);
            if (kPassOp == 2 || kZFailOp == 2) nv = Select4i(writeMask, nv, s);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(stencil), nv);
        }
    };
    using Yes = std::true_type;
    using No = std::false_type;
    using Keeps = std::integral_constant<int, 0>;
    using Wraps = std::integral_constant<int, 1>;
    using Any = std::integral_constant<int, 2>;
    const bool fullMask = (rs.sWriteMask & 0xFF) == 0xFF;
    using Pass = std::integral_constant<BlockDepth, BlockDepth::kAllPass>;
    using Test = std::integral_constant<BlockDepth, BlockDepth::kTest>;
    using Fail = std::integral_constant<BlockDepth, BlockDepth::kAllFail>;
    // The z-pass and z-fail counting passes in line; other op pairs in general.
    auto byOps = [&](auto edges, auto depthKnown) {
        if (cl.zfail.identity && cl.pass.wraps && fullMask)
            rows(edges, depthKnown, Wraps(), Keeps());
        else if (cl.pass.identity && cl.zfail.wraps && fullMask)
            rows(edges, depthKnown, Keeps(), Wraps());
        else
            rows(edges, depthKnown, Any(), Any());
    };
    auto byDepth = [&](auto edges) {
        if (known == BlockDepth::kAllPass)
            byOps(edges, Pass());
        else if (known == BlockDepth::kAllFail)
            byOps(edges, Fail());
        else
            byOps(edges, Test());
    };
    if (inside)
        byDepth(No());
    else
        byDepth(Yes());
    return unsigned(_mm_cvtsi128_si32(_mm_sad_epu8(_mm_unpacklo_epi64(count, zero), zero)));
}
#endif

// The pixels of one quad on the fast path; returns how many were drawn.
unsigned FastQuad(const RasterState& rs, const TriSetup& t, const float* pl, int qx, int qy, unsigned mask, float bias,
                  unsigned depthW) {
    const FastPlan& fp = rs.fast;
    const bool depthOnly = rs.depth && rs.zEnable && !(rs.stencilEnable && rs.stencilBits);
#if defined(__SSE2__)
    {
        unsigned passed = depthOnly ? DepthQuad4(rs, t, qx, qy, mask, bias, depthW) : mask;
        if (rs.depth && rs.stencilEnable && rs.stencilBits) {
            // Draws with the stencil on go by blocks (FastStencilBlock); a
            // quad that comes here anyway is tested pixel by pixel.
            passed = 0;
            for (int p = 0; p < 4; ++p) {
                const int ix = qx + (p & 1), iy = qy + (p >> 1);
                const float z = t.z[0] * float(ix) + t.z[1] * float(iy) + t.z[2] + bias;
                if ((mask & (1u << p)) && DepthStencil(rs, size_t(iy) * depthW + ix, z, t.front)) passed |= 1u << p;
            }
        }
        if (passed && fp.write) ShadeQuad4(rs, t, pl, qx, qy, passed);
        return unsigned(__builtin_popcount(passed));
    }
#else
    unsigned drawn = 0;
    for (int p = 0; p < 4; ++p) {
        if (!(mask & (1u << p))) continue;
        const int ix = qx + (p & 1), iy = qy + (p >> 1);
        const float x = float(ix), y = float(iy);
        const float z = t.z[0] * x + t.z[1] * y + t.z[2] + bias;
        if (depthOnly) {
            // DepthStencil without the stencil: the same test and write, inline.
            float& stored = rs.depth->z[size_t(iy) * depthW + ix];
            float q = QuantizeDepth(z, rs.depthBits);
            if (!Compare(rs.zFunc, q, stored)) continue;
            if (rs.zWrite) stored = q;
        } else if (!DepthStencil(rs, size_t(iy) * depthW + ix, z, t.front)) {
            continue;
        }
        ++drawn;
        if (!fp.write) continue;
        const float rhw = t.w[0] * x + t.w[1] * y + t.w[2];
        const float w = rhw != 0 ? 1.0f / rhw : 0.0f;
        auto at = [&](unsigned plane) {
            const float* pp = pl + plane;
            return (pp[0] * x + pp[1] * y + pp[2]) * w;
        };
        F4 diffuse = Splat4(0);
        if (fp.color0) {
            float d[4] = {at(fp.colorPlane), at(fp.colorPlane + 3), at(fp.colorPlane + 6), at(fp.colorPlane + 9)};
            diffuse = Load4(d);
        }
        F4 current = diffuse;
        const F4 factor = Load4(rs.textureFactor);
        for (unsigned s = 0; s < fp.stages; ++s) {
            const FastStage& st = fp.stage[s];
            F4 tex = Splat4(1);
            if (st.sample && st.unit) {
                float texel[4];
                SampleLevel2D(*st.unit, st.level, st.linear, at(st.texPlane), at(st.texPlane + 3), texel);
                tex = Load4(texel);
            }
            auto arg = [&](uint8_t a) {
                switch (a) {
                case kFastTexture: return tex;
                case kFastDiffuse: return diffuse;
                case kFastFactor: return factor;
                default: return current;
                }
            };
            auto op = [&](uint8_t o, uint8_t a1, uint8_t a2) {
                return Clamp01(o == 1 ? arg(a1) : o == 2 ? arg(a2) : arg(a1) * arg(a2));
            };
            F4 color = op(st.colorOp, st.colorArg1, st.colorArg2);
            float alpha = st.alphaOp ? Lane3(op(st.alphaOp, st.alphaArg1, st.alphaArg2)) : Lane3(current);
            current = WithLane3(color, alpha);
        }
        uint8_t* px = rs.targets[0]->Row(unsigned(iy)) + size_t(ix) * 4;
        F4 src = Clamp01(current);
        uint32_t v;
        if (fp.blend) {
            uint32_t old;
            std::memcpy(&old, px, 4);
            F4 dst = UnpackArgb(old, fp.opaqueTarget);
            float a = Lane3(src);
            v = PackArgb(src * Splat4(a) + dst * Splat4(1 - a), fp.opaqueTarget);
        } else {
            v = PackArgb(src, fp.opaqueTarget);
        }
        std::memcpy(px, &v, 4);
    }
    return drawn;
#endif
}

} // namespace

// Four to a store: clears of a colour whose bytes differ went pixel by pixel.
void Fill32(void* to, size_t n, uint32_t v) {
    uint8_t* p = static_cast<uint8_t*>(to);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(int(v));
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), four);
#endif
    for (; i < n; ++i) std::memcpy(p + i * 4, &v, 4);
}

void FillPixels(Image& img, int x0, int y0, int x1, int y1, const uint8_t* px) {
    const unsigned bytes = FindFormat(img.format)->bytes;
    x1 = std::min<int>(x1, int(img.width));
    y1 = std::min<int>(y1, int(img.height));
    if (x0 >= x1) return;
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = img.Row(unsigned(y));
        if (bytes == 4) {
            uint32_t v;
            std::memcpy(&v, px, 4);
            if ((v & 255) * 0x01010101u == v)
                std::memset(row + size_t(x0) * 4, int(v & 255), size_t(x1 - x0) * 4);
            else
                Fill32(row + size_t(x0) * 4, size_t(x1 - x0), v);
        } else {
            for (int x = x0; x < x1; ++x) std::memcpy(row + size_t(x) * bytes, px, bytes);
        }
    }
}

void Image::StoreHeld() {
    if (held.color && !bits.empty()) {
        uint8_t px[16];
        EncodePixel(format, held.rgba, px);
        FillPixels(*this, 0, 0, int(width), int(height), px);
    }
    if (held.z) {
        uint32_t zBits;
        std::memcpy(&zBits, &held.depth, 4);
        Fill32(z.data(), z.size(), zBits);
    }
    if (held.stencil) std::memset(stencil.data(), held.stencilValue, stencil.size());
    held.color = held.z = held.stencil = false;
}

// ---- rasterizer ---------------------------------------------------------------------
Rasterizer::Rasterizer() : tiles_(size_t(kTilesX) * kTilesY) { SetThreads(0); }
Rasterizer::~Rasterizer() = default;

void Rasterizer::SetThreads(unsigned n) {
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    n = std::min(n, 64u);
    if (n == threads_) return;
    Flush();
    pool_.reset();
    pool_ = std::make_unique<ThreadPool>(n);
    threads_ = n;
    scratch_.clear();
    for (unsigned i = 0; i < n; ++i) scratch_.push_back(std::make_unique<Scratch>());
}

namespace {
// Each image once: the lists are searched for every lock and every draw's textures.
template <class T>
void AddOnce(std::vector<T*>& list, T* image) {
    if (image && std::find(list.begin(), list.end(), image) == list.end()) list.push_back(image);
}
} // namespace

uint32_t Rasterizer::AddState(std::unique_ptr<RasterState> s) {
    // What the draws read or write of a held clear is stored before them.
    for (unsigned t = 0; t < s->targetCount; ++t)
        if (s->targets[t]) StoreHeldFirst(s->targets[t], D3DCLEAR_TARGET);
    if (s->depth)
        StoreHeldFirst(s->depth, (s->zEnable ? D3DCLEAR_ZBUFFER : 0) |
                                     (s->stencilEnable && s->stencilBits ? D3DCLEAR_STENCIL : 0));
    heldSinceState_ = false;
    for (unsigned t = 0; t < s->targetCount; ++t) AddOnce(written_, s->targets[t]);
    AddOnce(written_, s->depth);
    for (const auto& img : s->sampled) AddOnce(read_, static_cast<const Image*>(img.first));
    PlanFastPath(*s);
    merges_.push_back(PlanMerge(*s));
    // Numbered across every rasterizer: programs keep their choice per thread.
    static std::atomic<uint64_t> draws{0};
    merges_.back()->draw = draws.fetch_add(1, std::memory_order_relaxed) + 1;
    states_.push_back(std::move(s));
    return uint32_t(states_.size() - 1);
}

bool Rasterizer::Writes(const Image* image) const {
    if (!Pending()) return false;
    for (const Image* i : written_)
        if (i == image) return true;
    return false;
}

bool Rasterizer::Uses(const Image* image) const {
    if (!Pending()) return false;
    if (Writes(image)) return true;
    // Queued draws may read a texture's own memory: changing it waits for them.
    for (const Image* i : read_)
        if (i == image) return true;
    return false;
}

void Rasterizer::AddClear(const ClearCmd& c) {
    if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
    // An image the clear covers whole holds its value: queued work still
    // draws into or reads the memory, and what it leaves there is cleared
    // over. The rest is queued as ever, after what it covers of a held clear.
    auto whole = [&c](const Image& i) { return c.x0 <= 0 && c.y0 <= 0 && c.x1 >= int(i.width) && c.y1 >= int(i.height); };
    ClearCmd rest = c;
    rest.targetCount = 0;
    if (c.flags & D3DCLEAR_TARGET)
        for (unsigned t = 0; t < c.targetCount; ++t) {
            Image* img = c.targets[t];
            if (!img) continue;
            if (whole(*img)) {
                img->held.color = true;
                std::memcpy(img->held.rgba, c.color, sizeof c.color);
                ++img->version;
                heldSinceState_ = true;
            } else {
                StoreHeldFirst(img, D3DCLEAR_TARGET);
                rest.targets[rest.targetCount++] = img;
            }
        }
    if (!rest.targetCount) rest.flags &= ~DWORD(D3DCLEAR_TARGET);
    const DWORD depthFlags = c.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    if (c.depth && depthFlags) {
        Image& d = *c.depth;
        if (whole(d)) {
            if (depthFlags & D3DCLEAR_ZBUFFER) {
                d.held.z = true;
                d.held.depth = c.z;
            }
            if (depthFlags & D3DCLEAR_STENCIL) {
                d.held.stencil = true;
                d.held.stencilValue = uint8_t(c.stencil);
            }
            ++d.version;
            heldSinceState_ = true;
            rest.flags &= ~depthFlags;
        } else {
            StoreHeldFirst(&d, depthFlags);
        }
    }
    if (!(rest.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) rest.depth = nullptr;
    if (rest.flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) QueueClear(rest);
}

void Rasterizer::StoreHeldFirst(Image* img, DWORD parts) {
    Image::HeldClear& h = img->held;
    if (!(h.color && (parts & D3DCLEAR_TARGET)) && !(h.z && (parts & D3DCLEAR_ZBUFFER)) &&
        !(h.stencil && (parts & D3DCLEAR_STENCIL)))
        return;
    ClearCmd c;
    c.x1 = int(img->width);
    c.y1 = int(img->height);
    if (h.color && (parts & D3DCLEAR_TARGET)) {
        c.targets[c.targetCount++] = img;
        c.flags |= D3DCLEAR_TARGET;
        std::memcpy(c.color, h.rgba, sizeof c.color);
        h.color = false;
    }
    if (img->IsDepth()) c.depth = img;
    if (h.z && (parts & D3DCLEAR_ZBUFFER)) {
        c.flags |= D3DCLEAR_ZBUFFER;
        c.z = h.depth;
        h.z = false;
    }
    if (h.stencil && (parts & D3DCLEAR_STENCIL)) {
        c.flags |= D3DCLEAR_STENCIL;
        c.stencil = h.stencilValue;
        h.stencil = false;
    }
    QueueClear(c);
}

void Rasterizer::QueueClear(const ClearCmd& c) {
    SetUpDeferred();
    clears_.push_back(c);
    for (unsigned t = 0; t < c.targetCount; ++t) AddOnce(written_, c.targets[t]);
    AddOnce(written_, c.depth);
    Bin(kClearEntry | uint32_t(clears_.size() - 1), c.x0, c.y0, c.x1 - 1, c.y1 - 1);
}

void Rasterizer::AddCopy(CopyCmd c) {
    if (c.x0 >= c.x1 || c.y0 >= c.y1 || !c.src) return;
    SetUpDeferred();
    constexpr DWORD kAll = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    StoreHeldFirst(c.src, kAll);
    if (c.dst) StoreHeldFirst(c.dst, kAll);
    AddOnce(written_, c.dst);
    AddOnce(read_, static_cast<const Image*>(c.src));
    copies_.push_back(std::move(c));
    const CopyCmd& q = copies_.back();
    Bin(kCopyEntry | uint32_t(copies_.size() - 1), q.x0, q.y0, q.x1 - 1, q.y1 - 1);
}

bool Rasterizer::CopyReads(const Image* image) const {
    for (const CopyCmd& c : copies_)
        if (c.src == image) return true;
    return false;
}

void Rasterizer::Renew(LineVector<uint8_t>& bits) {
    const size_t n = bits.size();
    retired_.push_back(std::move(bits));
    // Memory retired at an earlier flush is taken again where it fits, so
    // that a copy a frame into a texture the frame samples does not
    // allocate and clear a new one each time.
    for (size_t i = 0; i < spare_.size(); ++i)
        if (spare_[i].size() == n) {
            bits = std::move(spare_[i]);
            spare_.erase(spare_.begin() + std::ptrdiff_t(i));
            return;
        }
    bits = LineVector<uint8_t>(n);
}

void Rasterizer::RunPieces(size_t n, size_t grain, const std::function<void(size_t, size_t)>& fn,
                           double helperShareUs, bool more) {
    const size_t pieces = (n + grain - 1) / grain;
    pool_->Run(
        pieces, threads_, [&](unsigned, size_t i) { fn(i * grain, std::min(n, (i + 1) * grain)); }, helperShareUs,
        more);
}

void Rasterizer::Flush() {
    SetUpDeferred();
    if (!Pending()) return;
    // Tiles with the most work are handed out first, so that the last ones a
    // thread takes are short: a raster thread the machine holds back late in
    // the frame then keeps the others waiting least. Tiles share no pixels, so
    // their order does not change the picture.
    if (!tris_.empty() || !clears_.empty() || copies_.empty()) {
        if (threads_ > 1)
            std::sort(touched_.begin(), touched_.end(), [&](unsigned a, unsigned b) {
                const size_t na = tiles_[a].size(), nb = tiles_[b].size();
                return na != nb ? na > nb : a < b;
            });
        pool_->Run(touched_.size(), threads_, [&](unsigned worker, size_t i) { DrawTile(touched_[i], worker); });
    } else {
        // Copies alone: each in turn in bands of whole rows, which are runs
        // of memory where a tile's rows are short pieces of many; the
        // workers wait for the next copy awake.
        for (const CopyCmd& c : copies_)
            RunPieces(
                size_t(c.y1 - c.y0), 16,
                [&c](size_t b, size_t e) { c.run(c.x0, c.y0 + int(b), c.x1, c.y0 + int(e)); }, c.helperShareUs,
                &c != &copies_.back());
    }
    for (auto& s : scratch_) {
        pixelsWritten += s->pixels;
        s->pixels = 0;
    }
    for (unsigned t : touched_) tiles_[t].clear();
    touched_.clear();
    for (Image* i : written_) {
        ++i->version;
        i->pending = false;
    }
    written_.clear();
    read_.clear();
    states_.clear();
    merges_.clear();
    tris_.clear();
    planes_.clear();
    clears_.clear();
    copies_.clear();
    // The last few retired memories are kept for the next renewals.
    for (auto& r : retired_) spare_.push_back(std::move(r));
    retired_.clear();
    constexpr size_t kSpares = 4;
    if (spare_.size() > kSpares) spare_.erase(spare_.begin(), spare_.end() - std::ptrdiff_t(kSpares));
    ++batch_;
}

void Rasterizer::DrawTile(unsigned tile, unsigned worker) {
    Scratch& sc = *scratch_[worker];
    const int tx0 = int(tile % kTilesX) << kTileShift, ty0 = int(tile / kTilesX) << kTileShift;
    const int tx1 = tx0 + (1 << kTileShift), ty1 = ty0 + (1 << kTileShift);
    static_assert(kTileShift == 6, "a tile's depth ranges are kept for 64 blocks of 8x8");
    sc.ranges.Forget();
    // Filled in for each triangle that takes them (what a triangle's draw
    // reads of them it sets first): made once a tile, since zeroing them
    // for each of many small triangles costs more than some draw.
    WideTarget wideTarget;
#if defined(__SSE2__)
    StencilLanes8 stencilLanes;
    CountingLanes8 countingLanes;
#endif
    const uint32_t* const entriesEnd = tiles_[tile].data() + tiles_[tile].size();
    for (const uint32_t& entry : tiles_[tile]) {
        // The triangles of a tile lie apart in memory: their set-up is
        // fetched two entries ahead, and their planes one ahead.
        if (&entry + 2 < entriesEnd && !((&entry)[2] & kClearEntry)) {
            const char* next = reinterpret_cast<const char*>(&tris_[(&entry)[2]]);
            __builtin_prefetch(next);
            __builtin_prefetch(next + sizeof(TriSetup) - 1);
        }
        if (&entry + 1 < entriesEnd && !((&entry)[1] & kClearEntry))
            __builtin_prefetch(planes_.data() + tris_[(&entry)[1]].planes);
        if ((entry & kCopyEntry) == kCopyEntry) {
            const CopyCmd& c = copies_[entry & ~kCopyEntry];
            if (c.dst && c.dst->IsDepth()) sc.ranges.Forget();
            c.run(std::max(c.x0, tx0), std::max(c.y0, ty0), std::min(c.x1, tx1), std::min(c.y1, ty1));
            continue;
        }
        if (entry & kClearEntry) {
            const ClearCmd& c = clears_[entry & ~kClearEntry];
            if (c.depth && (c.flags & D3DCLEAR_ZBUFFER)) sc.ranges.Forget();
            int x0 = std::max(c.x0, tx0), y0 = std::max(c.y0, ty0), x1 = std::min(c.x1, tx1), y1 = std::min(c.y1, ty1);
            if (c.flags & D3DCLEAR_TARGET)
                for (unsigned t = 0; t < c.targetCount; ++t) {
                    Image* img = c.targets[t];
                    if (!img) continue;
                    uint8_t px[16];
                    EncodePixel(img->format, c.color, px);
                    FillPixels(*img, x0, y0, x1, y1, px);
                }
            if (c.depth && (c.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
                Image* d = c.depth;
                uint32_t zBits;
                std::memcpy(&zBits, &c.z, 4);
                int ex = std::min<int>(x1, int(d->width)), ey = std::min<int>(y1, int(d->height));
                for (int y = y0; y < ey && x0 < ex; ++y) {
                    size_t i = size_t(y) * d->width + x0, n = size_t(ex - x0);
                    if (c.flags & D3DCLEAR_ZBUFFER) Fill32(d->z.data() + i, n, zBits);
                    if (c.flags & D3DCLEAR_STENCIL) std::memset(d->stencil.data() + i, int(uint8_t(c.stencil)), n);
                }
            }
            continue;
        }
        const TriSetup& t = tris_[entry];
        const RasterState& rs = *states_[t.state];
        const MergePlan& merge = *merges_[t.state];
        // Depth ranges are of one depth buffer and last until depth is written.
        if (rs.depth != sc.ranges.depth || (rs.depth && rs.zEnable && rs.zWrite)) {
            sc.ranges.depth = rs.depth;
            sc.ranges.Forget();
        }
        int lx0 = std::max(t.minX, tx0), ly0 = std::max(t.minY, ty0);
        int lx1 = std::min(t.maxX, tx1 - 1), ly1 = std::min(t.maxY, ty1 - 1);
        if (lx0 > lx1 || ly0 > ly1) continue;
        // Long thin triangles are binned to many tiles their edges leave
        // wholly outside: one test at the corner each edge favours.
        bool touches = true;
        for (int e = 0; e < 3 && touches; ++e)
            touches = t.a[e] * (int64_t(t.a[e] > 0 ? lx1 : lx0) << 8) + t.b[e] * (int64_t(t.b[e] > 0 ? ly1 : ly0) << 8) +
                          t.c[e] >=
                      0;
        if (!touches) continue;
        const float* pl = planes_.data() + t.planes;
        const bool early = !rs.alphaTest && !(rs.program && (rs.program->Discards() || rs.program->WritesDepth()));
        const float bias = rs.depthBias + rs.slopeBias * t.zSlope;
        const unsigned depthW = rs.depth ? rs.depth->width : 0;
        uint64_t localPixels = 0;
        sc.count = 0;
        // Fast quads without the stencil go eight pixels at a time where the
        // processor allows, a block's quads at once (where the lanes can
        // sample by the quads' level of detail, if a stage does).
        const bool lodLanes = !rs.fast.lod || rs.fast.lodLanes;
        const bool wide =
            rs.fast.on && lodLanes && !(rs.depth && rs.stencilEnable && rs.stencilBits) && WideLanesAvailable();
        // Stencil blocks test depth and stencil by rows and shade eight pixels
        // at a time the same way.
        const bool wideShade = rs.fast.on && lodLanes && rs.fast.write && rs.depth && rs.stencilEnable &&
                               rs.stencilBits && WideLanesAvailable();
        // The sixteen-pixel code has neither fog nor the level of detail.
        const bool lanes16 = wide && Lanes16Available() && !rs.fast.fog && !rs.fast.lod && !rs.fast.beyond16;
        const bool blockCoverage = !wide && !wideShade && WideLanesAvailable();
        if (wide || wideShade) {
            wideTarget.color = rs.targets[0]->bits.data();
            wideTarget.pitch = rs.targets[0]->pitch;
            wideTarget.depth = rs.depth ? rs.depth->z.data() : nullptr;
            wideTarget.depthW = depthW;
            PrepareWideTriangle(rs, t, pl, bias, wideTarget);
        }

        // What the general path decides once a triangle: the live varyings'
        // planes by channel (a, b and c of v = a x + b y + c).
        unsigned liveCount = 0;
        // A program that interpolates its varyings itself takes the planes as
        // they lie (the vertex fog the merge reads comes per pixel).
#if defined(__SSE2__)
        const bool byPlanes = !rs.fast.on && rs.program && rs.program->ReadsPlanes() &&
                              rs.varyingMask == rs.program->InputMask() && !(rs.fog && rs.fogTable == D3DFOG_NONE);
#else
        constexpr bool byPlanes = false;
#endif
        if (!rs.fast.on && !byPlanes) {
            const float* pp = pl;
            for (unsigned live = rs.varyingMask & kAllVaryings; live; live &= live - 1, pp += 12, ++liveCount) {
                sc.liveSlot[liveCount] = unsigned(__builtin_ctz(live));
                for (int k = 0; k < 4; ++k) {
                    sc.livePlane[liveCount][0][k] = pp[3 * k];
                    sc.livePlane[liveCount][1][k] = pp[3 * k + 1];
                    sc.livePlane[liveCount][2][k] = pp[3 * k + 2];
                }
            }
        }

        const bool programDepth = rs.program && rs.program->WritesDepth();
        auto shadeBatch = [&]() {
            if (!sc.count) return;
            unsigned quads = sc.count;
            if (rs.program) {
                ShaderConstants c{reinterpret_cast<const float(*)[4]>(rs.psConstF.data()), rs.psConstI, rs.psConstB};
                PixelBatch b{quads, byPlanes ? nullptr : sc.v, sc.pos, t.front, byPlanes ? pl : nullptr, merge.draw};
                for (unsigned q = 0; q < quads; ++q)
                    for (int p = 0; p < 4; ++p) sc.out[q][p].discard = false;
                rs.program->Run(c, rs.samplerPtr, b, sc.out);
            } else {
                FixedPixelStage(rs, quads, sc.mask, sc.v, sc.out);
            }
            unsigned drawn = 0;
            for (unsigned q = 0; q < quads; ++q) {
                unsigned shown = sc.mask[q];
                if (!early) {
                    // Discard and the alpha test, then depth and stencil for
                    // the pixels left.
                    const PixelOutput* o = sc.out[q];
                    for (int p = 0; p < 4; ++p)
                        if (o[p].discard) shown &= ~(1u << p);
                    if (merge.alphaTest && shown) {
                        // The alpha rounded to 8 bits as lrint rounds (NaN as 0).
                        alignas(16) int32_t a8[4];
#if defined(__SSE2__)
                        const __m128 a = _mm_setr_ps(o[0].color[0][3], o[1].color[0][3], o[2].color[0][3], o[3].color[0][3]);
                        const __m128 c = _mm_min_ps(_mm_max_ps(a, _mm_setzero_ps()), _mm_set1_ps(1.0f));
                        _mm_store_si128(reinterpret_cast<__m128i*>(a8), _mm_cvtps_epi32(_mm_mul_ps(c, _mm_set1_ps(255.0f))));
#else
                        for (int p = 0; p < 4; ++p) {
                            const float c = o[p].color[0][3] > 0.0f ? std::min(o[p].color[0][3], 1.0f) : 0.0f;
                            a8[p] = int32_t(std::lrint(c * 255.0f));
                        }
#endif
                        for (int p = 0; p < 4; ++p)
                            if (!Bit(merge.alphaPasses, unsigned(a8[p]))) shown &= ~(1u << p);
                    }
                    if (shown && merge.depth) {
                        float zs[4];
                        const float* z = sc.z[q];
                        if (programDepth) {
                            for (int p = 0; p < 4; ++p) zs[p] = o[p].depth;
                            z = zs;
                        }
                        shown = merge.depth(merge, rs, z, size_t(sc.qy[q]) * depthW + size_t(sc.qx[q]), depthW, shown,
                                            t.front);
                    }
                }
                for (int p = 0; p < 4 && rs.fog; ++p) {
                    if (!(shown & (1u << p))) continue;
                    PixelOutput& o = sc.out[q][p];
                    {
                        float f;
                        if (rs.fogTable != D3DFOG_NONE) {
                            float zz = sc.pos[q][p][2];
                            float w = sc.pos[q][p][3] != 0 ? 1.0f / sc.pos[q][p][3] : 1.0f;
                            float d = (w != 1.0f) ? w : zz;
                            switch (rs.fogTable) {
                            case D3DFOG_LINEAR:
                                f = rs.fogEnd == rs.fogStart ? 1.0f : (rs.fogEnd - d) / (rs.fogEnd - rs.fogStart);
                                break;
                            case D3DFOG_EXP: f = std::exp(-rs.fogDensity * d); break;
                            default: f = std::exp(-(rs.fogDensity * d) * (rs.fogDensity * d)); break;
                            }
                        } else {
                            f = sc.v[q][p][kVaryingFog][0];
                        }
                        f = std::clamp(f, 0.0f, 1.0f);
                        for (int k = 0; k < 3; ++k) o.color[0][k] = f * o.color[0][k] + (1 - f) * rs.fogColor[k];
                    }
                }
                if (!shown) continue;
                sc.shown[q] = shown;
                sc.drawn[drawn++] = q;
                localPixels += unsigned(__builtin_popcount(shown));
            }
            // The quads of a triangle never overlap: each target takes the
            // batch's colours once all its pixels are decided.
            const bool lanes8 = drawn > 1 && WideLanesAvailable();
            for (unsigned rt = 0; rt < rs.targetCount && drawn; ++rt) {
                const TargetPlan& tp = merge.targets[rt];
                if (!tp.write) continue;
                if (tp.wide && lanes8) {
                    WideWrite w = tp.lanes;
                    w.bits = rs.targets[rt]->Row(0);
                    w.pitch = rs.targets[rt]->pitch;
                    WriteQuads8(w, rt, sc.drawn, drawn, sc.qx, sc.qy, sc.shown, sc.out);
                    continue;
                }
                for (unsigned k = 0; k < drawn; ++k) {
                    const unsigned q = sc.drawn[k];
                    tp.write(rs, tp, rt, sc.qx[q], sc.qy[q], sc.shown[q], sc.out[q]);
                }
            }
            sc.count = 0;
        };

        int qx0 = lx0 & ~1, qy0 = ly0 & ~1;
        // The fast path with the stencil on goes block by block, eight pixels a row.
        [[maybe_unused]] const bool stencilBlocks = rs.fast.on && rs.depth && rs.stencilEnable && rs.stencilBits;
#if defined(__SSE2__)
        // The triangle's stencil state, and whether no edge changes by 2^30 or
        // more across a block, taken once for all its blocks here.
        if (stencilBlocks) stencilLanes = StencilLanes8(rs, t);
        bool narrowEdges = true;
        if (stencilBlocks)
            for (int k = 0; k < 3; ++k)
                narrowEdges = narrowEdges && 7 * (std::abs(t.a[k]) + std::abs(t.b[k])) * 256 < (int64_t(1) << 30);
        // Counting passes of shadow volumes go by byte lanes where the edges
        // are narrow and a block's rows lie in the buffer.
        const bool counting = stencilBlocks && narrowEdges && CountingLanes8::Applies(rs, stencilLanes);
        if (counting) countingLanes = CountingLanes8(rs, stencilLanes, t);
        // A counting triangle whose depth decides the depth test all over its
        // part of the tile, against the least and greatest depth of the whole
        // tile, skips the blocks' bounds; one whose pixels all fail with ops
        // that then keep the stencil leaves the tile as it was.
        BlockDepth inTile = rs.zEnable ? BlockDepth::kTest : BlockDepth::kAllPass;
        if (counting && rs.zEnable && unsigned(tx1) <= depthW && OrderedDepthTest(rs.zFunc)) {
            TileDepthRanges& r = sc.ranges;
            if (!r.whole) {
                const int lastRow = std::min(ty1, int(rs.depth->height)) - 1;
                r.wholeNaN = false;
                r.wholeLeast = INFINITY;
                r.wholeGreatest = -INFINITY;
                for (unsigned b = 0; b < 64; ++b) {
                    const int by = ty0 + int(b / 8) * 8, bx = tx0 + int(b % 8) * 8;
                    if (by > lastRow) {
                        const uint64_t bit = uint64_t(1) << b;
                        r.known |= bit; // no pixel of the block is drawn
                        r.nan |= bit;
                        continue;
                    }
                    if (!BlockDepthRange(r, b, rs.depth->z.data(), depthW, bx, by, lastRow)) {
                        r.wholeNaN = true;
                        continue;
                    }
                    r.wholeLeast = std::min(r.wholeLeast, r.least[b]);
                    r.wholeGreatest = std::max(r.wholeGreatest, r.greatest[b]);
                }
                r.whole = true;
            }
            if (!r.wholeNaN)
                inTile = DepthBoundsOutcome(rs, t, lx0, lx1, ly0, ly1, bias, r.wholeLeast, r.wholeGreatest);
            if (inTile == BlockDepth::kAllFail && (countingLanes.zfail.identity || (rs.sWriteMask & 0xFF) == 0))
                continue;
        }
#endif
        WaitingPixels waiting;
        // Edge functions stepped per pixel: +a*256 along x, +b*256 along y.
        const int64_t sx[3] = {t.a[0] * 256, t.a[1] * 256, t.a[2] * 256};
        const int64_t sy[3] = {t.b[0] * 256, t.b[1] * 256, t.b[2] * 256};
        // 8x8 blocks that one edge leaves wholly outside are skipped: long thin
        // triangles have large bounds and few pixels.
        for (int by = ly0 & ~7; by <= ly1; by += 8) {
            // Each edge bounds the blocks of the row it does not leave wholly
            // outside on one side: only blocks between the bounds are tested.
            // (A row of one or two blocks is left to the blocks' own test.)
            int64_t first = lx0 & ~7, last = lx1;
            for (int e = 0; e < 3 && first <= last && last - first >= 16; ++e) {
                const int64_t k = t.b[e] * (int64_t(by) << 8) + t.c[e] + (sx[e] > 0 ? 7 * sx[e] : 0) +
                                  (sy[e] > 0 ? 7 * sy[e] : 0);
                if (sx[e] > 0) { // sx * bx + k >= 0 from bx = ceil(-k / sx)
                    const int64_t lo = k >= 0 ? -(k / sx[e]) : (-k + sx[e] - 1) / sx[e];
                    if (lo > first) first += (lo - first + 7) & ~int64_t(7);
                } else if (sx[e] < 0) { // up to bx = floor(k / -sx)
                    const int64_t hi = k >= 0 ? k / -sx[e] : -((-k - sx[e] - 1) / -sx[e]);
                    last = std::min(last, hi);
                } else if (k < 0) {
                    last = first - 1;
                }
            }
            if (first > last) continue;
            // Each edge's value at the block corner it favours most (best) and
            // least (worst), stepped a block at a time along the row.
            int64_t best[3], worst[3];
            for (int e = 0; e < 3; ++e) {
                const int64_t at = t.a[e] * (first << 8) + t.b[e] * (int64_t(by) << 8) + t.c[e];
                best[e] = at + (sx[e] > 0 ? 7 * sx[e] : 0) + (sy[e] > 0 ? 7 * sy[e] : 0);
                worst[e] = at + (sx[e] < 0 ? 7 * sx[e] : 0) + (sy[e] < 0 ? 7 * sy[e] : 0);
            }
            for (int bx = int(first); bx <= last; bx += 8) {
                const bool outside = (best[0] | best[1] | best[2]) < 0;
                // A block no edge cuts needs no per-pixel edge tests.
                const bool inside = (worst[0] | worst[1] | worst[2]) >= 0;
                for (int e = 0; e < 3; ++e) {
                    best[e] += 8 * sx[e];
                    worst[e] += 8 * sx[e];
                }
                if (outside) continue;
#if defined(__SSE2__)
                if (counting && unsigned(bx) + 8 <= depthW) {
                    const unsigned block = unsigned((by - ty0) >> 3) * 8 + unsigned((bx - tx0) >> 3);
                    localPixels += CountingBlock(rs, t, countingLanes, sc.ranges, inTile, block, bx, by, lx0, ly0, lx1,
                                                 ly1, inside, bias, depthW);
                    continue;
                }
                if (stencilBlocks) {
                    localPixels += FastStencilBlock(rs, t, stencilLanes, narrowEdges, pl, wideShade ? &wideTarget : nullptr,
                                                    bx, by, lx0, ly0, lx1, ly1, inside, bias, depthW);
                    continue;
                }
#endif
                if (wide) {
                    uint16_t masks[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
                    const bool whole = inside && bx >= lx0 && by >= ly0 && bx + 7 <= lx1 && by + 7 <= ly1;
                    if (inside && !whole)
                        BoundsRows(bx, by, lx0, ly0, lx1, ly1, masks);
                    if (lanes16) {
                        if (inside || BlockCoverage16(t, bx, by, lx0, ly0, lx1, ly1, masks))
                            localPixels += FastBlock16(wideTarget, bx, by, masks, waiting);
                    } else if (inside || BlockCoverage8(t, bx, by, lx0, ly0, lx1, ly1, masks)) {
                        localPixels += FastBlock8(wideTarget, bx, by, masks, waiting);
                    }
                    continue;
                }
                // Where the eight-pixel code runs, the block's coverage comes
                // from it at once, as the wide path takes it; its rows give
                // each quad's pixels.
                uint16_t blockRows[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
                const bool byBlock = blockCoverage;
                if (byBlock) {
                    if (!inside) {
                        if (!BlockCoverage8(t, bx, by, lx0, ly0, lx1, ly1, blockRows)) continue;
                    } else if (!(bx >= lx0 && by >= ly0 && bx + 7 <= lx1 && by + 7 <= ly1)) {
                        BoundsRows(bx, by, lx0, ly0, lx1, ly1, blockRows);
                    }
                }
                const int bqx0 = std::max(bx, qx0), bqx1 = std::min(bx + 7, lx1);
                for (int qy = std::max(by, qy0); qy <= std::min(by + 7, ly1); qy += 2) {
                    const unsigned rows = blockRows[(qy - by) >> 1];
                    if (byBlock && !rows) continue;
                    int64_t row[3];
                    for (int e = 0; e < 3; ++e) row[e] = t.a[e] * (int64_t(bqx0) << 8) + t.b[e] * (int64_t(qy) << 8) + t.c[e];
                    for (int qx = bqx0; qx <= bqx1; qx += 2, row[0] += 2 * sx[0], row[1] += 2 * sx[1], row[2] += 2 * sx[2]) {
                        unsigned mask;
                        if (byBlock) {
                            const unsigned k = unsigned(qx - bx), pair = rows >> k;
                            mask = (pair & 3u) | ((pair >> 6) & 0xCu);
                        } else {
                            mask = inside ? 0xFu : 0u;
                            for (int p = 0; p < 4 && !inside; ++p) {
                                int dx = p & 1, dy = p >> 1;
                                int64_t e0 = row[0] + dx * sx[0] + dy * sy[0];
                                int64_t e1 = row[1] + dx * sx[1] + dy * sy[1];
                                int64_t e2 = row[2] + dx * sx[2] + dy * sy[2];
                                if ((e0 | e1 | e2) >= 0) mask |= 1u << p;
                            }
                            // Pixels outside the clip rectangle.
                            if (qx < lx0) mask &= ~0x5u;
                            if (qx + 1 > lx1) mask &= ~0xAu;
                            if (qy < ly0) mask &= ~0x3u;
                            if (qy + 1 > ly1) mask &= ~0xCu;
                        }
                        if (!mask) continue;
                        if (rs.fast.on) {
                            localPixels += FastQuad(rs, t, pl, qx, qy, mask, bias, depthW);
                            continue;
                        }
                        unsigned q = sc.count;
#if defined(__SSE2__)
                        alignas(16) float wq[4]; // the pixels' w: 1 / (1/w), 0 where 1/w is 0
                        // (Its division is left to the program when that interpolates.)
                        {
                            // The quad's four pixels side by side, the same operations as below.
                            __m128 x = _mm_add_ps(_mm_set1_ps(float(qx)), _mm_setr_ps(0, 1, 0, 1));
                            __m128 y = _mm_add_ps(_mm_set1_ps(float(qy)), _mm_setr_ps(0, 0, 1, 1));
                            __m128 z = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.z[0]), x),
                                                                        _mm_mul_ps(_mm_set1_ps(t.z[1]), y)),
                                                             _mm_set1_ps(t.z[2])),
                                                  _mm_set1_ps(bias));
                            __m128 rhw = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.w[0]), x),
                                                               _mm_mul_ps(_mm_set1_ps(t.w[1]), y)),
                                                    _mm_set1_ps(t.w[2]));
                            _mm_storeu_ps(sc.z[q], z);
                            if (!byPlanes)
                                _mm_store_ps(wq, _mm_and_ps(_mm_cmpneq_ps(rhw, _mm_setzero_ps()),
                                                            _mm_div_ps(_mm_set1_ps(1.0f), rhw)));
                            _MM_TRANSPOSE4_PS(x, y, z, rhw);
                            _mm_storeu_ps(sc.pos[q][0], x);
                            _mm_storeu_ps(sc.pos[q][1], y);
                            _mm_storeu_ps(sc.pos[q][2], z);
                            _mm_storeu_ps(sc.pos[q][3], rhw);
                        }
#else
                        for (int p = 0; p < 4; ++p) {
                            float x = float(qx + (p & 1)), y = float(qy + (p >> 1));
                            float z = t.z[0] * x + t.z[1] * y + t.z[2] + bias;
                            float rhw = t.w[0] * x + t.w[1] * y + t.w[2];
                            sc.z[q][p] = z;
                            sc.pos[q][p][0] = x;
                            sc.pos[q][p][1] = y;
                            sc.pos[q][p][2] = z;
                            sc.pos[q][p][3] = rhw;
                        }
#endif
                        if (early && merge.depth) {
                            mask = merge.depth(merge, rs, sc.z[q], size_t(qy) * depthW + size_t(qx), depthW, mask, t.front);
                            if (!mask) continue;
                        }
                        sc.qx[q] = qx;
                        sc.qy[q] = qy;
                        sc.mask[q] = mask;
#if defined(__SSE2__)
                        for (int p = 0; p < 4 && !byPlanes; ++p) {
                            const __m128 x = _mm_set1_ps(float(qx + (p & 1))), y = _mm_set1_ps(float(qy + (p >> 1)));
                            const __m128 w = _mm_set1_ps(wq[p]);
                            for (unsigned i = 0; i < liveCount; ++i) {
                                const float(*lp)[4] = sc.livePlane[i];
                                const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(lp[0]), x),
                                                                       _mm_mul_ps(_mm_load_ps(lp[1]), y)),
                                                            _mm_load_ps(lp[2]));
                                _mm_storeu_ps(sc.v[q][p][sc.liveSlot[i]], _mm_mul_ps(v, w));
                            }
                        }
#else
                        for (int p = 0; p < 4; ++p) {
                            float x = float(qx + (p & 1)), y = float(qy + (p >> 1));
                            float rhw = sc.pos[q][p][3];
                            float w = rhw != 0 ? 1.0f / rhw : 0.0f;
                            const float* pp = pl;
                            // The live varyings alone, lowest first as their planes lie: a
                            // test of every slot found most of them empty at every pixel.
                            for (unsigned live = rs.varyingMask & kAllVaryings; live; live &= live - 1, pp += 12) {
                                float* out = sc.v[q][p][__builtin_ctz(live)];
                                out[0] = (pp[0] * x + pp[1] * y + pp[2]) * w;
                                out[1] = (pp[3] * x + pp[4] * y + pp[5]) * w;
                                out[2] = (pp[6] * x + pp[7] * y + pp[8]) * w;
                                out[3] = (pp[9] * x + pp[10] * y + pp[11]) * w;
                            }
                        }
#endif
                        if (++sc.count == kBatchQuads) shadeBatch();
                    }
                }
            }
        }
        if (waiting.n && lanes16)
            FlushPixels16(wideTarget, waiting);
        else if (waiting.n)
            FlushPixels8(wideTarget, waiting);
        shadeBatch();
        if (rs.query && localPixels) rs.query->pixels.fetch_add(localPixels);
        sc.pixels += localPixels;
    }
}

} // namespace mvd3d9
