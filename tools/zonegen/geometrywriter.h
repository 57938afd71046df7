#pragma once
// The engine's graphics as far as making and saving geometry assets needs
// them: a software device of its own (no window or display), the engine
// device over it with its default factories, and the engine's compiled
// effects as the client loads them. Pieces are made from the engine's shape
// builders, drawn with an engine effect whose material values and textures
// they carry; bodies are saved as the body chunk the geometry assets read.
//
// The asset manager must be running and serve the compiled effects and any
// texture a piece names, for the workshop's lifetime. One at a time.
#include <memory>
#include <string>

class gfxBody;
class gfxGeometryPiece;
class gfxShapeBuilder;
struct IDirect3DDevice9;

namespace Morvane::zonegen {

class GeometryWorkshop {
public:
    GeometryWorkshop();
    ~GeometryWorkshop();
    // False with `error` set when there is no device.
    bool Open(std::string& error);
    void Close();
    IDirect3DDevice9* GetDevice() const;

    // A piece of the builder's faces drawn with `effect`; null with `error`
    // set when the effect does not load or the geometry cannot be made.
    gfxGeometryPiece* MakePiece(const gfxShapeBuilder& shape, const char* effect, std::string& error) const;

    // The body chunk of `body` into a new file at `path`, in the chunk
    // format's binary form.
    static bool Save(gfxBody& body, const std::string& path, std::string& error);

    GeometryWorkshop(const GeometryWorkshop&) = delete;
    GeometryWorkshop& operator=(const GeometryWorkshop&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Morvane::zonegen
