#pragma once
// One piece of worn equipment on an entity's scene body: its own engine
// body attached at a connection point of the owner's, tinted with one
// colour, optionally animated by a blender of its own.
#include "ostrel2/math/matColor.h"

#include <string>

class assId;
class gfxBody;

namespace Morvane {

class AnimationBlender;
class SceneBody;

class CostumeAccessory {
public:
    // The engine's default colour: no tint.
    static const matColor kNoTint;

    CostumeAccessory() = default;
    virtual ~CostumeAccessory();
    CostumeAccessory(const CostumeAccessory&) = delete;
    CostumeAccessory& operator=(const CostumeAccessory&) = delete;

    void SetOwner(SceneBody* owner);
    // Takes the body; an attached accessory is detached before the old body
    // goes and attached again with the same points and tint.
    void SetBody(gfxBody* body);
    gfxBody* GetBody() const { return m_body; }
    void SetConnectionPoints(int socket, int plug)
    {
        m_socket = socket;
        m_plug = plug;
    }
    void GetConnectionPoints(int& socket, int& plug) const
    {
        socket = m_socket;
        plug = m_plug;
    }
    // False when attached already or the attachment fails.
    bool Attach();
    void Detach();
    bool IsAttached() const { return m_attached; }
    // The default colour is ignored: a tint cannot be taken back.
    void SetColour(const matColor& colour);
    const matColor& GetColour() const { return m_colour; }

    bool PlayAnimation(const assId& animation, float fadeTime, float weight, bool looping, float startTime);
    void StopAnimation(float fadeTime);
    AnimationBlender* GetBlender() const { return m_blender; }
    const std::string& GetCurrentAnimation() const { return m_currentAnimation; }

private:
    void Tint();

    SceneBody* m_owner = nullptr;
    gfxBody* m_body = nullptr;
    matColor m_colour = kNoTint;
    int m_socket = 0;
    int m_plug = 0;
    bool m_attached = false;
    AnimationBlender* m_blender = nullptr;
    std::string m_currentAnimation;
};

} // namespace Morvane
