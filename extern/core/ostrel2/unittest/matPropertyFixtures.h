/*
 * Declares small proObject classes that keep one or two plain colours or vectors, which getters
 * read and setters write directly. A setter that notifies stores first and then passes
 * PropertyChanged the name of another view of the same member, so anything that reads back during
 * the call gets the new value. The classes share no base beyond proObject, and the last one also
 * counts its setter calls in a static counter.
 */
#pragma once
// Fixtures of the math-property unit: colours and vectors behind reflected
// component and whole-value properties. Component setters notify the whole
// value's name; the vector's whole setter notifies each component's.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>

class proClass;

// One colour, reachable by channel or as a whole. The names passed to PropertyChanged are plain
// strings, so the compiler does not notice when a rename leaves one of them behind.
class gfxColorTest : public proObject {
    PRO_DECLARE_CLASS()
    float GetColorR() const { return m_color.r; }
    float GetColorG() const { return m_color.g; }
    float GetColorB() const { return m_color.b; }
    float GetColorA() const { return m_color.a; }
    matColor GetColorRaw() const { return m_color; }
    // With a colour of (0.1, 0.2, 0.3, 1), SetColorR(0.5) leaves (0.5, 0.2, 0.3, 1) and passes on
    // "ColorRaw" alone, not "ColorR".
    void SetColorR(float v) { m_color.r = v; PropertyChanged("ColorRaw"); }
    void SetColorG(float v) { m_color.g = v; PropertyChanged("ColorRaw"); }
    void SetColorB(float v) { m_color.b = v; PropertyChanged("ColorRaw"); }
    void SetColorA(float v) { m_color.a = v; PropertyChanged("ColorRaw"); }
    // Replaces the whole colour in one store and calls no PropertyChanged, unlike the channel
    // setters above.
    void SetColorRaw(const matColor& c) { m_color = c; }
    matColor m_color;
};

// Repeats the accessors and notifications of gfxColorTest with its own member; a change to one
// class does not reach the other.
class gfxWrappedColorTest : public proObject {
    PRO_DECLARE_CLASS()
    float GetColorR() const { return m_color.r; }
    float GetColorG() const { return m_color.g; }
    float GetColorB() const { return m_color.b; }
    float GetColorA() const { return m_color.a; }
    matColor GetColorRaw() const { return m_color; }
    void SetColorR(float v) { m_color.r = v; PropertyChanged("ColorRaw"); }
    void SetColorG(float v) { m_color.g = v; PropertyChanged("ColorRaw"); }
    void SetColorB(float v) { m_color.b = v; PropertyChanged("ColorRaw"); }
    void SetColorA(float v) { m_color.a = v; PropertyChanged("ColorRaw"); }
    void SetColorRaw(const matColor& c) { m_color = c; }
    matColor m_color;
};

// Two independent colours in one object. A channel setter passes the name with its own colour's
// number, so SetColor1G notifies "Color1Raw" and neither changes nor mentions the second colour.
class gfx2ColorTest : public proObject {
    PRO_DECLARE_CLASS()
    float GetColor1R() const { return m_color1.r; }
    float GetColor1G() const { return m_color1.g; }
    float GetColor1B() const { return m_color1.b; }
    float GetColor1A() const { return m_color1.a; }
    matColor GetColor1Raw() const { return m_color1; }
    void SetColor1R(float v) { m_color1.r = v; PropertyChanged("Color1Raw"); }
    void SetColor1G(float v) { m_color1.g = v; PropertyChanged("Color1Raw"); }
    void SetColor1B(float v) { m_color1.b = v; PropertyChanged("Color1Raw"); }
    void SetColor1A(float v) { m_color1.a = v; PropertyChanged("Color1Raw"); }
    void SetColor1Raw(const matColor& c) { m_color1 = c; }
    float GetColor2R() const { return m_color2.r; }
    float GetColor2G() const { return m_color2.g; }
    float GetColor2B() const { return m_color2.b; }
    float GetColor2A() const { return m_color2.a; }
    matColor GetColor2Raw() const { return m_color2; }
    void SetColor2R(float v) { m_color2.r = v; PropertyChanged("Color2Raw"); }
    void SetColor2G(float v) { m_color2.g = v; PropertyChanged("Color2Raw"); }
    void SetColor2B(float v) { m_color2.b = v; PropertyChanged("Color2Raw"); }
    void SetColor2A(float v) { m_color2.a = v; PropertyChanged("Color2Raw"); }
    void SetColor2Raw(const matColor& c) { m_color2 = c; }
    matColor m_color1;
    matColor m_color2;
};

