#pragma once
// Connection points seen through the property system: one adapter per
// definition, and a group adapter making one child per point, once. Every
// property reads the engine record live; writes change nothing and only
// announce the change.
#include "lumarc/physics/phyCPDefinition.h"
#include "ostrel2/properties/proAdapter.h"

#include <string>

class phyCPDefinitionAdapter : public proAdapter<phyCPDefinition> {
    PRO_DECLARE_CLASS()

    phyCPDefinitionAdapter() = default;
    explicit phyCPDefinitionAdapter(proObject* parent) : m_parent(parent) {}
    // Not owned; refreshed at once.
    explicit phyCPDefinitionAdapter(phyCPDefinition* target, proObject* parent = nullptr);

    proObject* GetParentAdapter() const { return m_parent; }

    // The name a definition adapter is shown under: the naming hook's text,
    // empty while no hook is set (nothing in the engine sets one).
    using NamingHook = std::string (*)(const phyCPDefinition& definition);
    static void SetNamingHook(NamingHook hook);
    std::string GetName() const;

private:
    proObject* m_parent = nullptr;  // not owned
};

class phyCPDefinitionGroupAdapter : public proAdapter<phyCPDefinitionGroup> {
    PRO_DECLARE_CLASS()

    phyCPDefinitionGroupAdapter() = default;
    explicit phyCPDefinitionGroupAdapter(proObject* parent) : m_parent(parent) {}
    explicit phyCPDefinitionGroupAdapter(phyCPDefinitionGroup* target, proObject* parent = nullptr);

    // Once: a child per definition, in byte order of their names (equal
    // names in list order).
    void Initialize() override;
    proObject* GetParentAdapter() const { return m_parent; }

private:
    proObject* m_parent = nullptr;  // not owned
};
