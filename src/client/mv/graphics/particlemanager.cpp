#include "client/mv/graphics/particlemanager.h"

#include "client/mv/graphics/scenebody.h"
#include "lumarc/assets/assId.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/loglevel.h"

#include <climits>
#include <cstdio>
#include <string>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/graphics/particlemanager";

} // namespace

ParticleSystemManager* ParticleSystemManager::s_instance = nullptr;

ParticleSystemManager::ParticleSystemManager()
{
    s_instance = this;
    m_registry = std::make_unique<pfxFactoryRegistry>();
    RegisterParticleFactories(*m_registry);
}

ParticleSystemManager::~ParticleSystemManager()
{
    while (!m_entries.empty())
        Destroy(m_entries.begin());
    m_registry.reset();
    if (s_instance == this)
        s_instance = nullptr;
}

int ParticleSystemManager::AddParticleToCP(const assId& asset, SceneBody* owner, gfxBody* body, int cpId,
                                           bool visibleOnly)
{
    return Add(asset, owner, body, cpId, visibleOnly, "Morvane::ParticleSystemManager::AddParticleToCP");
}

int ParticleSystemManager::AddParticleToBody(const assId& asset, SceneBody* owner, gfxBody* body, bool visibleOnly)
{
    return Add(asset, owner, body, -1, visibleOnly, "Morvane::ParticleSystemManager::AddParticleToBody");
}

int ParticleSystemManager::Add(const assId& asset, SceneBody* owner, gfxBody* body, int socket, bool visibleOnly,
                               const char* function)
{
    MV_CHECK_TEXT("MV_REQUIRE", owner != nullptr, "pSceneBody");
    MV_CHECK_TEXT("MV_REQUIRE", body != nullptr, "pBody");
    // Every call takes an id, a failing one too: ids are never given twice.
    const int id = m_nextId;
    m_nextId = m_nextId == INT_MAX ? 1 : m_nextId + 1;
    if (!body)
        return 0;

    auto system = std::make_unique<pfxParticleSystem>();
    if (system->BindAsset(asset) < 0) {
        const std::string text = "failed to create particle: " + asset.ToString();
        ReportErrorOrAbort(LEVEL_ERROR, function, text.c_str(), kSource, __LINE__);
        return 0;
    }
    system->SetEnabled(true);
    system->EditTransform(2u).SetUniformScale(body->GetTransform().GetScale().x);
    if (body->Attach(socket, system.get(), -1, false) != 0) {
        if (socket != -1) {
            char text[1024];
            std::snprintf(text, sizeof text, "Body missing CPID=%d; body asset=%s particle=%s", socket,
                          body->GetAssetId().ToString().c_str(), asset.ToString().c_str());
            ReportErrorOrAbort(LEVEL_ERROR, function, text, kSource, __LINE__);
        }
        return 0;
    }
    if (socket != -1)
        body->UpdateConnections();

    auto entry = std::make_unique<ParticleEntry>();
    entry->id = id;
    entry->system = system.release();
    entry->sceneBody = owner;
    entry->body = body;
    entry->visibleOnly = visibleOnly;
    m_entries.push_back(std::move(entry));
    return id;
}

ParticleSystemManager::Entries::iterator ParticleSystemManager::Find(int id)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if ((*it)->id == id)
            return it;
    return m_entries.end();
}

pfxParticleSystem* ParticleSystemManager::HeldSystem(const ParticleEntry& entry)
{
    // Only the address is compared: a system its body has let go of may be
    // freed already.
    const gfxBody* body = entry.body.Get();
    if (!body)
        return nullptr;
    for (int i = 0; i < body->GetNumConnections(); ++i)
        if (body->GetConnection(i)->GetChild() == entry.system)
            return entry.system;
    return nullptr;
}

void ParticleSystemManager::DisableParticleSystem(int id)
{
    const auto it = Find(id);
    if (it != m_entries.end())
        if (pfxParticleSystem* system = HeldSystem(**it))
            system->SetEnabled(false);
}

void ParticleSystemManager::DestroyParticleSystem(int id)
{
    const auto it = Find(id);
    if (it != m_entries.end())
        Destroy(it);
}

void ParticleSystemManager::Destroy(Entries::iterator it)
{
    // Out of the list first: releasing the scene body may free it.
    std::unique_ptr<ParticleEntry> entry = std::move(*it);
    m_entries.erase(it);
    if (pfxParticleSystem* system = HeldSystem(*entry)) {
        entry->body->Detach(system);
        delete system;
    }
}

} // namespace Morvane
