#pragma once
// Asset ids: an interned, case-insensitive name, an integer or nothing, with
// the lookup policies that map a string id's extension to an asset type.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class stoChunkReader;
class stoChunkWriter;
class utlStringTable;

enum assLookupPolicy : int32_t {
    assPolicyNone = 0,
    assPolicyString = 1,
    assPolicyInteger = 2,
};

// Four-character codes, first character most significant.
constexpr uint32_t assFourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}

// The one table every asset name is interned in; equal names (ignoring case)
// share one pointer, spelled as first added.
utlStringTable& assGetNameTable();

class assId {
public:
    assId() : m_name(nullptr), m_integer(0), m_policy(assPolicyNone) {}
    explicit assId(const char* text);
    explicit assId(const std::string& text) : assId(text.c_str()) {}
    // With applyFilter, the installed id filter may rewrite the id.
    assId(const std::string& text, bool applyFilter);
    static assId FromInteger(int32_t value);

    int32_t GetPolicy() const { return m_policy; }
    // The interned name; null outside the string policy.
    const char* GetName() const { return m_name; }
    // The name, or the empty text for a null name.
    const char* GetNameText() const { return m_name ? m_name : ""; }
    int32_t GetInteger() const { return m_integer; }

    bool operator==(const assId& other) const;
    bool operator!=(const assId& other) const { return !(*this == other); }
    bool operator<(const assId& other) const;
    size_t Hash() const;

    // "assId[%s: %s]".
    std::string ToString() const;
    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

    // Stands for the absence of an id.
    static const assId& Empty();

    // The process-wide id filter: given an id, true with its replacement in
    // out, or false to keep it. None is installed unless a caller sets one.
    using Filter = bool (*)(const assId& id, assId& out);
    static void SetIdFilter(Filter filter);
    static Filter GetIdFilter();
    // The id through the installed filter; unchanged without one or when
    // the filter declines.
    static assId ApplyIdFilter(const assId& id);

    // Raw form, for policy values outside the three known ones.
    static assId Make(const char* name, int32_t integer, int32_t policy);

private:
    const char* m_name;
    int32_t m_integer;
    int32_t m_policy;
};

struct assIdHash {
    size_t operator()(const assId& id) const { return id.Hash(); }
};

class assPolicy {
public:
    virtual ~assPolicy() = default;
    virtual int Initialize() = 0;
    virtual void OnIdle() {}
    virtual void OnActivate(bool active) {}
    // 0 with the tag, or -1 when the policy cannot tell.
    virtual int GetType(const assId& id, uint32_t* outTag) = 0;
    virtual const assId& GetInvalidId() = 0;
};

class assStringPolicy : public assPolicy {
public:
    int Initialize() override;
    int GetType(const assId& id, uint32_t* outTag) override;
    const assId& GetInvalidId() override;
    // Keeps the tag of an extension already present; compared exactly.
    void AddExtension(const char* extension, uint32_t tag);

private:
    std::map<std::string, uint32_t> m_extensions;
};

class assIntegerPolicy : public assPolicy {
public:
    int Initialize() override { return 0; }
    int GetType(const assId& id, uint32_t* outTag) override;
    const assId& GetInvalidId() override;
};

// The file name of a path: drive and directories ("/" and "\\") removed.
std::string assStripDirectory(const char* text);
