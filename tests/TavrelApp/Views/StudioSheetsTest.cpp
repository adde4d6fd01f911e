// The add-feed and save-page sheets over the sample library with the fake services: the
// enable rules, submission through the view model, closing only on success, busy labels,
// no second submission while one runs, no call into a sheet closed meanwhile, the
// clipboard prefill, outside requests shown for confirmation, and both languages; and
// every sheet in the part of the smallest window that shows.
#include "AddFeedSheetView.h"
#include "MainReadStudioView.h"
#include "PlimGlassComponents.h"
#include "ReadSettingsView.h"
#include "SaveWebURLSheetView.h"
#include "SettingsTabChip.h"
#include "StudioSampleLibrary.h"
#include "StudioSheetHost.h"
#include "UITestHelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QTextDocumentFragment>

namespace {

FeedSubscription subscription(const QString& url, const QString& folder)
{
    FeedSubscription feed;
    feed.id = QUuid::createUuid();
    feed.title = QStringLiteral("Fresh Feed");
    feed.feedURL = url;
    feed.folder = folder.trimmed().isEmpty() ? QStringLiteral("General") : folder;
    return feed;
}

ReadingItem page(const QString& url)
{
    ReadingItem item;
    item.id = QUuid::createUuid();
    item.kind = ReadingSourceKind::webArticle;
    item.title = QStringLiteral("Saved Page");
    item.url = url;
    item.publishedAt = item.savedAt = QDateTime::currentDateTimeUtc();
    item.blocks = { ReadingContentBlock::paragraph(QUuid::createUuid(), QStringLiteral("Body")) };
    return item;
}

QLabel* note(QWidget* sheet)
{
    return sheet->findChild<QLabel*>("confirmationNote");
}

} // namespace

TEST(AddFeedSheet, EnableRuleFollowsTheAddressAndTheSync)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    vm.setShowAddFeedSheet(true);
    AddFeedSheetView sheet(vm);
    sheet.show();
    EXPECT_EQ(sheet.title(), QStringLiteral("Add RSS / Atom / JSON Feed"));
    EXPECT_EQ(sheet.urlField()->text(), QString());
    EXPECT_EQ(sheet.folderField()->text(), QStringLiteral("Tech"));
    EXPECT_FALSE(sheet.subscribeButton()->isEnabled());
    EXPECT_FALSE(note(&sheet)->isVisible());

    struct Case { const char* text; bool enabled; };
    for (const Case& c : { Case { "   ", false }, Case { "\n\t", false }, Case { "x", true },
                           Case { " https://feeds.example/atom ", true } }) {
        sheet.urlField()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(sheet.subscribeButton()->isEnabled(), c.enabled) << c.text;
    }
    // Return in a field while disabled does nothing.
    sheet.urlField()->setText(QStringLiteral("  "));
    QTest::keyClick(sheet.urlField(), Qt::Key_Return);
    EXPECT_TRUE(session.fakes().feedSync->subscribeCalls.isEmpty());

    // Any feed sync disables it too, with the busy label.
    sheet.urlField()->setText(QStringLiteral("https://feeds.example/atom"));
    vm.refreshAllFeeds(true);
    ASSERT_TRUE(vm.isSyncingFeeds());
    EXPECT_FALSE(sheet.subscribeButton()->isEnabled());
    EXPECT_EQ(sheet.subscribeButton()->text(), QStringLiteral("Subscribing…"));
    session.fakes().feedSync->syncAllCalls[0].pending.complete({});
    EXPECT_TRUE(sheet.subscribeButton()->isEnabled());
    EXPECT_EQ(sheet.subscribeButton()->text(), QStringLiteral("Subscribe"));
}

