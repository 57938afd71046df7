/*
 * Graphics helpers for the client: cached depth surfaces, effect edits on a body's pieces, cull
 * predicates, post-render passes, deferred-lighting inputs, and geometric and cube-map tools. Body
 * edits walk the attachment tree and visit the pieces of each mesh, so one call can reach a whole
 * assembled figure. Device-bound objects sit in function-local statics, are made on first use and
 * are dropped by a device observer when the device is lost. For an extra view, predicates are
 * chained, given to the body container for culling, and the bodies are then submitted to the
 * display list. The post-render passes prepare their effect's inputs and end in one screen-filling
 * quad.
 */
#include "client/mv/graphics/graphicsutil.h"

#include "client/mv/graphics/bodycontainer.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/floraphase.h"
#include "client/mv/graphics/terrainphase.h"
#include "client/mv/graphics/waterphase.h"
#include "compat/d3d9/d3d9.h"
#include "compat/win32/wintypes.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector2.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/terrain/terrainmanagerbase.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "shared/mv/util/contract.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "ostrel2/math/matMatrix4x4.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <strings.h>
#include <utility>
#include <vector>

namespace Morvane {

float GraphicsUtil::ComputeFogDensityBasedOnDist(float startDist, float endDist)
{
    MV_REQUIRE(endDist > startDist);
    const float d = endDist - startDist;
    // A range from 100 to 1100 gives d = 1000 and so 0.002354074. The fallback is that same value,
    // so an end at or before the start neither divides by zero nor yields a negative density.
    return d > 0.0f ? 2.354074f / d : 0.002354074f;
}

namespace {

// One cached surface with the format it was made in. The cache keeps the reference obtained at
// creation, and ReleaseDepthStencils gives it back.
struct CachedDepthStencil {
    D3DFORMAT format;
    IDirect3DSurface9* surface;
};

// Keyed by (width, height) in lexicographic order, so two sizes that differ
// only in which side is longer never share a surface.
std::multimap<std::pair<int, int>, CachedDepthStencil>& DepthStencils()
{
    // A multimap, because one size can hold a surface for each format that was asked for.
    static std::multimap<std::pair<int, int>, CachedDepthStencil> cache;
    return cache;
}

void ReleaseDepthStencils()
{
    gfxRenderTargetCache* targets = gfxRenderTargetCache::Get();
    for (auto& [key, entry] : DepthStencils()) {
        // The target cache must forget a surface that is about to go. A later surface could be
        // created at the same address, and SetDepthStencilForSize would then take it for bound and
        // skip the device call.
        if (targets && targets->depthSurface == entry.surface) {
            targets->depthSurface = nullptr;
            targets->depthFormat = D3DFMT_UNKNOWN;
        }
        entry.surface->Release();
    }
    DepthStencils().clear();
}

void ReleasePostRenderResources();

// Default-pool surfaces do not survive a reset; the scratch target and the
// post-render passes are made again on their next use.
class DepthStencilObserver : public gfxDevice::Observer {
public:
    void OnLostDevice() override
    {
        ReleaseDepthStencils();
        ReleasePostRenderResources();
    }
    void OnDestroyDevice() override
    {
        OnLostDevice();
        // Forgetting the device lets Watch register again. Otherwise a new device at the old
        // address would compare equal there and never get the observer.
        m_device = nullptr;
    }
    void Watch(gfxDevice* device)
    {
        // Callers may call this before each use of the device; the observer is added once for the
        // device being watched.
        if (m_device == device)
            return;
        // Surfaces belong to the device that made them, so those of the former device must go
        // before the cache serves another one.
        if (m_device != nullptr)
            ReleaseDepthStencils();
        device->AddObserver(this);
        m_device = device;
    }

private:
    gfxDevice* m_device = nullptr;
};

DepthStencilObserver& Observer()
{
    static DepthStencilObserver observer;
    return observer;
}

}  // namespace

// The getters of the post-render passes and of the scratch target call this before they create
// anything, so that the observer is in place by the time there is something to release.
void GraphicsUtil::WatchDevice()
{
    if (gfxDevice* device = gfxDevice::Get())
        Observer().Watch(device);
}

// Looks the surface up by size and then by format, creates it when there is none, and makes it the
// device's depth surface. Asking for 1024 by 768 in two formats leaves two entries under one key.
// The result is false without a device or a size, or when a new surface cannot be made.
bool GraphicsUtil::SetDepthStencilForSize(const int size[2], D3DFORMAT format)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device || !device->GetD3DDevice() || !size)
        return false;
    Observer().Watch(device);
    const std::pair<int, int> key(size[0], size[1]);
    IDirect3DSurface9* surface = nullptr;
    auto range = DepthStencils().equal_range(key);
    for (auto it = range.first; it != range.second && !surface; ++it)
        if (it->second.format == format)
            surface = it->second.surface;
    if (!surface) {
        // The sides are checked only before creating: a size of zero or less never gets into the
        // cache, so the lookup cannot find one.
        if (size[0] <= 0 || size[1] <= 0 ||
            FAILED(device->GetD3DDevice()->CreateDepthStencilSurface(UINT(size[0]), UINT(size[1]), format,
                                                                     D3DMULTISAMPLE_NONE, 0, TRUE, &surface,
                                                                     nullptr)) ||
            !surface)
            return false;
        DepthStencils().emplace(key, CachedDepthStencil{format, surface});
    }
    gfxRenderTargetCache* targets = gfxRenderTargetCache::Get();
    // Skips the device call when the surface is bound already. Without a target cache there is
    // nothing to compare with, and the surface is set each time.
    if (!targets || targets->depthSurface != surface) {
        device->GetD3DDevice()->SetDepthStencilSurface(surface);
        // The device was called directly, so the cache has to be brought into line by hand or
        // later comparisons would use the former surface.
        if (targets) {
            targets->depthSurface = surface;
            targets->depthFormat = format;
        }
    }
    return true;
}

// Counts surfaces, not sizes: one size held in two formats counts as two.
int GraphicsUtil::GetCachedDepthStencilCount() { return int(DepthStencils().size()); }

void GraphicsUtil::SetViewRenderModeStates(gfxView& view)
{
    constexpr uint32_t kBlack = 0xFF000000u;
    switch (view.GetRenderMode()) {
    case 0:
        // This mode sets no clear colour, so the view keeps the one it had.
        view.SetRenderFlags(13);
        break;
    case 1:
        view.SetRenderFlags(8);
        view.SetClearColour(kBlack);
        break;
    case 2:
    case 3:
        view.SetRenderFlags(15);
        view.SetClearColour(kBlack);
        break;
    case 5:
        view.SetRenderFlags(7);
        view.SetClearColour(0xFFFFFFFFu);
        break;
    default:
        // Reached by mode 4 and by each value not listed above; the clear colour is opaque green.
        view.SetRenderFlags(8);
        view.SetClearColour(0xFF00FF00u);
        break;
    }
    // Terrain and foliage write stencil 0 where they draw in deferred lighting (see
    // SetDeferredStencil), so clearing to 255 keeps the pixels they did not touch distinct from
    // theirs.
    view.SetClearStencil(255);
}

void GraphicsUtil::RegisterGamePhaseMappers()
{
    WaterPhase::RegisterPhaseMapper();
    RefractionPhase::RegisterPhaseMapper();
    TerrainPhase::RegisterPhaseMapper();
    DeferredLightingPhase::RegisterPhaseMapper();
    FloraPhase::RegisterPhaseMapper();
}

}  // namespace Morvane

