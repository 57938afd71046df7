/*
 * Owns one creator table per kind of stored object and hands each out by mutable reference. The
 * factories hold the same tables by address, so a creator added after construction is seen by them
 * without publishing again.
 */
#pragma once
// The nine tag-to-creator tables through which stored particle objects are
// made back. Building the registry publishes each table to its kind's
// factory; destroying it withdraws them.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

// Declarations are enough for these kinds. The generator kinds need their header, being typedefs
// of a template specialisation, which cannot be declared as classes.
class pfxParticleOperator;
class pfxSpace;
class pfxSequenceStage;
template <class T>
class pfxKeyframe;

class pfxFactoryRegistry {
public:
    pfxFactoryRegistry();
    ~pfxFactoryRegistry();
    // Copying is barred because the tables are known by address: a copy's tables would sit at
    // other addresses that were never published.
    pfxFactoryRegistry(const pfxFactoryRegistry&) = delete;
    pfxFactoryRegistry& operator=(const pfxFactoryRegistry&) = delete;

    pfxFactoryTable<pfxParticleOperator>& Operators() { return m_operators; }
    pfxFactoryTable<pfxFloatGenerator>& FloatGenerators() { return m_floatGenerators; }
    pfxFactoryTable<pfxPointGenerator>& PointGenerators() { return m_pointGenerators; }
    pfxFactoryTable<pfxColorGenerator>& ColorGenerators() { return m_colorGenerators; }
    pfxFactoryTable<pfxSpace>& Spaces() { return m_spaces; }
    pfxFactoryTable<pfxSequenceStage>& SequenceStages() { return m_sequenceStages; }
    pfxFactoryTable<pfxKeyframe<matColor>>& ColorKeyframes() { return m_colorKeyframes; }
    pfxFactoryTable<pfxKeyframe<matVector3>>& PointKeyframes() { return m_pointKeyframes; }
    pfxFactoryTable<pfxKeyframe<float>>& FloatKeyframes() { return m_floatKeyframes; }

private:
    // Held by value, the tables exist before the constructor body publishes them and outlast the
    // destructor body that withdraws them.
    pfxFactoryTable<pfxParticleOperator> m_operators;
    pfxFactoryTable<pfxFloatGenerator> m_floatGenerators;
    pfxFactoryTable<pfxPointGenerator> m_pointGenerators;
    pfxFactoryTable<pfxColorGenerator> m_colorGenerators;
    pfxFactoryTable<pfxSpace> m_spaces;
    pfxFactoryTable<pfxSequenceStage> m_sequenceStages;
    pfxFactoryTable<pfxKeyframe<matColor>> m_colorKeyframes;
    pfxFactoryTable<pfxKeyframe<matVector3>> m_pointKeyframes;
    pfxFactoryTable<pfxKeyframe<float>> m_floatKeyframes;
};
