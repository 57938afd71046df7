// Class objects and the class registry.
#include "ostrel2/properties/proClass.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "ostrel2/properties/utlTokenizer.h"

#include <cstring>

namespace
{

const char kRegistrySource[] = "properties/proClassRegistry";

// False before the registry is built and after it is gone, so late static
// destructors never reach a destroyed registry.
bool g_registryAlive = false;

} // namespace

PRO_IMPLEMENT_CLASS(proClass, "proObject", nullptr)
PRO_IMPLEMENT_CLASS(proClassNative, "proClass", proCreate<proClassNative>)
PRO_IMPLEMENT_CLASS(proClassInfo, "proObject", nullptr)

// ---------------------------------------------------------------- proClass

proClass::proClass() : proClass("") {}

// A null name is stored as an empty string. The class owns its proClassInfo from birth, so
// SetAttributes and GetClassInfo need no null check.
proClass::proClass(const char* name) : m_name(name ? name : ""), m_parent(nullptr), m_info(new proClassInfo) {}

// Deletes only the attribute holder. The parent and the declared properties belong to others and
// are left alone.
proClass::~proClass()
{
    delete m_info;
    m_info = nullptr;
}

// A class counts as an instance of itself. The walk compares pointers, not names, and needs a
// chain that ends in a null parent. For matVectorAdapter asked about proAdapterShared it passes
// matVectorAdapter, then proAdapter<matVector>, and matches on the third step. Before Initialize
// has linked the parents, a class matches only itself.
bool proClass::Instanceof(const proClass* cls) const
{
    if (!cls)
        return false;
    for (const proClass* walk = this; walk; walk = walk->GetParent())
        if (walk == cls)
            return true;
    return false;
}

// The registry keeps its own copy of the name as its key, so a class renamed after registration is
// still found under the old name.
void proClass::SetName(const char* name)
{
    m_name = name ? name : "";
}

void proClass::SetParent(proClass* parent)
{
    m_parent = parent;
    // Descendants have this class's inherited properties flattened into their own tables, so the
    // change must make them stale too, not just this class.
    proClassRegistry::Touch();
}

// Entries are separated by "|" and split at their first "=". "A|B=2|C=x=y" gives A the value
// "true", B the value "2" and C the value "x=y". A null text changes nothing.
void proClass::SetAttributes(const char* text)
{
    if (!text)
        return;
    utlTokenizer tokenizer;
    tokenizer.SetSeparators("|");
    tokenizer.Tokenize(text);
    while (const std::string* entry = tokenizer.GetNextToken()) {
        std::string key = *entry;
        std::string value = "true";
        size_t equals = entry->find('=');
        if (equals != std::string::npos) {
            key = entry->substr(0, equals);
            value = entry->substr(equals + 1);
        }
        // The last entry of a key wins, whether the earlier one came from the same text or from a
        // previous call. The old one is removed first so that the lookup below can't find it.
        if (proProperty* existing = m_info->FindProperty(key.c_str())) {
            COR_REPORT_AT("properties/proClass", 102, corLevelWarning, "Duplicate class attribute %s for %s",
                          key.c_str(), m_name.c_str());
            m_info->RemoveProperty(existing);
        }
        // Named before it is added, because the check below searches by name, and given its value
        // only after that search has returned this very pointer.
        auto* attribute = new proPropertyStringOwner;
        attribute->SetName(key.c_str());
        m_info->AddProperty(attribute);
        // AddProperty may have refused (and destroyed) it.
        if (m_info->FindProperty(key.c_str()) == attribute)
            attribute->SetValue(m_info, value);
    }
}

// ---------------------------------------------------------------- proClassNative

proClassNative::proClassNative() : proClassNative("", nullptr) {}

proClassNative::proClassNative(const char* name, proFactory factory)
    : proClass(name), m_factory(factory), m_generation(0)
{
}

