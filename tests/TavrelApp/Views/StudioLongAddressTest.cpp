// Addresses longer than the studio takes (ReadStudioViewModel::longestAddress, measured
// encoded as they are requested and stored): a link or a suite command asking to subscribe
// to one or to save one is refused with a sentence in the interface language, and nothing
// is fetched, prefilled or cut; an address of exactly the longest length is taken whole;
// one pasted or typed into a sheet by hand is refused the same way when submitted, never
// subscribed or saved cut.
#include "AddFeedSheetView.h"
#include "EncodedAddressCases.h"
#include "SaveWebURLSheetView.h"
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

namespace {

// A web address of exactly `length` characters.
QString addressOfLength(qsizetype length)
{
    const QString start = QStringLiteral("https://feeds.example/");
    return start + QString(length - start.size(), QLatin1Char('a'));
}

QUrl link(const char* command, const QString& address)
{
    return QUrl(QStringLiteral("tavrel://%1?url=%2").arg(QLatin1String(command), address));
}

constexpr qsizetype longest = ReadStudioViewModel::longestAddress;

// Too long as typed, and too long only once encoded.
QList<EncodedAddressCases::Case> tooLongAddresses()
{
    return QList<EncodedAddressCases::Case> { { "60,000 characters", addressOfLength(60000) } }
        + EncodedAddressCases::longerOnceEncoded(QStringLiteral("https://feeds.example/"));
}

} // namespace

TEST(StudioLongAddress, AnOutsideRequestForAnAddressTooLongIsRefusedWithASentence)
{
    struct Case {
        const char* name;
        PlimLanguage language;
        std::function<void(ReadStudioViewModel&, const QString& address)> ask;
        const char* sentence;
    };
    const Case cases[] = {
        { "a subscribe link", PlimLanguage::en,
          [](ReadStudioViewModel& vm, const QString& address) { vm.handleURLCommand(*ReadURLCommand::parse(link("subscribe", address))); },
          "The feed address is longer than 32,767 characters, the most Tavrel takes. Nothing was subscribed." },
        { "a subscribe link, in Turkish", PlimLanguage::tr,
          [](ReadStudioViewModel& vm, const QString& address) { vm.handleURLCommand(*ReadURLCommand::parse(link("subscribe", address))); },
          "Besleme adresi 32.767 karakterden uzun; Tavrel en çok bu kadarını alır. Hiçbir beslemeye abone olunmadı." },
        { "a save link", PlimLanguage::en,
          [](ReadStudioViewModel& vm, const QString& address) { vm.handleURLCommand(*ReadURLCommand::parse(link("save", address))); },
          "The page address is longer than 32,767 characters, the most Tavrel takes. Nothing was saved." },
        { "a suite command", PlimLanguage::tr,
          [](ReadStudioViewModel& vm, const QString& address) {
              PlimSuiteCommandEnvelope command(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), PlimSuiteApp::sornet,
                                               PlimSuiteApp::tavrel, PlimSuiteCommandKind::tavrelSaveURL);
              command.payload = address;
              vm.handleSuiteCommand(command);
          },
          "Sayfa adresi 32.767 karakterden uzun; Tavrel en çok bu kadarını alır. Hiçbir şey kaydedilmedi." },
    };
    for (const auto& [addressName, address] : tooLongAddresses()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + addressName);
            StudioSampleSession session(true, c.language);
            ReadStudioViewModel& vm = session.viewModel();
            session.fakes().clipboard->value = std::nullopt;
            c.ask(vm, address);
            EXPECT_TRUE(vm.toastIsError());
            EXPECT_EQ(vm.toastMessage().value_or(QString()), QString::fromUtf8(c.sentence));
            EXPECT_FALSE(vm.pendingConfirmation()) << "nothing waits to be confirmed";
            // The sheets, opened anyway, show nothing of it.
            AddFeedSheetView feed(vm);
            SaveWebURLSheetView save(vm);
            EXPECT_TRUE(feed.urlField()->text().isEmpty());
            EXPECT_TRUE(save.urlField()->text().isEmpty());
            EXPECT_FALSE(feed.isConfirmingRequest() || save.isConfirmingRequest());
            QTest::mouseClick(feed.subscribeButton(), Qt::LeftButton);
            QTest::mouseClick(save.saveButton(), Qt::LeftButton);
            EXPECT_TRUE(session.fakes().feedSync->subscribeCalls.isEmpty());
            EXPECT_TRUE(session.fakes().articles->calls.isEmpty());
        }
    }
}

