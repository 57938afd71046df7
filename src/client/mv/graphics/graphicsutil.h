#pragma once
// Small rendering tools the world scene, the body containers, the scene
// bodies and the game's render phases share: among them the material
// operations on bodies' pieces and the readers of the art's attachment
// attributes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compat/d3d9/d3d9types.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/spatial/aabsp.h"

class gfxBodyBase;
class gfxGeometryPiece;
class matMatrix4x4;
class matQuaternion;
class phyBoundingBox;
struct RECT;
class matColor;

namespace Morvane {

class BodyContainer;
class BodyContainerAABSP;
class CollisionManager;
class TerrainManagerBase;
class WorldSceneManager;

class GraphicsUtil {
public:
    using ObjPred = SpatialPartitionAxisAlignedBSP::ObjPred;
    using ObjFunc = SpatialPartitionAxisAlignedBSP::ObjFunc;

    // Object predicates the BSP applies while culling. All but AlwaysObjs
    // and Pred_AND take scene-body objects only (others are reported and
    // refused).
    class AlwaysObjs : public ObjPred {
    public:
        bool operator()(const iSpatialObject&) override { return true; }
    };
    // Bodies whose distance opacity is above 0.01, which they then take as
    // their fade.
    class DistanceCullObjs : public ObjPred {
    public:
        DistanceCullObjs(BodyContainer* bc, gfxView* view) : m_bc(bc), m_view(view) {}
        bool operator()(const iSpatialObject& object) override;
        BodyContainer* m_bc;
        gfxView* m_view;
    };
    class DropNonShadowCasterObjs : public ObjPred {
    public:
        bool operator()(const iSpatialObject& object) override;
    };
    // Bodies marked for occlusion testing that a recent query saw at most 99
    // pixels of (within 10 frames) are refused; this one only reads results.
    class CheckDynamicOcclusionTesting : public ObjPred {
    public:
        explicit CheckDynamicOcclusionTesting(BodyContainerAABSP* bc) : m_bodyContainer(bc) {}
        bool operator()(const iSpatialObject& object) override;
        BodyContainerAABSP* m_bodyContainer;
    };
    // The same answer, and it drives the queries: a body without a usable
    // query, or whose result has aged (4 frames when hidden, 9 when seen),
    // gets a new one.
    class PerformDynamicOcclusionTesting : public ObjPred {
    public:
        explicit PerformDynamicOcclusionTesting(BodyContainerAABSP* bc) : m_bodyContainer(bc) {}
        bool operator()(const iSpatialObject& object) override;
        BodyContainerAABSP* m_bodyContainer;
        std::uint32_t m_failedSubmissions = 0;
        std::uint32_t m_tested = 0;
        std::uint32_t m_occluded = 0;
        std::uint32_t m_submitted = 0;
    };
    // m_p2 is asked only when m_p1 accepts.
    class Pred_AND : public ObjPred {
    public:
        Pred_AND(ObjPred* p1, ObjPred* p2) : m_p1(p1), m_p2(p2) {}
        bool operator()(const iSpatialObject& object) override;
        ObjPred* m_p1;
        ObjPred* m_p2;
    };
    class Compose2Func : public ObjFunc {
    public:
        Compose2Func(ObjFunc* f1, ObjFunc* f2) : m_f1(f1), m_f2(f2) {}
        void operator()(iSpatialObject& object) override;
        ObjFunc* m_f1;
        ObjFunc* m_f2;
    };
    class NilFunc : public ObjFunc {
    public:
        void operator()(iSpatialObject&) override {}
    };

    // The culling environment of a secondary view (shadow map, reflection):
    // the source scene's bodies culled for this view by the chosen parts
    // (distance, shadow casters, occlusion results, an extra predicate),
    // then its foliage, lights and terrain; flora hidden meanwhile unless
    // told otherwise. Never picked.
    class DoNotSetIsCulledEnvironment : public gfxEnvironment {
    public:
        int Submit(gfxDisplayList& list) override;
        int IntersectRay(int, gfxPickRecord&, void*) override { return 0; }

        WorldSceneManager* m_source = nullptr;
        ObjPred* m_extraPred = nullptr;
        bool m_noDistanceCull = false;
        bool m_shadowCastersOnly = false;
        bool m_hideFlora = true;
        bool m_occlusionCheck = false;
    };

    // Post-render passes: one full-screen quad over a copy of the picture.
    class PostRender_AntiAlias : public gfxView::ViewEvent {
    public:
        void OnViewEvent(int event, gfxView* view) override;
        effEffect m_effect;
    };
    // Display modes: 0 overdraw, 1 complexity, 3-11 the deferred-lighting
    // buffers (buffer index = mode - 2).
    class PostRender_DisplayDebug : public gfxView::ViewEvent {
    public:
        void OnViewEvent(int event, gfxView* view) override;
        effTexture m_texture; // the copy of a view that has its own target
        effEffect m_effect;
        int32_t m_displayMode = 0;
    };

