// System-memory meshes: adjacency by shared edges and in-place optimisation
// (faces grouped by attribute, face order for the vertex cache, vertices in
// first-use order, compaction).
#include "compat/d3dx9/d3dx9mesh.h"
#include "compat/d3dx9/d3dx9effect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace mvfx {
HRESULT MakeBuffer(const void* data, size_t bytes, ID3DXBuffer** out);
}

namespace {

// Marks both "no neighbour" in adjacency and "not numbered yet" in OptimizeInplace. Counts are
// capped at 2^24, so no real face or vertex index can equal it.
constexpr DWORD kNone = 0xFFFFFFFFu;
// Keeps DWORD index arithmetic from wrapping: 2^24 faces give 50,331,648 index slots, well under
// 2^32.
constexpr DWORD kMaxElements = 1u << 24;

// Indexed by the D3DDECLTYPE value. A type past the table answers 0, which D3DXCreateMesh takes as
// a reason to refuse the declaration.
UINT TypeSize(BYTE t) {
    static const UINT sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    return t < sizeof sizes / sizeof sizes[0] ? sizes[t] : 0;
}

class Mesh final : public ID3DXMesh {
public:
    // Needs a declaration ended by Stream 0xFF and a nonzero stride, both checked by
    // D3DXCreateMesh. options_ must be set before the body runs, because IndexSize() reads it.
    // Until the caller fills the buffers, each face is (0, 0, 0) with attribute 0.
    Mesh(IDirect3DDevice9* dev, DWORD faces, DWORD verts, DWORD options, const D3DVERTEXELEMENT9* decl, UINT stride)
        : dev_(dev), faces_(faces), verts_(verts), options_(options), stride_(stride) {
        dev_->AddRef();
        for (const D3DVERTEXELEMENT9* e = decl; e->Stream != 0xFF; ++e) decl_.push_back(*e);
        decl_.push_back(D3DVERTEXELEMENT9 D3DDECL_END());
        vb_.assign(size_t(verts) * stride, 0);
        ib_.assign(size_t(faces) * 3 * IndexSize(), 0);
        attr_.assign(faces, 0);
    }
    ~Mesh() { dev_->Release(); }
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // The count is copied to a local first, since no member may be read once the object has
    // deleted itself.
    ULONG Release() override {
        ULONG n = --refs_;
        if (!n) delete this;
        return n;
    }
    DWORD GetNumFaces() override { return faces_; }
    DWORD GetNumVertices() override { return verts_; }
    DWORD GetNumBytesPerVertex() override { return stride_; }
    DWORD GetOptions() override { return options_; }
    // Copies the end marker as well, so the caller needs room for up to MAXD3DDECLLENGTH elements.
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* d) override {
        if (!d) return D3DERR_INVALIDCALL;
        std::copy(decl_.begin(), decl_.end(), d);
        return D3D_OK;
    }
    HRESULT GetDevice(IDirect3DDevice9** d) override {
        if (!d) return D3DERR_INVALIDCALL;
        dev_->AddRef();
        *d = dev_;
        return D3D_OK;
    }
    // Hands out the live storage, so unlocking has nothing to write back. OptimizeInplace replaces
    // the vertex and attribute vectors, which leaves pointers taken before it stale.
    HRESULT LockVertexBuffer(DWORD, void** p) override {
        if (!p) return D3DERR_INVALIDCALL;
        *p = vb_.data();
        return D3D_OK;
    }
    HRESULT UnlockVertexBuffer() override { return D3D_OK; }
    HRESULT LockIndexBuffer(DWORD, void** p) override {
        if (!p) return D3DERR_INVALIDCALL;
        *p = ib_.data();
        return D3D_OK;
    }
    HRESULT UnlockIndexBuffer() override { return D3D_OK; }
    HRESULT LockAttributeBuffer(DWORD, DWORD** p) override {
        if (!p) return D3DERR_INVALIDCALL;
        *p = attr_.data();
        return D3D_OK;
    }
    HRESULT UnlockAttributeBuffer() override { return D3D_OK; }
    // Callers pass a null table first to learn the size. The table is empty until OptimizeInplace
    // has sorted by attribute.
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
        if (!size && !table) return D3DERR_INVALIDCALL;
        if (table) std::copy(table_.begin(), table_.end(), table);
        if (size) *size = DWORD(table_.size());
        return D3D_OK;
    }

    // Writes three entries per face, one for each edge from corner e to corner (e + 1) % 3. An
    // edge is matched by looking for another face that walks it in the opposite direction.
    HRESULT GenerateAdjacency(float epsilon, DWORD* adj) override {
        if (!adj || epsilon < 0) return D3DERR_INVALIDCALL;
        // Parents of a union-find forest. Each vertex starts as its own root, so with epsilon 0
        // only faces sharing an index are neighbours.
        std::vector<DWORD> key(verts_);
        for (DWORD v = 0; v < verts_; ++v) key[v] = v;
        if (epsilon > 0 && HasPosition()) {
            // Vertices whose positions lie within epsilon share a key; sorted by x,
            // only neighbours within epsilon in x are compared.
            std::vector<DWORD> byX(verts_);
            for (DWORD v = 0; v < verts_; ++v) byX[v] = v;
            std::sort(byX.begin(), byX.end(), [&](DWORD a, DWORD b) { return PosX(a) < PosX(b) || (PosX(a) == PosX(b) && a < b); });
            for (size_t i = 0; i < byX.size(); ++i)
                for (size_t j = i + 1; j < byX.size() && PosX(byX[j]) - PosX(byX[i]) <= epsilon; ++j) {
                    DWORD a = std::min(byX[i], byX[j]), b = std::max(byX[i], byX[j]);
                    if (Close(a, b, epsilon)) {
                        DWORD ka = Root(key, a), kb = Root(key, b);
                        // The smaller index becomes the root, so parents only ever point downwards
                        // and no cycle can form.
                        key[std::max(ka, kb)] = std::min(ka, kb);
                    }
                }
            // Flattens the forest, so that the edge lookups below can use key[v] directly.
            for (DWORD v = 0; v < verts_; ++v) key[v] = Root(key, v);
        }
        std::map<std::pair<DWORD, DWORD>, std::vector<std::pair<DWORD, int>>> edges;
        for (DWORD f = 0; f < faces_; ++f)
            for (int e = 0; e < 3; ++e) {
                DWORD a = Index(f * 3 + e), b = Index(f * 3 + (e + 1) % 3);
                // Tested before key is indexed, and before anything is written to adj.
                if (a >= verts_ || b >= verts_) return D3DXERR_INVALIDMESH;
                edges[{key[a], key[b]}].push_back({f, e});
            }
        std::fill(adj, adj + size_t(faces_) * 3, kNone);
        for (DWORD f = 0; f < faces_; ++f)
            for (int e = 0; e < 3; ++e) {
                DWORD a = key[Index(f * 3 + e)], b = key[Index(f * 3 + (e + 1) % 3)];
                // Faces (0,1,2) and (2,1,3) share an edge: the second walks 2 to 1, so looking up
                // 1 to 2 finds edge 1 of the first. That gives adj[3] = 0 and adj[1] = 1.
                auto it = edges.find({b, a});
                if (it == edges.end()) continue;
                for (auto& [g, ge] : it->second)
                    if (g != f) { adj[f * 3 + e] = g; break; }
            }
        return D3D_OK;
    }

    // Works out the face order, then the vertex order, and only then rewrites the buffers, since
    // each step reads the old contents through order and Index().
    HRESULT OptimizeInplace(DWORD flags, const DWORD*, DWORD* adjOut, DWORD* faceRemap,
                            ID3DXBuffer** vertexRemap) override {
        if (vertexRemap) *vertexRemap = nullptr;
        // Checked in full before any change, so a refused mesh is left as it was.
        for (DWORD i = 0; i < faces_ * 3; ++i)
            if (Index(i) >= verts_) return D3DXERR_INVALIDMESH;
        std::vector<DWORD> order(faces_);
        for (DWORD f = 0; f < faces_; ++f) order[f] = f;
        bool cacheOrder = flags & (D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER);
        bool attrSort = cacheOrder || (flags & D3DXMESHOPT_ATTRSORT);
        // Runs of one attribute, ascending; faces keep their order within a run unless cache-ordered.
        if (attrSort) std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) { return attr_[a] < attr_[b]; });
        std::vector<std::pair<DWORD, DWORD>> runs; // first face, count
        for (DWORD i = 0; i < faces_; ++i) {
            // Without sorting, each face gets a run of its own; those runs are not used. With
            // attributes 2, 0, 2 the order is 1, 0, 2 and the runs are {0,1} and {1,2}.
            if (i == 0 || !attrSort || attr_[order[i]] != attr_[order[i - 1]]) runs.push_back({i, 0});
            ++runs.back().second;
        }
        if (cacheOrder)
            for (auto [first, count] : runs) {
                std::vector<DWORD> run(order.begin() + first, order.begin() + first + count);
                run = CacheOrder(run);
                std::copy(run.begin(), run.end(), order.begin() + first);
            }
        // Faces in the new order; vertices numbered by first use, unreferenced ones dropped
        // when compacting (kept at the end otherwise).
        std::vector<DWORD> newOfOld(verts_, kNone), oldOfNew;
        std::vector<DWORD> idx(size_t(faces_) * 3);
        for (DWORD nf = 0; nf < faces_; ++nf)
            for (int k = 0; k < 3; ++k) {
                DWORD v = Index(order[nf] * 3 + k);
                if (newOfOld[v] == kNone) {
                    // Old indices 5, 2, 7 met in that order become 0, 1, 2, so a vertex fetch
                    // walks the buffer forwards.
                    newOfOld[v] = DWORD(oldOfNew.size());
                    oldOfNew.push_back(v);
                }
                idx[nf * 3 + k] = newOfOld[v];
            }
        bool compact = (flags & (D3DXMESHOPT_COMPACT | D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER |
                                 D3DXMESHOPT_ATTRSORT)) != 0;
        if (!compact)
            for (DWORD v = 0; v < verts_; ++v)
                if (newOfOld[v] == kNone) { newOfOld[v] = DWORD(oldOfNew.size()); oldOfNew.push_back(v); }
        std::vector<uint8_t> vb(oldOfNew.size() * stride_);
        for (size_t n = 0; n < oldOfNew.size(); ++n)
            std::memcpy(&vb[n * stride_], &vb_[size_t(oldOfNew[n]) * stride_], stride_);
        vb_ = std::move(vb);
        verts_ = DWORD(oldOfNew.size());
        // New numbers are below the old vertex count, so they still fit the index size the mesh
        // was created with.
        for (size_t i = 0; i < idx.size(); ++i) SetIndex(i, idx[i]);
        std::vector<DWORD> attr(faces_);
        for (DWORD nf = 0; nf < faces_; ++nf) attr[nf] = attr_[order[nf]];
        attr_ = std::move(attr);
        if (attrSort) {
            table_.clear();
            for (auto [first, count] : runs) {
                DWORD lo = kNone, hi = 0;
                for (size_t i = size_t(first) * 3; i < size_t(first + count) * 3; ++i) {
                    lo = std::min(lo, idx[i]);
                    hi = std::max(hi, idx[i]);
                }
                // The vertex range is the span between the lowest and highest index: indices from
                // 4 to 9 give start 4 and count 6, and may include vertices the run does not use.
                table_.push_back({attr_[first], first, count, lo, hi - lo + 1});
            }
        }
        // Entry i is the old number of the face now at position i. The vertex remap works the same
        // way round, new index to old.
        if (faceRemap) std::copy(order.begin(), order.end(), faceRemap);
        // Runs on the rewritten buffers, so the answer is in the new face numbers.
        if (adjOut) GenerateAdjacency(0, adjOut);
        if (vertexRemap) return mvfx::MakeBuffer(oldOfNew.data(), oldOfNew.size() * 4, vertexRemap);
        return D3D_OK;
    }

