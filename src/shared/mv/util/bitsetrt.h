#pragma once
// A bit set whose size is chosen at run time: ceil(size / 32) 32-bit words,
// bit i in word i / 32 at position i % 32. An index outside the set is
// reported and ignored (a test answers false).
#include <cstdint>
#include <vector>

namespace Morvane {

class BitSetRT {
public:
    BitSetRT() = default;
    explicit BitSetRT(std::uint32_t bits) { Resize(bits); }

    // New bits are clear.
    void Resize(std::uint32_t bits);
    std::uint32_t size() const { return m_bits; }
    std::uint32_t GetNumWords() const { return static_cast<std::uint32_t>(m_words.size()); }
    std::uint32_t GetNumBytes() const { return GetNumWords() * 4u; }
    std::uint32_t* GetWords() { return m_words.data(); }
    const std::uint32_t* GetWords() const { return m_words.data(); }

    bool Test(std::uint32_t bit) const;
    void Set(std::uint32_t bit);
    void Clear(std::uint32_t bit);
    // Every word, also the bits past size() in the last word.
    void SetAll();
    void ClearAll();
    std::uint32_t Count() const;

    bool operator==(const BitSetRT& o) const { return m_bits == o.m_bits && m_words == o.m_words; }
    bool operator!=(const BitSetRT& o) const { return !(*this == o); }

private:
    std::uint32_t m_bits = 0;
    std::vector<std::uint32_t> m_words;
};

}  // namespace Morvane