TEST(AddFeedSheet, SubscribesOnceAndClosesOnlyOnSuccess)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    FakeFeedSync& sync = *session.fakes().feedSync;
    vm.setShowAddFeedSheet(true);
    AddFeedSheetView sheet(vm);
    sheet.show();

    // An address the view model rejects: error toast, the sheet stays with the input.
    sheet.urlField()->setText(QStringLiteral("not a feed"));
    QTest::mouseClick(sheet.subscribeButton(), Qt::LeftButton);
    EXPECT_TRUE(sync.subscribeCalls.isEmpty());
    EXPECT_TRUE(vm.showAddFeedSheet());
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_EQ(sheet.urlField()->text(), QStringLiteral("not a feed"));
    EXPECT_FALSE(sheet.isRunning());

    // A failing fetch: the same, after the fetch.
    sheet.urlField()->setText(QStringLiteral("https://feeds.example/atom"));
    sheet.folderField()->setText(QString());
    QTest::mouseClick(sheet.subscribeButton(), Qt::LeftButton);
    ASSERT_EQ(sync.subscribeCalls.size(), 1);
    EXPECT_EQ(sync.subscribeCalls[0].url, QUrl("https://feeds.example/atom"));
    EXPECT_EQ(sync.subscribeCalls[0].folder, QString()) << "an empty folder is passed on as typed";
    EXPECT_FALSE(sheet.subscribeButton()->isEnabled());
    EXPECT_EQ(sheet.subscribeButton()->text(), QStringLiteral("Subscribing…"));
    // Neither the button nor Return starts a second one meanwhile.
    sheet.submit();
    QTest::keyClick(sheet.urlField(), Qt::Key_Return);
    EXPECT_EQ(sync.subscribeCalls.size(), 1);
    sync.subscribeCalls[0].pending.complete(std::unexpected(QStringLiteral("The server answered 404.")));
    EXPECT_TRUE(vm.showAddFeedSheet());
    EXPECT_EQ(vm.toastMessageText(), QStringLiteral("The server answered 404."));
    EXPECT_EQ(sheet.urlField()->text(), QStringLiteral("https://feeds.example/atom"));
    EXPECT_TRUE(sheet.subscribeButton()->isEnabled());

    // Success closes the sheet; the new feed lands in "General" and is selected.
    sheet.folderField()->setText(QStringLiteral("  "));
    QTest::keyClick(sheet.folderField(), Qt::Key_Return);
    ASSERT_EQ(sync.subscribeCalls.size(), 2);
    const FeedSubscription fresh = subscription(QStringLiteral("https://feeds.example/atom"), sync.subscribeCalls[1].folder);
    sync.subscribeCalls[1].pending.complete(std::pair { fresh, QList<ReadingItem>() });
    EXPECT_FALSE(vm.showAddFeedSheet());
    EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::feed(fresh.id));
    EXPECT_TRUE(vm.folders().contains(QStringLiteral("General")));

    // An address already subscribed closes at once and selects that feed.
    vm.setShowAddFeedSheet(true);
    AddFeedSheetView again(vm);
    again.urlField()->setText(vm.feeds().first().feedURL);
    QTest::mouseClick(again.subscribeButton(), Qt::LeftButton);
    EXPECT_EQ(sync.subscribeCalls.size(), 2);
    EXPECT_FALSE(vm.showAddFeedSheet());
    EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::feed(vm.feeds().first().id));
}

TEST(AddFeedSheet, ClosedWhileSubscribingNeverHearsBack)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    FakeFeedSync& sync = *session.fakes().feedSync;

    // Closed and destroyed: the outcome still reaches the view model, and nothing else.
    vm.setShowAddFeedSheet(true);
    auto* gone = new AddFeedSheetView(vm);
    gone->urlField()->setText(QStringLiteral("https://gone.example/rss"));
    gone->submit();
    QTest::mouseClick(gone->findChild<QAbstractButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(vm.showAddFeedSheet());
    delete gone;
    const FeedSubscription first = subscription(QStringLiteral("https://gone.example/rss"), QStringLiteral("Tech"));
    sync.subscribeCalls[0].pending.complete(std::pair { first, QList<ReadingItem>() });
    EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::feed(first.id));

    // Closed but still alive (until the host deletes it): it is not called either, so a
    // later sheet's flag is left alone.
    vm.setShowAddFeedSheet(true);
    AddFeedSheetView closed(vm);
    closed.urlField()->setText(QStringLiteral("https://closed.example/rss"));
    closed.submit();
    closed.cancel();
    EXPECT_FALSE(vm.showAddFeedSheet());
    vm.setShowAddFeedSheet(true); // another sheet opened meanwhile
    sync.subscribeCalls[1].pending.complete(
        std::pair { subscription(QStringLiteral("https://closed.example/rss"), QStringLiteral("Tech")), QList<ReadingItem>() });
    EXPECT_TRUE(closed.isRunning()) << "the closed sheet got no answer";
    EXPECT_TRUE(vm.showAddFeedSheet()) << "the open sheet stays";
}

