#pragma once
// The engine's light: a counted object of one kind (directional,
// hemispheric, point) with a transform and a small table of named
// parameters that owners and tools read and write by index. It measures its
// reach on an object, uploads itself into one element of its kind's array
// in the global lighting effect and programs a fixed-function light. Every
// change a renderer would have to upload again bumps the change counter;
// uploads compare counters and skip what is unchanged.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>

class phyBoundingBox;
struct D3DLIGHT9;
using D3DXHANDLE = const char*;

class gfxLightImpl : public utlRefCount {
public:
    // Kinds the factory holds, and the longest light array of a kind.
    enum { kMaxKinds = 4, kMaxElements = 8 };
    // A fixed-function light index not taken (no device light set).
    static constexpr uint32_t kNoDeviceLight = 0xFFFFFFFFu;

    // `typeIndex`: the kind's place in the light-implementation factory.
    explicit gfxLightImpl(int typeIndex);
    // Forgets the effect elements this light was the last upload of, so a
    // later light at the same address is never taken for it.
    ~gfxLightImpl() override;
    gfxLightImpl(const gfxLightImpl&) = delete;
    gfxLightImpl& operator=(const gfxLightImpl&) = delete;

    void OnFirstReference() override {}
    // The last reference gone: the light deletes itself.
    void OnLastRelease() override { delete this; }

    // After a device loss: what was uploaded and programmed counts as not
    // done, so everything goes again after the reset.
    virtual void DropDeviceCaches() = 0;

    // Placement; each write counts one change.
    virtual void SetTransform(const matTransform& transform);
    virtual void SetPosition(const matVector3& position);
    virtual matTransform& EditTransform();
    virtual const matTransform& GetTransform() const { return m_transform; }

    // "Directional", "Hemispheric", "Point", ...
    virtual const char* GetTypeName() const = 0;
    // How far the light reaches (the largest float for the unbounded kinds).
    virtual float GetRange() = 0;
    // The brightness reaching a point at `offset` from the light.
    virtual float GetBrightnessAt(const matVector3& offset) = 0;
    // The light's weight on an object of these bounds placed by `transform`
    // (0: it does not reach it).
    virtual float GetInfluence(matTransform& transform, const phyBoundingBox& bounds) = 0;
    // An unchanged value does nothing; a new one counts a change.
    virtual void SetIntensity(float intensity);
    virtual float GetIntensity() const { return m_intensity; }
    // Programs the device light when changed and lists it for this frame.
    virtual void ApplyFixedFunction() = 0;
    // Into element `element` of the kind's effect array (out of range: nothing).
    virtual void UploadToElement(int element) = 0;

    // The parameter's place in the kind's table, -1 for a name it lacks.
    virtual int GetParameterIndex(const char* name) const = 0;
    // Typed access by index. The base ignores sets and answers -1; a kind
    // reports an index of another value kind and changes nothing.
    virtual void SetValue(int index, float value);
    virtual void SetValue(int index, const matColor& value);
    virtual void SetValue(int index, const matVector3& value);
    // Getters answer 0 and the value, or -1 leaving it as it was (reading
    // may bring a derived value such as a point light's range up to date).
    virtual int GetValue(int index, float& value);
    virtual int GetValue(int index, matColor& value);
    virtual int GetValue(int index, matVector3& value);

    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    // A light drawn in a pass of its own goes after the split of a triage.
    bool GetSeparatePass() const { return m_separatePass; }
    void SetSeparatePass(bool separate) { m_separatePass = separate; }
    float GetInfluenceWeight() const { return m_influenceWeight; }
    void SetInfluenceWeight(float weight) { m_influenceWeight = weight; }
    // Triages whose mask shares a bit with this are never offered the light.
    uint32_t GetTriageMask() const { return m_triageMask; }
    void SetTriageMask(uint32_t mask) { m_triageMask = mask; }
    int GetTypeIndex() const { return m_typeIndex; }
    int32_t GetChangeCount() const { return m_changeCount; }
    void MarkChanged() { ++m_changeCount; }

    // Forgets which light each effect element holds (a new global effect,
    // or a test's fresh start).
    static void ResetUploadCaches();

protected:
    // The place of `name` among the kind's `count` parameter names, or -1.
    static int IndexOf(const char* const* names, int count, const char* name);
    // The WARNING of a parameter index of the wrong value kind.
    void ReportUnhandledSet(const char* source) const;
    void ReportUnhandledGet(const char* source) const;
    // A typed set or get of a parameter of that kind (`ok`), else the report.
    template <class T>
    void Store(bool ok, T& field, const T& value, const char* source)
    {
        if (!ok)
            return ReportUnhandledSet(source);
        field = value;
        MarkChanged();
    }
    template <class T>
    int Answer(bool ok, const T& field, T& value, const char* source) const
    {
        if (!ok) {
            ReportUnhandledGet(source);
            return -1;
        }
        value = field;
        return 0;
    }

    // The handles of `array`'s first `count` elements in the global
    // lighting effect. Without a global effect they stay null quietly; an
    // effect without the array reports `missing` (ERROR, `source`).
    static void LookUpElements(const char* array, int count, D3DXHANDLE* handles, const char* source,
                               const char* missing);
    // The handle of a count parameter of the global lighting effect, or null.
    static D3DXHANDLE LookUpParameter(const char* name);
    // Sets the element to `record` unless the element's upload cache holds
    // this light at its change count already; the cache then holds it.
    void SetElement(int element, D3DXHANDLE handle, const void* record, unsigned bytes);
    // Clears the upload-cache entries that hold this light.
    void ForgetUploads();
    // Fixed-function light indices from the device light set.
    static uint32_t TakeDeviceLight();
    static void GiveBackDeviceLight(uint32_t index);
    static void SetDeviceLight(uint32_t index, const D3DLIGHT9& light);
    static void ListDeviceLight(uint32_t index);
    // Whether the transform changed since the kind last derived from it
    // (and remember it as seen).
    bool TakeTransformChange();
    // Not a number: 0; infinities: the largest float of their sign. Records
    // the device or the effect read stay finite whatever was set.
    static float Finite(float value);

    int32_t m_seenTransformVersion = -1;
    matTransform m_transform;
    bool m_enabled = true;
    bool m_separatePass = false;
    float m_influenceWeight = 1.0f;
    int m_typeIndex;
    int32_t m_changeCount = 0;
    uint32_t m_triageMask = 0;
    float m_intensity = 1.0f;
};

// 0.3 |r| + 0.59 |g| + 0.11 |b|: the weight of a colour in a brightness.
float gfxLightWeightedColor(const matColor& c);
