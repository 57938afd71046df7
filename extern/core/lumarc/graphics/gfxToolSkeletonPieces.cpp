/*
 * Draws skeletons, connection points and polylines as many small spheres, cylinders and axis
 * arrows from a few shared buffers. The build functions load the effect first and then fill the
 * buffers, because the vertices are converted to the declaration that effect requires. Render only
 * remembers the display list entry; DrawPrimitives then walks the shapes, writes a world matrix
 * and, for spheres and cylinders, a diffuse colour, commits them and issues one draw per shape.
 * The list at the end holds curve lines it does not own and keeps at most one selected.
 */
#include "lumarc/graphics/gfxToolSkeletonPieces.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxShapeSweepBuilders.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/util/utlStringTable.h"

#include <cstring>
#include <vector>

const matColorInt gfxVisBonePiece::kRootColor(250, 50, 0, 255);
const matColorInt gfxVisBonePiece::kParentColor(200, 200, 0, 255);
const matColorInt gfxVisBonePiece::kLeafColor(50, 200, 50, 255);
const matColorInt gfxVisBonePiece::kLinkColor(80, 120, 120, 255);

namespace {

const char* const kNoMapEffect = "LumToolMaterialNoMap.fx";

// Converts the 0 to 255 channels to floats from 0 to 1, so (200, 200, 0, 255) becomes about
// (0.784, 0.784, 0, 1). An effect without MatDiffuse is left as it is.
void SetDiffuse(effEffectImpl* instance, matColorInt color)
{
    if (!instance)
        return;
    const int index = instance->FindParameter("MatDiffuse");
    if (index < 0)
        return;
    const float value[4] = {color.GetRed() / 255.0f, color.GetGreen() / 255.0f, color.GetBlue() / 255.0f,
                            color.GetAlpha() / 255.0f};
    instance->SetVector(index, value);
}

// Writes the matrix through the entry's technique and instance, or through the piece's own effect
// when the entry has no instance. The value must still be committed before the next draw.
int SetWorld(gfxDisplayListEntry* context, const effEffect& own, const matMatrix4x4& world)
{
    static const float kUnitScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    effTechnique* technique = context ? context->technique : nullptr;
    effEffectImpl* instance = context && context->effect ? context->effect : own.GetImpl();
    return effSetTransforms(technique, instance, matD3DX(&world), 1, kUnitScale, 0, nullptr) < 0 ? -1 : 0;
}

// Gives the same choice of instance as SetWorld, so the colour and the matrix of one shape land in
// the same place.
effEffectImpl* PassInstance(gfxDisplayListEntry* context, const effEffect& own)
{
    return context && context->effect ? context->effect : own.GetImpl();
}

// Scales the three axis rows and leaves row 3, the translation, alone, so a shape shrinks or grows
// about its own origin: a bone at (5, 0, 0) scaled by 0.03 stays at (5, 0, 0).
void ScaleRows(matMatrix4x4& m, float s)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] *= s;
}

// Must come before every draw, since spheres, cylinders and axes take turns on the same stream
// slot. Shapes without indices pass null.
int Bind(gfxVertexBuffer& stream, gfxIndexBuffer* indices)
{
    if (!stream.IsValid())
        return -1;
    if (indices && indices->IsValid())
        (*indices)->SetIndices(0);
    stream->SetStreamSource(0);
    stream->ApplyDeclaration();
    return 0;
}

void LoadNoMap(effEffect& effect, bool vertexColours)
{
    effect.Load(assId(kNoMapEffect));
    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
    effect.SetVector("MatDiffuse", white);
    // With vertex colours the material is white, so that the arrows' own red, green and blue show.
    // Without them the white diffuse is only a starting value, which SetDiffuse replaces ahead of
    // each sphere or cylinder.
    if (vertexColours) {
        effect.SetVector("MatAmbient", white);
        effect.SetVector("MatSpecular", white);
        const int32_t one = 1;
        effect.SetParameter("UseVertexColor", &one);
    } else {
        effect.SetVector("MatSpecular", grey);
    }
    effect.SetVector("MatEmissive", black);
}

} // namespace

