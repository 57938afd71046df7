#pragma once
// Generators choosing among owned child generators: the sequence classes take
// them in turn, the discrete-random classes pick one with a draw of the
// process-wide generator. Children are also reflected children named
// "Generator %d" from a counter that only grows.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

#include <vector>

namespace pfxSequenceDetail {
// Names the child from the counter (which then grows) and adds it as a
// reflected child that the list, not the record, owns.
void RegisterChild(proObject& owner, proObject* child, int& counter);
int WriteHeader(stoChunkWriter& writer, uint32_t tag, uint32_t count);
// Opens the chunk and checks tag, version and count; false when refused
// (reported, the chunk closed by the scope).
bool ReadHeader(stoChunkReader& reader, const stoChunkReaderScope& scope, uint32_t tag, uint32_t& count, int& result);
// k = the high word of u * n for the next draw u.
uint32_t PickIndex(uint32_t count);
} // namespace pfxSequenceDetail

template <class T>
class pfxSequenceGenerator : public pfxGenerator<T> {
public:
    typedef pfxGenerator<T> Base;

    pfxSequenceGenerator() = default;
    // Takes the children over; registers each in order when asked.
    pfxSequenceGenerator(std::vector<Base*> children, bool registerChildren) : m_children(std::move(children))
    {
        if (registerChildren)
            for (Base* child : m_children)
                pfxSequenceDetail::RegisterChild(*this, child, m_nameCounter);
    }
    ~pfxSequenceGenerator() override
    {
        for (Base* child : m_children)
            delete child;
    }

    void Reset() override
    {
        m_nextIndex = 0;
        for (Base* child : m_children)
            child->Reset();
    }
    // Appends the child, then registers it.
    void AddGenerator(Base* child)
    {
        if (!child)
            return;
        m_children.push_back(child);
        child->SetOwned(true);
        RegisterGenerator(child);
    }
    virtual void RegisterGenerator(Base* child) { pfxSequenceDetail::RegisterChild(*this, child, m_nameCounter); }

    size_t GetChildCount() const { return m_children.size(); }
    Base* GetChild(size_t index) const { return index < m_children.size() ? m_children[index] : nullptr; }
    uint32_t GetNextIndex() const { return m_nextIndex; }
    int GetNameCounter() const { return m_nameCounter; }

    int Serialize(stoChunkWriter& writer) override
    {
        pfxSequenceDetail::WriteHeader(writer, this->GetTag(), uint32_t(m_children.size()));
        int result = 0;
        for (Base* child : m_children) {
            result = child->Serialize(writer);
            if (result < 0)
                break;
        }
        writer.EndChunk();
        return result < 0 ? result : 0;
    }
    // Appends the children read after those already held.
    int Unserialize(stoChunkReader& reader) override
    {
        stoChunkReaderScope scope(reader);
        uint32_t count = 0;
        int result = -1;
        if (!pfxSequenceDetail::ReadHeader(reader, scope, this->GetTag(), count, result))
            return result;
        // Nothing is reserved from the stored count: a child that cannot be
        // made ends the read, and so does the first past the bound.
        const size_t held = m_children.size();
        for (uint32_t i = 0; i < count; ++i) {
            if (held + i >= pfxMaxStoredChildren)
                return pfxRefuseStoredCount(held, count, pfxMaxStoredChildren, "Child", "particle/pfxSequenceGenerator",
                                            "pfxSequenceGenerator");
            Base* child = nullptr;
            result = pfxTaggedFactory<Base>::Create(reader, child);
            if (result < 0) {
                // A child that failed its read never joins the list.
                delete child;
                return result;
            }
            AddGenerator(child);
        }
        return 0;
    }

protected:
    // A clone of every child in order; false (nothing kept) when one cannot be
    // cloned.
    bool CloneChildren(std::vector<Base*>& clones) const
    {
        clones.reserve(m_children.size());
        for (Base* child : m_children) {
            Base* clone = child->Clone();
            if (!clone) {
                for (Base* made : clones)
                    delete made;
                clones.clear();
                return false;
            }
            clones.push_back(clone);
        }
        return true;
    }
    T NextInTurn(float t)
    {
        if (m_children.empty())
            return Base::TypeDefault();
        const uint32_t k = m_nextIndex % uint32_t(m_children.size());
        ++m_nextIndex;
        return m_children[k]->Generate(t);
    }
    T PickAtRandom(float t)
    {
        if (m_children.empty())
            return Base::TypeDefault();
        return m_children[pfxSequenceDetail::PickIndex(uint32_t(m_children.size()))]->Generate(t);
    }

private:
    std::vector<Base*> m_children;
    uint32_t m_nextIndex = 0;
    int m_nameCounter = 0;
};

// One sequence class and its discrete-random class per value kind.
#define PFX_SEQUENCE_CLASSES_(SEQ, RND, T, SEQTAG, RNDTAG)                                                           \
    class SEQ : public pfxSequenceGenerator<T> {                                                                       \
        PRO_DECLARE_CLASS()                                                                                            \
                                                                                                                       \
    public:                                                                                                            \
        static constexpr uint32_t kTag = pfxTag(SEQTAG);                                                               \
        SEQ() = default;                                                                                               \
        SEQ(std::vector<Base*> children, bool registerChildren)                                                        \
            : pfxSequenceGenerator<T>(std::move(children), registerChildren)                                           \
        {                                                                                                              \
        }                                                                                                              \
        Base* Clone() override                                                                                         \
        {                                                                                                              \
            std::vector<Base*> clones;                                                                                 \
            return CloneChildren(clones) ? new SEQ(std::move(clones), true) : nullptr;                                 \
        }                                                                                                              \
        T Generate(float t) override { return NextInTurn(t); }                                                         \
        uint32_t GetTag() const override { return kTag; }                                                              \
    };                                                                                                                 \
    class RND : public SEQ {                                                                                           \
        PRO_DECLARE_CLASS()                                                                                            \
                                                                                                                       \
    public:                                                                                                            \
        static constexpr uint32_t kTag = pfxTag(RNDTAG);                                                               \
        RND() = default;                                                                                               \
        RND(std::vector<Base*> children, bool registerChildren) : SEQ(std::move(children), registerChildren) {}       \
        Base* Clone() override                                                                                         \
        {                                                                                                              \
            std::vector<Base*> clones;                                                                                 \
            return CloneChildren(clones) ? new RND(std::move(clones), true) : nullptr;                                 \
        }                                                                                                              \
        T Generate(float t) override { return PickAtRandom(t); }                                                       \
        uint32_t GetTag() const override { return kTag; }                                                              \
    };

PFX_SEQUENCE_CLASSES_(pfxSequenceFloatGenerator, pfxDiscreteRandomFloatGenerator, float, "SEQF", "RNDF")
PFX_SEQUENCE_CLASSES_(pfxSequencePointGenerator, pfxDiscreteRandomPointGenerator, matVector3, "SEQP", "RNDP")
PFX_SEQUENCE_CLASSES_(pfxSequenceColorGenerator, pfxDiscreteRandomColorGenerator, matColor, "SEQC", "RNDC")

#undef PFX_SEQUENCE_CLASSES_
