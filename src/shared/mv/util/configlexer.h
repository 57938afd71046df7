// Lexer of the configuration language: one open file, read a byte at a time,
// with a first-in first-out queue of characters handed back.
#pragma once

#include <cstdio>
#include <string>

namespace Morvane {

enum ConfigToken : int {
    TOK_EOF = 0,
    TOK_EOL = 256,
    TOK_STRING,
    TOK_VARIABLE,
    TOK_REFERENCE,
    TOK_INCLUDE,
    TOK_INCLUDEOPTIONAL,
    TOK_DEFINE,
    TOK_SECTION,
    TOK_IMPORTENV,
};

class ConfigLexer
{
public:
    // Does not take ownership of the file.
    explicit ConfigLexer(std::FILE* file) : m_file(file) {}

    int NextToken();
    const std::string& GetText() const { return m_text; }
    int GetLine() const { return m_line; }

    // 0 at the end of the input and for a NUL byte.
    char ReadChar();
    void UnreadChar(char c);
    void UnreadText();
    int ReadWord(const char* stopSet);
    static bool IsWordChar(char c);

private:
    int ReadQuoted(char quote);

    std::FILE* m_file;
    int m_line = 1;
    std::string m_queue;
    std::size_t m_queueHead = 0;
    std::string m_text;
};

} // namespace Morvane