// Plain, and with an "é" that encoding makes six characters of.
TEST(StudioLongAddress, AnAddressOfTheLongestLengthIsTakenWhole)
{
    for (const QString& address :
         { addressOfLength(longest), EncodedAddressCases::longestOnceEncoded(QStringLiteral("https://feeds.example/")) }) {
        StudioSampleSession session;
        ReadStudioViewModel& vm = session.viewModel();
        vm.handleURLCommand(*ReadURLCommand::parse(link("subscribe", address)));
        ASSERT_TRUE(vm.showAddFeedSheet());
        AddFeedSheetView sheet(vm);
        sheet.show();
        EXPECT_EQ(sheet.urlField()->text(), address);
        QTest::mouseClick(sheet.subscribeButton(), Qt::LeftButton);
        FakeFeedSync& sync = *session.fakes().feedSync;
        ASSERT_EQ(sync.subscribeCalls.size(), 1);
        EXPECT_EQ(sync.subscribeCalls[0].url, QUrl(address));
        EXPECT_EQ(sync.subscribeCalls[0].url.toString(QUrl::FullyEncoded).size(), longest);
    }
}

TEST(StudioLongAddress, AnAddressTooLongPastedByHandIsRefusedNotCut)
{
    const QString refusedFeed = QStringLiteral("The feed address is longer than 32,767 characters, the most Tavrel takes. Nothing was subscribed.");
    const QString refusedPage = QStringLiteral("The page address is longer than 32,767 characters, the most Tavrel takes. Nothing was saved.");
    for (const auto& [addressName, address] : tooLongAddresses()) {
        SCOPED_TRACE(addressName);
        StudioSampleSession session;
        ReadStudioViewModel& vm = session.viewModel();
        // The field holds enough to see it is too long: all of an address too long only
        // once encoded, one character past the longest of a longer one.
        const QString held = address.left(longest + 1);

        // Pasted into the feed's address field.
        vm.setShowAddFeedSheet(true);
        AddFeedSheetView feed(vm);
        feed.show();
        QApplication::clipboard()->setText(address);
        feed.urlField()->setFocus();
        feed.urlField()->paste();
        EXPECT_EQ(feed.urlField()->text(), held);
        QTest::mouseClick(feed.subscribeButton(), Qt::LeftButton);
        EXPECT_EQ(vm.toastMessage().value_or(QString()), refusedFeed);
        EXPECT_TRUE(vm.toastIsError());
        EXPECT_TRUE(session.fakes().feedSync->subscribeCalls.isEmpty());
        EXPECT_TRUE(vm.showAddFeedSheet()) << "the sheet stays open";

        // The page sheet: a clipboard this long is not prefilled; Paste Clipboard and Save
        // end in the sentence.
        session.fakes().clipboard->value = address;
        vm.setShowSaveURLSheet(true);
        SaveWebURLSheetView save(vm);
        save.show();
        EXPECT_TRUE(save.urlField()->text().isEmpty());
        QTest::mouseClick(save.findChild<QAbstractButton*>(QStringLiteral("pasteClipboardButton")), Qt::LeftButton);
        EXPECT_EQ(save.urlField()->text(), held);
        QTest::keyClick(save.urlField(), Qt::Key_Return);
        EXPECT_EQ(vm.toastMessage().value_or(QString()), refusedPage);
        EXPECT_TRUE(session.fakes().articles->calls.isEmpty());

        // Save URL from Clipboard refuses it too (here in Turkish).
        vm.setLanguage(PlimLanguage::tr);
        vm.saveURLFromClipboard();
        EXPECT_EQ(vm.toastMessage().value_or(QString()),
                  QStringLiteral("Sayfa adresi 32.767 karakterden uzun; Tavrel en çok bu kadarını alır. Hiçbir şey kaydedilmedi."));
        EXPECT_TRUE(session.fakes().articles->calls.isEmpty());
    }
}
