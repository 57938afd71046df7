// Device effects: techniques, passes, the parameter table and default block
// read from the effect's annotations, and the drawing calls over the four
// active-effect slots.
#include "lumarc/graphics/Effects/effDeviceEffect.h"

#include "compat/d3d9/dxerr.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <strings.h>

namespace {

const char* const kSource = "effDeviceEffect";
// The largest layout a 'DECL' chunk holds: 64 elements, offsets in 8 bits.
constexpr int kMaxDeclaredElements = 64;
constexpr uint32_t kMaxDeclaredOffset = 255;

// One set of slots serves every effect object, so an effect can end what another effect began. A
// slot remembers the running effect, the index of its open pass (negative when none is open) and
// the address of the last parameter block sent.
effActiveSlot g_slots[effDeviceEffect::kSlotCount];

struct TransformName {
    const char* semantic;
    effTransformKind kind;
};
// Semantics are compared as whole words without regard to case, so the order of these rows does
// not matter, unlike that of kUsages below.
const TransformName kTransforms[] = {
    {"World", TK_World},
    {"WorldArray", TK_WorldArray},
    {"MorphArray", TK_MorphArray},
    {"InvWorld", TK_InvWorld},
    {"WorldView", TK_WorldView},
    {"CylBillboard", TK_CylBillboard},
    {"SphBillboard", TK_SphBillboard},
    {"InvWorldScale", TK_InvWorldScale},
    {"WorldPacked", TK_WorldPacked},
    {"WorldArrayPacked", TK_WorldArrayPacked},
};

// On false, kind is left as it was; a parameter without a semantic is simply not a transform.
bool TransformKind(const char* semantic, int32_t* kind)
{
    if (!semantic)
        return false;
    for (auto& t : kTransforms)
        if (strcasecmp(semantic, t.semantic) == 0) {
            *kind = t.kind;
            return true;
        }
    return false;
}

struct Usage {
    const char* text;
    BYTE usage;
    int fixedIndex; // -1: the digit written after it
};
// Matched by prefix, and the first hit wins, so a longer word must stand before a shorter one that
// begins it: with "position" ahead of "positiontl", the latter would never be reached. "diffuse",
// "specular" and "color" share one usage and differ by index.
const Usage kUsages[] = {
    {"positiontl", D3DDECLUSAGE_POSITIONT, -1}, {"position", D3DDECLUSAGE_POSITION, -1},
    {"normal", D3DDECLUSAGE_NORMAL, -1},        {"tex", D3DDECLUSAGE_TEXCOORD, -1},
    {"binormal", D3DDECLUSAGE_BINORMAL, 0},     {"tangent", D3DDECLUSAGE_TANGENT, 0},
    {"bitangent", D3DDECLUSAGE_TANGENT, 1},     {"psize", D3DDECLUSAGE_PSIZE, 0},
    {"blendweight", D3DDECLUSAGE_BLENDWEIGHT, 0}, {"blendindices", D3DDECLUSAGE_BLENDINDICES, 0},
    {"diffuse", D3DDECLUSAGE_COLOR, 0},         {"specular", D3DDECLUSAGE_COLOR, 1},
    {"color", D3DDECLUSAGE_COLOR, -1},
};

// The size is the number of bytes the element takes in the vertex; ParseVertexDecl adds it to the
// running offset, so it must agree with the Direct3D type beside it.
struct DeclType {
    const char* text;
    BYTE type;
    uint16_t size;
};
const DeclType kTypes[] = {
    {"float1", D3DDECLTYPE_FLOAT1, 4},  {"float2", D3DDECLTYPE_FLOAT2, 8},   {"float3", D3DDECLTYPE_FLOAT3, 12},
    {"float4", D3DDECLTYPE_FLOAT4, 16}, {"d3dcolor", D3DDECLTYPE_D3DCOLOR, 4}, {"ubyte4", D3DDECLTYPE_UBYTE4, 4},
    {"short2", D3DDECLTYPE_SHORT2, 4},  {"short4", D3DDECLTYPE_SHORT4, 8},
};

// Commas, semicolons and blanks all count the same, so "position float3; normal float3" reads as
// four plain words and the pairing comes from word order alone.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r' || c == ';'; }

// The next item of a declaration text; false at its end.
bool NextWord(const char*& p, std::string& word)
{
    while (*p && IsSeparator(*p))
        ++p;
    const char* start = p;
    while (*p && !IsSeparator(*p))
        ++p;
    word.assign(start, size_t(p - start));
    return !word.empty();
}

// Changes the device only. The remembered mode in effDeviceServices is left alone, so a caller
// that switches for a trial has to switch back, and one that means to keep the mode has to record
// it, as SetTechnique does. Without a device nothing happens.
void SetSoftwareVertexProcessing(bool on)
{
    if (IDirect3DDevice9* device = effDeviceServices::Get().GetDevice())
        device->SetSoftwareVertexProcessing(on ? TRUE : FALSE);
}

} // namespace

effActiveSlot& effDeviceEffect::GetActiveSlot(int slot)
{
    // Any index outside the range, negative ones included, lands on the last slot, so the
    // reference returned is valid for every argument.
    return g_slots[slot >= 0 && slot < kSlotCount ? slot : kSlotCount - 1];
}

