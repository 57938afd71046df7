#pragma once
// The game client's terrain: the shared terrain store plus the texture layers
// (layer i has channel i + 1, at most 255), the foliage sets, queued edits of
// both, the changed areas and their observers, and the two layer-data files.
// Lock order: data lock, piece locks, change lock.
#include "shared/mv/terrain/terrainfirst.h"
#include "shared/mv/terrain/terrainmanagerbase.h"

#include <pthread.h>

#include <mutex>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Morvane {

class TerrainManagerClient : public virtual TerrainManagerBase {
public:
    static constexpr int kMaxTextureLayers = 255;

    class ProgressCallback {
    public:
        virtual ~ProgressCallback() = default;
        virtual void ReportProgress(float fraction, const char* text) = 0;
        virtual void ShowStatus(const char* text) = 0;
    };
    // Style 2 asks yes or no (0 is yes); style 0 only informs.
    class MessagePromptCallback {
    public:
        virtual ~MessagePromptCallback() = default;
        virtual int ShowMessage(const char* title, const char* text, int style) = 0;
    };

    struct InitParams : TerrainManagerBase::InitParams {
        ProgressCallback* progress = nullptr;
        MessagePromptCallback* messagePromptCB = nullptr;
    };

    // An inclusive rectangle of global sample points.
    struct Rect {
        struct Corner {
            int32_t x = 0;
            int32_t z = 0;
        };
        Corner first;
        Corner second;
        static Rect Make(int32_t x0, int32_t z0, int32_t x1, int32_t z1)
        {
            Rect r;
            r.first.x = x0;
            r.first.z = z0;
            r.second.x = x1;
            r.second.z = z1;
            return r;
        }
        bool operator==(const Rect& o) const
        {
            return first.x == o.first.x && first.z == o.first.z && second.x == o.second.x && second.z == o.second.z;
        }
    };
    struct Change {
        Rect rect;
        uint32_t flags = 0;
    };
    class Observer;
    struct Watch {
        Observer* observer = nullptr;
        Rect rect;
        bool notifyEach = false;
    };
    // Told about changes inside its watched rectangle; runs with the change
    // lock held, so it must not call back into the watch operations or take
    // the data lock.
    class Observer {
    public:
        virtual ~Observer();
        virtual void OnTerrainChanged(TerrainManagerClient* manager, const Watch& watch, const Change& change) {}
        std::vector<TerrainManagerClient*> m_managers;
    };

    enum { kChangeTextureLayers = 1, kChangeTribbleSets = 2 };

    TerrainManagerClient();
    explicit TerrainManagerClient(bool writable);
    ~TerrainManagerClient() override;

    bool IsInitialized() const;
    int Initialize(const InitParams& params);
    void Free();

    int GetNumTextureLayers() const;
    int GetNumTribbleSets() const;
    bool IsValidTextureLayer(int index) const;
    static uint8_t GetChannelFromIndex(int index);
    // Valid until the next applied change of the layer list; threads that
    // keep a layer use CopyTextureLayer.
    const Terrain::TextureLayer& GetTextureLayer(int index) const;
    bool CopyTextureLayer(int index, Terrain::TextureLayer& out) const;
    int GetTextureLayerIndexByName(const std::string& name) const;
    int GetTextureLayerIndexByChannel(uint8_t channel) const;
    void GetTribbleSet(int index, Terrain::TribbleSet& out) const;
    int FindTribbleSet(const std::string& name) const;
    void GetTribbleSetByName(Terrain::TribbleSet& out, const std::string& name) const;
    bool HasPendingTextureLayerChanges() const;
    bool HasPendingTribbleSetChanges() const;

    void SetOutputDirectory(const std::string& path);
    bool GetOutputDirectory(std::string& out) override;
    std::string GetTexLayId() const;
    std::string GetTribbleSetId() const;
    std::string GetTexLayFilename();
    std::string GetTribbleSetFilename();

    bool AddTextureLayer(const Terrain::TextureLayer& layer);
    bool SetTextureLayer(int index, const Terrain::TextureLayer& layer);
    bool InsertTextureLayer(int index, const Terrain::TextureLayer& layer);
    bool MoveTextureLayerDown(int index);
    bool MoveTextureLayerUp(int index);
    bool RemoveTextureLayer(int index);
    bool CollapseTextureLayer(int index);
    bool AddTribbleSet(const Terrain::TribbleSet& set);
    bool SetTribbleSet(const Terrain::TribbleSet& set);
    bool RemoveTribbleSet(const std::string& name);
    void ClearPendingChanges(uint32_t flags, bool takeLock);
    void ClearPendingChanges(uint32_t flags) { ClearPendingChanges(flags, true); }
    void ApplyChanges(uint32_t flags, ProgressCallback* progress);

