#pragma once
// Assets by name from the tree's data folder (the UI's mouse mask among
// them) through a file-name resolver, with the threading switch the asset
// loader needs turned on first. Textures need an engine device's factories.
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/thread/thrThreading.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace mvtest {

// The tree's data folder (MV_TEST_DATA is <root>/tests/data).
inline std::string DataFolder()
{
    const char* data = std::getenv("MV_TEST_DATA");
    std::string root = data ? data : "tests/data";
    root.erase(root.size() - std::min(root.size(), std::string("tests/data").size()));
    return root + "data";
}

// The asset loader's thread needs the threading switch on first.
struct ThreadingOn {
    ThreadingOn() { thrEnableThreading(); }
};

// Assets by name from the tree's data folder (the mouse mask among them).
class DataAssets : private ThreadingOn {
public:
    DataAssets()
    {
        assSearchPaths::Instance().AddPath(DataFolder().c_str(), ".dds");
        manager.AddResolver(&resolver);
    }
    ~DataAssets()
    {
        manager.RemoveResolver(&resolver);
        manager.Shutdown();
        assSearchPaths::Instance().Clear();
    }
    assManager manager;
    assFileNameResolver resolver;
};

} // namespace mvtest