namespace Morvane {

namespace {

gfxBody* MeshBody(gfxBodyBase* body)
{
    // The tag is compared before the cast, so a body of another kind gives null instead of a wrong
    // downcast. Null input gives null as well.
    return body && body->GetTypeTag() == gfxBody::kTag ? static_cast<gfxBody*>(body) : nullptr;
}

// Visits the body first and then its children, depth first. The connections must form a tree:
// nothing here remembers visited bodies, so a cycle would recurse without end.
template <class F>
void ForEachBody(gfxBodyBase* body, bool withAttached, const F& f)
{
    if (!body)
        return;
    f(body);
    if (!withAttached)
        return;
    for (int i = 0; i < body->GetNumConnections(); ++i)
        if (gfxConnection* c = body->GetConnection(i))
            ForEachBody(c->GetChild(), true, f);
}

template <class F>
void ForEachPiece(gfxBodyBase* body, bool withAttached, const F& f)
{
    // A body that is not a mesh adds no pieces of its own, but its attached children are still
    // walked when withAttached is set.
    ForEachBody(body, withAttached, [&](gfxBodyBase* b) {
        if (gfxBody* mesh = MeshBody(b))
            for (gfxGeometryPiece* piece : mesh->GetPieces())
                if (piece)
                    f(*piece);
    });
}

// The effect of the piece is about to change: made private, piece marked.
void Touch(gfxGeometryPiece& piece)
{
    // Callers fetch piece.GetEffect() again after this instead of using an effEffectImpl pointer
    // taken before. They do reuse parameter indices found earlier, which relies on the private
    // copy numbering its parameters alike.
    piece.GetEffect().MakeUnique();
    piece.SetFlags(gfxPieceRefreshPending);
}

// An art pair's number starts after blanks and an optional plus sign.
const char* SkipLead(const std::string& text, bool& negative)
{
    const char* p = text.c_str();
    // The cast is needed: passing a negative char to isspace is undefined.
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    negative = false;
    // "  +12" leaves the pointer on the 1, and "-.5" sets negative and leaves it on the point. In
    // "- 5" the minus stays in place because no digit or point follows it, and ParseArtInteger
    // then reads 0.
    if (*p == '+')
        ++p;
    else if (*p == '-' && (std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == '.')) {
        negative = true;
        ++p;
    }
    return p;
}

} // namespace

void GraphicsUtil::SetPiecePhase(effEffect& effect, const char* phaseName)
{
    if (!effect.IsValid() || !phaseName)
        return;
    // Made private first, so that the new phase does not reach other pieces that use the same
    // effect.
    effect.MakeUnique();
    effect.SetPhase(phaseName);
    // This comparison is case-sensitive, unlike PhaseNameEquals: "sky" sets the phase but leaves
    // blending alone.
    if (std::strcmp(phaseName, "Sky") == 0)
        effect.SetNamedValue("AlphaBlendEnable", 1);
}

// Reports 0 or -1 only; other negative results of the parameter call are folded into -1. The
// effect is made private before the name is looked up, so an unknown name still leaves it private.
int GraphicsUtil::SetMatrixParameterByName(effEffect& effect, const char* name, const matMatrix4x4& matrix)
{
    if (!effect.IsValid() || !name)
        return -1;
    effect.MakeUnique();
    const int index = effect.GetParameterIndex(name);
    if (index < 0)
        return -1;
    return effect.GetImpl()->SetMatrixParameter(index, *matD3DX(&matrix)) < 0 ? -1 : 0;
}

void GraphicsUtil::SetBodyParameter(gfxBodyBase* body, const char* name, float value, bool withAttached)
{
    ForEachPiece(body, withAttached, [&](gfxGeometryPiece& piece) {
        effEffect& effect = piece.GetEffect();
        // Pieces whose effect lacks the parameter are passed over, so one call can serve a body
        // with mixed effects.
        if (effect.IsValid() && effect.GetParameterIndex(name) >= 0)
            effect.SetNamedValue(name, value);
    });
}

// Sets the alpha of each piece's diffuse colour and picks phase and depth writing to match. With
// opacity 0.5 a piece goes to phaseName and stops writing depth; with 0.8 it goes to phaseName but
// still writes depth; with 1 it returns to the phase of its source effect and writes depth. A null
// phaseName leaves the phase as it is, while the alpha still changes.
void GraphicsUtil::SetBodyParameter(gfxBodyBase* body, float opacity, const char* phaseName, bool withAttached)
{
    ForEachPiece(body, withAttached, [&](gfxGeometryPiece& piece) {
        effEffectImpl* impl = piece.GetEffect().GetImpl();
        if (!impl)
            return;
        const int diffuse = impl->FindParameterBySemantic("Diffuse");
        if (diffuse < 0)
            return;
        float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        impl->GetVector(diffuse, colour);
        // An unchanged alpha ends the work before Touch, so the piece gets no private copy. It
        // also means the phase and depth writing are not revisited, even if phaseName differs from
        // the last call.
        if (colour[3] == opacity)
            return;
        Touch(piece);
        effEffect& effect = piece.GetEffect();
        colour[3] = opacity;
        effect.SetVector(diffuse, colour);
        if (opacity < 0.999f) {
            SetPiecePhase(effect, phaseName);
        } else if (effEffectImpl* shared = effect.GetImpl()->GetSource()) {
            // The source effect still knows its own phase, which the private copy lost when it was
            // faded. The id has to be turned into a name because SetPiecePhase takes names.
            const uint32_t phase = shared->GetPhaseId();
            gfxPhaseManager* phases = gfxPhaseManager::Get();
            if (phase != effNoPhase && phases) {
                std::string name;
                phases->GetPhaseName(name, phase);
                SetPiecePhase(effect, name.c_str());
            }
        }
        const int zwrite = effect.GetImpl()->FindParameterBySemantic("ZWriteEnable");
        if (zwrite >= 0) {
            // The limit here is 0.7 and not the 0.999 used for the phase, so a nearly opaque piece
            // goes on writing depth while it fades.
            const int32_t on = opacity > 0.7f ? 1 : 0;
            effect.SetParameterValue(zwrite, &on);
        }
    });
}

void GraphicsUtil::SetBodyPhase(gfxBodyBase* body, const char* phaseName, bool withAttached)
{
    ForEachPiece(body, withAttached, [&](gfxGeometryPiece& piece) {
        if (!piece.GetEffect().IsValid())
            return;
        piece.SetFlags(gfxPieceRefreshPending);
        SetPiecePhase(piece.GetEffect(), phaseName);
    });
}

void GraphicsUtil::SetBodyHueColor(gfxBodyBase* body, const matColor& colour, bool withAttached)
{
    const float value[4] = {colour.r, colour.g, colour.b, colour.a};
    ForEachPiece(body, withAttached, [&](gfxGeometryPiece& piece) {
        effEffectImpl* impl = piece.GetEffect().GetImpl();
        // Pieces without an effect or without this parameter are left before Touch, so they do not
        // get a private copy for nothing.
        const int index = impl ? impl->FindParameterBySemantic("HueColor") : -1;
        if (index < 0)
            return;
        Touch(piece);
        piece.GetEffect().SetVector(index, value);
    });
}

// Adds to the colour that is there, so the call is not idempotent: red 0.2 plus 0.5 gives 0.7, and
// a second call gives 1.2. Nothing is clamped, and the fourth component keeps its value.
void GraphicsUtil::AddBodyEmissive(gfxBodyBase* body, const matColor& colour, bool withAttached)
{
    ForEachPiece(body, withAttached, [&](gfxGeometryPiece& piece) {
        effEffect& effect = piece.GetEffect();
        const int index = effect.GetParameterIndex("MatEmissive");
        if (index < 0)
            return;
        float value[4];
        effect.GetVector("MatEmissive", value);
        value[0] += colour.r;
        value[1] += colour.g;
        value[2] += colour.b;
        Touch(piece);
        effect.SetVector(index, value);
    });
}

void GraphicsUtil::ResetPieceMaterialColours(const std::vector<gfxGeometryPiece*>& pieces)
{
    for (gfxGeometryPiece* piece : pieces) {
        effEffectImpl* impl = piece ? piece->GetEffect().GetImpl() : nullptr;
        effEffectImpl* shared = impl ? impl->GetSource() : nullptr;
        if (!impl || !shared || shared == impl)
            return;
        for (const char* name : {"MatDiffuse", "MatAmbient"}) {
            // Each effect is asked for its own index of the name; a colour missing from either one
            // is skipped and the other is still copied.
            const int from = shared->FindParameter(name);
            const int to = impl->FindParameter(name);
            if (from < 0 || to < 0)
                continue;
            float value[4];
            shared->GetVector(from, value);
            impl->SetVector(to, value);
        }
    }
}

void GraphicsUtil::RevertPiecesToSharedEffects(const std::vector<gfxGeometryPiece*>& pieces)
{
    for (gfxGeometryPiece* piece : pieces) {
        if (!piece)
            continue;
        piece->SetFlags(gfxPieceRefreshPending);
        piece->GetEffect().RevertToSource();
    }
}

void GraphicsUtil::GetAnimAttributes(gfxBodyBase* body, std::vector<std::string>& out)
{
    // Cleared before the checks, so a missing body gives an empty list and not the caller's old
    // one. Values are kept in the order of points and pairs, duplicates included; the key matches
    // in either case.
    out.clear();
    if (!body || !body->GetConnectionPoints().IsValid())
        return;
    for (const phyCPDefinition& point : body->GetConnectionPoints()->m_points) {
        if (!point.IsValid())
            continue;
        for (const auto& pair : point->m_attributes)
            if (strcasecmp(pair.first.c_str(), "anim") == 0)
                out.push_back(pair.second);
    }
}

// Appends to out without clearing it, so the results of several calls can be gathered. A value is
// split at its first comma: "3,lamp" gives 3 and the asset "lamp", "3," gives 3 and a default id,
// and "3" without a comma is skipped.
void GraphicsUtil::GetNamedAttachments(gfxBodyBase* body, const char* name, std::vector<std::pair<int, assId>>& out)
{
    if (!body || !name || !body->GetConnectionPoints().IsValid())
        return;
    for (const phyCPDefinition& point : body->GetConnectionPoints()->m_points) {
        if (!point.IsValid())
            continue;
        for (const auto& pair : point->m_attributes) {
            if (strcasecmp(pair.first.c_str(), name) != 0)
                continue;
            const size_t comma = pair.second.find(',');
            if (comma == std::string::npos)
                continue;
            const std::string asset = pair.second.substr(comma + 1);
            // The number goes through ParseArtInteger, so text that is no number counts as 0 and
            // the entry is still added.
            out.emplace_back(int(ParseArtInteger(pair.second.substr(0, comma))),
                             asset.empty() ? assId() : assId(asset));
        }
    }
}

// Reads the leading digits and ignores what follows: "12abc" gives 12, "-7" gives -7 and "abc"
// gives 0. Numbers that do not fit saturate at the ends of long instead of wrapping. The current
// locale has no influence.
long GraphicsUtil::ParseArtInteger(const std::string& text)
{
    bool negative = false;
    const char* p = SkipLead(text, negative);
    const char* end = text.c_str() + text.size();
    unsigned long long value = 0;
    const auto r = std::from_chars(p, end, value);
    if (r.ptr == p)
        return 0;
    // The magnitude is compared before it is converted or negated. LONG_MIN itself comes through
    // here too, as its magnitude is one more than LONG_MAX, so the negation below cannot overflow.
    if (r.ec == std::errc::result_out_of_range || value > (unsigned long long)(LONG_MAX))
        return negative ? LONG_MIN : LONG_MAX;
    return negative ? -long(value) : long(value);
}

// Like ParseArtInteger but for fractions: "2.5x" gives 2.5, "1.5e3" gives 1500, and text without a
// number gives 0.
double GraphicsUtil::ParseArtNumber(const std::string& text)
{
    bool negative = false;
    const char* p = SkipLead(text, negative);
    const char* end = text.c_str() + text.size();
    double value = 0.0;
    const auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ptr == p)
        return 0.0;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large, or too small to tell from 0.
        const std::string digits(p, r.ptr);
        // from_chars leaves value untouched when the result is out of range, so the text decides:
        // "1e-999" has a negative exponent and becomes 0, "1e999" becomes infinity.
        value = digits.find("e-") != std::string::npos || digits.find("E-") != std::string::npos
                    ? 0.0
                    : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

} // namespace Morvane

