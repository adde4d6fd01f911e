// The studio window's root view over the sample library: sheets follow the view model's
// flags (and outside requests open theirs prefilled), the stream column leaves for the
// highlights notebook, the header's buttons and texts, the toast, and dropped files.
#include "AddFeedSheetView.h"
#include "MainReadStudioView.h"
#include "PlimGlassComponents.h"
#include "PlimTypography.h"
#include "ItemStreamModel.h"
#include "ReadItemStreamView.h"
#include "ReadSidebarFeedList.h"
#include "ReadSidebarView.h"
#include "ReaderPaneView.h"
#include "ReadSettingsView.h"
#include "SaveWebURLSheetView.h"
#include "StudioSampleLibrary.h"
#include "StudioSheetHost.h"
#include "UITestHelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>
#include <QMimeData>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTemporaryDir>
#include <QTest>

namespace {

QColor accent()
{
    return PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
}

// Puts the studio view on screen at 1280 by 800 and waits until it is exposed, since the tests
// read visibility and geometry and send mouse clicks. Each test declares its session before its
// Window, so the view is destroyed first, while the view model it shows still exists.
struct Window {
    explicit Window(StudioSampleSession& session) : view(session.viewModel(), accent())
    {
        view.resize(1280, 800);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Looks through all descendants by object name and gives null when no object of type T carries
    // it, so a renamed widget shows up while the test runs and not when it is built.
    template <typename T>
    T* find(const char* name) const { return view.findChild<T*>(QString::fromLatin1(name)); }
    MainReadStudioView view;
};

// Sends one drop of `mime` and returns whether the view accepted it.
bool drop(MainReadStudioView& view, QMimeData* mime)
{
    // The enter event has to come first, as in a real drag: Qt hands a drop only to a widget that
    // accepted the drag when it entered. The result is true only if both steps were accepted.
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QDropEvent event(QPointF(600, 400), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
    const bool accepted = enter.isAccepted() && event.isAccepted();
    // The two events only borrow the mime data, so it is freed here, after both are done. A caller
    // passes a fresh object in each time and must not touch it afterwards.
    delete mime;
    return accepted;
}

// Turns paths into local file URLs without looking at the disk, so a path may name a file that was
// never created. The caller owns the result and normally passes it straight to drop(), which
// deletes it.
QMimeData* files(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    return mime;
}

} // namespace

// Drives three sheets through the view model's flags alone and checks what the host does with
// each: show it, block the content below, then drop it. After that it looks at a sheet closed by
// key and at two sheets stacked on each other.
TEST(MainReadStudioView, SheetsFollowTheFlags)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    Window window(session);
    StudioSheetHost* host = window.view.sheetHost();
    QWidget* content = window.find<QWidget>("studioContent");
    EXPECT_FALSE(host->isVisible());

    // Pointers to the setter and getter of one flag, so the same steps run for each sheet. A null
    // sheetName means the sheet is recognised by its type and not by its object name.
    struct Case {
        void (ReadStudioViewModel::*set)(bool);
        bool (ReadStudioViewModel::*get)() const;
        const char* sheetName;
    };
    for (const Case& c : { Case { &ReadStudioViewModel::setShowAddFeedSheet, &ReadStudioViewModel::showAddFeedSheet, "AddFeedSheetView" },
                           Case { &ReadStudioViewModel::setShowSaveURLSheet, &ReadStudioViewModel::showSaveURLSheet, "SaveWebURLSheetView" },
                           Case { &ReadStudioViewModel::setShowSettingsSheet, &ReadStudioViewModel::showSettingsSheet, nullptr } }) {
        (vm.*c.set)(true);
        // Read straight after the setter, with no event loop in between: the sheet has to be up by
        // the time the setter returns.
        QWidget* sheet = host->topSheet();
        ASSERT_TRUE(sheet);
        if (c.sheetName)
            EXPECT_EQ(sheet->objectName(), QString::fromLatin1(c.sheetName));
        else
            EXPECT_TRUE(qobject_cast<ReadSettingsView*>(sheet));
        EXPECT_TRUE(host->isVisible());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(content->isEnabled()) << "the window under a sheet cannot be used";
        EXPECT_TRUE(window.view.rect().contains(host->sheetGeometry()));
        // A QPointer turns null when its object is destroyed, so the check below can ask whether
        // the sheet is gone without touching freed memory.
        QPointer<QWidget> watched(sheet);
        (vm.*c.set)(false);
        EXPECT_FALSE(host->isVisible());
        EXPECT_TRUE(content->isEnabled());
        // A widget released with deleteLater() goes only when its DeferredDelete event is
        // delivered, and the test does not return to an event loop that would do it. Passing null
        // as the receiver delivers the event to every object waiting for one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull()) << "a closed sheet is not kept";
        EXPECT_FALSE((vm.*c.get)());
    }

