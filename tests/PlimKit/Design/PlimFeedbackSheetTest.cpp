/*
 * Drives the feedback sheet and the feedback button against a recording port instead of a real
 * service, browser or clipboard. The fixture installs that port as the shared one before a test
 * builds its widgets; what they ask for lands in the port's lists, and the test plays the service
 * by calling the stored completion itself. That makes the state between sending and the answer
 * observable for as long as a test needs it. Files to attach are created in a temporary folder and
 * handed over through an injected picker.
 */
#include "PlimFeedbackButton.h"
#include "PlimFeedbackSheet.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The port the sheet talks to, recording what it is asked.
class RecordingPort : public PlimFeedbackPort {
public:
    // Keeps the completion instead of answering, so the sheet stays in its sending state until the
    // test calls pending. A later submission replaces the stored completion.
    void submit(const Submission& submission, Completion done) override
    {
        submitted.append(submission);
        pending = std::move(done);
    }
    void openInBrowser(const QString& appName, const PlimAppVersion&, Kind kind, PlimLanguage language,
                       const std::optional<QString>&) override
    {
        opened.append({appName, kind, language});
    }
    std::optional<Screenshot> readScreenshotFromClipboard() override
    {
        // Counted before the empty check, so a read that finds nothing counts too and an unchanged
        // number proves that the port was not asked.
        ++clipboardReads;
        if (!clipboard) {
            return std::nullopt;
        }
        Screenshot copy = *clipboard; // every read is a new attachment
        // With one shared id, five pastes of the same picture could not be told apart when one is
        // removed by id.
        copy.id = QUuid::createUuid();
        return copy;
    }
    struct Opened {
        QString appName;
        Kind kind;
        PlimLanguage language;
    };
    QList<Submission> submitted;
    QList<Opened> opened;
    // Empty until the first submission. Calling it does not clear it, so a test can deliver a
    // second answer through the same completion.
    Completion pending;
    // No value stands for a clipboard without an image.
    std::optional<Screenshot> clipboard;
    int clipboardReads = 0;
};

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = std::make_shared<RecordingPort>();
        PlimFeedbackPort::setShared(port);
        PlimLanguage::setCurrent(PlimLanguage::en);
        folder = TestEnvironment::makeTempDirectory(QStringLiteral("shots"));
    }
    // Takes the recorder out of the shared slot, so it does not stay installed after the test that
    // owns it.
    void TearDown() override { PlimFeedbackPort::setShared(nullptr); }

    // Creates the file anew with the given length and returns its path. The length is set by
    // resizing, without writing any content, which is what makes a file of several gigabytes
    // affordable here; size 0 leaves the file empty as opened.
    QString file(const QString& name, qint64 size)
    {
        const QString path = QDir(folder).filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        if (size > 0) {
            out.resize(size);
        }
        return path;
    }
    // The default onClose is a callable that does nothing, which is not the same as an empty
    // function: passing {} gives a sheet without a close button.
    std::unique_ptr<PlimFeedbackSheet> sheet(PlimLanguage language = PlimLanguage::en, std::function<void()> onClose = [] {})
    {
        return std::make_unique<PlimFeedbackSheet>(QStringLiteral("Tavrel"),
                                                   PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                                   PlimProductPalette::deepAmber, language, std::nullopt, onClose);
    }

    std::shared_ptr<RecordingPort> port;
    QString folder;
};

// The content is a run of 'x' and no real PNG, so a test that sees this shot accepted also shows
// that the sheet does not require a decodable image.
PlimFeedbackPort::Screenshot shot(qint64 bytes)
{
    return {QUuid::createUuid(), QStringLiteral("clipboard-1.png"), QStringLiteral("image/png"), QByteArray(bytes, 'x')};
}

} // namespace