int gfxVisFillStream(const void* vertices, uint32_t count, uint32_t fvf, uint32_t stride, const effEffect& effect,
                     gfxVertexBuffer& out)
{
    const effVertexDecl layout(fvf);
    // The scratch buffer keeps the vertices in the builder's own layout. The final buffer may have
    // other elements or another stride, so the data is carried over element by element instead of
    // being copied as raw bytes.
    gfxVertexBuffer scratch;
    if (count == 0 || !vertices || scratch.Create(layout, count, gfxBufferSystemMemory, nullptr) < 0 ||
        scratch.SetData(vertices, count, stride) < 0)
        return -1;
    // Without a valid effect or a device effect behind it, the builder's layout is used for the
    // result too.
    const effDeviceEffect* device = effect.IsValid() ? effect.GetImpl()->GetDeviceEffect() : nullptr;
    const effVertexDecl declaration = device ? device->GetRequiredDeclaration() : layout;
    if (out.Create(declaration, count, gfxBufferManaged, nullptr) < 0)
        return -1;
    return out.CopyWithSemantics(scratch, 0, nullptr, 0);
}

int gfxVisFillFromBuilder(const gfxShapeBuilder& builder, const effEffect& effect, gfxVertexBuffer& out,
                          gfxIndexBuffer* indices)
{
    if (gfxVisFillStream(builder.GetVertices(), uint32_t(builder.GetNumVertices()), builder.GetFVF(),
                         uint32_t(builder.GetVertexSize()), effect, out) < 0)
        return -1;
    // A builder without indices leaves the index buffer untouched and still counts as success; the
    // caller then draws it unindexed.
    if (indices && builder.IsIndexed() && builder.GetIndices()) {
        if (indices->Create(uint32_t(builder.GetNumIndices()), gfxBufferManaged, nullptr) < 0 ||
            indices->SetData(builder.GetIndices(), uint32_t(builder.GetNumIndices())) < 0)
            return -1;
    }
    return 0;
}

