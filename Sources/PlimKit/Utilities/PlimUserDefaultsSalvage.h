#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariantMap>

#include <optional>

// What is read of a settings file that holds bytes no settings file holds (a power cut
// leaves NULs after its text; a program may write a NUL or a Latin-1 byte into a value).
namespace PlimUserDefaultsSalvage {

// Why `content` is no settings file QSettings wrote or a person could have written (it
// would be read as keys of junk and written back so, the user's bytes lost); nullopt when
// it can be one.
std::optional<QString> junkBecause(const QByteArray& content);

// The lines of a damaged settings file that are whole text, byte for byte as they stood:
// section headers, and key=value lines under a whole header (or before any). Lines end as
// QSettings reads them (LF, CR or CR LF, an escaped one continuing the line); the keys after
// a line that may have been a header but is not whole are not kept until the next whole
// header, so that no key is ever kept as another section's.
QByteArray wholeLinesOf(QByteArrayView content);

// The keys and values QSettings reads from `text` (the whole lines of a settings file),
// read from a private file beside `path` that goes at once; nullopt when that file cannot
// be made or read.
std::optional<QVariantMap> settingsOfText(const QString& path, const QByteArray& text);

} // namespace PlimUserDefaultsSalvage
