// Enumeration, bitfield and object properties, and the pair splitter.
#include "ostrel2/properties/proPropertyEnum.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proStringUtils.h"
#include "ostrel2/properties/utlTokenizer.h"

#include <cstdlib>
#include <cstring>

template class proPropertyTyped<proObject*, proObject*>;
template class proPropertyOwner<unsigned int, unsigned int, proPropertyEnum>;
template class proPropertyOwner<unsigned int, unsigned int, proPropertyBitfield>;
template class proPropertyOwner<proObject*, proObject*, proPropertyObject>;

// Registered under "proProperty" although both derive from proPropertyUint.
PRO_IMPLEMENT_CLASS(proPropertyEnum, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyEnumNative, "proPropertyEnum", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyEnumOwner, "proPropertyEnum", proCreate<proPropertyEnumOwner>)
PRO_IMPLEMENT_CLASS(proPropertyBitfield, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyBitfieldNative, "proPropertyBitfield", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyBitfieldOwner, "proPropertyBitfield", proCreate<proPropertyBitfieldOwner>)
PRO_IMPLEMENT_CLASS(proPropertyObject, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyObjectNative, "proPropertyObject", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyObjectOwner, "proPropertyObject", proCreate<proPropertyObjectOwner>)

void proSplitPairs(const char* text, std::vector<std::string>& pairs, const char* separators)
{
    if (!text || !*text)
        return;
    std::string body;
    if (text[0] == '"') {
        body = text + 1;
        size_t last = body.rfind('"');
        if (last != std::string::npos)
            body.resize(last);
    } else {
        body = text;
    }
    utlTokenizer tokenizer;
    tokenizer.SetSeparators(separators);
    tokenizer.Tokenize(body.c_str());
    int count = tokenizer.GetTokenCount() & ~1;
    for (int i = 0; i < count; ++i)
        pairs.push_back(*tokenizer.GetNextToken());
}

// ---------------------------------------------------------------- enumeration

void proPropertyEnum::ParseEnumValues(const char* text)
{
    std::vector<std::string> pairs;
    proSplitPairs(text, pairs, ",");
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        m_names.emplace(pairs[i], static_cast<unsigned int>(atoi(pairs[i + 1].c_str())));
}

std::string proPropertyEnum::NameOf(unsigned int value) const
{
    for (const auto& entry : m_names)
        if (entry.second == value)
            return entry.first;
    return "no found";
}

unsigned int proPropertyEnum::ValueOf(const char* name) const
{
    auto found = m_names.find(name ? name : "");
    return found == m_names.end() ? 0 : found->second;
}

void proPropertyEnum::GetNames(std::vector<std::string>& names) const
{
    for (const auto& entry : m_names)
        names.push_back(entry.first);
}

void proPropertyEnum::GetNamesByValue(std::vector<std::string>& names) const
{
    for (const auto& entry : m_names) {
        auto at = names.begin();
        for (; at != names.end(); ++at) {
            auto known = m_names.find(*at);
            if (known != m_names.end() && known->second > entry.second)
                break;
        }
        names.insert(at, entry.first);
    }
}

unsigned int proPropertyEnum::ParseName(const char* text) const
{
    text = text ? text : "";
    auto found = m_names.find(text);
    if (found != m_names.end())
        return found->second;
    return static_cast<unsigned int>(atoi(text));
}

std::string proPropertyEnumNative::ToString(proObject* owner)
{
    return NameOf(GetValue(owner));
}

void proPropertyEnumNative::FromString(proObject* owner, const char* text)
{
    SetValueByName(owner, text);
}

void proPropertyEnumNative::SetValueByName(proObject* owner, const char* text)
{
    if (!owner)
        return;
    SetValue(owner, ParseName(text));
    owner->PropertyChanged(GetName().c_str());
}

std::string proPropertyEnumOwner::ToString(proObject* owner)
{
    return proStringFromUint(GetValue(owner));
}

void proPropertyEnumOwner::FromString(proObject* owner, const char* text)
{
    SetValue(owner, static_cast<unsigned int>(atoi(text ? text : "")));
}

void proPropertyEnumOwner::SetValueByName(proObject* owner, const char* text)
{
    if (!owner)
        return;
    SetValue(owner, ParseName(text));
    owner->PropertyChanged(GetName().c_str());
}

// ---------------------------------------------------------------- bitfield

void proPropertyBitfield::ParseBitNames(const char* text)
{
    m_bits.clear();
    std::vector<std::string> pairs;
    proSplitPairs(text, pairs, ",");
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        m_bits.emplace(pairs[i], 1u << (static_cast<unsigned int>(atoi(pairs[i + 1].c_str())) & 31u));
}

std::string proPropertyBitfield::NamesOf(unsigned int value) const
{
    std::string text;
    for (const auto& entry : m_bits) {
        if (entry.second & value) {
            if (!text.empty())
                text += "|";
            text += entry.first;
        }
    }
    return text;
}

unsigned int proPropertyBitfield::MaskOf(const char* text) const
{
    utlTokenizer tokenizer;
    tokenizer.SetSeparators("|");
    tokenizer.Tokenize(text);
    unsigned int mask = 0;
    while (const std::string* piece = tokenizer.GetNextToken()) {
        auto found = m_bits.find(*piece);
        if (found != m_bits.end())
            mask |= found->second;
    }
    return mask;
}

// The Native bitfield is never made; it keeps the unsigned text form.
std::string proPropertyBitfieldNative::ToString(proObject* owner)
{
    return proStringFromUint(GetValue(owner));
}

void proPropertyBitfieldNative::FromString(proObject* owner, const char* text)
{
    SetValue(owner, static_cast<unsigned int>(atoi(text ? text : "")));
}

std::string proPropertyBitfieldOwner::ToString(proObject* owner)
{
    return proStringFromUint(GetValue(owner));
}

void proPropertyBitfieldOwner::FromString(proObject* owner, const char* text)
{
    SetValue(owner, static_cast<unsigned int>(atoi(text ? text : "")));
}

void proPropertyBitfieldOwner::SetValueByNames(proObject* owner, const char* text)
{
    if (!owner)
        return;
    SetValue(owner, MaskOf(text));
    owner->PropertyChanged(GetName().c_str());
}

// ---------------------------------------------------------------- object

namespace
{

std::string ClassNameOf(proObject* object)
{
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
    proValueTyped<proObject*>* record = FindRecord(source);
    bool reference = record ? record->IsReference() : m_reference;
    proObject* value = GetValue(source);
    // An owned child is cloned; a referenced one stays shared, so the copy
    // refers to the same object and nobody is left owning a clone.
    proObject* copied = value && !reference ? value->Clone() : value;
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
    SetValue(owner, value);
    SetReference(owner, reference);
}

void proPropertyObjectOwner::SetReference(proObject* owner, bool flag)
{
    if (proValueTyped<proObject*>* record = FindRecord(owner))
        record->SetReference(flag);
    m_reference = flag;
}

bool proPropertyObjectOwner::IsReference(proObject* owner)
{
    proValueTyped<proObject*>* record = FindRecord(owner);
    return record ? record->IsReference() : m_reference;
}
