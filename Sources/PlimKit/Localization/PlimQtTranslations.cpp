#include "PlimQtTranslations.h"

#include "PlimLocalNotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <ranges>

PlimQtTranslations::PlimQtTranslations(QCoreApplication& application, const QString& folder)
    : QObject(nullptr)
    , m_folder(folder.isEmpty() ? translationsFolder() : folder)
{
    // Qt turns an application whose direction was never set right-to-left when an Arabic,
    // Persian or Hebrew catalog goes on. The catalogs are for Qt's words only: the
    // direction stays what it is now, and which views mirror stays the views' decision.
    if (qobject_cast<QGuiApplication*>(&application))
        QGuiApplication::setLayoutDirection(QGuiApplication::layoutDirection());
    PlimLocalNotificationCenter::instance().observe(QString::fromLatin1(plimLanguageDidChange), this,
                                                    [this](const QString& code) {
                                                        // The notification names the language just set; a
                                                        // follow-system choice posts the system's language.
                                                        apply(PlimLanguage::fromRawValue(code).value_or(PlimLanguage::current()));
                                                    });
    apply(PlimLanguage::current());
}

PlimQtTranslations::~PlimQtTranslations()
{
    removeInstalled();
}

void PlimQtTranslations::removeInstalled()
{
    for (const auto& translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
    m_translators.clear();
    m_files.clear();
}

void PlimQtTranslations::apply(PlimLanguage language)
{
    const QStringList files = catalogFiles(language, m_folder);
    if (language == m_language && files == m_files)
        return;
    // Loaded before anything is taken off, so a switch posts as few language-change events
    // as it must and an unreadable file leaves no gap.
    std::vector<std::unique_ptr<QTranslator>> loaded;
    QStringList loadedFiles;
    for (const QString& file : files) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(file)) {
            loaded.push_back(std::move(translator));
            loadedFiles << file;
        }
    }
    removeInstalled();
    m_language = language;
    // Qt asks the translator installed last first: the best catalog goes on last.
    for (auto& translator : std::views::reverse(loaded))
        QCoreApplication::installTranslator(translator.get());
    m_translators = std::move(loaded);
    m_files = loadedFiles;
}

QStringList PlimQtTranslations::catalogNames(PlimLanguage language)
{
    switch (language.code()) {
    case PlimLanguage::en:
        return {};
    case PlimLanguage::ptBR:
        return { QStringLiteral("pt_BR") };
    case PlimLanguage::ptPT:
        return { QStringLiteral("pt_PT"), QStringLiteral("pt_BR") };
    case PlimLanguage::zhHans:
        return { QStringLiteral("zh_CN") };
    case PlimLanguage::zhHant:
        return { QStringLiteral("zh_TW") };
    default:
        // Every other code is the plain language code Qt names its catalogs by ("tr", "de",
        // "he", "nb").
        return { language.rawValue() };
    }
}

QStringList PlimQtTranslations::catalogFiles(PlimLanguage language, const QString& folder)
{
    QStringList files;
    if (folder.isEmpty())
        return files;
    const QDir dir(folder);
    for (const QString& name : catalogNames(language)) {
        for (const QString& prefix : { QStringLiteral("qtbase_"), QStringLiteral("qt_") }) {
            const QString path = dir.filePath(prefix + name + QStringLiteral(".qm"));
            if (QFileInfo(path).isFile()) {
                files << path;
                break;
            }
        }
    }
    return files;
}

QString PlimQtTranslations::translationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}
