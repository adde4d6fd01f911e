/*
 * Builds the settings sheet as a header with tab chips over a stack of three pages and ties its
 * controls to the view model. The handlers pass a user's choice to the view model, and
 * syncControls() brings the stored state back with the controls' signals blocked. Texts are
 * registered through text() as small update functions that retranslate() runs again after a
 * language change; the language picker, the voice list and the version view are built anew
 * instead. The constructor creates the pages before it picks a tab or syncs, since both steps use
 * controls on them.
 */
#include "ReadSettingsView.h"

#include "LumiformTheme.h"
#include "PlimAIUnifiedSettingsCard.h"
#include "PlimAppVersion.h"
#include "PlimGlassComponents.h"
#include "PlimLanguagePicker.h"
#include "PlimReleaseLog.h"
#include "PlimTypography.h"
#include "PlimVersionAndLogsView.h"
#include "ReadAIService.h"
#include "ReadStudioViewModel.h"
#include "SettingsTabChip.h"
#include "StudioFocusInSight.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>

#include <algorithm>
#include <cmath>

namespace {

// The highest slider position, not the number of speeds: positions 0 to 5 give six.
constexpr int speedSteps = 5; // 0.75 ... 2.0 in steps of 0.25
// In minutes, with 0 for manual refresh. The order is tied to intervalTexts in buildGeneralTab(),
// which is matched to these by index, and the loop there counts to 5, so a new choice needs a
// change in all three places.
constexpr qint64 intervalChoices[] = { 0, 5, 15, 30, 60 };

// A check box reads "&" as the mark of a keyboard mnemonic; the texts mean the character.
QString mnemonicFree(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

// Position 0 gives 0.75, position 3 gives 1.5 and position 5 gives 2.0. syncControls() does the
// reverse, so the 0.75 and 0.25 there must match these.
double speedAt(int position)
{
    return 0.75 + 0.25 * position;
}

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), PlimGlassTokens::borderSubtle()); }
};

QCheckBox* toggle(const QString& objectName, QWidget* parent)
{
    auto* box = new QCheckBox(parent);
    box->setObjectName(objectName);
    box->setFont(plimFont(PlimTextStyle::body));
    // Both text roles are set, so the label gets this colour whichever of the two the widget style
    // paints it with.
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, PlimGlassTokens::textPrimary());
    palette.setColor(QPalette::ButtonText, PlimGlassTokens::textPrimary());
    box->setPalette(palette);
    return box;
}

} // namespace

