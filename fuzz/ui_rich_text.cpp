// Arbitrary UTF-16 markup (the first two bytes the widget's width) laid out
// by a rich-text widget in a real font, drawn and hit-tested: unterminated
// tags and quotes, stray "&", huge attribute values. The results must stay
// inside the laid-out text: runs in order without overlap, lines in order
// going down, every link with a length that ends inside the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/widgets/richuitext.h"
#include "fuzz/engine_fuzz_device.h"
#include "lumarc/graphics/gfxFont.h"

// fontconfig (a system library) loses a block of its configuration parse
// at its first start, which its own shutdown does not free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

// Made before the first input, which the font system's start would
// otherwise be charged to.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mvfuzz::MakeBareEngineDevice();
    new gfxFontFactory;
    new UIManager;  // its "Default" font: 10-point Arial
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int width = int(data[0]) | (int(data[1] & 0x7F) << 8);
    std::u16string markup;
    for (size_t i = 2; i + 1 < size; i += 2)
        markup.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    Window window(utlPoint(0, 0), utlPoint(1280, 960), true);
    auto* w = new RichUIText(utlPoint(3, 4), utlPoint(width, 200), markup, "", 0xFFFFFFFFu, true);
    window.InsertChild(w);
    const RichUIText::Results& r = w->GetResults();
    const int64_t n = int64_t(r.text.size());
    int64_t next = 0;
    for (const auto& run : r.runs) {
        if (run->start < next || run->length < 0 || run->start + int64_t(run->length) > n)
            std::abort();
        next = run->start + int64_t(run->length);
    }
    if (r.lines.empty() || r.lines.back().firstRun != RichUIText::kClosingRecord)
        std::abort();
    for (size_t i = 0; i + 1 < r.lines.size(); ++i) {
        if (r.lines[i].firstRun > r.lines[i + 1].firstRun && i + 2 < r.lines.size())
            std::abort();
        if (i && r.lines[i].y < r.lines[i - 1].y)
            std::abort();
    }
    for (const RichTextLink& link : r.links)
        if (link.start < 0 || link.length < 0 || link.start + int64_t(link.length) > n)
            std::abort();
    RenderContext context(0, 0, 0, 0xFFFFFFFFu);
    window.Render(nullptr, context);
    for (int y = 0; y < 240; y += 7) {
        MouseEvent click;
        click.ButtonID = MouseEvent::eButtonLeft;
        click.LocX = 3 + (y * 13) % (width + 1);
        click.LocY = 4 + y;
        w->OnMouseDown(&click);
    }
    return 0;
}
