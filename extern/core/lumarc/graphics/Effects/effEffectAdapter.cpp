/*
 * Builds a tree of property objects over a live effect. effEffectAdapter::Initialize adds render
 * modes with their transform modes and techniques, then the bound textures, then the value
 * parameters; each technique adapter adds its own passes. An adapter is created through the class
 * registry, handed its context, pointed at its object with SetTarget and then offered to its
 * parent, which may refuse it. That order matters, because the building Initialize methods set
 * m_initialized on entry and do nothing on a second call. The class records at the end declare
 * properties that look at the target on every read, while vector and matrix elements are copied
 * once.
 */
#include "lumarc/graphics/Effects/effEffectAdapter.h"

#include "lumarc/graphics/Effects/effPropertyParam.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "ostrel2/properties/proDeclare.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A class made through the registry, so a tool's replacement class is used.
template <class T>
T* effCreate(const char* className)
{
    // An unknown class name or a failed creation leaves a null pointer, which ends in the plain
    // new T below, so callers use the result without a null check.
    proClass* cls = proClassRegistry::FindClass(className);
    proObject* made = cls ? cls->CreateInstance() : nullptr;
    if (auto* typed = dynamic_cast<T*>(made))
        return typed;
    // A registered class that is not a T fails the cast, and its instance is freed here; when
    // nothing was made this deletes null, which does nothing.
    delete made;
    return new T;
}

// A refused child (its name already taken) is dropped; building goes on.
void effAddChild(proObject* parent, proObject* child, const char* name)
{
    // A negative result means the parent did not take the child, so it is still owned here and
    // must be freed. Callers must not touch the child after this call.
    if (parent->AddChild(child, name, false) < 0)
        delete child;
}

std::string effPhaseText(const effEffectImpl* instance)
{
    // The text stays empty for a null instance, for effNoPhase and when there is no phase manager,
    // so the Phase property needs no check of its own.
    std::string text;
    if (!instance || instance->GetPhaseId() == effNoPhase)
        return text;
    if (gfxPhaseManager* phases = gfxPhaseManager::Get())
        phases->GetPhaseName(text, instance->GetPhaseId());
    return text;
}

std::string effTextureName(const effTextureImpl* texture)
{
    if (!texture || !texture->HasAsset())
        return std::string();
    // The name may be null, and building a std::string from a null pointer is undefined, hence the
    // test before the copy.
    const assId& id = texture->GetAssetId();
    return id.GetName() ? std::string(id.GetName()) : std::string();
}

// Pitches are known only while level 0 is locked; 0 when it cannot be (the
// texture reports why). A slice pitch belongs to volume textures alone.
int effLockedPitch(effTextureImpl* texture, bool slice)
{
    // The volume test comes before the lock, so asking a texture that is not a volume for its
    // slice pitch returns 0 without locking it.
    if (!texture || (slice && !(texture->GetFlags() & effTextureFlags::VolumeTexture)))
        return 0;
    // A failed lock leaves nothing to undo, so this path returns without Unlock. The lock is taken
    // anew for each read, so showing both Pitch and SlicePitch of a volume texture locks it twice.
    if (!texture->Lock(0, 0))
        return 0;
    const int pitch = slice ? texture->GetSlicePitch() : texture->GetPitch();
    texture->Unlock();
    return pitch;
}

// Indexed by transform mode, which is also the bit position in m_transformModes: bit value 4 is 1
// << 2 and gives "Morphing". The order must stay in step with those bits, and a new mode needs a
// name here or its entry is null.
const char* const kTransformModeNames[TM_COUNT] = {"Static", "Skinning", "Morphing", "MorphingNonIndexed"};

} // namespace

effDeviceEffect* effEffectAdapter::GetDeviceEffect() const
{
    // Null is passed along the whole chain: an empty handle gives no instance, and no instance
    // gives no device effect.
    effEffectImpl* instance = GetInstance();
    return instance ? instance->GetDeviceEffect() : nullptr;
}

