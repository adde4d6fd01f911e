// The studio's file dialogs as the user meets them: opened through the real calls (the
// offscreen platform shows Qt's own dialog), in a folder that exists whatever the account
// has, with nothing typed in the name box but a save dialog's suggested name.
#include "StudioFileDialogs.h"

#include "MissingService.h"
#include "OffscreenScreen.h"
#include "PlimLanguage.h"
#include "PlimPaths.h"
#include "PlimQtTranslations.h"
#include "PlimText.h"
#include "StoredLanguagePreference.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Points HOME and the XDG configuration folder at a fresh folder for the test's lifetime.
class FreshHome {
public:
    FreshHome() : m_home(qgetenv("HOME")), m_config(qgetenv("XDG_CONFIG_HOME"))
    {
        EXPECT_TRUE(m_dir.isValid());
        QDir().mkpath(path() + QStringLiteral("/.config"));
        qputenv("HOME", QFile::encodeName(path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path() + QStringLiteral("/.config")));
    }
    ~FreshHome()
    {
        qputenv("HOME", m_home);
        qputenv("XDG_CONFIG_HOME", m_config);
    }
    QString path() const { return QDir(m_dir.path()).canonicalPath(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_home;
    QByteArray m_config;
};

struct Seen {
    bool shown = false;
    std::string folder;
    std::string nameBox;
    // The dialog's frame and its shown buttons (text and place), on the screen.
    QRect frame;
    QList<std::pair<QString, QRect>> buttons;
};

// Runs `call`, which opens a modal file dialog; once the dialog is up, notes its folder
// and what its name box holds, then cancels it.
Seen lookAtDialog(const std::function<void()>& call)
{
    Seen seen;
    QDeadlineTimer deadline(60000);
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            seen.shown = true;
            seen.folder = QDir(dialog->directory().absolutePath()).canonicalPath().toStdString();
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                seen.nameBox = name->text().toStdString();
            seen.frame = dialog->frameGeometry();
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->isVisible())
                    seen.buttons.append({ button->text(), QRect(button->mapToGlobal(QPoint(0, 0)), button->size()) });
            poll.stop();
            dialog->reject();
        } else if (deadline.hasExpired()) {
            poll.stop();
            if (auto* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    poll.start();
    call();
    return seen;
}

// What Qt's file dialog says in words: its labels, buttons, column headings, the places of
// its side bar and the folders of its "look in" list, without mnemonic marks.
QStringList dialogWords(QFileDialog& dialog)
{
    QStringList words;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        words << label->text();
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        words << button->text();
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const QAbstractItemModel* model = details->header()->model();
        for (int column = 0; column < model->columnCount(); ++column)
            words << model->headerData(column, Qt::Horizontal).toString();
    }
    if (auto* sidebar = dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar"))) {
        for (int row = 0; row < sidebar->model()->rowCount(); ++row)
            words << sidebar->model()->index(row, 0).data().toString();
    }
    if (auto* lookIn = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
        for (int row = 0; row < lookIn->count(); ++row)
            words << lookIn->itemText(row);
    }
    for (QString& word : words)
        word = word.remove(u'&').trimmed();
    words.removeAll(QString());
    return words;
}

const QStringList qtEnglishWords = { "Look in:", "File name:", "Files of type:", "Cancel", "Open", "Computer",
                                     "Name", "Size", "Type", "Date Modified" };

QStringList englishAmong(const QStringList& words)
{
    QStringList found;
    for (const QString& word : words)
        if (qtEnglishWords.contains(word))
            found << word;
    return found;
}

} // namespace