TEST(AddFeedSheet, OutsideRequestOpensPrefilledForConfirmation)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    FakeFeedSync& sync = *session.fakes().feedSync;
    vm.handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://subscribe?url=https://outside.example/feed")));
    ASSERT_TRUE(vm.showAddFeedSheet());
    AddFeedSheetView sheet(vm);
    sheet.show();
    EXPECT_TRUE(sheet.isConfirmingRequest());
    EXPECT_EQ(sheet.urlField()->text(), QStringLiteral("https://outside.example/feed"));
    EXPECT_EQ(sheet.folderField()->text(), QStringLiteral("General"));
    EXPECT_TRUE(note(&sheet)->isVisible());
    EXPECT_TRUE(sync.subscribeCalls.isEmpty()) << "nothing is fetched before the user confirms";

    QTest::mouseClick(sheet.subscribeButton(), Qt::LeftButton);
    EXPECT_FALSE(vm.pendingConfirmation());
    ASSERT_EQ(sync.subscribeCalls.size(), 1);
    EXPECT_EQ(sync.subscribeCalls[0].url, QUrl("https://outside.example/feed"));
    EXPECT_EQ(sync.subscribeCalls[0].folder, QStringLiteral("General"));
    EXPECT_TRUE(vm.showAddFeedSheet());
    sync.subscribeCalls[0].pending.complete(
        std::pair { subscription(QStringLiteral("https://outside.example/feed"), QStringLiteral("General")), QList<ReadingItem>() });
    EXPECT_FALSE(vm.showAddFeedSheet());

    // Dismissed: the request is dropped and nothing is fetched.
    vm.handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://subscribe?url=https://other.example/feed")));
    AddFeedSheetView second(vm);
    QTest::mouseClick(second.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(vm.pendingConfirmation());
    EXPECT_FALSE(vm.showAddFeedSheet());
    EXPECT_EQ(sync.subscribeCalls.size(), 1);

    // Edited before confirming: what the user typed is subscribed, the request dropped.
    vm.handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://subscribe?url=https://third.example/feed")));
    AddFeedSheetView third(vm);
    third.urlField()->setText(QStringLiteral("https://third.example/feed.atom"));
    QTest::mouseClick(third.subscribeButton(), Qt::LeftButton);
    EXPECT_FALSE(vm.pendingConfirmation());
    ASSERT_EQ(sync.subscribeCalls.size(), 2);
    EXPECT_EQ(sync.subscribeCalls[1].url, QUrl("https://third.example/feed.atom"));
}

TEST(SaveWebURLSheet, PrefillsFromTheClipboardAsItHoldsIt)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    struct Case { std::optional<QString> clipboard; const char* field; };
    const QList<Case> cases = {
        { std::nullopt, "" },
        { QStringLiteral("example.com/read"), "example.com/read" },
        { QStringLiteral("two words"), "" },
        { QStringLiteral("\n  https://news.example/a?b=1 \n"), "https://news.example/a?b=1" },
        { QStringLiteral("file:///etc/passwd"), "" },
    };
    for (const Case& c : cases) {
        session.fakes().clipboard->value = c.clipboard;
        SaveWebURLSheetView sheet(vm);
        EXPECT_EQ(sheet.urlField()->text(), QString::fromUtf8(c.field)) << c.clipboard.value_or("none").toStdString();
        EXPECT_EQ(sheet.saveButton()->isEnabled(), !QString::fromUtf8(c.field).isEmpty());
    }

    // Paste Clipboard takes any text, trimmed; with none it changes nothing.
    session.fakes().clipboard->value = std::nullopt;
    SaveWebURLSheetView sheet(vm);
    sheet.urlField()->setText(QStringLiteral("typed"));
    QTest::mouseClick(sheet.findChild<QAbstractButton*>("pasteClipboardButton"), Qt::LeftButton);
    EXPECT_EQ(sheet.urlField()->text(), QStringLiteral("typed"));
    session.fakes().clipboard->value = QStringLiteral("  not checked here \n");
    QTest::mouseClick(sheet.findChild<QAbstractButton*>("pasteClipboardButton"), Qt::LeftButton);
    EXPECT_EQ(sheet.urlField()->text(), QStringLiteral("not checked here"));
}

TEST(SaveWebURLSheet, SavesOnceClosesOnSuccessAndNeverCallsAClosedSheet)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    FakeArticles& articles = *session.fakes().articles;
    vm.setShowSaveURLSheet(true);
    SaveWebURLSheetView sheet(vm);
    sheet.show();

    // Return in an empty field tries, and the view model says why not.
    QTest::keyClick(sheet.urlField(), Qt::Key_Return);
    EXPECT_TRUE(articles.calls.isEmpty());
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_TRUE(vm.showSaveURLSheet());

    sheet.urlField()->setText(QStringLiteral("https://page.example/story"));
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    ASSERT_EQ(articles.calls.size(), 1);
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Archiving…"));
    // A second save is refused while the first runs, whichever way it is asked for.
    QTest::keyClick(sheet.urlField(), Qt::Key_Return);
    sheet.triggerSave();
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    EXPECT_EQ(articles.calls.size(), 1);
    articles.calls[0].pending.complete(std::unexpected(QStringLiteral("The page could not be read.")));
    EXPECT_TRUE(vm.showSaveURLSheet());
    EXPECT_EQ(sheet.urlField()->text(), QStringLiteral("https://page.example/story"));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());

    sheet.triggerSave();
    ASSERT_EQ(articles.calls.size(), 2);
    const ReadingItem saved = page(QStringLiteral("https://page.example/story"));
    articles.calls[1].pending.complete(saved);
    EXPECT_FALSE(vm.showSaveURLSheet());
    EXPECT_EQ(vm.sidebarSelection(), ReadSidebarSelection::smart(SmartViewKind::readLater));
    EXPECT_EQ(vm.selectedItemIDValue(), saved.id);

    // Cancelled during a save: the sheet goes, the save still lands and is selected.
    vm.setShowSaveURLSheet(true);
    auto* closing = new SaveWebURLSheetView(vm);
    closing->urlField()->setText(QStringLiteral("https://page.example/later"));
    closing->triggerSave();
    QTest::mouseClick(closing->findChild<QAbstractButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(vm.showSaveURLSheet());
    delete closing;
    const ReadingItem later = page(QStringLiteral("https://page.example/later"));
    articles.calls[2].pending.complete(later);
    EXPECT_EQ(vm.selectedItemIDValue(), later.id);
}

