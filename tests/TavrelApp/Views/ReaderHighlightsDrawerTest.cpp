// The highlights drawer over the sample feed article (2 highlights): the form, the rows
// (note editor, recolour, delete), Markdown copy and export, a failed save, drafts
// cleared on another selection, and the header at the narrowest widths.
#include "ReaderHighlightsDrawer.h"

#include "ReadStudioViewModel.h"
#include "ReaderPaneView.h"
#include "StudioSampleLibrary.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

namespace {

// Builds the drawer over its own sample session with a feed article selected, then shows it for
// the test to find widgets by object name and click them. The view works on the session's view
// model, so session must stay declared first: members are built in order and destroyed in reverse,
// and the view goes before the model it refers to.
struct Drawer {
    StudioSampleSession session;
    ReaderHighlightsDrawer view;

    // The article is selected before the window is shown, so the rows and the count are in place
    // when a test starts. The wait uses EXPECT, since gtest's ASSERT macros return from the
    // function and cannot be used in a constructor.
    explicit Drawer(PlimLanguage language = PlimLanguage::en, const StudioSampleLibrary::Options& options = {})
        : session(true, language, options)
        , view(session.viewModel(), Qt::yellow)
    {
        session.viewModel().selectItem(session.contents().feedArticleID);
        view.resize(300, 700);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    template <typename T>
    T* child(const QString& name) { return view.findChild<T*>(name); }
    // A row's object name ends in its highlight's id without braces, so it can be found again
    // after the list is rebuilt. The result is null when there is no such row.
    QWidget* row(const QUuid& id) { return child<QWidget>(QStringLiteral("highlightRow-") + id.toString(QUuid::WithoutBraces)); }
    // Buttons, editors and labels bear the same names in each row, so the search starts from the
    // row and not from the view. Null means that either the row or the widget in it is absent;
    // tests use this to check that an editor or a note is gone.
    template <typename T>
    T* inRow(const QUuid& id, const char* name)
    {
        QWidget* r = row(id);
        return r ? r->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // A null button fails the test here, but the ASSERT only leaves this function and the test
    // goes on. Events are processed after the click so that queued updates arrive before the next
    // check.
    void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
};

} // namespace

// Runs the form from draft to saved highlight once in each language, with a new session each time,
// so the counts start from the sample's two highlights.
TEST(ReaderHighlightsDrawer, FormAddsAHighlightAndClears)
{
    for (const PlimLanguage language : { PlimLanguage(PlimLanguage::en), PlimLanguage(PlimLanguage::tr) }) {
        Drawer drawer(language);
        const bool en = language == PlimLanguage::en;
        auto* title = drawer.child<QLabel>(QStringLiteral("highlightsTitle"));
        EXPECT_EQ(title->text(), en ? QStringLiteral("Highlights (2)") : QStringLiteral("Vurgular (2)"));
        auto* save = drawer.child<QAbstractButton>(QStringLiteral("saveHighlightButton"));
        auto* quote = drawer.child<QPlainTextEdit>(QStringLiteral("draftQuoteField"));
        auto* note = drawer.child<QPlainTextEdit>(QStringLiteral("draftNoteField"));
        EXPECT_FALSE(save->isEnabled());
        // White space alone counts as an empty quote, so the save button must stay disabled.
        quote->setPlainText(QStringLiteral("  \n "));
        EXPECT_FALSE(save->isEnabled());
        // The spaces around the word check the trimming: "  word  " must be stored as "word".
        quote->setPlainText(QStringLiteral("  word  "));
        note->setPlainText(QStringLiteral("a note"));
        drawer.click(drawer.child<QAbstractButton>(QStringLiteral("draftColor-cyan")));
        EXPECT_EQ(drawer.view.draftColor(), HighlightColor::cyan);
        // Every toast shown, seen as it appears: on a slow machine the save can outlast the
        // toast's time on screen.
        QStringList toasts;
        // The view is the connection's context object, so the connection ends with the view, ahead
        // of the view model that sends the signal.
        QObject::connect(&drawer.vm(), &ReadStudioViewModel::toastMessageChanged, &drawer.view,
                         [&] { toasts << drawer.vm().toastMessageText(); });
        drawer.click(save);
        // The highlight is in the list straight after the click, before its write is waited for:
        // the sample's two and this one make 3. It is read with first(), so a new highlight has to
        // come ahead of the older ones.
        ASSERT_EQ(drawer.vm().annotationsForSelectedItem().size(), 3);
        const ReadingAnnotation added = drawer.vm().annotationsForSelectedItem().first();
        EXPECT_EQ(added.quote, QStringLiteral("word"));
        EXPECT_EQ(added.note, QStringLiteral("a note"));
        EXPECT_EQ(added.color, HighlightColor::cyan);
        EXPECT_TRUE(quote->toPlainText().isEmpty());
        EXPECT_TRUE(note->toPlainText().isEmpty());
        // Saving clears both text fields but keeps the chosen colour for the next highlight.
        EXPECT_EQ(drawer.view.draftColor(), HighlightColor::cyan);
        EXPECT_EQ(title->text(), en ? QStringLiteral("Highlights (3)") : QStringLiteral("Vurgular (3)"));
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !drawer.vm().isHighlightPending(added.id); }));
        const QString saved = en ? QStringLiteral("Highlight saved") : QStringLiteral("Vurgu kaydedildi");
        // Searches all the toasts collected so far, not the one on screen now, which may already
        // have been replaced or cleared.
        EXPECT_TRUE(StudioSampleSession::waitFor([&] { return toasts.contains(saved); })) << toasts.join(u'|').toStdString();

