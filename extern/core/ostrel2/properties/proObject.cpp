// The reflected object, its record, children, observers and the object
// writer and reader interfaces.
#include "ostrel2/properties/proObject.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proDeclare.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace
{

const char kObjectSource[] = "properties/proObject";
const char kImplSource[] = "properties/proObjectImpl";

// Process-wide counter of generated child names.
int g_childCounter = 0;

bool NameIs(const std::string& name, const char* text, size_t length)
{
    // The sizes are compared first, so memcmp stays within both texts.
    return name.size() == length && memcmp(name.data(), text, length) == 0;
}

proClass* ObjectOwnerClass()
{
    static std::atomic<proClass*> cls{nullptr};
    return proClassRegistry::FindClassCached(cls, "proPropertyObjectOwner");
}

// The child property kind: a class that is, or derives from, the class
// registered as "proPropertyObjectOwner".
proPropertyObjectOwner* AsObjectOwner(proProperty* property)
{
    proClass* cls = ObjectOwnerClass();
    // The reflected class decides first; the C++ cast then guards against a class record that does
    // not match the real type. Callers get null for every other kind of property.
    if (!cls || !property->GetClass() || !property->GetClass()->Instanceof(cls))
        return nullptr;
    return dynamic_cast<proPropertyObjectOwner*>(property);
}

bool IsTransientProperty(proProperty* property)
{
    // Annotations are properties of the property itself, so the property is both the object
    // searched and the owner passed to GetValue. Only a bool annotation that is true counts; one
    // of another type is ignored.
    proProperty* annotation = property->FindProperty("Transient");
    if (!annotation || annotation->GetDataType() != DT_bool)
        return false;
    auto* typed = dynamic_cast<proPropertyBool*>(annotation);
    return typed && typed->GetValue(property);
}

} // namespace

PRO_IMPLEMENT_CLASS_NAMED(proObject, "proObject", "NULL", proCreate<proObject>)
PRO_IMPLEMENT_CLASS(proObjectWriter, "proObject", nullptr)
PRO_IMPLEMENT_CLASS(proObjectReader, "proObject", nullptr)

// ---------------------------------------------------------------- sorting

bool proChildSortByName::Compare(proObject*, proProperty* a, proProperty* b)
{
    // True means that a must come after b. Equal names give false, which is what lets
    // SortProperties keep their order.
    return a->GetName().compare(b->GetName()) > 0;
}

bool proChildISortByName::Compare(proObject*, proProperty* a, proProperty* b)
{
    return strcasecmp(a->GetName().c_str(), b->GetName().c_str()) > 0;
}

// ---------------------------------------------------------------- record

proObjectImpl::proObjectImpl(proClass* cls) : m_class(cls) {}

proObjectImpl::~proObjectImpl()
{
    // After ~proObject this finds both lists empty already; it does the work when a record is
    // destroyed on its own.
    DestroyContents();
}

// ---------------------------------------------------------------- name index

template <class E>
E* proObjectImpl::NameIndex<E>::Find(const std::vector<E*>& list, const char* name, size_t length)
{
    // Short lists are scanned in order without building an index. Both ways give the first listed
    // entry of a name.
    if (list.size() < kIndexFrom) {
        for (E* entry : list)
            if (NameIs(entry->GetName(), name, length))
                return entry;
        return nullptr;
    }
    if (!made) {
        first.clear();
        twice = false;
        first.reserve(list.size());
        // emplace leaves an existing key alone, so the map keeps the first entry of each name. For
        // entries A, B, A it holds the first A and B, and twice becomes true.
        for (E* entry : list)
            twice = !first.emplace(entry->GetName(), entry).second || twice;
        made = true;
    }
    const auto found = first.find(std::string(name, length));
    return found == first.end() ? nullptr : found->second;
}

// Must follow the append to the list. With no index made there is nothing to update, because the
// next search that needs one builds it from the whole list.
template <class E>
void proObjectImpl::NameIndex<E>::Added(E* entry)
{
    // Appended: first of its name only when none was listed before.
    if (made)
        twice = !first.emplace(entry->GetName(), entry).second || twice;
}

