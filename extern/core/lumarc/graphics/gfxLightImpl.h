#pragma once
// The engine's light: a counted object of one kind (directional,
// hemispheric, point) with a transform and a small table of named
// parameters that owners and tools read and write by index. Every change a
// renderer would have to upload again bumps the change counter.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>

class gfxLightImpl : public utlRefCount {
public:
    // `typeIndex`: the kind's place in the light-implementation factory.
    explicit gfxLightImpl(int typeIndex);
    ~gfxLightImpl() override = default;
    gfxLightImpl(const gfxLightImpl&) = delete;
    gfxLightImpl& operator=(const gfxLightImpl&) = delete;

    void OnFirstReference() override {}
    // The last reference gone: the light deletes itself.
    void OnLastRelease() override { delete this; }

    // Placement; each write counts one change.
    virtual void SetTransform(const matTransform& transform);
    virtual void SetPosition(const matVector3& position);
    virtual matTransform& EditTransform();
    virtual const matTransform& GetTransform() const { return m_transform; }

    // "Directional", "Hemispheric", "Point", ...
    virtual const char* GetTypeName() const = 0;
    // An unchanged value does nothing; a new one counts a change.
    virtual void SetIntensity(float intensity);
    virtual float GetIntensity() const { return m_intensity; }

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
    bool GetCastsShadows() const { return m_castsShadows; }
    void SetCastsShadows(bool casts)
    {
        m_castsShadows = casts;
        MarkChanged();
    }
    int GetTypeIndex() const { return m_typeIndex; }
    int32_t GetChangeCount() const { return m_changeCount; }
    void MarkChanged() { ++m_changeCount; }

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

    matTransform m_transform;
    int m_typeIndex;
    int32_t m_changeCount = 0;
    float m_intensity = 1.0f;
    bool m_enabled = true;
    bool m_castsShadows = false;
};
