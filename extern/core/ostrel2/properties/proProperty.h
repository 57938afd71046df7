#pragma once
// What every property does whatever its value type: names, data type, text
// form, stream form, annotations (dynamic properties of the property object)
// and display formats; and the value records that hold the values of dynamic
// (Owner-form) properties.
#include "ostrel2/properties/proClass.h"

#include <string>

enum proDataType : int {
    DT_int = 0,
    DT_uint = 1,
    DT_float = 2,
    DT_bool = 3,
    DT_string = 4,
    DT_object = 6,
    DT_enum = 7,
    DT_bitfield = 8,
    DT_custom = 10,
};

class proValue;

// Told by a listed property or value record whose name changes, so that
// the record listing it keeps its name index true.
void proNoteRenamed(proObjectImpl* listedIn, proProperty* property, const std::string& oldName);
void proNoteRenamed(proObjectImpl* listedIn, proValue* value, const std::string& oldName);

class proProperty : public proObject {
    PRO_DECLARE_CLASS()

public:
    proProperty();
    ~proProperty() override;

    using proObject::Read;
    using proObject::Write;

    virtual std::string ToString(proObject* owner) = 0;
    virtual void FromString(proObject* owner, const char* text) = 0;
    virtual int GetDataType() const = 0;
    virtual void SetName(const char* name) {}
    virtual void SetNative(bool flag) { m_native = flag; }
    virtual bool IsNative() const { return m_native; }
    virtual const std::string& GetName() const = 0;
    virtual void SetOwner(proObject* owner) {}
    // Declared properties: the class that declares them; Owner properties:
    // the object holding their value record, when set.
    virtual proObject* GetOwner() const = 0;
    virtual void CopyValue(proObject* source, proObject* destination) = 0;
    virtual void Write(proObjectWriter* writer, proObject* owner) = 0;
    virtual void Read(proObjectReader* reader, proObject* owner) = 0;
    virtual void SetAnnotations(const char* text);
    virtual std::string GetDisplayText(proObject* owner);
    virtual std::string GetDisplayInlineText(proObject* owner);
    virtual void AddAnnotation(const char* key, const char* value);

    bool IsReadonly();
    bool IsTransient();

    // The object record whose dynamic properties list this one, or none.
    proObjectImpl* GetListedIn() const { return m_listedIn; }
    void SetListedIn(proObjectImpl* impl) { m_listedIn = impl; }

private:
    std::string DisplayFormatted(const char* key, proObject* owner);

    bool m_native;
    proObjectImpl* m_listedIn = nullptr;
};

// A named value record of an object's value list.
class proValue {
public:
    explicit proValue(const char* name) : m_name(name ? name : "") {}
    virtual ~proValue() {}
    void SetName(const char* name)
    {
        const std::string old = m_name;
        m_name = name ? name : "";
        if (m_listedIn)
            proNoteRenamed(m_listedIn, this, old);
    }
    const std::string& GetName() const { return m_name; }
    // The object record whose value list holds this one, or none.
    proObjectImpl* GetListedIn() const { return m_listedIn; }
    void SetListedIn(proObjectImpl* impl) { m_listedIn = impl; }

private:
    std::string m_name;
    proObjectImpl* m_listedIn = nullptr;
};

template <class T>
class proValueTyped : public proValue {
public:
    explicit proValueTyped(const char* name) : proValue(name), m_value() {}
    proValueTyped(const char* name, const T& value) : proValue(name), m_value(value) {}
    const T& GetValue() const { return m_value; }
    void SetValue(const T& value) { m_value = value; }

private:
    T m_value;
};

// A child record: owns its object unless the reference flag is set.
template <>
class proValueTyped<proObject*> : public proValue {
public:
    explicit proValueTyped(const char* name) : proValue(name), m_value(nullptr), m_reference(false) {}
    proValueTyped(const char* name, proObject* value) : proValue(name), m_value(value), m_reference(false) {}
    proValueTyped(const char* name, proObject* value, bool reference)
        : proValue(name), m_value(value), m_reference(reference)
    {
    }
    ~proValueTyped() override
    {
        if (!m_reference)
            delete m_value;
    }
    proObject* GetValue() const { return m_value; }
    void SetValue(proObject* value) { m_value = value; }
    bool IsReference() const { return m_reference; }
    void SetReference(bool flag) { m_reference = flag; }

private:
    proObject* m_value;
    bool m_reference;
};

// Helpers of the generated declared-property classes (proDeclare.h).
// Attaches a declared property to its class (when registered) and sets the
// native flag; only the one static instance per property attaches, so
// instances made by the class factory never leave a dangling entry.
void proDeclareProperty(proProperty* property, proClass* ownerClass, bool declared);
// Hands the annotation text to the registry (declared instance only).
void proDeclareAnnotations(proProperty* property, const char* text, bool declared);
// The same for object properties, adding the "ObjectType" annotation.
void proDeclareObjectAnnotations(proProperty* property, const char* text, const char* objectClass,
                                 bool declared);