void effEffectAdapter::Initialize()
{
    if (m_initialized)
        return;
    // Set before the checks below, so an adapter first initialized with an empty handle or without
    // a device effect stays without children when Initialize is called again.
    m_initialized = true;
    effDeviceEffect* device = GetDeviceEffect();
    // A device effect can only come from a set target with an instance, so past this test m_target
    // and GetInstance() are used without further checks.
    if (!device || !device->GetEffect())
        return;

    // These names become the child names in the tree. A mode without a matching technique adds no
    // node, and with m_transformModes at 0, as after default construction, none of these calls
    // adds one.
    AddRenderMode("NormalMode", RM_NORMAL);
    AddRenderMode("DeferredLightingMode", RM_DEFERREDLIGHTING);
    AddRenderMode("ShadowMapMode", RM_SHADOWMAP);
    AddRenderMode("OverdrawMode", RM_OVERDRAW);
    AddRenderMode("ComplexityMode", RM_COMPLEXITY);
    AddRenderMode("WaterPenetrateMode", RM_WATERPENETRATE);

    // The table holds the value parameters first and the textures after them. With GetValueCount()
    // 10 and GetParameterCount() 13, entries 0 to 9 are values and 10 to 12 are textures; the two
    // loops split the range there.
    const effParameterEntry* table = device->GetParameterTable();
    const int firstTexture = device->GetValueCount();
    const int count = device->GetParameterCount();
    effEffectImpl* instance = GetInstance();
    for (int i = firstTexture; i < count; ++i) {
        D3DXPARAMETER_DESC desc = {};
        if (device->GetParameterDesc(table[i].handle, &desc) != 0)
            continue;
        // Only a texture bound at this moment gets a child. The tree is not rebuilt, so one bound
        // to an empty slot later does not appear.
        effTextureImpl* texture = instance->GetTexture(i);
        if (!texture)
            continue;
        auto* adapter = effCreate<effTextureAdapter>("effTextureAdapter");
        adapter->SetTarget(texture, 2, true);
        // The child carries the parameter's name; the asset's name is read separately through the
        // Name property.
        effAddChild(this, adapter, desc.Name ? desc.Name : "");
    }
    for (int j = 0; j < firstTexture; ++j) {
        D3DXPARAMETER_DESC desc = {};
        if (device->GetParameterDesc(table[j].handle, &desc) != 0)
            continue;
        auto* adapter = effCreate<effEffectParamAdapter>("effEffectParamAdapter");
        // Must precede SetTarget: mode 2 makes that call run InitializeRecursive at once, and the
        // parameter's Initialize works from the description, handle and effect stored here. The
        // table index and the shown index are the same number for these children.
        adapter->SetParameter(m_target, desc, j, j);
        adapter->SetTarget(device->GetEffect(), 2, true);
        effAddChild(this, adapter, desc.Name ? desc.Name : "");
    }
}

// Containers are made only when the first technique turns up, so empty render or transform modes
// leave no nodes. The device effect is not checked here; Initialize has already done so and is the
// only caller.
void effEffectAdapter::AddRenderMode(const char* name, int renderMode)
{
    effDeviceEffect* device = GetDeviceEffect();
    proObject* modeObject = nullptr;
    for (int t = 0; t < TM_COUNT; ++t) {
        // Bit t selects transform mode t. A mask of 5 has bits 0 and 2 set, so only Static and
        // Morphing are searched.
        if (!(m_transformModes & (1u << t)))
            continue;
        proObject* transformObject = nullptr;
        for (effTechnique* technique : device->GetTechniqueList(renderMode, t, TEM_ONE)) {
            // Made once per call and shared by all transform modes, whereas transformObject starts
            // at null again for each mode.
            if (!modeObject) {
                modeObject = effCreate<effRenderMode>("effRenderMode");
                // A refused render mode ends the whole call, since there would be no parent for
                // anything found below it.
                if (AddChild(modeObject, name, false) < 0) {
                    delete modeObject;
                    return;
                }
            }
            if (!transformObject) {
                transformObject = effCreate<effTransformMode>("effTransformMode");
                if (modeObject->AddChild(transformObject, kTransformModeNames[t], false) < 0) {
                    delete transformObject;
                    // Leaves only the technique loop: this transform mode is dropped, and the next
                    // one still gets its turn under the same render mode.
                    break;
                }
            }
            auto* adapter = effCreate<effTechniqueAdapter>("effTechniqueAdapter");
            // The effect has to be set before the target. Initialize marks itself done before it
            // tests m_effect, so a run without the effect would leave the technique without passes
            // for good.
            adapter->SetEffect(device->GetEffect());
            adapter->SetTarget(technique, 2, true);
            effAddChild(transformObject, adapter, technique->name ? technique->name : "");
        }
    }
}

