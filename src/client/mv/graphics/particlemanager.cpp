#include "client/mv/graphics/particlemanager.h"

#include "lumarc/assets/assId.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

namespace Morvane {

ParticleSystemManager* ParticleSystemManager::s_instance = nullptr;

ParticleSystemManager::ParticleSystemManager() { s_instance = this; }

ParticleSystemManager::~ParticleSystemManager()
{
    if (s_instance == this)
        s_instance = nullptr;
}

namespace {

void LogNotMade(const assId& asset, const char* function, int line)
{
    if (ShouldLog(LEVEL_WARNING, 0x1)) {
        char text[4096];
        FormatText(text, "failed to create particle: %s", asset.GetNameText());
        LogMessage(text, LEVEL_WARNING, __FILE__, unsigned(line), function);
    }
}

} // namespace

// No particle system can be made here yet.
int ParticleSystemManager::AddParticleToCP(const assId& asset, SceneBody*, gfxBody*, int, bool)
{
    LogNotMade(asset, "Morvane::ParticleSystemManager::AddParticleToCP", __LINE__);
    return 0;
}

int ParticleSystemManager::AddParticleToBody(const assId& asset, SceneBody*, gfxBody*, bool)
{
    LogNotMade(asset, "Morvane::ParticleSystemManager::AddParticleToBody", __LINE__);
    return 0;
}

void ParticleSystemManager::DestroyParticleSystem(int) {}

void ParticleSystemManager::DisableParticleSystem(int) {}

} // namespace Morvane
