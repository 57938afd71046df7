/*
 * Holds a terrain's texture layers and tribble sets, loads and saves them as two tables, and tells
 * observers which samples changed. Edits to either list are only queued; ApplyChanges carries them
 * out in order, renumbers the layers and rewrites the channel numbers in the stored samples to
 * match. Patches wait in a queue of their own until Update writes them into the pieces and then
 * notifies the observers. m_dataLock guards the lists and their queues, m_changeLock the watches
 * and dirty rectangles; where both are held, m_dataLock is taken first.
 */
#include "client/mv/terrain/terrainmanagerclient.h"

#include "client/mv/terrain/terrainslotmap.h"
#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/math/matUtils.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "shared/mv/terrain/terrainpatch.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <unordered_set>

namespace Morvane {

namespace {

// Holds a lock shared for the length of a scope. The manager's rwlocks do not nest, so code that
// holds one exclusively must not call a method that takes the same one again.
class ReadLock {
public:
    explicit ReadLock(pthread_rwlock_t& lock) : m_lock(lock) { pthread_rwlock_rdlock(&m_lock); }
    ~ReadLock() { pthread_rwlock_unlock(&m_lock); }

private:
    pthread_rwlock_t& m_lock;
};

// Exclusive counterpart of ReadLock. With take false it neither locks nor unlocks, for a method
// that can also be called by someone who already holds the lock, as ApplyChanges does with
// ClearPendingChanges.
class WriteLock {
public:
    explicit WriteLock(pthread_rwlock_t& lock, bool take = true) : m_lock(lock), m_taken(take)
    {
        if (m_taken)
            pthread_rwlock_wrlock(&m_lock);
    }
    ~WriteLock()
    {
        if (m_taken)
            pthread_rwlock_unlock(&m_lock);
    }

private:
    pthread_rwlock_t& m_lock;
    bool m_taken;
};

// Bytes of a layer-data file, bounded: every read fails past the end.
class ByteReader {
public:
    // Null data counts as zero bytes whatever size says, so each read then fails before touching
    // the pointer.
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_left(data ? size : 0) {}
    size_t Left() const { return m_left; }
    // Little-endian, independent of the host: the bytes 02 01 00 00 give 258. A read that finds
    // fewer than 4 bytes fails without moving the position.
    bool U32(uint32_t& v)
    {
        if (m_left < 4)
            return false;
        v = uint32_t(m_data[0]) | uint32_t(m_data[1]) << 8 | uint32_t(m_data[2]) << 16 | uint32_t(m_data[3]) << 24;
        m_data += 4;
        m_left -= 4;
        return true;
    }
    bool F32(float& f)
    {
        uint32_t v;
        if (!U32(v))
            return false;
        std::memcpy(&f, &v, 4);
        return true;
    }
    bool U8(uint8_t& v)
    {
        if (m_left < 1)
            return false;
        v = *m_data++;
        --m_left;
        return true;
    }
    // A string ends at its zero byte, which must lie inside the data.
    bool String(std::string& out)
    {
        // The search stops at the last byte left, so an unterminated name fails instead of running
        // past the data. An empty string is valid and uses up one byte, its zero.
        const void* end = m_left ? std::memchr(m_data, 0, m_left) : nullptr;
        if (!end)
            return false;
        const size_t n = size_t(static_cast<const uint8_t*>(end) - m_data);
        out.assign(reinterpret_cast<const char*>(m_data), n);
        m_data += n + 1;
        m_left -= n + 1;
        return true;
    }
    bool Skip(size_t n)
    {
        if (m_left < n)
            return false;
        m_data += n;
        m_left -= n;
        return true;
    }
    // A count of records of at least minBytes each that the data can hold.
    bool Count(uint32_t& n, size_t minBytes) { return U32(n) && n <= m_left / minBytes; }

private:
    const uint8_t* m_data;
    size_t m_left;
};

class ByteWriter {
public:
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void U8(uint8_t v) { bytes.push_back(v); }
    // A zero byte inside s would end the string early when ByteReader::String reads it back, and
    // the reads after it would be out of step.
    void String(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
    std::vector<uint8_t> bytes;
};

// True only when the open, the write and the close all succeed. SaveLayerData clears its changed
// flag on that answer, so a failure of the close must count as well.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    stoFileOSFile file;
    if (file.OpenForReplace(path.c_str()) != 0)
        return false;
    if (file.Write(bytes.data(), uint32_t(bytes.size())) != 0)
        return false;
    return file.Close() == 0;
}

// Smallest records by version, for bounding the counts.
constexpr size_t kMinLayerRecord[4] = {0, 14, 18, 10};
// Indexed by rule version; entry 0 is unused. Version 1 is an empty name (1 byte), eight 4-byte
// values, the sway and the seed: 1 + 32 + 8 = 41. Version 2 adds two scales (49), version 3 a
// 4-byte shadow flag (53), version 4 shrinks that flag to one byte (50), and version 5 adds rate
// and amplitude (58). A new version needs its entry here as well as in ReadRule.
constexpr size_t kMinRuleRecord[6] = {0, 41, 49, 53, 50, 58};
// An empty name (1), the rule version (4) and the rule count (4).
constexpr size_t kMinSetRecord = 9;

// Reads one rule in the layout of the given version, which the caller has checked to be 1 to 5.
// Fields that a version lacks keep the values of a new TribbleLayer. On false the rule is half
// filled and the caller drops the whole set list.
bool ReadRule(ByteReader& in, uint32_t version, Terrain::TribbleLayer& rule)
{
    std::string name;
    float density, range, altLow, altHigh, slopeLow, slopeHigh;
    uint32_t alignment, rotation, sway, seed;
    if (!in.String(name) || !in.F32(density) || !in.F32(range) || !in.U32(alignment) || !in.U32(rotation) ||
        !in.F32(altLow) || !in.F32(altHigh) || !in.F32(slopeLow) || !in.F32(slopeHigh))
        return false;
    rule.SetName(name);
    rule.SetDensity(density);
    rule.SetRange(range);
    rule.SetAlignment(int(alignment));
    rule.SetRotation(int(rotation));
    rule.SetAltitudeBoundaries(altLow, altHigh);
    rule.SetSlopeBoundaries(slopeLow, slopeHigh);
    if (version >= 2) {
        float scaleMin, scaleMax;
        if (!in.F32(scaleMin) || !in.F32(scaleMax))
            return false;
        rule.SetScaleMin(scaleMin);
        rule.SetScaleMax(scaleMax);
    }
    if (!in.U32(sway) || !in.U32(seed))
        return false;
    rule.SetFlag(0, sway != 0);
    rule.SetSeed(int(seed));
    // The shadow flag takes four bytes in version 3 and one byte from version 4 on. Reading the
    // wrong width would shift every later field and rule.
    if (version == 3) {
        uint32_t shadows;
        if (!in.U32(shadows))
            return false;
        rule.SetShadows(shadows != 0);
    } else if (version >= 4) {
        uint8_t shadows;
        if (!in.U8(shadows))
            return false;
        rule.SetShadows(shadows != 0);
    }
    if (version >= 5) {
        float rate, amplitude;
        if (!in.F32(rate) || !in.F32(amplitude))
            return false;
        rule.SetSwayRate(rate);
        rule.SetSwayAmplitude(amplitude);
    }
    return true;
}

// Writes the version 5 layout, field for field in the order in which ReadRule takes it.
// SaveLayerData puts the 5 in front of each set's rules, so a change here needs a new number there
// and a new branch in ReadRule.
void WriteRule(ByteWriter& out, const Terrain::TribbleLayer& rule)
{
    out.String(rule.GetName());
    out.F32(rule.GetDensity());
    out.F32(rule.GetRange());
    out.U32(uint32_t(rule.GetAlignment()));
    out.U32(uint32_t(rule.GetRotation()));
    out.F32(rule.GetAltitudeLow());
    out.F32(rule.GetAltitudeHigh());
    out.F32(rule.GetSlopeLow());
    out.F32(rule.GetSlopeHigh());
    out.F32(rule.GetScaleMin());
    out.F32(rule.GetScaleMax());
    out.U32(rule.TestFlag(0) ? 1 : 0);
    out.U32(uint32_t(rule.GetSeed()));
    out.U8(rule.GetShadows() ? 1 : 0);
    out.F32(rule.GetSwayRate());
    out.F32(rule.GetSwayAmplitude());
}

// An asset's bytes for the time of a read; the asset is dropped afterwards.
class LayerFileBytes {
public:
    // A failed Bind leaves m_data null, so Found answers false and Size 0. The bytes belong to the
    // asset and may be used only while this object lives.
    explicit LayerFileBytes(const std::string& name) : m_id(name)
    {
        if (m_handle.Bind(m_id, nullptr, 1) >= 0)
            m_data = m_handle.Lock();
    }
    ~LayerFileBytes()
    {
        // Asked before Release, since afterwards the handle no longer tells whether there was an
        // asset to unload. The handle is let go first, and then the manager is told to unload the
        // asset.
        const bool had = m_handle.Base().IsBound();
        m_handle.Release();
        if (had && assManager::GetInstance())
            assManager::GetInstance()->UnloadAsset(m_id);
    }
    bool Found() const { return m_data != nullptr; }
    const uint8_t* Data() const { return m_data ? m_data->GetData() : nullptr; }
    size_t Size() const { return m_data && m_data->GetLength() > 0 ? size_t(m_data->GetLength()) : 0; }

private:
    assId m_id;
    assHandle<assBaseGeneric> m_handle;
    assBaseGeneric* m_data = nullptr;
};

}  // namespace

// ---- sample commands ----

namespace {

// The three predicates pick slots by channel. Channel 0 marks an empty slot and is refused by each
// of them, so no command rewrites an empty slot.
struct ChannelEQ {
    uint32_t c;
    bool operator()(uint8_t ch) const { return ch != 0 && ch == c; }
};
struct ChannelGEQ {
    uint32_t c;
    bool operator()(uint8_t ch) const { return ch != 0 && ch >= c; }
};
// Picks the two neighbouring layers of a move: with c = 2 it matches channels 2 and 3.
struct ChannelEQOrPlusOne {
    uint32_t c;
    bool operator()(uint8_t ch) const { return ch != 0 && (ch == c || ch == c + 1); }
};
struct DoNothing {
    uint32_t m;
    void operator()(Terrain::TextureLayerInfo&) const {}
};
// Makes room for an inserted layer. DoCommand inserts only into a list of at most 254 layers, so
// the highest layer channel goes from 254 to 255 and does not wrap to 0.
struct ChannelInc {
    uint32_t m;
    void operator()(Terrain::TextureLayerInfo& slot) const { slot.SetChannelID(uint8_t(slot.GetChannelID() + 1)); }
};
// Swaps channels m and m + 1. It relies on ChannelEQOrPlusOne having let through only those two:
// whatever is not m becomes m.
struct ChannelMove {
    uint32_t m;
    void operator()(Terrain::TextureLayerInfo& slot) const
    {
        slot.SetChannelID(uint8_t(slot.GetChannelID() == m ? m + 1 : m));
    }
};
// Follows a removed layer. With m = 3 a slot on channel 3 is emptied, and slots on 4 and 5 become
// 3 and 4. It must be paired with ChannelGEQ, since a channel below m would be lowered too.
struct ChannelDecNull {
    uint32_t m;
    void operator()(Terrain::TextureLayerInfo& slot) const
    {
        if (slot.GetChannelID() == m) {
            slot.SetChannelID(0);
            slot.SetOpacity(0.0f);
        } else {
            slot.SetChannelID(uint8_t(slot.GetChannelID() - 1));
        }
    }
};

}  // namespace

namespace {

// Joins a predicate and an action into one sample command. Execute asks the predicate again for
// each slot, because Test answers true as soon as one slot matches and the others must stay as
// they are.
template <class Pred, class Action>
class Command : public TerrainManagerClient::IExeTLCommand {
public:
    Command(uint32_t predicate, uint32_t action) : m_pred{predicate}, m_action{action} {}
    bool Test(const TerrainSample& sample) const override
    {
        for (const auto& slot : sample.textureLayers)
            if (m_pred(slot.GetChannelID()))
                return true;
        return false;
    }
    void Execute(TerrainSample& sample) const override
    {
        for (auto& slot : sample.textureLayers)
            if (m_pred(slot.GetChannelID()))
                m_action(slot);
    }

private:
    Pred m_pred;
    Action m_action;
};

}  // namespace

namespace {

// Merges a layer into the one below it: its opacity goes to channel m_channel - 1 and the channels
// above it move down by one. InitializePieceFunctor creates it for indices above 0 only, so
// m_channel is at least 2 and the target is never the empty channel 0.
class CommandCollapse : public TerrainManagerClient::IExeTLCommand {
public:
    explicit CommandCollapse(uint32_t channel) : m_channel(channel) { MV_REQUIRE(m_channel > 0); }
    bool Test(const TerrainSample& sample) const override
    {
        for (const auto& slot : sample.textureLayers)
            if (slot.GetChannelID() != 0 && slot.GetChannelID() >= m_channel)
                return true;
        return false;
    }
    void Execute(TerrainSample& sample) const override
    {
        // The opacity must be read before the loop, which clears the slot that holds it.
        float opacity = 0.0f;
        const bool found = sample.GetTextureLayerOpacity(uint8_t(m_channel), opacity);
        for (auto& slot : sample.textureLayers) {
            if (slot.GetChannelID() == m_channel) {
                slot.SetChannelID(0);
                slot.SetOpacity(0.0f);
            } else if (slot.GetChannelID() > m_channel) {
                slot.SetChannelID(uint8_t(slot.GetChannelID() - 1));
            }
        }
        // The target channel lies below m_channel, so the loop has not renumbered it. With
        // m_channel = 3, slots on 3 are emptied, 4 becomes 3, and the saved opacity is added to
        // channel 2. A sample without channel 3 gets no added layer, only the renumbering.
        if (found)
            sample.AddTextureLayer(uint8_t(m_channel - 1), opacity, TerrainSample::kAdd);
    }

private:
    uint32_t m_channel;
};

}  // namespace

// Runs the queued sample commands over each piece that ForEachPieceWrite hands it. While all
// commands work slot by slot it applies one precomputed channel map; otherwise each sample is
// unpacked, changed and stored again.
class TerrainManagerClient::PieceTextureLayerFunctor : public TerrainManagerBase::PieceFunctor {
public:
    PieceTextureLayerFunctor(ProgressCallback* progress, TerrainManagerClient* mgr, float start, float end)
        : m_progress(progress), m_mgr(mgr), m_value(start)
    {
        MV_REQUIRE(m_mgr);
        // Progress is shared equally between the pieces: 4 by 8 pieces from 0 to 1 give a step of
        // 1/32. With no pieces the step is 0, which avoids the division by zero.
        const float pieces = m_mgr ? float(m_mgr->GetPiecesX()) * float(m_mgr->GetPiecesZ()) : 0.0f;
        m_step = pieces > 0.0f ? (end - start) / pieces : 0.0f;
    }
    // perSlot: the command changes each slot by that slot's own channel
    // alone (every Command; not a collapse, which moves opacity between
    // slots).
    void Add(IExeTLCommand* command, bool perSlot)
    {
        // The functor owns the command from here on. One command that is not per slot switches the
        // whole run to working samples, because the commands must be applied in order to each
        // sample. The map is marked stale, as it describes the earlier commands only.
        m_commands.emplace_back(command);
        m_perSlot = m_perSlot && perSlot;
        m_mapped = false;
    }
    bool Empty() const { return m_commands.empty(); }
    bool operator()(TerrainPiece* piece) override
    {
        // Counted before the null check, so a missing piece still moves the progress on and the
        // end value is reached.
        m_value += m_step;
        if (m_progress)
            m_progress->ReportProgress(m_value, nullptr);
        if (!piece)
            return true;
        // Must come before the choice below: MapChannels can find that the commands do not fit a
        // map and clear m_perSlot.
        if (!m_mapped)
            MapChannels();
        if (m_perSlot)
            MapSamples(*piece);
        else
            RewriteSamples(*piece);
        // Bit 0x02 stands for texture layers, as in ApplyPatch. This runs while ApplyChanges holds
        // m_dataLock, and MarkDirtyArea ends in MarkDirty, which takes m_changeLock, so
        // m_changeLock must be free here.
        if (piece->IsDirty())
            m_mgr->MarkDirtyArea(matVector2(piece->GetMin().x, piece->GetMin().z),
                                 matVector2(piece->GetMax().x, piece->GetMax().z), 0x02);
        return true;
    }

private:
    // Each slot through the channel map, straight on the stored records: no
    // working sample, no call per command.
    void MapSamples(TerrainPiece& piece) const { ApplySlotMap(piece, m_map); }
    void RewriteSamples(TerrainPiece& piece) const
    {
        const int32_t width = piece.GetWidth(), height = piece.GetHeight();
        for (int32_t z = 0; z < height; ++z) {
            for (int32_t x = 0; x < width; ++x) {
                const TerrainPoint pt(x, z);
                TerrainSampleCompressed stored;
                if (!piece.GetSample(pt, &stored))
                    continue;
                // The commands look only at the texture slots, so a zero position is good enough
                // for the working sample.
                TerrainSample sample(matVector3(0.0f, 0.0f, 0.0f), stored);
                bool changed = false;
                // Each command sees what the earlier ones left. After a removal of channel 2, for
                // example, the next command finds the old channel 3 as 2, just as its index was
                // meant for the list after that removal.
                for (const auto& command : m_commands) {
                    if (!command->Test(sample))
                        continue;
                    command->Execute(sample);
                    changed = true;
                }
                if (!changed)
                    continue;
                // Only the slots change: the stored height is kept as it is.
                Terrain::TextureLayerInfo* slots = stored.GetTextureLayers();
                for (int i = 0; i < TerrainSampleCompressed::kMaxTextureLayers; ++i)
                    slots[i] = sample.textureLayers[i];
                piece.SetSample(pt, stored);
            }
        }
    }

