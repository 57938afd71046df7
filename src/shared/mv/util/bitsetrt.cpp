/*
 * Packs bits into 32-bit words, where single-bit calls check the index against m_bits and the
 * whole-set writes work by word.
 */
#include "shared/mv/util/bitsetrt.h"


#include "shared/mv/util/contract.h"

namespace Morvane {

void BitSetRT::Resize(std::uint32_t bits)
{
    m_bits = bits;
    // The sum is 64-bit so that sizes near 2^32 do not wrap; 33 bits need 64 / 32 = 2 words.
    // Earlier bits are dropped too.
    m_words.assign((std::uint64_t(bits) + 31u) / 32u, 0u);
}

bool BitSetRT::Test(std::uint32_t bit) const
{
    MV_REQUIRE(bit < size());
    if (bit >= size())
        return false;
    return (m_words[bit >> 5] >> (bit & 31u)) & 1u;
}

void BitSetRT::Set(std::uint32_t bit)
{
    MV_REQUIRE(bit < size());
    if (bit < size())
        m_words[bit >> 5] |= 1u << (bit & 31u);
}

void BitSetRT::Clear(std::uint32_t bit)
{
    MV_REQUIRE(bit < size());
    if (bit < size())
        m_words[bit >> 5] &= ~(1u << (bit & 31u));
}

void BitSetRT::SetAll()
{
    for (auto& w : m_words)
        w = 0xFFFFFFFFu;
}

void BitSetRT::ClearAll()
{
    for (auto& w : m_words)
        w = 0u;
}

std::uint32_t BitSetRT::Count() const
{
    std::uint32_t n = 0;
    // Stops at m_bits, so spare bits set by SetAll are not counted.
    for (std::uint32_t i = 0; i < m_bits; ++i)
        n += Test(i) ? 1u : 0u;
    return n;
}

}  // namespace Morvane
