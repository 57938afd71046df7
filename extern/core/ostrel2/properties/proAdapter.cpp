#include "ostrel2/properties/proAdapter.h"

#include "ostrel2/properties/proStringUtils.h"

PRO_IMPLEMENT_CLASS(proAdapterShared, "proObject", nullptr)

proObject* proAdapterShared::Clone() {
    proClass* cls = GetClass();
    return cls ? cls->CreateInstance() : nullptr;
}

void proInitializeChildAdapters(proObject* adapter) {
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
        if (auto* child = dynamic_cast<proAdapterShared*>(value)) child->InitializeRecursive();
    }
}
