#pragma once
// The texture maps of a UI drawing window: buffered UI windows (windows
// rendered into a texture of their own) bound as extra textures of one
// effect instance, map i under the parameters whose semantics are "UIMap<i>"
// (the texture) and "UIMapExtents<i>" (the part of the texture the window
// covers: width / texture width, height / texture height, 1 / texture
// width, 1 / texture height). The owning window refreshes the set before it
// draws and gives the frame up when a buffered window's redraw fails.
// Windows are not owned. Main thread only.
#include "lumarc/graphics/Effects/effEffect.h"

#include <cstdint>
#include <map>

class gfxUIBufferedWindow;

struct UIMapRecord {
    int32_t index = 0;
    int32_t textureParam = -1;
    int32_t extentsParam = -1;
    // The window's size when the map was last applied.
    int32_t width = 0;
    int32_t height = 0;
};

class UIMapSet {
public:
    // Holds a reference of the effect instance; 0.
    int SetEffect(const effEffect& effect);
    const effEffect& GetEffect() const { return m_effect; }
    // A window already in the set keeps its record. Without an effect the
    // record names no parameters.
    void AddMap(int index, gfxUIBufferedWindow* window);
    // Binds no texture to the window's map; a window not in the set
    // changes nothing.
    void RemoveMap(gfxUIBufferedWindow* window);
    // Re-applies the maps of resized windows and brings every window's
    // texture up to date: the redraws' results or'ed (negative: one failed).
    int Refresh();
    // The effect reference and every entry go.
    void Clear();

    const UIMapRecord* Find(const gfxUIBufferedWindow* window) const;
    std::size_t Size() const { return m_maps.size(); }

private:
    struct Entry {
        gfxUIBufferedWindow* window;
        UIMapRecord record;
    };
    // A window without a texture yet is applied once it has one.
    void Apply(gfxUIBufferedWindow& window, UIMapRecord& record);

    std::map<std::uintptr_t, Entry> m_maps;
    effEffect m_effect;
};
