/*
 * Compares each raw argument whole with a fixed table of tokens and stops at the first match;
 * nothing is parsed or changed, and null entries are skipped.
 */
#include "ArgumentPreScan.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 10> kConsoleTokens {
    "-d",
    "--install-drivers",
    "-i",
    "--install-service",
    "-u",
    "--uninstall-service",
    "-w",
    "-t",
    "--control",
    "-n",
};

} // namespace

bool preScanArguments(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::ranges::find(kConsoleTokens, std::string_view(argv[i])) != kConsoleTokens.end())
            return true;
    }
    return false;
}