// The view model is held by reference and must outlive this view.
ReadSettingsView::ReadSettingsView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReadSettingsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Kept as a member because sizeHint() needs the header's width later.
    auto* header = m_header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(12);
    row->addWidget(new PlimBrandMark(22, PlimBrandMarkStyle::currentApp(), header));
    QLabel* title = label("Tavrel Settings", "Tavrel Ayarları", plimFont(16, QFont::Bold), header);
    title->setObjectName(QStringLiteral("settingsTitle"));
    row->addWidget(title);
    row->addStretch(1);
    auto* chips = new SettingsTabStrip(header);
    chips->setObjectName(QStringLiteral("settingsTabs"));
    // The name goes into the object name and stays the same in both languages. Name and symbol are
    // read as Latin-1, while the two titles pass through text(), which reads UTF-8, as the Turkish
    // letters need.
    const struct {
        Tab tab;
        const char* name;
        const char* symbol;
        const char* en;
        const char* tr;
    } tabs[] = {
        { Tab::generalFeeds, "generalFeeds", "gearshape.fill", "General & Feeds", "Genel & Beslemeler" },
        { Tab::aiAndAudio, "aiAndAudio", "sparkles", "AI & Audio", "AI & Ses" },
        { Tab::versionLogs, "versionLogs", "doc.text.magnifyingglass", "Version & Logs", "Sürüm & Loglar" },
    };
    for (const auto& entry : tabs) {
        auto* chip = new SettingsTabChip(entry.tab, QString::fromLatin1(entry.symbol), accent, chips);
        chip->setObjectName(QStringLiteral("tabChip_") + QString::fromLatin1(entry.name));
        text([chip](const QString& value) { chip->setLabel(value); }, entry.en, entry.tr);
        // The tab is copied into the handler, since the table and its loop variable are gone when
        // a chip is clicked.
        connect(chip, &QAbstractButton::clicked, this, [this, tab = entry.tab] { setActiveTab(tab); });
        m_chips << chip;
        chips->addChip(chip);
    }
    row->addWidget(chips);
    row->addStretch(1);
    auto* close = new PlimSymbolButton(QStringLiteral("xmark.circle.fill"), 18, PlimGlassTokens::textSecondary(),
                                       QString(), header);
    close->setObjectName(QStringLiteral("closeSettingsButton"));
    // The button shows a symbol and no words, so its name goes to screen readers and into the
    // tooltip.
    text([close](const QString& value) {
        close->setAccessibleName(value);
        close->setToolTip(plimToolTip(value));
    }, "Close", "Kapat");
    connect(close, &QAbstractButton::clicked, this, &ReadSettingsView::dismiss);
    row->addWidget(close);
    column->addWidget(header);
    column->addWidget(new Divider(this));

    m_pages = new QStackedWidget(this);
    // The order of the pages matters: setActiveTab() shows the first two by the indexes 0 and 1.
    // The third is an empty frame that showVersionTab() fills when it is needed.
    m_pages->addWidget(buildGeneralTab());
    m_pages->addWidget(buildAIAndAudioTab());
    m_versionPage = new QWidget(m_pages);
    m_versionPage->setObjectName(QStringLiteral("versionLogsPage"));
    auto* versionLayout = new QVBoxLayout(m_versionPage);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_versionPage);
    column->addWidget(m_pages, 1);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits Escape to the times when this view or one of its children has the focus, so the key
    // keeps its meaning elsewhere in the window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &ReadSettingsView::dismiss);
    // A control given the focus on any page (Tab, a click, a shortcut) is scrolled whole
    // into its page's sight.
    new StudioFocusInSight(this);

    ReadStudioViewModel* vm = &m_viewModel;
    // Launch at login is read from the view model itself and not from the settings, so it has a
    // signal of its own leading to the same sync.
    connect(vm, &ReadStudioViewModel::settingsChanged, this, &ReadSettingsView::syncControls);
    connect(vm, &ReadStudioViewModel::launchAtLoginChanged, this, &ReadSettingsView::syncControls);
    connect(vm, &ReadStudioViewModel::languageChanged, this, &ReadSettingsView::retranslate);

    setActiveTab(Tab::generalFeeds);
    syncControls();
}

ReadSettingsView::~ReadSettingsView() = default;

// Starts from 740 by 560 and grows if the content or the header asks for more, so that longer tab
// titles still fit. With a header that wants 790 and a smaller minimum size, the result is 790 by
// 560.
QSize ReadSettingsView::sizeHint() const
{
    QSize size = QSize(740, 560).expandedTo(minimumSizeHint());
    size.setWidth(std::max(size.width(), m_header->sizeHint().width()));
    return size;
}

// Applies the text at once in the current language and keeps the function for retranslate().
// Entries are not removed from m_retranslators, so a widget used in apply must live as long as
// this view; one that gets replaced would leave a dangling pointer behind.
void ReadSettingsView::text(const std::function<void(const QString&)>& apply, const char* en, const char* tr)
{
    const QString english = QString::fromUtf8(en);
    const QString turkish = QString::fromUtf8(tr);
    auto update = [this, apply, english, turkish] { apply(m_viewModel.t(english, turkish)); };
    update();
    m_retranslators << update;
}

QLabel* ReadSettingsView::label(const char* en, const char* tr, const QFont& font, QWidget* parent)
{
    QLabel* result = plimLabel(QString(), font, PlimGlassTokens::textPrimary(), parent);
    text([result](const QString& value) { result->setText(value); }, en, tr);
    return result;
}

