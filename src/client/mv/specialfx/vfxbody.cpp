/*
 * Makes, refreshes and ends the scene bodies that effects draw through. MakeBody wraps a piece in
 * an engine body and a scene body and returns a handle, which EndBody later clears. Moved passes
 * new bounds up from the piece to the body and then to the world's container.
 */
#include "client/mv/specialfx/vfxbody.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phyBoundingBox.h"

namespace Morvane::vfx {

utlRefHandle<SceneBody> MakeBody(WorldSceneManager* world, gfxGeometryPiece* piece, int kind)
{
    auto* body = new gfxBody;
    body->SetPieceFlags(true, true);
    body->AddPiece(piece);
    auto* scene = new SceneBody;
    scene->Acquire();
    utlRefHandle<SceneBody> held(scene);
    scene->SetGfxBody(body);
    scene->SetCullingLayerType(kind);
    if (world)
        world->AddBody(scene);
    return held;
}

void EndBody(utlRefHandle<SceneBody>& body)
{
    // Destroy drops the creator's reference, so it may run only once; the handle's own goes in
    // either case.
    if (body.IsValid() && !body->IsDestroyed())
        body->Destroy();
    body.Set(nullptr);
}

bool Draws(const utlRefHandle<SceneBody>& body, const gfxBodyBase* engine)
{
    if (!body.IsValid() || !engine)
        return false;
    const gfxBodyBase* drawn = body->GetGfxBody();
    return drawn == engine;
}

void Moved(SceneBody* body, gfxGeometryPiece* piece, const matVector3& min, const matVector3& max)
{
    if (piece) {
        phyBoundingBox box;
        box.SetMinMax(min, max);
        piece->SetBounds(box);
    }
    gfxBody* engine = body ? body->GetGfxBody() : nullptr;
    if (!engine)
        return;
    // Comes after the piece's box, from which the body's bounds are worked out; the container is
    // told last so that it finds them current.
    engine->SetBoundsDirty();
    engine->UpdateBounds();
    if (WorldSceneManager* world = body->GetWorld())
        if (BodyContainerAABSP* container = world->GetBodyContainer())
            container->UpdateBody(body);
}

void SetDiffuseTexture(gfxGeometryPiece* piece, const assId& texture)
{
    if (piece && piece->GetEffect().IsValid() && !(texture == assId::Empty()))
        piece->GetEffect().LoadTexture("DiffuseTexture", texture);
}

}  // namespace Morvane::vfx
