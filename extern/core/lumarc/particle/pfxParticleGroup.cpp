/*
 * Holds a pool of particles, lets an operator simulate them and turns the live ones into vertices
 * drawn through an effect. Setup allocates the pool, loads the effect, creates the buffers and
 * writes the effect's parameters; changing the size or the primitive type, copying and loading all
 * run through it. Each frame Update applies the operator and fills the vertex stream, Submit
 * queues the piece, and Render followed by DrawPrimitives puts it on the device. m_numFaces links
 * these steps: at 0 nothing is queued or drawn.
 */
#include "lumarc/particle/pfxParticleGroup.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBufferSlice.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/math/matTransform.h"
#include "lumarc/assets/assPropertyAssId.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

const char* const kSource = "particle/pfxParticleGroup";

// Indexed by primitive type, so the order must follow the pfxPrimitive values, as must that of
// kVertexSizes.
const char* const kEffectFiles[] = {"LumParticleSystemPoint.fx", "LumParticleSystemLine.fx", "LumParticleSystem.fx",
                                    "LumParticleSystemAligned.fx", "LumParticleSystemOriented.fx"};
// Setup stores the handle of name i in m_parameters[i], so the order must follow the kSrcBlend to
// kDirection indices.
const char* const kParameterNames[] = {"SrcBlend", "DestBlend", "BlendOp", "FogColor", "FogIsEnabled", "Direction"};

bool IsSprite(int type)
{
    // Relies on the three sprite kinds having consecutive values.
    return type >= pfxPrimitiveSprite && type <= pfxPrimitiveOrientedSprite;
}

bool IsPrimitiveType(int type)
{
    return type >= pfxPrimitivePoint && type <= pfxPrimitiveOrientedSprite;
}

// The bytes of one vertex of each kind, as the builders write them.
const uint32_t kVertexSizes[] = {16, 16, 32, 44, 56};

int VerticesPerParticle(int type)
{
    // A sprite has four corner vertices, which six indices turn into two triangles.
    return type == pfxPrimitivePoint ? 1 : type == pfxPrimitiveLine ? 2 : 4;
}

uint32_t PackColor(const matColor& color)
{
    matColorInt packed;
    packed.FromColor(color);
    return packed.value;
}

int DeriveBlendType(int src, int dst, int op)
{
    // Goes back from raw blend values to a named type, the reverse of the table in SetBlendType.
    // The pair 5 and 2 is Additive with operation 1 and Subtractive with another one; source 1 is
    // Multiply whatever the destination. Other mixes count as Diffuse, while the effect keeps the
    // raw values.
    if (src == 5 && dst == 2)
        return op == 1 ? pfxBlendAdditive : pfxBlendSubtractive;
    if (src == 5)
        return pfxBlendDiffuse;
    if (src == 1)
        return pfxBlendMultiply;
    return pfxBlendDiffuse;
}

template <class T>
void Put(uint8_t*& out, const T& value)
{
    // Copying bytes needs no alignment of out for T. The pointer then moves on, so the order of
    // the Put calls is the vertex layout.
    memcpy(out, &value, sizeof value);
    out += sizeof value;
}

// Walks a group's draw order.
class OrderWalk {
public:
    // Copies the four fields, so a temporary order will do, but the pool itself must stay in place
    // for the whole walk.
    template <class O>
    explicit OrderWalk(const O& order)
        : m_base(order.base), m_stride(order.stride), m_slot(order.first), m_linked(order.linked)
    {
    }
    const pfxParticle& Next()
    {
        // There is no end test: the caller must stop after m_count records. In a linked order the
        // next slot is the int32 stored right behind the particle. The slot following the last
        // record is computed but not touched unless Next is called again.
        const uint8_t* record = m_base + size_t(m_slot) * m_stride;
        if (m_linked) {
            int32_t next;
            memcpy(&next, record + sizeof(pfxParticle), sizeof next);
            m_slot = next;
        } else {
            ++m_slot;
        }
        return *reinterpret_cast<const pfxParticle*>(record);
    }

private:
    const uint8_t* m_base;
    size_t m_stride;
    int m_slot;
    bool m_linked;
};

gfxGeometryPiece* CreateGroup()
{
    return new (std::nothrow) pfxParticleGroup;
}

} // namespace

PRO_IMPLEMENT_CLASS(pfxParticleGroup, "proObject", proCreate<pfxParticleGroup>)

// An enumeration written through the group's setter.
#define PFX_GROUP_ENUM_(NAME, GET, SET, VALUES)                                                              \
    PRO_PROPERTY_CUSTOM_(pfxParticleGroup, NAME, proPropertyEnumNative, GET, SET, if (declared) ParseEnumValues(VALUES), \
                         proDeclareAnnotations(this, "NULL", declared))