// SetParameterBlock skips a block whose address it already remembers. Call this when a block is
// freed or rewritten: new data at the same address would otherwise be taken for the old and never
// sent.
void effDeviceEffect::ForgetBoundBlock(const void* block)
{
    for (auto& slot : g_slots)
        if (slot.block == block)
            slot.block = nullptr;
}

// Only the records are wiped; no effect is ended here. OnLostDevice is the variant that calls End
// first.
void effDeviceEffect::ResetActiveSlots()
{
    for (auto& slot : g_slots)
        slot = effActiveSlot();
}

// ---- annotations ----

bool effDeviceEffect::GetAnnotationInt(D3DXHANDLE object, const char* name, int32_t* value) const
{
    // When the annotation is missing or is not a number, value is not written. ParseTechnique
    // depends on that: it presets each variable with its default and ignores the result.
    D3DXHANDLE a = object ? m_effect->GetAnnotationByName(object, name) : nullptr;
    D3DXPARAMETER_DESC desc;
    if (!a || FAILED(m_effect->GetParameterDesc(a, &desc)) || desc.Bytes < 4 ||
        (desc.Type != D3DXPT_INT && desc.Type != D3DXPT_BOOL && desc.Type != D3DXPT_FLOAT))
        return false;
    // The limits are applied in double because 2147483647 has no exact float form, and converting
    // a value outside the int range is undefined in C++. Fractions are cut, so 2.9 gives 2.
    if (desc.Type == D3DXPT_FLOAT) {
        float f = 0;
        if (FAILED(m_effect->GetFloat(a, &f)))
            return false;
        // Held to the int range (NaN as 0) for the modes' range checks.
        *value = f == f ? int32_t(std::max(-2147483648.0, std::min(2147483647.0, double(f)))) : 0;
        return true;
    }
    return SUCCEEDED(m_effect->GetInt(a, value));
}

// Null stands for a missing annotation as well as for one that is not a string. The text is the
// effect's own storage, not a copy, so it must not be freed or kept beyond the effect.
const char* effDeviceEffect::GetAnnotationString(D3DXHANDLE object, const char* name) const
{
    D3DXHANDLE a = object ? m_effect->GetAnnotationByName(object, name) : nullptr;
    D3DXPARAMETER_DESC desc;
    const char* text = nullptr;
    if (!a || FAILED(m_effect->GetParameterDesc(a, &desc)) || desc.Type != D3DXPT_STRING ||
        FAILED(m_effect->GetString(a, &text)))
        return nullptr;
    return text;
}

// ---- techniques ----

int effDeviceEffect::ParseVertexDecl(const char* text, effVertexDecl& declaration)
{
    if (!text) {
        COR_REPORT(kSource, corLevelError, "Failure to find Vertex Decleration element in SFX.");
        return -1;
    }
    // The text is read as pairs of usage and type, packed without gaps in stream 0. For example
    // "position float3 normal float3 tex0 float2" gives offsets 0, 12 and 24 and leaves offset at
    // 32.
    std::vector<D3DVERTEXELEMENT9> elements;
    int result = 0;
    uint32_t offset = 0;
    const char* p = text;
    std::string usageWord, typeWord;
    while (NextWord(p, usageWord)) {
        // Buffers are built and stored from this layout: it must fit what a
        // stored layout can hold.
        if (elements.size() >= size_t(kMaxDeclaredElements) || offset > kMaxDeclaredOffset) {
            // The test looks at where the next element would start. Sixteen float4 elements fill
            // offsets 0 to 240, and a seventeenth would start at 256 and is refused. The whole
            // layout is then dropped, whereas an unknown word further down keeps the elements read
            // before it.
            COR_REPORT(kSource, corLevelError, "Vertex declaration of more than %d elements or past %u bytes.",
                       kMaxDeclaredElements, unsigned(kMaxDeclaredOffset));
            elements.clear();
            result = -1;
            break;
        }
        const Usage* usage = nullptr;
        int index = 0;
        for (auto& u : kUsages) {
            const size_t n = std::strlen(u.text);
            if (usageWord.size() >= n && strncasecmp(usageWord.c_str(), u.text, n) == 0) {
                usage = &u;
                const char next = usageWord.size() > n ? usageWord[n] : 0;
                const bool digit = next >= '0' && next <= '9';
                // Words with a fixed index take no digit: "tangent" is index 0 and "bitangent"
                // index 1 of the same usage, while "tangent1" is refused as unknown. Clearing
                // usage here leads to the error report after the loop.
                if (u.fixedIndex >= 0) {
                    index = u.fixedIndex;
                    if (digit)
                        usage = nullptr;
                } else {
                    // Only the one character after the prefix is looked at, so "tex2" gives index
                    // 2 and plain "tex" gives index 0.
                    index = digit ? next - '0' : 0;
                }
                break;
            }
        }
        if (!usage) {
            COR_REPORT(kSource, corLevelError, "Unknown usage in Vertex Decleration.");
            result = -1;
            break;
        }
        // Type stays null both for an unknown word and for a text that ends after a usage, so a
        // dangling usage is reported as an unknown type.
        const DeclType* type = nullptr;
        if (NextWord(p, typeWord))
            for (auto& t : kTypes)
                if (strcasecmp(typeWord.c_str(), t.text) == 0)
                    type = &t;
        if (!type) {
            COR_REPORT(kSource, corLevelError, "Unknown type in Vertex Decleration.");
            result = -1;
            break;
        }
        D3DVERTEXELEMENT9 e = {0, WORD(offset), type->type, D3DDECLMETHOD_DEFAULT, usage->usage, BYTE(index)};
        elements.push_back(e);
        offset += type->size;
    }
    // The end marker is added on the failure paths too, so the declaration always receives a
    // terminated list, if need be one with nothing but the marker.
    elements.push_back(effVertexDecl::kEnd);
    declaration.SetElements(int(elements.size()), elements.data());
    return result;
}

