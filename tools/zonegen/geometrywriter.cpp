/*
 * Sets up a software device with the engine's device over it, builds geometry pieces on them and
 * writes finished bodies to disk. Open must succeed before MakePiece can work, and Close takes
 * everything down in reverse; the destructor calls it too. Open also alters the effect settings
 * shared by the whole process, which Close puts back. Save is static and uses none of the
 * workshop's state.
 */
#include "tools/zonegen/geometrywriter.h"

#include "tools/zonegen/texturewriter.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <fstream>

namespace Morvane::zonegen {

namespace {

// Room for the largest body the zone saves; the memory file grows past it.
constexpr int kBodyFileStart = 64 * 1024;

}  // namespace

// Holds plain pointers and has no destructor of its own, so dropping a State releases nothing:
// Close has to do it. `settings` is the copy of the shared settings to restore.
struct GeometryWorkshop::State {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    gfxDevice* engine = nullptr;
    gfxDeviceSettings settings;
};

GeometryWorkshop::GeometryWorkshop() = default;

GeometryWorkshop::~GeometryWorkshop()
{
    Close();
}

bool GeometryWorkshop::Open(std::string& error)
{
    // Reopening first closes the earlier session, so its devices are released and its saved
    // settings restored before new ones are taken.
    Close();
    auto state = std::make_unique<State>();
    if (!OpenSoftwareDevice("the geometry", state->d3d, state->device, error))
        return false;
    // The engine device holds a reference of its own.
    state->device->AddRef();
    state->engine = new gfxDevice(state->device, state->d3d);
    gfxDeviceSettings& settings = effDeviceServices::Get().settings;
    state->settings = settings;
    // Compiled effects only, as the client loads them; nothing is compiled
    // or written on the way.
    settings.AlwaysCompileEffects = 0;
    settings.CompiledEffectsOnly = 1;
    if (effEffectFactory* factory = effEffectFactory::GetInstance())
        factory->SetShaderProfile(SP_2);
    // The piece kinds the geometry assets read back with.
    gfxBodyMaster::RegisterKinds();
    // Set last, so a non-null m_state means a fully opened workshop; GetDevice, MakePiece and
    // Close all rely on that.
    m_state = std::move(state);
    return true;
}

void GeometryWorkshop::Close()
{
    if (!m_state)
        return;
    // Geometry, effects and textures bound meanwhile go before the device.
    if (assManager* assets = assManager::GetInstance())
        assets->Flush(0.0f);
    // The engine device goes while the workshop still holds its own references to the device and
    // d3d, which are released last.
    delete m_state->engine;
    effDeviceServices::Get().settings = m_state->settings;
    effDeviceServices::Get().device = nullptr;
    m_state->device->Release();
    m_state->d3d->Release();
    m_state.reset();
}

IDirect3DDevice9* GeometryWorkshop::GetDevice() const
{
    return m_state ? m_state->device : nullptr;
}

gfxGeometryPiece* GeometryWorkshop::MakePiece(const gfxShapeBuilder& shape, const char* effect,
                                              std::string& error) const
{
    if (!m_state) {
        error = "the geometry workshop is not open";
        return nullptr;
    }
    auto* piece = new gfxGeometryPiece;
    // Load reports failure as a negative result, while SetFromShapeBuilder below succeeds only
    // with 0; the two tests are not interchangeable.
    if (piece->GetEffect().Load(assId(effect)) < 0 || !piece->GetEffect().IsValid()) {
        error = std::string("the effect ") + effect + " does not load";
        delete piece;
        return nullptr;
    }
    if (piece->SetFromShapeBuilder(shape) != 0) {
        error = std::string("cannot make a piece's buffers for the effect ") + effect;
        delete piece;
        return nullptr;
    }
    // The workshop keeps no pointer to the piece, so from here it is the caller's to look after.
    return piece;
}

bool GeometryWorkshop::Save(gfxBody& body, const std::string& path, std::string& error)
{
    stoFileMemory file(kBodyFileStart);
    int result;
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        result = body.Serialize(writer);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (result < 0 || !out) {
        error = "cannot write the geometry " + path;
        return false;
    }
    out.write(reinterpret_cast<const char*>(file.GetData()), std::streamsize(file.GetLength()));
    // Closed before the final check, because buffered bytes may reach the disk only now and fail
    // there.
    out.close();
    if (!out) {
        error = "cannot write the geometry " + path;
        return false;
    }
    return true;
}

}  // namespace Morvane::zonegen
