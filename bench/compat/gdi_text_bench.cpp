// Glyph-page building: ABC widths and antialiased drawing of one character,
// the work the font pages do per glyph.
#include "compat/gdi/wingdi.h"

#include <benchmark/benchmark.h>

namespace {

// Members initialize in declaration order, so the context and font exist before the constructor
// selects them; both benchmarks then draw on the same context.
struct Setup {
    HDC dc = CreateCompatibleDC(nullptr);
    // Ten points at 96 dpi is 960 / 72, rounded to 13; the negative sign asks for a character
    // height of 13 pixels, not a cell height.
    HFONT font = CreateFontA(-MulDiv(10, 96, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, "Arial");
    HBITMAP bitmap = nullptr;
    Setup()
    {
        SelectObject(dc, font);
        BITMAPINFO bi{};
        // A negative height makes the rows run top-down.
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits;
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        SelectObject(dc, bitmap);
        SetTextColor(dc, RGB(255, 0, 255));
        SetBkMode(dc, TRANSPARENT);
    }
};

Setup& S()
{
    static Setup s;
    return s;
}

void BM_AbcWidths(benchmark::State& state)
{
    Setup& s = S();
    ABC abc[95];
    // Codes 32 to 126 inclusive are 95 characters, which fixes the size of abc and the item count.
    for (auto _ : state)
        benchmark::DoNotOptimize(GetCharABCWidthsW(s.dc, 32, 126, abc));
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_AbcWidths);

void BM_DrawGlyph(benchmark::State& state)
{
    Setup& s = S();
    wchar_t c = L'W';
    for (auto _ : state)
        benchmark::DoNotOptimize(TextOutW(s.dc, 1, 1, &c, 1));
}
BENCHMARK(BM_DrawGlyph);

}  // namespace