template <class E>
void proObjectImpl::NameIndex<E>::Removed(E* entry, const std::string& name)
{
    if (!made)
        return;
    const auto found = first.find(name);
    // The map holds only the first entry of a name, so removing a later duplicate leaves it
    // correct as it is.
    if (found == first.end() || found->second != entry)
        return;
    if (twice)
        Drop();  // a later entry of the name may now be the first
    else
        first.erase(found);
}

// Runs after the entry has taken its new name: oldName finds the stale key and GetName supplies
// the new one. Renaming B to D among A, B, C swaps one key; renaming B to A collides, and the
// index is dropped because list order must decide which entry comes first.
template <class E>
void proObjectImpl::NameIndex<E>::Renamed(E* entry, const std::string& oldName)
{
    if (!made)
        return;
    const auto found = first.find(oldName);
    // With duplicates about, another entry of the old name might have to take over the key, which
    // the map cannot tell.
    if (twice || found == first.end() || found->second != entry) {
        Drop();
        return;
    }
    first.erase(found);
    // Listed before any other entry of its new name only when there is none.
    twice = !first.emplace(entry->GetName(), entry).second;
    if (twice)
        Drop();
}

// Passes a rename on to the record that lists the property, whose name index would otherwise still
// answer to the old name. listedIn must not be null.
void proNoteRenamed(proObjectImpl* listedIn, proProperty* property, const std::string& oldName)
{
    listedIn->Renamed(property, oldName);
}

void proNoteRenamed(proObjectImpl* listedIn, proValue* value, const std::string& oldName)
{
    listedIn->Renamed(value, oldName);
}

void proObjectImpl::Renamed(proProperty* property, const std::string& oldName)
{
    m_propertyIndex.Renamed(property, oldName);
}

void proObjectImpl::Renamed(proValue* value, const std::string& oldName)
{
    m_valueIndex.Renamed(value, oldName);
}

void proObjectImpl::DestroyContents()
{
    // Values first (owned children go with them), then the properties. Each
    // list is detached before its members are destroyed, so a destructor
    // that reaches back into this record finds it consistent.
    m_valueIndex.Drop();
    m_propertyIndex.Drop();
    // All back pointers are cleared before the first delete, so no entry still points at this
    // record while others are being destroyed.
    for (proValue* value : m_values)
        value->SetListedIn(nullptr);
    for (proProperty* property : m_properties)
        property->SetListedIn(nullptr);
    std::vector<proValue*> values;
    values.swap(m_values);
    for (proValue* value : values)
        delete value;
    std::vector<proProperty*> properties;
    properties.swap(m_properties);
    for (proProperty* property : properties)
        delete property;
}

int proObjectImpl::GetPropertyCount() const
{
    // The class properties come first and the dynamic ones after them, the same order
    // GetPropertyAt uses.
    int count = m_class ? m_class->GetPropertyCount() : 0;
    return count + GetDynamicCount();
}

proProperty* proObjectImpl::GetPropertyAt(int index) const
{
    if (index < 0)
        return nullptr;
    int classCount = m_class ? m_class->GetPropertyCount() : 0;
    if (index < classCount)
        return m_class->GetPropertyAt(index);
    // With 3 class properties, index 3 becomes dynamic index 0. An index past the end gives null
    // from GetDynamicAt.
    return GetDynamicAt(index - classCount);
}

proProperty* proObjectImpl::FindDynamic(const char* name, size_t length) const
{
    // The index is a cache of the list: a search may make it.
    return const_cast<proObjectImpl*>(this)->m_propertyIndex.Find(m_properties, name, length);
}

void proObjectImpl::AppendProperty(proProperty* property)
{
    // No check for a name in use is made here; proObject::AddProperty does that before it calls
    // this. From here on the record owns the property and deletes it.
    m_properties.push_back(property);
    property->SetListedIn(this);
    m_propertyIndex.Added(property);
}

proProperty* proObjectImpl::FindProperty(const char* name) const
{
    if (!name)
        return nullptr;
    // Dynamic properties are searched before those of the class, so a dynamic one would win if
    // both had the name.
    if (proProperty* found = FindDynamic(name, strlen(name)))
        return found;
    return m_class ? m_class->FindProperty(name) : nullptr;
}