    // Each opening starts afresh; Escape closes the sheet.
    vm.setShowAddFeedSheet(true);
    auto* add = qobject_cast<AddFeedSheetView*>(host->topSheet());
    ASSERT_TRUE(add);
    // Both fields get values that a new sheet would not hold, so a sheet reused at the next
    // opening would give itself away by still showing them.
    add->urlField()->setText(QStringLiteral("https://typed.example/rss"));
    add->folderField()->setText(QStringLiteral("Mine"));
    // Keyboard focus takes effect only in the active window, so the window is activated and waited
    // for before the field gets the focus and the Escape key.
    window.view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.view));
    add->urlField()->setFocus();
    QTest::keyClick(add->urlField(), Qt::Key_Escape);
    EXPECT_FALSE(vm.showAddFeedSheet());
    vm.setShowAddFeedSheet(true);
    // Fetched again because the earlier pointer belongs to the sheet that Escape closed.
    add = qobject_cast<AddFeedSheetView*>(host->topSheet());
    ASSERT_TRUE(add);
    EXPECT_EQ(add->urlField()->text(), QString());
    // A fresh sheet does not start with an empty folder but with a proposed one: the typed "Mine"
    // has to give way to "Tech", while the address goes back to empty.
    EXPECT_EQ(add->folderField()->text(), QStringLiteral("Tech"));

    // A second sheet goes on top; closing it shows the first again.
    vm.setShowSaveURLSheet(true);
    EXPECT_EQ(host->topSheet()->objectName(), QStringLiteral("SaveWebURLSheetView"));
    EXPECT_FALSE(add->isVisible());
    vm.setShowSaveURLSheet(false);
    // The pointers are compared, not the names: the covered sheet is hidden and kept while the
    // second is open, so whatever was typed into it is still there. This differs from a closed
    // sheet, which is deleted.
    EXPECT_EQ(host->topSheet(), add);
    EXPECT_TRUE(add->isVisible());
}

// Follows two outside routes, a suite command and a parsed address, into the sheets they open. The
// fakes record every service call, so the test can tell a sheet that only proposes something from
// a request that acts by itself.
TEST(MainReadStudioView, OutsideRequestsOpenTheirSheetPrefilled)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    Window window(session);
    StudioSheetHost* host = window.view.sheetHost();

    // The suite's save command sets no flag of its own: the view opens the sheet.
    PlimSuiteCommandEnvelope command(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), PlimSuiteApp::sornet,
                                     PlimSuiteApp::tavrel, PlimSuiteCommandKind::tavrelSaveURL);
    // The address travels as the plain text of the payload and has to reach the sheet's address
    // field unchanged.
    command.payload = QStringLiteral("https://suite.example/read");
    vm.handleSuiteCommand(command);
    EXPECT_TRUE(vm.showSaveURLSheet());
    auto* save = qobject_cast<SaveWebURLSheetView*>(host->topSheet());
    ASSERT_TRUE(save);
    EXPECT_EQ(save->urlField()->text(), QStringLiteral("https://suite.example/read"));
    // Opening the sheet must not fetch the page yet. The save starts from the user's own action in
    // the sheet.
    EXPECT_TRUE(session.fakes().articles->calls.isEmpty());

    // A subscription request on top of it: its own sheet comes forward, prefilled.
    vm.handleURLCommand(*ReadURLCommand::parse(QUrl("tavrel://subscribe?url=https://scheme.example/feed.xml")));
    // The save sheet was not closed before this request, so a successful cast also proves that the
    // subscription sheet came to the top of it.
    auto* add = qobject_cast<AddFeedSheetView*>(host->topSheet());
    ASSERT_TRUE(add);
    EXPECT_EQ(add->urlField()->text(), QStringLiteral("https://scheme.example/feed.xml"));
    // The sheet knows that it was opened by a request from outside and waits for the user, whose
    // click on the next line is what subscribes.
    EXPECT_TRUE(add->isConfirmingRequest());
    QTest::mouseClick(add->subscribeButton(), Qt::LeftButton);
    // One call in total: had the request subscribed by itself before the click, there would be
    // two.
    ASSERT_EQ(session.fakes().feedSync->subscribeCalls.size(), 1);
    EXPECT_EQ(session.fakes().feedSync->subscribeCalls[0].url, QUrl("https://scheme.example/feed.xml"));
    // The save sheet below is still waiting, and the subscription must not have set off its save.
    EXPECT_TRUE(session.fakes().articles->calls.isEmpty());
}