TEST(SaveWebURLSheet, OutsideRequestIsConfirmedOrDismissed)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    FakeArticles& articles = *session.fakes().articles;
    session.fakes().clipboard->value = QStringLiteral("https://clipboard.example/");

    PlimSuiteCommandEnvelope command(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), PlimSuiteApp::sornet,
                                     PlimSuiteApp::tavrel, PlimSuiteCommandKind::tavrelSaveURL);
    command.payload = QStringLiteral("https://suite.example/page");
    vm.handleSuiteCommand(command);
    vm.setShowSaveURLSheet(true);
    SaveWebURLSheetView sheet(vm);
    sheet.show();
    EXPECT_EQ(sheet.urlField()->text(), QStringLiteral("https://suite.example/page")) << "the request wins over the clipboard";
    EXPECT_TRUE(note(&sheet)->isVisible());
    EXPECT_TRUE(articles.calls.isEmpty());
    QTest::keyClick(sheet.urlField(), Qt::Key_Return);
    ASSERT_EQ(articles.calls.size(), 1);
    EXPECT_EQ(articles.calls[0].url, QUrl("https://suite.example/page"));
    EXPECT_FALSE(vm.pendingConfirmation());
    articles.calls[0].pending.complete(page(QStringLiteral("https://suite.example/page")));
    EXPECT_FALSE(vm.showSaveURLSheet());

    // A request that arrives while the sheet is open fills it in; Cancel drops it.
    vm.setShowSaveURLSheet(true);
    SaveWebURLSheetView open(vm);
    EXPECT_EQ(open.urlField()->text(), QStringLiteral("https://clipboard.example/"));
    vm.handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://save?url=https://scheme.example/x")));
    EXPECT_EQ(open.urlField()->text(), QStringLiteral("https://scheme.example/x"));
    EXPECT_TRUE(open.isConfirmingRequest());
    QTest::mouseClick(open.findChild<QAbstractButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(vm.pendingConfirmation());
    EXPECT_EQ(articles.calls.size(), 1);
}

TEST(StudioSheets, TurkishTextsFollowTheLanguage)
{
    StudioSampleSession session(true, PlimLanguage::tr);
    ReadStudioViewModel& vm = session.viewModel();
    AddFeedSheetView add(vm);
    SaveWebURLSheetView save(vm);
    EXPECT_EQ(add.title(), QStringLiteral("RSS / Atom / JSON Besleme Ekle"));
    EXPECT_EQ(add.subscribeButton()->text(), QStringLiteral("Abone Ol"));
    EXPECT_EQ(add.findChild<QAbstractButton*>("importOPMLButton")->text(), QStringLiteral("OPML İçe Aktar…"));
    EXPECT_EQ(add.findChild<QAbstractButton*>("cancelButton")->text(), QStringLiteral("Vazgeç"));
    EXPECT_EQ(save.title(), QStringLiteral("Web Makalesini Çevrimdışı Kaydet"));
    EXPECT_EQ(save.saveButton()->text(), QStringLiteral("Çevrimdışı Kaydet"));
    EXPECT_EQ(save.findChild<QAbstractButton*>("pasteClipboardButton")->text(), QStringLiteral("Panodan Yapıştır"));

    vm.setLanguage(PlimLanguage::en);
    EXPECT_EQ(add.title(), QStringLiteral("Add RSS / Atom / JSON Feed"));
    EXPECT_EQ(add.findChild<QAbstractButton*>("importOPMLButton")->text(), QStringLiteral("Import OPML…"));
    EXPECT_EQ(save.saveButton()->text(), QStringLiteral("Save Offline"));
    EXPECT_EQ(save.findChild<QLabel*>("sheetDescription")->text(),
              QStringLiteral("Tavrel strips ads, cookie banners, and clutter, then archives the clean article 100% offline."));
}

