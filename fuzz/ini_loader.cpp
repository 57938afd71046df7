// INI files from disk: any bytes load without a crash, a hang or memory
// beyond the file's size; the tree answers queries and saves, and what it
// saved loads again.
#include "fuzz/fuzz_support.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoConfigFile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();

    const std::string path = mvfuzz::WriteInputFile("ini", ".ini", data, size);
    if (path.empty())
        return 0;

    stoConfigFile tree;
    if (tree.Load(path.c_str()) == 0) {
        std::vector<std::string> values;
        for (stoConfigFile::Section& section : tree.GetSections()) {
            for (const stoConfigFile::Item& item : section.items) {
                int i;
                float v;
                item.GetInt(i);
                item.GetFloat(v);
                stoConfigFile::GetValues(&section, item.key.c_str(), values);
            }
        }
        stoConfigFile::SetValue(tree.GetOrAddSection("Added"), "Key", "Value");
        tree.RemoveSection("One");
        const std::string out = path + ".out";
        tree.SetPath(out.c_str());
        if (tree.Save() == 0) {
            stoConfigFile again(out.c_str());
            again.FindSection("Added");
        }
        std::remove(out.c_str());
    }
    std::remove(path.c_str());
    return 0;
}