    // Change tracking.
    void MarkDirty(const Rect& rect, uint32_t flags);
    void MarkDirtyArea(const matVector2& minimum, const matVector2& maximum, uint32_t flags);
    void SetWatch(Observer* obs, const Rect& rect, bool notifyEach);
    void RemoveWatch(Observer* obs);
    // The number of watches, and the rectangle an observer watches (false
    // when it watches nothing here).
    size_t GetNumWatches() const;
    bool GetWatchRect(const Observer* obs, Rect& out) const;
    void NotifyObservers(ProgressCallback* progress, bool takeLock);
    // Applies the queued patches, then tells the observers.
    void Update();
    // The manager owns the patch from here on; Update writes it back.
    void QueuePatch(TerrainPatch* patch, uint32_t flags);
    void ProcessPendingPatches();
    // Writes the parts of the patch's dirty samples that flags select.
    void ApplyPatch(TerrainPatch* patch, uint32_t flags);
    // Writes one sample and marks its point with every change flag.
    void SetSample(const TerrainPoint& pt, const TerrainSample& sample);

    // The layer-data files.
    bool SaveLayerData();
    bool CanCollapseTexLayerByIndex(int index) const;
    bool TextureLayersChanged() const;
    bool TribbleSetsChanged() const;
    uint32_t GetTexLayerVersion() const { return m_texLayerVersion; }

    // Readers over a file's bytes after its version word; false on bad or
    // truncated data.
    bool InitializeTexFromStream(uint32_t version, const uint8_t* data, size_t size);
    // Names the layer reader compared to find a set name a layer holds
    // twice (one a name): tests check it stays the same however many there
    // are.
    uint64_t GetSetNameSteps() const { return m_setNameSteps; }
    bool InitializeTribbleSetsFromStream(const uint8_t* data, size_t size);

    struct TextureLayerChange {
        int kind = 0;
        int index = 0;
        Terrain::TextureLayer layer;
    };
    struct TribbleSetChange {
        int kind = 0;
        Terrain::TribbleSet set;
    };

    TerrainManagerClient(const TerrainManagerClient&) = delete;
    TerrainManagerClient& operator=(const TerrainManagerClient&) = delete;

    // One sample rewrite of a texture-layer change.
    class IExeTLCommand {
    public:
        virtual ~IExeTLCommand() = default;
        virtual bool Test(const TerrainSample& sample) const = 0;
        virtual void Execute(TerrainSample& sample) const = 0;
    };

private:
    class PieceTextureLayerFunctor;
    friend class PieceTextureLayerFunctor;

    bool IsValidIndex(int index) const { return index >= 0 && index < int(m_layers.size()); }
    void RenumberChannels(int start);
    bool DoCommand(TextureLayerChange& change);
    void InitializePieceFunctor(const std::vector<TextureLayerChange>& changes, PieceTextureLayerFunctor& functor);
    bool QueueLayerChange(int kind, int index, const Terrain::TextureLayer& layer);
    bool QueueSetChange(int kind, const Terrain::TribbleSet& set);
    int LoadLayerData();
    int UpdateTexLayerData(uint32_t version, const InitParams& params);
    int OptimizeTexLayerVersion2Data(const InitParams& params);
    void RemoveWatchLocked(Observer* obs);
    void DiscardPendingPatches();

    struct PendingPatch {
        TerrainPatch* patch;
        uint32_t flags;
    };

    std::vector<Terrain::TextureLayer> m_layers;
    uint64_t m_setNameSteps = 0;
    std::vector<Terrain::TribbleSet> m_tribbleSets;
    std::vector<Change> m_dirty;
    std::vector<Watch> m_watches;
    std::vector<TextureLayerChange> m_pendingLayers;
    std::vector<TribbleSetChange> m_pendingSets;
    std::string m_directory;
    bool m_texLayersChanged = false;
    bool m_tribbleSetsChanged = false;
    uint32_t m_texLayerVersion = 0;
    mutable pthread_rwlock_t m_dataLock;
    mutable pthread_rwlock_t m_changeLock;
    std::mutex m_patchQueueMutex;
    std::vector<PendingPatch> m_pendingPatches;
};

}  // namespace Morvane