namespace {

// The part of the studio that shows in the smallest window the program meets: a 1280x720
// screen at 200 % (640x360 logical) less the window's title bar, menu bar and scroll bars.
const QSize smallestShownPart(560, 234);

QRect inWidget(const QWidget* child, const QWidget* ancestor)
{
    return { child->mapTo(ancestor, QPoint(0, 0)), child->size() };
}

std::string describe(const QRect& rect)
{
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x"
        + std::to_string(rect.height());
}

// The sheet's shown buttons that the mouse cannot reach in the sheet layer: outside the
// layer, or outside a scroll area of the sheet once it is scrolled to them.
QStringList outOfReach(StudioSheetHost* host)
{
    QStringList found;
    QWidget* sheet = host->topSheet();
    if (!sheet)
        return { QStringLiteral("no sheet") };
    for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(sheet) || button->size().isEmpty())
            continue;
        QRect visible = host->rect();
        for (QWidget* up = button->parentWidget(); up && up != host; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(button, 0, 0);
                visible &= inWidget(area->viewport(), host);
            }
        }
        const QRect place = inWidget(button, host);
        if (!visible.contains(place))
            found << button->objectName() + QStringLiteral(" (") + button->text() + QStringLiteral(") at ")
                    + QString::fromStdString(describe(place)) + QStringLiteral(" in ")
                    + QString::fromStdString(describe(visible));
    }
    return found;
}

// Where `field` is not shown whole by a scrolling column of `sheet` it lies in: what is
// wrong (nothing when it shows whole).
QString outOfSight(QWidget* field, QWidget* sheet)
{
    for (QWidget* up = field->parentWidget(); up && up != sheet; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            const QRect place = inWidget(field, area->viewport());
            if (!area->viewport()->rect().contains(place))
                return field->objectName() + QStringLiteral(" at ") + QString::fromStdString(describe(place))
                    + QStringLiteral(" in ") + QString::fromStdString(describe(area->viewport()->rect()));
        }
    }
    return {};
}

// Where the sheet's field with the keyboard focus is not shown whole by the scrolling
// column it lies in, or where no field of the sheet has the focus: what is wrong (nothing
// when the focused field shows whole).
QString focusOutOfSight(StudioSheetHost* host)
{
    QWidget* sheet = host->topSheet();
    QWidget* focused = QApplication::focusWidget();
    if (!sheet || !focused || !sheet->isAncestorOf(focused))
        return QStringLiteral("no field of the sheet has the focus");
    return outOfSight(focused, sheet);
}

// What is amiss with the settings' header as drawn: a tab's title cut short where its chip
// has the room its size hint asks for (or anywhere, where `wholeExpected`), a cut title
// without its whole text as the chip's tool tip, a whole one with a tool tip, a chip too
// narrow for its symbol and an ellipsis, and the sheet's title or close button given less
// than they need. Every chip is looked at, the chosen tab's (drawn bolder) too.
QStringList settingsHeaderAmiss(QWidget* sheet, bool wholeExpected)
{
    QStringList found;
    const QList<SettingsTabChip*> chips = sheet->findChildren<SettingsTabChip*>();
    if (chips.size() != 3)
        found << QStringLiteral("%1 tab chips").arg(chips.size());
    for (SettingsTabChip* chip : chips) {
        const QString label = chip->text();
        const QString shown = chip->shownLabel();
        // The tool tip is rich text (its "&" written "&amp;"): compared as the reader sees it.
        const QString tip = QTextDocumentFragment::fromHtml(chip->toolTip()).toPlainText();
        const QString where = QStringLiteral("\"%1\"%2 in %3 px of %4").arg(label, chip->isChecked() ? QStringLiteral(" (chosen)") : QString())
                                  .arg(chip->width())
                                  .arg(chip->sizeHint().width());
        if (shown == label) {
            if (!chip->toolTip().isEmpty())
                found << where + QStringLiteral(": whole, with the tool tip \"") + tip + u'"';
            continue;
        }
        if (wholeExpected || chip->width() >= chip->sizeHint().width())
            found << where + QStringLiteral(": drawn as \"") + shown + u'"';
        if (tip != label)
            found << where + QStringLiteral(": cut, with the tool tip \"") + tip + u'"';
        if (!shown.endsWith(u'…'))
            found << where + QStringLiteral(": no ellipsis in \"") + shown + u'"';
    }
    for (const char* name : { "settingsTitle", "closeSettingsButton" }) {
        const auto* part = sheet->findChild<QWidget*>(QString::fromLatin1(name));
        if (!part || part->width() < part->sizeHint().width())
            found << QString::fromLatin1(name) + QStringLiteral(" in %1 px of %2").arg(part ? part->width() : 0).arg(part ? part->sizeHint().width() : 0);
    }
    return found;
}

constexpr ReadSettingsView::Tab settingsTabs[] = { ReadSettingsView::Tab::generalFeeds, ReadSettingsView::Tab::aiAndAudio,
                                                   ReadSettingsView::Tab::versionLogs };

const char* tabName(ReadSettingsView::Tab tab)
{
    switch (tab) {
    case ReadSettingsView::Tab::generalFeeds: return "general";
    case ReadSettingsView::Tab::aiAndAudio: return "ai and audio";
    case ReadSettingsView::Tab::versionLogs: return "version and logs";
    }
    return "";
}

