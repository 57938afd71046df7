/*
 * Gives values of different types one interface for reading, setting, streaming, copying and
 * annotating. The typed base builds Read, Write and CopyValue on the virtual GetValue and
 * SetValue, so a derived form mainly has to supply storage and text conversion. An Owner property
 * finds its record by name on each access, falls back to the default when there is none, creates
 * the record on the first SetValue and then notifies the object passed in. The name is the sole
 * link between property and record, so the two must be renamed together.
 */
#pragma once
// The scalar properties: a typed base per value type (default value, typed
// annotations, stream form), its Native form (the value is a member of the
// owner) and its Owner form (a dynamic property whose value lives in a named
// record of an object's value list).
#include "ostrel2/properties/proProperty.h"

#include <string>

// Lets the typed base's Read make the same call for each value type. For an object pointer the
// plain overload below wins over this template.
template <class T>
inline void proGetPropValue(proObjectReader* reader, const char* name, T& value)
{
    reader->GetPropValue(name, value);
}

inline void proGetPropValue(proObjectReader* reader, const char* name, proObject*& value)
{
    // The reader's call for objects takes this extra flag; it is dropped here, so a class that
    // needs it has to override Read.
    bool reference = false;
    reader->GetPropValue(name, value, reference);
}

// The typed base shared by every value type.
template <class T, class Arg>
class proPropertyTyped : public proProperty {
public:
    using ValueType = T;
    using ArgType = Arg;

    // Value-initialised, so the default starts as 0, false, null or an empty string rather than an
    // indeterminate value.
    proPropertyTyped() : m_default() {}

    virtual T GetValue(proObject* owner) = 0;
    // Arg equals T for numbers, bools and pointers, and is a const reference for strings, which
    // saves a copy per call.
    virtual void SetValue(proObject* owner, Arg value) = 0;
    // Existing records stay as they are and no observer is told. An Owner property without a
    // record shows the new default at the next read.
    virtual void SetDefaultValue(Arg value) { m_default = value; }
    virtual T GetDefaultValue() { return m_default; }

    void CopyValue(proObject* source, proObject* destination) override
    {
        // A plain copy of the value. For object pointers this would share the object whoever owns
        // it, so the object forms override it.
        SetValue(destination, GetValue(source));
    }
    void Write(proObjectWriter* writer, proObject* owner) override
    {
        // The cast selects the writer's overload by argument type. With strings it binds a
        // reference to the temporary from GetValue, which lives until the call ends.
        writer->PutPropValue(GetName().c_str(), static_cast<Arg>(GetValue(owner)));
    }
    void Read(proObjectReader* reader, proObject* owner) override
    {
        // Starting from the default means that it is what gets stored when the reader leaves the
        // value alone.
        T value = GetDefaultValue();
        proGetPropValue(reader, GetName().c_str(), value);
        SetValue(owner, value);
    }

protected:
    // Kept in the property itself, so it is shared by all objects the property serves.
    T m_default;
};

// Keeps each including source from instantiating these again; the matching definitions are in the
// scalar source file.
extern template class proPropertyTyped<int, int>;
extern template class proPropertyTyped<unsigned int, unsigned int>;
extern template class proPropertyTyped<float, float>;
extern template class proPropertyTyped<bool, bool>;
extern template class proPropertyTyped<std::string, const std::string&>;
extern template class proPropertyTyped<std::wstring, const std::wstring&>;

// Declares a typed base. AddAnnotation is written out per type in the source file, because types
// differ in the keys they understand.
#define PRO_SCALAR_BASE_(NAME, T, ARG)                                                             \
    class NAME : public proPropertyTyped<T, ARG> {                                                 \
        PRO_DECLARE_CLASS()                                                                        \
        void AddAnnotation(const char* key, const char* value) override;                           \
    };

PRO_SCALAR_BASE_(proPropertyInt, int, int)
PRO_SCALAR_BASE_(proPropertyUint, unsigned int, unsigned int)
PRO_SCALAR_BASE_(proPropertyFloat, float, float)
PRO_SCALAR_BASE_(proPropertyBool, bool, bool)
PRO_SCALAR_BASE_(proPropertyString, std::string, const std::string&)
PRO_SCALAR_BASE_(proPropertyWstring, std::wstring, const std::wstring&)
#undef PRO_SCALAR_BASE_