// A fresh account has no Documents folder: Qt's dialog, handed the missing folder, would
// open in the home folder with "Documents" typed as the file to open. Every dialog opens
// in the documents folder the desktop names when it exists, else in the home folder.
TEST(StudioFileDialogs, OpenInAFolderThatExistsWithAnEmptyNameBox)
{
    struct Case {
        const char* name;
        // Folders made under the home folder, and the desktop's documents folder (user-dirs).
        QStringList folders;
        QString userDirsDocuments;
        QString expected;
    };
    const Case cases[] = {
        { "fresh account without Documents", {}, {}, QString() },
        { "account with Documents", { QStringLiteral("Documents") }, {}, QStringLiteral("Documents") },
        { "documents folder of another name", { QStringLiteral("Belgeler") }, QStringLiteral("$HOME/Belgeler"),
          QStringLiteral("Belgeler") },
        { "named documents folder missing", { QStringLiteral("Documents") }, QStringLiteral("$HOME/Belgeler"), QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshHome home;
        for (const QString& folder : c.folders)
            ASSERT_TRUE(QDir(home.path()).mkpath(folder));
        if (!c.userDirsDocuments.isEmpty()) {
            QFile userDirs(home.path() + QStringLiteral("/.config/user-dirs.dirs"));
            ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
            userDirs.write("XDG_DOCUMENTS_DIR=\"" + c.userDirsDocuments.toUtf8() + "\"\n");
        }
        const std::string expected = (c.expected.isEmpty() ? home.path() : home.path() + u'/' + c.expected).toStdString();
        EXPECT_EQ(StudioFileDialogs::startFolder().toStdString(), expected);

        StudioFileDialogs dialogs;
        QStringList chosen { QStringLiteral("not called") };
        const Seen book = lookAtDialog([&] {
            chosen = dialogs.chooseFilesToOpen({ QStringLiteral("Import EPUB / CBZ Book"),
                                                 { QStringLiteral("Books (*.epub *.cbz)") }, true });
        });
        ASSERT_TRUE(book.shown);
        EXPECT_EQ(book.folder, expected);
        EXPECT_TRUE(QFileInfo(QString::fromStdString(book.folder)).isDir());
        EXPECT_EQ(book.nameBox, "");
        EXPECT_TRUE(chosen.isEmpty()) << chosen.join(u',').toStdString();

        const Seen opml = lookAtDialog([&] {
            chosen = dialogs.chooseFilesToOpen({ QStringLiteral("Import OPML"), { QStringLiteral("OPML (*.opml *.xml)") } });
        });
        ASSERT_TRUE(opml.shown);
        EXPECT_EQ(opml.folder, expected);
        EXPECT_EQ(opml.nameBox, "");

        // A save dialog keeps its suggested name, in a folder that exists.
        QString saved = QStringLiteral("not called");
        const Seen save = lookAtDialog([&] {
            saved = dialogs.chooseFileToSave({ QStringLiteral("Highlights.md"), { QStringLiteral("Markdown (*.md)") } });
        });
        ASSERT_TRUE(save.shown);
        EXPECT_EQ(save.folder, expected);
        EXPECT_TRUE(QFileInfo(QString::fromStdString(save.folder)).isDir());
        EXPECT_EQ(save.nameBox, "Highlights.md");
        EXPECT_TRUE(saved.isEmpty()) << saved.toStdString();
    }
}

// The book dialog in Turkish speaks Turkish throughout, not only in its title and our
// button: Qt's own labels, buttons, columns and places come from Qt's Turkish catalog.
// Set back to English, the open dialog and the next one read English again.
TEST(StudioFileDialogs, QtsOwnWordsFollowTheInterfaceLanguage)
{
    if (!QFileInfo(QDir(PlimQtTranslations::translationsFolder()).filePath(QStringLiteral("qtbase_tr.qm"))).isFile()) {
        SKIP_MISSING_SERVICE() << "needs Qt's translations (qt6-translations-l10n) in "
                               << PlimQtTranslations::translationsFolder().toStdString();
    }
    FreshHome home;
    PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("tr-TR") });
    storeLanguagePreference(QStringLiteral("system"));
    const PlimQtTranslations translations(*qApp);
    ASSERT_EQ(PlimLanguage::current(), PlimLanguage::tr);

    // As the studio asks for books.
    const auto openBookDialog = [](StudioFileDialogs& dialogs) {
        dialogs.chooseFilesToOpen({ plimText(QStringLiteral("Import to Tavrel"), QStringLiteral("Tavrel'e Aktar")),
                                    { QStringLiteral("EPUB / CBZ (*.epub *.cbz)") }, true });
    };
    StudioFileDialogs dialogs;
    QStringList turkish;
    QStringList switched;
    QStringList english;
    QDeadlineTimer deadline(60000);
    QTimer poll;
    poll.setInterval(20);
    bool languageSet = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (deadline.hasExpired()) {
            poll.stop();
            if (dialog)
                dialog->reject();
            return;
        }
        if (!dialog || !dialog->isVisible())
            return;
        if (!languageSet) {
            turkish = dialogWords(*dialog);
            PlimLanguage::setCurrent(PlimLanguage::en);
            languageSet = true;
            return;
        }
        // The language change reaches the dialog's widgets through posted events.
        switched = dialogWords(*dialog);
        if (switched.contains(QStringLiteral("Look in:")) && switched.contains(QStringLiteral("Cancel"))) {
            poll.stop();
            dialog->reject();
        }
    });
    poll.start();
    openBookDialog(dialogs);

    const std::string shown = turkish.join(u'|').toStdString();
    ASSERT_FALSE(turkish.isEmpty());
    EXPECT_TRUE(englishAmong(turkish).isEmpty()) << shown;
    for (const char* word : { "Tavrel'e Aktar", "Arama konumu:", "Dosya adı:", "İptal", "Bilgisayar", "Ad" })
        EXPECT_TRUE(turkish.contains(QString::fromUtf8(word))) << word << " in " << shown;
    for (const char* word : { "Look in:", "File name:", "Files of type:", "Cancel", "Name", "Date Modified" })
        EXPECT_TRUE(switched.contains(QString::fromUtf8(word))) << word << " in " << switched.join(u'|').toStdString();

    // The next dialog opens in English from the start.
    QDeadlineTimer nextDeadline(60000);
    QTimer next;
    next.setInterval(20);
    QObject::connect(&next, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            english = dialogWords(*dialog);
            next.stop();
            dialog->reject();
        } else if (nextDeadline.hasExpired()) {
            next.stop();
            if (auto* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    next.start();
    openBookDialog(dialogs);
    for (const char* word : { "Import to Tavrel", "Look in:", "File name:", "Files of type:", "Cancel", "Computer", "Name", "Size",
                              "Type", "Date Modified" })
        EXPECT_TRUE(english.contains(QString::fromUtf8(word))) << word << " in " << english.join(u'|').toStdString();

    storeLanguagePreference(QVariant());
    PlimLanguage::overrideSystemPreferredLanguages(std::nullopt);
}

namespace {

std::string describe(const QRect& rect)
{
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x"
        + std::to_string(rect.height());
}

} // namespace

// Every file dialog the studio opens (import OPML, import books, export OPML, export
// highlights), on the smallest screen the program meets (640x360 logical) and larger ones:
// its whole frame and its buttons lie inside the screen's available area.
TEST(StudioFileDialogs, EveryDialogFitsTheScreen)
{
    for (const QSize screen : { QSize(640, 360), QSize(800, 600), QSize(1366, 768) }) {
        SCOPED_TRACE(describe(QRect(QPoint(0, 0), screen)));
        const auto run = OffscreenScreen::runOnScreen(QStringLiteral("StudioFileDialogs.DISABLED_EveryDialogFitsThisScreen"),
                                                      QRect(QPoint(0, 0), screen));
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
    }
}

// On this process's screen, in Turkish and in English (Qt's own words too, where its
// catalog is installed), with the studio's window filling the screen or moved by the user
// toward a corner, partly past the screen's edges: each dialog and its buttons lie inside
// the available area.
TEST(StudioFileDialogs, DISABLED_EveryDialogFitsThisScreen)
{
    FreshHome home;
    PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("tr-TR") });
    storeLanguagePreference(QStringLiteral("system"));
    const PlimQtTranslations translations(*qApp);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Place {
        const char* name;
        QRect window;
    };
    const Place places[] = {
        { "filling the screen", area },
        { "toward the bottom right", area.translated(area.width() / 2, area.height() / 2) },
        { "toward the top left", area.translated(-area.width() / 2, -area.height() / 2) },
    };
    StudioFileDialogs dialogs;
    for (const PlimLanguage language : { PlimLanguage::tr, PlimLanguage::en }) {
        SCOPED_TRACE(language.rawValue().toStdString());
        PlimLanguage::setCurrent(language);
        // As the studio asks for them.
        const QList<std::pair<const char*, std::function<void()>>> calls = {
            { "import OPML", [&] {
                 dialogs.chooseFilesToOpen({ plimText(QStringLiteral("Import OPML"), QStringLiteral("OPML İçe Aktar")),
                                             { QStringLiteral("OPML (*.opml *.xml)") }, false });
             } },
            { "import books", [&] {
                 dialogs.chooseFilesToOpen({ plimText(QStringLiteral("Import to Tavrel"), QStringLiteral("Tavrel'e Aktar")),
                                             { QStringLiteral("EPUB / CBZ (*.epub *.cbz)") }, true });
             } },
            { "export OPML", [&] {
                 dialogs.chooseFileToSave({ QStringLiteral("tavrel-subscriptions.opml"), { QStringLiteral("OPML (*.opml)") } });
             } },
            { "export highlights", [&] {
                 dialogs.chooseFileToSave({ QStringLiteral("tavrel-highlights-notebook.md"), { QStringLiteral("Markdown (*.md)") } });
             } },
        };
        for (const Place& place : places) {
            SCOPED_TRACE(place.name);
            QWidget window;
            window.setGeometry(place.window);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            for (const auto& [name, call] : calls) {
                SCOPED_TRACE(name);
                const Seen seen = lookAtDialog(call);
                ASSERT_TRUE(seen.shown);
                EXPECT_TRUE(area.contains(seen.frame)) << describe(seen.frame) << " in " << describe(area);
                EXPECT_GE(seen.buttons.size(), 2);
                for (const auto& [text, at] : seen.buttons)
                    EXPECT_TRUE(area.contains(at)) << text.toStdString() << " at " << describe(at);
            }
        }
    }
    storeLanguagePreference(QVariant());
    PlimLanguage::overrideSystemPreferredLanguages(std::nullopt);
}
