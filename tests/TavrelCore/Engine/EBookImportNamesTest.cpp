// Book files named by bytes that are not valid UTF-8: the name the program is given (U+FFFD
// for the bytes that could not be decoded) answers to no file, and the import says so of
// the file rather than "No such file or directory". What the import control keeps of each
// file's end: a failure of the book's own is noted, a cancellation is not.

#include "EBookImportFixture.h"
#include "LongBookFixture.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

class EBookImportNamesTest : public EBookImportFixture { };

TEST_F(EBookImportNamesTest, NamesThatAreNotValidTextAreSaidSoAndFailuresAreNoted)
{
    const QString whole = path(QStringLiteral("whole.epub"));
    ASSERT_TRUE(writeLongBook(whole, 1, "Cafe Harbour"));
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    const QByteArray book = wholeFile.readAll();
    // The same book under names of raw bytes: é in Latin-1 (E9, not UTF-8), and a name
    // that really holds U+FFFD (EF BF BD).
    const auto writeRaw = [&](const QByteArray& name) {
        const QByteArray raw = QFile::encodeName(m_dir) + '/' + name;
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << raw.constData();
        EXPECT_EQ(::write(fd, book.constData(), size_t(book.size())), book.size());
        ::close(fd);
        return QFile::decodeName(raw);
    };
    const QString latin1 = writeRaw("caf\xE9-harbour.epub");
    const QString replacement = writeRaw("caf\xEF\xBF\xBD-harbour.epub");
    ASSERT_EQ(latin1, replacement) << "both decode alike";
    ASSERT_TRUE(QFile::remove(replacement)) << "the name that holds U+FFFD is a name of its own";
    const QString broken = path(QStringLiteral("broken.epub"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write("not a zip archive at all");
    brokenFile.close();

    struct Case {
        const char* what;
        QString file;
        bool cancelled;
        std::optional<EBookEngineError::Kind> failure; // none: imported
        bool noted;
    };
    const QList<Case> cases {
        { "a name that is not valid text", latin1, false, EBookEngineError::Kind::unreadableFileName, true },
        { "a damaged archive", broken, false, EBookEngineError::Kind::extractionFailed, true },
        { "an import cancelled", whole, true, EBookEngineError::Kind::cancelled, false },
        { "a whole book", whole, false, std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EBookImportControl control;
        if (c.cancelled)
            control.cancel();
        const auto imported = engine().importBook(c.file, &control);
        if (c.failure) {
            ASSERT_FALSE(imported);
            EXPECT_EQ(imported.error().kind(), *c.failure) << imported.error().errorDescription().toStdString();
        } else {
            ASSERT_TRUE(imported) << imported.error().errorDescription().toStdString();
            EXPECT_EQ(imported->title, QStringLiteral("Cafe Harbour"));
        }
        EXPECT_EQ(control.hasFailed(c.file), c.noted);
    }

    // The sentence names the file as it can be shown, in the interface language.
    EXPECT_EQ(engine().importBook(latin1).error().errorDescription(),
              QStringLiteral("The file “caf\uFFFD-harbour.epub” cannot be opened: its name is not valid text (UTF-8), so "
                             "Tavrel cannot find the file by it. Rename the file and import it again."));
    EXPECT_TRUE(EBookEngine::hasUnreadableName(latin1));
    EXPECT_FALSE(EBookEngine::hasUnreadableName(whole));
    // Put back under its own name, the U+FFFD name opens and imports.
    ASSERT_TRUE(QFile::copy(whole, replacement));
    EXPECT_FALSE(EBookEngine::hasUnreadableName(replacement));
    const auto imported = engine().importBook(replacement);
    ASSERT_TRUE(imported) << imported.error().errorDescription().toStdString();
    EXPECT_EQ(imported->title, QStringLiteral("Cafe Harbour"));
}

} // namespace
