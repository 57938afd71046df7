/*
 * Translates an unsigned value to and from the names of its bits through a table that
 * ParseBitNames fills. Until that has run, NamesOf gives an empty text and MaskOf gives 0.
 * ToString and FromString of both concrete forms bypass the table and use plain numbers, while
 * SetValueByNames goes through it.
 */
#include "ostrel2/properties/proPropertyBitfield.h"

#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proPropertyEnum.h"
#include "ostrel2/properties/proStringUtils.h"
#include "ostrel2/properties/utlTokenizer.h"

#include <cstdlib>
#include <cstring>

template class proPropertyOwner<unsigned int, unsigned int, proPropertyBitfield>;

// Registered under "proProperty" although it derives from proPropertyUint.
PRO_IMPLEMENT_CLASS(proPropertyBitfield, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyBitfieldNative, "proPropertyBitfield", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyBitfieldOwner, "proPropertyBitfield", proCreate<proPropertyBitfieldOwner>)

void proPropertyBitfield::ParseBitNames(const char* text)
{
    m_bits.clear();
    std::vector<std::string> pairs;
    proSplitPairs(text, pairs, ",");
    // "A,0,B,3" gives A the mask 1 and B the mask 8. The & 31 keeps the shift within the width of
    // the value, so 33 wraps to bit 1. A repeated name keeps its first mask.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        m_bits.emplace(pairs[i], 1u << (static_cast<unsigned int>(atoi(pairs[i + 1].c_str())) & 31u));
}

std::string proPropertyBitfield::NamesOf(unsigned int value) const
{
    std::string text;
    // Names come out in the map's alphabetical order, not in bit order, and set bits without a
    // name are left out.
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
        // Unknown names add nothing; with the masks above, "A|B" gives 9.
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
    // The whole value is replaced, so bits not named in the text are cleared.
    SetValue(owner, MaskOf(text));
    owner->PropertyChanged(GetName().c_str());
}