// Flattens the parent chain into two tables. If a parent declares P and Q and its child declares P
// and R, the index order is P, Q, P, R with the parent's first, so inherited indices match the
// parent's own. The lookup order is P, R, P, Q with the child's first, so a search for P finds the
// child's. Both P entries stay and are counted.
void proClassNative::Rebuild() const
{
    // Read before the walk and stored after it: a Touch that comes in between leaves m_generation
    // behind, and the next Refresh builds again.
    unsigned generation = proClassRegistry::Generation();
    m_indexOrder.clear();
    m_lookupOrder.clear();
    // Guards against a parent loop made by hand.
    std::vector<const proClassNative*> chain;
    // For a loop such as A, B, A the chain becomes A, B and stops at the repeat. The size limit
    // bounds the walk as well.
    for (const proClass* walk = this; walk && chain.size() < 1024; walk = walk->GetParent()) {
        auto* native = dynamic_cast<const proClassNative*>(walk);
        // Another kind of class has no m_declared to read. The chain ends there, and properties
        // declared further up are left out.
        if (!native)
            break;
        bool seen = false;
        for (const proClassNative* c : chain)
            seen = seen || c == native;
        if (seen)
            break;
        chain.push_back(native);
    }
    // Each entry keeps the address of the property's name, not a copy, so the property must
    // outlive the table.
    for (const proClassNative* c : chain)
        for (proProperty* property : c->m_declared)
            m_lookupOrder.push_back({&property->GetName(), property});
    // The test runs before the decrement takes effect, so the unsigned index visits 2, 1, 0 for
    // three classes and never wraps inside the body.
    for (size_t i = chain.size(); i-- > 0;)
        for (proProperty* property : chain[i]->m_declared)
            m_indexOrder.push_back(property);
    m_generation = generation;
}

// Counts inherited properties too. The count and the indices hold only until a class or parent
// link changes.
int proClassNative::GetPropertyCount() const
{
    Refresh();
    return static_cast<int>(m_indexOrder.size());
}

proProperty* proClassNative::GetPropertyAt(int index) const
{
    Refresh();
    if (index < 0 || static_cast<size_t>(index) >= m_indexOrder.size())
        return nullptr;
    return m_indexOrder[static_cast<size_t>(index)];
}

proProperty* proClassNative::FindProperty(const char* name) const
{
    if (!name)
        return nullptr;
    Refresh();
    size_t length = strlen(name);
    char first = name[0];
    for (const LookupEntry& entry : m_lookupOrder) {
        const std::string& candidate = *entry.name;
        // Length and first character reject mismatches cheaply before memcmp. The match is exact
        // and case-sensitive, and the first hit is the one nearest to this class.
        if (candidate.size() == length && (length == 0 || candidate[0] == first) &&
            memcmp(candidate.data(), name, length) == 0)
            return entry.property;
    }
    return nullptr;
}

proObject* proClassNative::CreateInstance()
{
    return m_factory ? m_factory() : nullptr;
}

// Of two properties with one name in the same class, FindProperty returns the one added first,
// though both keep an index. Touch makes the tables of this class and its descendants stale.
void proClassNative::AddProperty(proProperty* property)
{
    if (!property)
        return;
    m_declared.push_back(property);
    proClassRegistry::Touch();
}

// Copies this class's properties, inherited ones included, and answers 0, or -1 when the types
// don't fit or an object is null. The destination must carry exactly this class's name, while the
// source may be of a derived class; what the derived class adds is not copied.
int proClassNative::AssignObject(proObject* source, proObject* destination)
{
    proClass* destinationClass = destination ? destination->GetClass() : nullptr;
    proClass* sourceClass = source ? source->GetClass() : nullptr;
    // The source is read through this class's Native accessors, so it must be
    // of this class too (or derived from it).
    if (!destinationClass || destinationClass->GetName() != m_name || !sourceClass ||
        !sourceClass->Instanceof(this)) {
        COR_REPORT_AT("properties/proClassNative", 122, corLevelError, "attempt to assign disparate types");
        return -1;
    }
    for (int i = 0; i < GetPropertyCount(); ++i)
        if (proProperty* property = GetPropertyAt(i))
            property->CopyValue(source, destination);
    return 0;
}

