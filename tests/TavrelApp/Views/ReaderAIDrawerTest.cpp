// The AI drawer over the real view model with the fake AI port: the four states in their
// order, the buttons while a request runs, the question field, copy, close and settings,
// and that an answer never shows for another item than the one that asked.
#include "StudioSampleLibrary.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "ReaderAIDrawer.h"
#include "ReaderControls.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

struct DrawerFixture {
    StudioSampleSession session;
    ReaderAIDrawer drawer;

    explicit DrawerFixture(PlimLanguage language = PlimLanguage::en)
        : session(true, language)
        , drawer(session.viewModel(), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber))
    {
        drawer.resize(310, 700);
        drawer.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&drawer));
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    FakeAI& ai() { return *session.fakes().ai; }
    template <typename T>
    T* child(const QString& name) { return drawer.findChild<T*>(name); }
    QString answerShown() { return child<ReaderSelectableText>(QStringLiteral("aiAnswerText"))->text(); }
};

} // namespace

TEST(ReaderAIDrawer, ShowsLoadingThenAnswerThenError)
{
    DrawerFixture f;
    ReadStudioViewModel& vm = f.vm();
    vm.selectItem(f.session.contents().feedArticleID);
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::placeholder);
    auto* five = f.child<QAbstractButton>(QStringLiteral("aiFiveTakeawaysButton"));
    auto* tldr = f.child<QAbstractButton>(QStringLiteral("aiTLDRButton"));
    auto* send = f.child<QAbstractButton>(QStringLiteral("aiSendButton"));
    EXPECT_TRUE(five->isEnabled());
    EXPECT_FALSE(send->isEnabled()); // no question yet

    QTest::mouseClick(five, Qt::LeftButton);
    ASSERT_EQ(f.ai().calls.size(), 1);
    EXPECT_EQ(f.ai().calls[0].request.mode, ReadAIPromptMode::fiveBullets);
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::loading);
    EXPECT_FALSE(five->isEnabled());
    EXPECT_FALSE(tldr->isEnabled());
    EXPECT_EQ(f.child<QLabel>(QStringLiteral("aiLoadingText"))->text(),
              QStringLiteral("Analyzing with ") + vm.settings().aiConfig.model + QStringLiteral("…"));

    f.ai().calls[0].pending.complete(QStringLiteral("<b>One</b>\nTwo"));
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::answer);
    EXPECT_EQ(f.answerShown(), QStringLiteral("<b>One</b>\nTwo")); // as plain text, markup shown as typed
    EXPECT_TRUE(five->isEnabled());

    // Copy: exactly the answer, and the toast.
    QTest::mouseClick(f.child<QAbstractButton>(QStringLiteral("aiCopyButton")), Qt::LeftButton);
    EXPECT_EQ(f.session.fakes().clipboard->value, QStringLiteral("<b>One</b>\nTwo"));
    EXPECT_EQ(vm.toastMessageText(), QStringLiteral("AI summary copied"));

    // A failure after an answer shows the failure.
    QTest::mouseClick(tldr, Qt::LeftButton);
    ASSERT_EQ(f.ai().calls.size(), 2);
    f.ai().calls[1].pending.complete(std::unexpected(QStringLiteral("model not found")));
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::error);
    EXPECT_EQ(f.child<QLabel>(QStringLiteral("aiErrorText"))->text(), QStringLiteral("model not found"));
}

