#pragma once
// The arguments of the calls the server makes on the client's script
// entities, in the client's argument format (the optimised form 'O'): a
// frame of the form byte, one tuple and the terminator 'f'. Only the kinds
// the server sends are written: plain and long integers, floats and
// Unicode text. The reader takes back the one shape the server accepts from
// a client: a tuple of one text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::server {

class ScriptArguments {
public:
    ScriptArguments& Int(std::int32_t value);
    ScriptArguments& Long(std::uint64_t value);
    ScriptArguments& Float(double value);
    // UTF-8 bytes, written as a Unicode string.
    ScriptArguments& Text(std::string_view utf8);
    // The frame of the tuple of every value given so far.
    std::vector<std::uint8_t> Frame() const;

private:
    std::vector<std::uint8_t> m_items;
    std::uint32_t m_count = 0;
};

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong
// forms, nothing above U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The text of a frame holding a tuple of one string (a byte or a Unicode
// string, either way UTF-8 of at most maxBytes); false for anything else.
bool ReadOneText(const std::uint8_t* bytes, std::size_t n, std::size_t maxBytes, std::string& text);

}  // namespace Morvane::server
