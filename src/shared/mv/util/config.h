// The client's sectioned configuration: named sections of named text items
// plus the variables of the configuration language. Names of sections, items
// and variables compare without regard to ASCII case.
//
// ImportFile reads the configuration language (each statement takes effect
// as soon as it is parsed; the first error ends the import); ExportFile
// writes what SetItem created back in that language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace Morvane {

class ConfigLexer;
class Serializer;

class Config
{
public:
    struct NoCaseHash {
        std::size_t operator()(const std::string& name) const;
    };
    struct NoCaseEqual {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    struct Item {
        std::string name; // spelled as when first created
        std::string value;
        // Built from an environment variable: kept out of exported files so
        // that secrets handed in through the environment never land on disk.
        bool fromEnvironment = false;
    };
    using ItemMap = std::unordered_map<std::string, Item, NoCaseHash, NoCaseEqual>;

    struct Section {
        std::string name;
        ItemMap items;
    };
    using SectionMap = std::unordered_map<std::string, Section, NoCaseHash, NoCaseEqual>;

    struct Variable {
        std::string value;
        bool fromEnvironment = false;
    };
    using VariableMap = std::unordered_map<std::string, Variable, NoCaseHash, NoCaseEqual>;

    struct SectionOrder {
        std::string name;
        std::vector<std::string> keys; // in order of creation
    };

    Config();
    virtual ~Config();

    bool ImportFile(const std::string& path, bool optional);
    // ImportFile's reading of an open stream (not closed here); name stands
    // for the stream in reports.
    bool ImportStream(std::FILE* file, const std::string& name);
    // Writes a temporary file beside path and renames it over path only when
    // every write and the close succeeded.
    bool ExportFile(const std::string& path);
    // The text ExportFile writes; path only names the file in reports.
    std::string ExportText(const std::string& path);

    bool HasSection(const std::string& section) const;
    bool HasItem(const std::string& section, const std::string& key) const;
    const Item* GetItem(const std::string& section, const std::string& key) const;

    std::string GetItemAsString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const;
    std::int32_t GetItemAsInt(const std::string& section, const std::string& key, std::int32_t defaultValue) const;
    float GetItemAsFloat(const std::string& section, const std::string& key, float defaultValue) const;
    double GetItemAsFloat(const std::string& section, const std::string& key, double defaultValue) const;
    bool GetItemAsBool(const std::string& section, const std::string& key, bool defaultValue) const;
    std::uint64_t GetItemAsUInt64(const std::string& section, const std::string& key,
                                  std::uint64_t defaultValue) const;

    void GetAllSections(std::vector<std::string>& sections) const;
    void GetAllItems(const std::string& section, std::vector<std::string>& items) const;

    void SetItem(const std::string& section, const std::string& key, const std::string& value);
    void SetItemFromInt(const std::string& section, const std::string& key, std::int32_t value);
    void SetItemFromBool(const std::string& section, const std::string& key, bool value);
    void SetItemFromFloat(const std::string& section, const std::string& key, float value);
    void SetItemFromFloat(const std::string& section, const std::string& key, double value);
    void SetItemFromUInt64(const std::string& section, const std::string& key, std::uint64_t value);

    bool Serialize(Serializer& serializer) const;
    bool Unserialize(Serializer& serializer);

    // Section inheritance: copies the source's items the target lacks.
    void CopySection(const std::string& source, const std::string& target);

    // Statements of the language, each after its first token.
    bool FinishSectionStmt(ConfigLexer& lexer);
    bool FinishKeyValueStmt(ConfigLexer& lexer);
    bool FinishIncludeDirectiveStmt(ConfigLexer& lexer, bool optional);
    bool FinishDefineDirectiveStmt(ConfigLexer& lexer);
    bool FinishSectionDirectiveStmt(ConfigLexer& lexer);
    bool FinishImportDirectiveStmt(ConfigLexer& lexer);

    const std::string& GetCurrentSection() const { return m_currentSection; }
    const VariableMap& GetVariables() const { return m_variables; }
    const std::vector<SectionOrder>& GetSectionOrder() const { return m_sectionOrder; }
    void AddIncludeDirectory(const std::string& directory) { m_includeDirectories.push_back(directory); }

private:
    Item* FindItem(const std::string& section, const std::string& key);
    void SetItem(const std::string& section, const std::string& key, const std::string& value, bool fromEnvironment);

    SectionMap m_sections;
    VariableMap m_variables;
    int m_includeDepth = 0;
    int m_includeDepthLimit = 20;
    std::vector<std::string> m_includeDirectories;
    std::string m_currentSection;
    std::vector<SectionOrder> m_sectionOrder;
};

} // namespace Morvane
