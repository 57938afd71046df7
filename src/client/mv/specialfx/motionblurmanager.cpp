/*
 * Leaves fading copies of moving bodies behind them. Sources, keyed by body, decide when to spawn;
 * each spawn puts a copied body into the world and an entry into m_afterimages, which then lives
 * by its own start and end time. UpdateAfterimages moves and fades the copies without looking at
 * the source again, so a source can go while its copies finish. Sources are stepped first, so a
 * new copy gets its pose and fade in the same frame.
 */
#include "client/mv/specialfx/motionblurmanager.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxbody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

// The pieces whose effect reads "Additive" are drawn as glows, after the
// world and adding to what lies behind them: the phase is where an effect's
// blending and depth writes come from. Others keep their own.
void DrawAsGlow(gfxBodyBase* body)
{
    if (!body)
        return;
    // The tag check is what makes the cast below valid; bodies of other types only have their
    // connections followed.
    if (body->GetTypeTag() == gfxBody::kTag)
        for (gfxGeometryPiece* piece : static_cast<gfxBody*>(body)->GetPieces())
            if (piece && piece->GetEffect().GetParameterIndex("Additive") >= 0) {
                piece->SetFlags(gfxPieceRefreshPending);
                GraphicsUtil::SetPiecePhase(piece->GetEffect(), "Additive");
            }
    // Attached bodies are treated the same way at any depth. The null test at the top ends the
    // recursion for an empty connection.
    for (int i = 0; i < body->GetNumConnections(); ++i)
        if (gfxConnection* c = body->GetConnection(i))
            DrawAsGlow(c->GetChild());
}

}  // namespace

void MotionBlurManager::AddBody(gfxBody* body, float duration, float interval, float afterimageLife, float scale)
{
    if (!body)
        return;
    // Finds the existing entry or makes a new one, so registering again overwrites every setting
    // instead of adding a second source.
    MotionBlurSource& source = m_sources[body];
    // The first afterimage starts from this pose, so it glides from where the body stood at
    // registration.
    source.pose = body->GetTransform();
    source.unlimited = duration <= 0.0f;
    source.remainingTime = duration;
    source.interval = interval;
    source.afterimageLife = afterimageLife;
    source.scale = scale;
    source.lastSpawn = 0.0f;
    source.body = body;
}

void MotionBlurManager::RemoveBody(gfxBodyBase* body) { m_sources.erase(body); }

const MotionBlurSource* MotionBlurManager::FindSource(const gfxBodyBase* body) const
{
    const auto it = m_sources.find(body);
    return it == m_sources.end() ? nullptr : &it->second;
}

void MotionBlurManager::UpdateSources(float time, float elapsed)
{
    // erase returns the next entry, so the loop goes on correctly after a source runs out.
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        if (UpdateSource(it->second, time, elapsed))
            ++it;
        else
            it = m_sources.erase(it);
    }
}

bool MotionBlurManager::UpdateSource(MotionBlurSource& source, float time, float elapsed)
{
    if (!source.unlimited) {
        source.remainingTime -= elapsed;
        // Written so that a NaN ends the source as well.
        if (!(source.remainingTime >= 0.0f))
            return false;
    }
    // With an interval of 0.1 and a last spawn at 2.0, the next comes at the first frame time
    // above 2.1. A long frame spawns one copy, not one for each interval missed.
    if (source.lastSpawn == 0.0f || source.interval + source.lastSpawn < time)
        Spawn(source, time);
    return true;
}