// ---- cull predicates ----------------------------------------------------------------------------------------------

namespace Morvane {

namespace {

// The scene body of a 'SOSB' object; others are reported.
SceneBody* SceneBodyOf(const iSpatialObject& obj)
{
    MV_REQUIRE(obj.GetTypeTag() == SpatialObjectType::SOSCENEBODY);
    // Tested again after MV_REQUIRE, so that the cast below is not reached with another kind of
    // object if execution goes on past the check.
    if (obj.GetTypeTag() != SOSCENEBODY)
        return nullptr;
    return static_cast<const SpatialObjectSceneBody&>(obj).GetSceneBody();
}

}  // namespace

bool GraphicsUtil::DistanceCullObjs::operator()(const iSpatialObject& object)
{
    MV_REQUIRE(m_bc && m_view);
    SceneBody* body = SceneBodyOf(object);
    if (!body || !m_bc || !m_view)
        return false;
    const float opacity = m_bc->ComputeOpacity(m_view, body);
    // Written as a negated comparison so that a NaN opacity is rejected along with values up to
    // 0.01.
    if (!(opacity > 0.01f))
        return false;
    // This predicate has a side effect: the body keeps the opacity computed for this view. A body
    // that a later predicate in the chain rejects has already been given it.
    body->SetFadeOpacity(opacity);
    return true;
}

bool GraphicsUtil::DropNonShadowCasterObjs::operator()(const iSpatialObject& object)
{
    SceneBody* body = SceneBodyOf(object);
    return body && body->BitFlagTest(SceneBody::eBitCastsShadow);
}

bool DropActorsObjs::operator()(const iSpatialObject& object)
{
    SceneBody* body = SceneBodyOf(object);
    // Not a plain inversion of the flag: an object without a scene body is dropped as well.
    return body && !body->BitFlagTest(SceneBody::eBitActor);
}

namespace {

// At most 99 pixels in the last result (none yet counts as seen).
bool CountOccluded(const gfxOcclusionQuery& q)
{
    const std::uint32_t pixels = q.GetResult();
    return pixels != 0xFFFFFFFFu && pixels < 100u;
}

}  // namespace

bool GraphicsUtil::CheckDynamicOcclusionTesting::operator()(const iSpatialObject& object)
{
    MV_REQUIRE(m_bodyContainer);
    SceneBody* body = SceneBodyOf(object);
    if (!body || !m_bodyContainer)
        return false;
    if (!body->BitFlagTest(SceneBody::eBitOcclusionTest))
        return true;
    const BodyContainerAABSP::OcclusionRecord r = m_bodyContainer->LookupOcclusionQuery(body);
    // Only reads what an earlier query left; nothing is polled or submitted here. An occluded
    // result is believed for ten frames: recorded at frame 100, it still drops the body at frame
    // 110 and no longer at 111. A body without a usable query is kept.
    if (r.query && r.query->IsInitialized() && CountOccluded(*r.query))
        return m_bodyContainer->GetCurrentFrame() - r.frame > 10;
    return true;
}

// Decides from the last query whether the body is kept and, separately, whether a new query is
// due. The two are independent: an occluded body whose record is 5 frames old is dropped and yet
// queried again, which is how it can come back into view.
bool GraphicsUtil::PerformDynamicOcclusionTesting::operator()(const iSpatialObject& object)
{
    MV_REQUIRE(m_bodyContainer);
    SceneBody* body = SceneBodyOf(object);
    if (!body || !m_bodyContainer)
        return false;
    if (!body->BitFlagTest(SceneBody::eBitOcclusionTest))
        return true;
    ++m_tested;
    const BodyContainerAABSP::OcclusionRecord r = m_bodyContainer->LookupOcclusionQuery(body);
    bool keep = true;
    bool submit = true;
    if (r.query && r.query->IsInitialized()) {
        const int status = r.query->Poll(false);
        const bool occluded = CountOccluded(*r.query);
        const int age = m_bodyContainer->GetCurrentFrame() - r.frame;
        // An occluded result older than 10 frames no longer hides the body, so a query that stops
        // being renewed cannot keep it hidden.
        keep = !occluded || age > 10;
        // No new query while one is still pending. Otherwise an occluded body is queried again
        // from an age of 4 frames and a visible one from 9, so hidden bodies reappear sooner and
        // visible ones cost fewer queries.
        if (status == gfxOcclusionQuery::eSubmitted || (occluded && age < 4) || (!occluded && age < 9))
            submit = false;
    }
    // No Direct3D query (never made, or released by a lost device during
    // the poll): the entry goes and the body starts afresh.
    if (r.query && !r.query->IsInitialized()) {
        m_bodyContainer->ReleaseOcclusionQuery(body);
        keep = true;
        submit = true;
    }
    if (submit) {
        if (m_bodyContainer->SubmitOcclusionQuery(body)) {
            ++m_submitted;
        } else {
            ++m_failedSubmissions;
            // A failed submission also drops the record, so the next test starts without a query.
            // The decision in keep stays as it was made above.
            m_bodyContainer->ReleaseOcclusionQuery(body);
        }
    }
    if (!keep)
        ++m_occluded;
    return keep;
}

// Culls the source's bodies for this list's view and submits them. It changes the flora feature
// and the container's editor-object flag, which are shared with other views, and puts them back
// before returning. The result is 0 when done or without a source, and -1 when the source has no
// body container.
int GraphicsUtil::DoNotSetIsCulledEnvironment::Submit(gfxDisplayList& list)
{
    if (!m_source)
        return 0;
    VisualQuality* quality = VisualQuality::GetSingleton();
    bool floraChanged = false;
    // Flora is switched off only if it was on, so that restoring cannot switch it on against a
    // setting made elsewhere.
    if (m_hideFlora && quality && !quality->GetFeature(VisualQuality::DisableFlora)) {
        quality->SetFeature(VisualQuality::DisableFlora, true);
        // Read back after setting, so that the restore runs only if the change took hold.
        floraChanged = quality->GetFeature(VisualQuality::DisableFlora);
    }
    // The main view's flora comes back whatever happens below.
    auto restoreFlora = [&] {
        if (floraChanged)
            quality->SetFeature(VisualQuality::DisableFlora, false);
    };
    BodyContainerAABSP* container = m_source->GetBodyContainer();
    if (!container) {
        restoreFlora();
        return -1;
    }
    // The former value is kept and put back at the end, as a caller may have set the flag already.
    const bool dropEditor = container->GetFlag(BodyContainerAABSP::kFlag_DropEditorObjects);
    container->SetFlag(true, BodyContainerAABSP::kFlag_DropEditorObjects);

    gfxView* view = list.GetView();
    DistanceCullObjs distance(container, view);
    DropNonShadowCasterObjs casters;
    CheckDynamicOcclusionTesting occlusion(container);
    // The order counts, because the chain stops at the first refusal: bodies rejected by distance
    // never reach the later tests, and the caller's own predicate sees only what passed the rest.
    // These are borrowed pointers, and the caller's predicate is not deleted here.
    std::vector<ObjPred*> parts;
    if (!m_noDistanceCull)
        parts.push_back(&distance);
    if (m_shadowCastersOnly)
        parts.push_back(&casters);
    if (m_occlusionCheck && quality && quality->IsOcclusionQuerySupported() &&
        !container->GetFlag(BodyContainerAABSP::kFlag_DisableOcclusion))
        parts.push_back(&occlusion);
    if (m_extraPred)
        parts.push_back(m_extraPred);
    // Each part joined after the chain so far: evaluated in list order.
    AlwaysObjs always;
    // Owns the joining predicates, which must live until CullForView returns. Each sits behind its
    // own pointer, so its address stays valid for the next join while the vector grows. Distance,
    // casters and occlusion become (distance AND casters) AND occlusion.
    std::vector<std::unique_ptr<Pred_AND>> joins;
    ObjPred* chain = parts.empty() ? static_cast<ObjPred*>(&always) : parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        joins.push_back(std::make_unique<Pred_AND>(chain, parts[i]));
        chain = joins.back().get();
    }
    container->SetStatisticsEnabled(false);
    container->CullForView(view, chain, nullptr);
    m_source->SubmitBodies(list, false, false);
    restoreFlora();
    container->SetFlag(dropEditor, BodyContainerAABSP::kFlag_DropEditorObjects);
    return 0;
}

