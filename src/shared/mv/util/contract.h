#pragma once
// Contract checks: a failed check is logged as "MV_REQUIRE(condition)" with
// its site and execution continues.
#include "shared/mv/util/log.h"

namespace Morvane::detail {
// Reduces the compiler's full signature to the qualified function name.
void ContractFailed(const char* file, unsigned line, const char* signature, const char* checkName,
                    const char* condition);
}

#define MV_CONTRACT_CHECK_(check, condition)                                                             \
    do {                                                                                                 \
        if (!(condition))                                                                                \
            ::Morvane::detail::ContractFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, check, #condition); \
    } while (0)

#define MV_REQUIRE(condition) MV_CONTRACT_CHECK_("MV_REQUIRE", condition)
#define MV_ENSURE(condition) MV_CONTRACT_CHECK_("MV_ENSURE", condition)
#define MV_INVARIANT(condition) MV_CONTRACT_CHECK_("MV_INVARIANT", condition)

// A check reported with the text given, for a condition whose own spelling
// is not the report's (NULL expanded, a value held in a local).
#define MV_CHECK_TEXT(check, condition, text)                                                        \
    do {                                                                                             \
        if (!(condition))                                                                            \
            ::Morvane::detail::ContractFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, check, text); \
    } while (0)
