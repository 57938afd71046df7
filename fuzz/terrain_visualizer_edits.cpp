// The tool terrain visualiser over a terrain made from the input (its size,
// cell size, heights and paint), then a run of operations from the input,
// each followed by an update that settles (every asked-for cell built and
// taken, no action queued): camera jumps, edit patches over any rectangle
// with any change flags, texture layers added or removed, display flags,
// distance and ring settings, and freezing. The update is either the
// synchronous one, with the loader on its thread, or frames with the loader's
// rounds run on the calling thread between them, so that which frame takes
// which cell does not hang on the thread's timing (the thread's sleeps cut to
// a hundredth unless the input asks for them whole, and then only one
// operation follows the first update). After every update: it
// returned, or settled within a bound; each loaded cell is in the recency
// list once, watches its own rectangle and nothing else is watched; the
// observer was told a cell shown exactly when it is; and past the capacity
// only cells inside the loop rectangle stay loaded (which the capacity does
// not bound: the loop rectangle may hold more). After the visualiser is freed
// every shown cell was hidden again.
#include "engine_fuzz_device.h"
#include "fuzz_support.h"
#include "client_fuzz_support.h"

#include "client/mv/terrain/terrainloadermolder.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizermolder.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/terrain/terrainpatchrect.h"
#include "shared/mv/util/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Morvane::TerrainManagerClient;
using Morvane::TerrainPoint;
using Vis = Morvane::TerrainVisualizerMolder;

void Put32(std::string& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(char(v >> (8 * i)));
}

// A 2 x 2 A8R8G8B8 texture file.
std::string SolidDds(uint32_t argb)
{
    std::string b = "DDS ";
    Put32(b, 124);
    Put32(b, 0x1007);
    Put32(b, 2); // height
    Put32(b, 2); // width
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 1); // mip levels
    for (int i = 0; i < 11; ++i)
        Put32(b, 0);
    for (uint32_t v : {32u, 0x41u, 0u, 32u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u})
        Put32(b, v);
    Put32(b, 0x1000);
    for (int i = 0; i < 4; ++i)
        Put32(b, 0);
    for (int i = 0; i < 4; ++i)
        Put32(b, argb);
    return b;
}

