#pragma once

// Checks that the work of a scanner grows linearly with hostile input.

#include <QString>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

// Builds a page from `shape`, an opening part repeated k times and then a closing part
// repeated k times (nesting k elements), for k = 2000 and 4 x 2000, and measures `work` on
// each: linear work grows four-fold, one more pass over the page per element sixteen-fold.
inline void expectWorkGrowsLinearly(const std::pair<QString, QString>& shape,
                                    const std::function<quint64(const QString&)>& work)
{
    const auto& [opening, closing] = shape;
    const int n = 2000;
    const QString small = QStringLiteral("<html><body>") + opening.repeated(n) + closing.repeated(n);
    const QString large = QStringLiteral("<html><body>") + opening.repeated(4 * n) + closing.repeated(4 * n);
    const quint64 smallWork = work(small);
    const quint64 largeWork = work(large);
    ASSERT_GT(smallWork, quint64(small.size())) << opening.toStdString();
    EXPECT_LT(double(largeWork) / double(smallWork), 6.0) << opening.toStdString() << ": " << smallWork << " -> " << largeWork;
}
