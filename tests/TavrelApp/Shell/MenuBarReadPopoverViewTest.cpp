// The tray panel over a real view model: what it shows in each state, in English and
// Turkish, and what its buttons do.
#include "MenuBarReadPopoverView.h"
#include "MenuBarWidgets.h"
#include "StudioSampleLibrary.h"
#include "UITestHelpers.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Panel {
    explicit Panel(StudioSampleSession& session)
        : view(session.viewModel(), [this] { ++opens; }, QColor(255, 169, 92))
    {
        view.onQuit = [this] { ++quits; };
        view.show();
    }
    template <typename T = QAbstractButton>
    T* find(const char* name) { return view.findChild<T*>(QString::fromLatin1(name)); }
    void settle() { QCoreApplication::processEvents(); view.refresh(); }

    int opens = 0;
    int quits = 0;
    MenuBarReadPopoverView view;
};

void notifySpeech(StudioSampleSession& session)
{
    if (session.fakes().speech->changeCallback)
        session.fakes().speech->changeCallback();
}

} // namespace

TEST(MenuBarPopoverState, RateKeepsTwoDecimalsWithoutTrailingZeros)
{
    const struct { double rate; const char* text; } cases[] = {
        { 1.0, "1×" }, { 0.75, "0.75×" }, { 1.25, "1.25×" }, { 1.75, "1.75×" }, { 2.0, "2×" }, { 1.5, "1.5×" },
        { std::nan(""), "1×" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarPopoverState::formatRate(c.rate), QString::fromUtf8(c.text)) << c.rate;
}

TEST(MenuBarReadPopoverView, EmptyLibraryShowsZeroInGreenAndNoResumeCard)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        StudioSampleSession session(false, language);
        Panel panel(session);
        const MenuBarPopoverState& s = panel.view.state();
        const bool en = language == PlimLanguage::en;
        EXPECT_EQ(s.unreadText, en ? QStringLiteral("0 unread") : QStringLiteral("0 okunmamış"));
        EXPECT_TRUE(s.unreadIsZero);
        EXPECT_FALSE(s.hasResume);
        EXPECT_FALSE(panel.find("popoverResume")->isVisibleTo(&panel.view));
        EXPECT_EQ(panel.find<QLabel>("popoverAudioLine")->text(), en ? QStringLiteral("Ready · 1×") : QStringLiteral("Hazır · 1×"));
        EXPECT_EQ(panel.find<MenuBarPopoverButton>("popoverPlay")->symbol(), QStringLiteral("play.fill"));
        EXPECT_FALSE(panel.find("popoverStop")->isVisibleTo(&panel.view));
        EXPECT_FALSE(panel.find<QWidget>("popoverAudioProgress")->isVisibleTo(&panel.view));
        EXPECT_EQ(panel.find("popoverSave")->text(),
                  en ? QStringLiteral("Save URL from Clipboard") : QStringLiteral("Panodaki URL'yi Çevrimdışı Kaydet"));
        EXPECT_EQ(panel.find("popoverSync")->text(), en ? QStringLiteral("Sync Feeds") : QStringLiteral("Yenile"));
        EXPECT_EQ(panel.find("popoverOpenStudio")->text(), en ? QStringLiteral("Open Studio") : QStringLiteral("Stüdyoyu Aç"));
        EXPECT_EQ(panel.find("popoverQuit")->text(), en ? QStringLiteral("Quit") : QStringLiteral("Çıkış"));
        EXPECT_EQ(panel.view.width(), MenuBarReadPopoverView::panelWidth);
    }
}

