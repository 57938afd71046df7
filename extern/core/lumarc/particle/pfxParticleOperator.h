#pragma once
// The particle record and the base of the operators that act on a group's
// particles once per step. Operators walk a group in one of two fixed ways
// (the group keeps one cursor, so walks do not nest):
//   changing: BeginIteration; for i below the count: take CurrentParticle,
//             NextParticle, then change the particle taken;
//   removing: BeginIteration; for i below the count: take CurrentParticle;
//             a dying one goes by KillCurrentParticle (the last particle
//             moves into its slot, which is looked at again), others by
//             NextParticle.
// NewParticle appends without a capacity check: callers limit what they add
// to MaxParticles minus the count.
#include "lumarc/particle/pfxOwnedPart.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <type_traits>

class pfxParticleGroup;
class stoChunkReader;
class stoChunkWriter;

// Twenty floats. Age is normalised (the particle dies at 1); AgeRate is 1 /
// lifetime; Rotation is in turns; rates are per second.
struct pfxParticle {
    matVector3 Pos;
    matVector3 Pos2;
    matVector3 Vel;
    matColor Color;
    float Age;
    float AgeRate;
    float Size;
    float Growth;
    float Rotation;
    float Spin;
    float Stretch;
};
static_assert(sizeof(pfxParticle) == 20 * sizeof(float), "the particle record is twenty floats");
static_assert(std::is_trivially_copyable_v<pfxParticle>, "particles move by plain copies");

class pfxParticleOperator : public proObject, public pfxOwnedPart {
    PRO_DECLARE_CLASS()

public:
    pfxParticleOperator() = default;

    // A deep copy owned by the caller, with the same Enabled; null when an
    // object the class needs is missing.
    pfxParticleOperator* Clone() override = 0;
    virtual void Apply(pfxParticleGroup* group, float dt) = 0;
    // Seconds the operator still produces or changes particles by itself;
    // 100000 or more is unbounded.
    virtual float GetDuration() { return 0.0f; }
    virtual void Reset() {}
    virtual uint32_t GetTag() const { return 0; }
    virtual int Serialize(stoChunkWriter& writer) = 0;
    virtual int Unserialize(stoChunkReader& reader) = 0;
    // Stores the flag; the notice is the property binding's.
    virtual void SetEnabled(bool enabled) { m_enabled = enabled; }

    bool GetEnabled() const { return m_enabled; }

protected:
    bool m_enabled = true;
};

// What an operator's chunk reader checks before its fields.
struct pfxOperatorChunk {
    const char* source;  // "particle/<class>"
    const char* name;    // the class name the reports end with
    uint32_t tag;
    uint32_t lowest, highest;  // the versions read
    uint32_t enabledFrom;      // the first version that stores Enabled
    bool enabledTested;        // a failed Enabled read ends the read
    int tagLine = 0;           // the reports' lines, when fixed
    int versionLine = 0;
};

// For a chunk the scope has just begun: the tag, then the version, each
// refused with its ERROR report ("Invalid TAG unserializing <name>", "Invalid
// chunk version unserializing <name>") and -1; then the Enabled byte of a
// version that stores it, handed to SetEnabled. 0 to read on, else the
// result to answer.
int pfxReadOperatorHead(stoChunkReader& reader, bool begun, uint32_t tag, uint32_t version, pfxParticleOperator& op,
                        const pfxOperatorChunk& chunk);
// A tested field read that failed: "Short read unserializing <name>" at
// ERROR; answers the read's result.
int pfxShortRead(const pfxOperatorChunk& chunk, int result);
int pfxShortRead(const char* source, const char* name, int result);
// Begins the chunk and writes Enabled as one byte; that write's result.
int pfxWriteOperatorHead(stoChunkWriter& writer, uint32_t tag, uint32_t version, bool enabled);

// The emitters' base: unbounded duration, no class record of its own.
class pfxEmitBase : public pfxParticleOperator {
public:
    float GetDuration() override { return 100000.0f; }
};
