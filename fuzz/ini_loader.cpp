// INI text from memory: any bytes parse without a crash, a hang or memory
// beyond the text's size; the tree answers queries, writes itself out, and
// what it wrote parses to the same sections, keys and values whenever no key
// or value holds a quote, "=" or a comment marker (writing restores no quotes
// the reading removed). Loading and saving through files has its own test.
#include "fuzz/fuzz_support.h"
#include "ostrel2/storage/stoConfigFile.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string Written(const stoConfigFile& tree)
{
    stoFileMemory out(256);
    if (tree.Write(out) != 0)
        __builtin_trap();
    return std::string(reinterpret_cast<const char*>(out.GetData()), size_t(out.GetLength()));
}

// Printable text without quotes, "=" or comment markers, not starting with
// a blank or "[": what the writer sets down so that it reads back as it is.
bool Plain(const std::string& text)
{
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '['))
        return false;
    for (char c : text) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\'' || c == '=' || c == '#' || c == ';')
            return false;
    }
    return true;
}

// Section headers, then each item's key and value; plain when all of them are.
std::vector<std::string> Content(const stoConfigFile& tree, bool* plain)
{
    std::vector<std::string> out;
    *plain = true;
    for (const stoConfigFile::Section& section : tree.GetSections()) {
        out.push_back(section.header);
        for (const stoConfigFile::Item& item : section.items) {
            if (item.key.empty() && item.value.empty())
                continue;  // a comment line, or blank: may come back as a trailing blank line
            out.push_back(item.key);
            out.push_back(item.value);
            if (!Plain(item.key) || !Plain(item.value))
                *plain = false;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > (1u << 20))
        return 0;

    stoFileMemory input(data, int(size));
    stoConfigFile tree;
    tree.Parse(input);
    std::vector<std::string> values;
    for (stoConfigFile::Section& section : tree.GetSections()) {
        for (const stoConfigFile::Item& item : section.items) {
            int i;
            float v;
            item.GetInt(i);
            item.GetFloat(v);
            values.clear();
            stoConfigFile::GetValues(&section, item.key.c_str(), values);
        }
    }
    stoConfigFile::SetValue(tree.GetOrAddSection("Added"), "Key", "Value");
    tree.RemoveSection("One");

    const std::string text = Written(tree);
    stoFileMemory again(text.data(), int(text.size()));
    stoConfigFile reread;
    reread.Parse(again);
    if (!reread.FindSection("Added"))
        __builtin_trap();
    bool plain = false, ignored = false;
    if (Content(tree, &plain) != Content(reread, &ignored) && plain)
        __builtin_trap();
    return 0;
}