private:
    size_t IndexSize() const { return options_ & D3DXMESH_32BIT ? 4 : 2; }
    DWORD Index(size_t i) const {
        if (IndexSize() == 4) { DWORD v; std::memcpy(&v, &ib_[i * 4], 4); return v; }
        uint16_t v;
        std::memcpy(&v, &ib_[i * 2], 2);
        return v;
    }
    void SetIndex(size_t i, DWORD v) {
        if (IndexSize() == 4) std::memcpy(&ib_[i * 4], &v, 4);
        else { uint16_t s = uint16_t(v); std::memcpy(&ib_[i * 2], &s, 2); }
    }
    // Each step also points v at its grandparent, which keeps later walks short.
    static DWORD Root(std::vector<DWORD>& key, DWORD v) {
        while (key[v] != v) v = key[v] = key[key[v]];
        return v;
    }
    const D3DVERTEXELEMENT9* Position() const {
        for (auto& e : decl_)
            if (e.Stream == 0 && e.Usage == D3DDECLUSAGE_POSITION && e.Type == D3DDECLTYPE_FLOAT3) return &e;
        return nullptr;
    }
    bool HasPosition() const { return Position() != nullptr; }
    // Dereferences Position(), so HasPosition() must have been true.
    float PosX(DWORD v) const {
        float x;
        std::memcpy(&x, &vb_[size_t(v) * stride_ + Position()->Offset], 4);
        return x;
    }
    // Tests each axis by itself rather than the distance: with eps 0.5, points apart by 0.5 on all
    // three axes are still joined.
    bool Close(DWORD a, DWORD b, float eps) const {
        for (auto& e : decl_)
            if (e.Stream == 0 && e.Usage == D3DDECLUSAGE_POSITION && e.Type == D3DDECLTYPE_FLOAT3) {
                float pa[3], pb[3];
                std::memcpy(pa, &vb_[size_t(a) * stride_ + e.Offset], 12);
                std::memcpy(pb, &vb_[size_t(b) * stride_ + e.Offset], 12);
                return std::fabs(pa[0] - pb[0]) <= eps && std::fabs(pa[1] - pb[1]) <= eps && std::fabs(pa[2] - pb[2]) <= eps;
            }
        return false;
    }
    // Greedy order: next the unused face sharing the most vertices with a small FIFO cache.
    std::vector<DWORD> CacheOrder(const std::vector<DWORD>& faces) const {
        // A vertex already in the cache is not moved to the front, so this models first in, first
        // out rather than least recently used.
        constexpr size_t kCache = 16;
        std::vector<std::vector<DWORD>> facesOf(verts_);
        for (DWORD f : faces)
            for (int k = 0; k < 3; ++k) facesOf[Index(f * 3 + k)].push_back(f);
        std::vector<bool> done(faces_, true);
        for (DWORD f : faces) done[f] = false;
        std::vector<DWORD> cache, order;
        size_t scan = 0;
        while (order.size() < faces.size()) {
            DWORD best = kNone;
            int bestScore = -1;
            for (DWORD v : cache)
                for (DWORD f : facesOf[v]) {
                    if (done[f]) continue;
                    int score = 0;
                    for (int k = 0; k < 3; ++k)
                        score += std::find(cache.begin(), cache.end(), Index(f * 3 + k)) != cache.end();
                    if (score > bestScore) { bestScore = score; best = f; }
                }
            if (best == kNone) {
                while (done[faces[scan]]) ++scan;
                best = faces[scan];
            }
            done[best] = true;
            order.push_back(best);
            for (int k = 0; k < 3; ++k) {
                DWORD v = Index(best * 3 + k);
                if (std::find(cache.begin(), cache.end(), v) == cache.end()) {
                    cache.insert(cache.begin(), v);
                    if (cache.size() > kCache) cache.pop_back();
                }
            }
        }
        return order;
    }

    IDirect3DDevice9* dev_;
    DWORD faces_, verts_, options_;
    UINT stride_;
    std::vector<D3DVERTEXELEMENT9> decl_;
    std::vector<uint8_t> vb_, ib_;
    std::vector<DWORD> attr_;
    std::vector<D3DXATTRIBUTERANGE> table_;
    std::atomic<ULONG> refs_{1};
};

} // namespace

