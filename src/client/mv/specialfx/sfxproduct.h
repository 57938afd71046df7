#pragma once
// The base of what a fired event leaves running. A product belongs to the
// package whose event made it and is deleted only by that package; it ends
// itself by clearing its alive flag, after which it is never called again.
#include "client/mv/specialfx/sfxevent.h"

class gfxBody;
class gfxBodyBase;

namespace Morvane {

class SfxProduct {
public:
    virtual ~SfxProduct() = default;

    virtual const char* GetTypeName() const = 0;
    virtual void Update(const SfxTime& time) = 0;
    // fade_ms 0: at once.
    virtual void Stop(int32_t time_ms, int32_t fade_ms) = 0;
    virtual void OnBodyRemoved(gfxBodyBase* body) = 0;
    virtual void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) = 0;
    virtual void OnMarker(uint32_t marker) { (void)marker; }

    bool IsAlive() const { return m_alive; }
    void SetAlive(bool alive) { m_alive = alive; }

protected:
    bool m_alive = true;
};

}  // namespace Morvane