void effTechniqueAdapter::Initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    if (!m_target || !m_effect)
        return;
    // The same index selects the pass in the effect and its PassData, so a skipped pass does not
    // shift the others: if pass 1 of three has no description, passes 0 and 2 still show their own
    // data.
    for (size_t i = 0; i < m_target->passes.size(); ++i) {
        D3DXHANDLE pass = m_effect->GetPass(m_target->handle, UINT(i));
        D3DXPASS_DESC desc = {};
        if (!pass || FAILED(m_effect->GetPassDesc(pass, &desc)))
            continue;
        auto* adapter = effCreate<effPassAdapter>("effPassAdapter");
        // The target is an element inside the passes vector, so that vector must not be resized
        // while the pass adapter is in use.
        adapter->SetTarget(&m_target->passes[i], 2, true);
        effAddChild(this, adapter, desc.Name ? desc.Name : "");
    }
}

void effEffectParamAdapter::SetParameter(effEffect* effect, const D3DXPARAMETER_DESC& desc, int index, int shown)
{
    // This copies the structure but not the strings: Name and Semantic are pointers, so what they
    // point to must outlive this adapter.
    m_desc = desc;
    m_index = index;
    m_shown = shown;
    m_effect = effect;
    m_handle = nullptr;
    effEffectImpl* instance = effect ? effect->GetImpl() : nullptr;
    effDeviceEffect* device = instance ? instance->GetDeviceEffect() : nullptr;
    // An index outside the table, such as the default -1, leaves the handle null. Initialize then
    // adds no vector or matrix elements.
    if (device && index >= 0 && index < device->GetParameterCount())
        m_handle = device->GetParameterTable()[index].handle;
}