PRO_PROPERTY_EXPR(pfxParticleGroup, Name, proPropertyStringNative, o->GetName(), o->SetName(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleGroup, MaxParticles, proPropertyIntNative, o->GetMaxParticles(), o->SetMaxParticles(v),
                  "NULL")
PRO_PROPERTY_EXPR(pfxParticleGroup, ZBias, proPropertyIntNative, o->GetZBias(), o->SetZBias(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleGroup, Enabled, proPropertyBoolNative, o->GetEnabled(), o->SetEnabled(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleGroup, FogEnabled, proPropertyBoolNative, o->GetFogEnabled(), o->SetFogEnabled(v), "NULL")
PFX_GROUP_ENUM_(BlendType, o->GetBlendType(), o->SetBlendType(int(v)),
                "\"Additive,0,Multiply,1,Diffuse,2,Subtractive,3\"")
PFX_GROUP_ENUM_(BillboardingType, o->GetBillboardingType(), o->SetBillboardingType(int(v)), "\"X,0,Y,1,Z,2,Camera,3\"")
PFX_GROUP_ENUM_(ReferenceFrame, o->GetReferenceFrame(), o->SetReferenceFrame(int(v)), "\"Object,0,World,1,Hybrid,2\"")
PFX_GROUP_ENUM_(PrimitiveType, o->GetPrimitiveType(), o->SetPrimitiveType(int(v)),
                "\"Point,0,Line,1,Sprite,2,Aligned Sprite,3,Oriented Sprite,4\"")
PRO_PROPERTY_EXPR(pfxParticleGroup, TextureString, assPropertyAssIdNative, o->GetTexture(), o->SetTexture(v), "NULL")
// Only operators are taken; anything else leaves the held one.
PRO_PROPERTY_CUSTOM_(pfxParticleGroup, Operator, proPropertyObjectNative, static_cast<proObject*>(o->GetOperator()),
                     o->SetOperatorObject(v), (void)0,
                     proDeclareObjectAnnotations(this, "NULL", "pfxParticleOperator", declared))

#undef PFX_GROUP_ENUM_

pfxParticleGroup::pfxParticleGroup()
{
    SetFlags(gfxPiecePickTreeDisabled | gfxPieceNotPickable);
}

// Copies the piece, the enabled flag and the name. The pool, the operator, the reference frame and
// the z bias are left to FinishClone, which has to run before the copy is used.
pfxParticleGroup::pfxParticleGroup(const pfxParticleGroup& other, CopyPiece)
    : gfxGeometryPiece(other), proObject(), m_enabled(other.m_enabled), m_name(other.m_name)
{
    SetFlags(gfxPiecePickTreeDisabled | gfxPieceNotPickable);
}

pfxParticleGroup::~pfxParticleGroup()
{
    m_particles.reset();
    m_count = 0;
    ReleaseGeometry();
    // The group is the operator's one holder, so it destroys it here.
    delete m_operator;
    m_operator = nullptr;
}

void pfxParticleGroup::RegisterCreators()
{
    RegisterCreator(kTag, &CreateGroup);
}

void pfxParticleGroup::SetOperator(pfxParticleOperator* op)
{
    // Takes the operator over, and null just drops the held one. The caller must not pass an
    // operator that has another holder; SetOperatorObject tests for that first.
    pfxReplaceOwned(m_operator, op);
}

void pfxParticleGroup::SetOperatorObject(proObject* object)
{
    // A null object and an object of the wrong type both give a null op. The test below tells them
    // apart: the first clears the operator, the second is refused.
    auto* op = dynamic_cast<pfxParticleOperator*>(object);
    if (object && !op) {
        COR_REPORT(kSource, corLevelWarning, "Operator must be a pfxParticleOperator; the group keeps its operator");
        return;
    }
    // Another group's (or a composite's) operator would be destroyed twice.
    if (op && op != m_operator && op->IsOwned()) {
        COR_REPORT(kSource, corLevelWarning, "Operator is owned elsewhere; the group keeps its operator");
        return;
    }
    SetOperator(op);
}

void pfxParticleGroup::Reset()
{
    // Kills all particles but keeps the pool allocated for the next run.
    m_count = 0;
    if (m_operator)
        m_operator->Reset();
    m_enabled = true;
    // The flag was written directly and not through a setter, so the change has to be announced
    // here.
    PropertyChanged("Enabled");
}

void pfxParticleGroup::ReleaseResources()
{
    FreeParticles();
    ReleaseGeometry();
}

void pfxParticleGroup::FreeParticles()
{
    // Pool and count go together: a count left above 0 would send the builders and the bounds
    // through a null pool.
    m_particles.reset();
    m_count = 0;
}

pfxParticle* pfxParticleGroup::GetParticle(int index)
{
    // No range check: the pool must be allocated and the index below m_maxParticles. From m_count
    // upward the slots hold no live particle.
    return &m_particles[index];
}

const pfxParticle* pfxParticleGroup::GetParticle(int index) const
{
    return &m_particles[index];
}

int pfxParticleGroup::KillParticle(int index)
{
    if (index < 0 || index >= m_count)
        return index;
    // The last live particle fills the gap, which keeps the live ones packed but changes their
    // order. With 5 live, killing index 1 copies slot 4 into slot 1 and leaves 4. The returned
    // index then names a particle the caller has not seen yet, so a loop must visit it again
    // before moving on.
    --m_count;
    m_particles[index] = m_particles[m_count];
    return index;
}

void pfxParticleGroup::AllocateParticles()
{
    // The old pool is freed before the new one is requested, so the two never take up memory
    // together. A maximum of 0 leaves the pool null.
    m_particles.reset();
    if (m_maxParticles <= 0)
        return;
    m_particles.reset(new (std::nothrow) pfxParticle[size_t(m_maxParticles)]);
    if (m_particles)
        for (int i = 0; i < m_maxParticles; ++i)
            m_particles[i].Color = matColor(0.0f, 0.0f, 0.0f, 1.0f);
}

bool pfxParticleGroup::Update(float dt, bool buildGeometry)
{
    // The operator runs first because it may change the number of particles, and both the build
    // and the result depend on the count it leaves.
    if (m_operator)
        m_operator->Apply(this, dt);
    const bool live = m_count > 0;
    if (live && buildGeometry) {
        switch (m_primitiveType) {
        case pfxPrimitivePoint: BuildPoints(); break;
        case pfxPrimitiveLine: BuildLines(dt); break;
        case pfxPrimitiveSprite: BuildSprites(); break;
        case pfxPrimitiveAlignedSprite: BuildAlignedSprites(); break;
        case pfxPrimitiveOrientedSprite: BuildOrientedSprites(); break;
        default: m_numFaces = 0; break;
        }
    } else {
        // Without this the faces of an earlier frame would be submitted again.
        m_numFaces = 0;
    }
    // A disabled group still reports true until its last particle has died, so particles already
    // in flight can finish.
    return m_enabled || live;
}

// ---- configuration ----

int pfxParticleGroup::Setup(int primitiveType, int maxParticles, const assId& texture, int srcBlend, int destBlend,
                            int blendOp, int billboarding, bool fog, bool discardOperator)
{
    // Resizing and changing the type pass false and keep the operator. Defaults, copying and
    // loading pass true, and a copy then installs its own clone.
    if (discardOperator)
        DeleteOperator();
    // The old pool and buffers go before the new type and size are stored, so live particles do
    // not survive a Setup, not even one that changes the type alone.
    ReleaseResources();
    m_primitiveType = primitiveType;
    m_count = 0;
    m_maxParticles = maxParticles;
    AllocateParticles();
    // A point or line setup leaves m_texture alone, so a later switch to a sprite kind, which
    // needs a texture, can still find one.
    if (IsSprite(primitiveType))
        m_texture = texture;
    if (CreateDrawResources() < 0)
        return -1;
    // Handles belong to the effect just loaded, so they are looked up again before the writes
    // below. A negative handle is skipped by ReadParameter and WriteParameter.
    for (int i = 0; i < kParameterCount; ++i)
        m_parameters[i] = m_effect.GetParameterIndex(kParameterNames[i]);
    WriteParameter(m_parameters[kSrcBlend], srcBlend);
    WriteParameter(m_parameters[kDestBlend], destBlend);
    WriteParameter(m_parameters[kBlendOp], blendOp);
    SetFogEnabled(fog);
    // The name follows the raw values, and FogColor follows the name: 1 for Diffuse and 0 for the
    // others, the same rule as in SetBlendType.
    m_blendType = DeriveBlendType(srcBlend, destBlend, blendOp);
    WriteParameter(m_parameters[kFogColor], m_blendType == pfxBlendDiffuse ? 1 : 0);
    if (IsSprite(primitiveType) && m_effect.LoadTexture("DiffuseTexture", m_texture) < 0)
        return -1;
    SetBillboardingType(billboarding);
    return 0;
}

int pfxParticleGroup::InitDefaults()
{
    // One point particle without a texture, blend values 5, 2 and 1, which derive to Additive,
    // Camera billboarding and fog on.
    return Setup(pfxPrimitivePoint, 1, assId(), 5, 2, 1, 3, true, true);
}

int pfxParticleGroup::CreateDrawResources()
{
    const int type = m_primitiveType;
    // The type indexes the file and size tables below, so it has to be checked first.
    if (!IsPrimitiveType(type))
        return -1;
    m_flags |= gfxPieceRefreshPending;
    if (m_effect.Load(assId(kEffectFiles[type])) < 0 || !m_effect.IsValid())
        return -1;
    const effDeviceEffect* device = m_effect.GetImpl()->GetDeviceEffect();
    if (!device)
        return -1;
    const effVertexDecl declaration = device->GetRequiredDeclaration();
    // The builders write the kind's fixed layout: another one (a stand-in
    // effect's) would be overrun.
    if (declaration.GetVertexSize() != kVertexSizes[type]) {
        COR_REPORT(kSource, corLevelError, "Effect %s declares %u-byte vertices, particles of the kind need %u",
                   kEffectFiles[type], unsigned(declaration.GetVertexSize()), unsigned(kVertexSizes[type]));
        return -1;
    }
    // The vertices are rewritten at each build, the indices just once below, hence the different
    // buffer flags.
    const uint32_t vertexFlags = gfxBufferDynamic | gfxBufferWriteOnly;
    const uint32_t indexFlags = gfxBufferManaged;
    const uint32_t m = uint32_t(m_maxParticles);
    const uint32_t vertices = m * uint32_t(VerticesPerParticle(type));
    if (IsSprite(type)) {
        // Every batch draws through the same quads' indices.
        const uint32_t quads = std::min(m, uint32_t(kQuadsPerBatch));
        // Six 16-bit indices per quad, for one batch at most. The highest vertex index is 4 *
        // quads - 1, so kQuadsPerBatch must keep that within 65535. Larger pools reuse the same
        // indices with a shifted base vertex in DrawPrimitives.
        if (m_index.Create(6 * quads, indexFlags, nullptr) < 0)
            return -1;
        if (m_streams[0].Create(declaration, vertices, vertexFlags, nullptr) < 0)
            return -1;
        m_flags |= gfxPieceBoundsDirty;
        // A refused lock leaves the indices unfilled: the group cannot draw.
        uint16_t* indices = quads ? m_index->Lock(0, 6 * quads, 0) : nullptr;
        if (quads && !indices)
            return -1;
        for (uint32_t i = 0; i < quads; ++i) {
            const uint16_t base = uint16_t(4 * i);
            uint16_t* quad = indices + 6 * i;
            // Two triangles share the edge between corners 1 and 2. Quad 1 has base 4 and gets 4,
            // 5, 6 and 6, 5, 7; the shared edge runs in opposite directions, so both triangles
            // wind the same way.
            quad[0] = base;
            quad[1] = uint16_t(base + 1);
            quad[2] = uint16_t(base + 2);
            quad[3] = uint16_t(base + 2);
            quad[4] = uint16_t(base + 1);
            quad[5] = uint16_t(base + 3);
        }
        if (quads)
            m_index->Unlock();
        return 0;
    }
    // Points and lines are drawn without indices, so the stream is all they need.
    return m_streams[0].Create(declaration, vertices, vertexFlags, nullptr) < 0 ? -1 : 0;
}

int pfxParticleGroup::ReadParameter(int handle, int fallback) const
{
    // A parameter the effect lacks and a read that fails both give the fallback, so a caller
    // cannot tell them from a stored value equal to it.
    int32_t value = fallback;
    if (handle < 0 || m_effect.GetParameterValue(handle, &value) < 0)
        return fallback;
    return value;
}

void pfxParticleGroup::WriteParameter(int handle, int value)
{
    if (handle < 0)
        return;
    // MakeUnique comes before the write, here as in SetTexture, so that the value goes into this
    // group's own instance of the effect.
    m_effect.MakeUnique();
    m_flags |= gfxPieceRefreshPending;
    const int32_t v = value;
    m_effect.SetParameterValue(handle, &v);
}

int64_t pfxParticleGroup::PoolBytes(int type, int64_t count) const
{
    if (!IsPrimitiveType(type) || count <= 0)
        return 0;
    // Each particle costs its record and its vertices: 16 bytes for a point, 4 * 56 = 224 for an
    // oriented sprite. The sum is made in 64 bits so that a large count cannot wrap around and
    // pass the limit.
    int64_t bytes = count * (GetRecordBytes() + int64_t(VerticesPerParticle(type)) * kVertexSizes[type]);
    // An index buffer adds 12 bytes per quad but stops growing at one batch, as in
    // CreateDrawResources.
    if (IsSprite(type))
        bytes += 6 * int64_t(sizeof(uint16_t)) * std::min<int64_t>(count, kQuadsPerBatch);
    return bytes;
}

bool pfxParticleGroup::PoolFits(int type, int count, const char* suffix) const
{
    // Measures the type and count asked for, not the current ones. The group itself is left out of
    // the sum over its system, or a resize would count both its old and its new pool.
    const int64_t own = PoolBytes(type, count);
    int64_t others = 0;
    if (m_owner)
        for (int i = 0; i < m_owner->GetGroupCount(); ++i)
            if (const pfxParticleGroup* group = m_owner->GetGroup(i); group != this)
                others += group->GetPoolBytes();
    if (own + others <= kMaxSystemBytes)
        return true;
    if (m_owner)
        COR_REPORT(kSource, corLevelError, "MaxParticles %d makes the system's pools take %lld bytes, more than %lld%s",
                   count, static_cast<long long>(own + others), static_cast<long long>(kMaxSystemBytes), suffix);
    else
        COR_REPORT(kSource, corLevelError, "MaxParticles %d takes %lld bytes, more than %lld%s", count,
                   static_cast<long long>(own), static_cast<long long>(kMaxSystemBytes), suffix);
    return false;
}

int pfxParticleGroup::SetMaxParticles(int count)
{
    if (count < 0 || count > kMaxParticlesCap) {
        COR_REPORT(kSource, corLevelError, "MaxParticles %d is outside 0 to %d", count, kMaxParticlesCap);
        return -1;
    }
    // Both tests come before Setup, which releases the old pool at once; a refused count leaves
    // the group as it was.
    if (!PoolFits(m_primitiveType, count, ""))
        return -1;
    // The blend values are read back from the effect before Setup loads it anew, so raw values
    // that no named blend type has are kept. The fallbacks 5, 2 and 1 are those of InitDefaults.
    return Setup(m_primitiveType, count, m_texture, ReadParameter(m_parameters[kSrcBlend], 5),
                 ReadParameter(m_parameters[kDestBlend], 2), ReadParameter(m_parameters[kBlendOp], 1),
                 m_billboardingType, m_fogEnabled, false);
}

int pfxParticleGroup::SetPrimitiveType(int type)
{
    if (!IsPrimitiveType(type)) {
        COR_REPORT(kSource, corLevelError, "Invalid primitive type %d", type);
        return -1;
    }
    // Refused here because Setup releases the pool and the buffers long before it reaches the
    // texture.
    if (IsSprite(type) && m_texture == assId()) {
        COR_REPORT(kSource, corLevelWarning, "Texture string needed for sprite-based particles. Primitive type unchanged.");
        return -1;
    }
    // The count stays but the bytes change: 1000 particles take 16000 bytes of vertices as points
    // and 224000 as oriented sprites, plus their indices.
    if (!PoolFits(type, m_maxParticles, ""))
        return -1;
    return Setup(type, m_maxParticles, m_texture, ReadParameter(m_parameters[kSrcBlend], 5),
                 ReadParameter(m_parameters[kDestBlend], 2), ReadParameter(m_parameters[kBlendOp], 1),
                 m_billboardingType, m_fogEnabled, false);
}

void pfxParticleGroup::SetBlendType(int type)
{
    // Rows follow the blend type, columns are source, destination and operation. Each row must
    // lead back to its own type through DeriveBlendType, or the type would change at the next
    // Setup: row 3, Subtractive, differs from row 0 just in the operation.
    static const int kBlends[4][3] = {{5, 2, 1}, {1, 4, 1}, {5, 6, 1}, {5, 2, 3}};
    if (type < 0 || type > 3)
        return;
    m_blendType = type;
    WriteParameter(m_parameters[kSrcBlend], kBlends[type][0]);
    WriteParameter(m_parameters[kDestBlend], kBlends[type][1]);
    WriteParameter(m_parameters[kBlendOp], kBlends[type][2]);
    WriteParameter(m_parameters[kFogColor], type == pfxBlendDiffuse ? 1 : 0);
}

void pfxParticleGroup::SetBillboardingType(int type)
{
    // The member is kept even when the effect has no Direction parameter, so that a resize or a
    // change of type can hand it to the next effect.
    m_billboardingType = type;
    WriteParameter(m_parameters[kDirection], type);
}

void pfxParticleGroup::SetFogEnabled(bool enabled)
{
    m_fogEnabled = enabled;
    WriteParameter(m_parameters[kFogIsEnabled], enabled ? 1 : 0);
}

bool pfxParticleGroup::GetFogEnabled()
{
    // The effect has the last word: the cached flag is refreshed from it, and an effect without
    // the parameter answers false.
    m_fogEnabled = ReadParameter(m_parameters[kFogIsEnabled], 0) != 0;
    return m_fogEnabled;
}

void pfxParticleGroup::SetTexture(const assId& id)
{
    std::string name;
    // The directory part is dropped, so textures are known by file name and extension. An id of
    // another policy leaves the name empty and clears the texture.
    if (id.GetPolicy() == assPolicyString) {
        std::string fileName, extension;
        stoFileUtils::SplitPath(id.GetNameText(), nullptr, nullptr, &fileName, &extension);
        name = fileName + extension;
    }
    m_texture = name.empty() ? assId() : assId(name);
    m_flags |= gfxPieceRefreshPending;
    // When the effect has no such texture the id is just remembered for a later sprite Setup. A
    // failed load gives a warning, and m_texture keeps the new id.
    if (m_effect.GetParameterIndex("DiffuseTexture") >= 0) {
        m_effect.MakeUnique();
        if (m_effect.LoadTexture("DiffuseTexture", m_texture) < 0)
            COR_REPORT(kSource, corLevelWarning, "Invalid texture string");
    }
}

assId pfxParticleGroup::GetDiffuseTexture() const
{
    // Asks the effect which texture it holds; this can differ from m_texture, for instance after a
    // failed load.
    effTextureImpl* texture = nullptr;
    if (m_effect.GetTexture("DiffuseTexture", &texture) < 0 || !texture)
        return assId();
    return texture->GetAssetId();
}

void pfxParticleGroup::SetName(const std::string& name)
{
    // Inside a system the system decides; a refused name keeps the old one.
    if (m_owner && m_groupIndex >= 0 && !m_owner->RenameGroup(m_owner->GetGroupIndex(this), name))
        return;
    m_name = name;
}

phyBoundingBox pfxParticleGroup::GetParticleBounds()
{
    phyBoundingBox box;
    // With no particles the box shrinks to the centre of the last bounds instead of jumping to the
    // origin. UpdateBounds comes here just with live particles, so asking for the bounds in this
    // branch cannot lead back into it.
    if (m_count <= 0) {
        const matVector3 centre = GetBounds().GetCentre();
        box.SetMinMax(centre, centre);
        return box;
    }
    const bool widen = IsSprite(m_primitiveType);
    OrderWalk walk(GetDrawOrder());
    // A second walk fetches the first particle without moving the main one. Starting from a real
    // position keeps the origin out of the box.
    OrderWalk peek(GetDrawOrder());
    const pfxParticle& first = peek.Next();
    matVector3 lo = first.Pos, hi = first.Pos;
    for (int i = 0; i < m_count; ++i) {
        const pfxParticle& p = walk.Next();
        // A sprite is widened by its full Size in each direction: at x = 2 with Size 0.5 it covers
        // 1.5 to 2.5. Points and lines count by position alone.
        const float w = widen ? p.Size : 0.0f;
        lo.x = std::min(lo.x, p.Pos.x - w);
        lo.y = std::min(lo.y, p.Pos.y - w);
        lo.z = std::min(lo.z, p.Pos.z - w);
        hi.x = std::max(hi.x, p.Pos.x + w);
        hi.y = std::max(hi.y, p.Pos.y + w);
        hi.z = std::max(hi.z, p.Pos.z + w);
    }
    box.SetMinMax(lo, hi);
    return box;
}

// ---- cloning ----

int pfxParticleGroup::SetupFrom(const pfxParticleGroup& other)
{
    // The settings come from the other group's effect, not its cached members, except where its
    // effect has no texture to give. The pool gets the same size but no particles are copied.
    const assId texture = other.GetDiffuseTexture();
    const int src = other.ReadParameter(other.m_parameters[kSrcBlend], 2);
    const int dst = other.ReadParameter(other.m_parameters[kDestBlend], 2);
    const int op = other.ReadParameter(other.m_parameters[kBlendOp], 1);
    const int billboard = other.ReadParameter(other.m_parameters[kDirection], 3);
    const bool fog = other.ReadParameter(other.m_parameters[kFogIsEnabled], 0) != 0;
    return Setup(other.m_primitiveType, other.m_maxParticles, texture != assId() ? texture : other.m_texture, src, dst,
                 op, billboard, fog, true);
}

pfxParticleGroup* pfxParticleGroup::Clone() const
{
    auto* clone = new (std::nothrow) pfxParticleGroup(*this, CopyPiece());
    return clone ? FinishClone(clone) : nullptr;
}

pfxParticleGroup* pfxParticleGroup::FinishClone(pfxParticleGroup* clone) const
{
    // Must come before SetOperator: Setup deletes the operator the clone holds at that time.
    const int result = clone->SetupFrom(*this);
    clone->SetOperator(m_operator ? m_operator->Clone() : nullptr);
    clone->m_referenceFrame = m_referenceFrame;
    clone->m_zBias = m_zBias;
    // A failed setup still returns a clone, stripped of pool, geometry and operator. Null from
    // Clone means that the allocation failed.
    if (result < 0) {
        clone->FreeParticles();
        clone->ReleaseGeometry();
        clone->DeleteOperator();
    }
    return clone;
}

pfxParticleGroup* pfxParticleGroup::CopyFrom(const pfxParticleGroup& other)
{
    // Copying onto itself would let Setup delete the operator before it could be cloned.
    if (&other == this)
        return this;
    SetupFrom(other);
    SetOperator(other.m_operator ? other.m_operator->Clone() : nullptr);
    m_referenceFrame = other.m_referenceFrame;
    m_zBias = other.m_zBias;
    m_name = other.m_name;
    m_enabled = other.m_enabled;
    return this;
}

// ---- drawing ----

pfxParticleGroup::DrawOrder pfxParticleGroup::GetDrawOrder() const
{
    // Slots 0 to m_count - 1, packed and without links, which holds because KillParticle leaves no
    // gaps.
    return {reinterpret_cast<const uint8_t*>(m_particles.get()), sizeof(pfxParticle), 0, false};
}

int pfxParticleGroup::Submit(gfxDisplayList* list)
{
    if (m_numFaces <= 0)
        return 0;
    // World and Hybrid bounds are world positions already.
    matVector3 centre = GetBounds().GetCentre();
    if (m_referenceFrame == pfxFrameObject)
        if (matTransform* t = GetTransform())
            centre = t->TransformPoint(centre);
    if (list && list->GetView()) {
        const matMatrix4x4& v = list->GetView()->GetCamera().GetInverseMatrix();
        // View-space depth of the centre: the third column of the camera's inverse matrix applied
        // to a row vector. An identity matrix gives centre.z, the same value as the branch without
        // a view.
        m_zDepth = centre.x * v.m[0][2] + centre.y * v.m[1][2] + centre.z * v.m[2][2] + v.m[3][2];
    } else {
        m_zDepth = centre.z;
    }
    RefreshDeformation();
    // A null list is no error: the depth has been updated and nothing is queued.
    if (!list)
        return 0;
    return list->AddPiece(m_effect, this, m_lightTriage, nullptr, nullptr, nullptr) < 0 ? -1 : 0;
}

void pfxParticleGroup::UpdateBounds()
{
    // With no live particles the old bounds stay, and GetParticleBounds takes its centre from
    // them.
    m_flags &= ~gfxPieceBoundsDirty;
    if (m_count > 0)
        m_bounds = GetParticleBounds();
}

int pfxParticleGroup::Render(gfxDisplayListEntry* context)
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    // Render just binds the buffers and sets the transforms; the draw call itself is made in
    // DrawPrimitives.
    if (!stream || !IsPrimitiveType(m_primitiveType))
        return -1;
    BindIndices();
    stream->SetStreamSource(0);
    stream->ApplyDeclaration();
    // Counts the vertices filled for live particles, not the size of the buffer: 10 sprites give
    // 40.
    gfxStreamState::Get().vertexCount = uint32_t(m_count) * uint32_t(VerticesPerParticle(m_primitiveType));
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    float inverseScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (matTransform* t = GetTransform()) {
        // In the other frames the vertices are world positions already, and the group's matrix
        // would move them twice, so the identity stays. The inverse scale is passed on in each
        // frame.
        if (m_referenceFrame == pfxFrameObject)
            world = *matD3DX(&t->GetMatrix());
        const matVector3& s = t->GetInverseScale();
        inverseScale[0] = s.x;
        inverseScale[1] = s.y;
        inverseScale[2] = s.z;
    }
    effTechnique* technique = context ? context->technique : nullptr;
    // The effect of the display list entry wins over the group's own.
    effEffectImpl* instance = context && context->effect ? context->effect : m_effect.GetImpl();
    return effSetTransforms(technique, instance, &world, 1, inverseScale, 0, nullptr) < 0 ? -1 : 0;
}

int pfxParticleGroup::DrawPrimitives(gfxDevice* device)
{
    if (m_numFaces < 1)
        return 0;
    if (!device)
        return -1;
    // Points and lines have no indices and go to the base class.
    if (!IsSprite(m_primitiveType) || !m_index.IsValid())
        return gfxGeometryPiece::DrawPrimitives(device);
    // Each batch's vertices start where its quads do.
    gfxStreamState& state = gfxStreamState::Get();
    const uint32_t base = state.baseVertex;
    // A quad is two faces, as BuildQuads counted them.
    const int quads = m_numFaces / 2;
    int result = 0;
    for (int first = 0; first < quads && result == 0; first += kQuadsPerBatch) {
        const int n = std::min(kQuadsPerBatch, quads - first);
        // The shared indices start at 0 in each batch, so the base vertex moves instead. If a
        // batch held 100 quads, 250 would be drawn as 100, 100 and 50 with the base moved by 0,
        // 400 and 800 vertices.
        state.baseVertex = base + 4 * uint32_t(first);
        result = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, UINT(2 * n), 0, UINT(4 * n));
    }
    // The stream state is shared, so the base is restored even when a batch fails and ends the
    // loop early.
    state.baseVertex = base;
    return result;
}

namespace {

// Locks the group's stream for count vertices at its start, discarding.
uint8_t* LockVertices(gfxVertexBuffer& stream, uint32_t count, int type)
{
    // The builders write without bounds checks, so a stream that is missing, too short or of
    // another vertex size is refused here. IsValid must come first, since the stride is read
    // through the buffer.
    if (!stream.IsValid() || count > stream.GetCount() || stream->GetStride() != kVertexSizes[type])
        return nullptr;
    // Discarding lets the driver hand out fresh memory while the device still reads the old. The
    // former contents are lost, so the builders must write each vertex anew.
    return stream->Lock(0, count, D3DLOCK_DISCARD);
}

} // namespace

void pfxParticleGroup::BuildPoints()
{
    m_flags |= gfxPieceBoundsDirty;
    uint8_t* out = LockVertices(m_streams[0], uint32_t(m_count), pfxPrimitivePoint);
    // A refused lock costs this frame's drawing but is not reported as an error; the next Update
    // tries again.
    if (!out) {
        m_numFaces = 0;
        return;
    }
    OrderWalk walk(GetDrawOrder());
    for (int i = 0; i < m_count; ++i) {
        const pfxParticle& p = walk.Next();
        // Twelve bytes of position and four of packed color make the 16 of this kind.
        Put(out, p.Pos);
        Put(out, PackColor(p.Color));
    }
    m_streams[0]->Unlock();
    m_faceType = gfxFacePointList;
    m_numFaces = m_count;
}

void pfxParticleGroup::BuildLines(float)
{
    m_flags |= gfxPieceBoundsDirty;
    uint8_t* out = LockVertices(m_streams[0], uint32_t(2 * m_count), pfxPrimitiveLine);
    if (!out) {
        m_numFaces = 0;
        return;
    }
    OrderWalk walk(GetDrawOrder());
    for (int i = 0; i < m_count; ++i) {
        const pfxParticle& p = walk.Next();
        const uint32_t color = PackColor(p.Color);
        Put(out, p.Pos);
        Put(out, color);
        // A particle that hardly moves gets a short upright stroke of 0.01. The limit applies to
        // the squared speed, so it lies near 0.032, and it also keeps Normalize away from a zero
        // vector. Above it the line is 0.1 long whatever the speed.
        matVector3 end(p.Pos.x, p.Pos.y + 0.01f, p.Pos.z);
        if (p.Vel.MagnitudeSquared() >= 0.001f) {
            matVector3 direction = p.Vel;
            direction.Normalize();
            end = matVector3(p.Pos.x + direction.x * 0.1f, p.Pos.y + direction.y * 0.1f, p.Pos.z + direction.z * 0.1f);
        }
        Put(out, end);
        Put(out, color);
    }
    m_streams[0]->Unlock();
    m_faceType = gfxFaceLineList;
    // One face per particle, although each line has two vertices.
    m_numFaces = m_count;
}

namespace {

// What a particle's four vertices share.
struct QuadCommon {
    uint32_t color;
    float size;
    float rotation;
};

// The four vertices of a quad share one position and differ just in the corner number, 0 to 3, so
// spreading them is left to the effect. The fields add up to 32 bytes, the size listed for this
// kind.
struct SpriteCorner {
    void Begin(const pfxParticle&) {}
    void Write(uint8_t*& out, const pfxParticle& p, const QuadCommon& q, float corner) const
    {
        Put(out, p.Pos);
        Put(out, q.size);
        Put(out, q.color);
        Put(out, corner);
        Put(out, q.rotation);
        Put(out, p.Stretch);
    }
};

// Has the second position in addition, 12 bytes more than a plain sprite, which makes 44.
struct AlignedCorner {
    void Begin(const pfxParticle&) {}
    void Write(uint8_t*& out, const pfxParticle& p, const QuadCommon& q, float corner) const
    {
        Put(out, p.Pos);
        Put(out, p.Pos2);
        Put(out, q.size);
        Put(out, q.color);
        Put(out, corner);
        Put(out, q.rotation);
        Put(out, p.Stretch);
    }
};

// Faces along its velocity; at rest (or moving straight up, for the
// tangent) it falls back to +y and +x.
struct OrientedCorner {
    matVector3 normal, tangent;
    // Runs once per particle, before its four corners, which all use the same two vectors.
    void Begin(const pfxParticle& p)
    {
        normal = matVector3(0.0f, 1.0f, 0.0f);
        tangent = matVector3(1.0f, 0.0f, 0.0f);
        // Compares the squared speed, so below 0.01 the direction is too uncertain to normalize
        // and the defaults stay.
        if (p.Vel.MagnitudeSquared() >= 0.0001f) {
            normal = p.Vel;
            normal.Normalize();
            // A horizontal vector at right angles to the normal: for normal (1, 0, 0) it is (0, 0,
            // 1). Its squared length is x * x + z * z of the normal, which nears 0 when the
            // velocity points straight up or down, hence the test below.
            tangent = matVector3(-normal.z, 0.0f, normal.x);
            if (tangent.MagnitudeSquared() < 0.0001f)
                tangent = matVector3(1.0f, 0.0f, 0.0f);
            // A tilted normal has a horizontal part shorter than 1, so the tangent needs its own
            // normalizing.
            tangent.Normalize();
        }
    }
    void Write(uint8_t*& out, const pfxParticle& p, const QuadCommon& q, float corner) const
    {
        Put(out, p.Pos);
        Put(out, q.size);
        Put(out, q.color);
        // The normal stands before the corner number and the tangent at the very end, 56 bytes in
        // all; moving either breaks the match with the effect's declaration.
        Put(out, normal);
        Put(out, corner);
        Put(out, q.rotation);
        Put(out, p.Stretch);
        Put(out, tangent);
    }
};

} // namespace

// Corner and type must belong together: the type gives the vertex size the lock is checked
// against, while Corner decides how many bytes are really written.
template <class Corner>
void pfxParticleGroup::BuildQuads(int type)
{
    m_flags |= gfxPieceBoundsDirty;
    uint8_t* out = LockVertices(m_streams[0], uint32_t(4 * m_count), type);
    if (!out) {
        m_numFaces = 0;
        return;
    }
    OrderWalk walk(GetDrawOrder());
    Corner corner;
    for (int i = 0; i < m_count; ++i) {
        const pfxParticle& p = walk.Next();
        // A negative or NaN size becomes 0, which collapses the quad. Rotation is kept in turns
        // and converted to radians: 0.25 becomes about 1.57.
        const QuadCommon q = {PackColor(p.Color), p.Size > 0.0f ? p.Size : 0.0f, p.Rotation * 6.2831855f};
        corner.Begin(p);
        for (int c = 0; c < 4; ++c)
            corner.Write(out, p, q, float(c));
    }
    m_streams[0]->Unlock();
    m_faceType = gfxFaceTriList;
    // Two triangles per particle.
    m_numFaces = 2 * m_count;
}

void pfxParticleGroup::BuildSprites()
{
    BuildQuads<SpriteCorner>(pfxPrimitiveSprite);
}

void pfxParticleGroup::BuildAlignedSprites()
{
    BuildQuads<AlignedCorner>(pfxPrimitiveAlignedSprite);
}

void pfxParticleGroup::BuildOrientedSprites()
{
    BuildQuads<OrientedCorner>(pfxPrimitiveOrientedSprite);
}

// ---- the 'PGRP' chunk ----

int pfxParticleGroup::Serialize(stoChunkWriter& writer)
{
    // The blends are read from the effect, since m_blendType cannot express each combination.
    const int src = ReadParameter(m_parameters[kSrcBlend], -1);
    const int dst = ReadParameter(m_parameters[kDestBlend], -1);
    const int op = ReadParameter(m_parameters[kBlendOp], -1);
    const bool sprite = IsSprite(m_primitiveType);
    // Tested before the chunk is opened, so that a group whose effect lacks these parameters
    // writes nothing at all.
    if (m_parameters[kSrcBlend] < 0 || m_parameters[kDestBlend] < 0 || m_parameters[kBlendOp] < 0 ||
        (sprite && m_parameters[kDirection] < 0))
        return -1;
    writer.BeginChunk(kTag, kVersion);
    const uint8_t enabled = m_enabled ? 1 : 0;
    writer.WriteByte(&enabled);
    // A name the text form cannot hold fails the write.
    const int named = writer.WriteString(m_name);
    // From the enabled byte to the fog byte the fields follow the order ReadBody expects for
    // version 8; a change here needs a new version and a branch there.
    const int32_t zBias = m_zBias, maxParticles = m_maxParticles;
    writer.WriteInt32(&zBias);
    writer.WriteInt32(&maxParticles);
    const uint8_t type = uint8_t(m_primitiveType), frame = uint8_t(m_referenceFrame);
    writer.WriteByte(&type);
    writer.WriteByte(&frame);
    const int32_t blends[3] = {src, dst, op};
    for (const int32_t& b : blends)
        writer.WriteInt32(&b);
    const uint8_t fog = GetFogEnabled() ? 1 : 0;
    writer.WriteByte(&fog);
    int result = 0;
    // ReadBody makes the same test on the type to know whether these two fields follow.
    if (sprite) {
        result = GetDiffuseTexture().Serialize(writer);
        const int32_t billboard = ReadParameter(m_parameters[kDirection], 3);
        writer.WriteInt32(&billboard);
    }
    // The chunk is closed before errors are returned, so the writer stays balanced. A failure of
    // the name is reported ahead of one of the texture.
    writer.EndChunk();
    if (named < 0)
        return named;
    return result < 0 ? result : 0;
}

int pfxParticleGroup::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxParticleGroup");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > 8) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxParticleGroup");
        return -1;
    }
    return ReadBody(reader, version);
}

