// UI text on a small software device with 10-point Arial (and 12- and
// 14-point Arial for the glyph-run pages), each against the plain way in the
// same run: word-wrapping 2 KB of text in a text widget against a greedy loop
// over an array of advances; measuring 200 labels against summing their
// advances from an array; a glyph run of 5,000 characters over three glyph
// pages against one glyph call per character; a rich-text pass over 4 KB of
// markup (50 tags, 20 links, 5 fonts) against parsing it alone; and 100 link
// hit tests against a loop over all runs. Compare each pair's times.
#include "client/mv/ui/base/richtextlayout.h"
#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/base/uifontmanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/widgets/richuitext.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxFont.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/thread/thrThreading.h"

#include "../lumarc/bench_quiet.h"
#include "ui_bench_device.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Environment {
    Environment()
    {
        // The order matters: the device comes first, then the font factory, then the manager whose
        // default font is looked up below.
        device = MakeUIBenchDevice(d3d);
        fonts = std::make_unique<gfxFontFactory>();
        ui = std::make_unique<UIManager>();  // "Default": 10-point Arial
        font = ui->GetFont("Default");
        // Fills the table for printable ASCII and leaves other entries 0. It relies on the default
        // font having a page for each of these characters. The plain loops read widths from here,
        // so they use the same numbers as the real text code.
        for (int c = 32; c < 127; ++c)
            advances[size_t(c)] = font->FindGlyphPage(uint16_t(c))->font->GetGlyphData(uint16_t(c)).advance;
        // The three ranges meet without overlapping, so each printable character belongs to
        // exactly one page. The heights are 10, 12 and 14 points at 96 dots per inch, rounded: 14
        // * 96 / 72 = 18.67 becomes 19.
        pages.AddFont("Arial", -13, 0, 32, 63);
        pages.AddFont("Arial", -16, 0, 64, 95);
        pages.AddFont("Arial", -19, 0, 96, 126);
    }

    mvbench::QuietReports quiet;
    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
    std::unique_ptr<gfxFontFactory> fonts;
    std::unique_ptr<UIManager> ui;
    const gfxFont* font = nullptr;
    gfxFont pages;
    // 128 entries match the & 127 used by the readers, which keeps any character inside the array.
    int advances[128] = {};
};

Environment& Env()
{
    static Environment env;
    return env;
}

// Words of 1 to 9 letters, single spaces, about `size` characters.
std::u16string Prose(size_t size)
{
    std::u16string text;
    // The fixed seed gives the same text on every call, so both benchmarks of a pair work on
    // identical input.
    uint32_t seed = 12345;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        // Takes higher bits because the low bits of such a generator repeat quickly. The first
        // seed is 3554416254; shifted by 16 it is 54236, which leaves 2 modulo 9, so the first
        // word has 3 letters.
        const int letters = 1 + int((seed >> 16) % 9);
        for (int i = 0; i < letters; ++i)
            text.push_back(char16_t('a' + (seed >> (i + 3)) % 26));
        text.push_back(u' ');
    }
    // Whole words are added, so the text ends in a space and can run up to 9 characters past the
    // requested size.
    return text;
}

void BM_TextSetTextWrapped(benchmark::State& state)
{
    Environment& env = Env();
    // Two texts that differ by one trailing letter are set in turn, so no SetText call receives
    // the string the widget already holds.
    const std::u16string text = Prose(2048), other = text + u"x";
    UIText widget(u"", "Default", 0xFFFFFFFFu, true, 0, 0, true);
    // The width of 300 is also the limit written into the plain wrap loop; keep them equal.
    widget.SetSize(utlPoint(300, 100));
    bool flip = false;
    for (auto _ : state) {
        widget.SetText(flip ? other : text);
        flip = !flip;
        benchmark::DoNotOptimize(widget.GetLines().size());
    }
    (void)env;
}
BENCHMARK(BM_TextSetTextWrapped);

// The same greedy rule over a table of advances, the lines copied out.
void BM_PlainGreedyWrap(benchmark::State& state)
{
    Environment& env = Env();
    const std::u16string text = Prose(2048);
    for (auto _ : state) {
        std::vector<std::u16string> lines;
        // start is the first character of the current line and lastSpace the latest space seen.
        // width sums the advances since start, sinceSpace only those after lastSpace.
        size_t start = 0, lastSpace = 0;
        int width = 0, sinceSpace = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const int a = env.advances[size_t(text[i] & 127)];
            if (text[i] == u' ') {
                // A space adds to the width but never causes a break itself; it only marks where
                // one may happen.
                lastSpace = i;
                width += a;
                sinceSpace = 0;
                continue;
            }
            // Breaks at the last space once the next letter would pass 300. A word wider than the
            // line has no space after start and runs on unbroken.
            if (width + a > 300 && lastSpace > start) {
                lines.push_back(text.substr(start, lastSpace - start));
                start = lastSpace + 1;
                // The letters already read after the space move to the new line: with three of 7
                // units each, the new width starts at 21, not 0. No letter is measured twice.
                width = sinceSpace;
            }
            width += a;
            sinceSpace += a;
        }
        // The rest of the text forms the last line, so even an empty text would give one line.
        lines.push_back(text.substr(start));
        benchmark::DoNotOptimize(lines.size());
    }
}
BENCHMARK(BM_PlainGreedyWrap);

