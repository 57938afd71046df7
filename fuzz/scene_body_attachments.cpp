// The art's name/value pairs as a scene body reads them: connection-point
// pairs through the particle, light and animation attachments (a recording
// particle manager, the game's light master current), and the same pairs as
// piece properties through the level-of-detail handler. Levels stay within
// the handler's bound whatever the text says.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lodhandler_mv.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"

#include "client_fuzz_support.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phyCPDefinition.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

class Particles : public Morvane::ParticleSystemManager {
public:
    int AddParticleToCP(const assId&, Morvane::SceneBody*, gfxBody*, int, bool) override { return ++made; }
    void DestroyParticleSystem(int) override {}
    int made = 0;
};

// Lines of name=value; a blank line starts the next connection point.
std::vector<std::vector<std::pair<std::string, std::string>>> Points(const uint8_t* data, size_t size)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> points(1);
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= text.size() && points.size() < 64) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.empty()) {
            points.emplace_back();
        } else {
            const size_t equals = line.find('=');
            points.back().emplace_back(line.substr(0, equals),
                                       equals == std::string::npos ? std::string() : line.substr(equals + 1));
        }
        at = end + 1;
    }
    return points;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietClientReports();
    static Particles particles;
    static Morvane::AnimationManager animations;
    static Morvane::LightMaster master;
    static Morvane::LightModifierManager modifiers;
    gfxLightManagerBase::MakeCurrent(&master);
    Morvane::LightModifierManager::SetInstance(&modifiers);
    particles.made = 0;

    const auto points = Points(data, size);
    auto* body = new gfxBody;
    phyCPDefinitionGroup group;
    group.Create();
    int32_t id = 0;
    for (const auto& pairs : points) {
        phyCPDefinition point(new phyCPDefinitionImpl);
        point->m_id = id++;
        point->m_attributes = pairs;
        group->m_points.push_back(point);
    }
    body->SetConnectionPoints(group);

    auto* scene = new Morvane::SceneBody;
    scene->Acquire();
    scene->SetGfxBody(body);
    if (scene->GetParticleSystemIds().size() > size)
        std::abort();

    // The same pairs as piece properties, one piece per point.
    auto* lod = new Morvane::LODHandler_MV(body);
    body->SetLODHandler(lod);
    for (const auto& pairs : points) {
        auto* piece = new gfxGeometryPiece;
        for (const auto& p : pairs)
            piece->GetUserData().emplace_back(utlStringTable::GetGlobal().AddString(p.first.c_str()),
                                              utlStringTable::GetGlobal().AddString(p.second.c_str()));
        body->AddPiece(piece);
        if (lod->GetLevelCount() > int(points.size()) * (Morvane::LODHandler_MV::kMaxArtLevel + 1))
            std::abort();
    }
    lod->Update();
    scene->Destroy();
    gfxLightManagerBase::MakeCurrent(nullptr);
    Morvane::LightModifierManager::SetInstance(nullptr);
    return 0;
}
