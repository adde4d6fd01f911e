// Qt's own texts follow the interface language: which of Qt's catalogs each of our
// languages takes, and the catalogs installed on the application and swapped as the
// language setting changes (Qt's real catalogs, from its translations folder).
#include "PlimQtTranslations.h"

#include "MissingService.h"
#include "PlimLanguage.h"
#include "PlimPaths.h"
#include "StoredLanguagePreference.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using L = PlimLanguage;

std::string qt(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text).toStdString();
}

QString fileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    return names.join(u' ');
}

// English as the stored choice and an English-speaking system, before and after each test.
class PlimQtTranslationsLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        storeLanguagePreference(QStringLiteral("en"));
        PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("en-US") });
    }
    void TearDown() override
    {
        storeLanguagePreference(QVariant());
        PlimLanguage::overrideSystemPreferredLanguages(std::nullopt);
    }
    // Qt's catalogs as the set-up installs them; under CI their absence is a failure.
    static bool hasQtCatalogs()
    {
        return QFileInfo(QDir(PlimQtTranslations::translationsFolder()).filePath(QStringLiteral("qtbase_tr.qm"))).isFile();
    }
};

} // namespace

// Every language of ours has a decided Qt catalog name (Qt names Chinese by region and
// Portuguese with an underscore); English needs none.
TEST(PlimQtTranslations, CatalogNamesOfEveryLanguage)
{
    struct Case {
        L language;
        QStringList names;
    };
    const Case cases[] = {
        { L::ar, { "ar" } },     { L::az, { "az" } },     { L::bg, { "bg" } },
        { L::ca, { "ca" } },     { L::cs, { "cs" } },     { L::da, { "da" } },
        { L::de, { "de" } },     { L::el, { "el" } },     { L::en, {} },
        { L::es, { "es" } },     { L::fa, { "fa" } },     { L::fi, { "fi" } },
        { L::fr, { "fr" } },     { L::he, { "he" } },     { L::hi, { "hi" } },
        { L::hr, { "hr" } },     { L::hu, { "hu" } },     { L::id, { "id" } },
        { L::it, { "it" } },     { L::ja, { "ja" } },     { L::ko, { "ko" } },
        { L::ms, { "ms" } },     { L::nb, { "nb" } },     { L::nl, { "nl" } },
        { L::pl, { "pl" } },     { L::ptBR, { "pt_BR" } }, { L::ptPT, { "pt_PT", "pt_BR" } },
        { L::ro, { "ro" } },     { L::ru, { "ru" } },     { L::sk, { "sk" } },
        { L::sv, { "sv" } },     { L::th, { "th" } },     { L::tr, { "tr" } },
        { L::uk, { "uk" } },     { L::vi, { "vi" } },     { L::zhHans, { "zh_CN" } },
        { L::zhHant, { "zh_TW" } },
    };
    QSet<L> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.rawValue().toStdString());
        covered.insert(c.language);
        EXPECT_EQ(PlimQtTranslations::catalogNames(c.language).join(u' ').toStdString(), c.names.join(u' ').toStdString());
    }
    EXPECT_EQ(covered.size(), PlimLanguage::allCases().size());
}

