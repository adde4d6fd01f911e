// How the commands word problems with the library files.
#include "TavrelCLI.h"

#include "PlimText.h"
#include "ReadLibraryStore.h"

namespace TavrelCLI {

// Gives a message only for a damaged or unreadable file. A missing file yields nullopt just like a
// loaded one, so callers go on with an empty list; they must check this before they take an empty
// list to mean there is nothing stored.
std::optional<QString> libraryFileProblem(const ReadLibraryStore& store, const char* fileName,
                                          ReadLibraryLoadStatus status)
{
    const QString path = store.filePath(fileName);
    const QString reason = store.fileProblem(fileName);
    switch (status) {
    case ReadLibraryLoadStatus::undecodable:
        return plimText(QStringLiteral("The library file %1 is damaged (%2); it will be set aside at the next change.")
                            .arg(path, reason),
                        QStringLiteral("Kitaplık dosyası %1 bozuk (%2); bir sonraki değişiklikte kenara alınacak.")
                            .arg(path, reason));
    case ReadLibraryLoadStatus::unreadable:
        return plimText(QStringLiteral("The library file %1 cannot be read (%2).").arg(path, reason),
                        QStringLiteral("Kitaplık dosyası %1 okunamıyor (%2).").arg(path, reason));
    case ReadLibraryLoadStatus::loaded:
    case ReadLibraryLoadStatus::missing:
        break;
    }
    return std::nullopt;
}

// Puts the store's last failure in brackets before the closing full stop: "Not saved." with the
// reason "disk full" becomes "Not saved (disk full)." Without a recorded reason the message comes
// back unchanged.
QString withFailureReason(const QString& message, const ReadLibraryStore& store)
{
    const QString reason = store.lastFailure();
    if (reason.isEmpty()) {
        return message;
    }
    QString stem = message;
    // One full stop at most is dropped, since the return below adds its own after the bracket.
    if (stem.endsWith(QLatin1Char('.'))) {
        stem.chop(1);
    }
    return stem + QStringLiteral(" (") + reason + QStringLiteral(").");
}

} // namespace TavrelCLI