TEST(MainReadStudioView, StreamColumnLeavesForTheNotebook)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    Window window(session);
    ReadItemStreamView* stream = window.view.stream();
    QSplitter* splitter = window.view.splitter();
    // The columns stand in the order sidebar, stream, reader, and the size checks below rely on
    // that order.
    ASSERT_EQ(splitter->count(), 3);
    EXPECT_TRUE(stream->isVisible());
    // The sidebar's expected width is its ideal width held between 235 and 280: an ideal of 200
    // gives 235, one of 300 gives 280. Even at 280, with 315 for the stream, a width of 1280
    // leaves up to 685 for the reader, well over its 460.
    const QList<int> sizes = splitter->sizes();
    // The ideal 235, or more when the titles of the language need it.
    EXPECT_EQ(sizes[0], std::clamp(window.view.sidebar()->idealWidth(), 235, 280));
    EXPECT_EQ(sizes[1], 315);
    EXPECT_GE(sizes[2], 460);

    const QUuid feed = vm.feeds().first().id;
    // The notebook is chosen before the starred view, the folder and the feed, so the column has
    // to come back from hidden for each of these kinds of selection. The last step, from the feed
    // to all items, has to leave it shown.
    struct Case { ReadSidebarSelection selection; bool streamShown; };
    for (const Case& c : { Case { ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook), false },
                           Case { ReadSidebarSelection::smart(SmartViewKind::starred), true },
                           Case { ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook), false },
                           Case { ReadSidebarSelection::folder(vm.folders().first()), true },
                           Case { ReadSidebarSelection::smart(SmartViewKind::highlightsNotebook), false },
                           Case { ReadSidebarSelection::feed(feed), true },
                           Case { ReadSidebarSelection::smart(SmartViewKind::allItems), true } }) {
        vm.setSidebarSelection(c.selection);
        EXPECT_EQ(stream->isVisible(), c.streamShown);
    }

    // Whatever sizes the dividers ask for, every column stays inside its bounds.
    const int total = splitter->width();
    // The first request puts the sidebar and stream below their minimums of 215 and 270, the
    // second puts both above their maximums and starves the reader, and the third asks for exactly
    // the two maximums, 280 + 390 = 670, with the rest for the reader.
    for (const QList<int>& wanted : { QList<int> { 100, 200, total - 300 }, QList<int> { 600, 600, 50 },
                                      QList<int> { 280, 390, total - 670 } }) {
        splitter->setSizes(wanted);
        // Lets pending layout work finish, so the widths read below are the settled ones.
        QCoreApplication::processEvents();
        EXPECT_GE(window.view.sidebar()->width(), 215);
        EXPECT_LE(window.view.sidebar()->width(), 280);
        EXPECT_GE(stream->width(), 270);
        EXPECT_LE(stream->width(), 390);
        EXPECT_GE(window.view.readerPane()->width(), 460);
    }
}