// Returns 0 both when the technique was added and when it was passed over, because the device
// can't run it or its group lost; -1 makes ParseTechniques give up the whole effect. groupCells
// carries the group choices from one call to the next.
int effDeviceEffect::ParseTechnique(UINT index, const assId& id, int groupCells[int(RM_COUNT) * int(TM_COUNT)])
{
    const gfxDeviceSettings& settings = effDeviceServices::Get().settings;
    D3DXHANDLE h = m_effect->GetTechnique(index);
    if (!h)
        return 0;
    SetSoftwareVertexProcessing(false);
    // Hardware vertex processing is tried first and software only if the settings allow it.
    // Emulated is set only when the second attempt succeeded; SetTechnique later reads it to put
    // the device in the right mode.
    bool emulated = false;
    bool valid = SUCCEEDED(m_effect->ValidateTechnique(h));
    if (!valid && settings.SoftwareVertexProcessingFallback) {
        SetSoftwareVertexProcessing(true);
        valid = SUCCEEDED(m_effect->ValidateTechnique(h));
        SetSoftwareVertexProcessing(false);
        emulated = valid;
    }
    // Validation switched the device; bring it back to what the layer remembers.
    SetSoftwareVertexProcessing(effDeviceServices::Get().softwareVertexProcessing != 0);
    if (!valid)
        return 0;

    // These defaults stand when an annotation is absent. A group of -1 means the technique belongs
    // to none, and inputs of 0 means the number is taken from the vertex declaration.
    int32_t renderMode = 0, transformMode = 0, techniqueMode = 0, flags = 0, group = -1, inputs = 0;
    GetAnnotationInt(h, "RenderMode", &renderMode);
    GetAnnotationInt(h, "TransformMode", &transformMode);
    GetAnnotationInt(h, "TechniqueMode", &techniqueMode);
    GetAnnotationInt(h, "TechniqueFlags", &flags);
    GetAnnotationInt(h, "GroupID", &group);
    GetAnnotationInt(h, "NumShaderInputs", &inputs);
    float complexity = 0.0f;
    // Read by hand instead of through GetAnnotationInt, which would cut a factor such as 1.5 down
    // to 1. An integer annotation is accepted and widened.
    if (D3DXHANDLE a = m_effect->GetAnnotationByName(h, "ComplexityFactor")) {
        D3DXPARAMETER_DESC desc;
        if (SUCCEEDED(m_effect->GetParameterDesc(a, &desc))) {
            if (desc.Type == D3DXPT_FLOAT)
                m_effect->GetFloat(a, &complexity);
            else if (desc.Type == D3DXPT_INT) {
                int32_t v = 0;
                if (SUCCEEDED(m_effect->GetInt(a, &v)))
                    complexity = float(v);
            }
        }
    }
    if (renderMode < 0 || renderMode >= RM_COUNT)
        renderMode = RM_NORMAL;
    if (transformMode < 0 || transformMode >= TM_COUNT)
        transformMode = TM_STATIC;
    // Outside the three lists, like the other two modes.
    if (techniqueMode < 0 || techniqueMode >= TEM_COUNT)
        techniqueMode = TEM_ONE;

    // Each pair of render mode and transform mode is one cell, and the first technique with a
    // group claims it. With groups 2, 2 and 3 in one cell the third is skipped, unless
    // AllTechniqueGroups is set. Techniques without a group neither claim a cell nor are turned
    // away.
    int& cell = groupCells[renderMode * TM_COUNT + transformMode];
    if (group >= 0) {
        if (cell < 0)
            cell = group;
        else if (group != cell && !settings.AllTechniqueGroups)
            return 0;
    }

    D3DXTECHNIQUE_DESC techniqueDesc = {};
    m_effect->GetTechniqueDesc(h, &techniqueDesc);
    m_techniques.emplace_back();
    // This reference, like the pointers later put in m_lists, holds only because ParseTechniques
    // reserved room for all techniques beforehand; a reallocation would leave them dangling.
    effTechnique& t = m_techniques.back();
    t.name = techniqueDesc.Name;
    t.handle = h;
    t.group = group;
    t.ComplexityFactor = complexity;
    t.VertexPipelineEmulated = emulated;
    t.RenderMode = renderMode;
    t.NumShaderInputs = inputs;
    t.TransformMode = transformMode;
    t.TechniqueMode = techniqueMode;
    t.TechniqueFlags = flags;

    // A technique that carries PhasePriorityKey needs no vertex declaration. For any other, a
    // missing VertexDecl fails the load of the effect, not just of this technique.
    D3DXHANDLE priority = m_effect->GetAnnotationByName(h, "PhasePriorityKey");
    D3DXPARAMETER_DESC priorityDesc;
    if (!priority || FAILED(m_effect->GetParameterDesc(priority, &priorityDesc))) {
        const char* declText = GetAnnotationString(h, "VertexDecl");
        if (!declText) {
            COR_REPORT(kSource, corLevelError, "Vertex DECL property not found in effect:\n%s", id.ToString().c_str());
            return -1;
        }
        ParseVertexDecl(declText, t.vertexDecl);
        if (t.NumShaderInputs == 0)
            t.NumShaderInputs = t.vertexDecl.GetElementCount();
    }

    // Light types of the registry, at most four.
    std::vector<std::string> lightNames;
    if (const gfxLightImplFactory* lights = gfxLightImplFactory::Get()) {
        for (int i = 0; i < lights->GetCount(); ++i)
            if (const char* name = lights->GetName(i))
                lightNames.push_back(name);
    }
    // The per-light arrays of a technique and its passes have kMaxLightTypes places, and the
    // position in lightNames is the index into them. Cutting the list here keeps the loops below
    // inside those arrays.
    if (lightNames.size() > size_t(effTechnique::kMaxLightTypes)) {
        COR_REPORT(kSource, corLevelWarning, "More than %d light types; the others are ignored by effect %s",
                   effTechnique::kMaxLightTypes, id.ToString().c_str());
        lightNames.resize(effTechnique::kMaxLightTypes);
    }
    const std::string effectName = id.GetPolicy() == assPolicyString ? id.GetNameText() : "";
    // For each light type, the first repeatable pass that takes such lights, or -1. It is a second
    // choice, used after the loop where no shadowed pass was found.
    int repeatable[effTechnique::kMaxLightTypes] = {-1, -1, -1, -1};
    bool pipelineSeen = false;
    for (UINT p = 0; p < techniqueDesc.Passes; ++p) {
        D3DXHANDLE pass = m_effect->GetPass(h, p);
        D3DXPASS_DESC passDesc = {};
        m_effect->GetPassDesc(pass, &passDesc);
        effTechnique::PassData data;
        GetAnnotationInt(pass, "PassFlags", &data.PassFlags);
        // State-only passes have no say in the pipeline. The first other pass decides whether the
        // technique is fixed-function, meaning it has no vertex shader, and later ones are
        // compared with it.
        if (!(data.PassFlags & PF_STATEONLY)) {
            const bool fixed = passDesc.pVertexShaderFunction == nullptr;
            if (!pipelineSeen) {
                t.FixedPipeline = fixed;
                pipelineSeen = true;
            } else if (fixed != t.FixedPipeline) {
                COR_REPORT(kSource, corLevelWarning,
                           "All Passes of a Technique must use the same vertex pipeline! behavior is undetermined.");
                COR_REPORT(kSource, corLevelWarning, "Effect = '%s', Technique = '%s', Pass = '%s'",
                           effectName.c_str(), t.name ? t.name : "", passDesc.Name ? passDesc.Name : "");
            }
        }
        // For a light type named "Spot" the annotations are "LightCount_Spot" and
        // "LightSupport_Spot". The count picks a default support mode, variable if non-zero and
        // exact if zero, and must be handled first, since the explicit support annotation then
        // overwrites that default when present.
        for (size_t i = 0; i < lightNames.size(); ++i) {
            int32_t count = 0;
            GetAnnotationInt(pass, ("LightCount_" + lightNames[i]).c_str(), &count);
            data.lightCount[i] = count;
            if (count != 0) {
                data.lightSupport[i] = LS_VARIABLE;
                data.PassFlags |= PF_LIGHTING;
            } else {
                data.lightSupport[i] = LS_EXACT;
            }
            GetAnnotationInt(pass, ("LightSupport_" + lightNames[i]).c_str(), &data.lightSupport[i]);
            if ((data.PassFlags & PF_SHADOWED) && count > 0 && t.lightPass[i] == -1)
                t.lightPass[i] = int32_t(p);
        }
        // Both flags are set at once because the next test adds PF_REQUIRED only to passes without
        // lighting, and the first fixed-function pass has just been marked as lit.
        if (p == 0 && t.FixedPipeline)
            data.PassFlags |= PF_LIGHTING | PF_REQUIRED;
        if (!(data.PassFlags & PF_LIGHTING))
            data.PassFlags |= PF_REQUIRED;
        // The conflict has to be settled before repeatable passes are recorded below, or a pass
        // that loses PF_REPEATABLE here could still be chosen as one.
        if ((data.PassFlags & PF_REPEATABLE) && (data.PassFlags & PF_CONTINUED)) {
            const assId bound = GetAssetId();
            COR_REPORT(kSource, corLevelError, "Incompatible pass flags in effect %s: PF_REPEATABLE and PF_CONTINUE",
                       (bound.GetPolicy() != assPolicyNone ? bound : id).ToString().c_str());
            data.PassFlags &= ~PF_REPEATABLE;
        }
        for (size_t i = 0; i < lightNames.size(); ++i)
            if (repeatable[i] == -1 && (data.PassFlags & PF_REPEATABLE) && data.lightCount[i] > 0)
                repeatable[i] = int32_t(p);
        t.passes.push_back(data);
    }
    // A shadowed pass found in the loop takes precedence; the repeatable one only fills the gap,
    // and -1 remains if there is neither.
    for (int i = 0; i < effTechnique::kMaxLightTypes; ++i)
        if (t.lightPass[i] == -1)
            t.lightPass[i] = repeatable[i];
    return 0;
}

