#pragma once

// A temporary folder with a Books folder inside for import tests, archives written into it
// and an engine importing into its Books.

#include "EBookEngine.h"
#include "PlimLanguage.h"
#include "TestEnvironment.h"
#include "ZipFixtureWriter.h"

#include <QDir>

#include <gtest/gtest.h>

class EBookImportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlimLanguage::setCurrent(PlimLanguage::en);
        m_dir = TestEnvironment::makeTempDirectory(QStringLiteral("books"));
        m_books = m_dir + QStringLiteral("/Books");
    }

    QString path(const QString& name) const { return m_dir + QLatin1Char('/') + name; }

    QString writeZip(const ZipFixtureWriter& zip, const QString& name) const
    {
        const QString file = path(name);
        EXPECT_TRUE(zip.write(file));
        return file;
    }

    // Everything the engine left in Books, hidden entries included.
    QStringList bookFolders() const
    {
        return QDir(m_books).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    EBookEngine engine(EBookArchiveLimits limits = {}, EBookContentLimits contentLimits = {}) const
    {
        return EBookEngine(m_books, limits, contentLimits);
    }

    QString m_dir;
    QString m_books;
};
