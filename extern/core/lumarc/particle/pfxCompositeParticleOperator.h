#pragma once
// Runs its operators one after the other: the usual operator of a group (an
// emitter, attribute and force operators, then the integrator). Each held
// operator is also a reflected child, named by its class and a counter.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

#include <vector>

class pfxCompositeParticleOperator : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("COMP");

    pfxCompositeParticleOperator() = default;
    ~pfxCompositeParticleOperator() override;
    pfxCompositeParticleOperator(const pfxCompositeParticleOperator&) = delete;
    pfxCompositeParticleOperator& operator=(const pfxCompositeParticleOperator&) = delete;

    // Every operator cloned, then all given this composite's flag.
    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    // The longest of the operators' (0 for none).
    float GetDuration() override;
    void Reset() override;
    // Each operator gets the flag and tells "Enabled".
    void SetEnabled(bool enabled) override;
    int Serialize(stoChunkWriter& writer) override;
    // Appends to what is held; the operators read before a failure stay.
    int Unserialize(stoChunkReader& reader) override;

    // Takes the operator over.
    void AddOperator(pfxParticleOperator* op);
    // Destroys the operator when held; others keep their order.
    void RemoveOperator(pfxParticleOperator* op);
    int GetOperatorCount() const { return int(m_operators.size()); }
    pfxParticleOperator* GetOperator(int index) const
    {
        return index >= 0 && index < GetOperatorCount() ? m_operators[size_t(index)] : nullptr;
    }

private:
    std::vector<pfxParticleOperator*> m_operators;  // owned
    unsigned m_nameCounter = 0;
};