    // A run of per-slot commands is one map from a slot's channel to its
    // new slot: each channel is put through the commands themselves, in
    // every slot of a probe sample (so each test sees only that channel),
    // at two opacities to tell a kept opacity from a set one. A command that
    // turns out to do anything else leaves the walk to the working samples.
    void MapChannels()
    {
        m_mapped = true;
        // Stops at the first channel that does not fit a map. m_perSlot is then false and the
        // half-filled map is not used. The same test skips the loop when a collapse is among the
        // commands.
        for (int ch = 0; ch < 256 && m_perSlot; ++ch) {
            Terrain::TextureLayerInfo out[2];
            bool matched[2] = {false, false};
            // Two opacities that differ show what happened to the value. If 255 and 1 come out as
            // 255 and 1, it was kept; if both come out as 0, it was set to 0. One probe alone
            // could not tell a kept 255 from a set 255.
            const uint8_t opacities[2] = {255, 1};
            for (int k = 0; k < 2; ++k) {
                TerrainSample probe;
                for (auto& slot : probe.textureLayers) {
                    slot.SetChannelID(uint8_t(ch));
                    slot.SetOpacityByte(opacities[k]);
                }
                for (const auto& command : m_commands) {
                    if (!command->Test(probe))
                        continue;
                    command->Execute(probe);
                    matched[k] = true;
                }
                // All slots of the probe went in alike, so they must come out alike. A difference
                // means that a command depends on the slot's place or on the other slots, which a
                // map by channel cannot express.
                out[k] = probe.textureLayers[0];
                for (const auto& slot : probe.textureLayers)
                    m_perSlot = m_perSlot && slot == out[k];
            }
            TerrainSlotMap::Slot& to = m_map.slots[ch];
            // For a removal of channel 3, entry 3 becomes channel 0 with opacity 0 set, entry 5
            // becomes channel 4 with its opacity kept, and entry 2 stays as it was with matched
            // false.
            to.channel = out[0].GetChannelID();
            to.matched = matched[0];
            to.keepsOpacity = out[0].GetOpacityByte() == 255 && out[1].GetOpacityByte() == 1;
            to.opacity = out[0].GetOpacityByte();
            // Both probes must agree on the match and on the new channel, and the opacity must be
            // either kept or set to one fixed value. Anything else, such as a halved opacity,
            // falls back to working samples.
            m_perSlot = m_perSlot && matched[0] == matched[1] && out[1].GetChannelID() == to.channel &&
                        (to.keepsOpacity || out[1].GetOpacityByte() == to.opacity);
        }
    }

