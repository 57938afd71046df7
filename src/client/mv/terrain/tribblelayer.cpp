/*
 * Holds one rule's instances in a cell and hands a share of them to the manager's container. The
 * constructor takes a container reference and the destructor returns it, so the manager has to
 * outlive the layer. Submit's shuffle has a fixed seed, which makes the order repeatable.
 */
#include "client/mv/terrain/tribblelayer.h"

#include "ostrel2/math/matRandom.h"
#include "shared/mv/util/contract.h"

#include <utility>

namespace Morvane {

float BasicRandomGenerator::Next()
{
    return float(NextInt()) * m_scale;
}

int32_t BasicRandomGenerator::NextInt()
{
    // The last result is the next seed, so m_state alone defines the sequence.
    Random step(m_state);
    m_state = step.Next();
    return m_state;
}

TribbleLayer::TribbleLayer(uint32_t cellId, const Terrain::TribbleLayer& rule, TribbleManager* manager)
    : m_manager(manager), m_cellId(cellId), m_rule(rule)
{
    // Must precede GetContainer, whose key is built from the name.
    if (m_rule.GetName().empty())
        m_rule.SetName("default.geo");
    if (m_manager)
        m_containerKey = m_manager->GetContainer(m_rule);
}

TribbleLayer::~TribbleLayer()
{
    if (m_manager)
        m_manager->ReleaseContainer(m_containerKey);
}

void TribbleLayer::AddInstance(const matTransform& xform)
{
    m_instances.push_back(xform);
    m_dirty = true;
}

void TribbleLayer::SetPercentToRender(float val)
{
    MV_REQUIRE(val >= 0.0f && val <= 1.0f);
    // Negated so that NaN is refused as well.
    if (!(val >= 0.0f && val <= 1.0f))
        return;
    if (val != m_percentToRender)
        m_percentToRender = val;
}

void TribbleLayer::Submit()
{
    if (m_dirty) {
        BasicRandomGenerator random(int32_t(uint32_t(m_rule.GetSeed()) + m_cellId));
        const size_t count = m_instances.size();
        for (size_t i = 0; i < count; ++i) {
            // r * (count - 1) * 2^-31, truncated: exact in 64 bits.
            const int64_t r = random.NextInt();
            // With 5 instances and r = 2^30, e is 2.
            const size_t e = size_t((r * int64_t(count - 1)) >> 31);
            if (e != i)
                std::swap(m_instances[i], m_instances[e]);
        }
        m_dirty = false;
    }
    // Truncates: half of 5 instances draws 2.
    const size_t n = size_t(m_percentToRender * float(m_instances.size()));
    // Even an empty prefix starts the container's fresh lists.
    if (m_manager)
        m_manager->AddInstances(m_containerKey, m_instances.data(), m_instances.data() + n);
}

}  // namespace Morvane
