// The one parser of "Display" and "DisplayInline" annotation formats: literal
// text around printf-style conversions of the form "%", digits and ".", then
// a letter. Callers differ in how many conversions they take, which letters,
// whether a second "." is tolerated and how far widths are capped, so those
// come in as rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct proDisplayFormatRules {
    int count = 1;                  // exactly this many "%" in the format
    int maxField = 64;              // width and precision are capped at this
    bool extraDotsEnd = false;      // a second "." ends the precision (else the format is bad)
    const char* letters = nullptr;  // accepted letters; null accepts any ASCII letter
};

struct proDisplayConversion {
    size_t start = 0;  // the "%...letter" run is [start, end)
    size_t end = 0;
    bool zeroFlag = false;
    int width = -1;      // -1: none given
    int precision = -1;  // -1: no "."; an empty precision is 0
    char letter = 0;

    // The conversion rebuilt with capped fields, length modifier before the letter.
    std::string Spec(const char* length = "") const;
};

// Fills out with the format's conversions in order; false for a bad format.
bool proParseDisplayFormat(const std::string& format, const proDisplayFormatRules& rules,
                           std::vector<proDisplayConversion>& out);
