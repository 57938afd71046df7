#pragma once
// The game client world's collision manager: Trigger bodies live only in
// their partition, a body is stored once, and every stored body has an
// entry in a registry of debug scene bodies; it holds the debug-shape
// effect in three colourings and turns a collision skeleton's volumes into
// geometry pieces for debug drawing.
#include "shared/mv/collision/collisionmanager.h"

#include "lumarc/graphics/Effects/effEffect.h"

#include <unordered_map>

class gfxBody;

namespace Morvane {

class SceneBody;

// A colour packed to bytes, all 32 bits complemented, and unpacked.
void InvertEffectColour(const float in[4], float out[4]);

class ClientCollisionManager : public CollisionManager {
public:
    using DebugRegistry = std::unordered_map<EntityBodyBase*, SceneBody*>;

    ClientCollisionManager();
    ~ClientCollisionManager() override;

    // A stored body is not stored again (false). Trigger bodies enter
    // neither the body set nor the Trigger list, only their partition; a
    // body whose object is already there is refused too.
    bool Add(EntityBodyBase* body, BodyList& list) override;
    void RemoveBlockingBody(EntityBodyBase* body) override;
    void RemoveMobileBody(EntityBodyBase* body) override;
    void RemoveStaticBody(EntityBodyBase* body) override;
    void RemoveTriggerBody(EntityBodyBase* body) override;
    // The Trigger bodies' objects and the debug scene bodies go too.
    void Clear() override;

    // A change of either switch discards every debug scene body.
    void SetDebugDisplay(bool solid, bool wire);
    bool GetShowSolid() const { return m_showSolid; }
    bool GetShowWire() const { return m_showWire; }
    // Takes the body's scene body out of the world and destroys it, then
    // forgets the body.
    void RemoveDebugEntry(EntityBodyBase* body);
    // One piece per bone volume of the skeleton (spheres, boxes, capsules
    // and aligned cylinders), drawn with effect and following its bone.
    static void BuildDebugPieces(phySkeleton& skeleton, const effEffect& effect, gfxBody& body);

    // A registered body's scene body is owned by its entry (one reference).
    DebugRegistry& GetDebugRegistry() { return m_debugRegistry; }
    const effEffect& GetDebugEffect() const { return m_debugEffect; }
    const effEffect& GetInverseEffect() const { return m_inverseEffect; }
    const effEffect& GetDimInverseEffect() const { return m_dimInverseEffect; }

private:
    void DestroySceneBodies();
    // Objects of bodies outside the body set (the Trigger bodies).
    void DetachRegisteredObjects();

    bool m_showSolid = false;
    bool m_showWire = false;
    DebugRegistry m_debugRegistry;
    effEffect m_debugEffect;
    effEffect m_inverseEffect;
    effEffect m_dimInverseEffect;
};

}  // namespace Morvane
