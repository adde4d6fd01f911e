/*
 * Splits a picture's address into a key without its size parts and the size those parts ask for.
 * The public functions all rest on partsOf(), which looks through the folders, then the file name,
 * then the query. noteSize() keeps the first positive size it is given, so this order decides
 * which size is reported. Nothing is kept between calls.
 */
#include "PictureAddress.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

// Query parameters that only size or crop the picture (WordPress and its image service).
constexpr QLatin1StringView sizeParameters[] = {
    QLatin1StringView("w"),    QLatin1StringView("h"),   QLatin1StringView("width"),   QLatin1StringView("height"),
    QLatin1StringView("resize"), QLatin1StringView("fit"), QLatin1StringView("crop"),  QLatin1StringView("quality"),
    QLatin1StringView("strip"),  QLatin1StringView("ssl"), QLatin1StringView("zoom"),
};

// The number at the start of `text` ("300" of "300,200"), when positive.
std::optional<int> leadingNumber(QStringView text)
{
    // Six digits at most are taken, so the conversion cannot overflow. "0" and text that starts
    // with no digit give no number.
    qsizetype digits = 0;
    while (digits < text.size() && digits < 6 && text[digits] >= u'0' && text[digits] <= u'9') {
        ++digits;
    }
    bool ok = false;
    const int value = digits > 0 ? text.first(digits).toInt(&ok) : 0;
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

// A size part of the Blogger kind: words joined by '-', each a letter or two and at most
// four digits, at least one a size ("s72", "w640"): "s72-c", "s1600", "w640-h400-rw".
// Returns the size it asks for (0 when it gives only a height), or absent when it is none.
std::optional<int> sizeSegment(QStringView segment)
{
    if (segment.isEmpty() || segment.size() > 40) {
        return std::nullopt;
    }
    std::optional<int> size;
    // Kept apart from `size` because a height alone marks a size part without giving a width:
    // "h400" ends with `sized` true and `size` absent, and the result is 0.
    bool sized = false;
    for (const QStringView word : segment.split(u'-')) {
        qsizetype letters = 0;
        while (letters < word.size() && word[letters] >= u'a' && word[letters] <= u'z') {
            ++letters;
        }
        const QStringView number = word.sliced(letters);
        const bool digitsOnly = std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // One word that does not fit rejects the whole segment, so "s72-photo" stays an ordinary
        // folder name. An empty word, as in "s72--c", has no letter and rejects it too.
        if (letters < 1 || letters > 2 || number.size() > 4 || !digitsOnly) {
            return std::nullopt;
        }
        if (letters == 1 && !number.isEmpty() && (word[0] == u's' || word[0] == u'w' || word[0] == u'h')) {
            sized = true;
            // The first "s" or "w" wins: "w640-h400-rw" gives 640, with "h400" and "rw" merely
            // accepted.
            if (word[0] != u'h' && !size) {
                size = number.toInt();
            }
        }
    }
    if (!sized) {
        return std::nullopt;
    }
    return size.value_or(0);
}

void noteSize(PictureAddress::Parts& parts, std::optional<int> size)
{
    // A size of 0 is not recorded, though the callers still take its size part out of the key.
    if (size && *size > 0 && !parts.size) {
        parts.size = size;
    }
}

PictureAddress::Parts partsOf(QStringView address)
{
    PictureAddress::Parts parts;
    const QString trimmed = address.trimmed().toString();
    const QUrl url(trimmed, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))
        || url.host().isEmpty()) {
        parts.key = trimmed;
        return parts;
    }
    // Split in encoded form, so that a "%2F" inside a name is not taken for a separator.
    QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    // Folders named by a size ("/s72-c/"); never the file itself.
    for (qsizetype i = segments.size() - 2; i >= 0; --i) {
        // Going from the back, a removal does not shift the segments still to be visited, and the
        // size folder nearest the file is noted first.
        if (const auto size = sizeSegment(segments[i])) {
            noteSize(parts, size);
            segments.removeAt(i);
        }
    }
    if (!segments.isEmpty()) {
        QString& file = segments.last();
        // "...=s72-c" at the end of a file name without extension.
        if (const qsizetype equals = file.lastIndexOf(u'='); equals > 0) {
            // "abc=s72-c" becomes "abc" with size 72; an ending that is no size stays in the key.
            if (const auto size = sizeSegment(QStringView(file).sliced(equals + 1))) {
                noteSize(parts, size);
                file.truncate(equals);
            }
        }
        // "-150x150" before the extension.
        const qsizetype dot = file.lastIndexOf(u'.');
        if (dot > 0) {
            qsizetype at = dot;
            qsizetype heightDigits = 0;
            while (at > 0 && file[at - 1].isDigit() && heightDigits < 5) {
                --at;
                ++heightDigits;
            }
            // For "photo-150x150.jpg" the dot is at 13, the height starts at 10 and the width at
            // 6; removing 13 - 6 + 1 = 8 characters from 5 on leaves "photo.jpg".
            if (heightDigits > 0 && at > 0 && file[at - 1] == u'x') {
                qsizetype widthStart = at - 1;
                qsizetype widthDigits = 0;
                while (widthStart > 0 && file[widthStart - 1].isDigit() && widthDigits < 5) {
                    --widthStart;
                    ++widthDigits;
                }
                // Some text must stand before the dash: "-150x150.jpg" is left alone, as its whole
                // name would vanish.
                if (widthDigits > 0 && widthStart > 1 && file[widthStart - 1] == u'-') {
                    noteSize(parts, leadingNumber(QStringView(file).sliced(widthStart)));
                    file.remove(widthStart - 1, dot - widthStart + 1);
                }
            }
        }
    }
    QUrlQuery query(url);
    QList<std::pair<QString, QString>> kept;
    std::optional<int> width;
    std::optional<int> resized;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        const QString lower = name.toLower();
        if (std::none_of(std::begin(sizeParameters), std::end(sizeParameters),
                         [&](QLatin1StringView parameter) { return lower == parameter; })) {
            // Other parameters stay in their written order, so the same ones in another order make
            // a different key.
            kept.append({ name, value });
        } else if (lower == QLatin1StringView("w") || lower == QLatin1StringView("width")) {
            width = width ? width : leadingNumber(value);
        } else if (lower == QLatin1StringView("resize") || lower == QLatin1StringView("fit")) {
            resized = resized ? resized : leadingNumber(value);
        }
    }
    // An explicit width beats "resize" and "fit" wherever it stands: "?resize=300,200&w=640" gives
    // 640. A size already found in the path beats both.
    noteSize(parts, width ? width : resized);
    QUrlQuery keptQuery;
    keptQuery.setQueryItems(kept);
    parts.key = QStringLiteral("//") + url.host().toLower() + (url.port() >= 0 ? u':' + QString::number(url.port()) : QString())
        + segments.join(u'/');
    // No "?" is added when only size parameters were there, so "a.jpg?w=300" matches "a.jpg".
    if (!kept.isEmpty()) {
        parts.key += u'?' + keptQuery.toString(QUrl::FullyEncoded);
    }
    return parts;
}

} // namespace

PictureAddress::Parts PictureAddress::read(QStringView address)
{
    return partsOf(address);
}

bool PictureAddress::isSamePicture(QStringView first, QStringView second)
{
    // A blank address matches nothing, not even another blank one.
    if (first.trimmed().isEmpty() || second.trimmed().isEmpty()) {
        return false;
    }
    // Equal text settles it without parsing either address.
    return first.trimmed() == second.trimmed() || partsOf(first).key == partsOf(second).key;
}

bool PictureAddress::isSamePicture(const Parts& first, const Parts& second)
{
    // Only a blank address has an empty key.
    return !first.key.isEmpty() && first.key == second.key;
}

std::optional<int> PictureAddress::requestedSize(QStringView address)
{
    return partsOf(address).size;
}
