#pragma once

#include "PlimLanguage.h"

#include <QString>

// Resolves one user-visible text: the English/Turkish pair written at the call site, a
// custom override from the localization store, or a translation from a language pack.
// Never fails; callable from any thread. With no language, PlimLanguage::current() is used.
QString plimText(const QString& en, const QString& tr, const QString& key = {},
                 std::optional<PlimLanguage> language = std::nullopt);

// A count with the English noun in the form the number takes: `one` for exactly 1, else
// `other`; "%1" in either is replaced by the count ("1 feed", "3 feeds", "0 feeds").
QString plimEnglishCount(qint64 count, const QString& one, const QString& other);

// A text that holds counts. English shows `en`, written with the singular or plural each
// count takes (plimEnglishCount); Turkish shows `tr` (a noun after a number takes no plural
// ending there); every other language is looked up in the language packs under
// `enCatalog`, the sentence in its general form ("Imported 3 book(s) to library"), which
// is what the packs translate. Custom overrides apply as for plimText.
QString plimCountedText(const QString& en, const QString& enCatalog, const QString& tr, const QString& key = {},
                        std::optional<PlimLanguage> language = std::nullopt);
