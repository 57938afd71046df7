#pragma once
// Rebounds particles off the surface of an owned space (a default
// half-space unless given one): a step about to cross it reflects the
// velocity, the part across the surface scaled by the resilience, the part
// along it by one minus the friction when faster than the cutoff.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxSpace;

class pfxBounce : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("BONC");

    pfxBounce();
    ~pfxBounce() override;
    pfxBounce(const pfxBounce&) = delete;
    pfxBounce& operator=(const pfxBounce&) = delete;

    // Null when the domain's clone cannot be made.
    pfxParticleOperator* Clone() override;
    // Places the domain (with the group's transform for the World and
    // Hybrid frames), then bends the velocity of each particle whose step
    // of dt crosses it; positions stay.
    void Apply(pfxParticleGroup* group, float dt) override;
    // -1 without a domain.
    int Serialize(stoChunkWriter& writer) override;
    // Drops the domain first; a domain chunk that fails leaves none.
    int Unserialize(stoChunkReader& reader) override;

    // Stored as one minus the friction and the squared cutoff.
    float GetFriction() const { return 1.0f - m_oneMinusFriction; }
    void SetFriction(float friction) { m_oneMinusFriction = 1.0f - friction; }
    float GetResilience() const { return m_resilience; }
    void SetResilience(float resilience) { m_resilience = resilience; }
    float GetCutoff() const;
    void SetCutoff(float cutoff) { m_cutoffSquared = cutoff * cutoff; }
    float GetStoredOneMinusFriction() const { return m_oneMinusFriction; }
    float GetStoredCutoffSquared() const { return m_cutoffSquared; }

    pfxSpace* GetDomain() const { return m_domain; }
    // Destroys the held space and takes the given one (which may be null).
    void SetDomain(pfxSpace* domain);

private:
    float m_oneMinusFriction = 1.0f;
    float m_resilience = 1.0f;
    float m_cutoffSquared = 1.0f;
    pfxSpace* m_domain = nullptr;
};