// A parameter takes one of three forms: a colour vector becomes one bound colour property, a
// scalar one bound property of its type, and other vectors and row matrices one copied property
// per element. Anything else gets no value property, though its description can still be read.
void effEffectParamAdapter::Initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    const D3DXPARAMETER_DESC& d = m_desc;
    const char* semantic = d.Semantic ? d.Semantic : "";
    // Tested before the general vector case, which would otherwise split a colour into four
    // numbers. The semantic must be present, and strstr matches anywhere in it but minds case, so
    // "SpecularTint" passes and "specular" does not pass by that test.
    if (d.Class == D3DXPC_VECTOR && d.Type == D3DXPT_FLOAT && d.Columns == 4 && d.Semantic &&
        (effIsColorParameter(d) || strstr(semantic, "Specular") || strstr(semantic, "Hue"))) {
        auto* value = new effPropertyParamColor;
        value->Bind(m_effect, m_index);
        AddProperty(value);
        return;
    }
    if (d.Class == D3DXPC_SCALAR) {
        // A generic lambda because the property classes differ. Each is bound to the effect and
        // the table index, not to a value read here.
        auto bind = [this](auto* value) {
            value->Bind(m_effect, m_index);
            AddProperty(value);
        };
        switch (d.Type) {
        case D3DXPT_BOOL: bind(new effPropertyParamBool); break;
        case D3DXPT_INT: bind(new effPropertyParamInt); break;
        case D3DXPT_FLOAT: bind(new effPropertyParamFloat); break;
        case D3DXPT_STRING: bind(new effPropertyParamString); break;
        default: break;
        }
        return;
    }
    const bool rows = d.Class == D3DXPC_MATRIX_ROWS;
    // Column matrices are turned away here along with objects and structs. The target and the
    // handle are needed because the elements are read from the effect now.
    if ((d.Class != D3DXPC_VECTOR && !rows) || !m_target || !m_handle)
        return;
    if (d.Type != D3DXPT_BOOL && d.Type != D3DXPT_INT && d.Type != D3DXPT_FLOAT)
        return;
    const UINT n = d.Rows * d.Columns;
    // The bound of 16, a full 4x4 matrix, keeps the reads within the arrays below. Refusing 0 also
    // rules out a division by zero when the element names are formed from d.Columns.
    if (n == 0 || n > 16)
        return;
    BOOL bools[16] = {};
    INT ints[16] = {};
    float floats[16] = {};
    // Only the array that matches the type is filled. The type was limited to bool, int and float
    // above, so the last branch can only be float.
    HRESULT hr = d.Type == D3DXPT_BOOL  ? m_target->GetBoolArray(m_handle, bools, n)
                 : d.Type == D3DXPT_INT ? m_target->GetIntArray(m_handle, ints, n)
                                        : m_target->GetFloatArray(m_handle, floats, n);
    if (FAILED(hr))
        return;
    const char* name = d.Name ? d.Name : "";
    for (UINT i = 0; i < n; ++i) {
        char text[256];
        // Elements are numbered row by row: with four columns, element 6 is row 1, column 2, and
        // is named "name(1,2)". A vector element has only its position, such as "name(2)".
        if (rows)
            snprintf(text, sizeof text, "%s(%u,%u)", name, i / d.Columns, i % d.Columns);
        else
            snprintf(text, sizeof text, "%s(%u)", name, i);
        // Snapshots: kept in the adapter's own value records.
        if (d.Type == D3DXPT_BOOL) {
            auto* p = new proPropertyBoolOwner;
            p->SetName(text);
            AddProperty(p);
            p->SetValue(this, bools[i] == 1);
        } else if (d.Type == D3DXPT_INT) {
            auto* p = new proPropertyIntOwner;
            p->SetName(text);
            AddProperty(p);
            p->SetValue(this, ints[i]);
        } else {
            auto* p = new proPropertyFloatOwner;
            p->SetName(text);
            AddProperty(p);
            p->SetValue(this, floats[i]);
        }
    }
}

// Class records: each adapter's base, the adapter, then its declared
// properties, every one of them a live read whose write is only announced.
#define EFF_IGNORE_ ((void)o, (void)v)

// Reads go through a null check on the target and fall back to 0, false or empty text; GroupId
// falls back to -1. Flag properties test single bits: PassFlags of 0x3000 shows Lighting and
// Repeatable as true and Continued as false. The helper macros name the adapter class and use the
// parameter o, so each set is defined just before its class's properties and undefined after them;
// EFF_IGNORE_ serves all classes and goes last.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<effTextureImpl>, "proAdapter<effTextureImpl>", "proAdapterShared",
                                   nullptr)
PRO_IMPLEMENT_CLASS(effTextureAdapter, "proAdapter<effTextureImpl>", proCreate<effTextureAdapter>)
#define EFF_TEX_(EXPR, NONE) (o->GetTarget() ? (o->GetTarget()->EXPR) : (NONE))
#define EFF_TEX_FLAG_(NAME, BIT)                                                                   \
    PRO_PROPERTY_EXPR(effTextureAdapter, NAME, proPropertyBoolNative, EFF_TEX_(GetFlags() & (BIT), 0u) != 0, \
                      EFF_IGNORE_, "NULL")
