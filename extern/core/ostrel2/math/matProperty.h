#pragma once
// Reflected properties of the math and geometry values, in the three forms of
// every property type: a typed base, a Native form (the value is a member of
// the owner) and an Owner form (a dynamic property whose value lives in a
// named record). They carry their values through writers and readers as
// text; their "Default" annotation is an Owner property of the same type.
// Also the text forms of the values.
#include <string>

#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "ostrel2/util/utlGeometry.h"

// ---- text forms ----------------------------------------------------------------
// Components by stoFloatToString (limit 16), joined by ", ".
std::string matVector3ToString(const matVector3& v);
std::string matQuaternionToString(const matQuaternion& q);
std::string matColorToString(const matColor& c);
std::string matMatrixToString(const matMatrix4x4& m);
// The bytes in memory order (blue, green, red, alpha), decimal, joined by ", ".
std::string matColorIntToString(const matColorInt& c);
std::string utlPointToString(const utlPoint& p);
std::string utlRectToString(const utlRect& r);

// Up to 3, 4, 4 and 16 numbers, each starting at a digit or a "-" before one
// and running to a blank, tab, comma or the end; missing components are 0,
// the colour's alpha 1.
matVector3 matStringToVector3(const char* text);
matQuaternion matStringToQuaternion(const char* text);
matColor matStringToColor(const char* text);
matMatrix4x4 matStringToMatrix(const char* text);
// Up to four integers into the bytes blue, green, red, alpha (low 8 bits
// each); missing bytes are 255.
matColorInt matStringToColorInt(const char* text);
// "x,y" and "left,top,right,bottom"; anything else gives the zero value.
utlPoint utlStringToPoint(const char* text);
utlRect utlStringToRect(const char* text);

std::wstring matMatrixToWString(const matMatrix4x4& m);
std::wstring matVector3ToWString(const matVector3& v);
matMatrix4x4 matWStringToMatrix(const wchar_t* text);
matVector3 matWStringToVector3(const wchar_t* text);

// ---- property classes --------------------------------------------------------------
// The shared body of the typed bases. T is the value type; the per-type rules
// (text forms, base class name, fixed default, display components) come from
// matPropertyTraits<T>.
template <class T>
struct matPropertyTraits;

template <class T>
class matPropertyTyped : public proProperty {
public:
    using ValueType = T;
    using ArgType = const T&;

    virtual T GetValue(proObject* owner) = 0;
    virtual void SetValue(proObject* owner, const T& value) = 0;

    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override { return DT_custom; }
    void CopyValue(proObject* source, proObject* destination) override { SetValue(destination, GetValue(source)); }
    void Write(proObjectWriter* writer, proObject* owner) override;
    void Read(proObjectReader* reader, proObject* owner) override;
    std::string GetDisplayText(proObject* owner) override;
    std::string GetDisplayInlineText(proObject* owner) override;

    // The value of an Owner form without a record: its "Default" annotation
    // when that is a property of this type, else the type's fixed default.
    T GetDefaultValue();

protected:
    std::string Display(const char* key, proObject* owner);
};

extern template class matPropertyTyped<matMatrix4x4>;
extern template class matPropertyTyped<matVector3>;
extern template class matPropertyTyped<matQuaternion>;
extern template class matPropertyTyped<matColor>;
extern template class matPropertyTyped<matColorInt>;
extern template class matPropertyTyped<utlRect>;
extern template class matPropertyTyped<utlPoint>;

#define MAT_PROPERTY_CLASSES_(BASE, T, ...)                                                        \
    class BASE : public matPropertyTyped<T> {                                                      \
        PRO_DECLARE_CLASS()                                                                        \
        void AddAnnotation(const char* key, const char* value) override;                           \
        __VA_ARGS__                                                                                \
    };                                                                                             \
    class BASE##Native : public BASE {                                                             \
        PRO_DECLARE_CLASS()                                                                        \
    };                                                                                             \
    class BASE##Owner : public proPropertyOwner<T, const T&, BASE> {                               \
        PRO_DECLARE_CLASS()                                                                        \
    };

MAT_PROPERTY_CLASSES_(matPropertyMatrix, matMatrix4x4)
MAT_PROPERTY_CLASSES_(matPropertyVector3, matVector3)
MAT_PROPERTY_CLASSES_(matPropertyQuaternion, matQuaternion)
MAT_PROPERTY_CLASSES_(matPropertyColor, matColor,
                      // The colour rule of FromString, empty text included.
                      static matColor ParseColor(const char* text);)
MAT_PROPERTY_CLASSES_(matPropertyColorInt, matColorInt)
MAT_PROPERTY_CLASSES_(utlPropertyRect, utlRect)
MAT_PROPERTY_CLASSES_(utlPropertyPoint, utlPoint)
#undef MAT_PROPERTY_CLASSES_