// ---------------------------------------------------------------- registry

proClassRegistry::proClassRegistry() : m_initialized(false)
{
    g_registryAlive = true;
}

proClassRegistry::~proClassRegistry()
{
    // Cleared first, so that ForgetProperty calls made while the classes are being deleted return
    // at once.
    g_registryAlive = false;
    std::map<std::string, proClass*, std::less<>> classes;
    // Emptying the map before deleting means that a lookup during teardown finds nothing instead
    // of a deleted class.
    classes.swap(m_classes);
    for (auto& entry : classes)
        delete entry.second;
    m_parents.clear();
    m_attributes.clear();
    m_annotations.clear();
}

// Built by the first static initialiser that needs it, whichever file that is in. Statics
// completed earlier are destroyed after it, which is why g_registryAlive exists.
proClassRegistry& proClassRegistry::Instance()
{
    static proClassRegistry registry;
    return registry;
}

// Set before any dynamic initialiser runs, so registrations can count from it. It starts above the
// 0 of a new proClassNative, which makes the first Refresh build the tables.
unsigned proClassRegistry::s_generation = 1;

// On true the registry owns the class and deletes it in its destructor. Registering the same
// object again is accepted silently.
bool proClassRegistry::RegisterClass(proClass* cls)
{
    if (!cls)
        return false;
    proClassRegistry& registry = Instance();
    auto found = registry.m_classes.find(cls->GetName());
    if (found != registry.m_classes.end()) {
        if (found->second != cls)
            COR_REPORT_AT(kRegistrySource, 60, corLevelError, "Class %s already registered - second class ignored.",
                          cls->GetName().c_str());
        return found->second == cls;
    }
    registry.m_classes.emplace(cls->GetName(), cls);
    Touch();
    return true;
}

// Until Initialize has run, the parent may not be registered yet, so the link is queued by name;
// afterwards it is made at once. A missing class on either side is reported, except for proObject,
// the root.
void proClassRegistry::RegisterParent(const char* parentName, const char* className)
{
    proClassRegistry& registry = Instance();
    std::string parent = parentName ? parentName : "";
    std::string name = className ? className : "";
    if (!registry.m_initialized) {
        registry.m_parents[name] = parent;
        return;
    }
    proClass* cls = FindClass(name.c_str());
    proClass* parentClass = FindClass(parent.c_str());
    if (cls && parentClass) {
        cls->SetParent(parentClass);
    } else if (name != "proObject") {
        COR_REPORT_AT(kRegistrySource, 81, corLevelError, "Error initializing class: %s/%s", name.c_str(),
                      parent.c_str());
    }
}

void proClassRegistry::RegisterClassAttributes(const char* className, const char* text)
{
    Instance().m_attributes[className ? className : ""] = text ? text : "";
}

// The queue is keyed by the property's address, so a property destroyed before Initialize must be
// taken out through ForgetProperty, or Initialize would call into freed memory.
void proClassRegistry::SetPropertyAnnotations(proProperty* property, const char* text)
{
    if (!property)
        return;
    proClassRegistry& registry = Instance();
    if (registry.m_initialized)
        property->SetAnnotations(text);
    else
        registry.m_annotations[property] = text ? text : "";
}

void proClassRegistry::ForgetProperty(proProperty* property)
{
    // Must come before Instance(), which would otherwise build the registry or return a destroyed
    // one.
    if (!g_registryAlive)
        return;
    proClassRegistry& registry = Instance();
    if (!registry.m_annotations.empty())
        registry.m_annotations.erase(property);
}

