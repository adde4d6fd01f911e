#pragma once

#include "PlimLanguage.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QCoreApplication;
class QTranslator;

// Qt's own texts (the file dialog's labels and columns, a text field's context menu, a
// message box's standard buttons) in the interface language. Qt writes them in English
// unless one of its catalogs is installed on the application: this object installs the
// interface language's catalog and installs the new language's whenever the language is
// set (plimLanguageDidChange), as the program's own texts switch. A language Qt has no
// catalog for, or a machine without Qt's catalogs, keeps Qt's English; that is no error.
//
// The catalogs bring words only: the application's layout direction stays as it was
// (Qt would turn the whole application right-to-left with an Arabic catalog).
//
// Live for as long as the application, created after it and destroyed before it (a local
// of `main` after the application object): the destructor takes the catalogs off again.
// Main thread only.
class PlimQtTranslations final : public QObject {
    Q_OBJECT

public:
    // Installs the catalog of PlimLanguage::current(). `folder` is where the catalogs are
    // looked for; empty means Qt's own translations folder (translationsFolder()).
    explicit PlimQtTranslations(QCoreApplication& application, const QString& folder = {});
    ~PlimQtTranslations() override;

    PlimQtTranslations(const PlimQtTranslations&) = delete;
    PlimQtTranslations& operator=(const PlimQtTranslations&) = delete;

    // The language whose catalogs are installed now (English when none is).
    PlimLanguage language() const { return m_language; }
    // The catalog files installed now, the one asked first first; empty for English.
    QStringList installedFiles() const { return m_files; }

    // Installs the catalogs of `language` in place of the present ones. Called on every
    // language change; public for callers that switch languages without a notification.
    void apply(PlimLanguage language);

    // The names Qt gives its catalogs of the language, best first: "tr" for Turkish,
    // "pt_BR" for pt-BR, "pt_PT" then "pt_BR" for pt-PT (Qt's Portuguese catalog is old and
    // lacks newer texts, which then come from the Brazilian one), "zh_CN" for zh-Hans,
    // "zh_TW" for zh-Hant. Empty for English, whose texts Qt already writes. Norwegian
    // Bokmål ("nb") has no catalog of its own and is not given Nynorsk's.
    static QStringList catalogNames(PlimLanguage language);

    // The catalog files of the language in `folder`, best first: for each name the
    // "qtbase_<name>.qm" file, else the older whole-Qt "qt_<name>.qm" file; names with
    // neither are left out.
    static QStringList catalogFiles(PlimLanguage language, const QString& folder);

    // Qt's translations folder (QLibraryInfo's TranslationsPath).
    static QString translationsFolder();

private:
    void removeInstalled();

    QString m_folder;
    PlimLanguage m_language = PlimLanguage::en;
    QStringList m_files;
    // Installed in reverse order of preference: Qt asks the last installed first.
    std::vector<std::unique_ptr<QTranslator>> m_translators;
};