        // Paste replaces the quote with the trimmed clipboard text.
        quote->setPlainText(QStringLiteral("typed"));
        drawer.session.fakes().clipboard->value = QStringLiteral("  x \n");
        drawer.click(drawer.child<QAbstractButton>(QStringLiteral("pasteQuoteButton")));
        EXPECT_EQ(quote->toPlainText(), QStringLiteral("x"));
        // Another item: the draft is cleared, never saved on it.
        drawer.vm().selectItem(drawer.session.contents().webArticleID);
        EXPECT_TRUE(quote->toPlainText().isEmpty());
        EXPECT_EQ(title->text(), en ? QStringLiteral("Highlights (0)") : QStringLiteral("Vurgular (0)"));
        // isVisible() is true only when the parents are visible too, so this check depends on the
        // fixture having shown the drawer.
        EXPECT_TRUE(drawer.child<QLabel>(QStringLiteral("highlightsEmptyHint"))->isVisible());
    }
}

// Follows two rows through the note editor, then recolours and deletes the first. Only one note is
// edited at a time, and only Done stores its text.
TEST(ReaderHighlightsDrawer, RowsEditRecolourAndDelete)
{
    Drawer drawer;
    // This copy is taken before any edit, so list[0].note and list[1].note remain the original
    // notes to compare with later.
    const QList<ReadingAnnotation> list = drawer.vm().annotationsForSelectedItem();
    ASSERT_EQ(list.size(), 2);
    const QUuid a = list[0].id;
    const QUuid b = list[1].id;
    drawer.click(drawer.inRow<QAbstractButton>(a, "editNoteButton"));
    auto* editor = drawer.inRow<QPlainTextEdit>(a, "noteEditor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->toPlainText(), list[0].note);
    editor->setPlainText(QStringLiteral("unsaved"));
    // The editor moves to B; A keeps its note.
    drawer.click(drawer.inRow<QAbstractButton>(b, "editNoteButton"));
    EXPECT_FALSE(drawer.inRow<QPlainTextEdit>(a, "noteEditor"));
    // The editor is looked up again in B's row, as the pointer from A's row must not be used once
    // that editor is gone.
    editor = drawer.inRow<QPlainTextEdit>(b, "noteEditor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->toPlainText(), list[1].note);
    editor->setPlainText(QStringLiteral("  new note  "));
    drawer.click(drawer.inRow<QAbstractButton>(b, "noteDoneButton"));
    // Reads the annotation afresh from the view model on each call, since copies taken earlier do
    // not follow edits. An unknown id gives a default-constructed annotation, not a failure.
    const auto find = [&](const QUuid& id) {
        for (const ReadingAnnotation& annotation : drawer.vm().annotations())
            if (annotation.id == id)
                return annotation;
        return ReadingAnnotation();
    };
    EXPECT_EQ(find(b).note, QStringLiteral("new note"));
    EXPECT_EQ(find(a).note, list[0].note);
    EXPECT_FALSE(drawer.view.editingNoteID());
    // Done with an empty editor removes the note.
    drawer.click(drawer.inRow<QAbstractButton>(b, "editNoteButton"));
    drawer.inRow<QPlainTextEdit>(b, "noteEditor")->clear();
    drawer.click(drawer.inRow<QAbstractButton>(b, "noteDoneButton"));
    EXPECT_TRUE(find(b).note.isEmpty());
    EXPECT_FALSE(drawer.inRow<QLabel>(b, "highlightNote"));

    drawer.click(drawer.inRow<QAbstractButton>(a, "rowColor-coral"));
    EXPECT_EQ(find(a).color, HighlightColor::coral);
    drawer.click(drawer.inRow<QAbstractButton>(a, "deleteHighlightButton"));
    // The row count drops at once; the toast that confirms the deletion may come later and is
    // waited for.
    EXPECT_EQ(drawer.vm().annotationsForSelectedItem().size(), 1);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return drawer.vm().toastMessageText() == QStringLiteral("Highlight deleted"); }));
}

