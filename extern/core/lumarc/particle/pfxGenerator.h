#pragma once
// The value generators' base: a reflected object answering one float, point
// or colour for a time argument (a particle's normalised age, or an emitter's
// running time). Missing inputs and empty lists fall back on the type
// default: 1.0, (0, 0, 0) and (0, 0, 0, 1).
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "lumarc/particle/pfxOwnedPart.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>

class stoChunkReader;
class stoChunkWriter;

template <class T>
struct pfxGeneratorDefault;
template <>
struct pfxGeneratorDefault<float> {
    static constexpr float Value() { return 1.0f; }
};
template <>
struct pfxGeneratorDefault<matVector3> {
    static constexpr matVector3 Value() { return matVector3(0.0f, 0.0f, 0.0f); }
};
template <>
struct pfxGeneratorDefault<matColor> {
    static constexpr matColor Value() { return matColor(0.0f, 0.0f, 0.0f, 1.0f); }
};

template <class T>
class pfxGenerator : public proObject, public pfxOwnedPart {
    PRO_DECLARE_CLASS()

public:
    typedef T ValueType;
    static constexpr T TypeDefault() { return pfxGeneratorDefault<T>::Value(); }

    // Back to the start state: counters, cached values and those of the inputs.
    virtual void Reset() {}
    // A deep copy owned by the caller; null when an input the class needs is
    // missing.
    pfxGenerator* Clone() override = 0;
    virtual T Generate(float t) = 0;
    virtual uint32_t GetTag() const { return 0; }
    // Exactly one chunk; 0 or negative.
    virtual int Serialize(stoChunkWriter& writer) = 0;
    // Replaces the settings from the next chunk; 0 or negative.
    virtual int Unserialize(stoChunkReader& reader) = 0;
};

template <>
proClass* pfxGenerator<float>::StaticClass();
template <>
proClass* pfxGenerator<float>::GetClass() const;
template <>
proClass* pfxGenerator<matVector3>::StaticClass();
template <>
proClass* pfxGenerator<matVector3>::GetClass() const;
template <>
proClass* pfxGenerator<matColor>::StaticClass();
template <>
proClass* pfxGenerator<matColor>::GetClass() const;

typedef pfxGenerator<float> pfxFloatGenerator;
typedef pfxGenerator<matVector3> pfxPointGenerator;
typedef pfxGenerator<matColor> pfxColorGenerator;

// The common reader's tag and version checks: on a mismatch reports "Invalid
// TAG unserializing <name>" or "Invalid chunk version unserializing <name>"
// from source at the given lines and answers false.
bool pfxCheckChunk(uint32_t tag, uint32_t version, uint32_t expectedTag, uint32_t expectedVersion, const char* source,
                   const char* name, int tagLine, int versionLine);


