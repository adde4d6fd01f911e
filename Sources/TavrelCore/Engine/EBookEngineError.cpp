/*
 * Builds the errors an import can end with and turns them into text for the user. Each factory
 * fixes the kind and stores only raw facts: a detail string and, for the two "too large" kinds, a
 * limit with its value. errorDescription later reads these facts, choosing by kind and then by
 * limit, and hands an English and a Turkish sentence to plimText. Since no finished sentence is
 * stored, an error made before a change of interface language still reads correctly after it.
 */
#include "EBookEngineError.h"

#include "PlimByteFormatter.h"
#include "PlimText.h"
#include "PlimTextUtils.h"

#include <QFileInfo>

// The extension comes without its dot, which the message supplies: "pdf" is shown as '.pdf', and
// an empty extension as '.' alone.
EBookEngineError EBookEngineError::unsupportedFileFormat(const QString& extension)
{
    return EBookEngineError(Kind::unsupportedFileFormat, extension);
}

EBookEngineError EBookEngineError::unsafeArchivePath(const QString& entry)
{
    return EBookEngineError(Kind::unsafeArchivePath, entry);
}

EBookEngineError EBookEngineError::extractionFailed(const QString& message)
{
    return EBookEngineError(Kind::extractionFailed, message);
}

// Kinds without a limit keep the defaults, totalSize and 0, so limit() tells nothing about them.
// The fixed defaults also let two such errors with equal details compare equal.
EBookEngineError EBookEngineError::missingContainerOrOPF()
{
    return EBookEngineError(Kind::missingContainerOrOPF, {});
}

EBookEngineError EBookEngineError::emptyEBook()
{
    return EBookEngineError(Kind::emptyEBook, {});
}

EBookEngineError EBookEngineError::noComicImagesFound()
{
    return EBookEngineError(Kind::noComicImagesFound, {});
}

// `limit` must be totalSize, entryCount or compressionRatio: with another one errorDescription
// returns an empty string. `limitValue` is the limit that was passed, not the amount found in the
// archive, because the messages say "more than" it.
EBookEngineError EBookEngineError::archiveTooLarge(Limit limit, qint64 limitValue)
{
    EBookEngineError error(Kind::archiveTooLarge, {});
    error.m_limit = limit;
    error.m_limitValue = limitValue;
    return error;
}

EBookEngineError EBookEngineError::fileSystem(const QString& message)
{
    return EBookEngineError(Kind::fileSystem, message);
}

// `file` is needed for the limits of a single document, whose messages quote it; for limits of the
// whole book it stays empty and is not shown. The three archive limits have no text of their own
// here and would get the general message about too much work.
EBookEngineError EBookEngineError::bookTooLarge(Limit limit, qint64 limitValue, const QString& file)
{
    EBookEngineError error(Kind::bookTooLarge, file);
    error.m_limit = limit;
    error.m_limitValue = limitValue;
    return error;
}

EBookEngineError EBookEngineError::cancelled()
{
    return EBookEngineError(Kind::cancelled, {});
}

EBookEngineError EBookEngineError::unreadableFileName(const QString& filePath)
{
    // Keeps the detail short where the file name itself holds U+FFFD, and otherwise gives the
    // whole path, since the damaged part is then not in the name: for a good name inside a damaged
    // folder, the name alone would not show what to rename.
    const QString name = QFileInfo(filePath).fileName();
    return EBookEngineError(Kind::unreadableFileName, name.contains(QChar::ReplacementCharacter) ? name : filePath);
}