#define PRO_SCALAR_NATIVE_(NAME, BASE)                                                             \
    class NAME : public BASE {                                                                     \
        PRO_DECLARE_CLASS()                                                                        \
        std::string ToString(proObject* owner) override;                                           \
        void FromString(proObject* owner, const char* text) override;                              \
        int GetDataType() const override;                                                          \
        void CopyValue(proObject* source, proObject* destination) override                         \
        {                                                                                          \
            SetValue(destination, GetValue(source));                                               \
        }                                                                                          \
    };

PRO_SCALAR_NATIVE_(proPropertyIntNative, proPropertyInt)
PRO_SCALAR_NATIVE_(proPropertyUintNative, proPropertyUint)
PRO_SCALAR_NATIVE_(proPropertyFloatNative, proPropertyFloat)
PRO_SCALAR_NATIVE_(proPropertyBoolNative, proPropertyBool)
PRO_SCALAR_NATIVE_(proPropertyStringNative, proPropertyString)
PRO_SCALAR_NATIVE_(proPropertyWstringNative, proPropertyWstring)
#undef PRO_SCALAR_NATIVE_

// The Owner form: T the stored type, Arg the argument type of SetValue, Base
// the typed base. The holder of the value record is the owner object when one
// is set, else the object passed in.
template <class T, class Arg, class Base>
class proPropertyOwner : public Base {
public:
    // Changes the property's name but not its value record; use Rename when a record has to
    // follow. The list holding the property is told after the change and receives the old name,
    // which is why that is copied first.
    void SetName(const char* name) override
    {
        const std::string old = m_name;
        m_name = name ? name : "";
        if (proObjectImpl* listedIn = this->GetListedIn())
            proNoteRenamed(listedIn, this, old);
    }
    const std::string& GetName() const override { return m_name; }
    // The pointer is kept but not owned. Once set, it decides where the record is looked up,
    // whatever object is passed to the accessors.
    void SetOwner(proObject* owner) override { m_owner = owner; }
    proObject* GetOwner() const override { return m_owner; }

    T GetValue(proObject* owner) override
    {
        // A missing record and a record of another type both lead to the default.
        if (proValueTyped<T>* record = FindRecord(owner))
            return record->GetValue();
        return this->GetDefaultValue();
    }

    void SetValue(proObject* owner, Arg value) override
    {
        proObject* holder = Holder(owner);
        if (!holder)
            return;
        proValue* found = holder->FindValue(m_name.c_str());
        if (found) {
            // A record of another type under this name is left alone.
            if (auto* record = dynamic_cast<proValueTyped<T>*>(found))
                record->SetValue(value);
        } else {
            // The record is made by the first set, so its presence tells a value that was set from
            // a default; CopyValue relies on this.
            holder->AddValue(new proValueTyped<T>(m_name.c_str(), value));
        }
        // The notice goes to the object passed in, not to the holder. With a null owner and a
        // holder from SetOwner, the value is stored without any notice.
        if (owner)
            owner->PropertyChanged(m_name.c_str());
    }

    // Renames the record found under the old name (when an object is given),
    // then the property.
    virtual void Rename(const char* name, proObject* object)
    {
        // The record has to be found while m_name still holds the old name. If the property were
        // renamed first, the lookup would miss the record and GetValue would fall back to the
        // default.
        if (object) {
            if (proObject* holder = Holder(object))
                if (proValue* record = holder->FindValue(m_name.c_str()))
                    record->SetName(name);
        }
        SetName(name);
    }

