/*
 * Hands the addresses of the registry's member tables to the per-kind factories on construction
 * and takes them back on destruction. The factories keep pointers into the registry, so it must
 * stay alive for as long as stored objects are made through them.
 */
#include "lumarc/particle/pfxFactoryRegistry.h"

namespace {

template <class T>
void Publish(const pfxFactoryTable<T>& table)
{
    pfxTaggedFactory<T>::Publish(&table);
}

// Only a table still published by this registry is withdrawn.
template <class T>
void Withdraw(const pfxFactoryTable<T>& table)
{
    // With two registries alive, destroying the earlier one must leave the later one's published
    // tables in force; without this test it would null them.
    if (pfxTaggedFactory<T>::GetTable() == &table)
        pfxTaggedFactory<T>::Publish(nullptr);
}

} // namespace

pfxFactoryRegistry::pfxFactoryRegistry()
{
    Publish(m_operators);
    Publish(m_floatGenerators);
    Publish(m_pointGenerators);
    Publish(m_colorGenerators);
    Publish(m_spaces);
    Publish(m_sequenceStages);
    Publish(m_colorKeyframes);
    Publish(m_pointKeyframes);
    Publish(m_floatKeyframes);
}

pfxFactoryRegistry::~pfxFactoryRegistry()
{
    Withdraw(m_operators);
    Withdraw(m_floatGenerators);
    Withdraw(m_pointGenerators);
    Withdraw(m_colorGenerators);
    Withdraw(m_spaces);
    Withdraw(m_sequenceStages);
    Withdraw(m_colorKeyframes);
    Withdraw(m_pointKeyframes);
    Withdraw(m_floatKeyframes);
}
