#pragma once

// Addresses of pictures as publishers write them. One picture is offered at several sizes
// whose addresses differ only in a size part the publishing tool adds: a path segment such
// as "/s72-c/", "/s320/" or "/w640-h400/" (or "=s72-c" at the end of the file name), a
// "-150x150" before the file's extension, or query parameters such as "?w=300" and
// "?resize=300,200". Everything else of the address must match.

#include <QString>
#include <QStringView>

#include <optional>

namespace PictureAddress {

// An address read once: what every size of one picture shares and the size it asks for.
struct Parts {
    // The address without its size parts and fragment (http and https alike, the host in
    // lower case). An address that is no web address is its own key, as written (trimmed).
    QString key;
    // As requestedSize() gives it.
    std::optional<int> size;
};
Parts read(QStringView address);

// Whether two addresses name the same picture, perhaps at different sizes.
bool isSamePicture(QStringView first, QStringView second);
bool isSamePicture(const Parts& first, const Parts& second);

// The width (or, for a single number, the longest side) the size parts of an address ask
// for, in pixels: 72 for "/s72-c/", 150 for "-150x150.jpg", 300 for "?w=300". Absent when it
// has none: the picture as the publisher stored it.
std::optional<int> requestedSize(QStringView address);

} // namespace PictureAddress
