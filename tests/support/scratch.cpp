#include "support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace mvtest {

void EnterScratchFolder()
{
    // A death-test child is started in the program's first folder and must
    // join its parent's folder, not clear it.
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    std::string filter = GTEST_FLAG_GET(filter);
    if (filter.empty() || filter == "*")
        return;
    for (char& c : filter) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain)
            c = '_';
    }
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::current_path(ec) / "scratch" / filter;
    if (!deathTestChild)
        std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    if (!ec)
        std::filesystem::current_path(dir, ec);
}

} // namespace mvtest