proValue* proObjectImpl::FindValue(const char* name) const
{
    if (!name)
        return nullptr;
    return const_cast<proObjectImpl*>(this)->m_valueIndex.Find(m_values, name, strlen(name));
}

void proObjectImpl::AddValue(proValue* value)
{
    if (!value)
        return;
    // The record takes ownership. Names are not checked for duplicates, and FindValue returns the
    // first one added that is still listed.
    m_values.push_back(value);
    value->SetListedIn(this);
    m_valueIndex.Added(value);
}

bool proObjectImpl::RemoveValue(const char* name)
{
    // The lookup goes by name, but the search from the back compares pointers, so it lands on this
    // same record. For a match at index 4, base() refers to index 5 and the minus one leads back
    // to 4.
    proValue* value = FindValue(name);
    if (!value)
        return false;
    // Taken out (list and index) before it goes: its child's destructor may
    // reach back into this record.
    // Found from the back: removals of every child, last first, then each
    // take the last entry.
    m_values.erase(std::find(m_values.rbegin(), m_values.rend(), value).base() - 1);
    // The index needs the name, so this has to happen before the delete.
    m_valueIndex.Removed(value, value->GetName());
    value->SetListedIn(nullptr);
    delete value;
    return true;
}

proProperty* proObjectImpl::GetDynamicAt(int index) const
{
    if (index < 0 || index >= GetDynamicCount())
        return nullptr;
    return m_properties[static_cast<size_t>(index)];
}

bool proObjectImpl::RemoveProperty(proProperty* property)
{
    if (property->IsNative()) {
        COR_REPORT_AT(kImplSource, 133, corLevelWarning, "Cannot remove native property <%s>",
                      property->GetName().c_str());
        return false;
    }
    // Identity first: a foreign property of a matching name must not touch
    // this object's value record. Looked for from the back, as RemoveValue.
    size_t at = m_properties.size();
    // Stops with at one past the match: for the middle one of three properties it ends at 2, and
    // the decrement below makes it 1. Zero means that the property is not listed here.
    while (at > 0 && m_properties[at - 1] != property)
        --at;
    if (at == 0)
        return false;
    --at;
    // The value record is found by the property's name. If there is none, the property stays
    // listed and is not deleted, so the caller's pointer remains valid.
    if (!RemoveValue(property->GetName().c_str()))
        return false;
    m_properties.erase(m_properties.begin() + static_cast<long>(at));
    m_propertyIndex.Removed(property, property->GetName());
    property->SetListedIn(nullptr);
    delete property;
    return true;
}

void proObjectImpl::SortProperties(proObject* object, proChildSortFunctor& functor)
{
    // A stable merge sort: an entry goes ahead of an earlier one only when the
    // functor says the earlier must come after it, so equal entries keep their
    // order, as with adjacent swaps, in n log n comparisons.
    const size_t n = m_properties.size();
    if (n < 2)
        return;
    std::vector<proProperty*> merged(n);
    // Sorted runs double in length with each pass: five entries take passes of width 1, 2 and 4.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are clamped to the end. With n of 5, width 2 and lo at 4, mid and hi are
            // both 5, so the right run is empty and the last entry is just copied.
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(mid + width, n);
            size_t left = lo, right = mid, out = lo;
            while (left < mid && right < hi) {
                const bool after = functor.Compare(object, m_properties[left], m_properties[right]);
                merged[out++] = after ? m_properties[right++] : m_properties[left++];
            }
            while (left < mid)
                merged[out++] = m_properties[left++];
            while (right < hi)
                merged[out++] = m_properties[right++];
        }
        // Each pass reads m_properties and writes merged, so the swap feeds the next pass and
        // leaves the final order in m_properties.
        m_properties.swap(merged);
    }
    // Which of a name's entries comes first may have changed.
    if (m_propertyIndex.twice)
        m_propertyIndex.Drop();
}