TEST(MenuBarReadPopoverView, ResumeCardResumesTheLastOpenedItem)
{
    StudioSampleSession session;
    ReadStudioViewModel& viewModel = session.viewModel();
    Panel panel(session);
    const QUuid book = session.contents().bookID;
    viewModel.selectItem(book);
    panel.settle();
    const MenuBarPopoverState& s = panel.view.state();
    ASSERT_TRUE(s.hasResume);
    EXPECT_EQ(s.resumeSymbol, QStringLiteral("book.closed.fill"));
    EXPECT_EQ(s.resumeTitle, viewModel.selectedItem()->title);
    EXPECT_TRUE(s.resumeMeta.startsWith(viewModel.selectedItem()->sourceName + QStringLiteral(" · ")));
    // Clicking the card resumes: the item is selected again and the studio is asked for.
    int openRequests = 0;
    viewModel.onOpenStudioRequested = [&] { ++openRequests; };
    viewModel.setSelectedItemID(session.contents().comicID);
    QTest::mouseClick(panel.find("popoverResume"), Qt::LeftButton);
    EXPECT_EQ(viewModel.selectedItemID(), std::optional<QUuid>(book));
    EXPECT_EQ(openRequests, 1);
}

TEST(MenuBarReadPopoverView, PercentFollowsTheProgressTable)
{
    // The card's percentage: limited to 1, times 100, rounded half away from zero.
    StudioSampleSession session;
    ReadStudioViewModel& viewModel = session.viewModel();
    const QUuid article = session.contents().webArticleID;
    viewModel.selectItem(article);
    Panel panel(session);
    const struct { double progress; std::optional<int> percent; } cases[] = {
        { 0.0, std::nullopt }, { 0.424, 42 }, { 0.125, 13 }, { 1.0, 100 },
    };
    for (const auto& c : cases) {
        viewModel.updateArticleScrollProgress(article, c.progress);
        panel.settle();
        EXPECT_EQ(panel.view.state().resumePercent, c.percent) << c.progress;
        EXPECT_EQ(panel.view.state().resumeSymbol, QStringLiteral("globe"));
    }
}

TEST(MenuBarReadPopoverView, ReadAloudCardFollowsSpeakingPausedAndStopped)
{
    for (const PlimLanguage language : { PlimLanguage::en, PlimLanguage::tr }) {
        StudioSampleSession session(true, language);
        Panel panel(session);
        FakeSpeech* speech = session.fakes().speech;
        // Play starts the selected item.
        QTest::mouseClick(panel.find("popoverPlay"), Qt::LeftButton);
        EXPECT_TRUE(speech->speaking);
        EXPECT_EQ(speech->itemID, session.viewModel().selectedItemID());
        notifySpeech(session);
        panel.settle();
        const MenuBarPopoverState& s = panel.view.state();
        EXPECT_EQ(s.audioSymbol, QStringLiteral("speaker.wave.2.fill"));
        EXPECT_EQ(panel.find<MenuBarPopoverButton>("popoverPlay")->symbol(), QStringLiteral("pause.fill"));
        EXPECT_TRUE(panel.find("popoverStop")->isVisibleTo(&panel.view));
        EXPECT_TRUE(panel.find<QWidget>("popoverAudioProgress")->isVisibleTo(&panel.view));
        EXPECT_EQ(s.audioLine, session.viewModel().selectedItem()->title);
        // Pause: the play symbol again, and pressing it resumes instead of starting anew.
        QTest::mouseClick(panel.find("popoverPlay"), Qt::LeftButton);
        EXPECT_TRUE(speech->paused);
        notifySpeech(session);
        panel.settle();
        EXPECT_EQ(panel.view.state().audioSymbol, QStringLiteral("speaker.wave.1"));
        EXPECT_EQ(panel.find<MenuBarPopoverButton>("popoverPlay")->symbol(), QStringLiteral("play.fill"));
        EXPECT_TRUE(panel.find("popoverStop")->isVisibleTo(&panel.view));
        const QString textBefore = speech->lastText;
        QTest::mouseClick(panel.find("popoverPlay"), Qt::LeftButton);
        EXPECT_FALSE(speech->paused);
        EXPECT_EQ(speech->lastText, textBefore);
        // Stop.
        QTest::mouseClick(panel.find("popoverStop"), Qt::LeftButton);
        EXPECT_FALSE(speech->speaking);
        notifySpeech(session);
        panel.settle();
        EXPECT_FALSE(panel.find("popoverStop")->isVisibleTo(&panel.view));
        // Speaking an item whose title is unknown: "Playing…".
        speech->speaking = true;
        speech->itemID = QUuid::createUuid();
        notifySpeech(session);
        panel.settle();
        EXPECT_EQ(panel.view.state().audioLine,
                  language == PlimLanguage::en ? QStringLiteral("Playing…") : QStringLiteral("Oynatılıyor…"));
    }
}