void MotionBlurManager::Spawn(MotionBlurSource& source, float time)
{
    gfxBody* body = source.body;
    if (!body)
        return;
    source.lastSpawn = time;
    // The oldest of this source's afterimages make room first.
    const auto ofSource = [&](const MotionBlurAfterimage& a) { return a.source == body; };
    size_t live = size_t(std::count_if(m_afterimages.begin(), m_afterimages.end(), ofSource));
    // The list is in spawn order, so the first match is this source's oldest. At 64 live copies
    // one goes, leaving 63 before the new one is added.
    while (live >= kMaxAfterimagesPerSource) {
        const auto oldest = std::find_if(m_afterimages.begin(), m_afterimages.end(), ofSource);
        vfx::EndBody(oldest->sceneBody);
        m_afterimages.erase(oldest);
        --live;
    }

    auto* copy = new gfxBody(*body);
    auto* scene = new SceneBody;
    scene->Acquire();
    MotionBlurAfterimage image;
    image.sceneBody = scene;
    scene->SetGfxBody(copy);
    // Done while the copy is still outside the world, so it enters with its phase already set.
    DrawAsGlow(copy);
    scene->SetCullingLayerType(9);
    image.startPose = source.pose;
    image.endPose = body->GetTransform();
    // Only the end pose takes the source's scale: a body at 1.5 with a scale of 1.2 has its copy
    // grow or shrink to 1.8.
    image.endPose.SetUniformScale(body->GetTransform().GetUniformScale() * source.scale);
    image.startTime = time;
    image.endTime = time + source.afterimageLife;
    image.source = body;
    m_afterimages.push_back(image);
    if (m_world)
        m_world->AddBody(scene);
    // Must follow the use of source.pose above. It stores the body's unscaled pose, so the next
    // copy starts there and the scale doesn't build up from spawn to spawn.
    source.pose = body->GetTransform();
}

void MotionBlurManager::UpdateAfterimages(float time)
{
    // Mark, then erase: ending a body tells the world's listeners.
    std::vector<size_t> ended;
    for (size_t i = 0; i < m_afterimages.size(); ++i)
        if (!UpdateAfterimage(m_afterimages[i], time))
            ended.push_back(i);
    // Goes from the back so that the indices still to come stay right: with 1 and 3 ended, erasing
    // 1 first would shift 3 to 2.
    for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
        utlRefHandle<SceneBody> body = m_afterimages[*it].sceneBody;
        m_afterimages.erase(m_afterimages.begin() + std::ptrdiff_t(*it));
        vfx::EndBody(body);
    }
}

bool MotionBlurManager::UpdateAfterimage(MotionBlurAfterimage& image, float time)
{
    // Written so that a NaN time ends it too.
    if (!(time < image.endTime))
        return false;
    // A copy that has lost its body can't be posed, so its entry ends as well.
    gfxBody* copy = image.sceneBody.IsValid() ? image.sceneBody->GetGfxBody() : nullptr;
    if (!copy)
        return false;
    float f = (time - image.startTime) / (image.endTime - image.startTime);
    // std::clamp lets a NaN through, so it is replaced before clamping.
    f = std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f);
    // For a life from 10 to 12, time 10.5 gives f = 0.25 and an "Additive" of 0.75.
    GraphicsUtil::SetBodyParameter(copy, "Additive", 1.0f - f, true);
    const matVector3& a = image.startPose.GetPosition();
    const matVector3& b = image.endPose.GetPosition();
    matTransform& pose = copy->EditTransform(3);
    pose.SetPosition(matVector3(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f));
    pose.SetOrientation(matQuaternion::Slerp(image.startPose.GetOrientation(), image.endPose.GetOrientation(), f));
    const float s0 = image.startPose.GetUniformScale(), s1 = image.endPose.GetUniformScale();
    pose.SetUniformScale(s0 + (s1 - s0) * f);
    // The pose was edited in place, so the bounds are recomputed before the container is told that
    // the body moved.
    copy->SetBoundsDirty();
    copy->UpdateBounds();
    if (WorldSceneManager* world = image.sceneBody->GetWorld())
        if (BodyContainerAABSP* container = world->GetBodyContainer())
            container->UpdateBody(image.sceneBody.Get());
    return true;
}

// The list is swapped into a local first, so m_afterimages is already empty while the bodies are
// ended and nothing can change the vector being walked.
void MotionBlurManager::Clear()
{
    std::vector<MotionBlurAfterimage> images;
    images.swap(m_afterimages);
    for (MotionBlurAfterimage& image : images)
        vfx::EndBody(image.sceneBody);
    m_sources.clear();
}

}  // namespace Morvane
