// Reading XML text through ParseXmlText (line ends made plain, the nesting
// check walked over the whole text, then the parse) against parsing the same
// text with TinyXML alone, in one run. The document is a saved sky file's
// shape: 4,000 indented property elements in 400 records (about 440 KB),
// with plain line ends and with Windows ones.
#include "shared/mv/util/xmlload.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string PropertyDocument(const char* lineEnd)
{
    std::string text = std::string("<SkyData Version=\"3\">") + lineEnd;
    for (int record = 0; record < 400; ++record) {
        text += std::string("    <Light>") + lineEnd + "        <PropertyObject class=\"LightData\" version=\"0\">" +
                lineEnd;
        for (int n = 0; n < 10; ++n)
            text += "            <property name=\"Orientation" + std::to_string(n) +
                    "\" value=\"0.0000000, -1.0000000, 0.2500000\" type=\"string\" />" + lineEnd;
        text += std::string("        </PropertyObject>") + lineEnd + "    </Light>" + lineEnd;
    }
    return text + "</SkyData>" + lineEnd;
}

void CheckedParseRatio(benchmark::State& state)
{
    const std::string text = PropertyDocument(state.range(0) ? "\r\n" : "\n");
    // TinyXML alone is given the text with plain line ends, as it would read it.
    const std::string plain = PropertyDocument("\n");
    double checked = 0.0, parsed = 0.0;
    for (auto _ : state) {
        const auto a = Clock::now();
        TiXmlDocument document;
        const bool ok = Morvane::ParseXmlText(document, text);
        const auto b = Clock::now();
        TiXmlDocument alone;
        alone.Parse(plain.c_str());
        const auto c = Clock::now();
        if (!ok || alone.Error()) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(document.RootElement());
        benchmark::DoNotOptimize(alone.RootElement());
        checked += Seconds(a, b);
        parsed += Seconds(b, c);
    }
    state.counters["checked_us"] = 1e6 * checked / double(state.iterations());
    state.counters["parse_us"] = 1e6 * parsed / double(state.iterations());
    state.counters["ratio"] = checked / parsed;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(CheckedParseRatio)->ArgName("crlf")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