TEST(ReaderHighlightsDrawer, CopyExportAndClose)
{
    Drawer drawer;
    drawer.click(drawer.child<QAbstractButton>(QStringLiteral("copyMarkdownButton")));
    ASSERT_TRUE(drawer.session.fakes().clipboard->value);
    EXPECT_TRUE(drawer.session.fakes().clipboard->value->contains(QStringLiteral("When the list is read, the reading is done.")));
    const QString path = drawer.session.folder() + QStringLiteral("/export.md");
    // The answer must be set before the click, because the fake dialog gives it back in place of a
    // user's choice. The suggested name is checked on the recorded request, while the file itself
    // is written to this path.
    drawer.session.fakes().dialogs->saveAnswer = path;
    drawer.click(drawer.child<QAbstractButton>(QStringLiteral("exportMarkdownButton")));
    ASSERT_FALSE(drawer.session.fakes().dialogs->saveRequests.isEmpty());
    EXPECT_EQ(drawer.session.fakes().dialogs->saveRequests.last().defaultFileName,
              QStringLiteral("why-feeds-still-matter-in-2026-highlights.md"));
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return QFile::exists(path); }));
    // The flag is set first so that the false read below can only come from the close button.
    drawer.vm().setShowHighlightsDrawer(true);
    drawer.click(drawer.child<QAbstractButton>(QStringLiteral("closeHighlightsButton")));
    EXPECT_FALSE(drawer.vm().showHighlightsDrawer());
}

TEST(ReaderHighlightsDrawer, FailedSaveIsShownAsNotSaved)
{
    Drawer drawer;
    // Writes still under way from the setup must end first, or one of them could put
    // annotations.json back after it is removed.
    ASSERT_TRUE(drawer.session.settle());
    const QString file = drawer.session.folder() + QStringLiteral("/annotations.json");
    QFile::remove(file);
    // The file becomes a link into a folder that this test never creates, so saving the
    // annotations has nowhere to write and fails.
    ASSERT_TRUE(QFile::link(drawer.session.folder() + QStringLiteral("/missing/annotations.json"), file));
    drawer.child<QPlainTextEdit>(QStringLiteral("draftQuoteField"))->setPlainText(QStringLiteral("lost words"));
    // Keeping every toast lets the test check that no success message appeared before the failure,
    // which the latest message alone could not show.
    QStringList toasts;
    QObject::connect(&drawer.vm(), &ReadStudioViewModel::toastMessageChanged, [&] { toasts << drawer.vm().toastMessageText(); });
    drawer.click(drawer.child<QAbstractButton>(QStringLiteral("saveHighlightButton")));
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return drawer.view.failedHighlights().size() == 1; }));
    const QUuid id = drawer.view.failedHighlights().first().id;
    QLabel* status = drawer.inRow<QLabel>(id, "highlightNotSaved");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Not saved")));
    EXPECT_FALSE(toasts.contains(QStringLiteral("Highlight saved")));
    EXPECT_TRUE(std::any_of(toasts.begin(), toasts.end(), [](const QString& t) { return t.startsWith(QStringLiteral("Could not save")); }));
    // The row stays after the list reloads from disk; Dismiss drops it.
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !drawer.vm().hasPendingWrites(); }));
    ASSERT_TRUE(drawer.row(id));
    EXPECT_TRUE(drawer.inRow<QAbstractButton>(id, "retryHighlightButton"));
    drawer.click(drawer.inRow<QAbstractButton>(id, "dismissHighlightButton"));
    EXPECT_TRUE(drawer.view.failedHighlights().isEmpty());
    // Removes the link from the session's folder.
    QFile::remove(file);
}

