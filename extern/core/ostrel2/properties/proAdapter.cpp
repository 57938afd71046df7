#include "ostrel2/properties/proAdapter.h"

#include "ostrel2/properties/proStringUtils.h"

#include <unordered_set>

PRO_IMPLEMENT_CLASS(proAdapterShared, "proObject", nullptr)

proObject* proAdapterShared::Clone() {
    proClass* cls = GetClass();
    return cls ? cls->CreateInstance() : nullptr;
}

namespace {
// The adapters of the walk in progress on this thread: adapters that hold
// each other (a cycle) are initialised once per walk instead of without end.
thread_local std::unordered_set<const proObject*>* t_visited = nullptr;
}  // namespace

void proInitializeChildAdapters(proObject* adapter) {
    std::unordered_set<const proObject*> visited;
    struct Walk {
        bool outermost = !t_visited;
        explicit Walk(std::unordered_set<const proObject*>* own) {
            if (outermost) t_visited = own;
        }
        ~Walk() {
            if (outermost) t_visited = nullptr;
        }
    } walk(&visited);
    t_visited->insert(adapter);
    proClass* cls = adapter->GetClass();
    proClass* adapterClass = proClassRegistry::FindClass("proAdapterShared");
    if (!cls || !adapterClass) return;
    // Declared properties only, in class order.
    const int count = cls->GetPropertyCount();
    for (int i = 0; i < count; ++i) {
        proProperty* property = cls->GetPropertyAt(i);
        if (!property || property->GetDataType() != DT_object) continue;
        proObject* value = proGetValueAsObject(property, adapter);
        if (!value || value == adapter || !value->GetClass() || !value->GetClass()->Instanceof(adapterClass))
            continue;
        if (!t_visited->insert(value).second) continue;
        if (auto* child = dynamic_cast<proAdapterShared*>(value)) child->InitializeRecursive();
    }
}