void proObjectImpl::AddObserver(proObserver* observer, int cookie)
{
    // The same observer may be listed several times, with other cookies or with the same one, and
    // is called once for each entry. The pointer is not owned.
    if (observer)
        m_observers.push_back({observer, cookie});
}

void proObjectImpl::RemoveObserver(proObserver* observer, int cookie)
{
    if (!observer)
        return;
    for (size_t i = 0; i < m_observers.size(); ++i) {
        // Observer and cookie must both match, and only the first such entry goes, so a pair added
        // twice has to be removed twice.
        if (m_observers[i].observer == observer && m_observers[i].cookie == cookie) {
            m_observers.erase(m_observers.begin() + static_cast<long>(i));
            return;
        }
    }
}

// ---------------------------------------------------------------- object

proObject::proObject() : m_impl(nullptr) {}

proObject::~proObject()
{
    // Observers are told while the record and its contents still exist. For a derived object the
    // derived parts are already destroyed at this point, so an observer may use only what
    // proObject itself offers.
    DetachObservers();
    if (m_impl) {
        proObjectImpl* impl = m_impl;
        // m_impl stays set during this call, so a child's destructor that reaches back finds the
        // emptied record instead of making a new one through GetImpl.
        impl->DestroyContents();
        m_impl = nullptr;
        delete impl;
    }
}

proObjectImpl* proObject::GetImpl()
{
    // The record is made on first need, so an object without dynamic properties, values or
    // observers can do without one. Its class is asked for once, at that moment, and stored.
    if (!m_impl)
        m_impl = new proObjectImpl(GetClass());
    return m_impl;
}

void proObject::SetClass(proClass* cls)
{
    GetImpl()->SetClass(cls);
}

int proObject::GetPropertyCount() const
{
    if (m_impl && m_impl->GetClass())
        return m_impl->GetPropertyCount();
    proClass* cls = GetClass();
    int count = cls ? cls->GetPropertyCount() : 0;
    return m_impl ? count + m_impl->GetDynamicCount() : count;
}

proProperty* proObject::GetPropertyAt(int index) const
{
    if (m_impl)
        return m_impl->GetPropertyAt(index);
    proClass* cls = GetClass();
    return cls ? cls->GetPropertyAt(index) : nullptr;
}

proProperty* proObject::FindProperty(const char* name) const
{
    if (m_impl)
        return m_impl->FindProperty(name);
    proClass* cls = GetClass();
    // The record's search tests for a null name itself; without a record the test has to be made
    // here.
    return cls && name ? cls->FindProperty(name) : nullptr;
}

void proObject::AddProperty(proProperty* property)
{
    if (!property)
        return;
    // A copy is needed because an observer told below may remove the property, and its name with
    // it.
    std::string name = property->GetName();
    // The search covers class properties too, so a dynamic property cannot take the name of a
    // declared one.
    if (FindProperty(name.c_str())) {
        proClass* cls = GetClass();
        COR_REPORT_AT(kObjectSource, 284, corLevelError,
                      "'%s' already has property named '%s' - Property not added.",
                      cls ? cls->GetName().c_str() : "", name.c_str());
        // Ownership passes to this method even when it refuses, so the caller must not use the
        // pointer afterwards unless it knows that the name was free.
        delete property;
        return;
    }
    // Listed before the notification, so an observer can already find the property by name.
    GetImpl()->AppendProperty(property);
    NotifyObservers(proEventPropertyAdded, name.c_str());
}

bool proObject::AddCopiedProperty(proProperty* copy, const std::string& name)
{
    if (!copy)
        return false;
    if (FindProperty("")) {
        copy->SetName(name.c_str());
        // Must be asked before AddProperty; afterwards the name would be found in either case,
        // since the copy itself would be listed under it.
        bool taken = FindProperty(name.c_str()) != nullptr;
        AddProperty(copy); // a name in use is reported and the copy destroyed
        return !taken;
    }
    AddProperty(copy);
    // Naming follows the listing on this path, so observers of the addition receive the name the
    // copy arrived with.
    copy->SetName(name.c_str());
    return true;
}

