/*
 * Drives the credits sign-in block through clicks and key presses and checks what it shows and
 * what it asks of its account. Most tests use a fake account: they set its fields, call publish()
 * and read the widgets, which are looked up by object name. The last two run the same block over a
 * real store whose requests go to a gateway on this computer, so they wait for replies instead of
 * publishing. Addresses the block wants to open are recorded rather than launched.
 */
#include "PlimCreditsAuthBlock.h"

#include "FakeCreditsAccount.h"
#include "LoopbackCreditsAccount.h"
#include "PlimActivityIndicator.h"
#include "PlimCreditsAccountStore.h"
#include "PlimCreditsViewParts.h"
#include "PlimGlassComponents.h"
#include "PlimURLOpener.h"
#include "TestEnvironment.h"
#include "UITestHelpers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Both codes are fixed and only the two addresses vary, so a test can expect "WXYZ-2345" whatever
// addresses it passes in.
PlimDeviceSignInStart deviceStart(const QString& complete, const QString& plain)
{
    PlimDeviceSignInStart start;
    start.deviceCode = QStringLiteral("dc");
    start.userCode = QStringLiteral("WXYZ-2345");
    start.verificationURIComplete = complete;
    start.verificationURI = plain;
    return start;
}

// The block and its parts, found by name.
struct AuthBlockHarness {
    // The block is given a pointer to the account, so the account must be declared before the
    // harness and outlive it.
    explicit AuthBlockHarness(FakeCreditsAccount& account, PlimLanguage language = PlimLanguage::en)
        : block(&account, QColor(255, 169, 92), language, true)
    {
        block.resize(420, 240);
        block.show();
        // Delivers the events queued by show() before a test starts to click or read visibility.
        QCoreApplication::processEvents();
    }
    // Uses EXPECT rather than ASSERT because ASSERT can only return from a void function. A
    // missing name is therefore reported and null is returned, so the name has to match a real
    // child before the result is used.
    template <typename T>
    T* part(const char* name)
    {
        T* found = block.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isVisible() is true only when every parent is shown as well. A row inside a folded section
    // therefore counts as hidden, and the block itself must have been shown first.
    bool shown(const char* name) { return part<QWidget>(name)->isVisible(); }
    QString text(const char* name)
    {
        // Buttons are tried first, with a plain findChild, because a QAbstractButton is not a
        // QLabel. Going through part() here would report a failure for each name that belongs to a
        // label.
        if (auto* button = block.findChild<QAbstractButton*>(QString::fromLatin1(name))) {
            return button->text();
        }
        return part<QLabel>(name)->text();
    }

    PlimCreditsAuthBlock block;
};

// Replaces the URL handler for as long as it lives and keeps each address in the order it was
// opened. The handler is shared by the whole program, so one recorder at a time should exist.
class RecordingOpener {
public:
    RecordingOpener()
    {
        PlimURLOpener::setHandler([this](const QUrl& url) { opened.append(url); });
    }
    // The installed handler captures this object, so it has to be removed before the object goes
    // away. Otherwise the next opened address would be appended to a destroyed list.
    ~RecordingOpener() { PlimURLOpener::setHandler({}); }
    QList<QUrl> opened;
};

} // namespace

