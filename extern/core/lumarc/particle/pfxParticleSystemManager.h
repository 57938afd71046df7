#pragma once
// Start-up registration of every particle class by its chunk tag.
class pfxFactoryRegistry;

// Fills the registry's tables in their fixed order with every class that
// exists; a tag already present keeps its first creator.
void RegisterParticleFactories(pfxFactoryRegistry& registry);