int pfxParticleGroup::ReadBody(stoChunkReader& reader, uint32_t version)
{
    // Everything is read into locals and checked before a member changes, so a refused chunk
    // leaves the group as it was. The name and the enabled flag start from the current values
    // because versions before 6 and 7 do not hold them.
    bool enabled = m_enabled;
    std::string name = m_name;
    if (version >= 7) {
        uint8_t byte = 1;
        if (reader.ReadByte(&byte) < 0)
            return -1;
        enabled = byte != 0;
    }
    if (version >= 6 && reader.ReadString(name) < 0)
        return -1;
    // These values stand in for fields an older version lacks: blend 5, 2, 1 is Additive,
    // billboard 3 is Camera, and fog is on.
    int32_t zBias = 0, maxParticles = 0, src = 5, dst = 2, op = 1, billboard = 3;
    uint8_t type = pfxPrimitiveSprite, frame = uint8_t(m_referenceFrame), fog = 1;
    assId texture;
    bool ok = true;
    auto readTexture = [&]() { return texture.Unserialize(reader) >= 0; };
    // Versions 1 to 3 hold no primitive type and are read as plain sprites, with the texture
    // straight after the count. Version 2 adds the frame, version 3 also the blends and the
    // billboarding.
    if (version <= 3) {
        ok = reader.ReadInt32(&maxParticles) >= 0 && readTexture();
        if (ok && version == 2)
            ok = reader.ReadByte(&frame) >= 0;
        if (ok && version == 3)
            ok = reader.ReadInt32(&src) >= 0 && reader.ReadInt32(&dst) >= 0 && reader.ReadInt32(&op) >= 0 &&
                 reader.ReadInt32(&billboard) >= 0 && reader.ReadByte(&frame) >= 0;
    } else {
        if (version >= 5)
            ok = reader.ReadInt32(&zBias) >= 0;
        ok = ok && reader.ReadInt32(&maxParticles) >= 0 && reader.ReadByte(&type) >= 0 && reader.ReadByte(&frame) >= 0 &&
             reader.ReadInt32(&src) >= 0 && reader.ReadInt32(&dst) >= 0 && reader.ReadInt32(&op) >= 0;
        if (ok && version == 8)
            ok = reader.ReadByte(&fog) >= 0;
        // The type must have been read successfully before it can decide whether a texture
        // follows.
        if (ok && IsSprite(type))
            ok = readTexture() && reader.ReadInt32(&billboard) >= 0;
    }
    if (!ok)
        return -1;
    // Checked before Setup, which would turn the number into an allocation.
    if (maxParticles < 0 || maxParticles > kMaxParticlesCap) {
        COR_REPORT(kSource, corLevelError, "MaxParticles %d is outside 0 to %d unserializing pfxParticleGroup",
                   int(maxParticles), kMaxParticlesCap);
        return -1;
    }
    if (!IsPrimitiveType(type)) {
        COR_REPORT(kSource, corLevelError, "Invalid primitive type %u unserializing pfxParticleGroup", unsigned(type));
        return -1;
    }
    // Another frame would be drawn as World but born and bounced as Object.
    if (frame > pfxFrameHybrid) {
        COR_REPORT(kSource, corLevelError, "Invalid reference frame %u unserializing pfxParticleGroup", unsigned(frame));
        return -1;
    }
    if (!PoolFits(type, maxParticles, " unserializing pfxParticleGroup"))
        return -1;
    // From here on a failure can come just from Setup, and by then these members have changed.
    m_enabled = enabled;
    m_name = name;
    m_zBias = zBias;
    m_referenceFrame = frame;
    // Setup deletes the operator held so far and the chunk carries none, so one has to be set
    // after loading.
    return Setup(type, maxParticles, texture, src, dst, op, billboard, fog != 0, true);
}
