#pragma once
// Start-up registration of every particle class by its chunk tag, and the
// particle-system asset standing in for one missing or unreadable.
class assId;
class pfxFactoryRegistry;
class pfxParticleSystemMaster;

// An asset with an empty prototype; reason 1 (not found) and 2 (failed to
// load) warn.
pfxParticleSystemMaster* CreateFallbackParticleSystemMaster(const assId& id, int reason);

// Fills the registry's tables in their fixed order with every class that
// exists (a tag already present keeps its first creator), and registers the
// fallback asset with the asset manager when there is one.
void RegisterParticleFactories(pfxFactoryRegistry& registry);