// The steps depend on their order: the parameter table needs the finished techniques, and the
// lists need records that no longer move. A return of -1 can leave techniques and tables already
// filled, so the result has to be checked before the effect is used.
int effDeviceEffect::ParseTechniques(const assId& id)
{
    if (!m_effect)
        return -1;
    m_techniques.clear();
    for (auto& list : m_lists)
        list.clear();
    D3DXEFFECT_DESC desc = {};
    m_effect->GetDesc(&desc);
    // Reserved: the lists point into the records.
    m_techniques.reserve(desc.Techniques);
    int groupCells[int(RM_COUNT) * int(TM_COUNT)];
    // -1 marks a cell that no group has claimed yet.
    std::fill(std::begin(groupCells), std::end(groupCells), -1);
    for (UINT i = 0; i < desc.Techniques; ++i)
        if (ParseTechnique(i, id, groupCells) < 0)
            return -1;
    if (m_techniques.empty()) {
        COR_REPORT(kSource, corLevelError, "Failed to find a valid technique in effect file: %s", id.ToString().c_str());
        return -1;
    }
    if (BuildParameterTable() < 0) {
        COR_REPORT(kSource, corLevelError, "Parameter block of effect %s is larger than 65535 bytes",
                   id.ToString().c_str());
        return -1;
    }
    // Each list runs from the highest complexity to the lowest. A new entry goes before the first
    // smaller one, so equal factors keep file order: adding 2 to a list of 3, 2, 1 puts it after
    // the existing 2.
    for (effTechnique& t : m_techniques) {
        auto& list = m_lists[(t.RenderMode * int(TM_COUNT) + t.TransformMode) * int(TEM_COUNT) + t.TechniqueMode];
        auto at = std::find_if(list.begin(), list.end(),
                               [&t](const effTechnique* o) { return o->ComplexityFactor < t.ComplexityFactor; });
        list.insert(at, &t);
    }
    // A technique in some other mode is not enough: at least one normal, single technique for
    // static or skinned geometry must have survived validation and group choice.
    if (GetTechniqueList(RM_NORMAL, TM_STATIC, TEM_ONE).empty() &&
        GetTechniqueList(RM_NORMAL, TM_SKINNING, TEM_ONE).empty()) {
        COR_REPORT(kSource, corLevelError, "No Normal Render Mode Techniques loaded for effect: %s",
                   id.ToString().c_str());
        return -1;
    }
    gfxPhaseManager* phases = gfxPhaseManager::Get();
    const uint32_t phase = phases ? phases->GetPhaseIDForEffect(m_effect) : gfxPhaseManager::kNoPhase;
    // One 32-bit id carries both parts, the group in the low half and the sub-phase in the high
    // half: 0x00020005 gives group 5 and sub-phase 2.
    m_phaseGroup = uint16_t(phase & 0xFFFF);
    m_subPhase = uint16_t(phase >> 16);
    return 0;
}