#define EFF_TEX_ENUM_(NAME, EXPR, VALUES)                                                          \
    PRO_PROPERTY_CUSTOM_(effTextureAdapter, NAME, proPropertyEnumNative, (o->GetTarget() ? (unsigned int)o->GetTarget()->EXPR : 0u),  \
                         EFF_IGNORE_, if (declared) ParseEnumValues(VALUES),                        \
                         proDeclareAnnotations(this, "NULL", declared))
#define EFF_FORMATS_                                                                               \
    "eFMT_DEFAULT,0,eFMT_16161616,36,eFMT_8888,21,eFMT_0888,22,eFMT_2101010,35,eFMT_4444,26,"      \
    "eFMT_1555,25,eFMT_565,23,eFMT_A8L8,51,eFMT_A8,28,eFMT_L8,50,eFMT_R32F,114,eFMT_G32R32F,115,"  \
    "eFMT_A32B32G32R32F,116,eFMT_V8U8,60,eFMT_Q8W8V8U8,63,eFMT_V16U16,64,eFMT_Q16W16V16U16,110,"  \
    "eFMT_CxV8U8,117,eFMT_DXT1,827611204,eFMT_DXT2,844388420,eFMT_DXT3,861165636,"                \
    "eFMT_DXT4,877942852,eFMT_DXT5,894720068"
PRO_PROPERTY_EXPR(effTextureAdapter, Name, proPropertyStringNative, effTextureName(o->GetTarget()), EFF_IGNORE_,
                  "NULL")
PRO_PROPERTY_EXPR(effTextureAdapter, Pitch, proPropertyIntNative, effLockedPitch(o->GetTarget(), false),
                  EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTextureAdapter, SlicePitch, proPropertyIntNative, effLockedPitch(o->GetTarget(), true),
                  EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTextureAdapter, Depth, proPropertyIntNative, EFF_TEX_(GetDepth(), 0), EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTextureAdapter, Width, proPropertyIntNative, EFF_TEX_(GetWidth(), 0), EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTextureAdapter, Height, proPropertyIntNative, EFF_TEX_(GetHeight(), 0), EFF_IGNORE_, "NULL")
EFF_TEX_ENUM_(TextureFormat, GetFormat(), EFF_FORMATS_)
EFF_TEX_ENUM_(DepthFormat, GetDepthFormat(), EFF_FORMATS_)
PRO_PROPERTY_EXPR(effTextureAdapter, TextureType, proPropertyIntNative, int(EFF_TEX_(GetFlags(), 0u)), EFF_IGNORE_,
                  "NULL")
EFF_TEX_ENUM_(TexturePool, GetPool(), "eTEXPOOL_MANAGED,1,eTEXPOOL_DEVICEDEFAULT,0,eTEXPOOL_FORCESYSTEMMEMORY,2")
#undef EFF_FORMATS_
#undef EFF_TEX_ENUM_
EFF_TEX_FLAG_(CubeTexture, 0x002)
EFF_TEX_FLAG_(VolumeTexture, 0x004)
EFF_TEX_FLAG_(Renderable, 0x010)
EFF_TEX_FLAG_(ZBuffer, 0x020)
EFF_TEX_FLAG_(StencilBuffer, 0x040)
EFF_TEX_FLAG_(Dynamic, 0x080)
EFF_TEX_FLAG_(Mipmapped, 0x100)
EFF_TEX_FLAG_(NormalMap, 0x200)
#undef EFF_TEX_FLAG_
#undef EFF_TEX_

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<effTechnique::PassData>, "proAdapter<PassData>", "proAdapterShared",
                                   nullptr)
PRO_IMPLEMENT_CLASS(effPassAdapter, "proAdapter<PassData>", proCreate<effPassAdapter>)
#define EFF_PASS_(EXPR) (o->GetTarget() ? int(o->GetTarget()->EXPR) : 0)
#define EFF_PASS_INT_(NAME, EXPR) \
    PRO_PROPERTY_EXPR(effPassAdapter, NAME, proPropertyIntNative, EFF_PASS_(EXPR), EFF_IGNORE_, "NULL")