TEST(ReaderAIDrawer, QuestionFieldAndSendButton)
{
    DrawerFixture f;
    ReadStudioViewModel& vm = f.vm();
    vm.selectItem(f.session.contents().webArticleID);
    auto* field = f.child<QLineEdit>(QStringLiteral("aiQuestionField"));
    auto* send = f.child<QAbstractButton>(QStringLiteral("aiSendButton"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Ask a question about this text…"));

    // Only spaces: the send button stays disabled and Return asks nothing.
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_EQ(vm.aiQuestionInput(), QStringLiteral("   "));
    EXPECT_FALSE(send->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(f.ai().calls.isEmpty());

    field->clear();
    QTest::keyClicks(field, QStringLiteral("Who wrote it?"));
    EXPECT_TRUE(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_EQ(f.ai().calls.size(), 1);
    EXPECT_EQ(f.ai().calls[0].request.question, QStringLiteral("Who wrote it?"));
    EXPECT_FALSE(send->isEnabled()); // while loading
    // Return while a request runs asks again (the newer answer wins).
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.ai().calls.size(), 2);
    f.ai().calls[0].pending.complete(QStringLiteral("older"));
    f.ai().calls[1].pending.complete(QStringLiteral("newer"));
    EXPECT_EQ(f.answerShown(), QStringLiteral("newer"));
    EXPECT_EQ(field->text(), QStringLiteral("Who wrote it?"));

    // The field follows the view model.
    vm.setAIQuestionInput(QStringLiteral("Why?"));
    EXPECT_EQ(field->text(), QStringLiteral("Why?"));
}

TEST(ReaderAIDrawer, AnswersBelongToTheItemThatAsked)
{
    DrawerFixture f;
    ReadStudioViewModel& vm = f.vm();
    const auto& contents = f.session.contents();
    vm.selectItem(contents.feedArticleID);
    vm.runAIFiveBullets();
    ASSERT_EQ(f.ai().calls.size(), 1);

    // Another item selected while the request runs: its answer is never shown there.
    vm.selectItem(contents.webArticleID);
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::placeholder);
    f.ai().calls[0].pending.complete(QStringLiteral("about the feed article"));
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::placeholder);
    EXPECT_TRUE(f.answerShown().isEmpty());

    // An answer shown, then the selection moves without the view model clearing its
    // fields (a plain selection change): the drawer drops it.
    vm.runAITLDR();
    ASSERT_EQ(f.ai().calls.size(), 2);
    f.ai().calls[1].pending.complete(QStringLiteral("about the web article"));
    EXPECT_EQ(f.answerShown(), QStringLiteral("about the web article"));
    vm.setSelectedItemID(contents.feedArticleID);
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::placeholder);
    EXPECT_TRUE(f.answerShown().isEmpty());
    // Back on the item that asked, its answer is its own again.
    vm.setSelectedItemID(contents.webArticleID);
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::answer);

    // The same for an error.
    vm.runAITLDR();
    f.ai().calls[2].pending.complete(std::unexpected(QStringLiteral("timed out")));
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::error);
    vm.setSelectedItemID(contents.bookID);
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::placeholder);
}

TEST(ReaderAIDrawer, HeaderButtonsAndProviderLine)
{
    DrawerFixture f(PlimLanguage::tr);
    ReadStudioViewModel& vm = f.vm();
    vm.setShowAIDrawer(true);
    vm.setShowHighlightsDrawer(true);
    auto* provider = f.child<ReaderProviderLine>(QStringLiteral("aiProviderLine"));
    const QList<std::pair<PlimAIProvider, QString>> cases { { PlimAIProvider::ollamaLocal, QStringLiteral("desktopcomputer") },
                                                            { PlimAIProvider::openAI, QStringLiteral("cloud.fill") },
                                                            { PlimAIProvider::korvahnCredits, QStringLiteral("cloud.fill") } };
    for (const auto& [kind, symbol] : cases) {
        vm.updateSettings([kind](ReadAppSettings& s) {
            s.aiConfig.provider = kind;
            s.aiConfig.model = QStringLiteral("m-1");
        });
        EXPECT_EQ(provider->symbolName(), symbol);
        EXPECT_EQ(provider->text(), toString(kind) + QStringLiteral(" · m-1"));
    }
    EXPECT_EQ(f.child<QLabel>(QStringLiteral("aiLoadingText"))->text(), QStringLiteral("m-1 ile analiz ediliyor…"));
    EXPECT_EQ(f.child<QAbstractButton>(QStringLiteral("aiFiveTakeawaysButton"))->text(), QStringLiteral("5 Çıkarım"));
    EXPECT_EQ(f.child<QAbstractButton>(QStringLiteral("aiSettingsButton"))->toolTip(), QStringLiteral("AI Sağlayıcısını Ayarla"));

    QTest::mouseClick(f.child<QAbstractButton>(QStringLiteral("aiSettingsButton")), Qt::LeftButton);
    EXPECT_TRUE(vm.showSettingsSheet());
    EXPECT_TRUE(vm.showAIDrawer());
    QTest::mouseClick(f.child<QAbstractButton>(QStringLiteral("aiCloseButton")), Qt::LeftButton);
    EXPECT_FALSE(vm.showAIDrawer());
    EXPECT_TRUE(vm.showHighlightsDrawer());

    // A failure, in Turkish.
    vm.selectItem(f.session.contents().bookID);
    vm.runAIFiveBullets();
    ASSERT_FALSE(f.ai().calls.isEmpty());
    f.ai().calls.last().pending.complete(std::unexpected(QStringLiteral("zaman aşımı")));
    EXPECT_EQ(f.drawer.state(), ReaderAIDrawer::State::error);
    const QList<QLabel*> labels = f.drawer.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QStringLiteral("AI İsteği Başarısız"); }));
}