std::vector<std::u16string> Labels()
{
    // 2400 characters are enough: the last label starts at 199 * 11 = 2189, and no label is longer
    // than 19.
    const std::u16string prose = Prose(200 * 12);
    std::vector<std::u16string> labels;
    // Lengths cycle from 4 to 19 and starts move by 11, so labels overlap in the prose and may
    // contain spaces.
    for (size_t i = 0; i < 200; ++i)
        labels.push_back(prose.substr(i * 11, 4 + i % 16));
    return labels;
}

void BM_FontTextWidth200Labels(benchmark::State& state)
{
    Environment& env = Env();
    const std::vector<std::u16string> labels = Labels();
    for (auto _ : state) {
        int64_t total = 0;
        for (const std::u16string& label : labels)
            total += UIFont::GetTextWidth(env.font, label).first;
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_FontTextWidth200Labels);

void BM_PlainAdvanceSum200Labels(benchmark::State& state)
{
    Environment& env = Env();
    const std::vector<std::u16string> labels = Labels();
    for (auto _ : state) {
        int64_t total = 0;
        for (const std::u16string& label : labels)
            for (char16_t c : label)
                total += env.advances[size_t(c & 127)];
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_PlainAdvanceSum200Labels);

std::u16string Glyphs5000()
{
    // Steps of 7 through the 94 characters from 33 to 126 visit each one before repeating. The
    // page changes every few characters: the first five (33 to 61) lie on the first page, the next
    // four (68 to 89) on the second, then 96 starts the third.
    std::u16string text;
    for (int i = 0; i < 5000; ++i)
        text.push_back(char16_t(33 + (i * 7) % 94));
    return text;
}

void BM_GlyphRun5000ThreePages(benchmark::State& state)
{
    Environment& env = Env();
    const std::u16string text = Glyphs5000();
    gfxUIWindow window;
    std::vector<int> items;
    for (auto _ : state) {
        window.BeginList(true);
        // Clearing keeps the vector's capacity, so later passes can reuse its storage.
        items.clear();
        env.ui->DrawGlyphRun(&window, utlPoint(0, 0), env.pages, text, -1, nullptr, 0.0f, 0xFFFFFFFFu,
                             gfxUIWindow::GetDefaultEffect(), &items);
        window.EndList();
        benchmark::DoNotOptimize(items.size());
    }
}
BENCHMARK(BM_GlyphRun5000ThreePages);

void BM_GlyphCallPerCharacter5000(benchmark::State& state)
{
    Environment& env = Env();
    const std::u16string text = Glyphs5000();
    gfxUIWindow window;
    std::vector<int> items;
    for (auto _ : state) {
        window.BeginList(true);
        items.clear();
        // Passed by address to every call, it carries the horizontal position from glyph to glyph,
        // since each call gives the same origin. It starts again at 0 for each list.
        float pen = 0;
        for (char16_t c : text) {
            // One character and a terminating zero, passed with a length of 1.
            const uint16_t unit[2] = {uint16_t(c), 0};
            window.DrawGlyphs(gfxUIPoint{0, 0}, 0xFFFFFFFFu, env.pages, unit, 1, &pen, 0.0f,
                              gfxUIWindow::GetDefaultEffect(), &items);
        }
        window.EndList();
        benchmark::DoNotOptimize(items.size());
    }
}
BENCHMARK(BM_GlyphCallPerCharacter5000);

// About 4 KB: 20 links, 25 font runs over 5 fonts, 5 line breaks.
std::u16string Markup()
{
    Environment& env = Env();
    UIFontManager* fonts = env.ui->GetFontManager();
    // Registered here so that any benchmark using the markup finds the faces, even when it is run
    // alone.
    for (int i = 0; i < 4; ++i) {
        UIFont f("Face" + std::to_string(i));
        fonts->AddFont(f);
    }
    // 50 pieces of 70 characters use 3500 of at least 4096, so substr never runs past the end.
    const std::u16string prose = Prose(4096);
    std::u16string markup;
    size_t at = 0;
    for (int i = 0; i < 50; ++i) {
        const std::u16string piece = prose.substr(at, 70);
        at += 70;
        // This test comes first, so i = 14 is a line break although it is even. The 50 pieces
        // split into 10 breaks, 20 links and 20 font runs. The font runs have odd i, for which i %
        // 4 is 1 or 3, so they name Face1 and Face3.
        if (i % 5 == 4)
            markup += u"<br>" + piece;
        else if (i % 2 == 0)
            markup += u"<a href='link" + std::u16string(1, char16_t('a' + i % 26)) + u"'>" + piece + u"</a>";
        else
            markup += u"<font face=Face" + std::u16string(1, char16_t('0' + i % 4)) + u" color=#ff8040>" + piece +
                      u"</font>";
    }
    return markup;
}

// A layout that takes the parser's calls and does nothing with them.
class NullLayout : public RichTextLayout {
public:
    NullLayout() : RichTextLayout(nullptr, "") {}
    // Summing the characters gives the parse a result that can be observed, so its work cannot be
    // dropped as unused.
    void AddChar(char16_t c) override { count += c; }
    void LineBreak() override {}
    void BeginPara() override {}
    void EndPara() override {}
    void SetAlignment(int32_t) override {}
    void PushStyle() override {}
    void PopStyle() override {}
    void SetColor(uint32_t) override {}
    void SetFontName(const std::string&) override {}
    void BeginLink() override {}
    void SetLinkTarget(const std::u16string&) override {}
    void EndLink() override {}
    uint64_t count = 0;
};

void BM_RichTextPass4KB(benchmark::State& state)
{
    const std::u16string markup = Markup();
    RichUIText widget(utlPoint(0, 0), utlPoint(400, 100), u"", "", 0xFFFFFFFFu, true);
    // Set once outside the loop; each timed pass then lays out the same stored markup again.
    widget.SetText(markup);
    for (auto _ : state) {
        widget.LayoutText();
        benchmark::DoNotOptimize(widget.GetResults().runs.size());
    }
    state.counters["links"] = double(widget.GetResults().links.size());
}
BENCHMARK(BM_RichTextPass4KB);

void BM_RichTextParseOnly4KB(benchmark::State& state)
{
    const std::u16string markup = Markup();
    for (auto _ : state) {
        // A fresh layout each pass starts the character sum at 0 again.
        NullLayout layout;
        RichTextParser::Parse(layout, 0xFFFFFFFFu, &markup);
        benchmark::DoNotOptimize(layout.count);
    }
}
BENCHMARK(BM_RichTextParseOnly4KB);

// 100 clicks spread over the laid-out text.
void BM_RichTextLinkHits100(benchmark::State& state)
{
    const std::u16string markup = Markup();
    RichUIText widget(utlPoint(0, 0), utlPoint(400, 100), u"", "", 0xFFFFFFFFu, true);
    widget.SetText(markup);
    // Read once after the text is set. The clicks are spread over this height, with at least 1
    // used so that the remainder is never taken by zero.
    const int32_t height = widget.GetTextHeight();
    for (auto _ : state) {
        int hits = 0;
        for (int i = 0; i < 100; ++i) {
            MouseEvent click;
            click.ButtonID = MouseEvent::eButtonLeft;
            // 37 shares no factor with 400, so the 100 clicks fall in 100 different columns. The
            // plain loop uses the same formulas and must keep matching.
            click.LocX = (i * 37) % 400;
            click.LocY = (i * 53) % std::max(height, 1);
            hits += widget.OnMouseDown(&click);
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_RichTextLinkHits100);

// The plain way: each click tested against every run's stored box.
void BM_PlainRunLoopHits100(benchmark::State& state)
{
    const std::u16string markup = Markup();
    RichUIText widget(utlPoint(0, 0), utlPoint(400, 100), u"", "", 0xFFFFFFFFu, true);
    widget.SetText(markup);
    struct Box {
        int32_t x0, y0, x1, y1;
        const RichTextLink* link;
    };
    // Built before the timing, so the plain loop pays only for the comparisons.
    std::vector<Box> boxes;
    const RichUIText::Results& r = widget.GetResults();
    // Each line's runs end where the next line's begin, so the last entry of lines serves only as
    // an end mark. Writing l + 1 < size also avoids an unsigned wrap when there are no lines.
    for (size_t l = 0; l + 1 < r.lines.size(); ++l) {
        int32_t x = r.lines[l].x;
        const size_t end = std::min(size_t(r.lines[l + 1].firstRun), r.runs.size());
        for (size_t i = size_t(r.lines[l].firstRun); i < end; ++i) {
            const auto& run = *r.runs[i];
            // Runs carry no width here, so each is measured, with the default font. x then moves
            // on by that width, placing the next run's box directly after this one.
            const int32_t w = UIFont::GetTextWidth(Env().font, r.text.data() + run.start, size_t(run.length)).first;
            // The link is null for a run outside any link. The pointers refer to the widget's
            // current results, so the text must not be set again while the boxes are in use.
            boxes.push_back({x, r.lines[l].y, x + w, r.lines[l].y + r.lines[l].height, widget.FindLink(run.start)});
            x += w;
        }
    }
    const int32_t height = widget.GetTextHeight();
    for (auto _ : state) {
        int hits = 0;
        for (int i = 0; i < 100; ++i) {
            const int32_t px = (i * 37) % 400, py = (i * 53) % std::max(height, 1);
            for (const Box& b : boxes)
                if (px >= b.x0 && px < b.x1 && py >= b.y0 && py < b.y1) {
                    // The first box that holds the point ends the search, whether or not it has a
                    // link. A click beside the text tests every box and adds nothing.
                    hits += b.link ? 2 : 0;
                    break;
                }
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlainRunLoopHits100);

}  // namespace