#define EFF_PASS_FLAG_(NAME, BIT) \
    PRO_PROPERTY_EXPR(effPassAdapter, NAME, proPropertyBoolNative, (EFF_PASS_(PassFlags) & (BIT)) != 0, EFF_IGNORE_, "NULL")
#define EFF_LIGHT_SUPPORT_(NAME, INDEX)                                                            \
    PRO_PROPERTY_CUSTOM_(effPassAdapter, NAME, proPropertyEnumNative,                              \
                         (unsigned int)EFF_PASS_(lightSupport[INDEX]), EFF_IGNORE_,                \
                         if (declared) ParseEnumValues("Variable,0,Fill,1,Exact,2"),               \
                         proDeclareAnnotations(this, "NULL", declared))
EFF_PASS_INT_(NumDirLights, lightCount[0])
EFF_PASS_INT_(NumHemiLights, lightCount[1])
EFF_PASS_INT_(NumPointLights, lightCount[2])
EFF_LIGHT_SUPPORT_(DirLightSupport, 0)
EFF_LIGHT_SUPPORT_(HemiLightSupport, 1)
EFF_LIGHT_SUPPORT_(PointLightSupport, 2)
PRO_PROPERTY_EXPR(effPassAdapter, Default, proPropertyBoolNative, ((void)o, true), EFF_IGNORE_, "NULL")
EFF_PASS_FLAG_(Required, 0x0001)
EFF_PASS_FLAG_(StateOnly, 0x0002)
EFF_PASS_FLAG_(Lighting, 0x1000)
EFF_PASS_FLAG_(Repeatable, 0x2000)
EFF_PASS_FLAG_(Continued, 0x4000)
EFF_PASS_FLAG_(Shadowed, 0x8000)
#undef EFF_LIGHT_SUPPORT_
#undef EFF_PASS_FLAG_
#undef EFF_PASS_INT_
#undef EFF_PASS_

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<effTechnique>, "proAdapter<effTechnique>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(effTechniqueAdapter, "proAdapter<effTechnique>", proCreate<effTechniqueAdapter>)
#define EFF_TECH_(EXPR, NONE) (o->GetTarget() ? (o->GetTarget()->EXPR) : (NONE))
PRO_PROPERTY_EXPR(effTechniqueAdapter, TechName, proPropertyStringNative,
                  std::string(o->GetTarget() && o->GetTarget()->name ? o->GetTarget()->name : ""), EFF_IGNORE_,
                  "NULL")
PRO_PROPERTY_EXPR(effTechniqueAdapter, GroupId, proPropertyIntNative, EFF_TECH_(group, -1), EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTechniqueAdapter, ComplexityFactor, proPropertyFloatNative, EFF_TECH_(ComplexityFactor, 0.0f),
                  EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTechniqueAdapter, VertexPipelineEmulated, proPropertyBoolNative,
                  EFF_TECH_(VertexPipelineEmulated, false), EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTechniqueAdapter, FixedPipeline, proPropertyBoolNative, EFF_TECH_(FixedPipeline, false),
                  EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTechniqueAdapter, RenderMode, proPropertyIntNative, EFF_TECH_(RenderMode, 0), EFF_IGNORE_,
                  "NULL")
PRO_PROPERTY_EXPR(effTechniqueAdapter, NumShaderInputs, proPropertyIntNative, EFF_TECH_(NumShaderInputs, 0),
                  EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTechniqueAdapter, TransformMode, proPropertyIntNative, EFF_TECH_(TransformMode, 0),
                  EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effTechniqueAdapter, TechniqueFlags, proPropertyIntNative, EFF_TECH_(TechniqueFlags, 0),
                  EFF_IGNORE_, "NULL")