    // The pass instances (made on first use, gone with a device loss).
    static PostRender_AntiAlias* GetAntiAliasPass();
    static PostRender_DisplayDebug* GetDisplayDebugPass();
    static void InstallAntiAlias(gfxView* view);
    static void InstallDisplayDebug(gfxView* view, int32_t displayMode);
    // Overdraw for render mode 2, complexity otherwise.
    static void InstallDisplayDebugForRenderMode(gfxView* view, int renderMode);

    // The process-wide A8R8G8B8 target of the back buffer's size (an empty
    // holder when it cannot be made); made on first use, gone with a device
    // loss.
    static effTexture* GetFullScreenScratchRenderTarget();
    static void ReleaseFullScreenScratchRenderTarget();
    // One quad from (x, y) over (width, height) at depth z, texture
    // coordinates 0-1, with the effect's current technique's first pass.
    static int DrawScreenQuad(effEffect& effect, float x, float y, float width, float height, float z,
                              uint32_t colour);
    // The view's G-buffer, half-texel size (negative: half a texel of the
    // view) and light multipliers into the effect.
    static void SetEffectDeferredLightingParams(effEffect& effect, gfxView* view, float halfPixelX, float halfPixelY);
    // The same into the instance itself (a light's queued instance).
    static void SetEffectDeferredLightingParams(effEffectImpl& effect, gfxView* view, float halfPixelX,
                                                float halfPixelY);
    // The G-buffer slots emptied again, when the first holds a texture.
    static void ResetEffectDeferredLightingParams(effEffectImpl& effect);
    // The deferred lighting's two accumulation buffers, for a view whose
    // display list has that phase.
    static void SetEffectDeferredLightingAccumulationParams(gfxView* view, effEffect& effect);
    static void ResetEffectDeferredLightingAccumulationParams(effEffect& effect);

    // Makes sure the view owns a G-buffer (slots 0-3) of the quality's
    // formats and its size; false, with every target released, when not.
    static bool ValidateViewForDeferredLighting(gfxView* view);
    // Groups at or above 1.75 draw normally in deferred lighting and not at
    // all in shadow maps.
    static void SetDeferredLightingCutoff(gfxView* view);
    static constexpr float kDeferredLightingCutoff = 1.75f;

    // A ray question to the terrain and the collision: flag bits 0 and 1
    // ask for the hit point, bits 0-2 for the hit normal.
    struct RayQuery {
        uint32_t flags = 0;
        matVector3 origin{0.0f, 0.0f, 0.0f};
        matVector3 direction{0.0f, 0.0f, 1.0f}; // unit
        float length = 0.0f;
        matVector3 hitPoint{0.0f, 0.0f, 0.0f};
        matVector3 hitNormal{0.0f, 1.0f, 0.0f};
    };
    // Either may be null. A terrain hit shortens the length; true on any hit.
    static bool TraceRay(TerrainManagerBase* terrain, RayQuery& ray, CollisionManager* collision, void* a, void* b);
    // The rotation taking one unit vector onto another by the shortest arc;
    // a half turn about a perpendicular axis for opposite ones.
    static matQuaternion ShortestArcRotation(const matVector3& from, const matVector3& to);
    // Moves `attached` from its connection on `from` to `to` with the same
    // connection points; nothing when it is not attached to `from`, and it
    // stays on `from` when `to` refuses it.
    static void MoveAttachedBody(gfxBodyBase* from, gfxBodyBase* attached, gfxBodyBase* to);
    // The bounds placed by the body's transform against six planes: -1
    // outside one, 1 crossing one, 0 inside all (and for empty bounds).
    static int ClassifyBodyAgainstPlanes(gfxBodyBase* body, const phyBoundingBox& bounds, const D3DXPLANE planes[6]);
    // The world planes (the view's order: near, far, top, right, bottom,
    // left) of the part of a perspective view's frustum that projects into
    // the pixel rectangle.
    static void GetScreenRectFrustumPlanes(gfxView* view, const RECT& rect, D3DXPLANE planes[6]);
    // The file a cube capture writes: the name ("CubeEnvMap" when empty),
    // the index unless it is -1, ".dds". False for a name that is absolute
    // or climbs out with "..".
    static bool GetCubeEnvMapFileName(const std::string& name, int index, std::string& out);
    // The six views of a cube (capture and cube shadow maps), in drawing
    // order: the Direct3D face, the look direction and the up vector.
    struct CubeFaceStep {
        int face;
        matVector3 look;
        matVector3 up;
    };
    static const CubeFaceStep kCubeFaceSteps[6];
    // A tool: the scene around the view's camera into a 512 cube, saved as a
    // DXT1 DDS file with its full mip chain under the name above (in the
    // current folder); the view and the device's target are put back. 0 or -1.
    static int CaptureCubeEnvMap(gfxView* view, const std::string& name, int index);
    // A tool: the cube texture of the name (".dds" added to a name without a
    // dot) as the global effect's environment texture. 0 or -1.
    static int LoadGlobalEnvironmentCube(const std::string& name);
    // The pixel rectangle bounding the body's triangles (skinned pieces
    // skinned first) as the view projects them; false, and an empty
    // rectangle, when there is nothing to project.
    static bool ComputeBodyScreenRect(gfxBodyBase* body, gfxView* view, RECT& rect);
    // Runs the pending asset-load callbacks until none is left, then waits
    // for every effect's pending textures.
    static void FinishPendingLoads();

