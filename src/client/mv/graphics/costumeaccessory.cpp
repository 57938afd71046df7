/*
 * Manages one worn body: attaches it to the owner's body by a socket and a plug, colours its
 * pieces and runs animations on it through a blender made on demand. The accessory owns its body
 * and deletes it when it is replaced or at destruction. m_attached steers the changes: owner and
 * body are swapped with the attachment undone first and made again afterwards.
 */
#include "client/mv/graphics/costumeaccessory.h"

#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"

namespace Morvane {

const matColor CostumeAccessory::kNoTint = matColor();

namespace {

// Exact comparison, component by component: a colour that differs from the default by the smallest
// step counts as a tint.
bool Equal(const matColor& a, const matColor& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

} // namespace

CostumeAccessory::~CostumeAccessory()
{
    // The blender is bound to the body, so it is stopped and given up before the body is deleted
    // below. DestroyLater ends this object's use of the pointer.
    if (m_blender) {
        if (!m_currentAnimation.empty())
            StopAnimation(0.0f);
        m_blender->DestroyLater();
        m_blender = nullptr;
    }
    // The owner's body must let go of the accessory's body before that is deleted.
    Detach();
    delete m_body;
    m_body = nullptr;
}

void CostumeAccessory::SetOwner(SceneBody* owner)
{
    // Detach looks up the old owner's body through m_owner, so it has to run before the pointer
    // changes.
    if (m_attached) {
        Detach();
        m_owner = owner;
        Attach();
    } else {
        m_owner = owner;
    }
}

void CostumeAccessory::SetBody(gfxBody* body)
{
    // Remembered here because Detach clears m_attached.
    const bool reattach = m_attached;
    if (reattach)
        Detach();
    delete m_body;
    m_body = body;
    if (reattach)
        Attach();
    if (m_blender)
        m_blender->SetBody(m_body);
    // The new body takes the tint; the default colour is ignored as ever.
    Tint();
}

bool CostumeAccessory::Attach()
{
    if (m_attached)
        return false;
    gfxBody* ownerBody = m_owner ? m_owner->GetGfxBody() : nullptr;
    if (ownerBody && m_body && ownerBody->Attach(m_socket, m_body, m_plug, false) == 0) {
        m_attached = true;
        // The owner's scale is copied once, at attachment; a later change of it arrives with the
        // next Attach.
        const matVector3& scale = ownerBody->GetTransform().GetScale();
        m_body->EditTransform(2).SetScale(scale.x, scale.y, scale.z);
    }
    return m_attached;
}

void CostumeAccessory::Detach()
{
    if (!m_attached)
        return;
    if (gfxBody* ownerBody = m_owner ? m_owner->GetGfxBody() : nullptr)
        ownerBody->Detach(m_body);
    m_attached = false;
}

void CostumeAccessory::SetColour(const matColor& colour)
{
    if (Equal(colour, kNoTint))
        return;
    m_colour = colour;
    Tint();
}

void CostumeAccessory::Tint()
{
    if (!m_body || Equal(m_colour, kNoTint))
        return;
    const float value[4] = {m_colour.r, m_colour.g, m_colour.b, m_colour.a};
    for (gfxGeometryPiece* piece : m_body->GetPieces()) {
        if (!piece)
            continue;
        for (const char* name : {"Diffuse", "Ambient"}) {
            effEffect& effect = piece->GetEffect();
            if (!effect.IsValid() || effect.GetParameterIndex(name) < 0)
                continue;
            piece->SetFlags(gfxPieceRefreshPending);
            // The effect is made unique before the colour is written, so that the write goes to
            // this piece's own copy.
            effect.MakeUnique();
            effect.SetVector(name, value);
        }
    }
}

bool CostumeAccessory::PlayAnimation(const assId& animation, float fadeTime, float weight, bool looping,
                                     float startTime)
{
    if (!m_blender) {
        m_blender = new AnimationBlender;
        m_blender->BindToBody(m_owner, m_body, 0.0f);
        if (AnimationManager* manager = AnimationManager::GetInstance())
            manager->Register(m_blender);
    }
    // The name is kept because StopAnimation builds the id to remove from it; a second play
    // replaces it.
    m_currentAnimation = animation.GetNameText();
    return m_blender->PlayAnimation(animation, fadeTime, weight, startTime, looping, assId());
}

void CostumeAccessory::StopAnimation(float fadeTime)
{
    if (!m_blender)
        return;
    m_blender->RemoveAnimation(m_currentAnimation.empty() ? assId() : assId(m_currentAnimation), fadeTime);
    m_currentAnimation.clear();
}

} // namespace Morvane