TEST(MainReadStudioView, HeaderButtonsAndTexts)
{
    // The session starts in Turkish so that the later switch to English has to change texts that
    // are already on screen.
    StudioSampleSession session(true, PlimLanguage::tr);
    ReadStudioViewModel& vm = session.viewModel();
    Window window(session);
    auto* sync = window.find<QAbstractButton>("syncFeedsButton");
    auto* save = window.find<QAbstractButton>("saveURLButton");
    auto* import = window.find<QAbstractButton>("importBookButton");
    auto* settings = window.find<QAbstractButton>("settingsButton");
    ASSERT_TRUE(sync && save && import && settings);
    EXPECT_EQ(sync->text(), QStringLiteral("Yenile"));
    EXPECT_EQ(save->text(), QStringLiteral("URL Kaydet"));
    EXPECT_EQ(import->text(), QStringLiteral("Kitap Aktar"));
    // This button carries no text, which leaves the tooltip as the place where its name and
    // shortcut can be read.
    EXPECT_EQ(settings->text(), QString());
    EXPECT_EQ(window.find<QLabel>("studioSubtitle")->text(),
              QStringLiteral("RSS / Atom / JSON · Çevrimdışı Okuma · EPUB / CBZ · Vurgular · Ses & AI"));
    // The expected value goes through plimToolTip() as well, so the check is about the wording and
    // does not depend on how that helper formats a tooltip.
    EXPECT_EQ(sync->toolTip(), plimToolTip(QStringLiteral("Tüm beslemeleri yenile (Ctrl+R)")));
    EXPECT_EQ(settings->toolTip(), plimToolTip(QStringLiteral("Ayarlar, OPML & Loglar (Ctrl+,)")));
    QWidget* pillSlot = window.view.creditsPillSlot();
    ASSERT_TRUE(pillSlot);
    EXPECT_EQ(pillSlot->objectName(), QStringLiteral("creditsPillSlot"));
    EXPECT_TRUE(pillSlot->layout()) << "the pill goes into the slot's layout";

    // Sync: disabled with the busy label while feeds sync; the other buttons still work.
    QTest::mouseClick(sync, Qt::LeftButton);
    // The fake keeps the request open until the test completes it, which holds the window in its
    // syncing state for the checks that follow.
    ASSERT_EQ(session.fakes().feedSync->syncAllCalls.size(), 1);
    EXPECT_FALSE(sync->isEnabled());
    EXPECT_EQ(sync->text(), QStringLiteral("Yenileniyor…"));
    // A disabled button ignores the click, so the count stays at one and no second sync starts
    // beside the running one.
    QTest::mouseClick(sync, Qt::LeftButton);
    EXPECT_EQ(session.fakes().feedSync->syncAllCalls.size(), 1);
    // An empty answer from the fake file dialog means the user cancelled. It has to be set before
    // the click, because the dialog is answered while the click is handled.
    session.fakes().dialogs->openAnswer = {};
    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_TRUE(session.fakes().books->calls.isEmpty()) << "a cancelled panel imports nothing";
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(vm.showSaveURLSheet());
    vm.setShowSaveURLSheet(false);
    // Completing the request with no results ends the sync. The button is expected back at once,
    // without waiting.
    session.fakes().feedSync->syncAllCalls[0].pending.complete({});
    EXPECT_TRUE(sync->isEnabled());

    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_TRUE(vm.showSettingsSheet());
    vm.setShowSettingsSheet(false);

    // Switching the language changes every header text at once; the name stays.
    vm.setLanguage(PlimLanguage::en);
    EXPECT_EQ(sync->text(), QStringLiteral("Sync Feeds"));
    EXPECT_EQ(save->text(), QStringLiteral("Save URL"));
    EXPECT_EQ(import->text(), QStringLiteral("Import Book"));
    EXPECT_EQ(window.find<QLabel>("studioSubtitle")->text(),
              QStringLiteral("RSS / Atom / JSON · Read-Later Offline · EPUB / CBZ · Highlights · Audio & AI"));
    EXPECT_EQ(import->toolTip(), plimToolTip(QStringLiteral("Import EPUB or CBZ (Ctrl+I)")));
    EXPECT_EQ(window.find<QLabel>("studioTitle")->text(), QStringLiteral("Tavrel"));
    // Pending deletions are delivered before counting, so a badge replaced during the language
    // switch would not be counted beside its successor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.view.findChildren<QWidget*>("studioVersionBadge").size(), 1);
}