// Takes the furthest end of an element, not the sum of sizes, so gaps count: FLOAT3 at 0 and
// FLOAT2 at 16 give 24. A null declaration gives 0.
UINT D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* decl, DWORD stream) {
    UINT size = 0;
    for (const D3DVERTEXELEMENT9* e = decl; e && e->Stream != 0xFF; ++e)
        if (e->Stream == stream) size = std::max(size, UINT(e->Offset) + TypeSize(e->Type));
    return size;
}

HRESULT D3DXCreateMesh(DWORD faces, DWORD vertices, DWORD options, const D3DVERTEXELEMENT9* decl,
                       IDirect3DDevice9* device, ID3DXMesh** mesh) {
    if (!mesh) return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    if (!device || !decl || faces == 0 || vertices == 0 || faces > kMaxElements || vertices > kMaxElements)
        return D3DERR_INVALIDCALL;
    // 0x10000 vertices are still allowed, because their highest index, 65535, is the last that 16
    // bits can hold.
    if (!(options & D3DXMESH_32BIT) && vertices > 0x10000) return D3DERR_INVALIDCALL;
    size_t n = 0;
    for (const D3DVERTEXELEMENT9* e = decl; e->Stream != 0xFF; ++e) {
        // The length test also ends the walk over a declaration that has no end marker.
        if (++n >= MAXD3DDECLLENGTH || e->Stream != 0 || TypeSize(e->Type) == 0) return D3DERR_INVALIDCALL;
    }
    UINT stride = D3DXGetDeclVertexSize(decl, 0);
    if (stride == 0) return D3DERR_INVALIDCALL;
    *mesh = new Mesh(device, faces, vertices, options, decl, stride);
    return D3D_OK;
}

