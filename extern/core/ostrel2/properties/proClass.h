#pragma once
// Class objects and the process-wide class registry. Static initialisers
// register every reflected class by name and queue its parent link;
// proClassRegistry::Initialize resolves the links and applies the queued class
// attributes and property annotations once at start-up.
#include "ostrel2/properties/proObject.h"

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class proClassInfo;


class proClass : public proObject {
    PRO_DECLARE_CLASS()

    proClass();
    explicit proClass(const char* name);
    ~proClass() override;

    int GetPropertyCount() const override = 0;
    proProperty* GetPropertyAt(int index) const override = 0;
    proProperty* FindProperty(const char* name) const override = 0;

    virtual proObject* CreateInstance() = 0;
    virtual bool Instanceof(const proClass* cls) const;
    // Appends a declared property (not owned).
    void AddProperty(proProperty* property) override = 0;
    virtual const std::string& GetName() const { return m_name; }
    virtual proClass* GetParent() const { return m_parent; }
    virtual int AssignObject(proObject* source, proObject* destination) = 0;
    virtual void SetName(const char* name);
    virtual bool IsNative() const = 0;

    proClassInfo* GetClassInfo() const { return m_info; }
    void SetAttributes(const char* text);
    void SetParent(proClass* parent);

protected:
    std::string m_name;
    proClass* m_parent;
    proClassInfo* m_info;
};

// The descriptor of a compiled class.
class proClassNative : public proClass {
    PRO_DECLARE_CLASS()

    proClassNative();
    proClassNative(const char* name, proFactory factory);

    int GetPropertyCount() const override;
    proProperty* GetPropertyAt(int index) const override;
    proProperty* FindProperty(const char* name) const override;
    proObject* CreateInstance() override;
    void AddProperty(proProperty* property) override;
    int AssignObject(proObject* source, proObject* destination) override;
    bool IsNative() const override { return true; }

    const std::vector<proProperty*>& GetDeclaredProperties() const { return m_declared; }

private:
    void Refresh() const;
    void Rebuild() const;

    std::vector<proProperty*> m_declared;
    proFactory m_factory;
    // Flattened views of the chain, rebuilt when any class or parent link
    // changes: index order (root first) and name-lookup order (own first).
    struct LookupEntry {
        const std::string* name;
        proProperty* property;
    };
    mutable std::vector<proProperty*> m_indexOrder;
    mutable std::vector<LookupEntry> m_lookupOrder;
    mutable unsigned m_generation;
};

// Holds a class's attributes as string properties.
class proClassInfo : public proObject {
    PRO_DECLARE_CLASS()
};

class proClassRegistry {
public:
    static proClassRegistry& Instance();

    // Enters the class under its name; a second class of a name in use is
    // refused with a report and answers false (the earlier class stays, since
    // static slots and instances refer to it).
    static bool RegisterClass(proClass* cls);
    static void RegisterParent(const char* parentName, const char* className);
    static void RegisterClassAttributes(const char* className, const char* text);
    static void SetPropertyAnnotations(proProperty* property, const char* text);
    static void Initialize();
    static proClass* FindClass(const char* name);
    // FindClass through a cache of the caller's, safe to call from several
    // threads at once; a class not registered yet is looked up again later.
    static proClass* FindClassCached(std::atomic<proClass*>& cache, const char* name);
    static proObject* CreateInstance(const char* name);
    static void GetSubclasses(std::vector<proClass*>& list, proClass* cls, bool recursive);
    static bool IsInitialized();
    static void SetInitialized(bool flag);

    // Drops a queued annotation text of a property being destroyed.
    static void ForgetProperty(proProperty* property);
    // Bumped whenever a class's declared properties or parent change.
    static unsigned Generation() { return s_generation; }
    static void Touch() { ++s_generation; }

    proClassRegistry();
    ~proClassRegistry();

private:
    static unsigned s_generation;

    std::map<std::string, proClass*, std::less<>> m_classes;
    std::map<std::string, std::string, std::less<>> m_parents;
    bool m_initialized;
    std::map<std::string, std::string, std::less<>> m_attributes;
    std::map<proProperty*, std::string> m_annotations;
};

inline void proClassNative::Refresh() const
{
    if (m_generation != proClassRegistry::Generation())
        Rebuild();
}

bool proIsInstanceOf(proClass* cls, const char* name);


