#pragma once
// The tiled rasterizer: draws are turned into screen-space triangles, binned
// into 64x64 tiles and drawn tile by tile on all raster threads.
#include "compat/d3d9/internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace mvd3d9 {

struct ClearCmd {
    Image* targets[kMaxRenderTargets] = {};
    unsigned targetCount = 0;
    Image* depth = nullptr;
    DWORD flags = 0;
    float color[4] = {};
    float z = 1;
    DWORD stencil = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // pixel rectangle, end exclusive
};

// A copy whose every destination pixel reads the source pixel at the same
// place, queued like a draw: its part in each tile runs in that tile's order,
// after the queued work that wrote the source there and before the work that
// follows it.
struct CopyCmd {
    Image* dst = nullptr; // none when it writes outside the images
    Image* src = nullptr;
    std::function<void(int, int, int, int)> run; // pixels [x0, x1) x [y0, y1)
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;          // its rectangle, end exclusive
    // Run alone in bands (no draw queued with it): a helper joins for each this much of it.
    double helperShareUs = 500;
};

// A draw state's output merge: alpha test, depth and stencil, and each
// target's colour write, chosen when the state is added.
struct MergePlan;

struct TriSetup {
    int minX, minY, maxX, maxY; // inclusive pixel bounds, clipped
    int64_t a[3], b[3], c[3];   // edge functions at 1/256 pixel: inside when all >= 0
    float z[3], w[3];           // depth and 1/w planes: v = p0*x + p1*y + p2
    float zSlope;
    uint32_t state;
    uint32_t planes; // first float of the varying planes
    bool front;
};

// Workers sleep on a condition variable between jobs rather than spin: on a
// machine whose cores are all busy a spinning worker takes time the others
// need. The caller starts on the pieces itself and wakes workers only for the
// work it finds left; a job stays open to them only until the caller has
// taken its last piece, so the caller waits for the workers still on a piece
// they took, never for one the machine has not run yet. Only between jobs
// that the caller says follow one another (copies queued in a row) do the
// workers that helped spin a short while for the next one: a wake costs the
// waker several microseconds a worker and the worker more before it runs,
// as much as a frame-size copy takes on eight threads.
class ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    unsigned Size() const { return unsigned(workers_.size()) + 1; }
    // Runs fn(worker, piece) once for each piece in [0, pieces), handed out in
    // order to the caller (worker 0) and at most n - 1 workers (numbered from
    // 1 as they join; small jobs may get none), and returns when every piece
    // is done. Pieces must not depend on which worker draws them. A worker
    // is woken for each `helperShareUs` of work the caller's first pieces
    // say is left. With `more`, another job follows at once: the workers
    // that helped wait for it spinning, up to kSpinUs, before they sleep.
    static constexpr double kHelperShareUs = 500;
    // The share for jobs of bands that each thread does at its own speed
    // (copies, the picture at Present): about what a wake costs. Measured on
    // a 15-core machine, a notify takes the waker 6 to 10 us and the worker
    // runs 13 to 18 us after it (half the time; a tenth of wakes take over
    // 25 us), and seven wake all running about 60 us after the caller starts
    // them, whether one broadcast wakes them or each woken worker wakes the
    // next (which came out slower: a chain of wakes adds their latencies).
    static constexpr double kBandShareUs = 20;
    // Longer than the caller takes from one queued copy to the next, short
    // against what the wakes it spares cost.
    static constexpr double kSpinUs = 100;
    void Run(size_t pieces, unsigned n, const std::function<void(unsigned, size_t)>& fn,
             double helperShareUs = kHelperShareUs, bool more = false);
    // Times a worker waited spinning for the next job.
    uint64_t Spins() const { return spins_.load(std::memory_order_relaxed); }
    // Workers asleep now.
    unsigned Asleep() const { return asleep_.load(std::memory_order_relaxed); }

private:
    static constexpr double kProbeUs = 20;
    void Loop();
    void Take(unsigned worker, const std::function<void(unsigned, size_t)>& fn, size_t pieces);
    // Spins until ready() or kSpinUs have passed; whether it was ready.
    template <class F>
    bool Await(F&& ready);
    bool Open(uint64_t seen) const { return open_ && generation_ != seen && joined_ < seats_; }
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_, done_;
    const std::function<void(unsigned, size_t)>* job_ = nullptr;
    size_t pieces_ = 0;
    std::atomic<size_t> next_{0};
    unsigned seats_ = 0, joined_ = 0;
    // Changed under the lock; the caller reads it without to skip its look.
    std::atomic<unsigned> spinning_{0};
    // Changed under the lock; the caller waits for it to fall to 0 without.
    std::atomic<unsigned> running_{0};
    uint64_t generation_ = 0;
    // generation_, for spinning workers to watch without the lock.
    std::atomic<uint64_t> posted_{0};
    std::atomic<uint64_t> spins_{0};
    std::atomic<unsigned> asleep_{0};
    bool open_ = false, stop_ = false, more_ = false;
};

