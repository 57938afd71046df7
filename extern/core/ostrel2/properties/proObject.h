#pragma once
// The root of every reflected object: an ordered list of properties (the
// class's declared ones, then dynamic ones added at run time), observers,
// child objects and stored values. Everything beyond the object's own members
// lives in a record created on first need, so a plain object costs one pointer.
#include "ostrel2/properties/proClassMacros.h"

#include <string>
#include <unordered_map>
#include <vector>

class proClass;
class proProperty;
class proValue;
class proObject;
class proObjectImpl;
class proObjectWriter;
class proObjectReader;

// Observer event codes.
enum proObjectEvent : int {
    proEventValueChanged = 0,
    proEventPropertyAdded = 1,
    proEventPropertyRemoved = 2,
    proEventPropertyRenamed = 3,
    proEventObjectDestroyed = 4,
    proEventChildrenSorted = 5,
};

class proObserver {
public:
    virtual ~proObserver() {}
    virtual void OnEvent(proObject* object, int cookie, int event, const char* name) = 0;
};

// Comparison of SortChildren: true when a must come after b.
class proChildSortFunctor {
public:
    virtual ~proChildSortFunctor() {}
    virtual bool Compare(proObject* owner, proProperty* a, proProperty* b) = 0;
};

class proChildSortByName : public proChildSortFunctor {
public:
    bool Compare(proObject* owner, proProperty* a, proProperty* b) override;
};

class proChildISortByName : public proChildSortFunctor {
public:
    bool Compare(proObject* owner, proProperty* a, proProperty* b) override;
};

class proObject {
public:
    proObject();
    virtual ~proObject();

    virtual void SetClass(proClass* cls);
    virtual void Write(proObjectWriter* writer);
    virtual void Read(proObjectReader* reader);
    virtual proObject* Clone();
    virtual void Assign(proObject* source);
    virtual int GetPropertyCount() const;
    virtual proProperty* GetPropertyAt(int index) const;
    virtual proProperty* FindProperty(const char* name) const;
    virtual void AddProperty(proProperty* property);
    // Adds a copy of a dynamic property of another object (CopyValue): added
    // nameless, then named. When a nameless property is already here the copy
    // is named first instead, so it is refused only when its own name is in
    // use. False when refused: the copy has been destroyed.
    bool AddCopiedProperty(proProperty* copy, const std::string& name);
    virtual bool RemoveProperty(proProperty* property);
    virtual void RemoveAllProperties();
    virtual void PropertyChanged(const char* name);
    virtual void PropertyRenamed(const char* first, const char* second);
    virtual void DetachObservers();
    // Answers the property count after the addition, or -1 when refused (no
    // child property can be made, or the name is already in use); a refused
    // child stays with the caller.
    virtual int AddChild(proObject* child, const char* name, bool reference);
    virtual bool RemoveChild(proObject* child);
    virtual void RemoveAllChildren();
    virtual proClass* GetClass() const;
    // The class object registered as "proObject".
    static proClass* StaticClass();
    virtual bool GetChildren(std::vector<proObject*>& list, bool recursive);
    virtual std::string DescribeProperties(const char* label);
    virtual void SortChildren(proChildSortFunctor& functor);
    virtual void AddObserver(proObserver* observer, int cookie);
    virtual void RemoveObserver(proObserver* observer, int cookie);
    virtual proValue* FindValue(const char* name) const;
    virtual void AddValue(proValue* value);
    virtual bool RemoveValue(const char* name);

    proObjectImpl* GetImpl();
    proObjectImpl* PeekImpl() const { return m_impl; }
    void NotifyObservers(int event, const char* name);
    void NotifyChildrenSorted();

    static std::string GetValue(const char* name, proObject* object);
    static void SetValue(const char* text, const char* name, proObject* object);

    bool RenameChild(proObject* child, const char* newName);

    // Add an Owner property of the type with its value to the object; none
    // when the object already has a property of that name.
    static proProperty* AddStringProperty(proObject* object, const char* name, const std::string& value);
    static proProperty* AddBoolProperty(proObject* object, const char* name, bool value);
    static proProperty* AddFloatProperty(proObject* object, const char* name, float value);
    static proProperty* AddUintProperty(proObject* object, const char* name, unsigned int value);
    static proProperty* AddIntProperty(proObject* object, const char* name, int value);

