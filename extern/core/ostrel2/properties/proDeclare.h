#pragma once
// Declared (Native) properties of compiled classes. Each expands, in one
// source file after the owner class's PRO_IMPLEMENT_CLASS, into a generated
// class Property_<Owner>_<Name>Ref derived from the Native class of its type,
// its registration and its one static instance. The generated classes hold
// only the accessors; everything else lives in the shared Native classes, so
// a declaration costs little to compile. The binding class's record is named
// after the binding, so that several declarations may share a line (one
// macro expanding into several).
//
//   PRO_PROPERTY(proTestClass, X, proPropertyIntNative, m_x, "NULL")
//   PRO_PROPERTY_ACCESSORS(proTestClass, Name, proPropertyStringNative, GetName, SetName, "NULL")
//   PRO_PROPERTY_ENUM(proTestClass, Number, m_number, "\"zero,0,one,1\"", "NULL")
//   PRO_PROPERTY_OBJECT(proTestClass, Object, m_object, proObject, "NULL")
#include "ostrel2/properties/proPropertyEnum.h"

#include <string>
#include <type_traits>

// GET is an expression of `o` (the owner, already cast to OWNER*); SET a
// statement using `o` and `v` (the new value). INIT runs after the native flag
// is set and before the annotations are queued; ANNOTATE queues them.
#define PRO_PROPERTY_CUSTOM_(OWNER, NAME, NATIVE, GET, SET, INIT, ANNOTATE)                        \
    static const std::string Property_##OWNER##_##NAME##Ref_name(#NAME);                           \
    class Property_##OWNER##_##NAME##Ref final : public NATIVE {                                   \
        PRO_DECLARE_CLASS()                                                                        \
        Property_##OWNER##_##NAME##Ref() : Property_##OWNER##_##NAME##Ref(false) {}                \
        explicit Property_##OWNER##_##NAME##Ref(bool declared)                                     \
        {                                                                                          \
            proDeclareProperty(this, OWNER::StaticClass(), declared);                              \
            INIT;                                                                                  \
            ANNOTATE;                                                                              \
        }                                                                                          \
        const std::string& GetName() const override { return Property_##OWNER##_##NAME##Ref_name; } \
        proObject* GetOwner() const override { return proClassRegistry::FindClass(#OWNER); }       \
        ValueType GetValue(proObject* owner) override                                              \
        {                                                                                          \
            OWNER* o = static_cast<OWNER*>(owner);                                                 \
            return static_cast<ValueType>(GET);                                                    \
        }                                                                                          \
        void SetValue(proObject* owner, ArgType v) override                                        \
        {                                                                                          \
            OWNER* o = static_cast<OWNER*>(owner);                                                 \
            SET;                                                                                   \
            owner->PropertyChanged(#NAME);                                                         \
        }                                                                                          \
    };                                                                                             \
    proClass* Property_##OWNER##_##NAME##Ref::s_class = nullptr;                                   \
    proClass* Property_##OWNER##_##NAME##Ref::StaticClass()                                        \
    {                                                                                              \
        if (!s_class)                                                                              \
            s_class = proRegisterNativeClass("Property_" #OWNER "_" #NAME "Ref", #NATIVE,          \
                                             proCreate<Property_##OWNER##_##NAME##Ref>);           \
        return s_class;                                                                            \
    }                                                                                              \
    proClass* Property_##OWNER##_##NAME##Ref::GetClass() const                                     \
    {                                                                                              \
        return m_impl ? m_impl->GetClass() : StaticClass();                                        \
    }                                                                                              \
    static Property_##OWNER##_##NAME##Ref Property_##OWNER##_##NAME##Ref_instance(true);           \
    static proClass* const Property_##OWNER##_##NAME##Ref_registration =                           \
        Property_##OWNER##_##NAME##Ref::StaticClass();

#define PRO_MEMBER_SET_(MEMBER) o->MEMBER = static_cast<std::remove_reference_t<decltype(o->MEMBER)>>(v)

// A member of the owner.
#define PRO_PROPERTY(OWNER, NAME, NATIVE, MEMBER, ANNOTATIONS)                                     \
    PRO_PROPERTY_CUSTOM_(OWNER, NAME, NATIVE, o->MEMBER, PRO_MEMBER_SET_(MEMBER), (void)0,         \
                         proDeclareAnnotations(this, ANNOTATIONS, declared))

// A getter and setter pair of the owner.
#define PRO_PROPERTY_ACCESSORS(OWNER, NAME, NATIVE, GETTER, SETTER, ANNOTATIONS)                   \
    PRO_PROPERTY_CUSTOM_(OWNER, NAME, NATIVE, o->GETTER(), o->SETTER(v), (void)0,                  \
                         proDeclareAnnotations(this, ANNOTATIONS, declared))

// An enumeration member with its "name,value,..." text; instances made by
// the class factory start with an empty table.
#define PRO_PROPERTY_ENUM(OWNER, NAME, MEMBER, VALUES, ANNOTATIONS)                                \
    PRO_PROPERTY_CUSTOM_(OWNER, NAME, proPropertyEnumNative, o->MEMBER, PRO_MEMBER_SET_(MEMBER),  \
                         if (declared) ParseEnumValues(VALUES),                                    \
                         proDeclareAnnotations(this, ANNOTATIONS, declared))

// An object member meant to hold an OBJECTCLASS (the "ObjectType" annotation;
// never checked).
#define PRO_PROPERTY_OBJECT(OWNER, NAME, MEMBER, OBJECTCLASS, ANNOTATIONS)                         \
    PRO_PROPERTY_CUSTOM_(OWNER, NAME, proPropertyObjectNative, o->MEMBER, PRO_MEMBER_SET_(MEMBER), \
                         (void)0, proDeclareObjectAnnotations(this, ANNOTATIONS, #OBJECTCLASS, declared))

// Fully custom accessors: GET an expression of o, SET a statement of o and v.
#define PRO_PROPERTY_EXPR(OWNER, NAME, NATIVE, GET, SET, ANNOTATIONS)                              \
    PRO_PROPERTY_CUSTOM_(OWNER, NAME, NATIVE, GET, SET, (void)0,                                   \
                         proDeclareAnnotations(this, ANNOTATIONS, declared))
