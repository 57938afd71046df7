/*
 * Gives each reflected class one static slot for its class object and the functions that reach it.
 * StaticClass fills the slot on its first call by handing the name, parent name and factory to
 * proRegisterNativeClass, and later calls return the slot. A static initialiser at the end of each
 * implement macro makes that call, so a class is registered even if nothing else asks for it.
 * GetClass asks m_impl when the object has one and otherwise answers StaticClass. Parents are
 * passed as text, so a child may register before its parent.
 */
#pragma once
// The class-registration macros of reflected classes. PRO_DECLARE_CLASS goes
// in the class body; PRO_IMPLEMENT_CLASS in one source file that includes
// "ostrel2/properties/proClass.h".

class proClass;
class proObject;

// Takes no arguments and hands over a new object that the caller owns. With a null factory,
// CreateInstance answers null.
typedef proObject* (*proFactory)();

// Creates, registers and links one compiled class; answers the class object
// for the class's static slot.
proClass* proRegisterNativeClass(const char* name, const char* parentName, proFactory factory);

// T is checked where the implement macro names proCreate<T>: there it must be complete,
// default-constructible and convertible to proObject*.
template <class T>
proObject* proCreate()
{
    // An operator new declared by T is used here. If it is noexcept and returns null, as
    // utlBlockAllocator's does when malloc fails, no constructor runs and the factory answers
    // null.
    return new T;
}

// Pasting with ## doesn't expand its operands, so the second macro exists to expand them first.
// With __COUNTER__ at 7 the result is proClassRegistration_7; pasted directly, each use would
// produce the same name and a second class in one file would not compile.
#define PRO_CONCAT2_(a, b) a##b
#define PRO_CONCAT_(a, b) PRO_CONCAT2_(a, b)

// Inside a reflected class's body.
#define PRO_DECLARE_CLASS()                                                                        \
public:                                                                                            \
    static proClass* StaticClass();                                                                \
    proClass* GetClass() const override;                                                           \
                                                                                                   \
private:                                                                                           \
    static proClass* s_class;                                                                      \
                                                                                                   \
public:

// In one source file. FACTORY is proCreate<C> or nullptr for abstract
// classes. The static slot fills on first use, so registration never depends
// on the order of static initialisation across files.
#define PRO_IMPLEMENT_CLASS_NAMED(C, NAME, PARENT, FACTORY)                                        \
    proClass* C::s_class = nullptr;                                                                \
    proClass* C::StaticClass()                                                                     \
    {                                                                                              \
        if (!s_class)                                                                              \
            s_class = proRegisterNativeClass(NAME, PARENT, FACTORY);                               \
        return s_class;                                                                            \
    }                                                                                              \
    proClass* C::GetClass() const                                                                  \
    {                                                                                              \
        return m_impl ? m_impl->GetClass() : StaticClass();                                        \
    }                                                                                              \
    static proClass* const PRO_CONCAT_(proClassRegistration_, __COUNTER__) = C::StaticClass();

// The name is C exactly as written, and FindClass and child classes must use that text. A class
// registered under another spelling takes a form with an explicit name: proAdapter<matVector3> is
// registered as "proAdapter<matVector>", which is what matVectorAdapter gives as its parent.
#define PRO_IMPLEMENT_CLASS(C, PARENT, FACTORY) PRO_IMPLEMENT_CLASS_NAMED(C, #C, PARENT, FACTORY)

// The same for one instance of a class template, named explicitly:
// PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<proNonObject>, "proAdapter<proNonObject>", ...).
#define PRO_IMPLEMENT_CLASS_SPECIALIZATION(C, NAME, PARENT, FACTORY)                               \
    template <>                                                                                    \
    proClass* C::s_class = nullptr;                                                                \
    template <>                                                                                    \
    proClass* C::StaticClass()                                                                     \
    {                                                                                              \
        if (!s_class)                                                                              \
            s_class = proRegisterNativeClass(NAME, PARENT, FACTORY);                               \
        return s_class;                                                                            \
    }                                                                                              \
    template <>                                                                                    \
    proClass* C::GetClass() const                                                                  \
    {                                                                                              \
        return this->m_impl ? this->m_impl->GetClass() : StaticClass();                            \
    }                                                                                              \
    static proClass* const PRO_CONCAT_(proClassRegistration_, __COUNTER__) = C::StaticClass();
