#pragma once
// An INI-style file kept as a tree of sections and items. Every line of the
// file is kept (comments, blank lines and lines without "=") so that a file
// written back keeps its layout. Section names and keys compare without
// regard to case.
#include <list>
#include <string>
#include <vector>

class stoFile;

class stoConfigFile {
public:
    // One line of the file.
    struct Item {
        std::string key;       // before the first "=", trimmed; empty without "="
        std::string value;     // trimmed, one pair of matching quotes removed
        std::string comment;   // from the end of the content: spacing, marker, rest

        // Typed views of the value text. Reads answer false and leave out
        // untouched when the text does not convert.
        bool GetBool(bool& out) const;
        bool GetInt(int& out) const;
        bool GetUint(unsigned& out) const;
        bool GetFloat(float& out) const;
        bool GetText(std::string& out) const;
        void SetBool(bool value);
        void SetInt(int value);
        // Values above 2147483647 are written as negative numbers and read
        // back to the same bits.
        void SetUint(unsigned value);
        // Six decimals, the point always shown, never cut.
        void SetFloat(float value);
        void SetText(const std::string& value);
    };

    struct Section {
        std::string header;   // "[" to the end of the header line; empty for the first
        std::vector<Item> items;
        int trailingBlankLines = 0;
    };

    using SectionList = std::list<Section>;

    stoConfigFile();
    explicit stoConfigFile(const char* path);

    // Adds the file's sections to the tree; the open's negative result when
    // the file cannot be opened.
    int Load();
    int Load(const char* path);
    // Writes the whole tree. The file is replaced only once every write and
    // the close succeeded; -1 otherwise, with the old file kept.
    int Save();
    // Adds the sections an open stream holds from its position on, as Load
    // does for a file.
    void Parse(stoFile& file);
    // Writes the whole tree to an open stream, as Save writes the file; -1
    // when a write failed.
    int Write(stoFile& file) const;
    // Only the empty first section remains.
    void Reset();

    SectionList& GetSections() { return m_sections; }
    const SectionList& GetSections() const { return m_sections; }
    const std::string& GetPath() const { return m_path; }
    void SetPath(const char* path) { m_path = path ? path : ""; }
    // -1 until a file has been parsed, then 0.
    int GetLoadState() const { return m_loadState; }

    // Names are given without brackets; the empty name is the first section.
    Section* FindSection(const char* name);
    // Appends without looking for an existing section of the name.
    Section* AddSection(const char* name);
    Section* GetOrAddSection(const char* name);
    bool HasSection(const char* name);
    void RemoveSection(const char* name);

    static Item* FindItem(Section* section, const char* key);
    static bool HasItem(Section* section, const char* key);
    bool HasItem(const char* sectionName, const char* key);
    // Without allowDuplicate nothing is added when an item of equal key and
    // value (both without regard to case) exists.
    static void AddItem(Section* section, const char* key, const char* value, bool allowDuplicate);
    // Replaces the first item's value, or appends a new item.
    static void SetValue(Section* section, const char* key, const char* value);
    // Appends the values of every item of the key, in file order.
    static void GetValues(Section* section, const char* key, std::vector<std::string>& out);
    static void RemoveItem(Section* section, const char* key);
    void RemoveItem(const char* sectionName, const char* key);

    // How Save writes a value so that it reads back unchanged: as it is, or
    // in quotes when it holds a comment marker, starts or ends with white
    // space or with a quote. False (text = value) when no form reads back.
    static bool ValueText(const std::string& value, std::string& text);

private:
    void ParseLine(const std::string& line, Section*& current);
    // The item of one line that is not a section header.
    static Item ParseItem(const std::string& line);

    SectionList m_sections;
    std::string m_path;
    int m_loadState;
};