TEST(MenuBarReadPopoverView, BusySaveAndSyncCannotBeStartedTwice)
{
    StudioSampleSession session;
    Panel panel(session);
    session.fakes().clipboard->value = QStringLiteral("https://example.org/article");
    QTest::mouseClick(panel.find("popoverSave"), Qt::LeftButton);
    ASSERT_EQ(session.fakes().articles->calls.size(), 1);
    panel.settle();
    auto* save = panel.find<MenuBarPopoverButton>("popoverSave");
    EXPECT_TRUE(save->isBusy());
    EXPECT_FALSE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(session.fakes().articles->calls.size(), 1);

    QTest::mouseClick(panel.find("popoverSync"), Qt::LeftButton);
    ASSERT_EQ(session.fakes().feedSync->syncAllCalls.size(), 1);
    panel.settle();
    EXPECT_EQ(panel.find("popoverSync")->text(), QStringLiteral("Syncing…"));
    EXPECT_FALSE(panel.find("popoverSync")->isEnabled());
    QTest::mouseClick(panel.find("popoverSync"), Qt::LeftButton);
    EXPECT_EQ(session.fakes().feedSync->syncAllCalls.size(), 1);

    QTest::mouseClick(panel.find("popoverOpenStudio"), Qt::LeftButton);
    QTest::mouseClick(panel.find("popoverQuit"), Qt::LeftButton);
    EXPECT_EQ(panel.opens, 1);
    EXPECT_EQ(panel.quits, 1);
}

TEST(MenuBarReadPopoverView, UnreadCountIsShownUncappedAndFollowsLanguage)
{
    StudioSampleLibrary::Options options;
    options.extraFeedItems = 1500;
    options.withBooks = false;
    StudioSampleSession session(true, PlimLanguage::en, options);
    Panel panel(session);
    const qsizetype unread = session.viewModel().unreadTotalCount();
    ASSERT_GT(unread, 1000);
    EXPECT_EQ(panel.find<QLabel>("popoverUnread")->text(), QString::number(unread) + QStringLiteral(" unread"));
    EXPECT_FALSE(panel.view.state().unreadIsZero);
    session.viewModel().setLanguage(PlimLanguage::tr);
    EXPECT_TRUE(UITestHelpers::waitFor([&] {
        return panel.find<QLabel>("popoverUnread")->text() == QString::number(unread) + QStringLiteral(" okunmamış");
    }));
}

namespace {

// The rows of `image` that hold any painted pixel.
QList<int> inkedRows(const QImage& image)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) > 64) {
                rows << y;
                break;
            }
        }
    }
    return rows;
}

} // namespace

