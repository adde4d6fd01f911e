// Renders each component and kit view of PlimKitUI in its states into PNG files, for people
// to look at: plimkit-gallery <output folder> [language codes...]. The device pixel ratio
// comes from QT_SCALE_FACTOR; the platform should be offscreen.
#include "PlimKitGallery.h"

#include "LumiformTheme.h"
#include "PlimAppKitMainMenu.h"
#include "PlimAppLogger.h"
#include "PlimBudgetViews.h"
#include "PlimOffloadProgressBanner.h"
#include "PlimEmblemCanvas.h"
#include "PlimFeedbackButton.h"
#include "PlimFeedbackSheet.h"
#include "PlimFloatingPanel.h"
#include "PlimGlassComponents.h"
#include "PlimLanguagePicker.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"
#include "PlimUnifiedTitlebar.h"
#include "PlimVersionAndLogsView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <map>

namespace {

// Set once by main() from the first argument, before the first save(). Every picture name is
// resolved against this folder.
QString g_out;
int g_count = 0;

// Takes the picture of the widget as it stands, so the caller has to set size, state and focus
// first. The name comes without its suffix. A file of the same name is overwritten, so names must
// differ within a run, which is why the pictures taken per language carry a language prefix.
void save(QWidget* widget, const QString& name)
{
    // Style and fonts have to be applied before the layout measures anything, since size hints
    // depend on them.
    widget->ensurePolished();
    // Lays out at once instead of waiting for the posted layout request. A widget without a
    // layout, such as a bare ground or a menu, skips this.
    if (widget->layout()) {
        widget->layout()->activate();
    }
    // Delivers events still in the queue, such as layout requests of nested widgets, so that
    // grab() does not catch a half-arranged view.
    QCoreApplication::processEvents();
    const QPixmap pixmap = widget->grab();
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    // The .png suffix selects the format. A failed write is reported and the run goes on, so one
    // bad file does not cost the remaining pictures.
    if (!pixmap.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    }
    ++g_count;
}

// A ground-backed stage that hosts a component with some room around it.
class Stage : public QWidget {
public:
    // The direction is set on the stage alone. Children that set none of their own inherit it when
    // they are added, so one call mirrors the whole picture for a right-to-left language.
    explicit Stage(Qt::LayoutDirection direction, PlimProductPalette palette = PlimProductPalette::deepAmber)
        : m_palette(palette)
    {
        setLayoutDirection(direction);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(14);
    }
    // The cast holds because the constructor installs a QVBoxLayout; a different layout there
    // would break it. Adding a widget makes the stage its parent, so the widget must be on the
    // heap and dies with the stage.
    void add(QWidget* widget, Qt::Alignment alignment = {}) { static_cast<QVBoxLayout*>(layout())->addWidget(widget, 0, alignment); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Paints over the full rectangle, margins included, so the ground also shows around the
        // component.
        PlimGroundBackground::paint(painter, QRectF(rect()), m_palette, layoutDirection());
    }

private:
    PlimProductPalette m_palette;
};

// Consumes the component: it becomes a child of the local stage and is deleted when this returns,
// so callers pass a fresh heap widget and must not touch it afterwards. The size is that of the
// whole stage. A width of 440 leaves 440 - 2 * 24 = 392 for the component.
void shoot(QWidget* component, const QString& name, Qt::LayoutDirection direction, QSize size = {})
{
    Stage stage(direction);
    stage.add(component);
    // QSize counts a zero as valid, so QSize(440, 0) lands here. The default QSize is (-1, -1),
    // which is invalid and falls through to adjustSize().
    if (size.isValid() && size.height() == 0) {
        // A fixed width, as tall as the content wants at that width.
        stage.layout()->activate();
        // Wrapped text needs more height as the width shrinks, so the layout is asked for its
        // height at this very width, margins included. If nothing in it depends on width,
        // heightForWidth() would give -1, and the size hint serves instead.
        const int height = stage.layout()->hasHeightForWidth() ? stage.layout()->heightForWidth(size.width())
                                                               : stage.sizeHint().height();
        stage.resize(size.width(), height);
    } else if (size.isValid()) {
        stage.resize(size);
    } else {
        stage.adjustSize();
    }
    // Shown before the picture so that show events and the work they start in the component have
    // run by the time save() grabs it.
    stage.show();
    QCoreApplication::processEvents();
    save(&stage, name);
}

// Clears first, so the log holds exactly these four entries, one for each level used here, however
// often it is called. renderLanguage() relies on that to restore the log after it has emptied it.
void seedLog(PlimAppLogger& logger)
{
    logger.clear();
    logger.log(PlimLogLevel::info, QStringLiteral("lifecycle"), QStringLiteral("Tavrel v1.4.0 (57) launched"));
    logger.log(PlimLogLevel::debug, QStringLiteral("feeds"), QStringLiteral("Refreshing 6 subscriptions"));
    // The markup in the message lets the picture show whether a view displays log text literally
    // or reads it as rich text.
    logger.log(PlimLogLevel::warn, QStringLiteral("feeds"),
               QStringLiteral("Feed https://example.org/rss answered 503; retrying later <b>not bold</b>"));
    logger.log(PlimLogLevel::error, QStringLiteral("library"), QStringLiteral("Could not save library-items.json: disk full"));
}

// Two records, newest first. The first also carries Turkish texts and the second has English only,
// so a Turkish page shows a translated record next to an untranslated one, and an Arabic page has
// no translation for either.
QList<PlimReleaseLogRecord> sampleReleases()
{
    PlimReleaseLogRecord a;
    a.timestamp = QStringLiteral("2026-11-02T09:15:00Z");
    a.app = QStringLiteral("Tavrel");
    a.toVersion = QStringLiteral("1.4.0");
    a.toBuild = 57;
    a.bumpKind = QStringLiteral("minor");
    a.section = QStringLiteral("Added");
    a.summary = QStringLiteral("Read-aloud with word highlighting");
    a.summaryI18n.insert(QStringLiteral("tr"), QStringLiteral("Kelime vurgulu sesli okuma"));
    a.details = {QStringLiteral("Voices for English and Turkish"), QStringLiteral("Pause and resume from the menu")};
    a.detailsI18n.insert(QStringLiteral("tr"), {QStringLiteral("İngilizce ve Türkçe sesler"),
                                                QStringLiteral("Menüden duraklatma ve sürdürme")});
    PlimReleaseLogRecord b;
    b.timestamp = QStringLiteral("2026-09-20T18:00:00Z");
    b.app = QStringLiteral("Tavrel");
    b.toVersion = QStringLiteral("1.3.2");
    b.toBuild = 51;
    b.bumpKind = QStringLiteral("patch");
    b.section = QStringLiteral("Fixed");
    b.summary = QStringLiteral("Feeds with broken dates load again");
    return {a, b};
}

// Stands in for the feedback service without any network. A submission stays open until the caller
// runs the stored completion, which lets renderLanguage() hold the sheet in its sending state for
// as long as a picture takes, and then choose the outcome.
class FakePort : public PlimFeedbackPort {
public:
    // Drops the submission and keeps only its completion. A second submit() replaces the first
    // one's, so each must be answered before the next is sent.
    void submit(const Submission&, Completion done) override { pending = std::move(done); }
    void openInBrowser(const QString&, const PlimAppVersion&, Kind, PlimLanguage, const std::optional<QString>&) override { }
    // Draws a gradient instead of reading the real clipboard, so pictures do not depend on the
    // desktop's state. Each call returns a new id, while name and content stay the same.
    std::optional<Screenshot> readScreenshotFromClipboard() override
    {
        QImage image(640, 400, QImage::Format_ARGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 640, 400);
        g.setColorAt(0, QColor(0x3a6ea5));
        g.setColorAt(1, QColor(0xf2b880));
        // A fresh QImage has undefined pixels, so the fill has to cover the whole rectangle.
        p.fillRect(image.rect(), g);
        // Painting is closed before the image is encoded below.
        p.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return Screenshot{QUuid::createUuid(), QStringLiteral("clipboard-1.png"), QStringLiteral("image/png"), png};
    }
    // Empty until the first submit(), so it may only be called after one.
    Completion pending;
};

// A credits account with fixed values, for the credits views.
class GalleryAccount : public PlimCreditsAccountPort {
public:
    // This and the flag below are what the renderer changes between pictures. The getters read
    // them at each call, so a view that asks after a change gets the new value.
    std::optional<PlimAppBudgetStatus> budget;
    bool saving = false;
    QString currentAppName() const override { return QStringLiteral("Tavrel"); }
    std::optional<PlimAppBudgetStatus> currentAppBudget() const override { return budget; }
    QList<PlimBudgetWarning> budgetWarnings() const override { return {}; }
    bool isSavingBudget() const override { return saving; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    // Neither saves nor calls back, so an editor that got this far would wait for an answer that
    // does not come.
    void saveAppBudget(std::optional<double>, std::optional<double>, std::function<void(bool)>) override { }
    void deleteAppBudget(std::function<void(bool)>) override { }
};

// Draws the credits views and the offload banner from fixed values. The widgets are handed to
// shoot(), which deletes them, so the account they point to only has to live to the end of its
// block.
void renderCreditsAndSuite(PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix)
{
    PlimAppBudgetStatus budget;
    budget.dailyLimitCredits = 100;
    budget.monthlyLimitCredits = 1000;
    // Chosen to show both stages at once: 82.5 of 100 is 82.5% of the daily limit, while 1240 of
    // 1000 is 124% of the monthly one. The two flags below are set by hand to match, since nothing
    // here derives them.
    budget.spentTodayCredits = 82.5;
    budget.spentMonthCredits = 1240;
    budget.nearLimit = true;
    budget.exceeded = true;
    PlimBudgetWarning critical;
    critical.severity = QStringLiteral("critical");
    critical.message = QStringLiteral("Monthly cap for Tavrel reached; AI requests are paused until the 1st.");
    PlimBudgetWarning warning;
    warning.severity = QStringLiteral("warning");
    warning.message = QStringLiteral("Balance below 50 cr.");
    {
        auto* block = new PlimAppBudgetSummaryBlock;
        block->setContent(QStringLiteral("Tavrel"), budget, {critical, warning}, language);
        shoot(block, prefix + QStringLiteral("credits_budget_summary_capped"), direction, QSize(440, 0));
    }
    {
        auto* block = new PlimAppBudgetSummaryBlock;
        // Only the spending is filled in and no limit is set. The block below it gets no status at
        // all, so the picture compares the two cases.
        PlimAppBudgetStatus open;
        open.spentTodayCredits = 3;
        open.spentMonthCredits = 12.5;
        block->setContent(QStringLiteral("Tavrel"), open, {}, language);
        auto* none = new PlimAppBudgetSummaryBlock;
        none->setContent(QStringLiteral("Tavrel"), std::nullopt, {}, language);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->addWidget(block);
        layout->addWidget(none);
        shoot(column, prefix + QStringLiteral("credits_budget_summary_no_cap"), direction, QSize(440, 0));
    }
    {
        // The editors keep a pointer to this account, so it is declared before them and outlives
        // each shoot().
        GalleryAccount account;
        account.budget = budget;
        auto* editor = new PlimAppBudgetEditorBlock(&account, language);
        editor->uiState().toggle(account);
        shoot(editor, prefix + QStringLiteral("credits_caps_editor_open"), direction, QSize(440, 0));
        auto* invalid = new PlimAppBudgetEditorBlock(&account, language);
        // The state is driven directly, with no clicks: open the editor, put in text that is not a
        // number, then ask to save. As the account's save does nothing, the result in the picture
        // comes from the editor itself.
        invalid->uiState().toggle(account);
        invalid->uiState().dailyLimitText = QStringLiteral("abc");
        invalid->uiState().saveCaps(account, language);
        shoot(invalid, prefix + QStringLiteral("credits_caps_editor_invalid"), direction, QSize(440, 0));
        // Set only after the first two pictures, which show the account at rest. Both editors
        // built from here on see a save in progress, one left collapsed and one opened.
        account.saving = true;
        auto* collapsed = new PlimAppBudgetEditorBlock(&account, language);
        auto* savingEditor = new PlimAppBudgetEditorBlock(&account, language);
        savingEditor->uiState().toggle(account);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->addWidget(collapsed);
        layout->addWidget(savingEditor);
        shoot(column, prefix + QStringLiteral("credits_caps_editor_collapsed_saving"), direction, QSize(440, 0));
    }
    {
        VanticOffloadLiveProgress progress;
        progress.isRunning = true;
        progress.stepIndex = 2;
        progress.totalSteps = 4;
        progress.fractionCompleted = 0.42;
        progress.phaseTitleEN = QStringLiteral("Freezing idle apps");
        progress.phaseTitleTR = QStringLiteral("Pasif uygulamalar donduruluyor");
        progress.detailEN = QStringLiteral("Froze Mail, Photos · 1.2 GB reclaimed");
        progress.detailTR = QStringLiteral("Mail, Fotoğraflar donduruldu · 1,2 GB geri kazanıldı");
        // About 1.2 GiB, in line with the detail text. Against the target below that is 30%,
        // whereas the completed fraction is set separately to 0.42, so the picture shows which of
        // the two a bar follows.
        progress.allocatedBytes = 1288490188;
        // 4 GiB, or 4294967296 bytes. The LL matters: shifting a plain 32-bit int this far would
        // overflow.
        progress.targetBytes = 4LL << 30;
        progress.livePressure = QStringLiteral("warning");
        auto* running = new PlimOffloadProgressBanner;
        running->setProgress(progress, language, false, [] {}, [] {});
        auto* compact = new PlimOffloadProgressBanner;
        compact->setProgress(progress, language, true, [] {}, [] {});
        // Starts as a copy, so byte counts, detail texts and pressure carry over from the running
        // state, and only the fields that mark the end are changed. Step 4 then equals the total
        // of 4.
        VanticOffloadLiveProgress done = progress;
        done.isRunning = false;
        done.isCompletedSummary = true;
        done.stepIndex = 4;
        done.fractionCompleted = 1;
        done.phaseTitleEN = QStringLiteral("Offload complete");
        done.phaseTitleTR = QStringLiteral("Boşaltma tamamlandı");
        auto* finished = new PlimOffloadProgressBanner;
        finished->setProgress(done, language, false, [] {}, [] {});
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setSpacing(12);
        layout->addWidget(running);
        layout->addWidget(compact);
        layout->addWidget(finished);
        shoot(column, prefix + QStringLiteral("suite_offload_banner_running_compact_done"), direction, QSize(640, 0));
    }
}

// A local static is built on first use, so pages registered by static objects in other source
// files find the map ready whatever order those files are initialized in. The map sorts by area
// name, which makes the rendering order independent of registration order.
std::map<QString, PlimGalleryPage::Render>& galleryPages()
{
    static std::map<QString, PlimGalleryPage::Render> pages;
    return pages;
}

// Draws all pictures of one language. The logger is shared between languages and must arrive
// seeded; the block that empties it seeds it again, so the next language starts from the same
// entries.
void renderLanguage(PlimLanguage language, PlimAppLogger& logger)
{
    const QString code = language.rawValue();
    const Qt::LayoutDirection direction = plimLayoutDirection(language);
    // Captures the language by value, so copies of this lambda stored in the menu callbacks
    // further down stay valid on their own. The literals are UTF-8, hence fromUtf8().
    const auto tx = [language](const char* en, const char* tr) {
        return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
    };
    // Keeps the languages apart in one folder: for Turkish, primary_button_rest becomes
    // tr_primary_button_rest.png.
    const QString prefix = code + QStringLiteral("_");

    // Buttons in their states.
    {
        auto* rest = new PlimPrimaryButton(tx("Save Offline", "Çevrimdışı Kaydet"));
        shoot(rest, prefix + QStringLiteral("primary_button_rest"), direction);
    }
    {
        Stage stage(direction);
        auto* pressed = new PlimPrimaryButton(tx("Save Offline", "Çevrimdışı Kaydet"));
        auto* focused = new PlimPrimaryButton(tx("Add Feed", "Kaynak Ekle"));
        auto* disabled = new PlimPrimaryButton(tx("Import", "İçe Aktar"));
        disabled->setEnabled(false);
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->addWidget(pressed);
        h->addWidget(focused);
        h->addWidget(disabled);
        stage.add(row);
        stage.adjustSize();
        stage.show();
        pressed->setDown(true);
        // Sends a real press on top of setDown(), so the button also gets the mouse event that its
        // press handling may react to.
        QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->rect().center());
        // Runs the event loop for 200 ms, which gives anything timed by the press a chance to
        // advance before the picture.
        QTest::qWait(200);
        // Comes after the press because a click can take the focus for the pressed button, and the
        // picture needs it on this one.
        focused->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        save(&stage, prefix + QStringLiteral("primary_button_pressed_focused_disabled"));
        // Ends the press once the picture is taken, while the button still exists, so no mouse
        // press is left open when the stage goes.
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->rect().center());
    }
    {
        Stage stage(direction);
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        auto* rest = new PlimGlassButton(tx("Refresh", "Yenile"));
        rest->setSymbol(QStringLiteral("arrow.clockwise"));
        auto* active = new PlimGlassButton(tx("Unread", "Okunmamış"), true);
        auto* pressed = new PlimGlassButton(tx("Folder", "Klasör"));
        pressed->setSymbol(QStringLiteral("folder"));
        auto* focused = new PlimGlassButton(tx("Clear", "Temizle"));
        focused->setSymbol(QStringLiteral("trash"));
        for (QWidget* b : {static_cast<QWidget*>(rest), static_cast<QWidget*>(active), static_cast<QWidget*>(pressed),
                           static_cast<QWidget*>(focused)}) {
            h->addWidget(b);
        }
        stage.add(row);
        stage.adjustSize();
        stage.show();
        pressed->setDown(true);
        focused->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        save(&stage, prefix + QStringLiteral("glass_buttons_rest_active_pressed_focused"));
    }
    // Card with an input field and a flow of chips.
    {
        auto* card = new PlimGlassCard(16, 14);
        // With the stage's margins of 24 on each side this needs 420 + 48 = 468, which just fits
        // the width of 470 given to the stage below.
        card->setMinimumWidth(420);
        card->contentLayout()->addWidget(plimLabel(tx("Add a feed", "Kaynak ekle"), plimFont(PlimTextStyle::headline),
                                                   PlimGlassTokens::textPrimary()));
        auto* empty = new QLineEdit;
        empty->setPlaceholderText(tx("https://example.org/feed.xml", "https://ornek.org/feed.xml"));
        plimGlassInputField(empty, 8, 10, 7);
        auto* filled = new QLineEdit(QStringLiteral("https://korvahn.com/blog/feed.xml"));
        plimGlassInputField(filled, 8, 10, 7);
        card->contentLayout()->addWidget(empty);
        card->contentLayout()->addWidget(filled);
        auto* chips = new QWidget;
        auto* flow = new PlimFlowLayout(8, 8, chips);
        for (const char* chip : {"Technology", "Science", "Design", "World", "Long reads", "Podcasts", "Culture", "Programming"}) {
            // Wrapping in QByteArray compares the text; comparing the two char pointers would not.
            // It marks a single chip as active among the resting ones.
            flow->addWidget(new PlimGlassButton(QString::fromUtf8(chip), QByteArray(chip) == "Design"));
        }
        card->contentLayout()->addWidget(chips);
        Stage stage(direction);
        stage.add(card);
        stage.resize(470, 300);
        stage.show();
        // Focus goes to the filled field, so the empty one is seen at rest with its placeholder
        // and one picture covers both states.
        filled->setFocus();
        QCoreApplication::processEvents();
        save(&stage, prefix + QStringLiteral("glass_card_input_fields_flow_layout"));
    }
    // Toasts.
    {
        Stage stage(direction);
        stage.add(new PlimToastBanner(tx("Saved “The Quiet Web” to your library", "“Sessiz Web” kitaplığınıza kaydedildi"), false));
        stage.add(new PlimToastBanner(tx("Could not reach the feed", "Kaynağa ulaşılamadı"), true));
        stage.adjustSize();
        stage.show();
        save(&stage, prefix + QStringLiteral("toast_success_error"));
    }
    // Feedback buttons, version badge, language controls.
    {
        Stage stage(direction);
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setSpacing(12);
        h->addWidget(new PlimVersionBadgeButton(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                                &logger, PlimProductPalette::deepAmber, language, false, true));
        h->addWidget(new PlimFeedbackButton(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                            PlimFeedbackPort::Kind::feature, language, PlimFeedbackButtonStyle::labeledPill));
        h->addWidget(new PlimLanguageMenuButton(language, [](PlimLanguage) {}));
        h->addStretch(1);
        stage.add(row);
        stage.add(new PlimLanguagePicker(language, true, [](PlimLanguage) {}));
        stage.add(new PlimLanguagePicker(language, false, [](PlimLanguage) {}));
        stage.resize(620, 200);
        stage.show();
        save(&stage, prefix + QStringLiteral("badge_feedback_language_controls"));
    }
    // Window with the unified title bar and a header bar.
    {
        QWidget window;
        window.setLayoutDirection(direction);
        window.resize(1280, 820);
        auto* ground = new PlimGroundBackground(PlimProductPalette::deepAmber, &window);
        auto* column = new QVBoxLayout(ground);
        column->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget;
        auto* h = new QHBoxLayout(content);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        h->addWidget(new PlimBrandMark(26, PlimBrandMarkStyle::app(PlimAppIdentity::tavrel)));
        h->addWidget(plimLabel(QStringLiteral("Tavrel"), plimFont(15, QFont::Bold), Qt::white));
        h->addWidget(new PlimVersionBadgeButton(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                                &logger, PlimProductPalette::deepAmber, language, false, true));
        h->addStretch(1);
        auto* refresh = new PlimGlassButton(tx("Refresh", "Yenile"));
        refresh->setSymbol(QStringLiteral("arrow.clockwise"));
        h->addWidget(refresh);
        h->addWidget(new PlimPrimaryButton(tx("Add Feed", "Kaynak Ekle")));
        column->addWidget(new PlimUnifiedHeaderBar(content, 52, 18, 8, Qt::transparent));
        auto* body = new PlimGlassCard(16, 14);
        body->contentLayout()->addWidget(plimLabel(tx("Nothing to read yet", "Henüz okunacak bir şey yok"),
                                                   plimFont(PlimTextStyle::title3, QFont::DemiBold), PlimGlassTokens::textPrimary()));
        body->contentLayout()->addWidget(plimLabel(tx("Save a page or add a feed to begin.", "Başlamak için bir sayfa kaydedin veya kaynak ekleyin."),
                                                   plimFont(PlimTextStyle::body), PlimGlassTokens::textSecondary()));
        auto* bodyWrap = new QWidget;
        auto* bw = new QVBoxLayout(bodyWrap);
        bw->setContentsMargins(18, 8, 18, 18);
        bw->addWidget(body);
        // The stretch takes up the spare height, so the card stays at the top at its natural
        // height while its wrapper fills the space under the header bar.
        bw->addStretch(1);
        column->addWidget(bodyWrap, 1);
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(ground);
        plimUnifiedTitlebarWindow(&window, PlimUnifiedTitlebarMode::unifiedHeader);
        window.show();
        QCoreApplication::processEvents();
        save(&window, prefix + QStringLiteral("window_unified_titlebar_header"));
    }
    // Version and logs, standalone and embedded.
    {
        PlimVersionAndLogsView view(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                    logger, PlimProductPalette::deepAmber, language, sampleReleases(), [] {});
        view.setReleaseLoader([](const QString&) { return QList<PlimReleaseLogRecord>(); });
        view.resize(760, 900);
        view.show();
        QCoreApplication::processEvents();
        save(&view, prefix + QStringLiteral("version_and_logs_sheet"));
        // Carries on with the same view instead of building a new one, so this picture shows the
        // state reached by changing the filter and copying in place.
        view.selectMinimumLevel(PlimLogLevel::warn);
        view.copyLogs();
        QCoreApplication::processEvents();
        save(&view, prefix + QStringLiteral("version_and_logs_warn_copied"));
    }
    {
        Stage stage(direction);
        auto* view = new PlimVersionAndLogsView(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                                logger, PlimProductPalette::deepAmber, language, {});
        view->setReleaseLoader([](const QString&) { return QList<PlimReleaseLogRecord>(); });
        stage.add(view);
        stage.resize(760, 620);
        stage.show();
        // The log is emptied after the view was built with entries in it, so reloadAll() has to
        // follow before the picture for the view to read it again.
        logger.clear();
        view->reloadAll();
        QCoreApplication::processEvents();
        save(&stage, prefix + QStringLiteral("version_and_logs_embedded_empty"));
        // Puts the sample entries back for the languages still to come.
        seedLog(logger);
    }
    // Feedback sheet: new, with attachments and an error, sending, receipt.
    {
        auto port = std::make_shared<FakePort>();
        // Installed before the sheet is created, so that its requests reach the fake. The local
        // pointer is declared ahead of the sheet and therefore keeps the port alive until the
        // sheet is gone, even after the shared one is reset below.
        PlimFeedbackPort::setShared(port);
        PlimFeedbackSheet sheet(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                PlimProductPalette::deepAmber, language, std::nullopt, [] {});
        sheet.resize(600, 860);
        sheet.show();
        QCoreApplication::processEvents();
        save(&sheet, prefix + QStringLiteral("feedback_sheet_new"));
        sheet.setKind(PlimFeedbackPort::Kind::bug);
        sheet.emailField()->setText(QStringLiteral("reader@example.org"));
        sheet.subjectField()->setText(tx("Images in a feed stay blank", "Bir kaynaktaki görseller boş kalıyor"));
        sheet.messageField()->setPlainText(tx("Since yesterday the images of one feed do not load.",
                                              "Dünden beri bir kaynağın görselleri yüklenmiyor."));
        sheet.pasteFromClipboard();
        sheet.pasteFromClipboard();
        // A path that cannot be read, to take the sheet through the failing case next to the two
        // pasted images.
        sheet.addScreenshotFiles({QStringLiteral("/nonexistent.png")});
        sheet.submitFeedback();
        QCoreApplication::processEvents();
        save(&sheet, prefix + QStringLiteral("feedback_sheet_sending"));
        // Answers the held submission with an error. The tag at its end shows whether the sheet
        // prints the message literally.
        port->pending(std::unexpected(PlimFeedbackPort::tooManyScreenshotsText(5) + QStringLiteral(" <img src=x>")));
        QCoreApplication::processEvents();
        save(&sheet, prefix + QStringLiteral("feedback_sheet_error"));
        // A second attempt after the error. It stores a new completion in the port, which the next
        // line answers with a receipt, so the order of submit and answer must be kept.
        sheet.submitFeedback();
        port->pending(PlimFeedbackPort::Receipt{QStringLiteral("PLIM-FB-7Q2K"), 2,
                                                tx("Thank you! Your feedback has been received.",
                                                   "Teşekkürler! Geri bildiriminiz bize ulaştı.")});
        QCoreApplication::processEvents();
        save(&sheet, prefix + QStringLiteral("feedback_sheet_receipt"));
        PlimFeedbackPort::setShared(nullptr);
    }
    // Menus in the language.
    {
        PlimAppMenuController::Options options;
        options.appName = QStringLiteral("Tavrel");
        options.language = [language] { return language; };
        options.settingsTitle = [language] {
            return plimText(QStringLiteral("Settings & OPML…"), QStringLiteral("Ayarlar & OPML…"), {}, language);
        };
        options.onOpenSettings = [] {};
        options.customMenus.append(PlimCustomMenu([tx] { return tx("View", "Görünüm"); },
            {PlimMenuElement::item([tx] { return tx("Open Studio", "Stüdyoyu Aç"); }, QStringLiteral("0"), [] {}),
             PlimMenuElement::divider(),
             PlimMenuElement::item([tx] { return tx("Refresh All Feeds", "Tüm Kaynakları Yenile"); }, QStringLiteral("r"), [] {}),
             PlimMenuElement::item([tx] { return tx("Play / Pause Read Aloud", "Sesli Okumayı Oynat / Duraklat"); }, QStringLiteral("p"), [] {},
                                   Qt::ControlModifier | Qt::AltModifier),
             PlimMenuElement::languageSubmenu([language] { return language; }, [](PlimLanguage) {})}));
        PlimAppMenuController controller(options);
        int index = 0;
        for (QMenu* menu : controller.topLevelMenus()) {
            // Menus have no stage to inherit from and nothing here sets a direction for the
            // application, so each gets it explicitly.
            menu->setLayoutDirection(direction);
            controller.menuNeedsUpdate(menu);
            // Unlike exec(), popup() returns at once, which lets the loop take the picture and
            // hide the menu before opening the next.
            menu->popup(QPoint(40, 40));
            QCoreApplication::processEvents();
            save(menu, prefix + QStringLiteral("menu_%1").arg(index++));
            menu->hide();
        }
    }