// The studio in a window whose shown part (the sheet layer) is `shownPart`.
class StudioShowing {
public:
    StudioShowing(ReadStudioViewModel& vm, const QSize& shownPart)
        : m_shownPart(shownPart), m_view(vm, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber), &m_window)
    {
        m_window.resize(shownPart);
        m_view.resize(m_view.minimumSizeHint().expandedTo(shownPart.expandedTo(QSize(1040, 680))));
        m_window.show();
        m_window.activateWindow();
    }
    // Whether the window is active with the sheet layer over the whole shown part.
    bool isUp()
    {
        return QTest::qWaitForWindowActive(&m_window) && UITestHelpers::waitFor([&] {
            return host()->geometry() == QRect(QPoint(0, 0), m_shownPart);
        });
    }
    StudioSheetHost* host() { return m_view.sheetHost(); }

private:
    QSize m_shownPart;
    QWidget m_window;
    MainReadStudioView m_view;
};

class SheetsInTheSmallestWindow : public testing::TestWithParam<PlimLanguage> {};

} // namespace

// The studio in a window whose shown part is the smallest: each sheet (the plain ones, the
// ones an outside request fills with a long address and its note, and settings on each of
// its tabs) lies inside the shown part, every button in the mouse's reach there (the
// sheet's content scrolled to it where the sheet scrolls), and the settings' tab labels are
// whole or have their whole text as a tool tip.
TEST_P(SheetsInTheSmallestWindow, EverySheetAndButtonIsInReach)
{
    StudioSampleSession session(true, GetParam());
    ReadStudioViewModel& vm = session.viewModel();
    StudioShowing studio(vm, smallestShownPart);
    StudioSheetHost* host = studio.host();
    ASSERT_TRUE(studio.isUp()) << describe(host->geometry());

    const QString longAddress = QStringLiteral("https://feeds.example.org/") + QString(180, u'a') + QStringLiteral("/rss.xml");
    // The field a sheet opens with the focus in shows whole, before anything else scrolls.
    const auto expectFocusInSight = [&](const char* what) {
        SCOPED_TRACE(what);
        QString wrong;
        EXPECT_TRUE(UITestHelpers::waitFor([&] {
            wrong = focusOutOfSight(host);
            return wrong.isEmpty();
        })) << wrong.toStdString();
    };
    const auto expectInReach = [&](const char* what) {
        SCOPED_TRACE(what);
        QStringList missed;
        EXPECT_TRUE(UITestHelpers::waitFor([&] {
            missed = outOfReach(host);
            return missed.isEmpty() && host->topSheet() && host->rect().contains(host->sheetGeometry());
        })) << missed.join(QStringLiteral("; ")).toStdString() << "; sheet at " << describe(host->sheetGeometry());
    };

    // Each small sheet as the user opens it, then as an outside request opens it.
    struct Sheet {
        const char* name;
        void (ReadStudioViewModel::*show)(bool);
        bool (ReadStudioViewModel::*shown)() const;
        const char* link;
    };
    for (const Sheet& sheet : { Sheet { "add feed", &ReadStudioViewModel::setShowAddFeedSheet, &ReadStudioViewModel::showAddFeedSheet,
                                        "tavrel://subscribe?url=" },
                                Sheet { "save page", &ReadStudioViewModel::setShowSaveURLSheet, &ReadStudioViewModel::showSaveURLSheet,
                                        "tavrel://save?url=" } }) {
        (vm.*sheet.show)(true);
        expectFocusInSight(sheet.name);
        expectInReach(sheet.name);
        (vm.*sheet.show)(false);
        vm.handleURLCommand(*ReadURLCommand::parse(QUrl(QString::fromLatin1(sheet.link) + longAddress)));
        ASSERT_TRUE((vm.*sheet.shown)()) << sheet.name;
        const std::string requested = std::string(sheet.name) + " for an outside request";
        expectFocusInSight(requested.c_str());
        expectInReach(requested.c_str());
        (vm.*sheet.show)(false);
    }

    vm.setShowSettingsSheet(true);
    auto* settings = qobject_cast<ReadSettingsView*>(host->topSheet());
    ASSERT_TRUE(settings);
    for (const auto tab : settingsTabs) {
        settings->setActiveTab(tab);
        const std::string what = std::string("settings: ") + tabName(tab);
        expectInReach(what.c_str());
        // The tabs' titles shortened only as far as the narrow header needs.
        QStringList amiss;
        EXPECT_TRUE(UITestHelpers::waitFor([&] {
            amiss = settingsHeaderAmiss(settings, false);
            return amiss.isEmpty();
        })) << what << ": " << amiss.join(QStringLiteral("; ")).toStdString();
    }
}