bool GraphicsUtil::Pred_AND::operator()(const iSpatialObject& object)
{
    MV_REQUIRE(m_p1 && m_p2);
    if (!m_p1 || !m_p2)
        return false;
    // The second predicate is not called once the first has refused, so side effects such as the
    // occlusion counters happen only for objects that passed the first.
    return (*m_p1)(object) && (*m_p2)(object);
}

// Runs the first function and then the second on the same object. A missing one is reported, and
// the other still runs.
void GraphicsUtil::Compose2Func::operator()(iSpatialObject& object)
{
    MV_REQUIRE(m_f1 && m_f2);
    if (m_f1)
        (*m_f1)(object);
    if (m_f2)
        (*m_f2)(object);
}

}  // namespace Morvane

// ---- per-view quality and the post-render passes ------------------------------------------

namespace Morvane {

namespace {

std::unique_ptr<GraphicsUtil::PostRender_AntiAlias>& AntiAliasInstance()
{
    static std::unique_ptr<GraphicsUtil::PostRender_AntiAlias> instance;
    return instance;
}

std::unique_ptr<GraphicsUtil::PostRender_DisplayDebug>& DisplayDebugInstance()
{
    static std::unique_ptr<GraphicsUtil::PostRender_DisplayDebug> instance;
    return instance;
}

} // namespace

// Creates the pass on first use. It stays owned by the static holder, so callers must not delete
// the pointer.
GraphicsUtil::PostRender_AntiAlias* GraphicsUtil::GetAntiAliasPass()
{
    WatchDevice();
    auto& instance = AntiAliasInstance();
    if (!instance)
        instance = std::make_unique<PostRender_AntiAlias>();
    return instance.get();
}

GraphicsUtil::PostRender_DisplayDebug* GraphicsUtil::GetDisplayDebugPass()
{
    WatchDevice();
    auto& instance = DisplayDebugInstance();
    if (!instance)
        instance = std::make_unique<PostRender_DisplayDebug>();
    return instance.get();
}

void GraphicsUtil::InstallAntiAlias(gfxView* view)
{
    if (view)
        view->SetPostRenderEvent(GetAntiAliasPass());
}

void GraphicsUtil::InstallDisplayDebug(gfxView* view, int32_t displayMode)
{
    if (!view)
        return;
    PostRender_DisplayDebug* pass = GetDisplayDebugPass();
    // There is one debug pass for all views, so the mode set here also applies to other views that
    // have this pass installed.
    pass->m_displayMode = displayMode;
    view->SetPostRenderEvent(pass);
}

void GraphicsUtil::InstallDisplayDebugForRenderMode(gfxView* view, int renderMode)
{
    // Render mode 2 becomes display mode 0 and other modes become 1. Both are below 3, so the pass
    // shows a copy of the picture and not one of the deferred buffers.
    InstallDisplayDebug(view, renderMode == 2 ? 0 : 1);
}

// Makes sure the view has four render targets in the formats deferred lighting expects: targets in
// another format are released, empty slots are filled, and fitting ones are kept. False means that
// a texture could not be created or set.
bool GraphicsUtil::ValidateViewForDeferredLighting(gfxView* view)
{
    MV_REQUIRE(view);
    if (!view)
        return false;
    const VisualQuality* quality = VisualQuality::GetSingleton();
    const bool wide = quality && quality->Is64bitLightingInUse();
    const D3DFORMAT four = wide ? D3DFORMAT(quality->GetSupported4Channel64bitRenderTargetFormat()) : D3DFMT_A8R8G8B8;
    // The second slot has its own floating-point format, two channels with 64-bit lighting and one
    // without. All four formats then have equal bits per pixel: 64 with wide lighting, 32
    // otherwise.
    const D3DFORMAT formats[4] = {four, wide ? D3DFMT_G32R32F : D3DFMT_R32F, four, four};
    const int width = view->GetWidth(), height = view->GetHeight();
    for (int slot = 0; slot < 4; ++slot) {
        const effTextureImpl* held = view->GetRenderTarget(slot).Get();
        // Slot 0 is also given up when it holds the same texture as the depth target, since the
        // two need separate textures here.
        if (held && (held->GetFormat() != formats[slot] ||
                     (slot == 0 && held == view->GetRenderTarget(gfxView::kDepthTargetIndex).Get())))
            view->ReleaseRenderTargets(slot);
        if (view->GetRenderTarget(slot).IsValid())
            continue;
        effTexture created;
        if (width <= 0 || height <= 0 ||
            created.Create(width, height, formats[slot], 1,
                           effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                           D3DPOOL_DEFAULT) < 0 ||
            !created.IsValid() || view->SetRenderTarget(created, slot) < 0) {
            view->ReleaseRenderTargets(-1);
            return false;
        }
    }
    return true;
}

void GraphicsUtil::SetDeferredLightingCutoff(gfxView* view)
{
    if (view)
        view->GetDisplayList().SetSplitKey(kDeferredLightingCutoff);
}

namespace {

const char* const kSource = "GraphicsUtil";

std::unique_ptr<effTexture>& ScratchHolder()
{
    static std::unique_ptr<effTexture> holder;
    return holder;
}

void ReleasePostRenderResources()
{
    ScratchHolder().reset();
    AntiAliasInstance().reset();
    DisplayDebugInstance().reset();
}

// Whether the device draws into its back buffer now.
bool DrawingIntoBackBuffer(gfxDevice& device)
{
    return device.GetRenderTargetCache().targets[0] == device.GetDefaultTarget().colour;
}

// The device's current target into the texture's top level, unfiltered.
bool CopyCurrentTarget(gfxDevice& device, effTextureImpl* texture)
{
    IDirect3DDevice9* d3d = device.GetD3DDevice();
    IDirect3DSurface9* source = nullptr;
    if (!d3d || !texture || !texture->GetSurface() || FAILED(d3d->GetRenderTarget(0, &source)) || !source)
        return false;
    const HRESULT hr = d3d->StretchRect(source, nullptr, texture->GetSurface(), nullptr, D3DTEXF_NONE);
    // GetRenderTarget added a reference, which has to be given back whether or not the copy
    // worked.
    source->Release();
    return SUCCEEDED(hr);
}

} // namespace

// Returns a texture of the back buffer's size that is shared by the post-render passes, or null
// without a device. The pointer can also lead to an invalid texture, so callers have to test
// IsValid too.
effTexture* GraphicsUtil::GetFullScreenScratchRenderTarget()
{
    gfxDevice* device = gfxDevice::Get();
    if (!device)
        return nullptr;
    WatchDevice();
    std::unique_ptr<effTexture>& holder = ScratchHolder();
    if (holder)
        return holder.get();
    // The holder is filled before the creation is tried. After a failure later calls return the
    // same empty texture without trying again, until the holder is released.
    holder = std::make_unique<effTexture>();
    const D3DPRESENT_PARAMETERS& pp = device->GetPresentParameters();
    if (holder->Create(int(pp.BackBufferWidth), int(pp.BackBufferHeight), D3DFMT_A8R8G8B8, 1,
                       effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                       D3DPOOL_DEFAULT) < 0) {
        COR_REPORT(kSource, corLevelError, "GetFullScreenScratchRenderTarget Failed to create Texture");
        holder->Reset();
    }
    return holder.get();
}

void GraphicsUtil::ReleaseFullScreenScratchRenderTarget() { ScratchHolder().reset(); }

void GraphicsUtil::SetEffectDeferredLightingParams(effEffect& effect, gfxView* view, float halfPixelX,
                                                   float halfPixelY)
{
    MV_REQUIRE(effect.IsValid() && view);
    if (!effect.IsValid() || !view)
        return;
    // The view's targets are written into a private copy, so that other users of the same effect
    // do not get them.
    effect.MakeUnique();
    SetEffectDeferredLightingParams(*effect.GetImpl(), view, halfPixelX, halfPixelY);
}

void GraphicsUtil::SetEffectDeferredLightingParams(effEffectImpl& effect, gfxView* view, float halfPixelX,
                                                   float halfPixelY)
{
    MV_REQUIRE(view);
    if (!view)
        return;
    const char* const slots[4] = {"MRT_One", "MRT_Two", "MRT_Three", "MRT_Four"};
    for (int i = 0; i < 4; ++i) {
        // The semantics follow the slot order, so MRT_One gets target 0 and MRT_Four target 3. An
        // effect takes only the targets it declares.
        const int index = effect.FindParameterBySemantic(slots[i]);
        if (index >= 0)
            effect.SetTexture(index, view->GetRenderTarget(i).Get());
    }
    // A negative value asks for half a pixel of the view: at a width of 1280 that is 0.5 / 1280 =
    // 0.000390625. Passing 0 gives no shift. Direct3D 9 needs such a shift to line texel centres
    // up with pixel centres.
    if (halfPixelX < 0.0f)
        halfPixelX = view->GetWidth() > 0 ? 0.5f / float(view->GetWidth()) : 0.0f;
    if (halfPixelY < 0.0f)
        halfPixelY = view->GetHeight() > 0 ? 0.5f / float(view->GetHeight()) : 0.0f;
    const int half = effect.FindParameterBySemantic("HalfPixelSize");
    if (half >= 0) {
        const float value[4] = {halfPixelX, halfPixelY, 0.0f, 0.0f};
        effect.SetVector(half, value);
    }
    // Both stay 1 without a VisualQuality, which leaves the light unscaled.
    float multiplier = 1.0f, reciprocal = 1.0f;
    if (const VisualQuality* quality = VisualQuality::GetSingleton())
        quality->GetLightMultipliers(multiplier, reciprocal);
    const int scale = effect.FindParameter("LIGHT_MULTIPLIER");
    if (scale >= 0)
        effect.SetColor(scale, &multiplier, sizeof multiplier);
    const int inverse = effect.FindParameter("OO_LIGHT_MULTIPLIER");
    if (inverse >= 0)
        effect.SetColor(inverse, &reciprocal, sizeof reciprocal);
}

void GraphicsUtil::ResetEffectDeferredLightingParams(effEffectImpl& effect)
{
    const int first = effect.FindParameterBySemantic("MRT_One");
    // MRT_One stands for the whole set: if the effect lacks it or it holds no texture, the other
    // three are not looked at.
    if (first < 0 || !effect.GetTexture(first))
        return;
    for (const char* slot : {"MRT_One", "MRT_Two", "MRT_Three", "MRT_Four"}) {
        const int index = effect.FindParameterBySemantic(slot);
        if (index >= 0)
            effect.SetTexture(index, nullptr);
    }
}

void GraphicsUtil::SetEffectDeferredLightingAccumulationParams(gfxView* view, effEffect& effect)
{
    MV_REQUIRE(effect.IsValid() && view);
    gfxPhaseManager* phases = gfxPhaseManager::Get();
    if (!effect.IsValid() || !view || !phases)
        return;
    const uint32_t id = phases->GetPhaseID(DeferredLightingPhase::kPhaseName);
    // A view whose display list has no group for deferred lighting leaves the effect's
    // accumulation textures as they were.
    if (id == gfxPhaseManager::kNoPhase || !view->GetDisplayList().GetGroup(id))
        return;
    effect.SetTexture("AccumulationBuffer", DeferredLightingPhase::GetAccumulationBuffer(0).Get());
    effect.SetTexture("AccumulationBuffer2", DeferredLightingPhase::GetAccumulationBuffer(1).Get());
}

void GraphicsUtil::ResetEffectDeferredLightingAccumulationParams(effEffect& effect)
{
    MV_REQUIRE(effect.IsValid());
    effect.SetTexture("AccumulationBuffer", nullptr);
    effect.SetTexture("AccumulationBuffer2", nullptr);
}

// Draws one quad with the first pass of the effect's current technique, using vertices from
// memory. The corners and depth are passed on unchanged, so their space is the one the effect's
// vertex stage expects. The result is -1 when the effect, its technique or the device is missing,
// or when the draw fails.
int GraphicsUtil::DrawScreenQuad(effEffect& effect, float x, float y, float width, float height, float z,
                                 uint32_t colour)
{
    struct Vertex {
        float x, y, z;
        uint32_t colour;
        float u, v;
    };
    // The layout must match the vertex format set below: 12 bytes of position, 4 of colour and 8
    // of texture coordinates, in that order. Padding would shift what the device reads.
    static_assert(sizeof(Vertex) == 24, "the quad's vertices are 24 bytes");
    effEffectImpl* impl = effect.GetImpl();
    effDeviceEffect* device = impl ? impl->GetDeviceEffect() : nullptr;
    effTechnique* technique = impl ? impl->GetCurrentTechnique() : nullptr;
    gfxDevice* gfx = gfxDevice::Get();
    if (!device || !technique || technique->passes.empty() || !gfx || !gfx->GetD3DDevice())
        return -1;
    // Strip order: the first edge from left to right, then the opposite edge. The passes call with
    // x -1, y 1, width 2 and height -2, which runs from (-1, 1) to (1, -1) with v = 0 along the
    // upper edge.
    const Vertex quad[4] = {{x, y, z, colour, 0.0f, 0.0f},
                            {x + width, y, z, colour, 1.0f, 0.0f},
                            {x, y + height, z, colour, 0.0f, 1.0f},
                            {x + width, y + height, z, colour, 1.0f, 1.0f}};
    device->SetTechnique(technique);
    device->SetParameterBlock(impl->GetBlock());
    device->Begin(2);
    device->BeginPass(0);
    IDirect3DDevice9* d3d = gfx->GetD3DDevice();
    d3d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const HRESULT hr = d3d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    // DrawPrimitiveUP clears the device's stream 0, so the tracked stream state has to be told, or
    // a later draw could assume its vertex buffer is still set.
    gfxStreamState::Get().ForgetMemoryDrawStream();
    // The draw's result is examined only after EndPass and End, so that a failed draw still closes
    // the effect.
    device->EndPass();
    device->End();
    return SUCCEEDED(hr) ? 0 : -1;
}

// Copies the back buffer into the scratch texture and draws it back over the whole view through
// the anti-alias effect. Each failed step reports and leaves the picture as it was.
void GraphicsUtil::PostRender_AntiAlias::OnViewEvent(int event, gfxView* view)
{
    gfxDevice* device = gfxDevice::Get();
    if (event != 1 || !view || !device || !DrawingIntoBackBuffer(*device))
        return;
    effTexture* scratch = GetFullScreenScratchRenderTarget();
    if (!scratch || !scratch->IsValid()) {
        COR_REPORT(kSource, corLevelWarning, "Problem getting fullscreen scratch render target.");
        return;
    }
    // The scratch texture has the size of the back buffer and the whole target is copied, so a
    // smaller view would not line up with its copy.
    if (view->GetWidth() != (*scratch)->GetWidth() || view->GetHeight() != (*scratch)->GetHeight()) {
        COR_REPORT(kSource, corLevelWarning, "Can only anti-alias full screen views");
        return;
    }
    // Loaded once and kept with the pass. After a failed load the effect is released, so the next
    // event tries again.
    if (!m_effect.IsValid() && m_effect.Load(assId("MVAntiAlias.fx")) != 0) {
        m_effect.Release();
        COR_REPORT(kSource, corLevelError, "PostRender_AntiAlias::Failed to initialized MVAntiAlias.fx");
        return;
    }
    // The copy is needed because the effect reads the picture while drawing over it, and a surface
    // cannot be both source texture and target in one draw.
    if (!CopyCurrentTarget(*device, scratch->Get())) {
        COR_REPORT(kSource, corLevelError, "PostRender_AntiAlias::Failed to copy render target");
        return;
    }
    SetEffectDeferredLightingParams(m_effect, view, -1.0f, -1.0f);
    m_effect.SetTexture("SceneTex", scratch->Get());
    DrawScreenQuad(m_effect, -1.0f, 1.0f, 2.0f, -2.0f, 0.0f, 0xFFFFFFFFu);
}

void GraphicsUtil::PostRender_DisplayDebug::OnViewEvent(int event, gfxView* view)
{
    gfxDevice* device = gfxDevice::Get();
    if (event != 1 || !view || !device)
        return;
    // Modes from 3 on show a deferred buffer, numbered from 1: mode 3 gives index 1 and mode 4
    // gives index 2. Lower modes work on a copy of the current picture.
    const bool buffers = m_displayMode >= 3;
    if (m_effect.Load(assId(buffers ? "LumUIDeferred.fx" : "LumUIDebug.fx")) != 0) {
        m_effect.Release();
        COR_REPORT(kSource, corLevelError, "Failed to create Effect for User Interface");
        return;
    }
    bool draw = true;
    if (buffers) {
        m_effect.SetNamedValue("DisplayBufferIndex", int(m_displayMode - 2));
        SetEffectDeferredLightingParams(m_effect, view, -1.0f, -1.0f);
        SetEffectDeferredLightingAccumulationParams(view, m_effect);
    } else {
        effTexture* copy = nullptr;
        // The shared scratch texture fits only the back buffer. For another target the pass makes
        // its own texture in the view's size.
        if (DrawingIntoBackBuffer(*device)) {
            copy = GetFullScreenScratchRenderTarget();
        } else {
            const int w = view->GetWidth(), h = view->GetHeight();
            if (m_texture.IsValid() && (m_texture->GetWidth() != w || m_texture->GetHeight() != h))
                m_texture.Reset();
            if (!m_texture.IsValid() &&
                (m_texture.Create(w, h, D3DFMT_A8R8G8B8, 1,
                                  effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                                  D3DPOOL_DEFAULT) < 0 ||
                 !m_texture.IsValid())) {
                m_texture.Reset();
                COR_REPORT(kSource, corLevelError, "PostRender_DisplayOverdraw::Failed to create Texture");
                draw = false;
            }
            copy = &m_texture;
        }
        // Failures from here on only clear draw instead of returning, so that the cleanup at the
        // end still runs.
        if (draw && (!copy || !copy->IsValid() || !CopyCurrentTarget(*device, copy->Get()))) {
            COR_REPORT(kSource, corLevelError, "PostRender_DisplayOverdraw::Failed to copy render target");
            draw = false;
        }
        if (draw) {
            m_effect.SetNamedValue("DisplayMode", int(m_displayMode));
            m_effect.SetTexture("Texture0", copy->Get());
        }
    }
    if (draw)
        DrawScreenQuad(m_effect, -1.0f, 1.0f, 2.0f, -2.0f, 0.0f, 0xFFFFFFFFu);
    // Texture and effect are given up after each event; the next one loads and creates them again.
    m_texture.Reset();
    m_effect.Release();
}

} // namespace Morvane