    void CopyValue(proObject* source, proObject* destination) override
    {
        proClass* cls = this->GetClass();
        proObject* made = cls ? cls->CreateInstance() : nullptr;
        // GetClass is asked at run time, so the copy has the concrete class of this property. An
        // instance that is not of this owner form is deleted again.
        auto* copy = dynamic_cast<proPropertyOwner*>(made);
        if (!copy) {
            delete made;
            return;
        }
        // Observers see the nameless addition, then the value change.
        if (!destination->AddCopiedProperty(copy, m_name))
            return;
        // A source that has no record leaves the copy without one too, so the copy reads its own
        // default.
        if (FindRecord(source))
            copy->SetValue(destination, GetValue(source));
    }

protected:
    // With an owner set, a record is found there even if another object is passed; without one,
    // each object passed holds its own record.
    proObject* Holder(proObject* object) const { return m_owner ? m_owner : object; }
    proValueTyped<T>* FindRecord(proObject* object) const
    {
        proObject* holder = Holder(object);
        if (!holder)
            return nullptr;
        // The cast turns both a null result and a record of another type into null.
        return dynamic_cast<proValueTyped<T>*>(holder->FindValue(m_name.c_str()));
    }

    // Both the property's name and the key of its value record.
    std::string m_name;
    // Null means that the record lives in whatever object is passed to the accessors.
    proObject* m_owner = nullptr;
};

extern template class proPropertyOwner<int, int, proPropertyInt>;
extern template class proPropertyOwner<unsigned int, unsigned int, proPropertyUint>;
extern template class proPropertyOwner<float, float, proPropertyFloat>;
extern template class proPropertyOwner<bool, bool, proPropertyBool>;
extern template class proPropertyOwner<std::string, const std::string&, proPropertyString>;
extern template class proPropertyOwner<std::wstring, const std::wstring&, proPropertyWstring>;

// Declares an Owner form. Storage, renaming and copying come from the template, so the text forms
// and the type code are all that the class adds.
#define PRO_SCALAR_OWNER_(NAME, T, ARG, BASE)                                                      \
    class NAME : public proPropertyOwner<T, ARG, BASE> {                                           \
        PRO_DECLARE_CLASS()                                                                        \
        std::string ToString(proObject* owner) override;                                           \
        void FromString(proObject* owner, const char* text) override;                              \
        int GetDataType() const override;                                                          \
    };

PRO_SCALAR_OWNER_(proPropertyIntOwner, int, int, proPropertyInt)
PRO_SCALAR_OWNER_(proPropertyUintOwner, unsigned int, unsigned int, proPropertyUint)
PRO_SCALAR_OWNER_(proPropertyFloatOwner, float, float, proPropertyFloat)
PRO_SCALAR_OWNER_(proPropertyBoolOwner, bool, bool, proPropertyBool)
PRO_SCALAR_OWNER_(proPropertyStringOwner, std::string, const std::string&, proPropertyString)
PRO_SCALAR_OWNER_(proPropertyWstringOwner, std::wstring, const std::wstring&, proPropertyWstring)
#undef PRO_SCALAR_OWNER_

// The "Default" annotation: a Native property whose owner object is the
// annotated property; it reads and writes that property's default value.
template <class Native, class T, class Arg>
class proDefaultAnnotation : public Native {
public:
    proDefaultAnnotation() { this->SetNative(true); }
    const std::string& GetName() const override;
    // No owner is kept, since the annotated property arrives as the owner argument of each call.
    proObject* GetOwner() const override { return nullptr; }
    T GetValue(proObject* owner) override
    {
        // The annotated property is itself an object, hence the cast. A null owner or a property
        // of another value type yields a value-initialised T.
        auto* annotated = dynamic_cast<proPropertyTyped<T, Arg>*>(owner);
        return annotated ? annotated->GetDefaultValue() : T();
    }
    void SetValue(proObject* owner, Arg value) override
    {
        auto* annotated = dynamic_cast<proPropertyTyped<T, Arg>*>(owner);
        if (!annotated)
            return;
        annotated->SetDefaultValue(value);
        // Observers of the annotated property get the notice, under the annotation's name. Calling
        // SetDefaultValue directly, as AddDefault does, sends none.
        annotated->PropertyChanged("Default");
    }
};

// GetName hands out a reference, so the string behind it must outlive the call.
const std::string& proDefaultAnnotationName();

template <class Native, class T, class Arg>
const std::string& proDefaultAnnotation<Native, T, Arg>::GetName() const
{
    return proDefaultAnnotationName();
}

// The bool reading of annotation and property texts: the first four
// characters equal "true" ignoring case.
bool proTextIsTrue(const char* text);