// The settings sheet in the part of the studio that shows in a window filling a 1366x768 or
// an 800x600 screen (740 px wide, with room on both sides of the tabs): every tab's title is
// drawn whole, the chosen tab's in its bolder font too, and no chip has a tool tip.
TEST_P(SheetsInTheSmallestWindow, SettingsTabTitlesAreWholeWhereTheHeaderHasRoom)
{
    StudioSampleSession session(true, GetParam());
    ReadStudioViewModel& vm = session.viewModel();
    for (const QSize shownPart : { QSize(1366, 680), QSize(800, 512) }) {
        SCOPED_TRACE(describe(QRect(QPoint(0, 0), shownPart)));
        StudioShowing studio(vm, shownPart);
        ASSERT_TRUE(studio.isUp()) << describe(studio.host()->geometry());
        vm.setShowSettingsSheet(true);
        auto* settings = qobject_cast<ReadSettingsView*>(studio.host()->topSheet());
        ASSERT_TRUE(settings);
        for (const auto tab : settingsTabs) {
            settings->setActiveTab(tab);
            QStringList amiss;
            EXPECT_TRUE(UITestHelpers::waitFor([&] {
                amiss = settingsHeaderAmiss(settings, true);
                return amiss.isEmpty() && studio.host()->sheetGeometry().width() >= 740;
            })) << tabName(tab) << ": " << amiss.join(QStringLiteral("; ")).toStdString() << "; sheet at "
                << describe(studio.host()->sheetGeometry());
        }
        vm.setShowSettingsSheet(false);
    }
}

// The settings sheet in a layer just its least size: the tabs' titles shortened, each chip
// still shows its symbol and an ellipsis with the whole title as its tool tip, and the
// sheet's title and close button keep their room.
TEST_P(SheetsInTheSmallestWindow, SettingsAtItsLeastSizeKeepsEveryTabsSymbolAndEllipsis)
{
    StudioSampleSession session(true, GetParam());
    ReadStudioViewModel& vm = session.viewModel();
    vm.setShowSettingsSheet(true);
    QWidget window;
    window.resize(1000, 800);
    auto* host = new StudioSheetHost(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    host->present(QStringLiteral("settings"), [&](QWidget* parent) {
        return new ReadSettingsView(vm, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber), parent);
    });
    QWidget* settings = host->topSheet();
    ASSERT_TRUE(settings);
    const QSize least = settings->minimumSizeHint();
    ASSERT_LT(least.width(), 740);
    host->setGeometry(QRect(QPoint(0, 0), least));
    QStringList amiss;
    EXPECT_TRUE(UITestHelpers::waitFor([&] {
        amiss = settingsHeaderAmiss(settings, false);
        return amiss.isEmpty() && host->sheetGeometry() == host->rect();
    })) << amiss.join(QStringLiteral("; ")).toStdString() << "; sheet at " << describe(host->sheetGeometry()) << " for "
        << least.width() << "x" << least.height();
}

// A control that a shortcut (or the program) gives the focus on any page of the settings, in
// the smallest window, is scrolled whole into its page's sight: the lowest control of each
// page, as the page first shows.
TEST_P(SheetsInTheSmallestWindow, AFocusedSettingsControlIsScrolledIntoSight)
{
    StudioSampleSession session(true, GetParam());
    ReadStudioViewModel& vm = session.viewModel();
    StudioShowing studio(vm, smallestShownPart);
    StudioSheetHost* host = studio.host();
    ASSERT_TRUE(studio.isUp()) << describe(host->geometry());
    struct Page {
        ReadSettingsView::Tab tab;
        const char* page;
        // The control given the focus; none: the page's lowest control that takes the focus.
        const char* control;
    };
    const Page pages[] = {
        { ReadSettingsView::Tab::generalFeeds, "generalFeedsPage", "launchAtLoginToggle" },
        { ReadSettingsView::Tab::aiAndAudio, "aiAndAudioPage", "voicePicker" },
        { ReadSettingsView::Tab::aiAndAudio, "aiAndAudioPage", "speechRateSlider" },
        { ReadSettingsView::Tab::versionLogs, "versionLogsPage", nullptr },
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.control ? page.control : page.page);
        vm.setShowSettingsSheet(true);
        auto* settings = qobject_cast<ReadSettingsView*>(host->topSheet());
        ASSERT_TRUE(settings);
        settings->setActiveTab(page.tab);
        auto* shown = settings->findChild<QWidget*>(QString::fromLatin1(page.page));
        ASSERT_TRUE(shown);
        // The program puts its AI settings card (over services these tests do not run) above
        // the page's own controls: a stand-in as tall puts them as far down.
        if (QWidget* slot = settings->aiSettingsCardSlot(); slot->isAncestorOf(shown) || shown->isAncestorOf(slot)) {
            auto* card = new QWidget(slot);
            card->setFixedHeight(480);
            slot->layout()->addWidget(card);
        }
        QWidget* control = page.control ? shown->findChild<QWidget*>(QString::fromLatin1(page.control)) : nullptr;
        ASSERT_TRUE(UITestHelpers::waitFor([&] {
            if (!page.control) {
                int lowest = -1;
                for (QWidget* candidate : shown->findChildren<QWidget*>()) {
                    const int bottom = candidate->mapTo(shown, QPoint(0, candidate->height())).y();
                    if ((candidate->focusPolicy() & Qt::TabFocus) && candidate->isEnabled()
                        && candidate->isVisibleTo(shown) && bottom > lowest) {
                        lowest = bottom;
                        control = candidate;
                    }
                }
            }
            return control && control->isVisible();
        }));
        // Laid out, the control lies past the part of the page that shows.
        ASSERT_TRUE(UITestHelpers::waitFor([&] { return !outOfSight(control, settings).isEmpty(); }))
            << control->objectName().toStdString();
        control->setFocus(Qt::ShortcutFocusReason);
        ASSERT_TRUE(control->hasFocus());
        QString wrong;
        EXPECT_TRUE(UITestHelpers::waitFor([&] {
            wrong = focusOutOfSight(host);
            return wrong.isEmpty();
        })) << wrong.toStdString();
        vm.setShowSettingsSheet(false);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, SheetsInTheSmallestWindow, testing::Values(PlimLanguage::en, PlimLanguage::tr),
                         [](const testing::TestParamInfo<PlimLanguage>& info) {
                             return info.param == PlimLanguage::en ? std::string("English") : std::string("Turkish");
                         });