bool proObject::RemoveProperty(proProperty* property)
{
    if (!property)
        return false;
    // Copied because a successful removal deletes the property before its name is sent to the
    // observers.
    std::string name = property->GetName();
    bool removed = GetImpl()->RemoveProperty(property);
    // Sent whether or not the removal succeeded; the return value alone tells the two apart.
    NotifyObservers(proEventPropertyRemoved, name.c_str());
    return removed;
}

void proObject::RemoveAllProperties()
{
    // A property that cannot be removed (native, or without a value record)
    // is passed over so the loop always ends.
    int skip = 0;
    // The count is read afresh each time, as removals shorten the list. If A is native and B and C
    // are not, skip becomes 1 at A, then B and C are each removed at index 1 and the loop ends.
    while (m_impl && skip < m_impl->GetDynamicCount()) {
        if (!RemoveProperty(m_impl->GetDynamicAt(skip)))
            ++skip;
    }
}

void proObject::PropertyChanged(const char* name)
{
    // The setters generated in proDeclare.h call this after storing the new value, so observers
    // read the new one.
    NotifyObservers(proEventValueChanged, name);
}

void proObject::PropertyRenamed(const char* first, const char* second)
{
    // Both names travel in one string: "Width" and "Height" arrive as "Width.Height". RenameChild
    // passes the old name first.
    std::string text = first ? first : "";
    text += ".";
    text += second ? second : "";
    NotifyObservers(proEventPropertyRenamed, text.c_str());
}

void proObject::NotifyObservers(int event, const char* name)
{
    // This refers to the live list inside the record, so an observer must not destroy the object
    // from within OnEvent.
    std::vector<proObjectImpl::ObserverEntry>& observers = GetImpl()->Observers();
    size_t position = 0;
    while (position < observers.size()) {
        size_t before = observers.size();
        // Copied because the observer may remove its own entry during the call. If the first of
        // three does so, the size falls from 3 to 2, position stays 0 and the former second is
        // called next. An observer added meanwhile is reached in the same round.
        proObjectImpl::ObserverEntry entry = observers[position];
        entry.observer->OnEvent(this, entry.cookie, event, name ? name : "");
        // A shorter list means the current pair (or one before it) went away:
        // look at the same position again.
        if (observers.size() >= before)
            ++position;
    }
}

void proObject::NotifyChildrenSorted()
{
    NotifyObservers(proEventChildrenSorted, "");
}

void proObject::DetachObservers()
{
    if (!m_impl)
        return;
    std::vector<proObjectImpl::ObserverEntry>& observers = m_impl->Observers();
    // Works from the back, and each observer is expected to call RemoveObserver when it hears of
    // the destruction.
    while (!observers.empty()) {
        size_t before = observers.size();
        proObjectImpl::ObserverEntry entry = observers.back();
        entry.observer->OnEvent(this, entry.cookie, proEventObjectDestroyed, "");
        // An unchanged size means that the entry is still there; it is popped here, or the loop
        // would call the same observer again without end.
        if (observers.size() == before) {
            COR_REPORT_AT(kObjectSource, 443, corLevelInfo, "Observer did not remove itself....");
            observers.pop_back();
        }
    }
    observers.clear();
}

void proObject::AddObserver(proObserver* observer, int cookie)
{
    // Tested here so that a null observer does not cause a record to be made.
    if (observer)
        GetImpl()->AddObserver(observer, cookie);
}

void proObject::RemoveObserver(proObserver* observer, int cookie)
{
    if (observer)
        GetImpl()->RemoveObserver(observer, cookie);
}

proValue* proObject::FindValue(const char* name) const
{
    return m_impl ? m_impl->FindValue(name) : nullptr;
}

void proObject::AddValue(proValue* value)
{
    if (value)
        GetImpl()->AddValue(value);
}

bool proObject::RemoveValue(const char* name)
{
    // Without a record there can be no values, and none is made just to search it.
    if (!m_impl) {
        COR_REPORT_AT(kObjectSource, 268, corLevelWarning, "Trying to remove property <%s> when no impl present.",
                      name ? name : "");
        return false;
    }
    return m_impl->RemoveValue(name);
}

// ---------------------------------------------------------------- children