// At the narrowest widths the drawer is given (its own minimum, the reader's narrowest and
// the narrowest beside the AI drawer in a wide window), with counts of one to three
// digits, in English and Turkish: the title shows whole or with its words elided and its
// count whole, its text ends before the copy button, and every button keeps its whole
// width inside the drawer.
TEST(ReaderHighlightsDrawer, HeaderTitleStaysClearOfTheButtons)
{
    for (const int count : { 0, 12, 999 }) {
        StudioSampleLibrary::Options options;
        // The sample brings two highlights of its own, so the extras make up the rest: 12 gives 10
        // extra and 999 gives 997. For 0 the sample's two are switched off and max keeps the
        // extras from being -2.
        options.withHighlights = count > 0;
        options.extraHighlights = std::max(0, count - 2);
        Drawer drawer(PlimLanguage::en, options);
        ASSERT_EQ(drawer.vm().annotationsForSelectedItem().size(), count);
        auto* title = drawer.child<QLabel>(QStringLiteral("highlightsTitle"));
        ASSERT_TRUE(title);
        const QList<QWidget*> buttons = { drawer.child<QWidget>(QStringLiteral("copyMarkdownButton")),
                                          drawer.child<QWidget>(QStringLiteral("exportMarkdownButton")),
                                          drawer.child<QWidget>(QStringLiteral("closeHighlightsButton")) };
        ASSERT_FALSE(buttons.contains(nullptr));
        for (const PlimLanguage language : { PlimLanguage(PlimLanguage::en), PlimLanguage(PlimLanguage::tr) }) {
            // The language changes on the live drawer, so the title has to be set and elided again
            // without the drawer being rebuilt.
            drawer.vm().setLanguage(language);
            const QString full = language == PlimLanguage::en ? QStringLiteral("Highlights (%1)").arg(count)
                                                               : QStringLiteral("Vurgular (%1)").arg(count);
            for (const int width : { drawer.view.minimumWidth(), ReaderPaneView::highlightsMinimumWidth, 245, 300 }) {
                SCOPED_TRACE(QStringLiteral("%1 highlights, %2, %3 px").arg(count).arg(language.rawValue()).arg(width).toStdString());
                drawer.view.resize(width, 700);
                // The header is laid out again once the resize and the title's change are in.
                ASSERT_TRUE(StudioSampleSession::waitFor([&] {
                    QCoreApplication::processEvents();
                    // right() is the last pixel inside the rectangle, so a title ending at 99
                    // beside a button starting at 100 passes. Both positions are relative to the
                    // widgets' parents and compare directly only while the title and the button
                    // share one.
                    return drawer.view.width() == width && title->geometry().right() < buttons[0]->geometry().left();
                }, 5000)) << "title " << title->geometry().right() << " px, copy button from " << buttons[0]->geometry().left();
                const QString shown = title->text();
                // Elided, the whole title is its tooltip; it is always its name for screen readers.
                if (shown != full) {
                    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
                    EXPECT_TRUE(shown.endsWith(QStringLiteral(" (%1)").arg(count))) << "the count whole: " << shown.toStdString();
                    EXPECT_TRUE(title->toolTip().contains(full)) << title->toolTip().toStdString();
                }
                EXPECT_EQ(title->accessibleName(), full);
                // The text drawn fits the label, and the label ends before the first button.
                EXPECT_LE(QFontMetricsF(title->font()).horizontalAdvance(shown), title->contentsRect().width()) << shown.toStdString();
                for (QWidget* button : buttons) {
                    // geometry() is in the parent's coordinates, so this comparison holds while
                    // the buttons sit directly in the drawer. Moving them into a nested widget
                    // would call for mapping the rectangle first.
                    EXPECT_TRUE(drawer.view.rect().contains(button->geometry())) << button->objectName().toStdString();
                    // A layout short of room can squeeze a button below its size hint; the title
                    // has to give way instead.
                    EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
                }
                // From 300 px on, eliding is not accepted in either language, even with the three
                // digits of 999.
                if (width >= 300) {
                    EXPECT_EQ(shown, full) << "whole where it has room";
                }
            }
        }
    }
}