void proClassRegistry::Initialize()
{
    proClassRegistry& registry = Instance();
    if (registry.m_initialized)
        return;
    // Links go by name and only set pointers, so the order of the classes doesn't matter.
    for (auto& link : registry.m_parents) {
        proClass* cls = FindClass(link.first.c_str());
        proClass* parent = FindClass(link.second.c_str());
        if (cls && parent) {
            cls->SetParent(parent);
        } else if (link.first != "proObject") {
            COR_REPORT_AT(kRegistrySource, 118, corLevelError, "Error initializing class: %s/%s",
                          link.first.c_str(), link.second.c_str());
        }
    }
    for (auto& attributes : registry.m_attributes)
        if (proClass* cls = FindClass(attributes.first.c_str()))
            cls->SetAttributes(attributes.second.c_str());
    registry.m_attributes.clear();
    // Applying an annotation may create properties; work on a detached queue.
    std::map<proProperty*, std::string> annotations;
    annotations.swap(registry.m_annotations);
    for (auto& entry : annotations)
        entry.first->SetAnnotations(entry.second.c_str());
    // From here on RegisterParent and SetPropertyAnnotations act immediately instead of queueing.
    registry.m_initialized = true;
    registry.m_parents.clear();
    registry.m_annotations.clear();
    // Build every class's lookup tables now, while one thread runs, so that
    // later lookups from any thread only read them.
    for (auto& entry : registry.m_classes)
        entry.second->GetPropertyCount();
}

proClass* proClassRegistry::FindClass(const char* name)
{
    if (!name)
        return nullptr;
    proClassRegistry& registry = Instance();
    auto found = registry.m_classes.find(std::string_view(name));
    return found == registry.m_classes.end() ? nullptr : found->second;
}

proClass* proClassRegistry::FindClassCached(std::atomic<proClass*>& cache, const char* name)
{
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished class object. Threads that miss together store the same pointer.
    proClass* cls = cache.load(std::memory_order_acquire);
    if (!cls) {
        cls = FindClass(name);
        if (cls)
            cache.store(cls, std::memory_order_release);
    }
    return cls;
}

// Null means either an unknown name or a class without a factory.
proObject* proClassRegistry::CreateInstance(const char* name)
{
    proClass* cls = FindClass(name);
    return cls ? cls->CreateInstance() : nullptr;
}

// Appends to the list without clearing it, in order of registered name, and leaves out cls itself.
// A null cls lists the classes without a parent, but only when not recursive.
void proClassRegistry::GetSubclasses(std::vector<proClass*>& list, proClass* cls, bool recursive)
{
    if (recursive && !cls)
        return;
    for (auto& entry : Instance().m_classes) {
        proClass* candidate = entry.second;
        if (candidate->GetParent() == cls) {
            list.push_back(candidate);
        } else if (recursive && candidate->GetParent() && candidate->GetParent()->Instanceof(cls)) {
            list.push_back(candidate);
        }
    }
}

bool proClassRegistry::IsInitialized()
{
    return Instance().m_initialized;
}

// Changes only the flag. False sends new links and annotations back to the queues and lets
// Initialize run again; true applies nothing that is already queued.
void proClassRegistry::SetInitialized(bool flag)
{
    Instance().m_initialized = flag;
}

// An unknown name or a null class answers false.
bool proIsInstanceOf(proClass* cls, const char* name)
{
    proClass* other = proClassRegistry::FindClass(name);
    return cls && other && cls->Instanceof(other);
}

// The new class object is returned even when its name is taken. The parent link is then skipped,
// because it goes by name and would re-parent the class registered first.
proClass* proRegisterNativeClass(const char* name, const char* parentName, proFactory factory)
{
    auto* cls = new proClassNative(name, factory);
    // A refused namesake stays alive in its static slot: nothing may dangle.
    if (proClassRegistry::RegisterClass(cls))
        proClassRegistry::RegisterParent(parentName, name);
    return cls;
}