// The subtitle keeps one line: where its width runs short it shows the start of its text
// with an ellipsis, no wider than itself, and the whole text in its tooltip; given its room
// back it shows the whole text again and no tooltip.
TEST(MainReadStudioView, SubtitleElidesToItsWidthWithTheWholeTextInItsTooltip)
{
    StudioSampleSession session;
    Window window(session);
    auto* subtitle = window.find<QLabel>("studioSubtitle");
    ASSERT_TRUE(subtitle);
    const QString full = QStringLiteral("RSS / Atom / JSON · Read-Later Offline · EPUB / CBZ · Highlights · Audio & AI");
    // The first layout gives the label room for its whole text, so any ellipsis seen further down
    // comes from the resizing in the loop.
    ASSERT_EQ(subtitle->text(), full);
    EXPECT_EQ(subtitle->toolTip(), QString());
    const QString ellipsis(QChar(0x2026));
    // The height is kept the same throughout, which leaves the width as the only thing that
    // changes.
    const int height = subtitle->height();
    // Widths from one that holds a good part of the text to one too narrow for the ellipsis.
    for (const int width : { 200, 60, 3 }) {
        SCOPED_TRACE(width);
        // The label is resized directly, past the layout. A visible widget gets its resize event
        // before resize() returns, so the text read next already fits the new width.
        subtitle->resize(width, height);
        const QString shown = subtitle->text();
        // Measured against the contents rectangle and not the full width, because margins take
        // room away from the text.
        EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(shown), subtitle->contentsRect().width()) << shown.toStdString();
        // At 3 pixels even the ellipsis may not fit, so only the width limit and the tooltip are
        // checked there.
        if (width > 3) {
            ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
            EXPECT_GT(shown.size(), 1) << "the start of the text shows";
            // chopped(1) takes off the ellipsis, which is a single character. A label showing "RSS
            // / Atom…" leaves "RSS / Atom", and that has to be the beginning of the full text.
            EXPECT_TRUE(full.startsWith(shown.chopped(1))) << shown.toStdString();
        }
        EXPECT_EQ(subtitle->toolTip(), plimToolTip(full));
    }
    // The label's own size hint has to be that of the whole text. If it followed the shortened
    // one, the label could never grow back from 3 pixels.
    subtitle->resize(subtitle->sizeHint().width(), height);
    EXPECT_EQ(subtitle->text(), full);
    EXPECT_EQ(subtitle->toolTip(), QString());
}

TEST(MainReadStudioView, ToastComesAndGoes)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    Window window(session);
    PlimToastBanner* toast = window.view.toast();
    EXPECT_FALSE(toast->isVisible());
    vm.showToast(QStringLiteral("Saved offline: A Page"), false);
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->message(), QStringLiteral("Saved offline: A Page"));
    EXPECT_FALSE(toast->isError());
    // Centred, just above the window's bottom edge (it slides up by at most 24 pixels).
    EXPECT_NEAR(toast->geometry().center().x(), window.view.width() / 2, 2);
    // In a window 800 high the two limits are 777 and 801: 777 is where the banner comes to rest,
    // and 801 is where a slide of 24 pixels starts.
    EXPECT_GE(toast->geometry().bottom(), window.view.height() - 23);
    EXPECT_LE(toast->geometry().bottom(), window.view.height() - 23 + 24);

    // Also over an open sheet, where a failing save reports.
    vm.setShowSaveURLSheet(true);
    vm.showToast(QStringLiteral("The page could not be read."), true);
    EXPECT_TRUE(toast->isError());
    EXPECT_TRUE(toast->isVisible());
    QWidget* host = window.view.sheetHost();
    const QList<QObject*> order = window.view.children();
    // Qt paints sibling widgets in the order of their parent's child list, the last one on top, so
    // a higher index means drawn above.
    EXPECT_GT(order.indexOf(toast), order.indexOf(host)) << "the toast is drawn above the sheet layer";
    // The view model clears it after its time; the banner leaves.
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return !toast->isVisible(); }));
}

