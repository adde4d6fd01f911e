// Why a change of the library failed, in the reader's words: a full disk or quota, or a
// library folder that refuses to be written (named), each as the system's error tells it;
// a refusal is the folder's only where the folder itself refuses to be written, and any
// other failure is said in the system's own words.
#include "ReadLibraryStore.h"
#include "TestEnvironment.h"
#include "UnwritableFolder.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <gtest/gtest.h>

namespace {

TEST(ReadLibraryFailure, TheReaderReadsWhyAChangeFailed)
{
    const QString writable = QDir::cleanPath(TestEnvironment::makeTempDirectory(QStringLiteral("library")));
    const QString locked = QDir::cleanPath(TestEnvironment::makeTempDirectory(QStringLiteral("locked-library")));
    const UnwritableFolder unwritable(locked);
    struct Case {
        const char* what;
        int error;
        bool inLocked;
        QString said; // empty: the failure's own text
    };
    const QString full = QStringLiteral("the disk of the library folder is full (%1)").arg(writable);
    const QString refused = QStringLiteral("the library folder cannot be written (%1)").arg(locked);
    const QList<Case> cases {
        { "no space left on the disk", ENOSPC, false, full },
        { "the user's quota used up", EDQUOT, false, full },
        { "no permission in a folder that refuses writes", EACCES, true, refused },
        { "a folder locked by the system", EPERM, true, refused },
        { "a read-only file system", EROFS, true, refused },
        { "no permission for a file in a folder that takes files", EACCES, false, {} },
        { "an input/output error", EIO, false, {} },
        { "a file too large", EFBIG, false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.inLocked && unwritable.unavailable()) {
            std::cout << "not checked: " << c.what << " (" << unwritable.unavailable()->toStdString() << ")" << std::endl;
            continue;
        }
        const QString folder = c.inLocked ? locked : writable;
        const QString text = QStringLiteral("%1/items.json: %2").arg(folder, QString::fromLocal8Bit(std::strerror(c.error)));
        const ReadLibraryFailure failure = ReadLibraryFailure::ofSystem(text, c.error, folder);
        EXPECT_EQ(failure.readerText(PlimLanguage::en), c.said.isEmpty() ? text : c.said);
        EXPECT_EQ(failure.text(), text);
    }
}

} // namespace