// The resume card's title wraps to at most two lines: a title of about a megabyte shows
// exactly what its first thousand characters show (its start, the second line cut with an
// ellipsis), one without a space a bounded start broken anywhere, a long ordinary title
// fills both lines and is cut the same way, and a short one is shown whole on one line.
// Looked at in the real widget: the text it was given, the lines it lays out to and where
// it painted.
TEST(MenuBarReadPopoverView, ResumeTitleShowsTheStartOfAHugeTitle)
{
    StudioSampleSession session;
    QString huge;
    for (int i = 0; huge.size() < 1'000'000; ++i)
        huge += QStringLiteral("word%1 lantern harbour ").arg(i);
    const QString longTitle = QStringLiteral("A long ordinary title about the lanterns of the harbour town, the ledgers "
                                             "of its merchants and the winter that closed the port for three months");
    struct Case {
        const char* name;
        QString title;
        bool cut;
        int lines; // the lines it shows
        std::optional<qsizetype> sameAs; // the row whose title's text this one shows
    };
    const QList<Case> cases {
        { "the first thousand characters", huge.left(1000), true, 2, std::nullopt },
        { "a megabyte of words", huge, true, 2, 0 },
        { "a megabyte without a space", QString(1'000'000, u'x'), true, 2, std::nullopt },
        { "long ordinary", longTitle, true, 2, std::nullopt },
        { "short ordinary", QStringLiteral("Harbour lanterns"), false, 1, std::nullopt },
    };
    // Each case's item is added as the one opened last (an hour after the one before), so
    // the card shows it whatever the clock's second; the library keeps whole seconds only.
    const QDateTime opened = QDateTime::currentDateTimeUtc().addDays(1);
    QList<ReadingItem> items;
    for (const Case& c : cases) {
        ReadingItem item = session.contents().items.first();
        item.id = QUuid::createUuid();
        item.guid = item.url = QStringLiteral("https://harbour.example/") + item.id.toString(QUuid::WithoutBraces);
        item.title = c.title;
        item.lastOpenedAt = opened.addSecs(3600 * items.size());
        items << item;
    }
    Panel panel(session);
    auto* title = panel.find<QLabel>("popoverResumeTitle");
    ASSERT_NE(title, nullptr);
    const QFontMetrics metrics(title->font());
    const int twoLinesHeight = metrics.boundingRect(QRect(0, 0, title->width(), 10000), Qt::TextWordWrap, QStringLiteral("A\nA")).height();
    QStringList shownTexts;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.addItems({ items[i] }));
        // The card shows the item, and the label has been laid out again for its new lines
        // (the panel's layout does that when its posted request is delivered).
        ASSERT_TRUE(UITestHelpers::waitFor([&] {
            panel.settle();
            return panel.view.state().resumeTitle == c.title && title->height() == title->heightForWidth(title->width());
        })) << "the card shows the selected item";
        const QString shown = title->text();
        shownTexts << shown;
        if (c.sameAs) {
            EXPECT_EQ(shown, shownTexts.at(*c.sameAs));
        }
        if (!c.cut) {
            EXPECT_EQ(shown, c.title);
        } else {
            ASSERT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
            // The title's start, broken into lines (between words where it can be).
            EXPECT_TRUE(QString(c.title).remove(u' ').startsWith(QString(shown.chopped(1)).remove(u'\n').remove(u' ')))
                << shown.toStdString();
            // No more than two lines could hold (no character is narrower than a pixel).
            EXPECT_LE(shown.size(), 2 * title->width() + 3);
            // The tooltip holds at most the length the reading window shows of a title.
            EXPECT_LE(title->toolTip().size(), 2 * shownTitleCharacterLimit) << title->toolTip().size();
        }
        EXPECT_EQ(shown.count(u'\n') + 1, c.lines) << shown.toStdString();
        const int textHeight = metrics.boundingRect(QRect(0, 0, title->width(), 10000), Qt::TextWordWrap, shown).height();
        EXPECT_LE(textHeight, twoLinesHeight) << shown.toStdString();
        EXPECT_LE(title->height(), twoLinesHeight + 2);
        // Painted from the top, on as many lines as it has and nowhere below them.
        const QList<int> rows = inkedRows(title->grab().toImage());
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_LT(rows.first(), metrics.lineSpacing());
        EXPECT_LE(rows.last(), textHeight + 1);
        // A second line inks well below the first one's descenders.
        EXPECT_EQ(rows.last() > metrics.lineSpacing() + metrics.ascent() / 2, c.lines == 2) << "last inked row " << rows.last();
    }
}
