#pragma once
// Operators that remove particles by where they are against an owned space
// (a default half-space unless given one): inside it, or outside it. The
// space is used as it is placed: these never call its UpdateTransform.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxSpace;

// What the two share: the domain, the walk and the chunk ('TWIT' or 'TOUT'
// version 2: Enabled, then the domain's chunk; version 1 without Enabled).
class pfxSpaceTermination : public pfxParticleOperator {
public:
    ~pfxSpaceTermination() override;

    // Null without a domain.
    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    // -1 without a domain.
    int Serialize(stoChunkWriter& writer) override;
    // Drops the domain first; a domain chunk that fails leaves none.
    int Unserialize(stoChunkReader& reader) override;

    pfxSpace* GetDomain() const { return m_domain; }
    // Destroys the held space, takes the given one (which may be null) and
    // sends "Domain".
    void SetDomain(pfxSpace* domain);
    // The same without the notice (the property binding sends its own).
    void TakeDomain(pfxSpace* domain);

protected:
    // Takes the space over; null makes the default half-space.
    explicit pfxSpaceTermination(pfxSpace* domain);
    virtual bool Dies(bool contained) const = 0;
    virtual pfxSpaceTermination* Make(pfxSpace* domain) const = 0;
    virtual uint32_t Tag() const = 0;
    virtual const char* ClassName() const = 0;
    virtual const char* Source() const = 0;

    pfxSpace* m_domain = nullptr;
};

class pfxTerminateWithin : public pfxSpaceTermination {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("TWIT");

    pfxTerminateWithin() : pfxSpaceTermination(nullptr) {}
    explicit pfxTerminateWithin(pfxSpace* domain) : pfxSpaceTermination(domain) {}

protected:
    bool Dies(bool contained) const override { return contained; }
    pfxSpaceTermination* Make(pfxSpace* domain) const override;
    uint32_t Tag() const override { return kTag; }
    const char* ClassName() const override { return "pfxTerminateWithin"; }
    const char* Source() const override { return "particle/pfxTerminateWithin"; }
};
