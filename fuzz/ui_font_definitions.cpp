// Arbitrary text as a "Fonts" section: font files and definitions through
// the UI manager's loader (short ids, reversed and overflowing ranges,
// unknown styles, missing elements). Every font must end with entries in
// order and an engine font whose ranges are sorted, each within 0-65535
// with its first character not after its last. The fonts an input made are
// released after it: the factory keeps every face, size and style it has
// made, and a long run's distinct names otherwise filled the memory.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "client/mv/ui/base/uifontmanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "fuzz/engine_fuzz_device.h"
#include "lumarc/graphics/gfxFont.h"
#include "shared/mv/util/xmlload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static UIManager* ui = [] {
        mvfuzz::MakeBareEngineDevice();
        new gfxFontFactory;
        return new UIManager;
    }();
    TiXmlDocument doc;
    if (!Morvane::ParseXmlText(doc, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    UIFontManager* fonts = ui->GetFontManager();
    fonts->Clear();
    fonts->CreateDefaultFont();
    ui->LoadFonts(doc.RootElement());
    fonts->LoadFont(nullptr, doc.RootElement());
    if (!fonts->FindFont("Default"))
        std::abort();
    for (const char* name : {"Default", "Chat", "NewMultiFont", ""}) {
        const gfxFont* font = fonts->GetFont(name);
        if (!font)
            std::abort();
        const auto& ranges = font->GetRanges();
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (ranges[i].first > ranges[i].last || (i && ranges[i - 1].last > ranges[i].last))
                std::abort();
        }
    }
    fonts->Clear();
    gfxFontFactory::GetInstance()->UnloadAll();
    return 0;
}