TEST_F(SheetTest, NewSheetStartsEmptyOnFeatureWithAnEnabledSendButton)
{
    auto s = sheet();
    s->show();
    EXPECT_EQ(s->kind(), PlimFeedbackPort::Kind::feature);
    EXPECT_TRUE(s->emailField()->text().isEmpty());
    EXPECT_TRUE(s->screenshots().isEmpty());
    EXPECT_FALSE(s->statusHint());
    EXPECT_FALSE(s->errorMessage());
    // Sending does not wait for filled fields; an untouched form reaches the port as well, as the
    // test of the late answer relies on.
    EXPECT_TRUE(s->sendButton()->isEnabled());
    EXPECT_EQ(s->sendButton()->text(), QStringLiteral("Send Feedback"));
    // isVisibleTo asks about the widget's own state relative to the sheet, so the error area
    // exists from the start but is hidden.
    EXPECT_FALSE(s->findChild<QWidget*>(QStringLiteral("plimFeedbackError"))->isVisibleTo(s.get()));
    EXPECT_TRUE(s->findChild<QWidget*>(QStringLiteral("plimCloseButton")));
    auto tr = sheet(PlimLanguage::tr, {});
    EXPECT_EQ(tr->sendButton()->text(), QStringLiteral("Geri Bildirimi Gönder"));
    EXPECT_FALSE(tr->findChild<QWidget*>(QStringLiteral("plimCloseButton")));
    EXPECT_EQ(sheet(PlimLanguage::he)->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(tr->layoutDirection(), Qt::LeftToRight);
}

TEST_F(SheetTest, ClipboardHintsLimitsAndTheExactSizeBoundary)
{
    auto s = sheet();
    s->pasteFromClipboard(); // nothing on the clipboard
    // An empty clipboard is reported as a hint and not as an error; the two texts are kept apart.
    EXPECT_EQ(s->statusHint(), QStringLiteral("No image found on the clipboard right now. Take a screenshot first, then click Paste."));
    EXPECT_FALSE(s->errorMessage());

    // One byte over the limit is refused, while the shots of exactly the limit further down are
    // accepted.
    port->clipboard = shot(PlimFeedbackPort::maxScreenshotBytes + 1);
    s->pasteFromClipboard();
    EXPECT_EQ(s->errorMessage(), QStringLiteral("Each screenshot must be smaller than 5 MB."));
    EXPECT_TRUE(s->screenshots().isEmpty());

    port->clipboard = shot(PlimFeedbackPort::maxScreenshotBytes);
    for (int i = 0; i < 5; ++i) {
        s->pasteFromClipboard();
    }
    EXPECT_EQ(s->screenshots().size(), 5);
    // A successful paste also clears the error left by the refused one.
    EXPECT_FALSE(s->errorMessage());
    EXPECT_EQ(s->statusHint(), QStringLiteral("Screenshot pasted from clipboard."));
    // Remembered so that the sixth paste can be shown to stop at the count limit before it asks
    // the port.
    const int reads = port->clipboardReads;
    s->pasteFromClipboard();
    EXPECT_EQ(s->errorMessage(), QStringLiteral("You can attach up to 5 screenshots."));
    EXPECT_EQ(port->clipboardReads, reads); // the clipboard is not read

    const QUuid second = s->screenshots()[1].id;
    const QUuid third = s->screenshots()[2].id;
    s->removeScreenshot(second);
    ASSERT_EQ(s->screenshots().size(), 4);
    // Removal closes the gap and keeps the order: the former third shot moves to index 1.
    EXPECT_EQ(s->screenshots()[1].id, third);
}

TEST_F(SheetTest, ChosenFilesAreCheckedBySizeBeforeReadingAndTypedByExtension)
{
    auto s = sheet();
    const QStringList seven{file(QStringLiteral("a.png"), 10), file(QStringLiteral("b.JPG"), 10), file(QStringLiteral("c.gif"), 10),
                            file(QStringLiteral("d"), 10),     file(QStringLiteral("e.webp"), 10), file(QStringLiteral("f.png"), 10),
                            file(QStringLiteral("g.png"), 10)};
    s->setFilePicker([&] { return seven; });
    s->pickScreenshotsFromDisk();
    // Seven files are offered; the first five are kept in order and the rest only leave the error
    // message.
    ASSERT_EQ(s->screenshots().size(), 5);
    EXPECT_EQ(s->errorMessage(), QStringLiteral("You can attach up to 5 screenshots."));
    EXPECT_EQ(s->screenshots()[0].filename, QStringLiteral("a.png"));
    // The extension is matched regardless of case, so b.JPG counts as JPEG. The file d has no
    // extension and falls back to PNG below.
    EXPECT_EQ(s->screenshots()[1].mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(s->screenshots()[2].mimeType, QStringLiteral("image/gif"));
    EXPECT_EQ(s->screenshots()[3].mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(s->screenshots()[4].mimeType, QStringLiteral("image/webp"));

    auto t = sheet();
    // A huge (sparse) file between two valid ones: refused by its size, never read.
    const QString huge = file(QStringLiteral("huge.png"), qint64(8) * 1024 * 1024 * 1024);
    t->setFilePicker([&] {
        return QStringList{file(QStringLiteral("one.png"), 100), huge, file(QStringLiteral("empty.png"), 0),
                           QDir(folder).filePath(QStringLiteral("missing.png")), file(QStringLiteral("two.png"), 100)};
    });
    t->pickScreenshotsFromDisk();
    // Out of five paths only one.png and two.png remain: the huge, the empty and the missing file
    // are each skipped without ending the loop.
    ASSERT_EQ(t->screenshots().size(), 2);
    EXPECT_EQ(t->screenshots()[1].filename, QStringLiteral("two.png"));
    // The size error outlasts the files after it; neither the skipped ones nor the valid last one
    // replaces or clears it.
    EXPECT_EQ(t->errorMessage(), QStringLiteral("Each screenshot must be smaller than 5 MB."));
    // Cancelling the picker clears the error and adds nothing.
    t->setFilePicker([] { return QStringList(); });
    t->pickScreenshotsFromDisk();
    EXPECT_FALSE(t->errorMessage());
    EXPECT_EQ(t->screenshots().size(), 2);
}

TEST_F(SheetTest, SendShowsProgressThenAnErrorOrTheReceipt)
{
    auto s = sheet();
    s->show();
    s->setKind(PlimFeedbackPort::Kind::bug);
    s->emailField()->setText(QStringLiteral("reader-at-example.org"));
    s->subjectField()->setText(QStringLiteral("Blank images"));
    s->messageField()->setPlainText(QStringLiteral("Images of one feed stay blank."));
    // The address has no @ sign and is still passed on; here the objection comes back as the
    // port's answer, not from the sheet.
    s->submitFeedback();
    ASSERT_EQ(port->submitted.size(), 1);
    EXPECT_EQ(port->submitted[0].kind, PlimFeedbackPort::Kind::bug);
    EXPECT_EQ(port->submitted[0].email, QStringLiteral("reader-at-example.org"));
    EXPECT_TRUE(s->isSubmitting());
    EXPECT_FALSE(s->sendButton()->isEnabled());
    EXPECT_EQ(s->sendButton()->text(), QStringLiteral("Sending…"));
    // Called directly, past the disabled button, so the guard has to sit in the method itself.
    s->submitFeedback(); // cannot be sent twice
    EXPECT_EQ(port->submitted.size(), 1);

    port->pending(std::unexpected(QStringLiteral("Please enter a valid email address. <b>bold</b>")));
    EXPECT_FALSE(s->isSubmitting());
    EXPECT_TRUE(s->sendButton()->isEnabled());
    auto* error = s->findChild<QLabel*>(QStringLiteral("plimFeedbackErrorText"));
    EXPECT_EQ(error->text(), QStringLiteral("Please enter a valid email address. <b>bold</b>"));
    // With rich text the <b> in an answer would be taken as markup; plain text shows it as it
    // came.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(s->subjectField()->text(), QStringLiteral("Blank images")); // the form keeps everything

    port->clipboard = shot(100);
    s->pasteFromClipboard();
    s->submitFeedback();
    // This answers the second submission. The receipt carries 0 although a screenshot was sent,
    // and no attachment row appears, so the row follows the receipt and not the form.
    port->pending(PlimFeedbackPort::Receipt{QStringLiteral("PLIM-FB-1"), 0, QStringLiteral("Thanks")});
    ASSERT_TRUE(s->receipt());
    EXPECT_FALSE(s->findChild<QWidget*>(QStringLiteral("plimReceiptAttachments")));
    EXPECT_TRUE(s->findChild<QWidget*>(QStringLiteral("plimReceiptDone")));
    EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("plimReceiptReference"))->text(), QStringLiteral("Reference: PLIM-FB-1"));

    // Starting over clears what belongs to one note (subject, message, screenshots) and keeps the
    // kind, the address and the last hint.
    s->sendAnotherNote();
    EXPECT_FALSE(s->receipt());
    EXPECT_TRUE(s->subjectField()->text().isEmpty());
    EXPECT_TRUE(s->messageField()->toPlainText().isEmpty());
    EXPECT_TRUE(s->screenshots().isEmpty());
    EXPECT_EQ(s->kind(), PlimFeedbackPort::Kind::bug);
    EXPECT_EQ(s->emailField()->text(), QStringLiteral("reader-at-example.org"));
    EXPECT_EQ(s->statusHint(), QStringLiteral("Screenshot pasted from clipboard."));
}

TEST_F(SheetTest, AnAnswerAfterTheSheetClosedTouchesNothing)
{
    auto s = sheet();
    s->submitFeedback();
    ASSERT_TRUE(port->pending);
    s.reset();
    // The completion outlives the sheet and must notice that it is gone. There is nothing to
    // compare afterwards: the test passes if neither the success nor the failure path touches the
    // destroyed object.
    port->pending(PlimFeedbackPort::Receipt{QStringLiteral("late"), 1, QStringLiteral("late")});
    port->pending(std::unexpected(QStringLiteral("late failure")));
    SUCCEED();
}

TEST_F(SheetTest, EveryControlIsReachedWithTheKeyboard)
{
    int closed = 0;
    auto s = sheet(PlimLanguage::en, [&] { ++closed; });
    s->resize(600, 900);
    s->show();
    s->activateWindow();
    // Keyboard focus needs an active window, otherwise the Tab round below has nothing to follow.
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.get()));
    QStringList reached;
    QWidget* start = QApplication::focusWidget();
    if (!start) {
        s->emailField()->setFocus();
        start = QApplication::focusWidget();
    }
    ASSERT_TRUE(start);
    // Walks one round of the Tab order and stops on returning to the start. The bound of 40 ends
    // the loop if the order never leads back there.
    for (int i = 0; i < 40; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && !focus->objectName().isEmpty()) {
            reached << focus->objectName();
        }
        // A QPlainTextEdit takes Tab as text by default. If the message field did so, the round
        // would stick there and the names after it would be missing from the list.
        QTest::keyClick(focus, Qt::Key_Tab);
        if (QApplication::focusWidget() == start) {
            break;
        }
    }
    for (const char* name : {"plimCloseButton", "plimKind_bug", "plimKind_general", "plimFeedbackEmail", "plimFeedbackName",
                             "plimFeedbackSubject", "plimFeedbackMessage", "plimPasteClipboard", "plimChooseImage",
                             "plimOpenInBrowser", "plimSendFeedback"}) {
        EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name;
    }
    // A kind is chosen with the keyboard; Escape closes.
    auto* bug = s->findChild<QAbstractButton*>(QStringLiteral("plimKind_bug"));
    bug->setFocus();
    QTest::keyClick(bug, Qt::Key_Space);
    EXPECT_EQ(s->kind(), PlimFeedbackPort::Kind::bug);
    // Sent to the address field and not to the sheet, so Escape has to work while a field has the
    // focus, and it closes exactly once.
    QTest::keyClick(s->emailField(), Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    s->findChild<QAbstractButton*>(QStringLiteral("plimOpenInBrowser"))->click();
    ASSERT_EQ(port->opened.size(), 1);
    EXPECT_EQ(port->opened[0].kind, PlimFeedbackPort::Kind::bug);
}

