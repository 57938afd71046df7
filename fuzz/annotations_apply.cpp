// Property annotation files from memory, applied to the reflected classes:
// any text applies without a crash, and the annotated properties then still
// convert, display (the display format comes from the file) and answer their
// flags. The class's built-in annotations are put back after every input.
// MV_FUZZ_SEED_OUT=<file> writes the annotation writer's own output for the
// class there (the seed in the corpus).
#include "fuzz/fuzz_support.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/storage/stoConfigFile.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoProperty.h"
#include "fuzz/sanitizer_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class fuzzAnnotated : public proObject {
    PRO_DECLARE_CLASS()
    int level = 0;
    bool flag = false;
    float scale = 1.0f;
    std::string note;
};

PRO_IMPLEMENT_CLASS(fuzzAnnotated, "proObject", proCreate<fuzzAnnotated>)
PRO_PROPERTY(fuzzAnnotated, Level, proPropertyIntNative, level, "Min|1|Max|4|Display|L=%d")
PRO_PROPERTY(fuzzAnnotated, Flag, proPropertyBoolNative, flag, "Readonly|true")
PRO_PROPERTY(fuzzAnnotated, Scale, proPropertyFloatNative, scale, "Min|0.5|Max|2|Display|x%f")
PRO_PROPERTY(fuzzAnnotated, Note, proPropertyStringNative, note, "Note|plain|Transient|true")

namespace {

stoConfigFile* g_builtIn = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mvfuzz::QuietEngineReports();
    proClassRegistry::Initialize();
    g_builtIn = new stoConfigFile();
    stoProperty::WriteAnnotations(*g_builtIn, "fuzzAnnotated");
    if (const char* out = std::getenv("MV_FUZZ_SEED_OUT")) {
        stoFileMemory text(1024);
        g_builtIn->Write(text);
        if (std::FILE* f = std::fopen(out, "wb")) {
            std::fwrite(text.GetData(), 1, size_t(text.GetLength()), f);
            std::fclose(f);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    stoFileMemory input(data, int(size));
    stoConfigFile tree;
    tree.Parse(input);
    stoProperty::ApplyAnnotations(tree);

    fuzzAnnotated object;
    for (const char* name : {"Level", "Flag", "Scale", "Note"}) {
        proProperty* property = object.FindProperty(name);
        if (!property)
            __builtin_trap();
        property->FromString(&object, "3");
        property->ToString(&object);
        property->GetDisplayText(&object);
        property->GetDisplayInlineText(&object);
        property->IsReadonly();
        property->IsTransient();
    }
    stoProperty::ApplyAnnotations(*g_builtIn);
    return 0;
}