gfxVisArrowSet gfxVisBuildAxisArrows(float shaftRadius, float headRadius, float shaftLength, float headLength,
                                     int segments)
{
    const matVector3 directions[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const matColorInt colours[3] = {{128, 0, 0, 255}, {0, 128, 0, 255}, {0, 0, 128, 255}};
    gfxVisArrowSet set;
    for (int i = 0; i < 3; ++i) {
        gfxShapeArrowBuilder a;
        a.SetOrigin(matVector3(0, 0, 0));
        a.SetDirection(directions[i]);
        a.SetShaftRadius(shaftRadius);
        a.SetHeadRadius(headRadius);
        a.SetShaftLength(shaftLength);
        a.SetHeadLength(headLength);
        a.SetColor(colours[i].value);
        a.Build(segments);
        // The three arrows differ only in direction and colour, so the format, stride and triangle
        // count of the first hold for all of them. The vertices are an unindexed triangle list,
        // hence the division by 3.
        if (i == 0) {
            set.fvf = a.GetFVF();
            set.stride = uint32_t(a.GetVertexSize());
            set.triangles = a.GetNumVertices() / 3;
        }
        if (const auto* v = static_cast<const uint8_t*>(a.GetVertices()))
            set.bytes.insert(set.bytes.end(), v, v + size_t(a.GetNumVertices()) * size_t(a.GetVertexSize()));
    }
    return set;
}

int gfxVisBuildAxes(gfxVisGeometrySet& set)
{
    // The effect has to be loaded before the stream is filled, because gfxVisFillStream asks it
    // for the declaration.
    LoadNoMap(set.effect, true);
    set.effect.Share();
    const gfxVisArrowSet arrows = gfxVisBuildAxisArrows(0.01f, 0.02f, 0.05f, 0.04f, 3);
    // All three arrows lie in one stream and go out in a single draw: arrows of 12 triangles each
    // would give 36 faces.
    set.faces = 3 * arrows.triangles;
    // The value is cast to D3DPRIMITIVETYPE at the draw, where 4 is D3DPT_TRIANGLELIST.
    set.faceType = 4;
    set.indices.Clear();
    return gfxVisFillStream(arrows.bytes.data(), arrows.GetNumVertices(), arrows.fvf, arrows.stride, set.effect,
                            set.stream);
}

int gfxVisJointShapes::Build()
{
    gfxShapeCylinderBuilder cylinderShape;
    // The cylinder runs along z with length 1 because gfxVisLinkMatrix stretches exactly that axis
    // to the length of a link. Other end points here would misplace each link.
    cylinderShape.SetAndBuild(matVector3(0, 0, 1), matVector3(0, 0, 0), 1.0f, 100, 1.0f);
    gfxSphereBuilder sphereShape;
    sphereShape.Build(matVector3(0, 0, 0), 1.0f, 1.0f, 100);
    LoadNoMap(effect, false);
    effect.Share();
    // The face counts are kept because the builders are gone by the time DrawPrimitives needs
    // them. The sphere is drawn through its indices, while the cylinder has three vertices of its
    // own per face.
    sphereFaces = sphereShape.GetNumFaces();
    cylinderFaces = cylinderShape.GetNumVertices() / 3;
    int result = gfxVisFillFromBuilder(sphereShape, effect, sphere, &sphereIndices);
    if (result < 0)
        return -1;
    return gfxVisFillFromBuilder(cylinderShape, effect, cylinder, nullptr);
}

matMatrix4x4 gfxVisLinkMatrix(const matVector3& from, const matVector3& d, float radius)
{
    matMatrix4x4 r;
    matBuildOrientationMatrix(d, matVector3(0, 1, 0), r);
    matMatrix4x4 m = matMatrix4x4::Identity;
    // Rows 0 and 1 take the radius and so set the thickness, while row 2 is copied unscaled
    // because it carries the length. With from (1, 0, 0) and d (0, 0, 2), the cylinder's end at
    // (0, 0, 1) lands on (1, 0, 2) and its other end on (1, 0, 0).
    for (int c = 0; c < 3; ++c) {
        m.m[0][c] = r.m[0][c] * radius;
        m.m[1][c] = r.m[1][c] * radius;
        m.m[2][c] = r.m[2][c];
    }
    m.m[3][0] = from.x;
    m.m[3][1] = from.y;
    m.m[3][2] = from.z;
    return m;
}

// ---- bones ----

int gfxVisBonePiece::Build()
{
    if (m_shapes.Build() < 0)
        return -1;
    return gfxVisBuildAxes(m_axes);
}

matColorInt gfxVisBonePiece::BoneColor(const phyBone& bone)
{
    // The parent is tested before the children, so a root gets the root colour whether or not it
    // has children.
    if (bone.m_parent < 0)
        return kRootColor;
    return bone.m_childCount != 0 ? kParentColor : kLeafColor;
}

void gfxVisBonePiece::SetSkeletonFilter(gfxBody* body)
{
    m_filterBody = body;
    // The flag is kept apart from the weak pointer so that a lost body is not mistaken for having
    // no filter.
    m_filtered = true;
}

void gfxVisBonePiece::ClearSkeletonFilter()
{
    m_filterBody.Reset();
    m_filtered = false;
}

phySkeleton* gfxVisBonePiece::GetSkeletonFilter() const
{
    gfxBody* body = m_filterBody.Get();
    return body ? &body->GetSkeleton() : nullptr;
}

const phyBone* gfxVisBonePiece::GetHighlightedBone() const
{
    const phySkeleton* skeleton = GetSkeletonFilter();
    if (!skeleton || m_highlightedName.empty())
        return nullptr;
    const int index = skeleton->FindBoneIndexByName(m_highlightedName.c_str());
    return index >= 0 && index < skeleton->GetNumBones() ? &skeleton->GetBone(index) : nullptr;
}

int gfxVisBonePiece::Render(gfxDisplayListEntry* context)
{
    // Nothing is sent to the device yet. The entry is held by plain pointer, so it must stay alive
    // until DrawPrimitives has run.
    m_context = context;
    return 0;
}

int gfxVisBonePiece::DrawPrimitives(gfxDevice* device)
{
    gfxDisplayListEntry* context = m_context;
    // The user value is cast without a check, so this piece must be queued with a phyBone record.
    auto* bone = context ? static_cast<phyBone*>(context->userValue) : nullptr;
    if (!bone || !device)
        return 0;
    // The bone must lie inside the filter's bone array as it is now (a
    // record outside it is another skeleton's); a filter body that has gone
    // lets nothing through.
    phySkeleton* filter = GetSkeletonFilter();
    phyBone* first = nullptr;
    int count = 0;
    if (m_filtered) {
        count = filter ? filter->GetNumBones() : 0;
        first = count ? &filter->GetBone(0) : nullptr;
        if (!first || bone < first || bone >= first + count)
            return 0;
    }
    // Only a bone of that name can be the highlighted one; the look-up of
    // the first bone so named runs for it alone.
    bool highlighted = false;
    if (m_filtered && !m_highlightedName.empty()) {
        const utlStringId name = utlStringTable::GetGlobal().GetId(m_highlightedName.c_str());
        highlighted = name.IsValid() && bone->GetName() == name && GetHighlightedBone() == bone;
    }
    const matMatrix4x4 world = bone->m_world.GetMatrix();
    effEffectImpl* instance = PassInstance(context, m_shapes.effect);
    // Draw results are or-ed together, so a negative code from either draw keeps the sum negative
    // through its sign bit.
    int result = 0;
    // A copy is scaled, because the link further down still reads the position from the unscaled
    // matrix.
    matMatrix4x4 m = world;
    if (highlighted) {
        // The axes are modelled tiny, with a shaft of 0.05, so a factor of 3 gives a shaft of 0.15
        // in the bone's space.
        ScaleRows(m, 3.0f);
        SetWorld(context, m_shapes.effect, m);
        // The pass is already active while these shapes are drawn, so changed parameters have to
        // be committed or the draw would use the earlier values.
        if (instance)
            effDeviceEffect::CommitActiveChanges();
        if (Bind(m_axes.stream, nullptr) == 0)
            result |= device->DrawPrimitive(D3DPRIMITIVETYPE(m_axes.faceType), 0, UINT(m_axes.faces));
    } else {
        // The unit sphere becomes a joint of radius 0.03 in the bone's space.
        ScaleRows(m, 0.03f);
        SetWorld(context, m_shapes.effect, m);
        SetDiffuse(instance, BoneColor(*bone));
        if (instance)
            effDeviceEffect::CommitActiveChanges();
        if (Bind(m_shapes.sphere, &m_shapes.sphereIndices) == 0)
            result |= device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, UINT(m_shapes.sphereFaces), 0, 0);
    }
    // Bones are stored parents first, so the parent sits before the bone in
    // the same array: (index - parent) records back.
    if (bone->m_parent >= 0 && bone->m_parent < bone->m_index && (!m_filtered || bone->m_index < count)) {
        // For a bone with index 7 and parent 3 this steps 4 records back. The test above demands a
        // parent index below the bone's own, so the step never goes forward, and with a filter the
        // index must also fit the skeleton's bone count.
        const phyBone& parent = *(bone - (bone->m_index - bone->m_parent));
        const matVector3 p = const_cast<phyBone&>(parent).m_world.GetPosition();
        const matVector3 b = bone->m_world.GetPosition();
        const matVector3 d = p - b;
        // The link starts at the bone and d points to the parent, so its length follows the
        // current pose. The thickness is a fixed 0.01 and takes no scale from the bone.
        matMatrix4x4 link = gfxVisLinkMatrix(matVector3(world.m[3][0], world.m[3][1], world.m[3][2]), d, 0.01f);
        SetWorld(context, m_shapes.effect, link);
        SetDiffuse(instance, kLinkColor);
        if (instance)
            effDeviceEffect::CommitActiveChanges();
        if (Bind(m_shapes.cylinder, nullptr) == 0)
            result |= device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(m_shapes.cylinderFaces));
    }
    return result;
}

