/*
 * Declares a point generator that owns one float generator per axis. The setters, the three-input
 * constructor and the destructor together carry the ownership.
 */
#pragma once
// A point whose coordinates come from three owned float generators (1.0 for
// each one missing).
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxBoxPointGenerator : public pfxPointGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("BOXP");

    pfxBoxPointGenerator();
    // Takes the three over; any may be null.
    pfxBoxPointGenerator(pfxFloatGenerator* x, pfxFloatGenerator* y, pfxFloatGenerator* z) : m_x(x), m_y(y), m_z(z) {}
    ~pfxBoxPointGenerator() override;

    void Reset() override;
    pfxPointGenerator* Clone() override;
    matVector3 Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    pfxFloatGenerator* GetX() const { return m_x; }
    pfxFloatGenerator* GetY() const { return m_y; }
    pfxFloatGenerator* GetZ() const { return m_z; }
    // Destroys the generator held so far, so pointers obtained earlier from the getter become
    // invalid.
    void SetX(pfxFloatGenerator* generator) { pfxReplaceOwned(m_x, generator); }
    void SetY(pfxFloatGenerator* generator) { pfxReplaceOwned(m_y, generator); }
    void SetZ(pfxFloatGenerator* generator) { pfxReplaceOwned(m_z, generator); }

private:
    // The destructor deletes each slot separately, so one generator must not be put into two of
    // them.
    pfxFloatGenerator* m_x;
    pfxFloatGenerator* m_y;
    pfxFloatGenerator* m_z;
};
