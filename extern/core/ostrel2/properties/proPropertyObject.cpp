/*
 * Streams, copies and replaces property values that are pointers to other reflected objects. The
 * Native form works through its GetValue and SetValue, while the Owner form keeps the pointer in a
 * named record of a holder object, along with a flag saying whether the record refers to the
 * object or owns it. That flag steers the rest: SetValue deletes an owned predecessor, and
 * CopyValue clones an owned child but shares a referenced one. Since SetValue judges the old
 * object by the flag already in the record, a new flag has to be stored after the new value.
 */
#include "ostrel2/properties/proPropertyObject.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proStringUtils.h"

// Matches the extern declarations in the header; the code of both templates for object pointers is
// emitted here.
template class proPropertyTyped<proObject*, proObject*>;
template class proPropertyOwner<proObject*, proObject*, proPropertyObject>;

PRO_IMPLEMENT_CLASS(proPropertyObject, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyObjectNative, "proPropertyObject", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyObjectOwner, "proPropertyObject", proCreate<proPropertyObjectOwner>)

namespace
{

std::string ClassNameOf(proObject* object)
{
    // A missing object reads "null", while an object without a class gives an empty text.
    if (!object)
        return "null";
    proClass* cls = object->GetClass();
    return cls ? cls->GetName() : std::string();
}

} // namespace

void proPropertyObject::Write(proObjectWriter* writer, proObject* owner)
{
    writer->PutPropValue(GetName().c_str(), GetValue(owner));
}

void proPropertyObject::Read(proObjectReader* reader, proObject* owner)
{
    proObject* value = nullptr;
    // The reader's call for objects needs this flag, but this class has nowhere to keep it, so it
    // is dropped. The Owner form overrides Read to store it.
    bool reference = false;
    reader->GetPropValue(GetName().c_str(), value, reference);
    SetValue(owner, value);
}

std::string proPropertyObjectNative::ToString(proObject* owner)
{
    return ClassNameOf(GetValue(owner));
}

void proPropertyObjectNative::CopyValue(proObject* source, proObject* destination)
{
    if (!destination || !destination->FindProperty(GetName().c_str())) {
        COR_REPORT_AT("properties/proPropertyNative", 118, corLevelWarning, "no native proprety to clone to");
        return;
    }
    proObject* value = GetValue(source);
    // A null source value is passed on too, so copying can clear the destination.
    SetValue(destination, value ? value->Clone() : nullptr);
}

std::string proPropertyObjectOwner::ToString(proObject* owner)
{
    return ClassNameOf(GetValue(owner));
}

void proPropertyObjectOwner::SetValue(proObject* owner, proObject* value)
{
    proObject* holder = Holder(owner);
    if (!holder)
        return;
    proValue* found = holder->FindValue(m_name.c_str());
    if (found) {
        if (auto* record = dynamic_cast<proValueTyped<proObject*>*>(found)) {
            proObject* previous = record->GetValue();
            // The new pointer goes in before the old object is deleted, so the record does not
            // point at a dying object while its destructor runs. Setting the same pointer again
            // must not delete it, hence the comparison below.
            record->SetValue(value);
            // The record owned what it held; nobody else will free it.
            if (previous != value && !record->IsReference())
                delete previous;
        }
    } else {
        holder->AddValue(new proValueTyped<proObject*>(m_name.c_str(), value, m_reference));
    }
    if (owner)
        owner->PropertyChanged(m_name.c_str());
}

void proPropertyObjectOwner::CopyValue(proObject* source, proObject* destination)
{
    if (!destination)
        return;
    if (destination->FindProperty(m_name.c_str())) {
        COR_REPORT_AT("properties/proPropertyOwner", 107, corLevelWarning,
                      "property name collision when attempting to clone a child");
        return;
    }
    proClass* cls = GetClass();
    proObject* made = cls ? cls->CreateInstance() : nullptr;
    auto* copy = dynamic_cast<proPropertyObjectOwner*>(made);
    if (!copy) {
        delete made;
        return;
    }
    if (!destination->AddCopiedProperty(copy, m_name))
        return;
    // The record's flag outranks the property's own, because SetReference can have been called for
    // another object since and changed m_reference.
    proValueTyped<proObject*>* record = FindRecord(source);
    bool reference = record ? record->IsReference() : m_reference;
    proObject* value = GetValue(source);
    // An owned child is cloned; a referenced one stays shared, so the copy
    // refers to the same object and nobody is left owning a clone.
    proObject* copied = value && !reference ? value->Clone() : value;
    // Must precede SetValue, which gives a newly made record this flag.
    copy->m_reference = reference;
    copy->SetValue(destination, copied);
    if (record)
        copy->SetReference(destination, reference);
}

void proPropertyObjectOwner::Read(proObjectReader* reader, proObject* owner)
{
    proObject* value = nullptr;
    // Starts from the property's own flag, kept when the reader gives none.
    bool reference = m_reference;
    reader->GetPropValue(GetName().c_str(), value, reference);
    // The value goes first: SetValue decides by the old flag whether to delete the old object. In
    // the other order an owned object could leak or a referenced one be deleted.
    SetValue(owner, value);
    SetReference(owner, reference);
}

void proPropertyObjectOwner::SetReference(proObject* owner, bool flag)
{
    // Changes the existing record as well as the flag that later records start from.
    if (proValueTyped<proObject*>* record = FindRecord(owner))
        record->SetReference(flag);
    m_reference = flag;
}

bool proPropertyObjectOwner::IsReference(proObject* owner)
{
    proValueTyped<proObject*>* record = FindRecord(owner);
    return record ? record->IsReference() : m_reference;
}