// Symbol and title share the accent colour. The title takes the spare width, which keeps the pair
// at the leading edge of the card.
QWidget* ReadSettingsView::cardHeader(const QString& symbol, const char* en, const char* tr, QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new PlimSymbolView(symbol, 14, m_accent, header));
    QLabel* title = label(en, tr, plimFont(PlimTextStyle::headline), header);
    plimMakePlainLabel(title, m_accent);
    row->addWidget(title, 1);
    return header;
}

// The content widget is filled without a parent and handed to the scroll area at the end. The
// controls it creates are stored in members, which syncControls() expects to find set.
QWidget* ReadSettingsView::buildGeneralTab()
{
    auto* scroll = new PlimVerticalScrollArea(m_pages);
    scroll->setObjectName(QStringLiteral("generalFeedsPage"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    // Feed sync and OPML.
    auto* feedCard = new PlimGlassCard(16, 14, content);
    QVBoxLayout* feed = feedCard->contentLayout();
    feed->setSpacing(12);
    feed->addWidget(cardHeader(QStringLiteral("dot.radiowaves.up.forward"), "Feed Sync & OPML 2.0",
                               "Besleme Eşitleme & OPML 2.0", feedCard));
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(label(ReadSettingsWords::refreshInterval, plimFont(PlimTextStyle::callout), feedCard));
    intervalRow->addStretch(1);
    m_interval = new PlimGlassComboBox(feedCard);
    m_interval->setObjectName(QStringLiteral("refreshIntervalPicker"));
    m_interval->setFixedWidth(170);
    // The minutes are stored as item data, so the handler and syncControls() work with numbers
    // while the visible texts can change with the language.
    for (qint64 minutes : intervalChoices)
        m_interval->addItem(QString(), minutes);
    const char* intervalTexts[][2] = { { "Manual Only", "Yalnızca Manuel" }, { "Every 5 min", "Her 5 dk" },
                                       { "Every 15 min", "Her 15 dk" }, { "Every 30 min", "Her 30 dk" },
                                       { "Every 60 min", "Her 60 dk" } };
    // Replaces the text of an existing item, so a language change leaves the selection and the
    // item data alone. Item 2 carries 15 and gets "Every 15 min".
    for (int i = 0; i < 5; ++i)
        text([this, i](const QString& value) { m_interval->setItemText(i, value); }, intervalTexts[i][0], intervalTexts[i][1]);
    intervalRow->addWidget(m_interval);
    feed->addLayout(intervalRow);
    // activated comes from a choice by the user and not from setCurrentIndex(), so syncControls()
    // cannot set off this handler.
    connect(m_interval, &QComboBox::activated, this, [this](int index) {
        const qint64 minutes = m_interval->itemData(index).toLongLong();
        // Choosing the interval already set restarts nothing.
        if (minutes != m_viewModel.settings().refreshIntervalMinutes)
            m_viewModel.updateSettings([minutes](ReadAppSettings& s) { s.refreshIntervalMinutes = minutes; });
    });

    m_starterFeeds = toggle(QStringLiteral("starterFeedsToggle"), feedCard);
    text([this](const QString& v) { m_starterFeeds->setText(mnemonicFree(v)); }, ReadSettingsWords::starterFeeds);
    // Unlike activated on the combo boxes, toggled is also sent when code changes the box, which
    // is why syncControls() blocks the signals of the check boxes.
    connect(m_starterFeeds, &QCheckBox::toggled, this, [this](bool on) { m_viewModel.setStarterFeedsEnabled(on); });
    feed->addWidget(m_starterFeeds);
    m_markReadOnOpen = toggle(QStringLiteral("markReadOnOpenToggle"), feedCard);
    text([this](const QString& v) { m_markReadOnOpen->setText(mnemonicFree(v)); }, ReadSettingsWords::markReadOnOpen);
    connect(m_markReadOnOpen, &QCheckBox::toggled, this,
            [this](bool on) { m_viewModel.updateSettings([on](ReadAppSettings& s) { s.markReadOnOpen = on; }); });
    feed->addWidget(m_markReadOnOpen);
    feed->addWidget(new Divider(feedCard));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // Makes one button of the row. The action is a pointer to a view model method without
    // arguments, which lets a single handler serve the three buttons.
    const auto button = [&](const char* name, const char* symbol, const char* en, const char* tr,
                            void (ReadStudioViewModel::*action)()) {
        auto* b = new PlimGlassButton(QString(), false, feedCard);
        b->setObjectName(QString::fromLatin1(name));
        b->setSymbol(QString::fromLatin1(symbol));
        // The width wanted depends on the words, so the layout is told to measure the button again
        // after each change of language.
        text([b](const QString& v) {
            b->setText(v);
            b->updateGeometry();
        }, en, tr);
        // The view model by its address, not through `this`: GCC keeps a `this` named in a
        // lambda nested in a [&] lambda as a reference to the constructor's frame, which is
        // gone by the time the button is clicked.
        ReadStudioViewModel* viewModel = &m_viewModel;
        connect(b, &QAbstractButton::clicked, this, [viewModel, action] { (viewModel->*action)(); });
        return b;
    };
    buttons->addWidget(button("importOPMLButton", "square.and.arrow.down", "Import OPML 2.0…", "OPML 2.0 İçe Aktar…",
                              &ReadStudioViewModel::importOPMLPanel));
    buttons->addWidget(button("exportOPMLButton", "square.and.arrow.up", "Export OPML 2.0…", "OPML 2.0 Dışa Aktar…",
                              &ReadStudioViewModel::exportOPMLPanel));
    buttons->addStretch(1);
    buttons->addWidget(button("exportHighlightsButton", "highlighter", "Export All Highlights (.md)",
                              "Tüm Vurguları Aktar (.md)", &ReadStudioViewModel::exportFullNotebookMarkdown));
    feed->addLayout(buttons);
    column->addWidget(feedCard);

    // Language and desktop behaviour.
    auto* desktopCard = new PlimGlassCard(16, 14, content);
    QVBoxLayout* desktop = desktopCard->contentLayout();
    desktop->setSpacing(12);
    desktop->addWidget(cardHeader(QStringLiteral("globe"), "Language & Desktop Behavior", "Dil & Masaüstü Davranışı",
                                  desktopCard));
    m_languageRow = new QHBoxLayout;
    m_languageRow->addWidget(label(ReadSettingsWords::interfaceLanguage, plimFont(PlimTextStyle::body), desktopCard));
    m_languageRow->addStretch(1);
    desktop->addLayout(m_languageRow);
    // The row needs its label and stretch by now, because the picker is appended at the end of it.
    rebuildLanguagePicker();
    m_startInTray = toggle(QStringLiteral("startInMenuBarOnlyToggle"), desktopCard);
    text([this](const QString& v) { m_startInTray->setText(mnemonicFree(v)); }, ReadSettingsWords::startInTrayOnly);
    connect(m_startInTray, &QCheckBox::toggled, this,
            [this](bool on) { m_viewModel.updateSettings([on](ReadAppSettings& s) { s.startInMenuBarOnly = on; }); });
    desktop->addWidget(m_startInTray);
    m_hideFromTaskbar = toggle(QStringLiteral("hideDockIconToggle"), desktopCard);
    text([this](const QString& v) { m_hideFromTaskbar->setText(mnemonicFree(v)); }, ReadSettingsWords::hideFromTaskbar);
    connect(m_hideFromTaskbar, &QCheckBox::toggled, this, [this](bool on) { m_viewModel.setHideDockIcon(on); });
    desktop->addWidget(m_hideFromTaskbar);
    m_launchAtLogin = toggle(QStringLiteral("launchAtLoginToggle"), desktopCard);
    text([this](const QString& v) { m_launchAtLogin->setText(mnemonicFree(v)); }, ReadSettingsWords::launchAtLogin);
    // Unlike the other toggles, this one syncs by hand. syncControls() sets the box with its
    // signals blocked, so undoing a refused change does not call this handler again.
    connect(m_launchAtLogin, &QCheckBox::toggled, this, [this](bool on) {
        m_viewModel.setLaunchAtLogin(on);
        // A refused change leaves launchAtLogin as it was (no signal): show the real state.
        syncControls();
    });
    desktop->addWidget(m_launchAtLogin);
    column->addWidget(desktopCard);
    column->addStretch(1);
    scroll->setContent(content);
    return scroll;
}

QWidget* ReadSettingsView::buildAIAndAudioTab()
{
    auto* scroll = new PlimVerticalScrollArea(m_pages);
    scroll->setObjectName(QStringLiteral("aiAndAudioPage"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    // The slot stays in the page as an empty widget when either of the two stores is missing and
    // no card is made.
    m_aiSlot = new QWidget(content);
    m_aiSlot->setObjectName(QStringLiteral("aiSettingsCardSlot"));
    auto* slotLayout = new QVBoxLayout(m_aiSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_aiSlot);
    // The kit's AI settings over the application's account and model catalog: every choice
    // replaces the AI configuration in the settings; a change made elsewhere is shown.
    if (m_viewModel.creditsStore() && m_viewModel.catalogStore()) {
        // Both stores are dereferenced here, which the test above allows by checking them for
        // null. The card starts with the stored configuration, so it needs no first sync.
        auto* card = new PlimAIUnifiedSettingsCard(m_viewModel.settings().aiConfig,
                                                   QString::fromLatin1(ReadAIService::keychainService), std::nullopt,
                                                   m_accent, *m_viewModel.creditsStore(), *m_viewModel.catalogStore(),
                                                   m_aiSlot);
        card->setObjectName(QStringLiteral("aiSettingsCard"));
        slotLayout->addWidget(card);
        // The inner lambda holds config by reference, so it relies on updateSettings() running it
        // before the call returns.
        connect(card, &PlimAIUnifiedSettingsCard::configChanged, this, [this](const PlimAIConfig& config) {
            m_viewModel.updateSettings([&](ReadAppSettings& settings) { settings.aiConfig = config; });
        });
        // The comparison ends the round trip: when the card's own change comes back as
        // settingsChanged, both sides are equal and the card is not reset under the user's hands.
        // With the card as context, the connection goes away together with it.
        connect(&m_viewModel, &ReadStudioViewModel::settingsChanged, card, [this, card] {
            if (!(card->config() == m_viewModel.settings().aiConfig))
                card->setConfig(m_viewModel.settings().aiConfig);
        });
    }

    auto* audioCard = new PlimGlassCard(16, 14, content);
    QVBoxLayout* audio = audioCard->contentLayout();
    audio->setSpacing(12);
    audio->addWidget(cardHeader(QStringLiteral("speaker.wave.2.fill"), "Audio Read-Aloud (eSpeak NG)",
                                "Sesli Okuma (eSpeak NG)", audioCard));
    auto* voiceRow = new QHBoxLayout;
    voiceRow->addWidget(label(ReadSettingsWords::preferredVoice, plimFont(PlimTextStyle::body), audioCard));
    voiceRow->addStretch(1);
    m_voice = new PlimGlassComboBox(audioCard);
    m_voice->setObjectName(QStringLiteral("voicePicker"));
    m_voice->setFixedWidth(260);
    voiceRow->addWidget(m_voice);
    audio->addLayout(voiceRow);
    connect(m_voice, &QComboBox::activated, this, [this](int index) {
        const QString id = m_voice->itemData(index).toString();
        // The automatic entry stores no voice at all, not an empty one.
        m_viewModel.setSpeechVoice(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });

    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(label(ReadSettingsWords::speechSpeed, plimFont(PlimTextStyle::body), audioCard));
    speedRow->addStretch(1);
    m_speed = new QSlider(Qt::Horizontal, audioCard);
    m_speed->setObjectName(QStringLiteral("speechRateSlider"));
    // Set before valueChanged is connected further down, so preparing the slider does not reach
    // setSpeechRate().
    m_speed->setRange(0, speedSteps);
    m_speed->setSingleStep(1);
    m_speed->setPageStep(1);
    m_speed->setFixedWidth(180);
    speedRow->addWidget(m_speed);
    m_speedValue = plimLabel(QString(), plimFont(PlimTextStyle::caption, QFont::Bold, true),
                             PlimGlassTokens::textPrimary(), audioCard);
    m_speedValue->setObjectName(QStringLiteral("speechRateValue"));
    // A fixed width keeps the slider in place while the text changes between lengths such as "1×"
    // and "1.25×".
    m_speedValue->setFixedWidth(44);
    m_speedValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    speedRow->addWidget(m_speedValue);
    audio->addLayout(speedRow);
    // Every step reached is applied at once, also while dragging.
    connect(m_speed, &QSlider::valueChanged, this, [this](int position) { m_viewModel.setSpeechRate(speedAt(position)); });
    column->addWidget(audioCard);
    column->addStretch(1);
    // A first fill, so that the box has its entries when syncControls() looks up the stored voice;
    // setActiveTab() fills it again when the tab is opened.
    fillVoices();
    scroll->setContent(content);
    return scroll;
}

// Rebuilds the list from the voices the speech service reports now and selects the stored one
// again. The automatic entry comes first, which makes index 0 the fallback here and in
// syncControls().
void ReadSettingsView::fillVoices()
{
    // clear() and the first addItem() both move the current index; the blocker keeps these passing
    // states from being signalled.
    const QSignalBlocker block(m_voice);
    m_voice->clear();
    m_voice->addItem(m_viewModel.t(QStringLiteral("Auto Detect (TR / EN)"), QStringLiteral("Otomatik Algıla (TR / EN)")),
                     QString());
    for (const SpeechVoiceOption& option : m_viewModel.speech().availableVoices())
        m_voice->addItem(option.displayName(), option.id);
    const QString chosen = m_viewModel.settings().preferredVoiceIdentifier.value_or(QString());
    const int index = m_voice->findData(chosen);
    // A stored voice that is not in the list shows as the automatic entry, but the setting is left
    // as it is, so the voice is selected again once it is back in the list.
    m_voice->setCurrentIndex(index >= 0 ? index : 0);
}

// Runs once while the page is built and again from retranslate(), each time with the language of
// the moment.
void ReadSettingsView::rebuildLanguagePicker()
{
    if (m_languagePicker) {
        // deleteLater() leaves the old picker alive until control returns to the event loop, so it
        // is hidden first. A hidden widget takes no room in the layout, and the new one appears in
        // its place instead of beside it.
        m_languagePicker->hide();
        m_languagePicker->deleteLater();
    }
    // The language is applied from the event loop, when this view may already be gone. The
    // QPointer turns null in that case, and the inner test then skips the call.
    QPointer<ReadSettingsView> self(this);
    m_languagePicker = new PlimLanguagePicker(m_viewModel.language(), false, [self](PlimLanguage language) {
        // Applied after the picker's own handling: the language change rebuilds the picker.
        QMetaObject::invokeMethod(
            self, [self, language] { if (self) self->m_viewModel.setLanguage(language); }, Qt::QueuedConnection);
    });
    m_languagePicker->setObjectName(QStringLiteral("languagePicker"));
    m_languageRow->addWidget(m_languagePicker);
}

// Copies the stored state into the controls of the two fixed pages. The signals of each control
// are blocked while it is set, otherwise showing a value could write it back.
void ReadSettingsView::syncControls()
{
    const ReadAppSettings& settings = m_viewModel.settings();
    {
        const QSignalBlocker block(m_interval);
        // A stored interval that is not among the choices, such as 45, is not found and gives -1.
        // The box then shows no selection, and the setting stays untouched.
        const int index = m_interval->findData(settings.refreshIntervalMinutes);
        m_interval->setCurrentIndex(index);
    }
    const auto check = [](QCheckBox* box, bool on) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    };
    check(m_starterFeeds, settings.starterFeedsEnabled);
    check(m_markReadOnOpen, settings.markReadOnOpen);
    check(m_startInTray, settings.startInMenuBarOnly);
    check(m_hideFromTaskbar, settings.hideDockIcon);
    check(m_launchAtLogin, m_viewModel.launchAtLogin());
    {
        // The slider sits on the nearest step; the text shows the stored value exactly.
        const QSignalBlocker block(m_speed);
        // A stored rate of 1.3 gives 0.55 / 0.25 = 2.2 and so position 2, which stands for 1.25.
        // Unblocked, the slider would store that 1.25 over the 1.3. Results outside 0 to 5 are
        // held at the nearest end by the slider's range.
        m_speed->setValue(int(std::lround((settings.speechRate - 0.75) / 0.25)));
    }
    m_speedValue->setText(speedText(settings.speechRate));
    const int voice = m_voice->findData(settings.preferredVoiceIdentifier.value_or(QString()));
    // This blocker lasts to the end of the function, so it needs no block of its own as the ones
    // above do.
    const QSignalBlocker block(m_voice);
    m_voice->setCurrentIndex(voice >= 0 ? voice : 0);
}

// Formats with two decimals and drops what is not needed: 1.25 stays "1.25×", 1.50 becomes "1.5×"
// and 2.00 becomes "2×".
QString ReadSettingsView::speedText(double rate)
{
    QString number = QString::number(rate, 'f', 2);
    // The loop stops at the decimal point at the latest, so zeros before it survive: "10.00"
    // shrinks to "10." and then to "10".
    while (number.endsWith(u'0'))
        number.chop(1);
    if (number.endsWith(u'.'))
        number.chop(1);
    return number + QStringLiteral("×");
}

// The one place that switches tabs; the constructor and the chips both come through here, which
// keeps m_activeTab, the checked chip and the visible page in agreement.
void ReadSettingsView::setActiveTab(Tab tab)
{
    m_activeTab = tab;
    // Every chip is set, including the one just clicked, so a second click on the active chip
    // leaves it checked. setChecked() does not send clicked, so this does not call itself again.
    for (SettingsTabChip* chip : std::as_const(m_chips))
        chip->setChecked(chip->tab() == tab);
    switch (tab) {
    case Tab::generalFeeds: m_pages->setCurrentIndex(0); break;
    case Tab::aiAndAudio:
        fillVoices(); // the voices are read each time the tab is shown
        m_pages->setCurrentIndex(1);
        break;
    case Tab::versionLogs: showVersionTab(); break;
    }
}

// Replaces the view in m_versionPage, so it can be called while the tab is already open, as
// retranslate() does.
void ReadSettingsView::showVersionTab()
{
    // Built anew each time the tab is shown, in the language of the moment.
    delete m_versionView;
    PlimReleaseLogRecord first;
    first.app = QStringLiteral("Tavrel");
    first.toVersion = QStringLiteral("1.0.0");
    first.toBuild = 100;
    first.bumpKind = QStringLiteral("major");
    first.section = QStringLiteral("Added");
    // Assigned right after the old view is deleted, so m_versionView does not keep pointing at a
    // destroyed widget once this returns.
    m_versionView = new PlimVersionAndLogsView(QStringLiteral("Tavrel"), PlimAppVersion::current(), m_viewModel.logger(),
                                               PlimProductPalette::deepAmber, m_viewModel.language(), { first }, {},
                                               m_versionPage);
    m_versionView->setObjectName(QStringLiteral("versionAndLogsView"));
    m_versionPage->layout()->addWidget(m_versionView);
    // Comes last, so that the page is already filled when the stack turns to it.
    m_pages->setCurrentWidget(m_versionPage);
}

// The registered texts are run again in place. The picker and the voice list take their words when
// they are built, so they are made again.
void ReadSettingsView::retranslate()
{
    for (const auto& update : std::as_const(m_retranslators))
        update();
    rebuildLanguagePicker();
    fillVoices();
    // Needed just while the tab is open, since opening it later builds the view in the new
    // language anyway.
    if (m_activeTab == Tab::versionLogs)
        showVersionTab();
}

// Shared by the close button and Escape. It only tells the view model that the sheet should go;
// the view does not hide or delete itself here.
void ReadSettingsView::dismiss()
{
    m_viewModel.setShowSettingsSheet(false);
}

// Fills the whole area and not just the part to be redrawn, with the layout direction passed on to
// the background. Child widgets are painted on top of it.
void ReadSettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PlimGroundBackground::paint(painter, QRectF(rect()), PlimProductPalette::deepAmber, layoutDirection());
}