namespace {

// A sheet that asks for 400 x 300 and can do with 200 x 150.
class SizedSheet : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return { 400, 300 }; }
    QSize minimumSizeHint() const override { return { 200, 150 }; }
};

} // namespace

// A sheet takes its size hint 24 px in from the layer's edges; where the layer is smaller,
// the margins give way first, down to none, and only then is the sheet smaller than its
// least size, bounded by the layer; it is centred and lies inside the layer throughout.
TEST(StudioSheetHost, MarginsGiveWayBeforeTheSheetTakesLessThanItsLeastSize)
{
    struct Case {
        const char* name;
        QSize layer;
        QRect sheet;
    };
    const Case cases[] = {
        { "room to spare", { 1000, 800 }, { 300, 250, 400, 300 } },
        { "room for the hint and the margins", { 448, 348 }, { 24, 24, 400, 300 } },
        { "the hint less than the margins", { 430, 330 }, { 24, 24, 382, 282 } },
        { "the least size with margins", { 248, 198 }, { 24, 24, 200, 150 } },
        { "margins give way to the least size", { 230, 170 }, { 15, 10, 200, 150 } },
        { "just the least size", { 200, 150 }, { 0, 0, 200, 150 } },
        { "smaller than the least size", { 180, 120 }, { 0, 0, 180, 120 } },
        { "wide but low", { 1000, 160 }, { 300, 5, 400, 150 } },
    };
    QWidget window;
    window.resize(1000, 800);
    auto* host = new StudioSheetHost(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    host->present(QStringLiteral("sized"), [](QWidget* parent) { return new SizedSheet(parent); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->setGeometry(QRect(QPoint(0, 0), c.layer));
        EXPECT_EQ(describe(host->sheetGeometry()), describe(c.sheet));
        EXPECT_TRUE(host->rect().contains(host->sheetGeometry())) << describe(host->sheetGeometry());
    }
}

// A tab chosen while the settings are not shown (the sheet opened at that tab, or drawn
// offscreen) has its chip placed for its bolder title at once, in a strip with room for it:
// its title whole, the chip left taking no more than its own.
TEST(SettingsTabStrip, AChipChosenWhileTheStripIsHiddenHasRoomForItsTitle)
{
    SettingsTabStrip strip(nullptr);
    const QColor accent = PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
    auto* general = new SettingsTabChip(ReadSettingsView::Tab::generalFeeds, QStringLiteral("gearshape"), accent, nullptr);
    auto* audio = new SettingsTabChip(ReadSettingsView::Tab::aiAndAudio, QStringLiteral("sparkles"), accent, nullptr);
    general->setLabel(QStringLiteral("Genel & Beslemeler"));
    audio->setLabel(QStringLiteral("AI & Ses"));
    general->setChecked(true);
    strip.addChip(general);
    strip.addChip(audio);
    strip.resize(strip.sizeHint() + QSize(200, 0));
    ASSERT_FALSE(strip.isVisible());

    general->setChecked(false);
    audio->setChecked(true);
    EXPECT_EQ(audio->shownLabel(), audio->text()) << audio->width() << " px for " << audio->sizeHint().width();
    EXPECT_TRUE(audio->toolTip().isEmpty());
    EXPECT_EQ(general->width(), general->sizeHint().width());
}