HRESULT D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* decl, DWORD* fvf) {
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = 0;
    if (!decl) return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> e;
    for (const D3DVERTEXELEMENT9* p = decl; p->Stream != 0xFF; ++p) {
        if (e.size() >= MAXD3DDECLLENGTH || p->Stream != 0 || p->Method != D3DDECLMETHOD_DEFAULT) return D3DERR_INVALIDCALL;
        e.push_back(*p);
    }
    size_t i = 0;
    UINT offset = 0;
    // Usage, index and running offset must all match, so gaps and elements out of FVF order end
    // the match. Its range test comes first, which makes the e[i] reads after it valid.
    auto next = [&](BYTE usage, BYTE index) {
        return i < e.size() && e[i].Usage == usage && e[i].UsageIndex == index && e[i].Offset == offset;
    };
    auto take = [&] { offset += TypeSize(e[i++].Type); };
    DWORD out = 0;
    if (next(D3DDECLUSAGE_POSITIONT, 0) && e[i].Type == D3DDECLTYPE_FLOAT4) {
        out = D3DFVF_XYZRHW;
        take();
    } else if (next(D3DDECLUSAGE_POSITION, 0) && e[i].Type == D3DDECLTYPE_FLOAT4) {
        out = D3DFVF_XYZW;
        take();
    } else if (next(D3DDECLUSAGE_POSITION, 0) && e[i].Type == D3DDECLTYPE_FLOAT3) {
        take();
        DWORD betas = 0;
        if (next(D3DDECLUSAGE_BLENDWEIGHT, 0) && e[i].Type <= D3DDECLTYPE_FLOAT4) {
            // FLOAT1 to FLOAT4 are the values 0 to 3, so adding 1 gives the number of weights.
            betas = DWORD(e[i].Type) + 1;
            take();
        }
        if (next(D3DDECLUSAGE_BLENDINDICES, 0) &&
            (e[i].Type == D3DDECLTYPE_UBYTE4 || e[i].Type == D3DDECLTYPE_D3DCOLOR)) {
            out |= e[i].Type == D3DDECLTYPE_UBYTE4 ? D3DFVF_LASTBETA_UBYTE4 : D3DFVF_LASTBETA_D3DCOLOR;
            ++betas;
            take();
        }
        // The XYZB codes are 2 apart: three weights give XYZB1 + 4, which is XYZB3.
        out |= betas ? DWORD(D3DFVF_XYZB1) + 2 * (betas - 1) : DWORD(D3DFVF_XYZ);
    }
    if (next(D3DDECLUSAGE_NORMAL, 0) && e[i].Type == D3DDECLTYPE_FLOAT3) { out |= D3DFVF_NORMAL; take(); }
    if (next(D3DDECLUSAGE_PSIZE, 0) && e[i].Type == D3DDECLTYPE_FLOAT1) { out |= D3DFVF_PSIZE; take(); }
    if (next(D3DDECLUSAGE_COLOR, 0) && e[i].Type == D3DDECLTYPE_D3DCOLOR) { out |= D3DFVF_DIFFUSE; take(); }
    if (next(D3DDECLUSAGE_COLOR, 1) && e[i].Type == D3DDECLTYPE_D3DCOLOR) { out |= D3DFVF_SPECULAR; take(); }
    DWORD tex = 0;
    while (tex < 8 && next(D3DDECLUSAGE_TEXCOORD, BYTE(tex)) && e[i].Type <= D3DDECLTYPE_FLOAT4) {
        static const DWORD kFormat[4] = {D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2, D3DFVF_TEXTUREFORMAT3,
                                         D3DFVF_TEXTUREFORMAT4};
        // Each texture coordinate set has two format bits, starting at bit 16: set 1 uses bits 18
        // and 19.
        out |= kFormat[e[i].Type] << (tex * 2 + 16);
        ++tex;
        take();
    }
    out |= tex << D3DFVF_TEXCOUNT_SHIFT;
    // An element left over means the declaration has no FVF equivalent; *fvf stays 0.
    if (i != e.size() || out == 0) return D3DERR_INVALIDCALL;
    *fvf = out;
    return D3D_OK;
}