// In a folder: Qt's base catalog before the old whole-Qt one, every name of the language
// in order, nothing for a language without a file or an empty folder name.
TEST(PlimQtTranslations, CatalogFilesFoundInAFolder)
{
    struct Case {
        const char* name;
        QStringList present;
        L language;
        QString expected;
    };
    const Case cases[] = {
        { "base catalog", { "qtbase_tr.qm", "qt_tr.qm" }, L::tr, "qtbase_tr.qm" },
        { "old whole-Qt catalog only", { "qt_sv.qm" }, L::sv, "qt_sv.qm" },
        { "Brazilian Portuguese", { "qtbase_pt_BR.qm", "qt_pt_PT.qm" }, L::ptBR, "qtbase_pt_BR.qm" },
        { "Portuguese, then Brazilian", { "qtbase_pt_BR.qm", "qt_pt_PT.qm" }, L::ptPT, "qt_pt_PT.qm qtbase_pt_BR.qm" },
        { "Portuguese without its own", { "qtbase_pt_BR.qm" }, L::ptPT, "qtbase_pt_BR.qm" },
        { "simplified Chinese", { "qtbase_zh_CN.qm", "qtbase_zh_TW.qm" }, L::zhHans, "qtbase_zh_CN.qm" },
        { "traditional Chinese", { "qtbase_zh_CN.qm", "qtbase_zh_TW.qm" }, L::zhHant, "qtbase_zh_TW.qm" },
        { "Nynorsk is not Bokmål", { "qtbase_nn.qm" }, L::nb, "" },
        { "no catalog", { "qtbase_tr.qm" }, L::az, "" },
        { "English", { "qtbase_en.qm" }, L::en, "" },
        { "a folder, not a file", { "qtbase_de.qm/" }, L::de, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::makeTempDirectory(QStringLiteral("qm"));
        for (const QString& name : c.present) {
            if (name.endsWith(u'/')) {
                ASSERT_TRUE(QDir(folder).mkpath(name));
                continue;
            }
            QFile file(QDir(folder).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(fileNames(PlimQtTranslations::catalogFiles(c.language, folder)).toStdString(), c.expected.toStdString());
    }
    EXPECT_TRUE(PlimQtTranslations::catalogFiles(L::tr, QString()).isEmpty());
}

// Turkish as the stored choice or the system's language installs Qt's Turkish; setting
// the language switches Qt's texts with it, a language Qt has no catalog for (or a machine
// without the catalogs) leaves them English, and nothing stays installed after the object.
TEST_F(PlimQtTranslationsLive, FollowsTheLanguageSetting)
{
    if (!hasQtCatalogs()) {
        SKIP_MISSING_SERVICE() << "needs Qt's translations (qt6-translations-l10n) in "
                               << PlimQtTranslations::translationsFolder().toStdString();
    }
    auto& app = *QCoreApplication::instance();
    {
        storeLanguagePreference(QStringLiteral("tr"));
        PlimQtTranslations translations(app);
        EXPECT_EQ(translations.language(), L::tr);
        EXPECT_EQ(fileNames(translations.installedFiles()).toStdString(), "qtbase_tr.qm");
        EXPECT_EQ(qt("QFileDialog", "Look in:"), "Arama konumu:");
        EXPECT_EQ(qt("QPlatformTheme", "Cancel"), "İptal");

        PlimLanguage::setCurrent(L::en);
        EXPECT_TRUE(translations.installedFiles().isEmpty());
        EXPECT_EQ(qt("QFileDialog", "Look in:"), "Look in:");
        EXPECT_EQ(qt("QPlatformTheme", "Cancel"), "Cancel");

        PlimLanguage::setCurrent(L::de);
        EXPECT_EQ(fileNames(translations.installedFiles()).toStdString(), "qtbase_de.qm");
        EXPECT_EQ(qt("QPlatformTheme", "Cancel"), "Abbrechen");

        // Azerbaijani has no Qt catalog: English, not the German left from before.
        PlimLanguage::setCurrent(L::az);
        EXPECT_TRUE(translations.installedFiles().isEmpty());
        EXPECT_EQ(qt("QPlatformTheme", "Cancel"), "Cancel");

        PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("tr-TR") });
        PlimLanguage::setFollowSystem();
        EXPECT_EQ(translations.language(), L::tr);
        EXPECT_EQ(qt("QPlatformTheme", "Cancel"), "İptal");
    }
    EXPECT_EQ(qt("QPlatformTheme", "Cancel"), "Cancel");

    // Following a Turkish system from the start.
    storeLanguagePreference(QStringLiteral("system"));
    {
        PlimQtTranslations translations(app);
        EXPECT_EQ(qt("QFileDialog", "Files of type:"), "Dosyaların türü:");
    }

    // Without Qt's catalogs the language still switches; Qt's texts stay English.
    const QString empty = TestEnvironment::makeTempDirectory(QStringLiteral("noqm"));
    PlimQtTranslations without(app, empty);
    EXPECT_TRUE(without.installedFiles().isEmpty());
    EXPECT_EQ(qt("QPlatformTheme", "Cancel"), "Cancel");
    PlimLanguage::setCurrent(L::de);
    EXPECT_EQ(without.language(), L::de);
    EXPECT_EQ(qt("QPlatformTheme", "Cancel"), "Cancel");
}

// Our languages whose Qt catalogs carry other names find them in Qt's folder, and their
// texts come out translated (Portuguese's old catalog lacks the standard buttons, which
// come from the Brazilian one beneath it).
TEST_F(PlimQtTranslationsLive, RenamedLanguagesFindQtsCatalogs)
{
    if (!hasQtCatalogs()) {
        SKIP_MISSING_SERVICE() << "needs Qt's translations (qt6-translations-l10n) in "
                               << PlimQtTranslations::translationsFolder().toStdString();
    }
    struct Case {
        L language;
        const char* files;
        const char* cancel;
    };
    const Case cases[] = {
        { L::ptBR, "qtbase_pt_BR.qm", "Cancelar" },
        { L::ptPT, "qt_pt_PT.qm qtbase_pt_BR.qm", "Cancelar" },
        { L::zhHans, "qtbase_zh_CN.qm", "取消" },
        { L::zhHant, "qtbase_zh_TW.qm", "取消" },
        { L::he, "qtbase_he.qm", "ביטול" },
        { L::sv, "qt_sv.qm", "Cancel" },
    };
    PlimQtTranslations translations(*QCoreApplication::instance());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.rawValue().toStdString());
        PlimLanguage::setCurrent(c.language);
        EXPECT_EQ(fileNames(translations.installedFiles()).toStdString(), c.files);
        EXPECT_EQ(qt("QPlatformTheme", "Cancel"), c.cancel);
        EXPECT_NE(qt("QFileDialog", "Files of type:"), "Files of type:");
        // Qt's catalog brings words only: the application's direction stays as it was.
        EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    }
}
