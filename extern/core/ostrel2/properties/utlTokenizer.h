#pragma once
// Cuts one text into tokens at sets of characters: separators and ignored
// characters end a token and are dropped, kept delimiters end a token and
// become tokens of their own. No quoting, no trimming, no empty tokens.
#include <string>
#include <vector>

class utlTokenizer {
public:
    utlTokenizer();

    // Appends the tokens of the text (the list is not cleared first).
    void Tokenize(const char* text);
    int GetTokenCount() const { return static_cast<int>(m_tokens.size()); }
    // The token at the cursor (the cursor advances), or none past the end.
    const std::string* GetNextToken();
    void SetIgnoredCharacters(const char* text) { m_ignored = text ? text : ""; }
    void SetKeptDelimiters(const char* text) { m_kept = text ? text : ""; }
    void SetSeparators(const char* text) { m_separators = text ? text : ""; }
    void Rewind() { m_cursor = 0; }
    int Advance(int n);
    int Retreat(int n);
    void RemoveLastToken();

private:
    std::vector<std::string> m_tokens;
    std::string m_ignored;
    std::string m_kept;
    std::string m_separators;
    int m_cursor;
};
