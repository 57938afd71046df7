#pragma once
// The object inside one display list that collects the entries of one group
// of phases (or one sub-phase) and renders them.
#include <cstdint>

class gfxView;
struct gfxDisplayListEntry;

class gfxPhaseBase {
public:
    explicit gfxPhaseBase(gfxView* view) : m_view(view) {}
    virtual ~gfxPhaseBase() = default;
    // 0 on success; a group that cannot initialise is not used.
    virtual int Initialize() { return 0; }
    virtual float GetSortKey() = 0;
    virtual void ResetPieceList() = 0;
    virtual void BeginPieceList() { ResetPieceList(); }
    virtual int AddPieceInstance(gfxDisplayListEntry* entry) = 0;
    virtual void EndPieceList() {}
    // Negative on failure.
    virtual int RenderPieceList() = 0;
    virtual int Enable(int16_t id, bool enabled)
    {
        (void)id;
        m_enabled = enabled;
        return 0;
    }

    gfxView* GetView() const { return m_view; }
    bool IsEnabled() const { return m_enabled; }

    gfxPhaseBase(const gfxPhaseBase&) = delete;
    gfxPhaseBase& operator=(const gfxPhaseBase&) = delete;

protected:
    gfxView* m_view;
    bool m_enabled = true;
};