int proObject::AddChild(proObject* child, const char* name, bool reference)
{
    GetImpl();
    std::string childName = name ? name : "";
    if (childName.empty()) {
        char buffer[32];
        // The counter is shared by all objects, so generated names run on across parents. It
        // advances even if the name turns out to be taken and the child is refused. "Child_" with
        // the longest int needs 18 bytes including the terminator, well within 32.
        snprintf(buffer, sizeof buffer, "Child_%d", g_childCounter++);
        childName = buffer;
    }
    // A name in use is refused before any record is touched, so the existing
    // child and its record stay as they were.
    if (FindProperty(childName.c_str()))
        return -1;
    proClass* cls = ObjectOwnerClass();
    proObject* made = cls ? cls->CreateInstance() : nullptr;
    auto* property = dynamic_cast<proPropertyObjectOwner*>(made);
    // Covers an unregistered class, a failed creation and an instance of the wrong type. The child
    // itself is not deleted on any failure here, so it stays with the caller.
    if (!property) {
        delete made;
        return -1;
    }
    // The name comes first because value records are looked up by the property's name, and the
    // property is added last so that observers find it with its value in place.
    property->SetName(childName.c_str());
    property->SetValue(this, child);
    property->SetReference(this, reference);
    AddProperty(property);
    // This is the total, class properties included: with 3 of those and no other dynamic ones, the
    // first child gives 4. Failure gives -1.
    return GetPropertyCount();
}

bool proObject::RemoveChild(proObject* child)
{
    proObjectImpl* impl = GetImpl();
    for (int i = 0; i < impl->GetDynamicCount(); ++i) {
        proProperty* property = impl->GetDynamicAt(i);
        proPropertyObjectOwner* owner = AsObjectOwner(property);
        // Only dynamic entries are compared, so an object held in a declared member is not
        // removed. A child listed under two names loses just the first entry per call.
        if (owner && owner->GetValue(this) == child) {
            RemoveProperty(property);
            return true;
        }
    }
    return false;
}

void proObject::RemoveAllChildren()
{
    // Unobserved, the child entries go last first: each removal then takes
    // the lists' last entries instead of moving every later one up.
    if (m_impl && m_impl->Observers().empty()) {
        // With five entries i starts at 4. If removing that one takes two more along, 2 remain, i
        // is lowered to 2 and the decrement moves it to 1, the new last entry.
        for (int i = m_impl->GetDynamicCount() - 1; i >= 0; --i) {
            proProperty* property = m_impl->GetDynamicAt(i);
            proPropertyObjectOwner* owner = property ? AsObjectOwner(property) : nullptr;
            if (owner && owner->GetValue(this))
                RemoveProperty(property);
            // A child's destructor may have taken more entries with it.
            i = std::min(i, m_impl->GetDynamicCount());
        }
        return;
    }
    std::vector<proObject*> children;
    // The snapshot is needed because observers may change the lists between removals. It also
    // holds objects from declared members, for which RemoveChild finds no entry. Its pointers are
    // only compared, so one whose object has gone meanwhile is not followed.
    GetChildren(children, false);
    for (proObject* child : children)
        RemoveChild(child);
}

namespace
{

// The objects whose recursive walk is under way on this thread: a child that
// refers back to one of them is listed but not walked again.
thread_local std::vector<const proObject*> t_walkPath;

// Keeps the path balanced on every way out of GetChildren, since the destructor pops what the
// constructor pushed.
struct WalkStep {
    explicit WalkStep(const proObject* object) { t_walkPath.push_back(object); }
    ~WalkStep() { t_walkPath.pop_back(); }
};

bool OnWalkPath(const proObject* object)
{
    for (const proObject* o : t_walkPath)
        if (o == object)
            return true;
    return false;
}

} // namespace