// Leaves new elements of trivial types unset on resize, for stores that are
// written whole right after they grow.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using PlaneStore = std::vector<float, UnsetAllocator<float>>;
using TriStore = std::vector<TriSetup, UnsetAllocator<TriSetup>>;
// Vertex-stage outputs: the stage writes each one whole.
using VertexStore = std::vector<VertexOutput, UnsetAllocator<VertexOutput>>;

// Triangles of one piece of a draw, set up on a raster thread before the
// piece is appended to the queue.
struct SetupPiece {
    TriStore tris;
    PlaneStore planes;
    uint64_t drawn = 0, merged = 0;
    int bottom = -1; // the lowest pixel row of its triangles
    void Clear() {
        tris.clear();
        planes.clear();
        drawn = merged = 0;
        bottom = -1;
    }
};

class Rasterizer {
public:
    Rasterizer();
    ~Rasterizer();
    void SetThreads(unsigned n);
    uint32_t AddState(std::unique_ptr<RasterState> s);
    // The last state added, for the next draw to reuse: none once a clear has
    // been held since, so that the next draw's state stores what it uses of it.
    const RasterState* LastState() const {
        return states_.empty() || heldSinceState_ ? nullptr : states_.back().get();
    }
    // Primitives from vertex-stage output; indices list the vertices of each
    // primitive in order (three per triangle, two per line, one per point).
    void Submit(uint32_t state, const VertexOutput* verts, const uint32_t* indices, size_t count,
                D3DPRIMITIVETYPE kind, bool pretransformed, const D3DVIEWPORT9& vp);
    // The same set-up into a piece, on any thread (the states are only read),
    // and the pieces appended in order and binned on the calling thread.
    void SetUp(SetupPiece& piece, uint32_t state, const VertexOutput* verts, const uint32_t* indices, size_t count,
               D3DPRIMITIVETYPE kind, bool pretransformed, const D3DVIEWPORT9& vp) const {
        SetupSink out{&piece.tris, &piece.planes};
        SetUp(out, state, verts, indices, count, kind, pretransformed, vp);
        piece.drawn += out.drawn;
        piece.merged += out.merged;
        piece.bottom = std::max(piece.bottom, out.bottom);
    }
    void Append(SetupPiece* pieces, size_t n) {
        SetUpDeferred();
        AppendPieces(pieces, n);
    }
    // A small list of triangles, with several raster threads: their corners
    // kept compact (screen-space ones projected now, clip-space ones as they
    // are, to be clipped later), set up on all threads at the next other
    // submission, clear or flush, in draw order. False when it cannot wait
    // (one thread, or a fill mode other than solid): the caller submits it.
    bool DeferTriangles(uint32_t state, const VertexOutput* verts, const uint32_t* indices, size_t count,
                        bool pretransformed, const D3DVIEWPORT9& vp);
    // The varyings set-up reads of a state's draws: what its pixel stages
    // interpolate, and the colours flat shading takes from the first vertex.
    unsigned LiveVaryings(uint32_t state) const;
    // Clears of a whole image are held on it (Image::held), the rest queued.
    void AddClear(const ClearCmd& c);
    // Held clears of both images are stored first, in the tiles.
    void AddCopy(CopyCmd c);
    // Whether a queued copy reads the image (in its memory as it is when the copy runs).
    bool CopyReads(const Image* image) const;
    // Memory that queued draws still read in place is kept for them until
    // they are done; the image gets other memory of the same size (its
    // contents unset), for work that writes all of it.
    void Renew(LineVector<uint8_t>& bits);
    void Flush();
    unsigned Threads() const { return threads_; }
    // Runs fn over [0, n) in pieces of `grain` on the raster threads; work of
    // one piece runs on the calling thread without a hand-off. A worker joins
    // for each `helperShareUs` of work left (ThreadPool::Run).
    template <class F>
    void Parallel(size_t n, size_t grain, F&& fn, double helperShareUs = ThreadPool::kHelperShareUs) {
        grain = std::max<size_t>(grain, 1);
        if (n == 0) return;
        if (n <= grain || threads_ <= 1) {
            fn(size_t(0), n);
            return;
        }
        auto call = [&fn](size_t b, size_t e) { fn(b, e); };
        RunPieces(n, grain, std::function<void(size_t, size_t)>(call), helperShareUs);
    }
    bool Pending() const { return !touched_.empty() || !states_.empty() || !clears_.empty() || !copies_.empty(); }
    bool Uses(const Image* image) const;   // written or read by queued work
    bool Writes(const Image* image) const; // written by queued work
    uint64_t Batch() const { return batch_; }     // number of the batch being filled
    uint64_t Completed() const { return batch_ - 1; }
    uint64_t pixelsWritten = 0, trianglesDrawn = 0, rectanglesJoined = 0;

private:
    struct ScreenVtx {
        float x, y, z, rhw;
        float v[kVaryingCount][4];
        float pointSize;
    };
    struct SetupSink {
        TriStore* tris;
        PlaneStore* planes;
        uint64_t drawn = 0;
        uint64_t merged = 0; // pairs set up as one rectangle
        int bottom = -1;     // the lowest pixel row of the triangles pushed
        // The last triangle pushed here that a following one may join into a
        // rectangle (none once it has), and its corners in 1/256 pixel.
        size_t last = SIZE_MAX;
        int64_t lastX[3] = {}, lastY[3] = {};
    };
    bool JoinRectangle(SetupSink& out, const TriSetup& t, const int64_t X[3], const int64_t Y[3]) const;
    void SetUp(SetupSink& out, uint32_t state, const VertexOutput* verts, const uint32_t* indices, size_t count,
               D3DPRIMITIVETYPE kind, bool pretransformed, const D3DVIEWPORT9& vp) const;
    void Triangle(SetupSink& out, uint32_t state, const ScreenVtx& a, const ScreenVtx& b, const ScreenVtx& c,
                  bool cull) const;
    void ClipAndDraw(SetupSink& out, uint32_t state, const VertexOutput* tri[3], const D3DVIEWPORT9& vp,
                     unsigned mask) const;
    // Varyings outside `mask` are left unset.
    ScreenVtx Project(const VertexOutput& v, const D3DVIEWPORT9& vp, bool pretransformed,
                      unsigned mask = ~0u) const;
    // `more`: another job follows at once (ThreadPool::Run).
    void RunPieces(size_t n, size_t grain, const std::function<void(size_t, size_t)>& fn, double helperShareUs,
                   bool more = false);
    void AppendPieces(SetupPiece* pieces, size_t n);
    void SetUpDeferred();
    // Deferred triangles: per run of one draw, its state, triangle count, first
    // float and the varyings kept (per corner the screen position and 1/w, or
    // the clip-space position, then each kept varying); clip-space runs keep
    // their viewport.
    struct DeferredRun {
        uint32_t state, triangles;
        size_t at;
        unsigned varyings;
        bool clip;
        D3DVIEWPORT9 vp;
    };
    std::vector<DeferredRun> deferred_;
    PlaneStore deferredFloats_;
    std::vector<SetupPiece> deferredPieces_;
    std::vector<size_t> deferredGroups_;
    void Bin(uint32_t entry, int minX, int minY, int maxX, int maxY);
    // Bins into the tile rows [row0, row1) only, noting newly used tiles in `touched`.
    void BinRows(uint32_t entry, int minX, int minY, int maxX, int maxY, int row0, int row1,
                 std::vector<unsigned>& touched);
    void DrawTile(unsigned tile, unsigned worker);
    void QueueClear(const ClearCmd& c);
    // Queues the store of the `parts` (D3DCLEAR_* flags) of a held clear of `img`.
    void StoreHeldFirst(Image* img, DWORD parts);
    bool heldSinceState_ = false;

    // Tile entries: a triangle's index, a clear's with the top bit, a copy's with the top two.
    static constexpr uint32_t kClearEntry = 0x80000000u, kCopyEntry = 0xC0000000u;
    static constexpr int kTileShift = 6;
    static constexpr int kTilesX = 128, kTilesY = 128;
    std::vector<std::unique_ptr<RasterState>> states_;
    std::vector<std::unique_ptr<MergePlan>> merges_; // one for each state
    TriStore tris_;
    PlaneStore planes_;
    std::vector<size_t> appendAt_;
    std::vector<std::vector<unsigned>> bandTouched_;
    std::vector<ClearCmd> clears_;
    std::vector<CopyCmd> copies_;
    std::vector<LineVector<uint8_t>> retired_, spare_;
    std::vector<std::vector<uint32_t>> tiles_;
    std::vector<unsigned> touched_;
    std::vector<Image*> written_;
    std::vector<const Image*> read_;
    std::unique_ptr<ThreadPool> pool_;
    unsigned threads_ = 0;
    uint64_t batch_ = 1;
    struct Scratch;
    std::vector<std::unique_ptr<Scratch>> scratch_;
};

} // namespace mvd3d9
