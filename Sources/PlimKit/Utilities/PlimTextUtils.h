#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

// Small text helpers shared by every layer.
namespace PlimTextUtils {

// Number of user-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);

// The first `count` user-perceived characters of `text`.
QString graphemePrefix(const QString& text, qsizetype count);

// The last `count` user-perceived characters of `text`.
QString graphemeSuffix(const QString& text, qsizetype count);

// Canonical 36-character UUID text with upper-case hexadecimal letters.
QString uuidString(const QUuid& uuid);

// A fresh random UUID.
QUuid newUuid();

// Trims "white space and line breaks": Unicode separators (Z*), U+0009..U+000D
// and U+0085. The cost follows the white space at the ends, not the text's length. Every
// other character is kept as it is, a lone surrogate too (trimming never splits a pair;
// text from outside has its lone surrogates replaced where it is read); a text that loses
// nothing is returned itself.
QString trimmedWhitespace(const QString& text);
// The part of `text` trimmedWhitespace keeps, as a view.
QStringView trimmedWhitespaceView(QStringView text);
bool isWhitespaceOrNewline(char32_t ch);

// C0, DEL and C1 controls, and the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069): characters that would reorder what follows them on screen
// or reach a terminal as escape sequences when a text from outside is shown.
constexpr bool isControlOrDirectionMark(char16_t unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || (unit >= 0x202A && unit <= 0x202E)
        || (unit >= 0x2066 && unit <= 0x2069);
}

// Longest name from outside (an address, a title, a file or feed name) a report or the log
// shows, in UTF-16 units before the ellipsis.
inline constexpr qsizetype shownNameLimit = 200;

// Longest message from outside (a server's answer, an error text that names an address or
// a file) the log shows, in UTF-16 units before the ellipsis.
inline constexpr qsizetype shownMessageLimit = 1000;

// `text` from outside made harmless to show within one line (a report, standard error, a
// desktop notification, the log) and cut to `limit`: tabs and line breaks (C0, U+0085,
// U+2028, U+2029) become a blank; every other control character and direction mark
// (isControlOrDirectionMark, and U+061C, U+200E, U+200F) is written visibly as "<U+202E>";
// the other invisible format characters (Unicode category Cf: zero-width space, word
// joiner, byte-order mark, soft hyphen, tags) are dropped, but for the zero-width joiner
// and non-joiner (U+200D, U+200C), which join an emoji sequence or a Persian word and move
// nothing; a lone surrogate becomes U+FFFD. At most `limit` UTF-16 units are kept, cut only
// between two user-perceived characters (grapheme clusters) and never in a written mark,
// with an ellipsis (U+2026) after a cut. The read of `text` stops after 8 x `limit` + 64
// units, so the work is bounded however long `text` is, also when nearly all of it is
// dropped: a text not read to its end is shown as far as it was read, with the ellipsis.
// That read ends between two user-perceived characters too: it goes up to 64 units further
// to finish the one it stops in, and one longer than that is left out whole, wherever it
// begins (the text's first character too): nothing past the read's end is shown.
// Returns `text` itself (no copy) when nothing changes; a harmless text stays as it is.
QString harmlessText(const QString& text, qsizetype limit = shownNameLimit);

// True when `text` holds a UTF-16 surrogate that is not part of a valid pair.
bool hasLoneSurrogate(const QString& text);

// `text` with every lone UTF-16 surrogate replaced by U+FFFD, as the library files
// store it. Text that enters from outside (feeds, OPML, pages, books) goes through this
// where it is read, so that what is compared is what is stored. Returns `text` itself
// (no copy) when it holds no lone surrogate.
QString replacingLoneSurrogates(const QString& text);

// The same, in place; returns whether anything was replaced.
bool replaceLoneSurrogates(QString& text);

// `text` cut to at most `limit` UTF-16 units (never inside a surrogate pair), with an
// ellipsis (U+2026) after a cut; `text` itself when it fits. How long outside text
// (titles, server messages) is cut before it is shown.
QString cappedText(const QString& text, qsizetype limit);

// Two short texts (a page's title and a headline) compared as a reader reads them, not as
// they were typed. `readerKey` reduces a text to: its words, split at white space and joined
// by single spaces, in canonical composition and case folded; typographic quotes,
// apostrophes and dashes in their plain forms; punctuation at the ends of each word set
// aside ("Reopens — after repairs!" reads as "reopens after repairs"), but every other
// letter, digit and symbol counted, also "+ & / % # @" (so "C++", "Q&A" and "1/2" keep
// theirs, and differ from "C", "QA" and "12"); invisible format characters (soft hyphen,
// zero-width space, direction marks) dropped.
//
// Turkish i: the lower-case letters i and ı (dotless) are different letters and never
// match ("Kil", clay, is not "Kıl", hair). The capital İ is the case pair of i only.
// A capital I is the case pair of ı in Turkish and of i in other languages, and a text
// does not say which it is written in, so the key keeps it as "I" and `readerKeysMatch` lets
// it stand for either: "KIL" matches both "kil" and "kıl" (and "KİL" matches
// only "kil"). The match is therefore no plain equality of keys.
QString readerKey(QStringView text);

// Whether two keys of `readerKey` read alike: equal, but for a capital I matching i, ı
// or I.
bool readerKeysMatch(QStringView a, QStringView b);

// readerKeysMatch(readerKey(a), readerKey(b)).
bool readsAlike(QStringView a, QStringView b);

} // namespace PlimTextUtils