// Appends to list without clearing it: dynamic children first, then declared object members, each
// followed by its own descendants when recursive. If A holds B, and B holds C and A, the walk from
// A lists B, C, A and stops there. Only ancestors are tracked, so an object reached through two
// separate branches is listed twice.
bool proObject::GetChildren(std::vector<proObject*>& list, bool recursive)
{
    if (!m_impl)
        return true;
    WalkStep step(this);
    for (int i = 0; i < m_impl->GetDynamicCount(); ++i) {
        proProperty* property = m_impl->GetDynamicAt(i);
        if (property->GetDataType() != DT_object)
            continue;
        // The value of a dynamic child sits in the record under the property's name; a record of
        // another type gives null and is passed over.
        auto* record = dynamic_cast<proValueTyped<proObject*>*>(m_impl->FindValue(property->GetName().c_str()));
        if (record && record->GetValue()) {
            list.push_back(record->GetValue());
            if (recursive && !OnWalkPath(record->GetValue()))
                record->GetValue()->GetChildren(list, recursive);
        }
    }
    proClass* cls = m_impl->GetClass();
    int count = cls ? cls->GetPropertyCount() : 0;
    for (int i = 0; i < count; ++i) {
        proProperty* property = cls->GetPropertyAt(i);
        if (!property || property->GetDataType() != DT_object)
            continue;
        // Declared members have no value record, so they are read through the property's own
        // accessor.
        auto* typed = dynamic_cast<proPropertyObject*>(property);
        proObject* value = typed ? typed->GetValue(this) : nullptr;
        if (value) {
            list.push_back(value);
            if (recursive && !OnWalkPath(value))
                value->GetChildren(list, recursive);
        }
    }
    return true;
}

bool proObject::RenameChild(proObject* child, const char* newName)
{
    // The search also finds the child's present name, so renaming a child to the name it already
    // has is refused.
    if (!newName || FindProperty(newName) || !m_impl)
        return false;
    for (int i = 0; i < m_impl->GetDynamicCount(); ++i) {
        proProperty* property = m_impl->GetDynamicAt(i);
        proPropertyObjectOwner* owner = AsObjectOwner(property);
        if (!owner || owner->GetValue(this) != child)
            continue;
        // Copied before Rename changes it, since the observers are told both names.
        std::string oldName = property->GetName();
        // Rename receives the owner because the value record must carry the same name as the
        // property, or GetChildren and RemoveProperty would no longer find it.
        owner->Rename(newName, this);
        PropertyRenamed(oldName.c_str(), newName);
        return true;
    }
    return false;
}

void proObject::SortChildren(proChildSortFunctor& functor)
{
    if (!m_impl)
        return;
    // Every dynamic property takes part, not just children. Class properties keep their places
    // ahead of them.
    m_impl->SortProperties(this, functor);
    NotifyChildrenSorted();
}

// ---------------------------------------------------------------- values by text

std::string proObject::GetValue(const char* name, proObject* object)
{
    proProperty* property = object ? object->FindProperty(name) : nullptr;
    // A missing object or property gives an empty string, which looks the same as a property whose
    // text is empty.
    return property ? property->ToString(object) : std::string();
}

void proObject::SetValue(const char* text, const char* name, proObject* object)
{
    // An unknown name is ignored without a report, and null text is passed on as empty.
    if (proProperty* property = object ? object->FindProperty(name) : nullptr)
        property->FromString(object, text ? text : "");
}

namespace
{

template <class Owner, class Arg>
proProperty* AddTyped(proObject* object, const char* className, std::atomic<proClass*>& cache, const char* name,
                      Arg value)
{
    if (!object || !name)
        return nullptr;
    // Checked first: a refused addition must not overwrite the value of an
    // existing property of that name.
    if (object->FindProperty(name))
        return nullptr;
    proClass* cls = proClassRegistry::FindClassCached(cache, className);
    proObject* made = cls ? cls->CreateInstance() : nullptr;
    auto* property = dynamic_cast<Owner*>(made);
    // Also reached when the registered class makes something other than Owner; deleting null is
    // harmless if nothing was made.
    if (!property) {
        delete made;
        return nullptr;
    }
    // As in AddChild, the name goes before the value and the listing comes last.
    property->SetName(name);
    property->SetValue(object, value);
    object->AddProperty(property);
    // The object owns the property; the caller may use the pointer only until it is removed.
    return property;
}

} // namespace

