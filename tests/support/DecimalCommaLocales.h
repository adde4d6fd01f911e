#pragma once

#include <functional>

// Locales that write numbers with a decimal comma, for checks that none leaks into texts
// the programs write with a decimal point.
namespace DecimalCommaLocales {

// Runs `check` once under each installed locale with a decimal comma (de_DE.UTF-8 and
// tr_TR.UTF-8, which scripts/install-deps.sh generates) set as the process's numeric locale,
// restoring the previous one after each; returns how many ran.
int forEach(const std::function<void(const char* locale)>& check);

} // namespace DecimalCommaLocales
