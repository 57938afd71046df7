/*
 * Builds beams as chains of quads along segments of points, jittered by noise. AddBeam sets up the
 * effect, piece and scene body; each Update then has UpdateInstance move the segments, fill the
 * shared m_vertices and m_indices and copy them into that beam's own buffers. The vertices hold
 * centre line positions and a width, not finished corners. Beams end through a false return from
 * UpdateInstance, which StopBeam and RemoveBodyReferences bring about by setting a negative
 * remaining time.
 */
#include "client/mv/specialfx/segmentedbeammanager.h"

#include "client/mv/graphics/noise.h"
#include "client/mv/specialfx/vfxbody.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/math/matRandom.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Morvane {

// Shared by all managers, so an id names one beam only. The first is 0, so -1 can't be mistaken
// for a beam.
int64_t SegmentedBeamManager::s_nextId = 0;

namespace {

// The beam's reports name its own source and lines.
constexpr const char* kReportSource = "src/client/mv/graphics/vfxmanager";
constexpr const char* kReportFunction = "bool Morvane::SegmentedBeamManager::UpdateInstance()";

// Only reports a failed condition and returns nothing, so the callers repeat the tests they depend
// on before writing to a buffer.
void Ensure(bool ok, unsigned line, const char* text)
{
    if (!ok)
        detail::ContractFailed(kReportSource, line, kReportFunction, "MV_ENSURE", text);
}

matVector3 Normalised(const matVector3& v)
{
    // Components so large that their squares overflow give an infinite length, which also ends as
    // the zero vector.
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // No direction: zero, never NaN.
    if (!(length > 0.0f) || !std::isfinite(length))
        return matVector3(0.0f, 0.0f, 0.0f);
    return matVector3(v.x / length, v.y / length, v.z / length);
}

// The order of the arguments sets the sign: x cross y gives z, y cross x gives -z.
matVector3 Cross(const matVector3& a, const matVector3& b)
{
    return matVector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

bool Near(float a, float b)
{
    const float d = std::fabs(a - b);
    return d <= 0.000001f || d <= 0.000001f * std::max(std::fabs(a), std::fabs(b));
}

// One point on the body is enough; null points are passed over.
bool AnchoredOn(const VfxSegment& segment, const gfxBodyBase* body)
{
    for (const VfxPoint::Ptr& p : segment.GetPoints())
        if (p && p->GetBody() == body)
            return true;
    return false;
}

}  // namespace

SegmentedBeamManager::~SegmentedBeamManager()
{
    for (auto& entry : m_beams)
        vfx::EndBody(entry.second.sceneBody);
    m_beams.clear();
}

int64_t SegmentedBeamManager::AddBeam(const std::vector<VfxSegment::Ptr>& segments, const assId& texture,
                                      float duration, float tileRate, float animRate, float speed, float scale,
                                      float width, uint32_t mappingMode)
{
    // Refused before the piece is allocated, so nothing has to be undone.
    if (segments.empty())
        return -1;
    auto* piece = new gfxGeometryPiece;
    effEffect& effect = piece->GetEffect();
    // If the effect can't be loaded the beam is still made and updated, only without these
    // parameters.
    if (effect.Load(assId("MVBeam.fx")) >= 0 && effect.IsValid()) {
        // Comes before the values are set, because texture, start time and rates differ from beam
        // to beam.
        effect.MakeUnique();
        vfx::SetDiffuseTexture(piece, texture);
        // Stays 0 when there is no global effect or it has no "gTime"; otherwise the first
        // component records when the beam began.
        float startTime[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (effGlobalEffect* global = effGlobalEffect::Get())
            if (D3DXHANDLE gTime = global->GetParameterHandle("gTime"))
                global->GetVector(gTime, startTime);
        effect.SetNamedValue("StartTime", startTime[0]);
        effect.SetNamedValue("TileRate", tileRate);
        effect.SetNamedValue("AnimRate", animRate);
    }
    // No faces yet, so nothing is drawn before the first Update fills the buffers.
    piece->SetGeometry(nullptr, nullptr, 0, gfxFaceTriList, 0);
    phyBoundingBox box;
    box.SetSphere(matVector3(0, 0, 0), 5.0f);
    piece->SetBounds(box);

    SegmentedBeamInstance beam;
    beam.unlimited = duration <= 0.0f;
    beam.remainingTime = duration;
    // Sets this beam's place in the noise, so beams with the same points move differently. A seed
    // of exactly 0 turns the jitter off.
    beam.seed = MersenneTwister::ToUnitFloat(g_MersenneTwister.Next());
    beam.sceneBody = vfx::MakeBody(m_world, piece, 2);
    beam.piece = piece;
    // Copies the list of pointers, so RemoveBodyReferences can drop segments here without changing
    // the caller's list.
    beam.segments = segments;
    beam.speed = speed;
    beam.scale = scale;
    beam.width = width;
    beam.mappingMode = mappingMode;
    const int64_t id = s_nextId++;
    m_beams.emplace(id, std::move(beam));
    return id;
}

void SegmentedBeamManager::Update(float time, float elapsed)
{
    // Ended beams are collected first, since erasing inside the loop would invalidate its
    // iterator. Each handle is copied out so the body can be ended after its entry has gone.
    std::vector<int64_t> ended;
    for (auto& [id, beam] : m_beams)
        if (!UpdateInstance(beam, time, elapsed))
            ended.push_back(id);
    for (int64_t id : ended) {
        auto it = m_beams.find(id);
        if (it == m_beams.end())
            continue;
        utlRefHandle<SceneBody> body = it->second.sceneBody;
        m_beams.erase(it);
        vfx::EndBody(body);
    }
}

// Returns false only when the time has run out. A beam with nothing to draw, or without a body for
// now, returns true and stays registered.
bool SegmentedBeamManager::UpdateInstance(SegmentedBeamInstance& beam, float time, float elapsed)
{
    if (!beam.unlimited) {
        // Taken off before the test, so a beam with 0.05 left and steps of 0.03 is drawn at 0.02
        // and ends at -0.01 without being drawn again.
        beam.remainingTime -= elapsed;
        // Written so that a NaN ends the beam too.
        if (!(beam.remainingTime >= 0.0f))
            return false;
    }
    SceneBody* scene = beam.sceneBody.Get();
    gfxBody* body = scene ? scene->GetGfxBody() : nullptr;
    if (!body || !beam.piece)
        return true;
    const matVector3 origin = body->GetTransform().GetPosition();
    // The vectors are reused for beam after beam, so they must be emptied here; clearing keeps
    // their memory for the next one.
    m_vertices.clear();
    m_indices.clear();
    uint32_t faces = 0, base = 0;
    matVector3 lo(0, 0, 0), hi(0, 0, 0);
    size_t pieces = 0;
    for (size_t s = 0; s < beam.segments.size(); ++s) {
        const VfxSegment::Ptr segment = beam.segments[s];
        if (!segment || segment->GetPoints().size() < 2)
            continue;
        matVector3 start, end;
        segment->Update(start, end);
        // Skips segments too short to have a direction. The negated form also skips a NaN length.
        if (!(segment->GetLength() >= 0.00001f))
            continue;
        const matVector3 smin(std::min(start.x, end.x), std::min(start.y, end.y), std::min(start.z, end.z));
        const matVector3 smax(std::max(start.x, end.x), std::max(start.y, end.y), std::max(start.z, end.z));
        if (s == 0) {
            lo = smin;
            hi = smax;
        } else {
            lo = matVector3(std::min(lo.x, smin.x), std::min(lo.y, smin.y), std::min(lo.z, smin.z));
            hi = matVector3(std::max(hi.x, smax.x), std::max(hi.y, smax.y), std::max(hi.z, smax.z));
        }
        const std::vector<VfxPoint::Ptr>& points = segment->GetPoints();
        const size_t n = points.size();
        if (!points.front() || !points.back())
            continue;
        // Taken after segment->Update, so the direction follows this frame's end points. side and
        // up are the two axes across it along which the noise pushes.
        const matVector3 d = Normalised(points.back()->GetCurrent() - points.front()->GetCurrent());
        matVector3 side(1, 0, 0), up(0, 0, 1);
        // A beam pointing straight up is parallel to the (0, 1, 0) used below and the cross
        // product would be zero, so it keeps the fixed axes. For d = (1, 0, 0), side is (0, 0, 1)
        // and up is (0, -1, 0).
        if (!(Near(d.x, 0.0f) && Near(d.y, 1.0f) && Near(d.z, 0.0f))) {
            side = Normalised(Cross(d, matVector3(0, 1, 0)));
            up = Normalised(Cross(d, side));
        }
        // The check for at least two points keeps this divisor from being 0.
        const float inverse = 1.0f / float(n - 1);
        float textureStep = inverse * 0.25f;
        // In mode 0 the texture repeats with length, in other modes it is stretched over the
        // segment. Five points give a step of 0.0625; a length of 8 makes that 0.5, or 2 over the
        // four pieces instead of 0.25.
        if (beam.mappingMode == 0)
            textureStep *= segment->GetLength();
        float endAlpha = 1.0f;
        matVector3 q, r;
        for (size_t i = 1; i < n; ++i) {
            // The count runs over the whole beam, so once the limit is reached later segments add
            // no pieces either.
            if (pieces >= kMaxPieces)
                break;
            VfxPoint* point = points[i].get();
            matVector3 c;
            if (i < n - 1) {
                matVector3 p = point ? point->GetCurrent() : matVector3(0, 0, 0);
                if (beam.seed > 0.0f) {
                    // A half sine that is 0 at both ends and full in the middle, which keeps the
                    // beam fixed to its end points. With five points, i = 2 gives sin(pi / 2) = 1
                    // and i = 1 about 0.71.
                    const float a = std::sin(3.14159265f * float(i) * inverse) * beam.scale;
                    // Each point reads the noise 0.1 behind the one before it, so the motion
                    // appears to run along the beam.
                    const float t = time * beam.speed - float(i - 1) * 0.1f;
                    // Spreads the points over the noise: a seed of 0.37 puts point 2 at 74. The
                    // second sample, at x + 1, gives the up axis an offset of its own.
                    const float x = float(i) * beam.seed * 100.0f;
                    const float g1 = Noise2(x, t) * a, g2 = Noise2(x + 1.0f, t) * a;
                    // An amplitude past the float range moves nothing (an
                    // infinite offset would put NaN into the zero axes).
                    if (std::isfinite(g1) && std::isfinite(g2))
                        p = p + side * g1 + up * g2;
                    // Stored in world space, before the origin is subtracted, so the point itself
                    // reports where the beam is drawn.
                    if (point)
                        point->SetCurrent(p);
                }
                c = p - origin;
            } else {
                c = (point ? point->GetCurrent() : matVector3(0, 0, 0)) - origin;
                // An end attached to nothing fades out: the last piece runs from alpha 1 to 0.
                // Inner pieces keep 1, as endAlpha changes only at the last point.
                if (!point || !point->GetConnectionPoint())
                    endAlpha = 0.0f;
            }
            if (i == 1) {
                q = points.front()->GetCurrent() - origin;
                // The first piece has no point before it, so one is mirrored through the start: q
                // = (0, 0, 0) and c = (2, 0, 0) give r = (-2, 0, 0).
                r = q - (c - q);
            }
            // Vertices 0 and 2 lie at the start of the piece, 1 and 3 at its end, each pair on the
            // same spot. Each carries the point one step back as a direction, and its corner
            // number and width tell the pair apart from a bare line.
            for (int k = 0; k < 4; ++k) {
                const bool odd = (k & 1) != 0;
                const matVector3& at = odd ? c : q;
                const matVector3& next = odd ? q : r;
                m_vertices.push_back({{at.x, at.y, at.z},
                                      {next.x, next.y, next.z},
                                      beam.width,
                                      odd ? endAlpha : 1.0f,
                                      float(k),
                                      textureStep,
                                      float(i) * textureStep});
            }
            // Two triangles per piece, (1, 0, 2) and (1, 2, 3), shifted by the vertices already
            // written.
            for (uint32_t k : {1u, 0u, 2u, 1u, 2u, 3u})
                m_indices.push_back(uint16_t(base + k));
            base += 4;
            faces += 2;
            ++pieces;
            // The order matters: r has to take the old start before q moves on to the end of this
            // piece.
            r = q;
            q = c;
        }
    }
    gfxGeometryPiece* piece = beam.piece;
    if (faces >= 1) {
        const uint32_t indexCount = uint32_t(m_indices.size()), vertexCount = uint32_t(m_vertices.size());
        gfxIndexBuffer& ib = piece->GetIndexBuffer();
        // Buffers are replaced only when too small, so a beam that gets shorter keeps its larger
        // ones.
        if (!ib.IsValid() || ib.GetCount() < indexCount)
            Ensure(ib.Create(indexCount, vfx::kBufferFlags, nullptr) >= 0, 1779, "ISOK(res)");
        gfxVertexBuffer& vb = piece->GetStream(0);
        if (!vb.IsValid() || vb.GetCount() < vertexCount) {
            // The effect's own required layout is preferred; the layout of BeamVertex stands in
            // when there is no device effect.
            const effDeviceEffect* device =
                piece->GetEffect().IsValid() ? piece->GetEffect().GetImpl()->GetDeviceEffect() : nullptr;
            effVertexDecl declaration;
            if (device)
                declaration = device->GetRequiredDeclaration();
            else
                effDeviceEffect::ParseVertexDecl(BeamVertex::kDeclaration, declaration);
            // The size is compared first, so no buffer is created for a layout that the raw copy
            // of BeamVertex below wouldn't match.
            Ensure(declaration.GetVertexSize() == sizeof(BeamVertex) &&
                       vb.Create(declaration, vertexCount, vfx::kBufferFlags, nullptr) >= 0,
                   1785, "ISOK(res)");
        }
        // The count is tested again because Create may have failed, leaving no buffer or one that
        // is too small to lock for this range.
        uint16_t* indices = ib.GetCount() >= indexCount ? ib->Lock(0, indexCount, 0) : nullptr;
        Ensure(indices != nullptr, 1792,
               "index && \"Direct3D9: (ERROR) :Can specify D3DLOCK_DISCARD or D3DLOCK_NOOVERWRITE for only Index "
               "Buffers created with D3DUSAGE_DYNAMIC\"");
        if (indices) {
            std::memcpy(indices, m_indices.data(), size_t(indexCount) * sizeof(uint16_t));
            ib->Unlock();
        }
        // The copy writes vertexCount times sizeof(BeamVertex) bytes, so both the count and the
        // stride must agree before locking.
        const bool fits = vb.GetCount() >= vertexCount && vb->GetStride() == sizeof(BeamVertex);
        if (uint8_t* out = fits ? vb->Lock(0, vertexCount, 0) : nullptr) {
            std::memcpy(out, m_vertices.data(), size_t(vertexCount) * sizeof(BeamVertex));
            vb->Unlock();
        }
        Ensure(indexCount / 3 == faces, 1803, "numIndices/3 == faces");
    }
    piece->SetFaceType(gfxFaceTriList);
    // What the buffers hold is all that may be drawn.
    const uint32_t held = std::min(piece->GetIndexBuffer().GetCount() / 3, piece->GetStream(0).GetCount() / 2);
    // Four vertices serve two faces, hence the division by 2. Room for 60 indices and 24 vertices
    // allows min(20, 12) = 12 faces, even if 16 were built. With no usable segment this is 0 and
    // the beam is hidden but kept.
    piece->SetNumFaces(int32_t(std::min(faces, held)));
    vfx::Moved(scene, piece, lo, hi);
    return true;
}

void SegmentedBeamManager::RemoveBodyReferences(gfxBodyBase* body)
{
    if (!body)
        return;
    for (auto& [id, beam] : m_beams) {
        auto& segments = beam.segments;
        // A segment goes as soon as one of its points rides on the body, while the beam's other
        // segments carry on. Null entries are left in place; UpdateInstance skips them.
        segments.erase(std::remove_if(segments.begin(), segments.end(),
                                      [&](const VfxSegment::Ptr& s) { return s && AnchoredOn(*s, body); }),
                       segments.end());
        // With no segment left the beam has nothing to follow, so it is marked to end at the next
        // Update.
        if (segments.empty()) {
            beam.unlimited = false;
            beam.remainingTime = -1.0f;
        }
        if (vfx::Draws(beam.sceneBody, body)) {
            beam.unlimited = false;
            beam.remainingTime = -1.0f;
            // The body is leaving with the world, so the handle is emptied and the later EndBody
            // has nothing to end twice.
            beam.sceneBody.Set(nullptr);
        }
    }
}

// The beam stays in the map, and HasBeam-style lookups such as FindBeam still find it, until the
// next Update ends it. Unknown ids do nothing.
void SegmentedBeamManager::StopBeam(int64_t id)
{
    const auto it = m_beams.find(id);
    if (it == m_beams.end())
        return;
    it->second.unlimited = false;
    it->second.remainingTime = -1.0f;
}

// Points at the map's own entry, so it must not be kept past an Update, which may erase the beam.
const SegmentedBeamInstance* SegmentedBeamManager::FindBeam(int64_t id) const
{
    const auto it = m_beams.find(id);
    return it == m_beams.end() ? nullptr : &it->second;
}

}  // namespace Morvane