// ---- geometric tools ----------------------------------------------------------------------

namespace Morvane {

// Tests the terrain first and then the collision volumes, and writes the point and normal that the
// ray's flags ask for. The direction has to be of unit length, since the length is used as a
// factor on it and is also set from a measured distance.
bool GraphicsUtil::TraceRay(TerrainManagerBase* terrain, RayQuery& ray, CollisionManager* collision, void*, void*)
{
    bool hit = false;
    if (terrain && terrain->IsInitialized()) {
        matVector3 end = ray.origin + ray.direction * ray.length;
        if (terrain->IntersectRay(ray.origin, end, 0, false)) {
            // IntersectRay moved end to the hit, so the ray is now cut off there. With length 100
            // and terrain at 40, the collision test below covers only the first 40 and can find
            // only something nearer.
            ray.length = (end - ray.origin).Magnitude();
            if (ray.flags & 0x3u)
                ray.hitPoint = end;
            if (ray.flags & 0x7u) {
                matVector3 normal;
                // The normal comes from the terrain sample nearest to the hit in x and z. If there
                // is none, the ray keeps the normal it had.
                if (terrain->GetNormal(terrain->GetSampleNearest(matVector2(end.x, end.z)), normal))
                    ray.hitNormal = normal;
            }
            hit = true;
        }
    }
    if (collision) {
        // The nearest hit along the segment; a mesh's normal replaces the
        // normal held, another volume's hit keeps it.
        matVector3 point;
        // Starts from the normal held so far, because a hit on a volume that has no normal to give
        // leaves this value unchanged.
        matVector3 normal = ray.hitNormal;
        if (collision->TraceSegment(ray.origin, ray.origin + ray.direction * ray.length, point,
                                    (ray.flags & 0x7u) ? &normal : nullptr)) {
            if (ray.flags & 0x3u)
                ray.hitPoint = point;
            if (ray.flags & 0x7u)
                ray.hitNormal = normal;
            hit = true;
        }
    }
    return hit;
}

// Both vectors have to be of unit length, as their dot product is taken for the cosine of the
// angle. From (1, 0, 0) to (0, 1, 0), d is 0, s is 1.4142 and the cross product is (0, 0, 1),
// which gives (0, 0, 0.7071, 0.7071), a quarter turn about z.
matQuaternion GraphicsUtil::ShortestArcRotation(const matVector3& from, const matVector3& to)
{
    const float d = DotProduct(from, to);
    // Near opposite directions both s and the cross product go to zero and the division breaks
    // down, so from -0.999 on the rotation is taken as an exact half turn.
    if (d > -0.999f) {
        const float s = std::sqrt(2.0f * (1.0f + d));
        const matVector3 c = CrossProduct(from, to);
        return matQuaternion(c.x / s, c.y / s, c.z / s, s * 0.5f);
    }
    // The axis the vector leans on least: comparing magnitudes, so that a
    // negative component never picks an axis that vanishes.
    const float x = std::fabs(from.x), y = std::fabs(from.y), z = std::fabs(from.z);
    // Each choice is perpendicular to the vector. For (0, 0, -1) the second one applies and gives
    // (1, 0, 0), so the half turn goes about x.
    matVector3 axis = x < y && x < z ? matVector3(0.0f, -from.z, from.y)
                      : y < z        ? matVector3(-from.z, 0.0f, from.x)
                                     : matVector3(-from.y, from.x, 0.0f);
    axis.Normalize();
    return matQuaternion(axis.x, axis.y, axis.z, 0.0f);
}

void GraphicsUtil::MoveAttachedBody(gfxBodyBase* from, gfxBodyBase* attached, gfxBodyBase* to)
{
    if (!from || !attached || !to)
        return;
    for (int i = 0; i < from->GetNumConnections(); ++i) {
        const gfxConnection* c = from->GetConnection(i);
        if (c->GetChild() != attached)
            continue;
        // Read before Detach, because the connection they come from may not outlive it.
        const int32_t socket = c->GetSocketId(), plug = c->GetPlugId();
        const bool excluded = c->IsExcludedFromBounds();
        from->Detach(attached);
        if (to->Attach(socket, attached, plug, excluded) < 0)
            from->Attach(socket, attached, plug, excluded); // never left without an owner
        // Must leave the loop here: the connections have changed, so the index no longer fits
        // them.
        return;
    }
}

// Tests a sphere around the bounds against six planes with unit normals that point inward. The
// result is -1 when the sphere lies wholly outside one plane, 1 when it crosses at least one, and
// 0 when it is inside all of them. Empty bounds or missing input also give 0.
int GraphicsUtil::ClassifyBodyAgainstPlanes(gfxBodyBase* body, const phyBoundingBox& bounds,
                                            const D3DXPLANE planes[6])
{
    if (bounds.IsEmpty() || !body || !planes)
        return 0;
    matTransform& t = body->GetTransform();
    const matVector3 centre = t.TransformPoint(bounds.GetCentre());
    const matVector3& s = t.GetScale();
    // With unequal scales the largest one is used, so the sphere may be too big but never too
    // small, and a visible body is not rejected.
    const float scale = t.IsNonUniform() ? std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)})
                                         : std::fabs(t.GetUniformScale());
    const float radius = bounds.GetRadius() * scale;
    int result = 0;
    for (int i = 0; i < 6; ++i) {
        const D3DXPLANE& p = planes[i];
        const float distance = p.a * centre.x + p.b * centre.y + p.c * centre.z + p.d;
        // With a radius of 2 and a scale of 3 the sphere's radius is 6: a distance of -7 means
        // outside, 4 means crossing and 6 means inside. The loop cannot stop at a crossing, as a
        // later plane may still reject the body.
        if (distance < -radius)
            return -1;
        if (distance < radius)
            result = 1;
    }
    return result;
}