const std::string& Folder()
{
    static const std::string folder = [] {
        mvfuzz::MakeBareEngineDevice();
        mvfuzz::QuietClientReports();
        Morvane::SetLogLevel(5);
        // Pieces and textures are read on the calling thread (see the client
        // terrain loader's target).
        assSetAsyncLoading(false);
        const std::string d = mvfuzz::ScratchFolder("mv_fuzz_molder");
        // The textures in a folder of their own that never changes: every
        // cell looks its missing layer texture up again, and a search of the
        // folder the pieces are written to lists it anew each time.
        static const std::string textures = d + "textures/";
        ::mkdir(textures.c_str(), 0700);
        std::atexit([] {
            for (const char* name : {"a.dds", "default.dds"})
                ::unlink((textures + name).c_str());
            ::rmdir(textures.c_str());
        });
        assSearchPaths::Instance().AddPath(textures.c_str(), ".dds");
        for (const char* kind : {".thd", ".tpc", ".tab"})
            assSearchPaths::Instance().AddPath(d.c_str(), kind);
        auto* assets = new assManager();
        assets->AddResolver(new assFileNameResolver());
        (new effVertexDeclFactory)->RegisterBuiltIns();
        new effEffectFactory();
        new effTextureFactory();
        gfxBodyMaster::RegisterKinds();
        // One layer texture and the fallback; other names are missing.
        for (const char* name : {"a.dds", "default.dds"}) {
            const std::string bytes = SolidDds(0xFF808080u);
            if (std::FILE* f = std::fopen((textures + name).c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
        }
        return d;
    }();
    return folder;
}

// The terrains, one for each size, made on first use and kept for the
// process: every input writes all of its samples and sets its own layer
// list, so nothing an input leaves is read by the next, and the pieces stay
// in the cache instead of going to files and back for every input.
class Terrains {
public:
    TerrainManagerClient* Get(uint32_t side, uint32_t pieces, const std::vector<uint8_t>& header)
    {
        std::unique_ptr<TerrainManagerClient>& slot = m_made[Id(side, pieces)];
        if (!slot && !Make(slot, Id(side, pieces), header))
            return nullptr;
        return slot.get();
    }
    // Saves the terrain's pieces and makes it anew from the header, so that
    // its pieces are read from their files as they are asked for.
    TerrainManagerClient* ReadBack(uint32_t side, uint32_t pieces, const std::vector<uint8_t>& header)
    {
        std::unique_ptr<TerrainManagerClient>& slot = m_made[Id(side, pieces)];
        if (slot)
            slot->Free();
        slot.reset();
        return Make(slot, Id(side, pieces), header) ? slot.get() : nullptr;
    }

private:
    static uint32_t Id(uint32_t side, uint32_t pieces) { return 0x2a00u | side << 2 | pieces; }
    bool Make(std::unique_ptr<TerrainManagerClient>& slot, uint32_t id, const std::vector<uint8_t>& header)
    {
        auto terrain = std::make_unique<TerrainManagerClient>(true);
        terrain->SetOutputDirectory(Folder());
        TerrainManagerClient::InitParams params;
        params.cacheLimit = 4u << 20;
        params.terrainId = id;
        if (terrain->InitializeFromHeader(header.data(), header.size(), params) != 0)
            return false;
        slot = std::move(terrain);
        return true;
    }
    std::map<uint32_t, std::unique_ptr<TerrainManagerClient>> m_made;
};

Terrains& TheTerrains()
{
    static auto* terrains = new Terrains(); // kept past exit, with the device
    return *terrains;
}

// The visualiser whose loader runs on its thread, or is left unstarted for
// Settle to run its rounds. A thread sleeps a hundredth of the times it asks
// for unless told to keep its own sleeps: idle it sleeps 25 ms, which each
// synchronous update that asks for a cell would wait out, and an input's time
// would go to sleeping.
class SteppedVis : public Vis {
public:
    SteppedVis(bool threaded, bool ownSleeps) : m_threaded(threaded), m_ownSleeps(ownSleeps) {}
    bool IsThreaded() const { return m_threaded; }

protected:
    bool StartLoader(Morvane::TerrainLoaderMolder& loader) override
    {
        if (!m_threaded)
            return true;
        if (!m_ownSleeps)
            loader.SetWaitFunction([](Morvane::TerrainLoaderMolder::Wait, int milliseconds) {
                std::this_thread::sleep_for(std::chrono::microseconds(10 * milliseconds));
            });
        return Vis::StartLoader(loader);
    }

private:
    const bool m_threaded;
    const bool m_ownSleeps;
};

// Far more frames than the largest terrain's cells and actions need at the
// per-frame budget; a visualiser still busy after them would never settle
// (and a synchronous update would not return).
constexpr int kMaxSettleFrames = 4096;

// Frames, with the loader's rounds between them, until two frames in a row
// end with nothing asked for, built or queued: the second takes no cell, so
// the cells the first took are shown. A frozen visualiser gets one frame, a
// threaded one its synchronous update.
void Settle(SteppedVis& vis, gfxView& view)
{
    if (vis.IsThreaded()) {
        vis.Update(&view, 0.0f);
        return;
    }
    Morvane::TerrainLoaderMolder* loader = vis.GetLoader();
    bool quietBefore = false;
    for (int frame = 0; frame < kMaxSettleFrames; ++frame) {
        vis.Update(&view, 0.0f);
        if (vis.TestFlag(Vis::kFlagFrozen))
            return;
        while (loader && loader->HasRequestsPending())
            if (!loader->RunOnce())
                break;
        const bool quiet = vis.GetActions().empty() &&
                           !(loader && (loader->HasRequestsPending() || loader->HasResultsAvailable()));
        if (quiet && quietBefore)
            return;
        quietBefore = quiet;
    }
    std::abort();
}

// Checks what it is told against the cells' visibility: shown only when
// hidden, hidden only when shown.
class Watcher : public Vis::Observer {
public:
    void OnCellShown(const Vis::Cell& c) override
    {
        if (!shown.insert(c.GetID()).second)
            std::abort();
    }
    void OnCellHidden(const Vis::Cell& c) override
    {
        if (!shown.erase(c.GetID()))
            std::abort();
    }
    std::set<uint32_t> shown;
};

using mvfuzz::PutF32;

Morvane::Terrain::TextureLayer Layer(uint8_t pick)
{
    static const char* kNames[4] = {"a.dds", "A.DDS", "dir/a.dds", "missing.dds"};
    Morvane::Terrain::TextureLayer layer;
    layer.SetName(std::string(1, char('k' + pick % 16)));
    layer.SetTextureName(kNames[pick % 4]);
    layer.SetScale(1.0f + float(pick % 3) * 0.005f);
    return layer;
}

// Whether the terrain's applied layers are these, as Layer makes them.
bool HasLayers(const TerrainManagerClient& terrain, const std::vector<Morvane::Terrain::TextureLayer>& list)
{
    if (terrain.GetNumTextureLayers() != int(list.size()))
        return false;
    for (size_t i = 0; i < list.size(); ++i) {
        const Morvane::Terrain::TextureLayer& had = terrain.GetTextureLayer(int(i));
        if (had.GetName() != list[i].GetName() || had.GetTextureName() != list[i].GetTextureName() ||
            had.GetScale() != list[i].GetScale())
            return false;
    }
    return true;
}

void Check(const Vis& vis, const TerrainManagerClient& terrain, const Watcher& watcher, bool steady)
{
    size_t listed = 0;
    const int32_t row = vis.GetCellsPerRow();
    int32_t loop[4];
    vis.GetLoopRect(loop);
    bool allInLoop = true;
    for (const Vis::CellNode* node = vis.GetFirstNode(); node; node = node->m_next) {
        if (++listed > vis.GetNumLoadedCells() || vis.GetNode(node->m_cellID) != node)
            std::abort();
        TerrainManagerClient::Rect watched;
        if (!terrain.GetWatchRect(node, watched))
            std::abort();
        const TerrainPoint& lo = node->m_patch.GetMinExtent();
        const TerrainPoint& hi = node->m_patch.GetMaxExtent();
        if (!(watched == TerrainManagerClient::Rect::Make(lo.x, lo.y, hi.x, hi.y)))
            std::abort();
        if (hi.x - lo.x != int32_t(vis.GetCellSize()) || hi.y - lo.y != int32_t(vis.GetCellSize()))
            std::abort(); // only full cells load
        if (node->IsPotentiallyVisible() != (watcher.shown.count(node->m_cellID) != 0))
            std::abort();
        const int32_t x = int32_t(node->m_cellID % uint32_t(row)), z = int32_t(node->m_cellID / uint32_t(row));
        allInLoop = allInLoop && x >= loop[0] && x < loop[2] && z >= loop[1] && z < loop[3];
    }
    if (listed != vis.GetNumLoadedCells() || terrain.GetNumWatches() != listed)
        std::abort();
    for (uint32_t id : watcher.shown)
        if (!vis.GetNode(id))
            std::abort();
    // Stale cells are freed while the count is at the capacity; the cells
    // of the loop rectangle stay whatever their number.
    if (steady && !(int32_t(listed) < vis.GetCapacity() || allInLoop))
        std::abort();
}

// What the input's bytes make of the terrain's samples.
struct Paint {
    int32_t side = 16, pieces = 1;
    int layers = 0;
    uint8_t slope = 0, ridge = 0, bands = 0, holes = 0;
};

// Every sample of every piece from a few bytes: planes with ridges, channels
// in bands. The harness's own arithmetic at every sample is built without
// coverage: its branches tell nothing of the code under test, and at every
// sample their counters and comparison hooks cost more than the writes.
__attribute__((no_sanitize("coverage"), flatten)) void WriteSamples(TerrainManagerClient& terrain, const Paint& paint)
{
    const int32_t side = paint.side, pieces = paint.pieces;
    const uint8_t slope = paint.slope, holes = paint.holes;
    // What a sample takes from its coordinates, worked out once here rather
    // than tested at every sample: its flags hang on (x ^ z) & 3 alone, its
    // height is a whole number from 0 to 35, and slot k holds a channel when
    // k is below the number of painted slots.
    Morvane::TerrainSampleCompressed flagged[4];
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 4; ++k)
            flagged[v].SetFlag(k, (v & (holes >> (2 * k)) & 3) == 0);
    const int painted = 1 + (paint.bands >> 2) % 4;
    int slotOn[4];
    for (int k = 0; k < 4; ++k)
        slotOn[k] = paint.layers && k < painted ? 1 : 0;
    const int channels = paint.layers ? paint.layers : 1;
    const int shiftX = 1 + paint.bands % 4, shiftZ = 1 + (paint.bands >> 4) % 4, ridgeStep = 1 + paint.ridge % 5;
    for (int p = 0; p < pieces * pieces; ++p) {
        Morvane::TerrainPiece* piece = terrain.AcquirePieceWrite(p);
        if (!piece)
            continue;
        uint32_t levels[36];
        for (int h = 0; h < 36; ++h)
            levels[h] = piece->QuantizeHeight(float(h));
        // The stored records straight away: every field is written, and
        // the game layers stay empty, as nothing here sets them.
        piece->RewriteRecords([&](const TerrainPoint& at, Morvane::TerrainSampleCompressed& s) {
            const int gx = (p % pieces) * side + at.x, gz = (p / pieces) * side + at.y;
            s = flagged[(gx ^ gz) & 3];
            const int ridged = (gx + gz) % ridgeStep ? 0 : 4;
            s.SetHeight(levels[(gx * (slope & 15) + gz * (slope >> 4)) % 32 + ridged]);
            Morvane::Terrain::TextureLayerInfo* slots = s.GetTextureLayers();
            const int band = (gx >> shiftX) + (gz >> shiftZ);
            for (int k = 0; k < 4; ++k) {
                slots[k].SetChannelID(uint8_t(slotOn[k] * (1 + (band + k) % channels)));
                slots[k].SetOpacityByte(uint8_t(37 * (gx + k) + 11 * gz));
            }
            return true;
        });
        terrain.ReleasePiece(piece);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Folder();
    if (size < 8)
        return 0;
    mvfuzz::ByteCursor in{data, data + size};
    // Pieces of 16 or 32 samples, 1 to 3 a side; cells of 31 or 63 steps.
    // Every loaded cell costs its whole build, so the terrain stays as small
    // as reaches every case: 16 samples hold no full cell, 96 hold the 3 x 3
    // cells of 31 steps that pass the smallest capacity (7), and 64 or more
    // hold a cell of 63 with partial neighbours.
    const uint8_t shape = in.Byte();
    const int32_t side = 16 << (shape % 2);
    const int32_t pieces = 1 + in.Byte() % 3;
    const int32_t n = side * pieces;
    const uint8_t cells = in.Byte();
    const uint32_t cellSize = (cells & 1) ? 63u : 31u;
    std::vector<uint8_t> header;
    for (uint32_t v : {1u, 2u, 12u, 12u})
        for (int i = 0; i < 4; ++i)
            header.push_back(uint8_t(v >> (8 * i)));
    for (float f : {0.0f, 0.0f, 0.0f, float(n - 1), 40.95f, float(n - 1), 1.0f})
        PutF32(header, f);
    for (int32_t v : {side, side, pieces, pieces})
        for (int i = 0; i < 4; ++i)
            header.push_back(uint8_t(uint32_t(v) >> (8 * i)));

    // With the first byte's high bit, and the bit below it clear, the
    // terrain of this size is saved and made anew, its pieces read back from
    // the files as they are written. A read-back saves and loads every piece
    // and costs more than the rest of an input, while what it reaches hangs
    // on little of the input: a quarter of the first byte's values ask for
    // it, not half.
    const bool readBack = (shape & 0xC0) == 0x80;
    TerrainManagerClient* made = readBack ? TheTerrains().ReadBack(uint32_t(side), uint32_t(pieces), header)
                                          : TheTerrains().Get(uint32_t(side), uint32_t(pieces), header);
    if (!made)
        return 0;
    TerrainManagerClient& terrain = *made;
    const int layers = in.Byte() % 6;
    std::vector<Morvane::Terrain::TextureLayer> list;
    for (int i = 0; i < layers; ++i)
        list.push_back(Layer(in.Byte()));
    // The list the last input left is kept when it is this one's: setting
    // it anew rewrites every sample.
    terrain.ClearPendingChanges(TerrainManagerClient::kChangeTextureLayers);
    if (!HasLayers(terrain, list)) {
        for (int i = terrain.GetNumTextureLayers(); i > 0; --i)
            terrain.RemoveTextureLayer(0);
        for (const Morvane::Terrain::TextureLayer& layer : list)
            terrain.AddTextureLayer(layer);
    }
    terrain.ApplyChanges(1, nullptr);
    // Heights and paint from a few bytes: planes with ridges, channels in
    // bands.
    Paint paint;
    paint.side = side;
    paint.pieces = pieces;
    paint.layers = layers;
    paint.slope = in.Byte();
    paint.ridge = in.Byte();
    paint.bands = in.Byte();
    paint.holes = in.Byte();
    WriteSamples(terrain, paint);

    Watcher watcher;
    {
        // The high bit of the cell size's byte: the loader on its thread;
        // with the two bits below it, sleeping as long as it asks.
        SteppedVis vis((cells & 0x80) != 0, (cells & 0x60) == 0x60);
        vis.RegisterObserver(&watcher);
        Vis::Param p;
        p.terrainMgr = &terrain;
        p.cellSize = cellSize;
        p.maxViewDistance = 16.0f + 2.0f * float(in.Byte());
        p.fadeStart = 2.0f * float(in.Byte());
        if (!vis.Initialize(p))
            return 0;
        if (vis.IsThreaded())
            vis.SetFlag(true, Vis::kFlagSynchronous);
        gfxView view;
        const float extent = float(n);
        const auto coordinate = [&](uint8_t b) { return -64.0f + (extent + 128.0f) * float(b) / 255.0f; };
        view.SetFarPlane(1.0f + 2.0f * float(in.Byte()));
        view.GetCamera().SetPosition(matVector3(coordinate(in.Byte()), 20.0f, coordinate(in.Byte())));
        Settle(vis, view);
        Check(vis, terrain, watcher, true);
        // A thread that keeps its own sleeps can make every synchronous
        // update wait out its idle sleep: such an input gets one operation
        // after the first update, not ten.
        const int ops = vis.IsThreaded() && (cells & 0x60) == 0x60 ? 1 : 10;
        for (int op = 0; op < ops && in.p < in.end; ++op) {
            switch (in.Byte() % 7) {
            case 0: // camera jump
                view.SetFarPlane(1.0f + 2.0f * float(in.Byte()));
                view.GetCamera().SetPosition(matVector3(coordinate(in.Byte()), 20.0f, coordinate(in.Byte())));
                break;
            case 1: { // an edit patch over any rectangle, with any change flags
                const auto point = [&](uint8_t b) { return int32_t(float(n + 8) * float(b) / 255.0f) - 4; };
                TerrainPoint lo(point(in.Byte()), point(in.Byte())), hi(point(in.Byte()), point(in.Byte()));
                if (lo.x > hi.x)
                    std::swap(lo.x, hi.x);
                if (lo.y > hi.y)
                    std::swap(lo.y, hi.y);
                lo.x = std::max(lo.x, 0);
                lo.y = std::max(lo.y, 0);
                hi.x = std::min(hi.x, n - 1);
                hi.y = std::min(hi.y, n - 1);
                const uint8_t height = in.Byte(), flags = in.Byte(), paint = in.Byte();
                Morvane::TerrainPatchRect patch;
                patch.SetExtents(lo, hi);
                if (lo.x <= hi.x && lo.y <= hi.y && terrain.InitializePatch(&patch)) {
                    for (int32_t z = lo.y; z <= hi.y; ++z)
                        for (int32_t x = lo.x; x <= hi.x; ++x)
                            if (Morvane::TerrainSample* s = patch.ModifySample(TerrainPoint(x, z))) {
                                s->position.y = float(height) * 0.15f;
                                s->flags[0] = (paint & 1) != 0;
                                s->flags[1] = (paint & 2) != 0;
                                s->textureLayers[1].SetChannelID(uint8_t(layers ? 1 + paint % layers : 0));
                                s->textureLayers[1].SetOpacityByte(paint);
                            }
                    terrain.ApplyPatch(&patch, flags & 0x3Fu);
                    patch.Free();
                }
                terrain.NotifyObservers(nullptr, true);
                break;
            }
            case 2: { // a texture layer added or the first removed
                const uint8_t b = in.Byte();
                if ((b & 1) && terrain.GetNumTextureLayers() > 0)
                    terrain.RemoveTextureLayer(0);
                else if (terrain.GetNumTextureLayers() < 8)
                    terrain.AddTextureLayer(Layer(b >> 1));
                // Applied now or left pending, which resolves every
                // channel to an empty layer until then.
                if (b & 2)
                    terrain.ApplyChanges(1, nullptr);
                break;
            }
            case 3: { // display flags, the last two bits of no meaning
                const uint8_t b = in.Byte();
                vis.SetDisplayFlag((b & 8) != 0, b % 6);
                break;
            }
            case 4: { // distances
                const float far = 16.0f + 2.0f * float(in.Byte());
                vis.SetSettings(far, 2.0f * float(in.Byte()));
                break;
            }
            case 5: { // rings and levels
                Morvane::TerrainMolderSettings s;
                s.stepCount = in.Byte() % 5;
                for (uint8_t& d : s.stepDistances)
                    d = in.Byte() % 24;
                std::sort(s.stepDistances, s.stepDistances + 4);
                s.flag = in.Byte() & 1;
                vis.SetMolderSettings(s);
                break;
            }
            default: { // base flags: fading, frozen
                const uint8_t b = in.Byte();
                vis.SetFlag((b & 4) != 0, (b & 1) ? Vis::kFlagFrozen : Vis::kFlagFading);
                break;
            }
            }
            const bool frozen = vis.TestFlag(Vis::kFlagFrozen);
            Settle(vis, view);
            Check(vis, terrain, watcher, !frozen);
        }
        vis.Free();
        if (terrain.GetNumWatches() != 0)
            std::abort();
    }
    if (!watcher.shown.empty())
        std::abort();
    return 0;
}