#undef EFF_TECH_

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<ID3DXEffect>, "proAdapter<ID3DXEffect>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(effEffectParamAdapter, "proAdapter<ID3DXEffect>", proCreate<effEffectParamAdapter>)
PRO_PROPERTY_EXPR(effEffectParamAdapter, Name, proPropertyStringNative,
                  std::string(o->GetDesc().Name ? o->GetDesc().Name : ""), EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effEffectParamAdapter, Semantic, proPropertyStringNative,
                  std::string(o->GetDesc().Semantic ? o->GetDesc().Semantic : ""), EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effEffectParamAdapter, Index, proPropertyIntNative, o->GetShownIndex(), EFF_IGNORE_, "NULL")
PRO_PROPERTY_CUSTOM_(effEffectParamAdapter, ParamType, proPropertyEnumNative, (unsigned int)o->GetDesc().Type,
                     EFF_IGNORE_,
                     if (declared) ParseEnumValues(
                         "D3DXPT_VOID,0,D3DXPT_BOOL,1,D3DXPT_INT,2,D3DXPT_FLOAT,3,D3DXPT_STRING,4,"
                         "D3DXPT_TEXTURE,5,D3DXPT_TEXTURE1D,6,D3DXPT_TEXTURE2D,7,D3DXPT_TEXTURE3D,8,"
                         "D3DXPT_TEXTURECUBE,9,D3DXPT_SAMPLER,10,D3DXPT_SAMPLER1D,11,D3DXPT_SAMPLER2D,12,"
                         "D3DXPT_SAMPLER3D,13,D3DXPT_SAMPLERCUBE,14,D3DXPT_PIXELSHADER,15,"
                         "D3DXPT_VERTEXSHADER,16,D3DXPT_PIXELFRAGMENT,17,D3DXPT_VERTEXFRAGMENT,18"),
                     proDeclareAnnotations(this, "NULL", declared))
PRO_PROPERTY_CUSTOM_(effEffectParamAdapter, ClassType, proPropertyEnumNative, (unsigned int)o->GetDesc().Class,
                     EFF_IGNORE_,
                     if (declared) ParseEnumValues("D3DXPC_SCALAR,0,D3DXPC_VECTOR,1,D3DXPC_MATRIX_ROWS,2,"
                                                   "D3DXPC_MATRIX_COLUMNS,3,D3DXPC_OBJECT,4,D3DXPC_STRUCT,5"),
                     proDeclareAnnotations(this, "NULL", declared))
PRO_PROPERTY_EXPR(effEffectParamAdapter, Elements, proPropertyIntNative, int(o->GetDesc().Elements), EFF_IGNORE_,
                  "NULL")

PRO_IMPLEMENT_CLASS(effRenderMode, "proObject", proCreate<effRenderMode>)
PRO_IMPLEMENT_CLASS(effTransformMode, "proObject", proCreate<effTransformMode>)

// An empty handle, or an instance without phase or technique, reads empty
// text and zeros.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<effEffect>, "proAdapter<effEffect>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(effEffectAdapter, "proAdapter<effEffect>", proCreate<effEffectAdapter>)
PRO_PROPERTY_EXPR(effEffectAdapter, Phase, proPropertyStringNative, effPhaseText(o->GetInstance()), EFF_IGNORE_,
                  "NULL")
PRO_PROPERTY_EXPR(effEffectAdapter, NumParams, proPropertyIntNative,
                  o->GetDeviceEffect() ? o->GetDeviceEffect()->GetParameterCount() : 0, EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effEffectAdapter, NumShaderInputs, proPropertyIntNative,
                  o->GetInstance() && o->GetInstance()->GetCurrentTechnique()
                      ? o->GetInstance()->GetCurrentTechnique()->NumShaderInputs
                      : 0,
                  EFF_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(effEffectAdapter, TransformMode, proPropertyIntNative,
                  o->GetInstance() ? o->GetInstance()->GetTransformMode() : 0, EFF_IGNORE_, "NULL")
#undef EFF_IGNORE_