// Lays out one parameter block for the whole effect, then gives each technique the subset of
// entries it uses. Offsets are the same in both tables, so a block stays usable when the technique
// changes. Returns -1 if the block would outgrow its 16-bit offsets.
int effDeviceEffect::BuildParameterTable()
{
    struct Collected {
        D3DXHANDLE handle;
        uint32_t size;
        bool texture;
        UINT index;
        bool colour;
    };
    std::map<D3DXHANDLE, size_t> seen;
    std::vector<Collected> collected;
    std::vector<std::vector<D3DXHANDLE>> uses(m_techniques.size());
    std::vector<D3DXHANDLE> loadedTextures;
    D3DXEFFECT_DESC desc = {};
    m_effect->GetDesc(&desc);
    for (size_t ti = 0; ti < m_techniques.size(); ++ti) {
        effTechnique& t = m_techniques[ti];
        for (UINT i = 0; i < desc.Parameters; ++i) {
            D3DXHANDLE p = m_effect->GetParameter(nullptr, i);
            D3DXPARAMETER_DESC pd;
            if (!p || FAILED(m_effect->GetParameterDesc(p, &pd)))
                continue;
            // Shared parameters and those this technique does not use stay out. A parameter that
            // no kept technique uses therefore never reaches the table or the block.
            if ((pd.Flags & D3DX_PARAMETER_SHARED) || !m_effect->IsParameterUsed(p, t.handle))
                continue;
            // A later technique using a known parameter only notes the use, so the block holds it
            // once. Transforms and textures with a file never enter seen, so they are examined
            // again for every technique.
            if (seen.count(p)) {
                uses[ti].push_back(p);
                continue;
            }
            bool texture = false;
            switch (pd.Type) {
            case D3DXPT_VOID:
            case D3DXPT_FLOAT: {
                int32_t kind = 0;
                // Transforms are listed with the technique instead of in the block. Each technique
                // gets its own list, in parameter order, and those beyond kMaxTransforms are
                // dropped with a warning.
                if (TransformKind(pd.Semantic, &kind)) {
                    if (t.transformCount < effTechnique::kMaxTransforms) {
                        t.transforms[t.transformCount].kind = kind;
                        t.transforms[t.transformCount].handle = p;
                        ++t.transformCount;
                    } else {
                        COR_REPORT(kSource, corLevelWarning, "Technique %s reads more than %d transforms; %s ignored",
                                   t.name ? t.name : "", effTechnique::kMaxTransforms, pd.Name ? pd.Name : "");
                    }
                    continue;
                }
                break;
            }
            case D3DXPT_BOOL:
            case D3DXPT_INT:
                break;
            case D3DXPT_TEXTURE:
            case D3DXPT_TEXTURE2D:
            case D3DXPT_TEXTURE3D:
            case D3DXPT_TEXTURECUBE:
                // A texture that names its own file is set on the effect here and takes no room in
                // the block. It can come up once per technique, so loadedTextures keeps it from
                // being loaded again; a failed load sets null and is not retried.
                if (const char* file = GetAnnotationString(p, "Filename")) {
                    if (std::find(loadedTextures.begin(), loadedTextures.end(), p) == loadedTextures.end()) {
                        loadedTextures.push_back(p);
                        effTextureContext context;
                        context.Format = D3DFMT_UNKNOWN;
                        context.Width = 0;
                        context.Height = 0;
                        context.Pool = D3DPOOL_MANAGED;
                        context.NormalMapAmplitude = 5.0f;
                        context.NormalMapChannel = 1;
                        uint32_t kind = 0x0101;
                        if (pd.Type == D3DXPT_TEXTURE3D)
                            kind = 0x0004;
                        else if (pd.Type == D3DXPT_TEXTURECUBE)
                            kind = pd.Semantic && std::strstr(pd.Semantic, "NormalizingCubeMap") ? 0x0002 : 0x0102;
                        context.Flags = kind;
                        effTexture texture;
                        texture.Load(&context, assId(file));
                        m_effect->SetTexture(p, texture.IsValid() ? texture->GetDeviceTexture() : nullptr);
                    }
                    continue;
                }
                texture = true;
                break;
            default:
                continue;
            }
            seen[p] = collected.size();
            collected.push_back({p, texture ? effParameterEntry::kTextureSlotBytes : pd.Bytes, texture, i,
                                 effIsColorParameter(pd)});
            uses[ti].push_back(p);
        }
    }
    // Largest first, textures last; equal sizes keep declaration order.
    std::stable_sort(collected.begin(), collected.end(), [](const Collected& a, const Collected& b) {
        // Putting values ahead of textures is what lets the techniques' tables be split by a
        // single number, valueCount, which SetParameterBlock relies on.
        if (a.texture != b.texture)
            return !a.texture;
        return a.size > b.size;
    });
    m_parameterCount = int(collected.size());
    m_valueCount = 0;
    m_table = effAllocateEntries(collected.size());
    uint32_t offset = 0;
    for (size_t i = 0; i < collected.size(); ++i) {
        const Collected& c = collected[i];
        // Texture slots hold pointers and start on a multiple of 8. If the values end at byte 20,
        // the first slot starts at (20 + 7) & ~7 = 24.
        if (c.texture)
            offset = (offset + 7) & ~7u;
        else
            ++m_valueCount;
        // Entries store offset and size in 16 bits. Testing the end of the entry before the casts
        // below keeps both from being cut short.
        if (offset + c.size > 0xFFFF)
            return -1;
        m_table[i] = {c.handle, uint16_t(offset), uint16_t(c.size)};
        offset += c.size;
    }
    m_defaultBlockSize = int(offset);
    m_defaultBlock = effAllocateBlock(offset);
    for (size_t i = 0; i < collected.size(); ++i) {
        const Collected& c = collected[i];
        if (c.texture)
            continue;
        uint8_t* at = m_defaultBlock.get() + m_table[i].offset;
        m_effect->GetValue(c.handle, at, c.size);
        // Colours of at least four floats have the first three multiplied by the colour scale and
        // the fourth left alone. Copying through rgb avoids treating the raw bytes as float
        // objects.
        if (c.colour && c.size >= 16) {
            float rgb[3];
            std::memcpy(rgb, at, sizeof rgb);
            for (float& v : rgb)
                v *= effGetColorScale();
            std::memcpy(at, rgb, sizeof rgb);
        }
    }
    for (size_t ti = 0; ti < m_techniques.size(); ++ti) {
        effTechnique& t = m_techniques[ti];
        const auto& used = uses[ti];
        t.parameters = effAllocateEntries(used.size());
        t.valueCount = 0;
        t.parameterCount = 0;
        // Two rounds over the same order, values first and then textures, so that valueCount marks
        // the border. m_table and collected run in step since the sort, which is why one index
        // serves both.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < collected.size(); ++i) {
                if (collected[i].texture != (pass == 1))
                    continue;
                if (std::find(used.begin(), used.end(), m_table[i].handle) == used.end())
                    continue;
                t.parameters[size_t(t.parameterCount++)] = m_table[i];
                if (pass == 0)
                    ++t.valueCount;
            }
    }
    return 0;
}

