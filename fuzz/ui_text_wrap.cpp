// Arbitrary UTF-16 text (the first four bytes a width, any sign) split and
// word-wrapped in a real font, including CR at the end and width 0. Every
// segment must lie inside the text and follow the one before it; measuring
// each must not read past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/drawables/uitext.h"
#include "fuzz/engine_fuzz_device.h"
#include "lumarc/graphics/gfxFont.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static UIManager* ui = [] {
        mvfuzz::MakeBareEngineDevice();
        new gfxFontFactory;
        return new UIManager;
    }();
    if (size < 4)
        return 0;
    int32_t width;
    std::memcpy(&width, data, 4);
    // Small widths are the interesting ones; keep most below a few lines.
    if (width > 0)
        width %= 4096;
    std::u16string text;
    for (size_t i = 4; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    const gfxFont* font = ui->GetFont("Default");
    UIText::Segments segments;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            UIText::WrapSegments(text, width, font, segments);
        else
            UIFont::SplitLines(text, segments);
        int64_t end = 0;
        for (const auto& [start, length] : segments) {
            if (start < end || length < 0 || int64_t(start) + length > int64_t(text.size()))
                std::abort();
            end = int64_t(start) + length;
            UIFont::GetTextWidth(font, text.data() + start, size_t(length));
        }
    }
    return 0;
}