    ProgressCallback* m_progress;
    TerrainManagerClient* m_mgr;
    std::vector<std::unique_ptr<IExeTLCommand>> m_commands;
    float m_value;
    float m_step = 0.0f;
    bool m_perSlot = true;
    bool m_mapped = false;
    // What the commands, in order, make of a slot holding a channel.
    TerrainSlotMap m_map;
};

// ---- life cycle ----

TerrainManagerClient::Observer::~Observer()
{
    // A copy, because RemoveWatch erases the manager from m_managers while this loop runs.
    const std::vector<TerrainManagerClient*> managers = m_managers;
    for (TerrainManagerClient* manager : managers)
        manager->RemoveWatch(this);
}

TerrainManagerClient::TerrainManagerClient() : TerrainManagerClient(false) {}

TerrainManagerClient::TerrainManagerClient(bool writable) : TerrainManagerBase(writable)
{
    pthread_rwlock_init(&m_dataLock, nullptr);
    pthread_rwlock_init(&m_changeLock, nullptr);
}

TerrainManagerClient::~TerrainManagerClient()
{
    // Done here as well as in Free, since queued patches alone do not make the manager count as
    // initialized and Free might then not run.
    DiscardPendingPatches();
    // Freed here: the base's saves still reach this manager's directory.
    if (IsInitialized())
        Free();
    pthread_rwlock_destroy(&m_changeLock);
    pthread_rwlock_destroy(&m_dataLock);
}

// Also true while watches or untold changes exist without a loaded terrain, so that Free can clear
// those too. It takes m_changeLock shared; a thread that holds that lock exclusively must not call
// it.
bool TerrainManagerClient::IsInitialized() const
{
    if (TerrainManagerBase::IsInitialized())
        return true;
    ReadLock guard(m_changeLock);
    return !m_watches.empty() || !m_dirty.empty();
}

// A base that is already initialized is kept and only the layer data is read again. The result is
// 0 on success, otherwise the base's code or that of LoadLayerData.
int TerrainManagerClient::Initialize(const InitParams& params)
{
    int result = 0;
    if (!TerrainManagerBase::IsInitialized())
        result = TerrainManagerBase::Initialize(params);
    if (result != 0)
        return result;
    {
        // Released before UpdateTexLayerData, which reaches queries and ApplyChanges that take
        // m_dataLock themselves.
        WriteLock guard(m_dataLock);
        result = LoadLayerData();
        // The file holds no channel numbers: a layer's channel follows from its place in the list.
        RenumberChannels(0);
    }
    if (result == 0 && m_texLayerVersion != 3)
        result = UpdateTexLayerData(m_texLayerVersion, params);
    // A terrain whose layer data cannot be read does not stay half loaded: the base is freed along
    // with the lists.
    if (result != 0 && IsInitialized())
        Free();
    return result;
}

void TerrainManagerClient::Free()
{
    MV_REQUIRE(IsInitialized());
    WriteLock data(m_dataLock);
    {
        // The inner scope gives m_changeLock back before the end of the method, where
        // IsInitialized takes it again. Each observer forgets this manager here, so its destructor
        // will not call RemoveWatch on a manager that may be gone.
        WriteLock change(m_changeLock);
        for (const Watch& watch : m_watches) {
            auto& list = watch.observer->m_managers;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        m_watches.clear();
        m_dirty.clear();
    }
    // Queued patches belong to this terrain: never written into the next one.
    DiscardPendingPatches();
    m_pendingLayers.clear();
    m_pendingSets.clear();
    m_tribbleSets.clear();
    m_layers.clear();
    m_texLayersChanged = m_tribbleSetsChanged = false;
    if (TerrainManagerBase::IsInitialized())
        TerrainManagerBase::Free();
    MV_ENSURE(!IsInitialized());
}

// ---- queries ----

int TerrainManagerClient::GetNumTextureLayers() const
{
    ReadLock guard(m_dataLock);
    return int(m_layers.size());
}

int TerrainManagerClient::GetNumTribbleSets() const
{
    ReadLock guard(m_dataLock);
    return int(m_tribbleSets.size());
}

bool TerrainManagerClient::IsValidTextureLayer(int index) const
{
    ReadLock guard(m_dataLock);
    return IsValidIndex(index);
}

uint8_t TerrainManagerClient::GetChannelFromIndex(int index)
{
    // Index 0 becomes channel 1 and index 254 channel 255. Channel 0 is kept for an empty slot,
    // and a channel must fit in one byte, hence the limit of 255 layers.
    MV_REQUIRE((index >= 0) && (index < 255));
    return uint8_t(index + 1);
}

// The reference points into m_layers and the lock ends with the call, so use it only while no
// other thread can apply changes or free the terrain. CopyTextureLayer makes its copy under the
// lock instead. A bad index gets an empty static layer.
const Terrain::TextureLayer& TerrainManagerClient::GetTextureLayer(int index) const
{
    // IsValidTextureLayer takes m_dataLock itself, so it is asked before the guard and the index
    // is tested again under it.
    MV_REQUIRE(IsValidTextureLayer(index));
    ReadLock guard(m_dataLock);
    static const Terrain::TextureLayer kNone;
    if (!IsValidIndex(index))
        return kNone;
    const Terrain::TextureLayer& layer = m_layers[size_t(index)];
    MV_ENSURE(layer.GetChannelID() == index + 1);
    return layer;
}

bool TerrainManagerClient::CopyTextureLayer(int index, Terrain::TextureLayer& out) const
{
    ReadLock guard(m_dataLock);
    if (!IsValidIndex(index))
        return false;
    out = m_layers[size_t(index)];
    return true;
}

// Ignores case and returns the first match, or -1. Tribble set names, by contrast, are compared
// exactly in FindTribbleSet.
int TerrainManagerClient::GetTextureLayerIndexByName(const std::string& name) const
{
    MV_REQUIRE(IsInitialized());
    ReadLock guard(m_dataLock);
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (strcasecmp(m_layers[i].GetName().c_str(), name.c_str()) == 0)
            return int(i);
    return -1;
}

int TerrainManagerClient::GetTextureLayerIndexByChannel(uint8_t channel) const
{
    MV_REQUIRE(IsInitialized());
    ReadLock guard(m_dataLock);
    // An empty slot's channel 0 and a channel past the list both answer -1. With 4 layers, channel
    // 4 gives index 3 and channel 5 gives -1.
    if (channel == 0 || channel > m_layers.size())
        return -1;
    MV_ENSURE(m_layers[channel - 1].GetChannelID() == channel);
    return channel - 1;
}

void TerrainManagerClient::GetTribbleSet(int index, Terrain::TribbleSet& out) const
{
    ReadLock guard(m_dataLock);
    MV_REQUIRE(index >= 0 && index < int(m_tribbleSets.size()));
    // A bad index leaves out as the caller passed it, unlike GetTribbleSetByName, which resets out
    // to an empty set when the name is unknown.
    if (index >= 0 && index < int(m_tribbleSets.size()))
        out = m_tribbleSets[size_t(index)];
}

int TerrainManagerClient::FindTribbleSet(const std::string& name) const
{
    ReadLock guard(m_dataLock);
    for (size_t i = 0; i < m_tribbleSets.size(); ++i)
        if (m_tribbleSets[i].GetName() == name)
            return int(i);
    return -1;
}

void TerrainManagerClient::GetTribbleSetByName(Terrain::TribbleSet& out, const std::string& name) const
{
    ReadLock guard(m_dataLock);
    for (const auto& set : m_tribbleSets) {
        if (set.GetName() == name) {
            out = set;
            return;
        }
    }
    out = Terrain::TribbleSet();
}

bool TerrainManagerClient::HasPendingTextureLayerChanges() const
{
    ReadLock guard(m_dataLock);
    return !m_pendingLayers.empty();
}

bool TerrainManagerClient::HasPendingTribbleSetChanges() const
{
    ReadLock guard(m_dataLock);
    return !m_pendingSets.empty();
}

bool TerrainManagerClient::TextureLayersChanged() const
{
    ReadLock guard(m_dataLock);
    return m_texLayersChanged;
}

bool TerrainManagerClient::TribbleSetsChanged() const
{
    ReadLock guard(m_dataLock);
    return m_tribbleSetsChanged;
}

// ---- names ----

void TerrainManagerClient::SetOutputDirectory(const std::string& path)
{
    // An empty path switches the directory off, and the save then uses the bare file name.
    // Otherwise the path ends in a separator, so that names can simply be appended: maps becomes
    // maps/.
    m_directory.clear();
    if (path.empty())
        return;
    m_directory = path;
    if (m_directory.back() != '/' && m_directory.back() != '\\')
        m_directory.push_back('/');
}

bool TerrainManagerClient::GetOutputDirectory(std::string& out)
{
    out = m_directory;
    return !m_directory.empty();
}

// Serves both as the asset name in LoadLayerData and as the file name in GetTexLayFilename, so a
// saved table is found under the same name.
std::string TerrainManagerClient::GetTexLayId() const
{
    MV_REQUIRE(TerrainManagerBase::IsInitialized());
    return FilePrefix(GetTerrainId()) + "texlayers.tab";
}

std::string TerrainManagerClient::GetTribbleSetId() const
{
    MV_REQUIRE(TerrainManagerBase::IsInitialized());
    return FilePrefix(GetTerrainId()) + "tribbleset.tab";
}

std::string TerrainManagerClient::GetTexLayFilename()
{
    std::string dir;
    return GetOutputDirectory(dir) ? dir + GetTexLayId() : GetTexLayId();
}

std::string TerrainManagerClient::GetTribbleSetFilename()
{
    std::string dir;
    return GetOutputDirectory(dir) ? dir + GetTribbleSetId() : GetTribbleSetId();
}

// ---- queued changes ----

bool TerrainManagerClient::QueueLayerChange(int kind, int index, const Terrain::TextureLayer& layer)
{
    // The kinds are 0 add, 1 set, 2 insert, 3 move down, 4 move up, 5 remove and 6 collapse, and
    // DoCommand and InitializePieceFunctor must agree on them. Nothing is checked here: true means
    // queued, not applied. An index refers to the list as the changes queued before it will leave
    // it.
    WriteLock guard(m_dataLock);
    TextureLayerChange change;
    change.kind = kind;
    change.index = index;
    change.layer = layer;
    m_pendingLayers.push_back(change);
    return true;
}

bool TerrainManagerClient::QueueSetChange(int kind, const Terrain::TribbleSet& set)
{
    // The kinds are 0 add, 1 replace and 2 remove. Sets are matched by name when the change is
    // applied, so no index is needed.
    WriteLock guard(m_dataLock);
    TribbleSetChange change;
    change.kind = kind;
    change.set = set;
    m_pendingSets.push_back(change);
    return true;
}

bool TerrainManagerClient::AddTextureLayer(const Terrain::TextureLayer& layer)
{
    return QueueLayerChange(0, 0, layer);
}
bool TerrainManagerClient::SetTextureLayer(int index, const Terrain::TextureLayer& layer)
{
    return QueueLayerChange(1, index, layer);
}
bool TerrainManagerClient::InsertTextureLayer(int index, const Terrain::TextureLayer& layer)
{
    return QueueLayerChange(2, index, layer);
}
bool TerrainManagerClient::MoveTextureLayerDown(int index)
{
    return QueueLayerChange(3, index, Terrain::TextureLayer());
}
bool TerrainManagerClient::MoveTextureLayerUp(int index)
{
    return QueueLayerChange(4, index, Terrain::TextureLayer());
}
bool TerrainManagerClient::RemoveTextureLayer(int index)
{
    return QueueLayerChange(5, index, Terrain::TextureLayer());
}
bool TerrainManagerClient::CollapseTextureLayer(int index)
{
    return QueueLayerChange(6, index, Terrain::TextureLayer());
}
bool TerrainManagerClient::AddTribbleSet(const Terrain::TribbleSet& set)
{
    return QueueSetChange(0, set);
}
bool TerrainManagerClient::SetTribbleSet(const Terrain::TribbleSet& set)
{
    return QueueSetChange(1, set);
}
bool TerrainManagerClient::RemoveTribbleSet(const std::string& name)
{
    // Only the name matters for a removal; the rest of the set stays empty.
    Terrain::TribbleSet set;
    set.SetName(name);
    return QueueSetChange(2, set);
}

// takeLock is false when the caller already holds m_dataLock exclusively; taking it a second time
// in the same thread would not work.
void TerrainManagerClient::ClearPendingChanges(uint32_t flags, bool takeLock)
{
    WriteLock guard(m_dataLock, takeLock);
    if (flags & kChangeTextureLayers)
        m_pendingLayers.clear();
    if (flags & kChangeTribbleSets)
        m_pendingSets.clear();
}

// Restores the rule that layer i has channel i + 1, from start to the end of the list. Callers
// pass the first place that changed, since the layers before it kept theirs.
void TerrainManagerClient::RenumberChannels(int start)
{
    for (int i = start < 0 ? 0 : start; i < int(m_layers.size()) && i < kMaxTextureLayers; ++i)
        m_layers[size_t(i)].SetChannelID(GetChannelFromIndex(i));
}

// Applies one change to the layer list. Changes that cannot be applied
// (a full list, a bad index) are reported and answer false, and then no
// sample is rewritten for them, so no sample ever names a shifted channel.
bool TerrainManagerClient::DoCommand(TextureLayerChange& change)
{
    // Called with m_dataLock held exclusively. The change is not const because one case rewrites
    // its kind, and ApplyChanges copies the change to its applied list after the call, so the
    // samples follow the rewritten kind.
    const int i = change.index;
    switch (change.kind) {
    case 0:
        MV_REQUIRE(m_layers.size() < 255);
        if (m_layers.size() >= 255)
            return false;
        m_layers.push_back(change.layer);
        RenumberChannels(int(m_layers.size()) - 1);
        return true;
    case 1:
        MV_REQUIRE(IsValidIndex(i));
        if (!IsValidIndex(i))
            return false;
        m_layers[size_t(i)] = change.layer;
        RenumberChannels(i);
        return true;
    case 2: {
        MV_REQUIRE(m_layers.size() < 255);
        MV_REQUIRE(i == -1 || (i >= 0 && i <= int(m_layers.size())));
        if (m_layers.size() >= 255 || !(i == -1 || (i >= 0 && i <= int(m_layers.size()))))
            return false;
        // Index -1 means the end of the list. Inserting at 1 into A, B, C gives A, the new layer,
        // B, C, so B goes from channel 2 to 3 and C from 3 to 4.
        const int at = i == -1 ? int(m_layers.size()) : i;
        m_layers.insert(m_layers.begin() + at, change.layer);
        RenumberChannels(at);
        return true;
    }
    case 3:
        MV_REQUIRE(IsValidIndex(i) && IsValidIndex(i + 1));
        if (!IsValidIndex(i) || !IsValidIndex(i + 1))
            return false;
        // Both swapped layers brought their old channel along, so the renumbering has to start at
        // the lower of the two.
        std::swap(m_layers[size_t(i)], m_layers[size_t(i + 1)]);
        RenumberChannels(i);
        return true;
    case 4:
        MV_REQUIRE(IsValidIndex(i) && IsValidIndex(i - 1));
        if (!IsValidIndex(i) || !IsValidIndex(i - 1))
            return false;
        std::swap(m_layers[size_t(i - 1)], m_layers[size_t(i)]);
        RenumberChannels(i - 1);
        return true;
    case 6:
        // The bottom layer has nothing to merge into: it is removed.
        if (i == 0)
            change.kind = 5;
        [[fallthrough]];
    case 5:
        MV_REQUIRE(IsValidIndex(i));
        if (!IsValidIndex(i))
            return false;
        // The list only loses the layer here; where a collapse moves its opacity to is decided
        // later, sample by sample.
        m_layers.erase(m_layers.begin() + i);
        RenumberChannels(i);
        return true;
    default:
        MV_ENSURE(0);
        return false;
    }
}

void TerrainManagerClient::InitializePieceFunctor(const std::vector<TextureLayerChange>& changes,
                                                  PieceTextureLayerFunctor& functor)
{
    // Turns the changes that were applied into sample commands in the same order, so that samples
    // and list go through the same steps. An added layer shifts no channel and needs no command.
    for (const TextureLayerChange& change : changes) {
        const int i = change.index;
        switch (change.kind) {
        case 1:
            // A replaced layer keeps its channel, so the slots stay as they are, but they still
            // count as matched.
            functor.Add(new Command<ChannelEQ, DoNothing>(GetChannelFromIndex(i), 0), true);
            break;
        case 2:
            // An append through -1 shifts no existing layer. For index 1 channels 2 and up each
            // rise by one.
            if (i != -1)
                functor.Add(new Command<ChannelGEQ, ChannelInc>(GetChannelFromIndex(i), 0), true);
            break;
        case 3:
            // Moving index 1 down swaps it with index 2, that is, channels 2 and 3, so the lower
            // channel is i + 1.
            functor.Add(new Command<ChannelEQOrPlusOne, ChannelMove>(GetChannelFromIndex(i), GetChannelFromIndex(i)), true);
            break;
        case 4:
            // Moving index i up swaps it with i - 1, whose channel is i. For index 2 these are
            // channels 2 and 3, so i is passed as it is, without GetChannelFromIndex.
            functor.Add(new Command<ChannelEQOrPlusOne, ChannelMove>(uint32_t(i), uint32_t(i)), true);
            break;
        case 5:
            functor.Add(new Command<ChannelGEQ, ChannelDecNull>(GetChannelFromIndex(i), GetChannelFromIndex(i)), true);
            break;
        case 6:
            // A collapse of index 0 has already become a removal in DoCommand. The false keeps the
            // whole run off the channel map, since opacity moves between slots.
            if (i > 0)
                functor.Add(new CommandCollapse(GetChannelFromIndex(i)), false);
            break;
        default:
            break;
        }
    }
}

void TerrainManagerClient::ApplyChanges(uint32_t flags, ProgressCallback* progress)
{
    {
        // Held over both the list change and the walk over the pieces, so no reader of the lists
        // sees new layers while the samples still carry old channels.
        WriteLock data(m_dataLock);
        // Changes made before this call are told first, under the old numbering. Observers are
        // called here with m_dataLock held exclusively, so OnTerrainChanged must not use a query
        // that takes it.
        NotifyObservers(nullptr, true);
        if ((flags & kChangeTextureLayers) && !m_pendingLayers.empty()) {
            m_texLayersChanged = true;
            // Refused changes are left out here but are cleared from the queue below all the same,
            // so they are not tried again on the next call.
            std::vector<TextureLayerChange> applied;
            for (TextureLayerChange& change : m_pendingLayers)
                if (DoCommand(change))
                    applied.push_back(change);
            PieceTextureLayerFunctor functor(progress, this, 0.0f, 1.0f);
            InitializePieceFunctor(applied, functor);
            if (!functor.Empty())
                ForEachPieceWrite(functor);
        }
        if ((flags & kChangeTribbleSets) && !m_pendingSets.empty()) {
            m_tribbleSetsChanged = true;
            for (const TribbleSetChange& change : m_pendingSets) {
                // An add whose name exists, and a set or remove whose name does not, change
                // nothing. Each lookup sees the earlier changes, so removing and then adding the
                // same name replaces the set.
                auto it = std::find_if(m_tribbleSets.begin(), m_tribbleSets.end(),
                                       [&](const Terrain::TribbleSet& s) { return s.GetName() == change.set.GetName(); });
                if (change.kind == 0 && it == m_tribbleSets.end())
                    m_tribbleSets.push_back(change.set);
                else if (change.kind == 1 && it != m_tribbleSets.end())
                    *it = change.set;
                else if (change.kind == 2 && it != m_tribbleSets.end())
                    m_tribbleSets.erase(it);
            }
        }
        ClearPendingChanges(flags, false);
    }
    if (progress)
        progress->ShowStatus("Terrain Samples Updated.");
    // Tells the changes that the walk over the pieces marked, now without m_dataLock, so observers
    // may read the layers.
    NotifyObservers(progress, true);
    if (progress)
        progress->ReportProgress(1.0f, nullptr);
}

// ---- change tracking ----

void TerrainManagerClient::MarkDirty(const Rect& rect, uint32_t flags)
{
    // Both corners belong to the rectangle: a single sample is marked with equal corners, as
    // SetSample does.
    MV_REQUIRE(rect.first.x <= rect.second.x);
    MV_REQUIRE(rect.first.z <= rect.second.z);
    WriteLock guard(m_changeLock);
    Change change;
    change.rect = rect;
    change.flags = flags;
    m_dirty.push_back(change);
}

// Takes an area in world units, where y of a matVector2 is the world's z, and marks the samples
// around it. Does nothing without a loaded terrain.
void TerrainManagerClient::MarkDirtyArea(const matVector2& minimum, const matVector2& maximum, uint32_t flags)
{
    if (!TerrainManagerBase::IsInitialized())
        return;
    auto clampXZ = [this](matVector2 p) {
        const matVector3& lo = GetMin();
        const matVector3& hi = GetMax();
        p.x = p.x < lo.x ? lo.x : (p.x > hi.x ? hi.x : p.x);
        p.y = p.y < lo.z ? lo.z : (p.y > hi.z ? hi.z : p.y);
        MV_ENSURE(IsInRange(p));
        return p;
    };
    const TerrainPoint a = GetSampleFloor(clampXZ(minimum));
    TerrainPoint b = GetSampleFloor(clampXZ(maximum));
    // The floor of the maximum can lie before it, so the next sample is taken in too: a maximum
    // between samples 7 and 8 marks up to 8. At the last sample the added one would leave the
    // grid, hence the clamping afterwards.
    b.x += 1;
    b.y += 1;
    TerrainPoint lo = a, hi = b;
    ClampToRange(lo);
    ClampToRange(hi);
    MarkDirty(Rect::Make(lo.x, lo.y, hi.x, hi.y), flags);
}

void TerrainManagerClient::SetWatch(Observer* obs, const Rect& rect, bool notifyEach)
{
    MV_REQUIRE(obs);
    MV_REQUIRE(rect.first.x <= rect.second.x);
    MV_REQUIRE(rect.first.z <= rect.second.z);
    if (!obs)
        return;
    WriteLock guard(m_changeLock);
    // An observer has at most one watch in a manager. A second call replaces the rectangle and the
    // mode instead of adding another, and RemoveWatchLocked counts on that when it stops at the
    // first hit.
    for (Watch& watch : m_watches) {
        if (watch.observer == obs) {
            watch.rect = rect;
            watch.notifyEach = notifyEach;
            return;
        }
    }
    // Watch and observer know each other: this entry lets the observer's destructor remove the
    // watch, so that no notification goes to a destroyed observer.
    if (std::find(obs->m_managers.begin(), obs->m_managers.end(), this) == obs->m_managers.end())
        obs->m_managers.push_back(this);
    Watch watch;
    watch.observer = obs;
    watch.rect = rect;
    watch.notifyEach = notifyEach;
    m_watches.push_back(watch);
}

// Needs m_changeLock held exclusively by the caller. It returns right after the erase, which makes
// the iterator invalid.
void TerrainManagerClient::RemoveWatchLocked(Observer* obs)
{
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        if (it->observer == obs) {
            auto& list = obs->m_managers;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
            m_watches.erase(it);
            return;
        }
    }
}

void TerrainManagerClient::RemoveWatch(Observer* obs)
{
    WriteLock guard(m_changeLock);
    RemoveWatchLocked(obs);
}

size_t TerrainManagerClient::GetNumWatches() const
{
    ReadLock guard(m_changeLock);
    return m_watches.size();
}

bool TerrainManagerClient::GetWatchRect(const Observer* obs, Rect& out) const
{
    ReadLock guard(m_changeLock);
    for (const Watch& watch : m_watches)
        if (watch.observer == obs) {
            out = watch.rect;
            return true;
        }
    return false;
}

void TerrainManagerClient::NotifyObservers(ProgressCallback* progress, bool takeLock)
{
    // Held through the callbacks as well, so OnTerrainChanged must not call SetWatch, RemoveWatch,
    // MarkDirty or anything else that takes m_changeLock.
    WriteLock guard(m_changeLock, takeLock);
    if (m_dirty.empty())
        return;
    struct Notification {
        Observer* observer;
        Watch watch;
        Change change;
    };
    std::vector<Notification> notes;
    for (const Watch& watch : m_watches) {
        for (const Change& dirty : m_dirty) {
            const Rect& a = watch.rect;
            const Rect& b = dirty.rect;
            // The corners are inclusive, so rectangles that share just an edge still overlap: 0 to
            // 10 and 10 to 20 meet at 10.
            if (a.second.x < b.first.x || b.second.x < a.first.x || a.second.z < b.first.z || b.second.z < a.first.z)
                continue;
            // Without notifyEach an observer hears once per call, with the first change that
            // overlaps its watch. The rectangle it gets covers that change alone, not the later
            // ones.
            if (!watch.notifyEach) {
                bool heard = false;
                for (const Notification& n : notes)
                    heard = heard || n.observer == watch.observer;
                if (heard)
                    continue;
            }
            Notification n{watch.observer, watch, {}};
            // The observer gets the part inside its watch: a watch over 0 to 10 and a change over
            // 8 to 20 give 8 to 10.
            n.change.rect = Rect::Make(std::max(a.first.x, b.first.x), std::max(a.first.z, b.first.z),
                                       std::min(a.second.x, b.second.x), std::min(a.second.z, b.second.z));
            n.change.flags = dirty.flags;
            notes.push_back(n);
        }
    }
    const float step = notes.empty() ? 0.0f : 1.0f / float(notes.size());
    float value = 0.0f;
    for (const Notification& n : notes) {
        n.observer->OnTerrainChanged(this, n.watch, n.change);
        if (progress) {
            value += step;
            progress->ReportProgress(value, "Notifying Observers of Changes");
        }
    }
    // Changes that no watch overlaps are dropped here too; a watch set later does not hear of
    // them.
    m_dirty.clear();
}

void TerrainManagerClient::Update()
{
    // Patches go first, so the changes they mark are told in the same call.
    ProcessPendingPatches();
    NotifyObservers(nullptr, true);
}

void TerrainManagerClient::QueuePatch(TerrainPatch* patch, uint32_t flags)
{
    MV_REQUIRE(patch);
    if (!patch)
        return;
    // The queue owns the patch from here on, and ProcessPendingPatches or DiscardPendingPatches
    // deletes it. It has its own mutex, so queuing a patch does not wait for m_dataLock or
    // m_changeLock.
    std::lock_guard<std::mutex> guard(m_patchQueueMutex);
    m_pendingPatches.push_back({patch, flags});
}

void TerrainManagerClient::ProcessPendingPatches()
{
    std::vector<PendingPatch> pending;
    {
        // Swapped out so that the mutex is free while the patches are applied. A patch queued in
        // the meantime waits for the next call.
        std::lock_guard<std::mutex> guard(m_patchQueueMutex);
        pending.swap(m_pendingPatches);
    }
    for (PendingPatch& p : pending) {
        ApplyPatch(p.patch, p.flags);
        delete p.patch;
    }
}

void TerrainManagerClient::DiscardPendingPatches()
{
    std::vector<PendingPatch> pending;
    {
        std::lock_guard<std::mutex> guard(m_patchQueueMutex);
        pending.swap(m_pendingPatches);
    }
    for (PendingPatch& p : pending)
        delete p.patch;
}

// Writes the patch's samples into the pieces, taking over only the parts that flags names, and
// marks their bounding rectangle once at the end. The patch stays the caller's.
void TerrainManagerClient::ApplyPatch(TerrainPatch* patch, uint32_t flags)
{
    MV_REQUIRE(patch);
    if (!patch || !TerrainManagerBase::IsInitialized())
        return;
    const int32_t n = patch->GetNumDirtySamples();
    if (n <= 0)
        return;
    // The bounds start inside out, with lo past the last sample and hi at the first, so the first
    // written sample sets both. They mean nothing until wrote is true.
    TerrainPoint lo = GetSampleFloor(matVector2(GetMax().x, GetMax().z));
    lo.x += 1;
    lo.y += 1;
    TerrainPoint hi = GetSampleFloor(matVector2(GetMin().x, GetMin().z));
    bool wrote = false;
    TerrainPiece* held = nullptr;
    int32_t heldId = -1;
    for (int32_t i = 0; i < n; ++i) {
        TerrainSample dirty;
        if (!patch->GetDirtySample(i, dirty) || !IsInRange(dirty.position))
            continue;
        const TerrainPoint p = GetSampleNearest(matVector2(dirty.position.x, dirty.position.z));
        // A box edge past the last sample rounds outside the grid, where the
        // piece id would name a neighbouring piece.
        if (!IsValidSample(p))
            continue;
        const int32_t id = GetPieceId(p);
        // The piece is kept while successive samples fall in it and is exchanged when the id
        // changes, which saves an acquire and a release for each sample.
        if (!held || id != heldId) {
            ReleasePiece(held);
            held = AcquirePieceWrite(id);
            heldId = id;
        }
        if (!held)
            continue;
        const TerrainPoint local = GetLocalPoint(p);
        // The stored sample is read first so that the parts flags leaves out go back unchanged.
        TerrainSample current;
        if (!held->GetSample(local, &current))
            continue;
        if (flags & 0x01)
            current.position.y = dirty.position.y;
        if (flags & 0x02)
            for (int t = 0; t < TerrainSampleCompressed::kMaxTextureLayers; ++t)
                current.textureLayers[t] = dirty.textureLayers[t];
        if (flags & 0x04)
            for (int g = 0; g < TerrainSampleCompressed::kMaxGameLayers; ++g)
                current.gameLayers[g] = dirty.gameLayers[g];
        // Must come before the next two tests: 0x08 spreads flags[0] over the first three entries,
        // and 0x10 and 0x20 then set entries 1 and 2 on their own. With 0x18, entries 0 and 2 take
        // dirty.flags[0] and entry 1 takes dirty.flags[1].
        if (flags & 0x08)
            current.flags[0] = current.flags[1] = current.flags[2] = dirty.flags[0];
        if (flags & 0x10)
            current.flags[1] = dirty.flags[1];
        if (flags & 0x20)
            current.flags[2] = dirty.flags[2];
        if (flags & 0x40)
            current.flags[3] = dirty.flags[3];
        held->SetSample(local, current);
        lo.x = std::min(lo.x, p.x);
        lo.y = std::min(lo.y, p.y);
        hi.x = std::max(hi.x, p.x);
        hi.y = std::max(hi.y, p.y);
        wrote = true;
    }
    ReleasePiece(held);
    if (wrote)
        MarkDirty(Rect::Make(lo.x, lo.y, hi.x, hi.y), flags);
}

void TerrainManagerClient::SetSample(const TerrainPoint& pt, const TerrainSample& sample)
{
    if (!TerrainManagerBase::IsInitialized() || !IsValidSample(pt))
        return;
    TerrainPiece* piece = AcquirePieceWrite(GetPieceId(pt));
    if (!piece)
        return;
    piece->SetSample(GetLocalPoint(pt), sample);
    ReleasePiece(piece);
    // 127 is bits 0x01 to 0x40 together, the seven that ApplyPatch knows, since the whole sample
    // was replaced.
    MarkDirty(Rect::Make(pt.x, pt.y, pt.x, pt.y), 127);
}

// ---- layer-data files ----

bool TerrainManagerClient::InitializeTexFromStream(uint32_t version, const uint8_t* data, size_t size)
{
    // data starts after the version number. The check also keeps the index into kMinLayerRecord
    // inside the table.
    if (version < 1 || version > 3)
        return false;
    ByteReader in(data, size);
    uint32_t count;
    if (!in.Count(count, kMinLayerRecord[version]))
        return false;
    MV_REQUIRE(count < 255);
    if (count >= 255)
        return false;
    // Count has tied the number to the bytes left, so a corrupt count cannot ask for a huge list:
    // with 45 bytes left and version 3's minimum of 10, a count of 4 passes and 5 fails. Reading
    // into a local list keeps m_layers as it was when a later layer fails.
    std::vector<Terrain::TextureLayer> layers(count);
    for (Terrain::TextureLayer& layer : layers) {
        std::string name, texture;
        float scale;
        if (!in.String(name) || !in.String(texture))
            return false;
        // Versions 1 and 2 have a 4-byte field before the scale and another after it. Both are
        // stepped over, as their values are not kept.
        if (version < 3 && !in.Skip(4))
            return false;
        if (!in.F32(scale))
            return false;
        if (version < 3 && !in.Skip(4))
            return false;
        layer.SetName(name);
        layer.SetTextureName(texture);
        // The test that follows is written as not greater than 0, so a NaN from the file is
        // replaced by 1 as well as zero and negative values.
        layer.SetScale(scale);
        // A layer scale is always positive, whatever the file says.
        if (!(layer.GetScale() > 0.0f))
            layer.SetScale(1.0f);
        if (version >= 2) {
            uint32_t sets;
            if (!in.Count(sets, 1))
                return false;
            // A name the layer already holds would run its set's rules over
            // a cell once more: it gets the contract's report and is dropped.
            std::unordered_set<std::string> held;
            for (uint32_t i = 0; i < sets; ++i) {
                std::string set;
                if (!in.String(set))
                    return false;
                ++m_setNameSteps;
                const bool fresh = held.insert(set).second;
                MV_CHECK_TEXT("MV_REQUIRE", fresh, "GetTribbleSetIndex(name)==-1");
                if (fresh)
                    layer.AppendReadTribbleSet(set);
            }
        }
    }
    m_layers.swap(layers);
    return true;
}

bool TerrainManagerClient::InitializeTribbleSetsFromStream(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    uint32_t count;
    if (!in.Count(count, kMinSetRecord))
        return false;
    std::vector<Terrain::TribbleSet> sets(count);
    for (Terrain::TribbleSet& set : sets) {
        std::string name;
        uint32_t version, rules;
        // The order matters: the version is checked before it is used as an index into
        // kMinRuleRecord. Each set has its own rule version, so one file can mix them, while the
        // version of the file itself is a separate number.
        if (!in.String(name) || !in.U32(version) || version < 1 || version > 5 ||
            !in.Count(rules, kMinRuleRecord[version]))
            return false;
        set.SetName(name);
        for (uint32_t r = 0; r < rules; ++r) {
            Terrain::TribbleLayer rule;
            if (!ReadRule(in, version, rule))
                return false;
            set.AddLayer(rule);
        }
    }
    // Only a complete read replaces the sets; on any failure the old ones stay.
    m_tribbleSets.swap(sets);
    return true;
}

// Takes no lock: Initialize holds m_dataLock exclusively around it. A missing file is no error and
// leaves its list as it is. The result is 3 for an unknown layer version or bad tribble data and 6
// for bad layers; when both files fail, the layer file's code is kept.
int TerrainManagerClient::LoadLayerData()
{
    int result = 0;
    m_texLayerVersion = 0;
    {
        LayerFileBytes tex(GetTexLayId());
        if (tex.Found()) {
            m_texLayersChanged = false;
            ByteReader in(tex.Data(), tex.Size());
            uint32_t version = 0;
            if (!in.U32(version) || version < 1 || version > 3) {
                result = 3;
            } else {
                m_texLayerVersion = version;
                // The version read has succeeded, so at least 4 bytes exist and the subtraction
                // cannot wrap.
                if (!InitializeTexFromStream(version, tex.Data() + 4, tex.Size() - 4))
                    result = 6;
            }
        }
    }
    {
        LayerFileBytes tribble(GetTribbleSetId());
        if (tribble.Found()) {
            m_tribbleSetsChanged = false;
            ByteReader in(tribble.Data(), tribble.Size());
            uint32_t version = 0;
            if (!in.U32(version) || version != 1 ||
                !InitializeTribbleSetsFromStream(tribble.Data() + 4, tribble.Size() - 4))
                result = result ? result : 3;
        }
    }
    return result;
}

bool TerrainManagerClient::SaveLayerData()
{
    bool ok = true;
    // Exclusive because the changed flags are written, and held through the file writes so that a
    // flag is not cleared for an edit the file lacks.
    WriteLock guard(m_dataLock);
    if (m_texLayersChanged) {
        ByteWriter out;
        // Data loaded from version 1 or 2 is written as version 3 too, without the two fields that
        // were skipped on reading.
        out.U32(3);
        out.U32(uint32_t(m_layers.size()));
        for (const auto& layer : m_layers) {
            out.String(layer.GetName());
            out.String(layer.GetTextureName());
            out.F32(layer.GetScale());
            out.U32(uint32_t(layer.GetNumTribbleSets()));
            for (int i = 0; i < layer.GetNumTribbleSets(); ++i)
                out.String(layer.GetTribbleSet(i));
        }
        // The flag goes only with a complete file: a failed save is tried again.
        if (WriteWhole(GetTexLayFilename(), out.bytes))
            m_texLayersChanged = false;
        else
            ok = false;
    }
    if (m_tribbleSetsChanged) {
        ByteWriter out;
        out.U32(1);
        out.U32(uint32_t(m_tribbleSets.size()));
        for (const auto& set : m_tribbleSets) {
            out.String(set.GetName());
            out.U32(5);
            out.U32(uint32_t(set.GetLayers().size()));
            for (const auto& rule : set.GetLayers())
                WriteRule(out, rule);
        }
        // The two files are independent: a failed layer file does not stop this one, and only the
        // flag of the failed file stays set.
        if (WriteWhole(GetTribbleSetFilename(), out.bytes))
            m_tribbleSetsChanged = false;
        else
            ok = false;
    }
    return ok;
}

// True when the layer and the one below it would look the same: no tribble sets on either, nearly
// equal scales, and the same texture name apart from case. Index 0 has no layer below and gives
// false.
bool TerrainManagerClient::CanCollapseTexLayerByIndex(int index) const
{
    MV_REQUIRE(IsValidTextureLayer(index));
    ReadLock guard(m_dataLock);
    if (!IsValidIndex(index) || !IsValidIndex(index - 1))
        return false;
    const auto& a = m_layers[size_t(index)];
    const auto& b = m_layers[size_t(index - 1)];
    if (a.GetNumTribbleSets() > 0 || b.GetNumTribbleSets() > 0)
        return false;
    if (!matIsNearlyEqual(a.GetScale(), b.GetScale(), 0.01f, 0.01f))
        return false;
    return strcasecmp(a.GetTextureName().c_str(), b.GetTextureName().c_str()) == 0;
}

// Returns 0 on each path, so neither a refusal nor an unsupported version makes Initialize fail.
// Without a message callback nobody can be asked, and the data is left alone.
int TerrainManagerClient::UpdateTexLayerData(uint32_t version, const InitParams& params)
{
    if (!params.messagePromptCB)
        return 0;
    if (params.messagePromptCB->ShowMessage(
            "Note", "The terrain layer data is in an older format.\n\nWould you like to optimize layer information now?",
            2) != 0)
        return 0;
    if (version == 1 || version == 2)
        OptimizeTexLayerVersion2Data(params);
    else
        params.messagePromptCB->ShowMessage("Note", "Optimization of this version of data is unsupported", 0);
    return 0;
}

int TerrainManagerClient::OptimizeTexLayerVersion2Data(const InitParams& params)
{
    MV_REQUIRE(params.messagePromptCB);
    if (!params.messagePromptCB)
        return 0;
    // Queued changes are applied first, because they would shift the indices collected below.
    if (HasPendingTextureLayerChanges())
        ApplyChanges(kChangeTextureLayers, params.progress);
    params.messagePromptCB->ShowMessage(
        "Note", "The new format does not support texture rotation.  All layer\nrotation information will be lost.", 0);
    if (params.progress)
        params.progress->ShowStatus("Optimizing texture layers...");
    std::vector<int> redundant;
    // From the highest index down, so that a collapse does not shift those still to come. If
    // layers 0, 1 and 2 are alike, the list is 2, 1: layer 2 merges into 1 and then 1 into 0, and
    // all samples end on channel 1.
    for (int i = GetNumTextureLayers() - 1; i >= 0; --i)
        if (CanCollapseTexLayerByIndex(i))
            redundant.push_back(i);
    if (!redundant.empty()) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "%d texture layer(s) are redundant and will be removed.\n\nAny references to these layers will "
                      "be adjusted to\nreference the correct layer; no data loss will occur.",
                      int(redundant.size()));
        params.messagePromptCB->ShowMessage("Optimize Layers", text, 0);
        for (int index : redundant)
            CollapseTextureLayer(index);
        ApplyChanges(kChangeTextureLayers, params.progress);
    } else {
        params.messagePromptCB->ShowMessage("Optimize Layers", "No redundant texture layers found.", 0);
    }
    // Taken only now, because the calls above take m_dataLock themselves. The flag is set even
    // when nothing was collapsed, so that the next save writes the file in the new format.
    WriteLock guard(m_dataLock);
    m_texLayersChanged = true;
    return 0;
}

}  // namespace Morvane