// ---- drawing calls ----

int effDeviceEffect::Begin(DWORD flags)
{
    // A slot runs one effect at a time. Beginning the effect that already runs is only reported,
    // while a different one is ended first, which also closes its pass.
    effActiveSlot& slot = Slot();
    if (slot.effect == this)
        return COR_REPORT(kSource, corLevelInfo, "effDeviceEffect::Begin() called on an effect that is already active.");
    if (slot.effect)
        slot.effect->End();
    const HRESULT hr = m_effect ? m_effect->Begin(nullptr, flags) : D3DERR_INVALIDCALL;
    slot.effect = this;
    return int(hr);
}

void effDeviceEffect::BeginPass(int pass)
{
    effActiveSlot& slot = Slot();
    if (!m_effect)
        return;
    // D3DX needs each pass closed before the next begins, so callers may go from pass to pass
    // without EndPass in between.
    if (slot.pass >= 0)
        m_effect->EndPass();
    m_effect->BeginPass(UINT(pass));
    slot.pass = pass;
}

void effDeviceEffect::EndPass()
{
    effActiveSlot& slot = Slot();
    // A pass of -1 means none is open, so a repeated call does nothing more.
    if (slot.pass >= 0 && m_effect)
        m_effect->EndPass();
    slot.pass = -1;
}

