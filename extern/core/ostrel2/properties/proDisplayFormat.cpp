/*
 * Splits a display format into its printf-style conversions. proParseDisplayFormat first checks
 * the number of percent signs against the rules, then scans each run of digits and dots up to its
 * letter, with CapField reading the width and the precision. Spec turns one such result back into
 * a format string.
 */
#include "ostrel2/properties/proDisplayFormat.h"

#include <cstring>

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Digits [from, to) as a number, capped without overflow however long the run.
int CapField(const std::string& text, size_t from, size_t to, int cap)
{
    long value = 0;
    for (size_t i = from; i < to; ++i) {
        // With a cap of 64, "100" goes 1, 10, 100 and returns 64; an empty range gives 0.
        value = value * 10 + (text[i] - '0');
        if (value > cap)
            return cap;
    }
    return static_cast<int>(value);
}

} // namespace

std::string proDisplayConversion::Spec(const char* length) const
{
    std::string spec = "%";
    if (zeroFlag)
        spec += '0';
    if (width >= 0)
        spec += std::to_string(width);
    if (precision >= 0) {
        spec += '.';
        spec += std::to_string(precision);
    }
    spec += length;
    spec += letter;
    return spec;
}

bool proParseDisplayFormat(const std::string& format, const proDisplayFormatRules& rules,
                           std::vector<proDisplayConversion>& out)
{
    // When the result is false, out may still hold the conversions found before the bad one.
    out.clear();
    int percents = 0;
    for (char c : format)
        if (c == '%')
            ++percents;
    // There is no escape for a literal percent: "%%" counts as two here, and the scan rejects a
    // '%' where the letter must stand.
    if (percents != rules.count)
        return false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        proDisplayConversion c;
        c.start = i;
        size_t j = i + 1;
        size_t widthEnd = std::string::npos;
        size_t precisionEnd = std::string::npos;
        while (j < format.size() && (IsDigit(format[j]) || format[j] == '.')) {
            if (format[j] == '.') {
                if (widthEnd == std::string::npos)
                    widthEnd = j;
                else if (!rules.extraDotsEnd)
                    return false;
                else if (precisionEnd == std::string::npos)
                    precisionEnd = j;
            }
            ++j;
        }
        if (j >= format.size())
            return false;
        const char letter = format[j];
        // IsLetter must come first, since strchr would also match a null character against the
        // terminator of letters.
        if (!IsLetter(letter) || (rules.letters && !std::strchr(rules.letters, letter)))
            return false;
        if (widthEnd == std::string::npos)
            widthEnd = j;
        // For "%05.2f" widthEnd is 3, so zeroFlag is set, width is 5 and precision is 2.
        if (widthEnd > i + 1) {
            c.zeroFlag = format[i + 1] == '0';
            c.width = CapField(format, i + 1, widthEnd, rules.maxField);
        }
        if (widthEnd < j)
            c.precision = CapField(format, widthEnd + 1, precisionEnd == std::string::npos ? j : precisionEnd,
                                   rules.maxField);
        c.letter = letter;
        c.end = j + 1;
        out.push_back(c);
        i = j;
    }
    return true;
}