// ---- connection points ----

int gfxVisCPPiece::Render(gfxDisplayListEntry* context)
{
    m_context = context;
    return 0;
}

int gfxVisCPPiece::DrawPrimitives(gfxDevice* device)
{
    gfxDisplayListEntry* context = m_context;
    auto* body = context ? static_cast<gfxBodyBase*>(context->userValue) : nullptr;
    if (!body || !device)
        return 0;
    // While a target is set, entries of other bodies draw nothing.
    if (m_point && body != m_body)
        return 0;
    int result = 0;
    auto draw = [&](const phyCPDefinition& point) {
        if (!point.IsValid())
            return;
        matTransform t;
        // A point whose bone has no transform is passed over and the remaining points are still
        // drawn.
        if (body->GetBoneTransform(point->m_boneIndex, t) < 0)
            return;
        matTransform local;
        local.SetOrientation(point->m_orientation);
        local.SetPosition(point->m_position);
        // The point's orientation and position are relative to its bone, so they are combined with
        // the bone's transform to place the axes.
        t.Concatenate(local);
        const matVector3& inverse = t.GetInverseScale();
        const float scale[4] = {inverse.x, inverse.y, inverse.z, 1.0f};
        const matMatrix4x4 m = t.GetMatrix();
        if (Bind(m_axes.stream, nullptr) < 0)
            return;
        effTechnique* technique = context->technique;
        effEffectImpl* instance = PassInstance(context, m_axes.effect);
        effSetTransforms(technique, instance, matD3DX(&m), 1, scale, 0, nullptr);
        // Each point's matrix reaches the device before its draw.
        if (instance)
            effDeviceEffect::CommitActiveChanges();
        result = device->DrawPrimitive(D3DPRIMITIVETYPE(m_axes.faceType), 0, UINT(m_axes.faces));
    };
    if (m_point) {
        // The target is drawn without being looked up in the body's group. It is held by plain
        // pointer and must outlive its use here, or be cleared with SetTarget first.
        draw(*m_point);
        return result;
    }
    const phyCPDefinitionGroup& group = body->GetConnectionPoints();
    if (group.IsValid())
        for (const phyCPDefinition& point : group->m_points)
            draw(point);
    return result;
}