proProperty* proObject::AddStringProperty(proObject* object, const char* name, const std::string& value)
{
    // Each of these methods keeps a cache of its own, because a shared one would give the class of
    // one type to another.
    static std::atomic<proClass*> cls{nullptr};
    return AddTyped<proPropertyStringOwner, const std::string&>(object, "proPropertyStringOwner", cls, name, value);
}

proProperty* proObject::AddBoolProperty(proObject* object, const char* name, bool value)
{
    static std::atomic<proClass*> cls{nullptr};
    return AddTyped<proPropertyBoolOwner, bool>(object, "proPropertyBoolOwner", cls, name, value);
}

proProperty* proObject::AddFloatProperty(proObject* object, const char* name, float value)
{
    static std::atomic<proClass*> cls{nullptr};
    return AddTyped<proPropertyFloatOwner, float>(object, "proPropertyFloatOwner", cls, name, value);
}

proProperty* proObject::AddUintProperty(proObject* object, const char* name, unsigned int value)
{
    static std::atomic<proClass*> cls{nullptr};
    return AddTyped<proPropertyUintOwner, unsigned int>(object, "proPropertyUintOwner", cls, name, value);
}

proProperty* proObject::AddIntProperty(proObject* object, const char* name, int value)
{
    static std::atomic<proClass*> cls{nullptr};
    return AddTyped<proPropertyIntOwner, int>(object, "proPropertyIntOwner", cls, name, value);
}

// ---------------------------------------------------------------- copy, store, describe

proObject* proObject::Clone()
{
    proClass* cls = GetClass();
    proObject* copy = cls ? cls->CreateInstance() : nullptr;
    // A class that cannot create instances makes the clone fail with null; otherwise the caller
    // owns the copy.
    if (!copy)
        return nullptr;
    copy->Assign(this);
    if (m_impl) {
        // The class's list does not include dynamic properties, so they are carried over here one
        // by one, in list order.
        for (int i = 0; i < m_impl->GetDynamicCount(); ++i)
            m_impl->GetDynamicAt(i)->CopyValue(this, copy);
    }
    return copy;
}

void proObject::Assign(proObject* source)
{
    // This object is the target. Without a class nothing is copied.
    if (proClass* cls = GetClass())
        cls->AssignObject(source, this);
}

void proObject::Write(proObjectWriter* writer)
{
    // CheckReference comes before BeginObject: when it returns true the writer needs no body for
    // this object, and none is started.
    if (!writer || writer->CheckReference(this))
        return;
    proClass* cls = GetClass();
    writer->BeginObject(cls ? cls->GetName().c_str() : "", 0);
    int count = GetPropertyCount();
    for (int i = 0; i < count; ++i) {
        proProperty* property = GetPropertyAt(i);
        // Read applies the same test, so both sides pass over the same properties and stay in
        // step.
        if (property && !IsTransientProperty(property))
            property->Write(writer, this);
    }
    writer->EndObject();
}

void proObject::Read(proObjectReader* reader)
{
    if (!reader)
        return;
    proClass* cls = GetClass();
    int version = 0;
    // A negative result leaves the object as it was, with no property read.
    if (reader->BeginObject(cls ? cls->GetName().c_str() : "", version) < 0)
        return;
    for (int i = 0; i < GetPropertyCount(); ++i) {
        proProperty* property = GetPropertyAt(i);
        if (property && !IsTransientProperty(property))
            property->Read(reader, this);
    }
    // Write puts dynamic properties after those of the class. With 3 class and 2 dynamic ones, a
    // fresh object reads 3 in the loop above and the other 2 here, until the reader returns null.
    // AddProperty destroys one whose name is already in use.
    while (proProperty* property = reader->ReadDynamicProperty(this))
        AddProperty(property);
}

std::string proObject::DescribeProperties(const char* label)
{
    std::string text;
    int count = GetPropertyCount();
    for (int i = 0; i < count; ++i)
        if (proProperty* property = GetPropertyAt(i))
            text += property->GetDisplayInlineText(this);
    std::string result = label ? label : "";
    // Label "Box" with text "w 2" gives "Box = w 2"; with no text the label stands alone, without
    // the equals sign.
    if (!text.empty()) {
        result += " = ";
        result += text;
    }
    return result;
}
