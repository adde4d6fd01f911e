// Qt's own words in the widgets the program shows, in the interface language: a text
// field's context menu and a message box's standard buttons, in Turkish and back in
// English once the language setting changes.
#include "PlimQtTranslations.h"

#include "MissingService.h"
#include "PlimLanguage.h"
#include "PlimPaths.h"
#include "StoredLanguagePreference.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using L = PlimLanguage;

// A menu or button text as read: without its mnemonic marks and its shortcut hint.
QString plain(QString text)
{
    text = text.section(u'\t', 0, 0);
    text.remove(u'&');
    return text.trimmed();
}

bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The texts of the context menu the field opens on a right click (Qt builds it with
// createStandardContextMenu at that moment).
QStringList contextMenuTexts(QWidget& field)
{
    std::unique_ptr<QMenu> menu;
    if (auto* line = qobject_cast<QLineEdit*>(&field))
        menu.reset(line->createStandardContextMenu());
    else if (auto* rich = qobject_cast<QTextEdit*>(&field))
        menu.reset(rich->createStandardContextMenu());
    else if (auto* plainBox = qobject_cast<QPlainTextEdit*>(&field))
        menu.reset(plainBox->createStandardContextMenu());
    QStringList texts;
    if (menu) {
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << plain(action->text());
    }
    return texts;
}

const QStringList editingWords = { "Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All" };

QStringList englishAmong(const QStringList& texts, const QStringList& english)
{
    QStringList found;
    for (const QString& text : texts)
        if (english.contains(text))
            found << text;
    return found;
}

class PlimQtTranslationsWidgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QDir(PlimQtTranslations::translationsFolder()).filePath(QStringLiteral("qtbase_tr.qm"))).isFile()) {
            SKIP_MISSING_SERVICE() << "needs Qt's translations (qt6-translations-l10n) in "
                                   << PlimQtTranslations::translationsFolder().toStdString();
        }
        PlimLanguage::overrideSystemPreferredLanguages(QStringList { QStringLiteral("en-US") });
        storeLanguagePreference(QStringLiteral("tr"));
        translations = std::make_unique<PlimQtTranslations>(*QCoreApplication::instance());
    }
    void TearDown() override
    {
        translations.reset();
        storeLanguagePreference(QVariant());
        PlimLanguage::overrideSystemPreferredLanguages(std::nullopt);
    }
    std::unique_ptr<PlimQtTranslations> translations;
};

} // namespace

// Undo, Cut, Copy, Paste... of a one-line field, a text box and a plain text box.
TEST_F(PlimQtTranslationsWidgets, TextFieldContextMenus)
{
    QWidget window;
    window.resize(400, 300);
    auto* line = new QLineEdit(QStringLiteral("metin"), &window);
    auto* rich = new QTextEdit(QStringLiteral("metin"), &window);
    auto* plainBox = new QPlainTextEdit(QStringLiteral("metin"), &window);
    rich->move(0, 40);
    plainBox->move(0, 160);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));

    for (QWidget* field : { static_cast<QWidget*>(line), static_cast<QWidget*>(rich), static_cast<QWidget*>(plainBox) }) {
        SCOPED_TRACE(field->metaObject()->className());
        PlimLanguage::setCurrent(L::tr);
        const QStringList turkish = contextMenuTexts(*field);
        ASSERT_GE(turkish.size(), 5) << turkish.join(u',').toStdString();
        EXPECT_TRUE(englishAmong(turkish, editingWords).isEmpty()) << turkish.join(u',').toStdString();
        EXPECT_TRUE(turkish.contains(QStringLiteral("Yapıştır"))) << turkish.join(u',').toStdString();

        PlimLanguage::setCurrent(L::en);
        const QStringList english = contextMenuTexts(*field);
        EXPECT_TRUE(english.contains(QStringLiteral("Paste"))) << english.join(u',').toStdString();
        EXPECT_TRUE(english.contains(QStringLiteral("Copy"))) << english.join(u',').toStdString();
    }
}

// A message box's standard buttons read Turkish, and English again when the language is
// set to English while the box is open.
TEST_F(PlimQtTranslationsWidgets, MessageBoxStandardButtons)
{
    const QMessageBox::StandardButtons standard = QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No
        | QMessageBox::Save | QMessageBox::Discard | QMessageBox::Close | QMessageBox::Apply;
    const QStringList english = { "OK", "Cancel", "Yes", "No", "Save", "Discard", "Close", "Apply", "Don't Save", "Close without Saving" };
    const auto texts = [](QMessageBox& box) {
        QStringList shown;
        for (QAbstractButton* button : box.buttons())
            shown << plain(button->text());
        return shown;
    };

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tavrel"), QStringLiteral("?"), standard);
    box.show();
    ASSERT_TRUE(waitFor([&] { return box.isVisible(); }));
    const QStringList turkish = texts(box);
    EXPECT_EQ(turkish.size(), 8);
    EXPECT_TRUE(englishAmong(turkish, english).isEmpty()) << turkish.join(u',').toStdString();
    EXPECT_EQ(plain(box.button(QMessageBox::Ok)->text()).toStdString(), "Tamam");
    EXPECT_EQ(plain(box.button(QMessageBox::Cancel)->text()).toStdString(), "İptal");

    PlimLanguage::setCurrent(L::en);
    EXPECT_TRUE(waitFor([&] { return plain(box.button(QMessageBox::Ok)->text()) == QStringLiteral("OK"); }))
        << texts(box).join(u',').toStdString();
    EXPECT_EQ(plain(box.button(QMessageBox::Cancel)->text()).toStdString(), "Cancel");
    box.close();
}