// ---- curve lines ----

const matColorInt gfxVisPointCurveLine::kFirstColor(0, 200, 0, 255);
const matColorInt gfxVisPointCurveLine::kLastColor(200, 0, 0, 255);
const matColorInt gfxVisPointCurveLine::kPointColor(200, 200, 0, 255);
// Used for the segments only; the spheres of a highlighted line keep their own colours.
const matColorInt gfxVisPointCurveLine::kHighlightColor(200, 0, 0, 255);
const matColorInt gfxVisPointCurveLine::kSegmentColor(80, 120, 120, 255);

int gfxVisPointCurveLine::AddPoint(const matVector3& point)
{
    m_points.push_back(point);
    return int(m_points.size()) - 1;
}

// Later points move down by one, so indices that AddPoint returned for them no longer fit.
void gfxVisPointCurveLine::RemovePoint(int index)
{
    if (index >= 0 && index < int(m_points.size()))
        m_points.erase(m_points.begin() + index);
}

matVector3 gfxVisPointCurveLine::GetPoint(int index) const
{
    if (index < 0 || index >= int(m_points.size()))
        return matVector3(0, 0, 0);
    return m_points[size_t(index)];
}

int gfxVisPointCurveLine::Build()
{
    if (m_built)
        return 0;
    // The flag is set before the work, so the buffers are created at most once per line, even if
    // the line is added to several lists.
    m_built = true;
    return m_shapes.Build();
}