TEST(MainReadStudioView, DroppedFilesAreRoutedByExtension)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    Window window(session);
    FakeBooks& books = *session.fakes().books;
    QTemporaryDir dir;
    // Both the capital extension and the real contents matter: the importer reads this file, while
    // the books below go to a fake that only records their paths and so need not exist.
    const QString opml = dir.filePath(QStringLiteral("subs.OPML"));
    QFile file(opml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>t</title></head><body>"
               "<outline text=\"Dropped\" title=\"Dropped\" type=\"rss\" xmlUrl=\"https://dropped.example/feed.xml\"/>"
               "</body></opml>");
    file.close();

    // One book, extension in capitals.
    EXPECT_TRUE(drop(window.view, files({ dir.filePath("Novel.EPUB") })));
    ASSERT_EQ(books.calls.size(), 1);
    EXPECT_EQ(books.calls[0].paths, QStringList { dir.filePath("Novel.EPUB") });

    // Two books and an OPML file: two imports of one book each, and the subscriptions.
    EXPECT_TRUE(drop(window.view, files({ dir.filePath("a.epub"), opml, dir.filePath("b.cbz") })));
    // One call from the first drop and one for each of the two books. The OPML file must not reach
    // the book importer, and the books keep the order in which they were dropped.
    ASSERT_EQ(books.calls.size(), 3);
    EXPECT_EQ(books.calls[1].paths, QStringList { dir.filePath("a.epub") });
    EXPECT_EQ(books.calls[2].paths, QStringList { dir.filePath("b.cbz") });
    // The subscriptions may arrive after the drop has returned, so the test waits for the feed
    // named in the file to appear in the view model.
    ASSERT_TRUE(UITestHelpers::waitFor([&] {
        return std::any_of(vm.feeds().begin(), vm.feeds().end(),
                           [](const FeedSubscription& f) { return f.feedURL == QStringLiteral("https://dropped.example/feed.xml"); });
    }));

    // A PDF or a file without an extension: accepted, nothing happens, no message.
    vm.showToast(QString(), false);
    // The text is read back and not assumed to be empty, so the later comparison asks only that
    // this drop left the message as it was.
    const QString before = vm.toastMessageText();
    // Being a local file is what gets a drop accepted. The extension only decides what is done
    // with it.
    EXPECT_TRUE(drop(window.view, files({ dir.filePath("paper.pdf"), dir.filePath("README") })));
    EXPECT_EQ(books.calls.size(), 3);
    EXPECT_EQ(vm.toastMessageText(), before);

    // Text or a web address is not a file: refused.
    auto* text = new QMimeData;
    text->setText(QStringLiteral("just words"));
    EXPECT_FALSE(drop(window.view, text));
    auto* web = new QMimeData;
    // The address ends in .epub on purpose: a book's extension is not enough when the URL is not
    // that of a local file.
    web->setUrls({ QUrl("https://example.com/book.epub") });
    EXPECT_FALSE(drop(window.view, web));
    EXPECT_EQ(books.calls.size(), 3);
}

TEST(MainReadStudioView, DefaultReleaseRecord)
{
    const QList<PlimReleaseLogRecord>& records = MainReadStudioView::defaultReleaseRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].app, QStringLiteral("Tavrel"));
    EXPECT_EQ(records[0].toVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(records[0].toBuild, 100);
    EXPECT_EQ(records[0].bumpKind, QStringLiteral("major"));
    EXPECT_EQ(records[0].section, QStringLiteral("Added"));
    EXPECT_EQ(records[0].details.size(), 6);
    // Compares addresses: each call has to return the same list and not a newly built one, so a
    // reference taken from it stays usable.
    EXPECT_EQ(&records, &MainReadStudioView::defaultReleaseRecords());
}

