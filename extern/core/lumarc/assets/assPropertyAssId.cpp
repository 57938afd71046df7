/*
 * Stores asset ids as text: Write and Read go through ToString and FromString, so both follow the
 * same name rules.
 */
#include "lumarc/assets/assPropertyAssId.h"

// The first two classes register without a create function because GetValue and SetValue are still
// pure virtual in them; only the Owner form can be created by class.
PRO_IMPLEMENT_CLASS(assPropertyAssId, "proPropertyString", nullptr)
PRO_IMPLEMENT_CLASS(assPropertyAssIdNative, "assPropertyAssId", nullptr)
PRO_IMPLEMENT_CLASS(assPropertyAssIdOwner, "assPropertyAssId", proCreate<assPropertyAssIdOwner>)

std::string assPropertyAssId::ToString(proObject* owner)
{
    const assId id = GetValue(owner);
    return id.GetPolicy() == assPolicyString ? std::string(id.GetNameText()) : std::string();
}

void assPropertyAssId::FromString(proObject* owner, const char* text)
{
    SetValue(owner, assId(assStripDirectory(text)));
}

void assPropertyAssId::Write(proObjectWriter* writer, proObject* owner)
{
    if (writer)
        writer->PutPropValue(GetName().c_str(), ToString(owner));
}

void assPropertyAssId::Read(proObjectReader* reader, proObject* owner)
{
    if (!reader)
        return;
    std::string text;
    reader->GetPropValue(GetName().c_str(), text);
    FromString(owner, text.c_str());
}
