/*
 * Runs a check under each listed locale that is installed and writes 1.5 as "1,5", then puts the
 * numeric locale back; a result of 0 means nothing was checked.
 */
#include "DecimalCommaLocales.h"

#include <clocale>
#include <cstdio>
#include <string>

namespace DecimalCommaLocales {

int forEach(const std::function<void(const char* locale)>& check)
{
    int ran = 0;
    for (const char* locale : { "de_DE.UTF-8", "tr_TR.UTF-8" }) {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        // Copied, because the next setlocale call may overwrite the returned string.
        const std::string saved = previous ? previous : "C";
        if (!std::setlocale(LC_NUMERIC, locale)) {
            continue;
        }
        // Only a locale that really writes a comma makes the check worth anything.
        char probe[8];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        if (std::string(probe) == "1,5") {
            check(locale);
            ++ran;
        }
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
    return ran;
}

} // namespace DecimalCommaLocales