    // The view's four G-buffer targets, each held, and which of them the
    // device has bound; Pop puts them back in the view and binds those again.
    struct SavedViewTargets {
        gfxView* view = nullptr;
        effTexture targets[4];
        bool bound[4] = {false, false, false, false};
    };
    static void PushViewRenderTargets(gfxView* view, SavedViewTargets& saved);
    static void PopViewRenderTargets(SavedViewTargets& saved);
    // The texture factory's largest texture side (0 without a factory).
    static void SetMaxTextureSize(int size);
    static int GetMaxTextureSize();

    // Squared-exponential fog density that reaches 1/256 at the end distance.
    static float ComputeFogDensityBasedOnDist(float startDist, float endDist);

    // Binds a depth-stencil surface of the size and format, made once per
    // (width, height, format) and kept until the device is lost; false when
    // it cannot be made (the bound surface stays).
    static bool SetDepthStencilForSize(const int size[2], D3DFORMAT format);
    // Surfaces the depth-stencil cache holds.
    static int GetCachedDepthStencilCount();
    // Registers the observer that frees the cache, the scratch target and
    // the post-render passes when the device is lost.
    static void WatchDevice();

    // The view's render flags, clear colour and stencil clear value for its
    // render mode.
    static void SetViewRenderModeStates(gfxView& view);

    // The water, refraction, terrain, deferred-lighting and flora phase
    // mappers, in that order; a mapper registered already is kept.
    static void RegisterGamePhaseMappers();

    // The phase of the name (the phase manager's id); "Sky" also turns on
    // "AlphaBlendEnable". The instance is made private first.
    static void SetPiecePhase(effEffect& effect, const char* phaseName);
    // Makes the instance private and sets the matrix: 0, or -1 when the
    // effect has no such parameter.
    static int SetMatrixParameterByName(effEffect& effect, const char* name, const matMatrix4x4& matrix);
    // Diffuse alpha = opacity on every piece of a mesh body: below 0.999 in
    // the phase named, else back in its shared effect's phase; depth writes
    // on above 0.7.
    static void SetBodyParameter(gfxBodyBase* body, float opacity, const char* phaseName, bool withAttached);
    // The float parameter of that name on every mesh piece that has it,
    // each instance made private first.
    static void SetBodyParameter(gfxBodyBase* body, const char* name, float value, bool withAttached);
    static void SetBodyPhase(gfxBodyBase* body, const char* phaseName, bool withAttached);
    static void SetBodyHueColor(gfxBodyBase* body, const matColor& colour, bool withAttached);
    static void AddBodyEmissive(gfxBodyBase* body, const matColor& colour, bool withAttached);
    // The shared "MatDiffuse" and "MatAmbient" back into private instances,
    // up to the first piece that has none.
    static void ResetPieceMaterialColours(const std::vector<gfxGeometryPiece*>& pieces);
    static void RevertPiecesToSharedEffects(const std::vector<gfxGeometryPiece*>& pieces);

    // The values of the body's own "anim" pairs, in order.
    static void GetAnimAttributes(gfxBodyBase* body, std::vector<std::string>& out);
    // (connection point, asset) of every pair of that name whose value holds
    // a comma.
    static void GetNamedAttachments(gfxBodyBase* body, const char* name, std::vector<std::pair<int, assId>>& out);

    // Text helpers of the art's pairs: the leading decimal integer (0 when
    // there is none, saturated when out of range) and the leading decimal
    // number, both independent of the locale.
    static long ParseArtInteger(const std::string& text);
    static double ParseArtNumber(const std::string& text);
};

// Static shadow maps leave actors out: scene bodies without the actor bit.
class DropActorsObjs : public GraphicsUtil::ObjPred {
public:
    bool operator()(const iSpatialObject& object) override;
};

}  // namespace Morvane
