// Why a change of the library failed, for the reader: the system's error means what it means
// to every part that writes files (the one table of FileFailureCases, which the settings
// follow too); a refusal is the folder's only where the folder itself refuses to be written.
#include "FileFailureCases.h"
#include "ReadLibraryStore.h"
#include "TestEnvironment.h"
#include "UnwritableFolder.h"

#include <cstring>
#include <iostream>

#include <gtest/gtest.h>

namespace {

TEST(ReadLibraryFailure, ASystemErrorMeansWhatItMeansToEveryWrite)
{
    using Kind = ReadLibraryFailure::Kind;
    const QString writable = TestEnvironment::makeTempDirectory(QStringLiteral("library"));
    const QString locked = TestEnvironment::makeTempDirectory(QStringLiteral("locked-library"));
    const UnwritableFolder unwritable(locked);
    if (unwritable.unavailable())
        std::cout << "not checked: a folder that refuses writes (" << unwritable.unavailable()->toStdString() << ")" << std::endl;
    for (const auto& [error, kind] : FileFailureCases::all()) {
        SCOPED_TRACE(std::strerror(error));
        const QString text = QStringLiteral("%1/items.json: %2").arg(writable, QString::fromLocal8Bit(std::strerror(error)));
        const ReadLibraryFailure inWritable = ReadLibraryFailure::ofSystem(text, error, writable);
        // A file in a folder that takes files (another user's lock file) is no matter of the folder's.
        EXPECT_EQ(inWritable.kind(), kind == PlimFileFailure::Kind::full ? Kind::diskFull : Kind::other);
        EXPECT_EQ(inWritable.text(), text);
        if (unwritable.unavailable())
            continue;
        const ReadLibraryFailure inLocked = ReadLibraryFailure::ofSystem(text, error, locked);
        EXPECT_EQ(inLocked.kind(), kind == PlimFileFailure::Kind::full ? Kind::diskFull
                                       : kind == PlimFileFailure::Kind::notWritable ? Kind::folderNotWritable
                                                                                     : Kind::other);
    }
}

} // namespace