TEST(PlimCreditsAuthBlockTest, EachStoreStateShowsItsRows)
{
    // The first four flags are the input and the rest is what must be seen after the optional
    // unfolding click. A signed-out block shows its options without a click. A signed-in one hides
    // them behind the switch row, and in the fourth case even the progress of a running device
    // sign-in stays hidden.
    const struct {
        const char* name;
        bool signedIn;
        bool signingIn;
        bool devicePending;
        bool unfold;
        bool options, connectEnabled, connectBusy, progress, code;
        const char* progressText;
    } cases[] = {
        {"signed out, idle", false, false, false, false, true, true, false, false, false, ""},
        {"browser sign-in", false, true, false, false, true, false, true, true, false, "Complete sign-in in your browser…"},
        {"device waiting", false, true, true, false, true, false, false, true, true, "Waiting for device approval in browser…"},
        {"signed in, folded, signing in", true, true, true, false, false, false, false, false, false, ""},
        {"signed in, unfolded", true, false, false, true, true, true, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCreditsAccount account;
        account.signedIn = c.signedIn;
        account.signingIn = c.signingIn;
        // A pending device code is what separates the two kinds of running sign-in: without it
        // Connect looks busy, with it the code row appears instead.
        if (c.devicePending) {
            account.pending = deviceStart(QStringLiteral("https://korvahn.com/device?code=WXYZ"), QString());
        }
        // The account is complete before the block is built, so these cases check the first
        // drawing, with no publish() involved.
        AuthBlockHarness h(account);
        EXPECT_EQ(h.shown("switchAccountRow"), c.signedIn);
        // The click comes after the switch row was found visible and before the other rows are
        // read, since unfolding is what brings them on screen.
        if (c.unfold) {
            QTest::mouseClick(h.part<QAbstractButton>("switchAccountRow"), Qt::LeftButton);
        }
        EXPECT_EQ(h.shown("signInOptions"), c.options);
        EXPECT_EQ(h.part<QWidget>("connectButton")->isEnabled(), c.connectEnabled);
        EXPECT_EQ(h.part<QWidget>("deviceCodeButton")->isEnabled(), c.connectEnabled);
        // The manual token button has no column of its own because it stays enabled in all five
        // cases, even while a sign-in runs.
        EXPECT_TRUE(h.part<QWidget>("manualTokenButton")->isEnabled());
        // Disabled and busy are separate: during a device sign-in Connect is disabled but not
        // busy, and during a browser sign-in it is both.
        EXPECT_EQ(h.part<PlimPrimaryButton>("connectButton")->isBusy(), c.connectBusy);
        EXPECT_EQ(h.part<PlimPrimaryButton>("connectButton")->symbol(), QStringLiteral("link.badge.plus"));
        EXPECT_EQ(h.shown("signInProgress"), c.progress);
        EXPECT_EQ(h.shown("deviceCodeRow"), c.code);
        // Bites only where the options are expected to be hidden: the token row must not show
        // without them. Where c.options is true the condition is false whatever the row does.
        EXPECT_FALSE(h.shown("tokenRow") && !c.options);
        if (c.progress) {
            EXPECT_EQ(h.text("progressText"), QString::fromUtf8(c.progressText));
            EXPECT_TRUE(h.block.findChild<PlimActivityIndicator*>()->isAnimating());
        }
    }
}

// One block goes through signed out, signing in, signed out again and signed in, so each step
// starts from the widgets and the folding that the step before left behind.
TEST(PlimCreditsAuthBlockTest, ButtonsCallTheStoreAndDisclosureFolds)
{
    FakeCreditsAccount account;
    AuthBlockHarness h(account);
    EXPECT_EQ(h.text("connectButton"), QStringLiteral("Connect (korvahn.com)"));
    QTest::mouseClick(h.part<QAbstractButton>("connectButton"), Qt::LeftButton);
    EXPECT_EQ(account.oneClickSignIns, 1);

    account.signingIn = true;
    // Setting a field of the fake does not redraw anything by itself. The block follows when
    // publish() announces the change, so all fields are set first.
    account.publish();
    // Disabled while a sign-in runs: a click does nothing.
    QTest::mouseClick(h.part<QAbstractButton>("deviceCodeButton"), Qt::LeftButton);
    EXPECT_EQ(account.deviceSignIns, 0);
    QTest::mouseClick(h.part<QAbstractButton>("cancelSignIn"), Qt::LeftButton);
    EXPECT_EQ(account.cancels, 1);
    // The click on Cancel was only counted, so the test ends the sign-in itself before it looks
    // for the progress row to vanish.
    account.signingIn = false;
    account.publish();
    EXPECT_FALSE(h.shown("signInProgress"));
    QTest::mouseClick(h.part<QAbstractButton>("deviceCodeButton"), Qt::LeftButton);
    EXPECT_EQ(account.deviceSignIns, 1);

    // A browser or device sign-in that succeeds keeps the unfolded buttons unfolded.
    account.signedIn = true;
    account.publish();
    // The switch row has not been opened yet, so the first sign-in folds the options away even
    // though they were visible while signed out.
    EXPECT_FALSE(h.shown("signInOptions"));
    auto* row = h.part<PlimCreditsDisclosureRow>("switchAccountRow");
    EXPECT_EQ(row->chevronSymbol(), QStringLiteral("chevron.right"));
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_TRUE(h.shown("signInOptions"));
    EXPECT_EQ(row->chevronSymbol(), QStringLiteral("chevron.down"));
    // Signing out and in again must not reset the folding: the row was opened by hand above, so
    // the options are still there afterwards.
    account.signedIn = false;
    account.publish();
    account.signedIn = true;
    account.publish();
    EXPECT_TRUE(h.shown("signInOptions"));
    // Space works the row like a click, and this second activation folds what the first one
    // opened.
    QTest::keyClick(row, Qt::Key_Space);
    EXPECT_FALSE(h.shown("signInOptions"));
}

TEST(PlimCreditsAuthBlockTest, DeviceCodeCopiesAndOpensOnlySecureAddresses)
{
    RecordingOpener opener;
    // The complete address is tried first and the plain one is the fallback, each judged on its
    // own. "not a url" falls through to the https address, while a script address with a file
    // address leaves nothing to open. In the last case plain http is accepted because the host is
    // this computer, 127.0.0.1.
    const struct {
        const char* complete;
        const char* plain;
        const char* opens; // empty: no Open button
    } cases[] = {
        {"https://korvahn.com/device?code=WXYZ", "https://korvahn.com/device", "https://korvahn.com/device?code=WXYZ"},
        {"not a url", "https://korvahn.com/device", "https://korvahn.com/device"},
        // A server address in the clear, or with a user name, is never opened.
        {"http://evil.example/device?c=WXYZ", "https://korvahn.com/device", "https://korvahn.com/device"},
        {"javascript:alert(1)", "file:///etc/passwd", ""},
        {"https://user@korvahn.com/device", "ftp://korvahn.com/", ""},
        {"", "", ""},
        {"http://127.0.0.1:8123/device", "", "http://127.0.0.1:8123/device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.complete);
        FakeCreditsAccount account;
        account.signingIn = true;
        account.pending = deviceStart(QString::fromUtf8(c.complete), QString::fromUtf8(c.plain));
        AuthBlockHarness h(account);
        EXPECT_EQ(h.text("deviceCode"), QStringLiteral("WXYZ-2345"));
        const bool canOpen = *c.opens != 0;
        EXPECT_EQ(h.shown("openVerification"), canOpen);
        if (canOpen) {
            // The recorder serves all the cases, so it is emptied before the click. The count of
            // one and the entry at index 0 then belong to this case.
            opener.opened.clear();
            QTest::mouseClick(h.part<QAbstractButton>("openVerification"), Qt::LeftButton);
            ASSERT_EQ(opener.opened.size(), 1);
            EXPECT_EQ(opener.opened[0], QUrl(QString::fromUtf8(c.opens)));
        }
    }

    // Both addresses are left empty here: the code must still be shown and copied when there is no
    // page to open.
    FakeCreditsAccount account;
    account.signingIn = true;
    account.pending = deviceStart(QString(), QString());
    AuthBlockHarness h(account, PlimLanguage::tr);
    // Puts other text on the clipboard first, so that finding the code there later proves that the
    // button wrote it.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    EXPECT_EQ(h.text("copyCode"), QStringLiteral("Kopyala"));
    QTest::mouseClick(h.part<QAbstractButton>("copyCode"), Qt::LeftButton);
    // The second click checks that copying can be repeated and that the label stays at
    // "Kopyalandı" instead of switching back.
    QTest::mouseClick(h.part<QAbstractButton>("copyCode"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("WXYZ-2345"));
    EXPECT_EQ(h.text("copyCode"), QStringLiteral("Kopyalandı"));
    // A later code keeps the copied label.
    account.pending = deviceStart(QString(), QString());
    account.pending->userCode = QStringLiteral("NEXT-0000");
    account.publish();
    EXPECT_EQ(h.text("deviceCode"), QStringLiteral("NEXT-0000"));
    EXPECT_EQ(h.text("copyCode"), QStringLiteral("Kopyalandı"));
    EXPECT_EQ(h.text("progressText"), QStringLiteral("Tarayıcıda cihaz onayı bekleniyor…"));
    EXPECT_EQ(h.text("cancelSignIn"), QStringLiteral("İptal"));
}

TEST(PlimCreditsAuthBlockTest, ManualTokenIsSentOnlyBySaveAndClosesOnSuccess)
{
    FakeCreditsAccount account;
    account.signingIn = true; // the token row opens while a sign-in runs
    AuthBlockHarness h(account);
    EXPECT_FALSE(h.shown("tokenRow"));
    QTest::mouseClick(h.part<QAbstractButton>("manualTokenButton"), Qt::LeftButton);
    // Stops the test here if the row did not open, because everything below types into its field
    // or presses its Save button.
    ASSERT_TRUE(h.shown("tokenRow"));
    EXPECT_TRUE(h.part<PlimGlassButton>("manualTokenButton")->isActive());
    auto* field = h.part<QLineEdit>("tokenField");
    auto* save = h.part<QAbstractButton>("saveToken");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Paste korvahn.com token…"));

    // Pasted white space and line breaks alone cannot be saved.
    h.block.uiState().setManualTokenInput(QStringLiteral(" \n\t\u2003"));
    EXPECT_FALSE(save->isEnabled());
    field->setFocus();
    // Starts from an empty field, so the text is exactly three spaces here and "   kv_abc " after
    // the next typing, which is what the sent token is compared with.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(field, QStringLiteral("kv_abc "));
    // One character that is not blank is enough to enable Save. The blanks around it matter
    // neither here nor for what is sent.
    EXPECT_TRUE(save->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(account.tokens.isEmpty()) << "Return sends nothing";

    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(account.tokens.size(), 1);
    EXPECT_EQ(account.tokens[0], QStringLiteral("   kv_abc ")) << "sent as typed";
    // A failed attempt keeps both the row and its text, so the user can correct the token instead
    // of pasting it again.
    account.finishToken(false);
    EXPECT_TRUE(h.shown("tokenRow"));
    EXPECT_EQ(field->text(), QStringLiteral("   kv_abc "));

    account.signingIn = false;
    account.signedIn = true;
    account.publish();
    // Being signed in has folded the options, so they are opened again before the second save.
    // This also gives the successful save an open section to close.
    QTest::mouseClick(h.part<QAbstractButton>("switchAccountRow"), Qt::LeftButton);
    QTest::mouseClick(save, Qt::LeftButton);
    // Success resets three things together: the token row, the unfolded options and the typed
    // text. The widgets found earlier are still used, since the block updates them in place.
    account.finishToken(true);
    EXPECT_FALSE(h.block.uiState().showManualToken);
    EXPECT_FALSE(h.block.uiState().showReconnectOptions);
    EXPECT_TRUE(h.block.uiState().manualTokenInput.isEmpty());
    EXPECT_FALSE(h.shown("signInOptions"));
    // Unfolds once more, because a hidden parent would make the token row look closed in any case.
    // Only now do its own state and the emptied field show.
    QTest::mouseClick(h.part<QAbstractButton>("switchAccountRow"), Qt::LeftButton);
    EXPECT_FALSE(h.shown("tokenRow"));
    EXPECT_TRUE(field->text().isEmpty());
}

TEST(PlimCreditsAuthBlockTest, SpeaksTurkishAndFollowsLanguageChanges)
{
    FakeCreditsAccount account;
    account.signedIn = true;
    AuthBlockHarness h(account, PlimLanguage::tr);
    EXPECT_EQ(h.part<PlimCreditsDisclosureRow>("switchAccountRow")->titleLabel()->text(),
              QStringLiteral("Hesap Değiştir / Jeton"));
    EXPECT_EQ(h.text("connectButton"), QStringLiteral("Bağlan (korvahn.com)"));
    EXPECT_EQ(h.text("deviceCodeButton"), QStringLiteral("Cihaz Kodu"));
    EXPECT_EQ(h.text("manualTokenButton"), QStringLiteral("Manuel Jeton"));
    EXPECT_EQ(h.part<QLineEdit>("tokenField")->placeholderText(), QStringLiteral("korvahn.com jetonunu yapıştırın…"));
    EXPECT_EQ(h.text("saveToken"), QStringLiteral("Kaydet"));
    // The change of language relabels the existing widgets at once, with no publish() in between.
    h.block.setLanguage(PlimLanguage::en);
    EXPECT_EQ(h.text("manualTokenButton"), QStringLiteral("Manual Token"));
    // This button is hidden, as no device code is pending, but its text must follow the language
    // too. text() reads it whether or not it is on screen.
    EXPECT_EQ(h.text("openVerification"), QStringLiteral("Open ↗"));
}

// The block over the real store, whose sign-in talks to a gateway on this computer.
using AuthBlockOverStoreTest = LoopbackCreditsTest;

// The gateway answers the token check with 401 first and with a profile later, so one block sees a
// rejection and then a success on the same row.
TEST_F(AuthBlockOverStoreTest, RejectedTokenKeepsTheRowAcceptedTokenFoldsIt)
{
    gateway.route("/v1/me", LoopbackResponse::status(401));
    PlimCreditsAuthBlock block(port.get(), QColor(255, 169, 92), PlimLanguage::en, false);
    block.show();
    QTest::mouseClick(block.findChild<QAbstractButton*>(QStringLiteral("manualTokenButton")), Qt::LeftButton);
    auto* field = block.findChild<QLineEdit*>(QStringLiteral("tokenField"));
    QTest::keyClicks(field, QStringLiteral(" kv_rejected "));
    QTest::mouseClick(block.findChild<QAbstractButton*>(QStringLiteral("saveToken")), Qt::LeftButton);
    // The count must be exactly 1 when the refresh is over: a repeated request would keep this
    // wait from succeeding.
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return gateway.requestCount("/v1/me") == 1 && !store->isRefreshing(); }));
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return store->lastError().has_value(); }));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_TRUE(block.findChild<QWidget*>(QStringLiteral("tokenRow"))->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral(" kv_rejected "));
    EXPECT_FALSE(block.findChild<QWidget*>(QStringLiteral("switchAccountRow"))->isVisible());

    // Gives the same path a new answer, so the next save is accepted without building another
    // block or store.
    gateway.route("/v1/me", LoopbackResponse::json(R"({"available_micros":5000000,"email":"a@b.test"})"));
    // The rejected text is still in the field. Selecting it makes the typing replace it; otherwise
    // the new token would be added to the old one.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("kv_good"));
    QTest::mouseClick(block.findChild<QAbstractButton*>(QStringLiteral("saveToken")), Qt::LeftButton);
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return store->isSignedIn(); }));
    // The store being signed in and the block folding its row are waited for one after the other,
    // so the test does not depend on both happening in the same moment.
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return !block.uiState().showManualToken; }));
    EXPECT_EQ(manager->savedToken(), QStringLiteral("kv_good"));
    EXPECT_TRUE(block.findChild<QWidget*>(QStringLiteral("switchAccountRow"))->isVisible());
    EXPECT_FALSE(block.findChild<QWidget*>(QStringLiteral("signInOptions"))->isVisible());
}

