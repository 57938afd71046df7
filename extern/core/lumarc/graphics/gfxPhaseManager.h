#pragma once
// Phase ids from phase names: the registered mappers (one per phase group)
// are asked in registration order; the first that takes a name gives the
// group (its position) and the sub-phase (its answer). Names are cached.
// The groups' display-list objects come with the display list.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ID3DXEffect;
class gfxPhaseBase;
class gfxView;

class gfxPhaseManager {
public:
    class PhaseIDMapper {
    public:
        virtual ~PhaseIDMapper() = default;
        // Negative: not this group's.
        virtual int16_t MapName(const char* name) = 0;
        // From the effect's "Phase" string; negative: not this group's.
        virtual int16_t MapEffect(ID3DXEffect* effect) = 0;
        virtual void GetName(std::string& out, int16_t subPhase) = 0;
        // The group's object inside a view's display list; none when it
        // cannot be made.
        virtual gfxPhaseBase* CreateGroup(gfxView* view)
        {
            (void)view;
            return nullptr;
        }
        virtual void ClearCache() {}
    };

    static constexpr uint32_t kNoPhase = 0xFFFFFFFFu;
    static uint32_t MakeId(int16_t group, int16_t subPhase)
    {
        return uint32_t(uint16_t(group)) | uint32_t(uint16_t(subPhase)) << 16;
    }
    static int16_t GroupOf(uint32_t id) { return int16_t(id & 0xFFFF); }
    static int16_t SubPhaseOf(uint32_t id) { return int16_t(id >> 16); }

    gfxPhaseManager();
    ~gfxPhaseManager();
    static gfxPhaseManager* Get() { return s_instance; }

    // 1 when already registered; the manager owns the mapper from then on.
    int AddMapper(PhaseIDMapper* mapper);
    uint32_t GetPhaseID(const char* name);
    uint32_t GetPhaseIDForEffect(ID3DXEffect* effect);
    // Empty for a group index no mapper has.
    void GetPhaseName(std::string& out, uint32_t id);
    // None for a negative or unregistered index.
    gfxPhaseBase* CreateGroup(int16_t group, gfxView* view);
    void ClearMappers();
    // The opaque group's map, then the translucent group's; 1 when they
    // are registered already.
    int RegisterEngineGroups();
    size_t GetMapperCount() const { return m_mappers.size(); }
    PhaseIDMapper* GetMapper(size_t index) const { return index < m_mappers.size() ? m_mappers[index].get() : nullptr; }

    gfxPhaseManager(const gfxPhaseManager&) = delete;
    gfxPhaseManager& operator=(const gfxPhaseManager&) = delete;

private:
    std::vector<std::unique_ptr<PhaseIDMapper>> m_mappers;
    std::unordered_map<std::string, uint32_t> m_cache;
    bool m_effectLookup = false;
    static gfxPhaseManager* s_instance;
};