HRESULT effDeviceEffect::End()
{
    effActiveSlot& slot = Slot();
    if (!m_effect)
        return D3DERR_INVALIDCALL;
    // An effect that is not the slot's active one has nothing begun to end.
    if (slot.effect != this)
        return D3D_OK;
    // The open pass must be closed before the effect itself. Resetting the slot afterwards also
    // forgets the parameter block, so the next SetParameterBlock sends its values even for the
    // same address.
    if (slot.pass >= 0)
        m_effect->EndPass();
    const HRESULT hr = m_effect->End();
    slot = effActiveSlot();
    return hr;
}

int effDeviceEffect::SetTechnique(effTechnique* technique)
{
    if (!technique || !m_effect)
        return -1;
    // The slot's running effect, whether this one or another, is ended before the switch, so the
    // technique never changes under an effect begun in this slot. The caller has to call Begin
    // again afterwards.
    if (technique != m_currentTechnique) {
        effActiveSlot& slot = Slot();
        if (slot.effect)
            slot.effect->End();
        const HRESULT hr = m_effect->SetTechnique(technique->handle);
        if (FAILED(hr)) {
            COR_REPORT(kSource, corLevelError, "%s - %s\r\n%s", DXGetErrorStringA(hr), DXGetErrorDescriptionA(hr),
                       "Can't Set Technique");
            return -1;
        }
        m_currentTechnique = technique;
    }
    // Checked even when the technique is unchanged, because the device mode is shared and another
    // effect may have switched it since.
    uint8_t& software = effDeviceServices::Get().softwareVertexProcessing;
    if (technique->VertexPipelineEmulated != (software != 0)) {
        software = technique->VertexPipelineEmulated ? 1 : 0;
        SetSoftwareVertexProcessing(software != 0);
        // The remembered stream bindings are dropped with the mode, so that nothing recorded under
        // the other one still counts as bound.
        gfxStreamState& streams = gfxStreamState::Get();
        for (auto& s : streams.streams)
            s = gfxStreamState::Stream();
        streams.baseVertex = 0;
        streams.startIndex = 0;
    }
    return 0;
}

int effDeviceEffect::SetTechniqueByName(const char* name)
{
    if (!name)
        return -1;
    // Names are compared with regard to case, and the first match in file order is taken.
    for (effTechnique& t : m_techniques)
        if (t.name && std::strcmp(t.name, name) == 0)
            return SetTechnique(&t);
    return -1;
}

int effDeviceEffect::SetParameterBlock(const void* block)
{
    effActiveSlot& slot = Slot();
    // Only the address is compared. A block edited in place is not sent again until
    // ForgetBoundBlock or End clears the record.
    if (slot.block == block)
        return 0;
    if (m_currentTechnique && m_effect && block) {
        const auto* bytes = static_cast<const uint8_t*>(block);
        const effTechnique& t = *m_currentTechnique;
        for (int i = 0; i < t.parameterCount; ++i) {
            const effParameterEntry& e = t.parameters[size_t(i)];
            // Entries below valueCount are plain bytes and copied raw; the rest are slots holding
            // a texture pointer, which has to go through SetTexture.
            if (i < t.valueCount) {
                m_effect->SetRawValue(e.handle, bytes + e.offset, 0, e.size);
            } else {
                IDirect3DBaseTexture9* texture = nullptr;
                std::memcpy(&texture, bytes + e.offset, sizeof texture);
                m_effect->SetTexture(e.handle, texture);
            }
        }
    }
    slot.block = block;
    return 0;
}