// Notifications run both ways here, from a component to the whole and from the whole to the
// components. The setters write the member themselves instead of calling one another, so one
// direction does not set off the other within this class.
class testVectorProperty : public proObject {
    PRO_DECLARE_CLASS()
    float GetValueX() const { return m_value.x; }
    float GetValueY() const { return m_value.y; }
    float GetValueZ() const { return m_value.z; }
    matVector3 GetValue() const { return m_value; }
    void SetValueX(float v) { m_value.x = v; PropertyChanged("Value"); }
    void SetValueY(float v) { m_value.y = v; PropertyChanged("Value"); }
    void SetValueZ(float v) { m_value.z = v; PropertyChanged("Value"); }
    void SetValue(const matVector3& v)
    {
        m_value = v;
        // The vector is complete before the first call, so code told about X already reads the new
        // Y and Z. There is no comparison with the old value: going from (1, 2, 3) to (1, 2, 4)
        // still sends three names.
        PropertyChanged("ValueX");
        PropertyChanged("ValueY");
        PropertyChanged("ValueZ");
    }
    matVector3 m_value;
};

// Behaves as testVectorProperty does, with a separate member and separate code.
class testWrappedVectorProperty : public proObject {
    PRO_DECLARE_CLASS()
    float GetValueX() const { return m_value.x; }
    float GetValueY() const { return m_value.y; }
    float GetValueZ() const { return m_value.z; }
    matVector3 GetValue() const { return m_value; }
    void SetValueX(float v) { m_value.x = v; PropertyChanged("Value"); }
    void SetValueY(float v) { m_value.y = v; PropertyChanged("Value"); }
    void SetValueZ(float v) { m_value.z = v; PropertyChanged("Value"); }
    void SetValue(const matVector3& v)
    {
        m_value = v;
        PropertyChanged("ValueX");
        PropertyChanged("ValueY");
        PropertyChanged("ValueZ");
    }
    matVector3 m_value;
};

// Adds a count of setter calls to the vector pattern. Each setter calls OnValueChanged once, after
// its notifications: SetValue followed by SetValueX raises the count by 2, although
// PropertyChanged ran four times.
class testCallbackVectorProperty : public proObject {
    PRO_DECLARE_CLASS()
    float GetValueX() const { return m_value.x; }
    float GetValueY() const { return m_value.y; }
    float GetValueZ() const { return m_value.z; }
    matVector3 GetValue() const { return m_value; }
    void SetValueX(float v) { m_value.x = v; PropertyChanged("Value"); OnValueChanged(); }
    void SetValueY(float v) { m_value.y = v; PropertyChanged("Value"); OnValueChanged(); }
    void SetValueZ(float v) { m_value.z = v; PropertyChanged("Value"); OnValueChanged(); }
    void SetValue(const matVector3& v)
    {
        m_value = v;
        PropertyChanged("ValueX");
        PropertyChanged("ValueY");
        PropertyChanged("ValueZ"); OnValueChanged();
    }
    // Shared by all instances and not reset by the code here, so a user compares it with an
    // earlier reading or sets it first. The increment is not atomic, so setters on several threads
    // need a lock of their own.
    static int32_t s_callbackCount;
    static void OnValueChanged() { ++s_callbackCount; }
    matVector3 m_value;
};