    PlimGalleryPage::renderAll(language, direction, prefix);
    renderCreditsAndSuite(language, direction, prefix);
}

} // namespace

// shoot() is local to this source file; this makes it available to pages in other files under the
// same terms, including that the component is deleted on return. The default size is given in the
// header and may not be repeated here.
void galleryShoot(QWidget* component, const QString& name, Qt::LayoutDirection direction, QSize size)
{
    shoot(component, name, direction, size);
}

// Runs during static initialization for static pages, before QApplication exists, so it only
// stores the callback and widgets have to wait until that is called. Registering an area twice
// keeps the later callback.
PlimGalleryPage::PlimGalleryPage(const char* area, Render render)
{
    galleryPages()[QString::fromLatin1(area)] = std::move(render);
}

void PlimGalleryPage::renderAll(PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix)
{
    for (const auto& [area, render] : galleryPages())
        render(language, direction, prefix);
}

int main(int argc, char** argv)
{
    // Qt picks the platform when QApplication is constructed, so this must come earlier. A
    // platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Points home, data and config at a temporary folder, so that what follows these variables
    // neither reads nor changes the user's own files. It is set before QApplication and declared
    // first, so it is removed last, after the logger writing into it has gone.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrel"));
    PlimSymbol::ensureIconTheme();
    // QApplication has already taken out the options it handles itself, so what remains is the
    // program name, the folder and the language codes.
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: plimkit-gallery <output folder> [languages...]\n");
        return 2;
    }
    g_out = args.at(1);
    QDir().mkpath(g_out);
    // With only a folder given, mid(2) yields an empty list and the defaults apply. Arabic among
    // them brings in the right-to-left layout.
    QStringList languages = args.mid(2);
    if (languages.isEmpty()) {
        languages = {QStringLiteral("en"), QStringLiteral("tr"), QStringLiteral("ar")};
    }

    PlimAppLogger logger(QStringLiteral("Tavrel"), home.path() + QStringLiteral("/logs"));
    seedLog(logger);

    // Language-independent pictures.
    for (PlimProductPalette palette : PlimProductPalettes::allCases()) {
        PlimGroundBackground ground(palette);
        ground.resize(640, 400);
        ground.show();
        save(&ground, QStringLiteral("ground_%1").arg(PlimProductPalettes::rawValue(palette)));
    }
    {
        Stage stage(Qt::LeftToRight);
        auto* grid = new QWidget;
        auto* g = new QGridLayout(grid);
        g->setSpacing(14);
        int i = 0;
        for (PlimAppIdentity identity : PlimAppIdentities::allCases()) {
            // Fills rows of 15: the emblem with index 17 goes to row 17 / 15 = 1, column 17 % 15 =
            // 2.
            g->addWidget(new PlimAppEmblem(identity, 48), i / 15, i % 15);
            ++i;
        }
        stage.add(grid);
        stage.adjustSize();
        stage.show();
        save(&stage, QStringLiteral("emblems_all_48pt"));
    }
    {
        Stage stage(Qt::LeftToRight);
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        for (qreal size : {16.0, 24.0, 28.0, 64.0, 128.0}) {
            // Bottom alignment puts marks from 16 to 128 on one edge, which makes the sizes easy
            // to compare.
            h->addWidget(new PlimBrandMark(size, PlimBrandMarkStyle::app(PlimAppIdentity::tavrel)), 0, Qt::AlignBottom);
        }
        for (qreal size : {16.0, 24.0, 64.0, 128.0}) {
            h->addWidget(new PlimBrandMark(size, PlimBrandMarkStyle::pemrinSuite()), 0, Qt::AlignBottom);
        }
        auto* tpl = new PlimAppEmblem(PlimAppIdentity::tavrel, 64, true);
        // Changes a copy of the emblem's palette and sets it back, so the other colour roles are
        // kept while WindowText takes the accent colour.
        QPalette p = tpl->palette();
        p.setColor(QPalette::WindowText, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
        tpl->setPalette(p);
        h->addWidget(tpl, 0, Qt::AlignBottom);
        stage.add(row);
        stage.adjustSize();
        stage.show();
        save(&stage, QStringLiteral("brand_marks_tavrel_suite_template"));
    }
    {
        Stage stage(Qt::LeftToRight);
        auto* grid = new QWidget;
        auto* g = new QGridLayout(grid);
        int i = 0;
        for (const QString& symbol : PlimSymbol::knownSymbols()) {
            // Same scheme with nine columns: index 20 lands in row 2, column 2.
            g->addWidget(new PlimSymbolView(symbol, 22, PlimGlassTokens::textPrimary()), i / 9, i % 9);
            ++i;
        }
        stage.add(grid);
        stage.adjustSize();
        stage.show();
        save(&stage, QStringLiteral("symbols_all"));
    }
    {
        PlimFloatingPanelController controller(QSize(360, 200), false);
        controller.show(true, std::nullopt, [] {
            auto* card = new Stage(Qt::LeftToRight);
            card->add(plimLabel(QStringLiteral("Quick capture"), plimFont(PlimTextStyle::headline), Qt::white));
            auto* field = new QLineEdit;
            field->setPlaceholderText(QStringLiteral("Paste a link…"));
            plimGlassInputField(field);
            card->add(field);
            // An alignment keeps the button at its own size on the right; without one it could be
            // stretched over the width of the column.
            card->add(new PlimPrimaryButton(QStringLiteral("Save")), Qt::AlignRight);
            return card;
        });
        QCoreApplication::processEvents();
        save(controller.panel(), QStringLiteral("floating_panel"));
    }

    for (const QString& code : std::as_const(languages)) {
        // A code that is not recognized is passed over, and the remaining languages are still
        // drawn.
        if (const auto language = PlimLanguage::fromRawValue(code)) {
            renderLanguage(*language, logger);
        }
    }
    std::printf("%d pictures in %s\n", g_count, qPrintable(g_out));
    return 0;
}