TEST_F(AuthBlockOverStoreTest, DeviceSignInShowsTheCodeThenCancelClearsIt)
{
    // The complete address is plain http on another host, so the https verification_uri has to be
    // chosen, by the store as well as by the Open button.
    gateway.route("/v1/device/code",
                  LoopbackResponse::json(R"({"device_code":"d","user_code":"QRST-7788","verification_uri":"https://korvahn.com/device",)"
                                         R"("verification_uri_complete":"http://evil.example/device","expires_in":600,"interval":1})"));
    // "authorization_pending" is the standard answer for a user who has not approved yet. It keeps
    // the sign-in running until the test cancels it.
    gateway.route("/v1/device/token", LoopbackResponse::status(400, R"({"error":"authorization_pending"})"));
    PlimCreditsAuthBlock block(port.get(), QColor(255, 169, 92), PlimLanguage::en, true);
    block.show();
    QTest::mouseClick(block.findChild<QAbstractButton*>(QStringLiteral("deviceCodeButton")), Qt::LeftButton);
    // Checked without a wait: progress shows as soon as the button is pressed, while the code row
    // needs the reply of the gateway.
    EXPECT_TRUE(block.findChild<QWidget*>(QStringLiteral("signInProgress"))->isVisible());
    ASSERT_TRUE(UITestHelpers::waitFor([&] { return block.findChild<QWidget*>(QStringLiteral("deviceCodeRow"))->isVisible(); }));
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("deviceCode"))->text(), QStringLiteral("QRST-7788"));
    EXPECT_FALSE(block.findChild<PlimPrimaryButton*>(QStringLiteral("connectButton"))->isBusy());
    // The store opened the secure address itself; so does the Open button.
    ASSERT_EQ(opened.size(), 1);
    QTest::mouseClick(block.findChild<QAbstractButton*>(QStringLiteral("openVerification")), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("https://korvahn.com/device")));
    QTest::mouseClick(block.findChild<QAbstractButton*>(QStringLiteral("cancelSignIn")), Qt::LeftButton);
    // No wait here either, because Cancel must end the sign-in and clear both rows before the
    // click returns.
    EXPECT_FALSE(store->isSigningIn());
    EXPECT_FALSE(block.findChild<QWidget*>(QStringLiteral("signInProgress"))->isVisible());
    EXPECT_FALSE(block.findChild<QWidget*>(QStringLiteral("deviceCodeRow"))->isVisible());
}
