/*
 * Wraps the two effect factories as device components and hands ownership of both to the device's
 * component set. Each wrapper holds its factory by value, so the factory lives exactly as long as
 * its component.
 */
#include "lumarc/graphics/Effects/effDeviceComponents.h"

#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"

#include <memory>

namespace {

class TextureFactoryComponent : public gfxDeviceComponent {
public:
    void OnLostDevice() override { factory.OnLostDevice(); }
    // The rebuild's result goes back to the caller unchanged.
    int OnResetDevice() override { return factory.ReCreateAll(); }
    void Shutdown() override { factory.ReportUnreleased(); }
    effTextureFactory factory;
};

class VertexDeclFactoryComponent : public gfxDeviceComponent {
public:
    int Initialize() override { return factory.RegisterBuiltIns(); }
    void Shutdown() override { factory.ReleaseAll(); }
    effVertexDeclFactory factory;
};

} // namespace

void effMakeDeviceComponents(gfxDeviceComponents& components)
{
    components.textureFactory = std::make_unique<TextureFactoryComponent>();
    components.vertexDeclFactory = std::make_unique<VertexDeclFactoryComponent>();
}