    proObject(const proObject&) = delete;
    proObject& operator=(const proObject&) = delete;

protected:
    proObjectImpl* m_impl;

private:
    static proClass* s_class;
};

// The per-object record.
class proObjectImpl {
public:
    explicit proObjectImpl(proClass* cls);
    ~proObjectImpl();

    int GetPropertyCount() const;
    proProperty* GetPropertyAt(int index) const;
    proProperty* FindProperty(const char* name) const;
    proValue* FindValue(const char* name) const;
    void AddValue(proValue* value);
    bool RemoveValue(const char* name);

    bool RemoveProperty(proProperty* property);
    void SortProperties(proObject* object, proChildSortFunctor& functor);
    void AddObserver(proObserver* observer, int cookie);
    void RemoveObserver(proObserver* observer, int cookie);

    int GetDynamicCount() const { return static_cast<int>(m_properties.size()); }
    proProperty* GetDynamicAt(int index) const;
    void AppendProperty(proProperty* property);
    // The dynamic property of exactly that name, or none.
    proProperty* FindDynamic(const char* name, size_t length) const;

    proClass* GetClass() const { return m_class; }
    void SetClass(proClass* cls) { m_class = cls; }

    struct ObserverEntry {
        proObserver* observer;
        int cookie;
    };
    std::vector<ObserverEntry>& Observers() { return m_observers; }
    void DestroyContents();

    // A listed entry's name changed from oldName to its present one.
    void Renamed(proProperty* property, const std::string& oldName);
    void Renamed(proValue* value, const std::string& oldName);

    // Lists this long and longer are searched by name through an index.
    static constexpr size_t kIndexFrom = 16;

private:
    // The first listed entry of each name, made once the list is long enough
    // and kept as entries come, go and change their names; dropped (made
    // again at the next search) where keeping it would take a walk: an entry
    // of a name listed twice going or moving.
    template <class E>
    struct NameIndex {
        std::unordered_map<std::string, E*> first;
        bool made = false;
        bool twice = false;  // some name is listed more than once
        E* Find(const std::vector<E*>& list, const char* name, size_t length);
        void Added(E* entry);
        void Removed(E* entry, const std::string& name);
        void Renamed(E* entry, const std::string& oldName);
        void Drop()
        {
            first.clear();
            made = false;
            twice = false;
        }
    };

    std::vector<ObserverEntry> m_observers;
    std::vector<proProperty*> m_properties;
    std::vector<proValue*> m_values;
    NameIndex<proProperty> m_propertyIndex;
    NameIndex<proValue> m_valueIndex;
    proClass* m_class;
};

// The abstract sink of proObject::Write.
class proObjectWriter : public proObject {
    PRO_DECLARE_CLASS()

    virtual void WriteObject(proObject* object) = 0;
    virtual bool CheckReference(proObject* object) = 0;
    virtual void BeginObject(const char* className, int version) = 0;
    virtual void PutPropValue(const char* name, proObject* value) = 0;
    virtual void PutPropValue(const char* name, unsigned int value) = 0;
    virtual void PutPropValue(const char* name, float value) = 0;
    virtual void PutPropValue(const char* name, const std::wstring& value) = 0;
    virtual void PutPropValue(const char* name, const std::string& value) = 0;
    virtual void PutPropValue(const char* name, bool value) = 0;
    virtual void PutPropValue(const char* name, int value) = 0;
    virtual void PutPropTyped(const char* name, const char* value, const char* typeName) = 0;
    virtual void EndObject() = 0;
};

// The abstract source of proObject::Read. A GetPropValue overload leaves the
// value untouched when nothing is stored under the name.
class proObjectReader : public proObject {
    PRO_DECLARE_CLASS()

    virtual proObject* ReadObject(bool& isReference) = 0;
    virtual proProperty* ReadDynamicProperty(proObject* owner) = 0;
    virtual int BeginObject(const char* className, int& version) = 0;
    virtual void GetPropValue(const char* name, proObject*& value, bool& isReference) = 0;
    virtual void GetPropValue(const char* name, unsigned int& value) = 0;
    virtual void GetPropValue(const char* name, float& value) = 0;
    virtual void GetPropValue(const char* name, std::wstring& value) = 0;
    virtual void GetPropValue(const char* name, std::string& value) = 0;
    virtual void GetPropValue(const char* name, bool& value) = 0;
    virtual void GetPropValue(const char* name, int& value) = 0;
    virtual int EndObject() { return 0; }
};
