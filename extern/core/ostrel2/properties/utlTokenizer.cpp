// The tokenizer of attribute, annotation, list and path texts.
#include "ostrel2/properties/utlTokenizer.h"

// Cuts text by character sets, which must be set before Tokenize, into a growing list that one
// cursor walks, GetNextToken moving it forward and RemoveLastToken erasing the token just behind
// it.
utlTokenizer::utlTokenizer() : m_cursor(0) {}

void utlTokenizer::Tokenize(const char* text)
{
    if (!text)
        return;
    std::string current;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        // Tested first, so a character in several sets is kept: with "." kept, "a.b" gives "a",
        // ".", "b".
        if (m_kept.find(c) != std::string::npos) {
            if (!current.empty()) {
                m_tokens.push_back(current);
                current.clear();
            }
            m_tokens.emplace_back(1, c);
        } else if (m_separators.find(c) != std::string::npos || m_ignored.find(c) != std::string::npos) {
            if (!current.empty()) {
                m_tokens.push_back(current);
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        m_tokens.push_back(current);
}

const std::string* utlTokenizer::GetNextToken()
{
    if (m_cursor < 0 || m_cursor >= GetTokenCount())
        return nullptr;
    // Points into the vector, so a later Tokenize or RemoveLastToken can invalidate it.
    return &m_tokens[static_cast<size_t>(m_cursor++)];
}

int utlTokenizer::Advance(int n)
{
    if (m_cursor + n > GetTokenCount() || m_cursor + n < 0)
        return 0;
    m_cursor += n;
    return m_cursor;
}

int utlTokenizer::Retreat(int n)
{
    // A refused move leaves the cursor where it was.
    if (m_cursor - n < 0 || m_cursor - n > GetTokenCount())
        return 0;
    m_cursor -= n;
    return m_cursor;
}

void utlTokenizer::RemoveLastToken()
{
    if (m_cursor < 1 || m_cursor > GetTokenCount())
        return;
    // At cursor 2, index 1 goes; cursor 1 then precedes the same next token.
    m_tokens.erase(m_tokens.begin() + (m_cursor - 1));
    --m_cursor;
}
