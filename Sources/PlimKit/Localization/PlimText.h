#pragma once

#include "PlimLanguage.h"

#include <QString>

// Resolves one user-visible text: the English/Turkish pair written at the call site, a
// custom override from the localization store, or a translation from a language pack.
// Never fails; callable from any thread. With no language, PlimLanguage::current() is used.
QString plimText(const QString& en, const QString& tr, const QString& key = {},
                 std::optional<PlimLanguage> language = std::nullopt);
