// Enumeration properties and the pair splitter.
#include "ostrel2/properties/proPropertyEnum.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proStringUtils.h"
#include "ostrel2/properties/utlTokenizer.h"

#include <cstdlib>
#include <cstring>

// The header declares this instantiation extern, so its code is emitted here and nowhere else; a
// user of the enum owner form would not link without it.
template class proPropertyOwner<unsigned int, unsigned int, proPropertyEnum>;

// Registered under "proProperty" although it derives from proPropertyUint.
PRO_IMPLEMENT_CLASS(proPropertyEnum, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyEnumNative, "proPropertyEnum", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyEnumOwner, "proPropertyEnum", proCreate<proPropertyEnumOwner>)

void proSplitPairs(const char* text, std::vector<std::string>& pairs, const char* separators)
{
    if (!text || !*text)
        return;
    std::string body;
    if (text[0] == '"') {
        body = text + 1;
        // The opening quote is already gone, so this finds a later one. A text without a closing
        // quote is kept whole, and whatever follows the last quote is cut off.
        size_t last = body.rfind('"');
        if (last != std::string::npos)
            body.resize(last);
    } else {
        body = text;
    }
    utlTokenizer tokenizer;
    tokenizer.SetSeparators(separators);
    tokenizer.Tokenize(body.c_str());
    // Clearing the lowest bit rounds down to an even number: five tokens give a count of 4, so
    // callers that step by two do not meet a name without a value.
    int count = tokenizer.GetTokenCount() & ~1;
    for (int i = 0; i < count; ++i)
        pairs.push_back(*tokenizer.GetNextToken());
}

// ---------------------------------------------------------------- enumeration

void proPropertyEnum::ParseEnumValues(const char* text)
{
    std::vector<std::string> pairs;
    proSplitPairs(text, pairs, ",");
    // For the text A,1,B,2 the table gets A=1 and B=2. A name already in the table keeps its first
    // value, because emplace does not overwrite.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        m_names.emplace(pairs[i], static_cast<unsigned int>(atoi(pairs[i + 1].c_str())));
}

std::string proPropertyEnum::NameOf(unsigned int value) const
{
    // The map runs in name order, so of several names with the same value the alphabetically first
    // is returned.
    for (const auto& entry : m_names)
        if (entry.second == value)
            return entry.first;
    return "no found";
}

unsigned int proPropertyEnum::ValueOf(const char* name) const
{
    auto found = m_names.find(name ? name : "");
    // An unknown name gives 0, which a caller cannot tell from a name whose value is 0.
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
        // Looks for the first listed name with a greater value and inserts before it. The strict
        // comparison keeps equal values in name order: A=2, B=1, C=2 comes out as B, A, C.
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
    // A number that no name stands for is accepted as it is, and a word outside the table becomes
    // 0.
    return static_cast<unsigned int>(atoi(text));
}

std::string proPropertyEnumNative::ToString(proObject* owner)
{
    return NameOf(GetValue(owner));
}

void proPropertyEnumNative::FromString(proObject* owner, const char* text)
{
    // SetValue tells the observers; SetValueByName would tell them twice.
    if (owner)
        SetValue(owner, ParseName(text));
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
    // Reads the number that ToString writes, without consulting the name table; names go through
    // SetValueByName.
    SetValue(owner, static_cast<unsigned int>(atoi(text ? text : "")));
}

void proPropertyEnumOwner::SetValueByName(proObject* owner, const char* text)
{
    if (!owner)
        return;
    SetValue(owner, ParseName(text));
    owner->PropertyChanged(GetName().c_str());
}
