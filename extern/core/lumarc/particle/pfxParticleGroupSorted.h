#pragma once
// A particle group that keeps its particles in birth order, so blended
// particles overlap the same way every frame: the list runs from the
// particle drawn first (head) to the one drawn last, in front (tail). Births,
// deaths and walks move no particle data; nodes come from a free list in one
// array per set-up.
#include "lumarc/particle/pfxParticleGroup.h"

enum pfxSortOrder : int { pfxOldestInFront = 0, pfxYoungestInFront = 1 };

class pfxParticleGroupSorted : public pfxParticleGroup {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = assFourCC('P', 'G', 'R', 'S');

    pfxParticleGroupSorted() = default;
    ~pfxParticleGroupSorted() override;
    static void RegisterCreators();

    uint32_t GetTypeTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
    pfxParticleGroupSorted* Clone() const override;
    pfxParticleGroupSorted* Clone() override { return static_cast<const pfxParticleGroupSorted*>(this)->Clone(); }

    void Reset() override;
    void ReleaseResources() override;
    void FreeParticles() override;
    // i counts along the list from the head.
    pfxParticle* GetParticle(int index) override;
    const pfxParticle* GetParticle(int index) const override;
    void BeginIteration() override
    {
        m_cursor = m_head;
        m_previous = -1;
    }
    pfxParticle* CurrentParticle() override { return m_cursor >= 0 ? &m_nodes[m_cursor].particle : &m_scratch; }
    void NextParticle() override;
    int KillParticle(int index) override;
    pfxParticle* NewParticle() override;
    // The cursor moves on to the node that followed.
    void KillCurrentParticle() override;
    void AllocateParticles() override;

    int GetSortOrder() const { return m_sortOrder; }
    // A new order reverses every link of the live list.
    void SetSortOrder(int order);

    int GetHead() const { return m_head; }
    int GetTail() const { return m_tail; }

protected:
    DrawOrder GetDrawOrder() const override;
    int64_t GetRecordBytes() const override { return int64_t(sizeof(Node)); }

private:
    struct Node {
        pfxParticle particle;
        int32_t next;
    };
    static_assert(sizeof(Node) == sizeof(pfxParticle) + sizeof(int32_t), "a record and its link");

    pfxParticleGroupSorted(const pfxParticleGroupSorted& other, CopyPiece copy) : pfxParticleGroup(other, copy) {}
    void InitFreeList(int count);
    // Takes the node out of the live list (previous is its predecessor or
    // -1) and puts it on the free list.
    void Unlink(int node, int previous);

    std::unique_ptr<Node[]> m_nodes;
    int m_head = -1;
    int m_tail = -1;
    int m_freeHead = -1;
    int m_previous = -1;
    int m_sortOrder = pfxOldestInFront;
};