void GraphicsUtil::GetScreenRectFrustumPlanes(gfxView* view, const RECT& rect, D3DXPLANE planes[6])
{
    if (!view || !planes || view->GetWidth() <= 0 || view->GetHeight() <= 0)
        return;
    // Must come before the scales are read, so that they match the view's present settings.
    view->UpdateProjection();
    // The edges' slopes in camera space (x / z and y / z); the scales carry
    // the field of view on the larger side.
    const float w = float(view->GetWidth()), h = float(view->GetHeight());
    const float xs = view->GetXScale(), ys = view->GetYScale();
    // Maps pixels to the range -1 to 1 and divides by the scale. For a view 1280 wide, pixel 0
    // gives -1 / xs and pixel 640 gives 0. The vertical edges below are flipped because pixel rows
    // count downward.
    const float left = (float(rect.left) / w * 2.0f - 1.0f) / xs;
    const float right = (float(rect.right) / w * 2.0f - 1.0f) / xs;
    const float top = (1.0f - float(rect.top) / h * 2.0f) / ys;
    const float bottom = (1.0f - float(rect.bottom) / h * 2.0f) / ys;
    // Scales the normal to unit length so that plane distances are true distances. Side planes
    // pass through the camera, hence the 0.
    auto side = [](float a, float b, float c) {
        const float n = std::sqrt(a * a + b * b + c * c);
        return D3DXPLANE(a / n, b / n, c / n, 0.0f);
    };
    // The order is near, far, top, right, bottom, left, with normals pointing inward as
    // ClassifyBodyAgainstPlanes needs them.
    const D3DXPLANE local[6] = {
        D3DXPLANE(0.0f, 0.0f, 1.0f, -view->GetNearPlane()),
        D3DXPLANE(0.0f, 0.0f, -1.0f, view->GetFarPlane()),
        side(0.0f, -1.0f, top),
        side(-1.0f, 0.0f, right),
        side(0.0f, 1.0f, -bottom),
        side(1.0f, 0.0f, -left),
    };
    matTransform& camera = view->GetCamera();
    for (int i = 0; i < 6; ++i) {
        const matVector3 n(local[i].a, local[i].b, local[i].c);
        const matVector3 normal = camera.RotateVector(n);
        // n * -d is a point on the plane: for the near plane, with normal (0, 0, 1) and d = -near,
        // it is (0, 0, near). For the side planes it is the camera's own position.
        const matVector3 point = camera.TransformPoint(n * -local[i].d);
        D3DXPlaneFromPointNormal(&planes[i], matD3DX(&point), matD3DX(&normal));
    }
}