namespace {

// An index that points at no row gives a null id, which matches no item.
QUuid rowID(const QModelIndex& index)
{
    return index.data(ItemStreamModel::IdRole).toUuid();
}

QList<QUuid> streamRows(ReadItemStreamView& stream)
{
    QList<QUuid> ids;
    for (int row = 0; row < stream.model()->rowCount(); ++row)
        ids << stream.model()->rowAt(row).id;
    return ids;
}

// Looks in the whole library and not in the stream, so it can still answer for an item whose row
// has left the Inbox. An id that is not found also gives false.
bool isRead(ReadStudioViewModel& vm, const QUuid& id)
{
    for (const ReadingItem& item : vm.items())
        if (item.id == id)
            return item.isRead;
    return false;
}

} // namespace

// In the window's Inbox: the stream's selected row and the reader's item agree from the
// start; a clicked row stays listed (read) until another is chosen; a right click opens
// the menu only; focus arriving in the list opens nothing.
TEST(MainReadStudioView, StreamRowsFollowOnlyTheUsersChoice)
{
    // The extra feed items give the Inbox enough unread rows, since the test works on rows 0, 2
    // and 3 and needs at least four.
    StudioSampleSession session(true, PlimLanguage::en, { .extraFeedItems = 12 });
    ReadStudioViewModel& vm = session.viewModel();
    Window window(session);
    auto* stream = window.view.findChild<ReadItemStreamView*>();
    ASSERT_NE(stream, nullptr);
    ItemStreamListView* list = stream->listView();
    // The Inbox lists unread items, which is what makes a row that stays after being read, or
    // leaves later, visible to this test.
    ASSERT_EQ(vm.sidebarSelection(), ReadSidebarSelection::smart(SmartViewKind::inboxUnread));
    ASSERT_GE(stream->model()->rowCount(), 4);
    // The reader opens on the top row, which the stream shows selected.
    EXPECT_EQ(vm.selectedItemID(), stream->model()->rowAt(0).id);
    EXPECT_EQ(rowID(list->currentIndex()), stream->model()->rowAt(0).id);
    EXPECT_TRUE(list->selectionModel()->isSelected(list->currentIndex()));

    // Scrolls first, because a row outside the viewport cannot be clicked, and works the position
    // out anew from the id at each call, since row numbers shift when a row leaves.
    const auto center = [&](const QUuid& id) {
        const QModelIndex index = stream->model()->index(stream->model()->rowOf(id));
        list->scrollTo(index);
        return list->visualRect(index).center();
    };
    const QUuid clicked = stream->model()->rowAt(2).id;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, center(clicked));
    EXPECT_EQ(vm.selectedItemID(), clicked);
    EXPECT_TRUE(isRead(vm, clicked));
    EXPECT_TRUE(streamRows(*stream).contains(clicked)) << "the opened item keeps its row";
    EXPECT_EQ(rowID(list->currentIndex()), clicked);

    // A right click on another row: its menu, and nothing opened or marked.
    const QUuid other = stream->model()->rowAt(3).id;
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, center(other));
    // A synthetic right click does not bring a context menu event on every platform, so one is
    // sent by hand when no popup has opened yet.
    if (!QApplication::activePopupWidget()) {
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, center(other), list->viewport()->mapToGlobal(center(other)));
        QCoreApplication::sendEvent(list->viewport(), &menuEvent);
    }
    EXPECT_TRUE(UITestHelpers::waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    // An open popup would catch the clicks that follow, so popups are closed until none is left.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    EXPECT_EQ(vm.selectedItemID(), clicked);
    EXPECT_FALSE(isRead(vm, other));
    EXPECT_EQ(rowID(list->currentIndex()), clicked);

    // Choosing another row lets the first go by the stream's rules (read: out of the Inbox).
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, center(other));
    EXPECT_EQ(vm.selectedItemID(), other);
    // Both items are read by now. The first has lost its row because it is no longer the selected
    // one, and the second keeps its row for just that reason.
    EXPECT_FALSE(streamRows(*stream).contains(clicked));
    EXPECT_TRUE(streamRows(*stream).contains(other));

    // Nothing selected, then focus comes to the list by the keyboard: nothing opens.
    vm.setSelectedItemID(std::nullopt);
    const QUuid top = stream->model()->rowAt(0).id;
    // Without a current row, Qt's item views pick one by themselves when they receive the focus.
    // This state is needed for the check that such a pick is not taken for the user's choice.
    ASSERT_FALSE(list->currentIndex().isValid());
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(list, &focusIn);
    QCoreApplication::processEvents();
    EXPECT_FALSE(vm.selectedItemID().has_value());
    EXPECT_FALSE(isRead(vm, top));
}