void effDeviceEffect::CommitActiveChanges()
{
    // Values set while a pass is open reach the device only on CommitChanges, so this is needed
    // between such a change and the draw call. It covers the running effects of all slots, not
    // just this object.
    for (auto& slot : g_slots)
        if (slot.effect && slot.effect->m_effect)
            slot.effect->m_effect->CommitChanges();
}

HRESULT effDeviceEffect::OnLostDevice()
{
    // Each active slot is ended once and left idle, so nothing ends twice.
    for (int s : {3, 1, 0, 2}) {
        effActiveSlot& slot = g_slots[s];
        if (slot.effect)
            slot.effect->End();
        // End already clears the slot in the normal case, but returns early for an object without
        // a D3DX effect; this line clears the slot then too.
        slot = effActiveSlot();
    }
    return m_effect ? m_effect->OnLostDevice() : D3D_OK;
}

int effDeviceEffect::OnResetDevice() { return m_effect && SUCCEEDED(m_effect->OnResetDevice()) ? 0 : -1; }

// ---- thin queries ----

D3DXHANDLE effDeviceEffect::GetParameterByName(const char* name) const
{
    return m_effect ? m_effect->GetParameterByName(nullptr, name) : nullptr;
}

D3DXHANDLE effDeviceEffect::GetParameterBySemantic(const char* semantic) const
{
    return m_effect ? m_effect->GetParameterBySemantic(nullptr, semantic) : nullptr;
}

D3DXHANDLE effDeviceEffect::GetParameterElement(D3DXHANDLE parameter, UINT index) const
{
    return m_effect ? m_effect->GetParameterElement(parameter, index) : nullptr;
}

int effDeviceEffect::GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) const
{
    return m_effect && parameter && SUCCEEDED(m_effect->GetParameterDesc(parameter, desc)) ? 0 : -1;
}

int effDeviceEffect::GetParameterValue(D3DXHANDLE parameter, void* data) const
{
    // The full size of the parameter is copied, so data must have room for desc.Bytes, which the
    // caller can learn from GetParameterDesc.
    D3DXPARAMETER_DESC desc;
    if (GetParameterDesc(parameter, &desc) < 0)
        return -1;
    return m_effect->GetValue(parameter, data, desc.Bytes) == S_OK ? 0 : -1;
}

int effDeviceEffect::GetPassDesc(D3DXHANDLE technique, int pass, D3DXPASS_DESC* desc) const
{
    if (!m_effect)
        return -1;
    D3DXHANDLE p = m_effect->GetPass(technique, UINT(pass));
    return p && SUCCEEDED(m_effect->GetPassDesc(p, desc)) ? 0 : -1;
}

int effDeviceEffect::GetPassAnnotation(D3DXHANDLE technique, int pass, const char* name, void* data,
                                       UINT bytes) const
{
    if (!m_effect)
        return -1;
    // A null technique stands for the one currently set on the effect. An unknown pass or
    // annotation ends in -1.
    D3DXHANDLE p = m_effect->GetPass(technique ? technique : m_effect->GetCurrentTechnique(), UINT(pass));
    D3DXHANDLE a = p ? m_effect->GetAnnotationByName(p, name) : nullptr;
    return a && SUCCEEDED(m_effect->GetValue(a, data, bytes)) ? 0 : -1;
}

int effDeviceEffect::ValidateTechnique(D3DXHANDLE technique, bool software) const
{
    if (!m_effect || !technique)
        return -1;
    if (software)
        SetSoftwareVertexProcessing(true);
    const HRESULT hr = m_effect->ValidateTechnique(technique);
    if (software)
        SetSoftwareVertexProcessing(false);
    return SUCCEEDED(hr) ? 0 : -1;
}

std::string effDeviceEffect::GetAssemblyText() const
{
    ID3DXBuffer* text = nullptr;
    std::string result;
    if (m_effect && SUCCEEDED(D3DXDisassembleEffect(m_effect, TRUE, &text)) && text)
        result.assign(static_cast<const char*>(text->GetBufferPointer()), text->GetBufferSize());
    // The buffer is a COM object handed to the caller, so its text is copied into the string
    // before it is released.
    if (text)
        text->Release();
    return result;
}

effVertexDecl effDeviceEffect::GetRequiredDeclaration() const
{
    // The list is ordered by complexity, so the most complex static technique with a declaration
    // decides. Failing that, the first technique in file order that has one is used, and last of
    // all a bare position.
    const std::vector<effTechnique*>& rigid = GetTechniqueList(RM_NORMAL, TM_STATIC, TEM_ONE);
    for (const effTechnique* t : rigid)
        if (t->vertexDecl.GetElementCount() > 0)
            return t->vertexDecl;
    for (const effTechnique& t : m_techniques)
        if (t.vertexDecl.GetElementCount() > 0)
            return t.vertexDecl;
    return effVertexDecl(D3DFVF_XYZ);
}