// An empty name with index -1 gives "CubeEnvMap.dds", and "harbour" with index 2 gives
// "harbour2.dds". The name is written to out even when the result is false, so the result has to
// be tested before out is used.
bool GraphicsUtil::GetCubeEnvMapFileName(const std::string& name, int index, std::string& out)
{
    out = name.empty() ? "CubeEnvMap" : name;
    if (index != -1)
        out += std::to_string(index);
    out += ".dds";
    return name.empty() || stoFileUtils::StaysBelowFolder(name);
}

// The up vector must not be parallel to the look direction, so the two faces along Y use Z for it
// and the others use Y.
const GraphicsUtil::CubeFaceStep GraphicsUtil::kCubeFaceSteps[6] = {
    {D3DCUBEMAP_FACE_POSITIVE_Z, {0, 0, 1}, {0, 1, 0}},  {D3DCUBEMAP_FACE_POSITIVE_X, {1, 0, 0}, {0, 1, 0}},
    {D3DCUBEMAP_FACE_NEGATIVE_Z, {0, 0, -1}, {0, 1, 0}}, {D3DCUBEMAP_FACE_NEGATIVE_X, {-1, 0, 0}, {0, 1, 0}},
    {D3DCUBEMAP_FACE_POSITIVE_Y, {0, 1, 0}, {0, 0, -1}}, {D3DCUBEMAP_FACE_NEGATIVE_Y, {0, -1, 0}, {0, 0, 1}},
};

namespace {

// The six views into the cube's faces, inside one scene; false at the first
// failure.
bool RenderCubeFaces(gfxDevice& device, gfxView& view, effTextureImpl& target, effTextureImpl& cube)
{
    IDirect3DCubeTexture9* faces = cube.GetCubeTexture();
    if (!faces || !target.GetSurface() || device.BeginScene() < 0)
        return false;
    bool ok = true;
    for (const GraphicsUtil::CubeFaceStep& step : GraphicsUtil::kCubeFaceSteps) {
        matQuaternion q;
        matQuaternionFromDirection(step.look, step.up, q);
        view.GetCamera().SetOrientation(q);
        const int origin[2] = {0, 0};
        IDirect3DSurface9* face = nullptr;
        // The display list is built anew for each face, since each direction sees other bodies.
        // The view draws into a plain 2D target, which is then copied into the cube's face.
        if (view.BuildDisplayList() < 0 ||
            view.Render(origin, gfxView::kClearColour | gfxView::kClearDepth | gfxView::kClearStencil) < 0 ||
            FAILED(faces->GetCubeMapSurface(D3DCUBEMAP_FACES(step.face), 0, &face)) || !face) {
            ok = false;
            // Leaves only the loop, so that the display list is reset and the scene is ended after
            // a failure too.
            break;
        }
        const HRESULT hr = device.GetD3DDevice()->StretchRect(target.GetSurface(), nullptr, face, nullptr,
                                                              D3DTEXF_LINEAR);
        face->Release();
        if (FAILED(hr)) {
            ok = false;
            break;
        }
    }
    view.GetDisplayList().Reset();
    device.EndScene();
    return ok;
}

// The cube saved, read back as DXT1 with a box-filtered mip chain, saved
// again over the same file.
bool SaveCompressedCube(IDirect3DDevice9* device, effTextureImpl& cube, const std::string& file)
{
    if (FAILED(D3DXSaveTextureToFileA(file.c_str(), D3DXIFF_DDS, cube.GetDeviceTexture(), nullptr)))
        return false;
    // If reading the file back fails, the result is false although the uncompressed file of the
    // first save stays on disk.
    IDirect3DCubeTexture9* compressed = nullptr;
    if (FAILED(D3DXCreateCubeTextureFromFileExA(device, file.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT, 0,
                                                D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, D3DX_DEFAULT, D3DX_FILTER_BOX, 0,
                                                nullptr, nullptr, &compressed)) ||
        !compressed)
        return false;
    const HRESULT hr = D3DXSaveTextureToFileA(file.c_str(), D3DXIFF_DDS, compressed, nullptr);
    compressed->Release();
    return SUCCEEDED(hr);
}

} // namespace