// A feed whose update failed and that holds nothing: the reader clears and the empty
// stream says why.
TEST(MainReadStudioView, EmptyFailedFeedClearsTheReaderAndShowsItsError)
{
    StudioSampleSession session;
    ReadStudioViewModel& vm = session.viewModel();
    Window window(session);
    auto* stream = window.view.findChild<ReadItemStreamView*>();
    ASSERT_NE(stream, nullptr);
    // Something has to be in the reader at the start, or its clearing further down would prove
    // nothing.
    ASSERT_TRUE(vm.selectedItemID().has_value());

    vm.addFeed(QStringLiteral("https://example.org/quiet.xml"), QStringLiteral("General"));
    FakeFeedSync* sync = session.fakes().feedSync;
    ASSERT_EQ(sync->subscribeCalls.size(), 1);
    FeedSubscription quiet;
    quiet.id = QUuid::createUuid();
    quiet.title = QStringLiteral("Quiet Feed");
    quiet.feedURL = QStringLiteral("https://example.org/quiet.xml");
    // The subscription succeeds but brings no items, so the feed is in the library with nothing to
    // list.
    sync->subscribeCalls[0].pending.complete(std::pair { quiet, QList<ReadingItem>() });
    vm.setSidebarSelection(ReadSidebarSelection::smart(SmartViewKind::allItems));
    // Opens an article from elsewhere, which must then leave the reader when the empty feed is
    // chosen.
    vm.selectItem(session.contents().webArticleID);

    vm.refreshAllFeeds(false);
    ASSERT_EQ(sync->syncAllCalls.size(), 1);
    QList<FeedSyncResult> results;
    // Every feed gets a result, as after a full refresh, but only the quiet one carries an error.
    // That single failure is enough to make the toast an error, and the toast names the feed
    // before its message.
    for (const FeedSubscription& feed : vm.feeds()) {
        FeedSyncResult result { feed.id, feed.title, {}, {}, {}, {}, QDateTime::currentDateTimeUtc(), std::nullopt };
        if (feed.id == quiet.id)
            result.errorMessage = QStringLiteral("The server answered 404");
        results << result;
    }
    sync->syncAllCalls[0].pending.complete(results);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_TRUE(vm.toastMessageText().contains(QStringLiteral("Quiet Feed: The server answered 404")));

    // The feed's row says why in its tooltip.
    auto* list = window.view.findChild<ReadSidebarFeedList*>();
    ASSERT_NE(list, nullptr);
    const auto rowIndex = list->feedRowIndex(quiet.id);
    ASSERT_TRUE(rowIndex.has_value());
    // The tooltip is asked for with a help event at the middle of the feed's row, given in both
    // widget and global coordinates, so the test does not have to wait for a hover.
    QHelpEvent help(QEvent::ToolTip, list->rowRect(*rowIndex).center(), list->mapToGlobal(list->rowRect(*rowIndex).center()));
    QCoreApplication::sendEvent(list, &help);
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("Last update failed: The server answered 404")))
        << QToolTip::text().toStdString();

    vm.setSidebarSelection(ReadSidebarSelection::feed(quiet.id));
    EXPECT_FALSE(vm.selectedItemID().has_value()) << "nothing of another feed stays in the reader";
    // The same label is used again after the next selection, where it has to be hidden.
    auto* error = window.find<QLabel>("placeholderFeedError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Last update failed: The server answered 404"));
    // A feed that works shows no such line.
    vm.setSidebarSelection(ReadSidebarSelection::feed(vm.feeds().first().id));
    EXPECT_FALSE(error->isVisible());
}