TEST_F(SheetTest, FeedbackButtonOpensThePageInBothLooks)
{
    const PlimAppVersion version(QStringLiteral("1.4.0"), QStringLiteral("57"));
    PlimFeedbackButton compact(QStringLiteral("Tavrel"), version, PlimFeedbackPort::Kind::feature, PlimLanguage::tr,
                               PlimFeedbackButtonStyle::compactIcon);
    // The compact look shows no text, so the accessible name and the tooltip have to carry the
    // wording.
    EXPECT_EQ(compact.accessibleName(), QStringLiteral("Sizi dinliyoruz — Hata bildir veya fikir paylaş"));
    EXPECT_TRUE(compact.toolTip().contains(QStringLiteral("Sizi dinliyoruz")));
    EXPECT_TRUE(compact.text().isEmpty());
    compact.click();
    ASSERT_EQ(port->opened.size(), 1);
    EXPECT_EQ(port->opened[0].language, PlimLanguage::tr);
    PlimFeedbackButton pill(QStringLiteral("Tavrel"), version, PlimFeedbackPort::Kind::bug, PlimLanguage::en,
                            PlimFeedbackButtonStyle::labeledPill);
    EXPECT_EQ(pill.text(), QStringLiteral("Send Feedback & Ideas"));
    pill.click();
    EXPECT_EQ(port->opened[1].kind, PlimFeedbackPort::Kind::bug);
}
