#include "HTMLElements.h"

#include "HTMLScanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace HTMLElements {

namespace {

// A name's first eight characters as one number, one byte each, zero beyond its end: names
// of up to eight characters (all but two) differ exactly when their numbers do, and a
// longer name is told apart by its length.
constexpr std::uint64_t packedPrefix(QLatin1StringView name)
{
    std::uint64_t key = 0;
    for (qsizetype i = 0; i < name.size() && i < 8; ++i) {
        key |= std::uint64_t(static_cast<unsigned char>(name[i].toLatin1())) << (8 * i);
    }
    return key;
}

// The packed names of the table, sorted, each with its row: looked up for nearly every tag
// of a page, by a binary search over numbers rather than over texts.
constexpr auto sortedKeys = [] {
    std::array<std::pair<std::uint64_t, int>, std::size(elements)> keys {};
    for (int i = 0; i < count; ++i) {
        keys[std::size_t(i)] = { packedPrefix(elements[i].name), i };
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}();

static_assert(std::adjacent_find(sortedKeys.begin(), sortedKeys.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; })
                  == sortedKeys.end(),
              "the first eight characters of every name differ");

// The row whose packed name is `key` and whose name has `length` characters; -1 for none.
int rowOf(std::uint64_t key, qsizetype length)
{
    const auto found = std::lower_bound(sortedKeys.begin(), sortedKeys.end(), key,
                                        [](const std::pair<std::uint64_t, int>& entry, std::uint64_t value) {
                                            return entry.first < value;
                                        });
    if (found == sortedKeys.end() || found->first != key || elements[found->second].name.size() != length) {
        return -1;
    }
    return found->second;
}

} // namespace

int indexOf(std::string_view lowerName)
{
    if (lowerName.empty() || qsizetype(lowerName.size()) > longestName) {
        return -1;
    }
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < lowerName.size() && i < 8; ++i) {
        key |= std::uint64_t(static_cast<unsigned char>(lowerName[i])) << (8 * i);
    }
    const int row = rowOf(key, qsizetype(lowerName.size()));
    // Past eight characters the rest of the name is compared.
    if (row >= 0 && lowerName.size() > 8 && elements[row].name.sliced(8) != QLatin1StringView(lowerName.data() + 8, qsizetype(lowerName.size() - 8))) {
        return -1;
    }
    return row;
}

int indexOf(QStringView text, qsizetype begin, qsizetype end)
{
    const qsizetype length = end - begin;
    if (length <= 0 || length > longestName) {
        return -1;
    }
    char lower[longestName];
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = HTMLScanner::fold(text[begin + i].unicode());
        if (c >= 0x80) {
            return -1;
        }
        lower[i] = char(c);
    }
    return indexOf(std::string_view(lower, std::size_t(length)));
}

} // namespace HTMLElements