QString EBookEngineError::errorDescription() const
{
    // There is no default here, so a compiler with switch warnings on can point out a kind that
    // was added without a text. A new kind needs its case in this switch, or its description is
    // empty.
    switch (m_kind) {
    case Kind::unsupportedFileFormat:
        return plimText(QStringLiteral("Unsupported e-book format '.") + m_detail
                            + QStringLiteral("'. Tavrel supports EPUB and CBZ."),
                        QStringLiteral("Desteklenmeyen e-kitap biçimi '.") + m_detail
                            + QStringLiteral("'. Tavrel EPUB ve CBZ destekler."));
    case Kind::unsafeArchivePath:
        return plimText(QStringLiteral("Archive rejected due to unsafe path traversal entry: ") + m_detail,
                        QStringLiteral("Arşiv güvenli olmayan yol girişi nedeniyle reddedildi: ") + m_detail);
    case Kind::extractionFailed:
        return plimText(QStringLiteral("Could not unpack archive: ") + m_detail,
                        QStringLiteral("Arşiv açılamadı: ") + m_detail);
    case Kind::missingContainerOrOPF:
        return plimText(QStringLiteral("Invalid EPUB archive: missing META-INF/container.xml or OPF package."),
                        QStringLiteral("Geçersiz EPUB arşivi: META-INF/container.xml veya OPF paketi bulunamadı."));
    case Kind::emptyEBook:
        return plimText(QStringLiteral("EPUB contains no readable chapters."),
                        QStringLiteral("EPUB okunabilir bölüm içermiyor."));
    case Kind::noComicImagesFound:
        return plimText(QStringLiteral("CBZ archive contains no supported image pages."),
                        QStringLiteral("CBZ arşivi desteklenen görsel sayfa içermiyor."));
    // The braces give each case its own scope: without them, a jump to a later case would pass
    // over the initialisation of a local variable, which C++ does not allow.
    case Kind::archiveTooLarge: {
        switch (m_limit) {
        case Limit::totalSize: {
            // This limit is in bytes and goes through the byte formatter, while entry count and
            // ratio are printed as plain numbers: 20000 entries read "more than 20000 entries", a
            // ratio of 100 reads "more than 100 to 1".
            const QString size = PlimByteFormatter::format(m_limitValue);
            return plimText(QStringLiteral("Archive rejected: it would unpack to more than ") + size + QStringLiteral("."),
                            QStringLiteral("Arşiv reddedildi: açıldığında ") + size
                                + QStringLiteral(" sınırını aşıyor."));
        }
        case Limit::entryCount: {
            const QString count = QString::number(m_limitValue);
            return plimText(QStringLiteral("Archive rejected: it holds more than ") + count + QStringLiteral(" entries."),
                            QStringLiteral("Arşiv reddedildi: ") + count
                                + QStringLiteral(" girişten fazlasını içeriyor."));
        }
        case Limit::compressionRatio: {
            const QString ratio = QString::number(m_limitValue);
            return plimText(QStringLiteral("Archive rejected: its contents are compressed more than ") + ratio
                                + QStringLiteral(" to 1, as in a zip bomb."),
                            QStringLiteral("Arşiv reddedildi: içeriği ") + ratio
                                + QStringLiteral(":1 oranından fazla sıkıştırılmış (zip bombası gibi)."));
        }
        // Limits that belong to books have no archive text. This break leaves only the inner
        // switch; the one after it leaves the outer switch, and without it control would run on
        // into the bookTooLarge case.
        default:
            break;
        }
        break;
    }
    case Kind::bookTooLarge: {
        const QString count = QString::number(m_limitValue);
        // Every branch returns, the default included, so control does not reach the cancelled case
        // below. A new branch that ended in break would fall through and report a cancellation.
        switch (m_limit) {
        case Limit::chapterCount:
            return plimText(QStringLiteral("Book rejected: it has more than ") + count + QStringLiteral(" chapters."),
                            QStringLiteral("Kitap reddedildi: ") + count + QStringLiteral(" bölümden fazlasını içeriyor."));
        case Limit::blockCount:
            return plimText(QStringLiteral("Book rejected: it has more than ") + count
                                + QStringLiteral(" paragraphs, headings and pictures."),
                            QStringLiteral("Kitap reddedildi: ") + count
                                + QStringLiteral(" paragraf, başlık ve görselden fazlasını içeriyor."));
        case Limit::textCharacters:
            return plimText(QStringLiteral("Book rejected: its text is longer than ") + count + QStringLiteral(" characters."),
                            QStringLiteral("Kitap reddedildi: metni ") + count + QStringLiteral(" karakterden uzun."));
        case Limit::contentsEntries:
            return plimText(QStringLiteral("Book rejected: its table of contents has more than ") + count
                                + QStringLiteral(" entries."),
                            QStringLiteral("Kitap reddedildi: içindekiler tablosu ") + count
                                + QStringLiteral(" girişten fazlasını içeriyor."));
        // Both values go into one arg call on purpose of order: they are placed in a single pass,
        // so a file called "a%2.xhtml" is shown as it is. With two chained calls, the second would
        // also replace the "%2" that came in with the name. The cases below with two values rely
        // on the same.
        case Limit::documentBytes: {
            const QString size = PlimByteFormatter::format(m_limitValue);
            return plimText(QStringLiteral("Book rejected: its file “%1” is larger than %2.").arg(m_detail, size),
                            QStringLiteral("Kitap reddedildi: “%1” dosyası %2 sınırından büyük.").arg(m_detail, size));
        }
        case Limit::entityExpansion:
            return plimText(QStringLiteral("Book rejected: the entities of its file “%1” expand to more than %2 characters.")
                                .arg(m_detail, count),
                            QStringLiteral("Kitap reddedildi: “%1” dosyasındaki varlıklar %2 karakterden fazlasına genişliyor.")
                                .arg(m_detail, count));
        case Limit::attributesPerTag:
            return plimText(QStringLiteral("Book rejected: an element of its file “%1” carries more than %2 attributes.")
                                .arg(m_detail, count),
                            QStringLiteral("Kitap reddedildi: “%1” dosyasındaki bir öğe %2 öznitelikten fazlasını taşıyor.")
                                .arg(m_detail, count));
        case Limit::elementDepth:
            return plimText(QStringLiteral("Book rejected: the elements of its file “%1” nest more than %2 deep.")
                                .arg(m_detail, count),
                            QStringLiteral("Kitap reddedildi: “%1” dosyasındaki öğeler %2 düzeyden derine iç içe geçiyor.")
                                .arg(m_detail, count));
        // Here any such declaration is refused, so there is no number to tell: the value is 0 and
        // only the file is named.
        case Limit::markupDeclarations:
            return plimText(QStringLiteral("Book rejected: its file “%1” declares attribute lists or entities that hold "
                                           "markup, which are not read.")
                                .arg(m_detail),
                            QStringLiteral("Kitap reddedildi: “%1” dosyası okunmayan öznitelik listeleri veya işaretleme "
                                           "içeren varlıklar bildiriyor.")
                                .arg(m_detail));
        // Reached for Limit::work, whose value counts units of work; the message leaves the number
        // out.
        default:
            return plimText(QStringLiteral("Book rejected: reading it takes far more work than any real book."),
                            QStringLiteral("Kitap reddedildi: okunması gerçek bir kitaptan çok daha fazla iş gerektiriyor."));
        }
    }
    case Kind::cancelled:
        return plimText(QStringLiteral("The import was cancelled."), QStringLiteral("İçe aktarma iptal edildi."));
    case Kind::unreadableFileName: {
        // The stored detail stays as given, for callers that read detail(); only the copy put into
        // the message passes through harmlessText.
        const QString name = PlimTextUtils::harmlessText(m_detail);
        return plimText(QStringLiteral("The file “%1” cannot be opened: its name is not valid text (UTF-8), so Tavrel "
                                       "cannot find the file by it. Rename the file and import it again.")
                            .arg(name),
                        QStringLiteral("“%1” dosyası açılamıyor: adı geçerli bir metin (UTF-8) değil, bu yüzden Tavrel "
                                       "dosyayı bu adla bulamıyor. Dosyayı yeniden adlandırıp yeniden içe aktarın.")
                            .arg(name));
    }
    case Kind::fileSystem:
        return plimText(QStringLiteral("Could not import the file: ") + m_detail,
                        QStringLiteral("Dosya içe aktarılamadı: ") + m_detail);
    }
    // Reached by an archiveTooLarge error whose limit has no archive text, and by a kind without a
    // case. Callers then get an empty string, not a general message.
    return {};
}