// Borrows the caller's view to draw six square pictures around the camera's position and saves
// them as one cube map. Target, field of view, size and camera are put back before the file is
// written, whether or not the drawing worked. The result is 0 only when both drawing and saving
// succeed.
int GraphicsUtil::CaptureCubeEnvMap(gfxView* view, const std::string& name, int index)
{
    std::string file;
    gfxDevice* device = gfxDevice::Get();
    if (!GetCubeEnvMapFileName(name, index, file) || !view || !device || !device->GetD3DDevice())
        return -1;
    constexpr int kSide = 512;
    effTexture target, cube;
    if (target.Create(kSide, kSide, D3DFMT_A8R8G8B8, 1,
                      effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::ZBuffer |
                          effTextureFlags::KeepSize,
                      D3DPOOL_DEFAULT) < 0 ||
        !target.IsValid() ||
        cube.Create(kSide, kSide, D3DFMT_X8R8G8B8, 1,
                    effTextureFlags::CubeTexture | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                    D3DPOOL_DEFAULT) < 0 ||
        !cube.IsValid())
        return -1;

    const effTexture previous = view->GetRenderTarget(0);
    const float fieldOfView = view->GetFieldOfView();
    const matTransform camera = view->GetCamera();
    const int size[2] = {view->GetWidth(), view->GetHeight()};
    const gfxRenderTargetCache& cache = device->GetRenderTargetCache();
    // The bound surfaces are copied now because cache is a reference whose contents change as soon
    // as the capture binds its own target.
    gfxRenderTarget bound;
    bound.colour = cache.targets[0];
    bound.depth = cache.depthSurface;
    bound.depthFormat = cache.depthFormat;

    view->SetRenderTarget(target, 0);
    // A right angle in radians, so that six views of 90 degrees meet at the cube's edges without
    // gap or overlap.
    view->SetFieldOfView(1.5707964f);
    view->SetSize(kSide, kSide);
    // The result is kept and not returned at once, because the view still has to be restored.
    const bool drawn = RenderCubeFaces(*device, *view, *target.Get(), *cube.Get());

    view->GetCamera() = camera;
    view->SetFieldOfView(fieldOfView);
    view->SetSize(size);
    if (previous.IsValid())
        view->SetRenderTarget(previous, 0);
    else
        view->ReleaseRenderTargets(0);
    // The capture's target goes with this call: never left on the device.
    device->SetRenderTarget(0, bound.colour ? bound : device->GetDefaultTarget());
    return drawn && SaveCompressedCube(device->GetD3DDevice(), *cube.Get(), file) ? 0 : -1;
}

int GraphicsUtil::LoadGlobalEnvironmentCube(const std::string& name)
{
    effGlobalEffect* global = effGlobalEffect::Get();
    if (name.empty() || !stoFileUtils::StaysBelowFolder(name) || !global)
        return -1;
    // An extension is added only when the name holds no dot: "sky" becomes "sky.dds", while
    // "sky.tga" is used as it is.
    const std::string file = name.find('.') == std::string::npos ? name + ".dds" : name;
    effTextureContext context;
    context.Flags = effTextureFlags::CubeTexture | effTextureFlags::Mipmapped;
    context.LoadNow = true;
    effTexture cube;
    // A missing or unreadable file comes back as the 2D fallback.
    if (cube.Load(&context, assId(file)) < 0 || !cube.IsValid() || !cube->GetDeviceTexture() ||
        (cube->GetFlags() & effTextureFlags::KindMask) != effTextureFlags::CubeTexture)
        return -1;
    // Reached only with a real cube texture, so a failed load leaves the present global texture in
    // place.
    global->SetGlobalEnvTexture(cube);
    return 0;
}

// Projects the vertices of the body's own pieces, without attached bodies, and returns the
// rectangle around them. It is not clipped to the view here. Right and bottom are the largest
// pixel positions found, so a single vertex gives a rectangle of no width. When no vertex counts,
// the result is false and the rectangle is all zero.
bool GraphicsUtil::ComputeBodyScreenRect(gfxBodyBase* body, gfxView* view, RECT& rect)
{
    rect = RECT{0, 0, 0, 0};
    gfxBody* mesh = MeshBody(body);
    if (!mesh || !view)
        return false;
    bool any = false;
    std::vector<float> positions;
    for (gfxGeometryPiece* piece : mesh->GetPieces()) {
        const int count = piece ? piece->GetNumVertices() : 0;
        if (count <= 0)
            continue;
        positions.assign(size_t(count) * 3, 0.0f);
        if (piece->GetWorldVertices(positions.data(), nullptr) < 0)
            continue;
        auto add = [&](uint32_t vertex) {
            // An index beyond the piece's vertices is ignored, as it would read past the
            // positions.
            if (vertex >= uint32_t(count))
                return;
            const float* p = &positions[size_t(vertex) * 3];
            int pixel[2];
            view->WorldToScreen(matVector3(p[0], p[1], p[2]), pixel);
            // The first vertex sets all four edges. Starting from the zero rectangle would stretch
            // the result to pixel (0, 0).
            if (!any) {
                rect = RECT{pixel[0], pixel[1], pixel[0], pixel[1]};
                any = true;
            }
            rect.left = std::min<LONG>(rect.left, pixel[0]);
            rect.top = std::min<LONG>(rect.top, pixel[1]);
            rect.right = std::max<LONG>(rect.right, pixel[0]);
            rect.bottom = std::max<LONG>(rect.bottom, pixel[1]);
        };
        // The vertices the triangles name; all of them without indices.
        gfxIndexBufferImpl* indices = piece->GetIndexBuffer().Get();
        const uint32_t used = indices ? uint32_t(std::max(piece->GetNumIndices(), 0)) : 0;
        const uint16_t* list = used ? indices->Lock(0, used, D3DLOCK_READONLY) : nullptr;
        // If the index buffer cannot be locked, all vertices are used as well, which can only make
        // the rectangle larger.
        if (list) {
            for (uint32_t i = 0; i < used; ++i)
                add(list[i]);
            indices->Unlock();
        } else {
            for (int i = 0; i < count; ++i)
                add(uint32_t(i));
        }
    }
    return any;
}

void GraphicsUtil::FinishPendingLoads()
{
    assAsyncLoadManager::Instance().CompleteAll();
    // Flushed second, so that textures left pending by the loads just completed are included.
    effEffectImpl::FlushPendingTextures(true);
}

} // namespace Morvane

// ---- view targets and texture size ----------------------------------------------------------

namespace Morvane {

// Remembers the view's four targets and which of them the device is drawing into, for
// PopViewRenderTargets. With a null view the record stays empty, and the later pop does nothing.
void GraphicsUtil::PushViewRenderTargets(gfxView* view, SavedViewTargets& saved)
{
    saved = SavedViewTargets{};
    saved.view = view;
    gfxDevice* device = gfxDevice::Get();
    if (!view)
        return;
    for (int i = 0; i < 4; ++i) {
        saved.targets[i] = view->GetRenderTarget(i);
        const effTextureImpl* t = saved.targets[i].Get();
        saved.bound[i] = device && t && t->GetSurface() && device->GetRenderTargetCache().targets[i] == t->GetSurface();
    }
}

void GraphicsUtil::PopViewRenderTargets(SavedViewTargets& saved)
{
    gfxView* view = saved.view;
    gfxDevice* device = gfxDevice::Get();
    if (!view)
        return;
    for (int i = 0; i < 4; ++i) {
        if (saved.targets[i].IsValid())
            view->SetRenderTarget(saved.targets[i], i);
        else
            view->ReleaseRenderTargets(i);
        // Setting the view's target does not by itself say what the device draws into, so slots
        // that were bound at the push are bound again here. The depth surface is the one bound
        // now, not the one from the time of the push.
        if (saved.bound[i] && device) {
            const gfxRenderTargetCache& cache = device->GetRenderTargetCache();
            gfxRenderTarget target;
            target.colour = saved.targets[i]->GetSurface();
            target.depth = cache.depthSurface;
            target.depthFormat = cache.depthFormat;
            device->SetRenderTarget(i, target);
        }
    }
    // Emptied so that the record lets go of its textures and a second pop with it does nothing.
    saved = SavedViewTargets{};
}

void GraphicsUtil::SetMaxTextureSize(int size)
{
    if (effTextureFactory* factory = effTextureFactory::GetInstance())
        factory->SetMaxTextureSize(size);
}

int GraphicsUtil::GetMaxTextureSize()
{
    const effTextureFactory* factory = effTextureFactory::GetInstance();
    // 0 stands for no texture factory; SetMaxTextureSize has no effect in that case.
    return factory ? factory->GetMaxTextureSize() : 0;
}

} // namespace Morvane
