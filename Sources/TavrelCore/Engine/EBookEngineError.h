#pragma once

#include <QString>

// Why a book or comic could not be imported. The description is resolved in the current
// interface language each time it is read.
//
//   unsupportedFileFormat  the extension (lower case, may be empty) is neither epub nor cbz
//   unsafeArchivePath      an archive entry could leave the book folder (a "..", absolute or
//                          drive-letter name) or is no plain file or folder (a link, a device,
//                          a pipe); `detail` is the entry name as the archive spells it
//   extractionFailed       the archive cannot be read or unpacked; `detail` says why
//   missingContainerOrOPF  EPUB: no package document, or it is not well-formed XML
//   emptyEBook             EPUB: no readable chapter
//   noComicImagesFound     CBZ: no page image in the archive
//   archiveTooLarge        the archive would unpack past a limit (total size, entry count or
//                          compression ratio: a "zip bomb"); nothing was unpacked
//   fileSystem             the file system refused (a folder cannot be created, a package
//                          document cannot be read); `detail` is the system's message
//   bookTooLarge           EPUB: the book holds more than one import may add to the library
//                          (chapters, blocks, text, contents entries) or costs more work to
//                          read than any real book, or one of its files passes what is read
//                          of one document (its size, or XML its reader is not given: entities
//                          that expand too far, too many attributes in a tag, nesting too
//                          deep, declarations of attribute lists or of entities holding
//                          markup); `detail` then names that file inside the book; nothing
//                          was imported
//   cancelled              the import was stopped by its caller; nothing was imported
//   unreadableFileName     the file's name (or its folder's) was not valid UTF-8: decoding put
//                          U+FFFD for the bytes it could not read, so no file answers to the
//                          name given (EBookEngine::hasUnreadableName); `detail` is the name
//                          as given, its file name where the fault lies there
class EBookEngineError {
public:
    enum class Kind {
        unsupportedFileFormat,
        unsafeArchivePath,
        extractionFailed,
        missingContainerOrOPF,
        emptyEBook,
        noComicImagesFound,
        archiveTooLarge,
        fileSystem,
        bookTooLarge,
        cancelled,
        unreadableFileName,
    };
    // The limit an archiveTooLarge (the first three) or bookTooLarge (the others) error names.
    // The last five are limits of one file of the book, which the error's detail names.
    enum class Limit {
        totalSize,
        entryCount,
        compressionRatio,
        chapterCount,
        blockCount,
        textCharacters,
        contentsEntries,
        work,
        documentBytes,      // bytes of one file read
        entityExpansion,    // characters the declared entities of one file expand to
        attributesPerTag,   // attributes of one start tag
        elementDepth,       // nesting of elements
        markupDeclarations, // attribute lists or entities holding markup declared (value 0)
    };

    static EBookEngineError unsupportedFileFormat(const QString& extension);
    static EBookEngineError unsafeArchivePath(const QString& entry);
    static EBookEngineError extractionFailed(const QString& message);
    static EBookEngineError missingContainerOrOPF();
    static EBookEngineError emptyEBook();
    static EBookEngineError noComicImagesFound();
    static EBookEngineError archiveTooLarge(Limit limit, qint64 limitValue);
    static EBookEngineError fileSystem(const QString& message);
    static EBookEngineError bookTooLarge(Limit limit, qint64 limitValue, const QString& file = {});
    static EBookEngineError cancelled();
    static EBookEngineError unreadableFileName(const QString& filePath);

    Kind kind() const { return m_kind; }
    // The extension, entry name or message the error carries, or the file a limit of one
    // file names (empty for the others).
    const QString& detail() const { return m_detail; }
    // For archiveTooLarge and bookTooLarge: which limit, and its value (bytes, entries, the
    // ratio, chapters, blocks, characters or units of work).
    Limit limit() const { return m_limit; }
    qint64 limitValue() const { return m_limitValue; }

    QString errorDescription() const;

    bool operator==(const EBookEngineError& other) const = default;

private:
    EBookEngineError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) { }

    Kind m_kind;
    QString m_detail;
    Limit m_limit = Limit::totalSize;
    qint64 m_limitValue = 0;
};