int gfxVisPointCurveLine::Submit(gfxDisplayList* list)
{
    if (!list || !m_shapes.effect.IsValid())
        return 0;
    const int result = list->AddPiece(m_shapes.effect, this, nullptr, nullptr, nullptr, nullptr);
    return result < 0 ? result : 0;
}

int gfxVisPointCurveLine::Render(gfxDisplayListEntry* context)
{
    m_context = context;
    return 0;
}

int gfxVisPointCurveLine::DrawPrimitives(gfxDevice* device)
{
    if (!device)
        return 0;
    gfxDisplayListEntry* context = m_context;
    effEffectImpl* instance = PassInstance(context, m_shapes.effect);
    const size_t n = m_points.size();
    for (size_t i = 0; i < n; ++i) {
        // The first point wins over the last, so a single point is drawn in the first colour.
        // Three points come out as first, middle and last.
        SetDiffuse(instance, i == 0 ? kFirstColor : i + 1 == n ? kLastColor : kPointColor);
        matMatrix4x4 m = matMatrix4x4::Identity;
        ScaleRows(m, 0.03f);
        m.m[3][0] = m_points[i].x;
        m.m[3][1] = m_points[i].y;
        m.m[3][2] = m_points[i].z;
        SetWorld(context, m_shapes.effect, m);
        if (instance)
            effDeviceEffect::CommitActiveChanges();
        if (Bind(m_shapes.sphere, &m_shapes.sphereIndices) < 0)
            return -1;
        // Unlike the bone piece, a nonzero draw result ends the whole line at once and is handed
        // back.
        if (const int r = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, UINT(m_shapes.sphereFaces), 0, 0))
            return r;
    }
    // Written as i + 1 < n because n is unsigned: n - 1 would wrap to a huge value for an empty
    // line. Three points give two segments.
    for (size_t i = 0; i + 1 < n; ++i) {
        const matMatrix4x4 m = gfxVisLinkMatrix(m_points[i], m_points[i + 1] - m_points[i], 0.01f);
        SetDiffuse(instance, m_highlighted ? kHighlightColor : kSegmentColor);
        SetWorld(context, m_shapes.effect, m);
        if (instance)
            effDeviceEffect::CommitActiveChanges();
        if (Bind(m_shapes.cylinder, nullptr) < 0)
            return -1;
        if (const int r = device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(m_shapes.cylinderFaces)))
            return r;
    }
    return 0;
}

void gfxVisCurveLineList::Add(gfxVisPointCurveLine* line)
{
    if (!line)
        return;
    line->Build();
    // Duplicates are not filtered: a line added twice is submitted twice, and Remove takes out one
    // entry per call.
    m_lines.push_back(line);
}

void gfxVisCurveLineList::Select(gfxVisPointCurveLine* line)
{
    // The old highlight is cleared before the search, so selecting the same line again switches it
    // off and on and ends highlighted.
    if (m_selected)
        m_selected->SetHighlighted(false);
    m_selected = nullptr;
    for (gfxVisPointCurveLine* l : m_lines)
        if (l == line && line) {
            line->SetHighlighted(true);
            m_selected = line;
        }
}

void gfxVisCurveLineList::Remove(gfxVisPointCurveLine* line)
{
    // The selection is dropped before the entry goes, so the removed line loses its highlight too.
    // Since lines are not owned, one must be removed before it is destroyed.
    if (line && line == m_selected)
        Select(nullptr);
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i] == line) {
            m_lines.erase(m_lines.begin() + long(i));
            return;
        }
}

void gfxVisCurveLineList::SubmitAll(gfxDisplayList* list)
{
    for (gfxVisPointCurveLine* line : m_lines)
        line->Submit(list);
}
