// The README's walk through the window names menus, entries, shortcuts, buttons, sheets,
// settings and tray labels: each must read as the running application shows it in
// English. The texts are gathered from the real menu bar, tray menu, tray panel and studio
// window (with its sheets open), not from a list kept here.
#include "MenuBarReadController.h"
#include "MenuBarReadPopoverView.h"
#include "PlimAppKitMainMenu.h"
#include "ReadStudioWindowController.h"
#include "StudioSampleLibrary.h"
#include "TavrelAppDelegate.h"
#include "TavrelMain.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// The section of the README that walks through the window, its heading left out.
QString walkThrough()
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/../../README.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString readme = QString::fromUtf8(file.readAll());
    const QString heading = QStringLiteral("\n## A walk through the window\n");
    const qsizetype start = readme.indexOf(heading);
    if (start < 0)
        return {};
    const qsizetype end = readme.indexOf(QStringLiteral("\n## "), start + heading.size());
    // Lines wrap anywhere: one space between words.
    return readme.sliced(start + heading.size(), (end < 0 ? readme.size() : end) - start - heading.size())
        .simplified();
}

// A menu entry's text as shown ("&&" is how a menu writes "&"), its shortcut as written.
struct Entry {
    QString text;
    QString shortcut;
};

QString shownMenuText(const QString& text)
{
    QString shown = text;
    return shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

void addEntries(QMenu* menu, std::vector<Entry>& entries)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (action->menu())
            addEntries(action->menu(), entries);
        entries.push_back({ shownMenuText(action->text()), action->shortcut().toString(QKeySequence::PortableText) });
    }
}

QString plainToolTip(const QString& toolTip)
{
    return Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText() : toolTip;
}

// Every text a widget and its children show or announce.
void addWidgetTexts(QWidget* root, std::set<QString>& texts)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : std::as_const(widgets)) {
        texts.insert(widget->accessibleName());
        texts.insert(plainToolTip(widget->toolTip()));
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts.insert(button->text());
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts.insert(label->text());
        if (auto* field = qobject_cast<QLineEdit*>(widget))
            texts.insert(field->placeholderText());
        if (auto* box = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < box->count(); ++i)
                texts.insert(box->itemText(i));
        for (QAction* action : widget->actions())
            texts.insert(shownMenuText(action->text()));
    }
}

// The English application, launched over a sample library, and the texts it shows.
struct ShownWords {
    ShownWords() : session(true, PlimLanguage::en), delegate(session.viewModel())
    {
        delegate.onQuit = [] { };
        delegate.applicationDidFinishLaunching();
        menus = std::make_unique<PlimAppMenuController>(TavrelMain::menuOptions(delegate));
        for (QMenu* menu : menus->topLevelMenus()) {
            menus->menuNeedsUpdate(menu);
            addEntries(menu, menuEntries[shownMenuText(menu->title())]);
        }
        for (const auto& [title, entries] : menuEntries) {
            texts.insert(title);
            for (const Entry& entry : entries)
                texts.insert(entry.text);
        }

        // The tray's menu and its panel.
        std::vector<Entry> tray;
        if (MenuBarReadController* controller = delegate.menuBarController())
            addEntries(controller->quickMenu(), tray);
        for (const Entry& entry : tray)
            texts.insert(entry.text);
        const MenuBarPopoverState panel = MenuBarPopoverState::from(session.viewModel());
        for (const QString& text : { panel.saveTitle, panel.syncTitle, panel.openTitle, panel.quitTitle, panel.audioTitle })
            texts.insert(text);

        // The window, with the add-feed sheet and the settings over it.
        QWidget* window = delegate.studioWindowController()->window();
        ReadStudioViewModel& viewModel = session.viewModel();
        viewModel.setShowAddFeedSheet(true);
        viewModel.setShowSettingsSheet(true);
        QCoreApplication::processEvents();
        addWidgetTexts(window, texts);
        texts.erase(QString());
    }

    // The entry of `menu` titled `text`, null when there is none.
    const Entry* menuEntry(const QString& menu, const QString& text) const
    {
        const auto found = menuEntries.find(menu);
        if (found == menuEntries.end())
            return nullptr;
        for (const Entry& entry : found->second)
            if (entry.text == text)
                return &entry;
        return nullptr;
    }

    StudioSampleSession session;
    TavrelAppDelegate delegate;
    std::unique_ptr<PlimAppMenuController> menus;
    std::map<QString, std::vector<Entry>> menuEntries;
    std::set<QString> texts;
};

// The shortcut named in the parentheses after a label: `(Ctrl+N)`, `(Ctrl+Shift+V, the tray
// menu ...)`; empty when the label is not followed by one.
QString shortcutAfter(const QString& text, qsizetype labelEnd)
{
    static const QRegularExpression shortcut(QStringLiteral("\\G \\((Ctrl\\+(?:[A-Za-z]+\\+)*\\S)[,)]"));
    const QRegularExpressionMatch match = shortcut.match(text, labelEnd);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

TEST(ReadmeWindowWords, EveryLabelTheWalkThroughNamesIsOneTheWindowShows)
{
    const QString walk = walkThrough();
    ASSERT_FALSE(walk.isEmpty()) << "README.md has no walk through the window";
    const ShownWords shown;
    ASSERT_GT(shown.texts.size(), 100u) << "the window's texts were not gathered";

    // Every quoted label is a text of the window, its menus, its sheets or the tray; where a
    // shortcut follows it, a menu entry of that text has that shortcut.
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    int labels = 0;
    for (auto it = quoted.globalMatch(walk); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString label = match.captured(1);
        ++labels;
        EXPECT_TRUE(shown.texts.contains(label)) << "README names \"" << label.toStdString()
                                                 << "\", which the window does not show";
        const QString shortcut = shortcutAfter(walk, match.capturedEnd());
        if (shortcut.isEmpty())
            continue;
        bool found = false;
        for (const auto& [menu, entries] : shown.menuEntries)
            for (const Entry& entry : entries)
                found = found || (entry.text == label && entry.shortcut == shortcut);
        EXPECT_TRUE(found) << "no menu entry \"" << label.toStdString() << "\" with " << shortcut.toStdString();
    }
    EXPECT_GE(labels, 10) << "the walk through names its labels in double quotes";

    // "Menu → "Entry"": the menu is one of the menu bar's and holds that entry, quoted.
    static const QRegularExpression path(QStringLiteral("(\\S+) → (\"([^\"]+)\")?"));
    int paths = 0;
    for (auto it = path.globalMatch(walk); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        ++paths;
        const QString menu = match.captured(1);
        const QString entry = match.captured(3);
        EXPECT_TRUE(shown.menuEntries.contains(menu)) << "README names a menu \"" << menu.toStdString() << "\"";
        EXPECT_TRUE(match.hasCaptured(2)) << "the entry after \"" << menu.toStdString() << " →\" is not quoted";
        if (match.hasCaptured(2)) {
            EXPECT_TRUE(shown.menuEntry(menu, entry))
                << "the " << menu.toStdString() << " menu has no entry \"" << entry.toStdString() << "\"";
        }
    }
    EXPECT_GE(paths, 5);
}
