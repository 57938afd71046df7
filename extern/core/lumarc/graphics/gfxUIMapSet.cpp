/*
 * Feeds the textures of buffered windows into numbered parameters of one effect. AddMap() resolves
 * a window's parameters once and binds its texture; Refresh() binds again after a size change and
 * then has each window redraw itself. As the parameters are resolved on adding, SetEffect() has to
 * come before AddMap().
 */
#include "lumarc/graphics/gfxUIMapSet.h"

#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxUIWindow.h"

#include <algorithm>
#include <cstdio>
#include <string>

int UIMapSet::SetEffect(const effEffect& effect)
{
    m_effect = effect;
    return 0;
}

void UIMapSet::AddMap(int index, gfxUIBufferedWindow* window)
{
    if (!window)
        return;
    // The address is the key. Refresh() follows the stored pointer, so a window must be removed
    // before it is destroyed.
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(window);
    if (m_maps.count(key))
        return;
    UIMapRecord record;
    record.index = index;
    if (m_effect.IsValid()) {
        char semantic[32];
        std::snprintf(semantic, sizeof semantic, "UIMap%d", index);
        record.textureParam = m_effect.GetImpl()->FindParameterBySemantic(semantic);
        std::snprintf(semantic, sizeof semantic, "UIMapExtents%d", index);
        record.extentsParam = m_effect.GetImpl()->FindParameterBySemantic(semantic);
    }
    Entry& entry = m_maps[key] = Entry{window, record};
    if (m_effect.IsValid())
        Apply(*window, entry.record);
}

void UIMapSet::RemoveMap(gfxUIBufferedWindow* window)
{
    auto it = m_maps.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == m_maps.end())
        return;
    if (m_effect.IsValid()) {
        // Other holders may share the instance, so it is made unique before the write.
        m_effect.MakeUnique();
        if (it->second.record.textureParam >= 0)
            m_effect.SetTexture(it->second.record.textureParam, nullptr);
    }
    m_maps.erase(it);
}

void UIMapSet::Apply(gfxUIBufferedWindow& window, UIMapRecord& record)
{
    effTextureImpl* texture = window.GetTargetTexture();
    // Leaving here keeps the recorded size, so Refresh() still sees a difference and tries again.
    if (!m_effect.IsValid() || !texture || texture->GetWidth() <= 0 || texture->GetHeight() <= 0)
        return;
    m_effect.MakeUnique();
    if (record.textureParam >= 0)
        m_effect.SetTexture(record.textureParam, texture);
    const float tw = float(texture->GetWidth()), th = float(texture->GetHeight());
    // A 200 x 100 window in a 256 x 128 texture gives 0.78125, 0.78125, 1/256 and 1/128.
    const float extents[4] = {float(window.GetWidth()) / tw, float(window.GetHeight()) / th, 1.0f / tw, 1.0f / th};
    m_effect.MakeUnique();
    if (record.extentsParam >= 0) {
        const int size = m_effect.GetImpl()->GetParameterSize(record.extentsParam);
        // Cut to the parameter's own size: one of 8 bytes gets the first two floats.
        const std::size_t bytes = std::min<std::size_t>(sizeof extents, size > 0 ? std::size_t(size) : 0);
        m_effect.SetValue(record.extentsParam, std::string(reinterpret_cast<const char*>(extents), bytes));
    }
    record.width = window.GetWidth();
    record.height = window.GetHeight();
}

int UIMapSet::Refresh()
{
    int result = 0;
    for (auto& [key, entry] : m_maps) {
        if (entry.record.width != entry.window->GetWidth() || entry.record.height != entry.window->GetHeight())
            Apply(*entry.window, entry.record);
        // The sign bit survives the or, and the windows after a failed one are still redrawn.
        result |= entry.window->RenderToTexture();
    }
    return result;
}

void UIMapSet::Clear()
{
    m_effect = effEffect();
    m_maps.clear();
}

const UIMapRecord* UIMapSet::Find(const gfxUIBufferedWindow* window) const
{
    auto it = m_maps.find(reinterpret_cast<std::uintptr_t>(window));
    return it == m_maps.end() ? nullptr : &it->second.record;
}
