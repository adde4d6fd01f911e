#include "MenuBarReadPopoverView.h"

#include "LumiformTheme.h"
#include "MenuBarWidgets.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimTextFit.h"
#include "PlimTextUtils.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString symbolForKind(ReadingSourceKind kind)
{
    switch (kind) {
    case ReadingSourceKind::rssFeed: return QStringLiteral("dot.radiowaves.up.forward");
    case ReadingSourceKind::webArticle: return QStringLiteral("globe");
    case ReadingSourceKind::epubBook: return QStringLiteral("book.closed.fill");
    case ReadingSourceKind::cbzComic: return QStringLiteral("photo.stack.fill");
    }
    return QStringLiteral("globe");
}

// A button covering the whole resume card; its labels let clicks through to it.
class ResumeCardButton : public QAbstractButton {
public:
    explicit ResumeCardButton(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(100, 60); }
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QColor fill = PlimGlassTokens::textPrimary();
        fill.setAlphaF(isDown() ? 0.10 : 0.06);
        PlimSquircle::fill(p, QRectF(rect()), 10, fill);
        if (hasFocus())
            PlimSquircle::innerBorder(p, QRectF(rect()), 10, PlimGlassTokens::borderStrong(), 1.5);
    }
};

// The read-aloud card's background.
class AudioCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QColor fill = PlimGlassTokens::textPrimary();
        fill.setAlphaF(0.05);
        PlimSquircle::fill(p, QRectF(rect()), 9, fill);
    }
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), PlimGlassTokens::borderSubtle());
    }
};

QLabel* label(const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* result = plimLabel(QString(), font, color, parent);
    result->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a label would take the button's text role; it keeps its own colour.
    result->setForegroundRole(QPalette::WindowText);
    return result;
}

} // namespace

QString MenuBarPopoverState::formatRate(double rate)
{
    if (!std::isfinite(rate))
        rate = 1.0;
    QString text = QString::number(rate, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + QStringLiteral("×");
}

MenuBarPopoverState MenuBarPopoverState::from(const ReadStudioViewModel& viewModel)
{
    MenuBarPopoverState s;
    const auto t = [&viewModel](const char* en, const char* tr) {
        return viewModel.t(QString::fromUtf8(en), QString::fromUtf8(tr));
    };
    s.unreadCount = viewModel.unreadTotalCount();
    s.unreadIsZero = s.unreadCount < 1;
    s.unreadText = QString::number(s.unreadCount) + t(" unread", " okunmamış");
    s.isArchiving = viewModel.isArchivingURL();
    s.saveTitle = t("Save URL from Clipboard", "Panodaki URL'yi Çevrimdışı Kaydet");
    s.isSyncing = viewModel.isSyncingFeeds();
    s.syncTitle = s.isSyncing ? t("Syncing…", "Yenileniyor…") : t("Sync Feeds", "Yenile");

    if (const auto item = viewModel.lastReadItem()) {
        s.hasResume = true;
        s.resumeCaption = t("Resume Last Read", "Son Okunana Devam Et");
        s.resumeSymbol = symbolForKind(item->kind);
        s.resumeTitle = item->title;
        s.resumeMeta = item->sourceName + QStringLiteral(" · ") + item->formattedReadingTime(viewModel.language());
        const double progress = std::isfinite(item->readingProgress) ? item->readingProgress : 0.0;
        if (progress > 0) {
            s.resumeProgress = std::min(progress, 1.0);
            s.resumePercent = static_cast<int>(std::lround(s.resumeProgress * 100));
        }
    }

    const StudioSpeechPort& speech = viewModel.speech();
    s.isSpeaking = speech.isSpeaking();
    s.isPaused = speech.isPaused();
    s.speakingActive = s.isSpeaking && !s.isPaused;
    s.audioTitle = t("Audio Read-Aloud", "Sesli Okuma");
    QString spokenTitle;
    double progress = 0;
    if (QObject* service = const_cast<StudioSpeechPort&>(speech).observable()) {
        spokenTitle = service->property("currentTitle").toString();
        progress = service->property("progress").toDouble();
    } else if (const auto id = speech.currentItemID()) {
        for (const ReadingItem& item : viewModel.items())
            if (item.id == *id)
                spokenTitle = item.title;
    }
    if (s.isSpeaking)
        s.audioLine = spokenTitle.isEmpty() ? t("Playing…", "Oynatılıyor…") : spokenTitle;
    else
        s.audioLine = t("Ready · ", "Hazır · ") + formatRate(viewModel.settings().speechRate);
    s.audioSymbol = s.speakingActive ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.wave.1");
    s.playSymbol = (!s.isSpeaking || s.isPaused) ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
    s.showStop = s.isSpeaking || s.isPaused;
    s.audioProgress = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    s.openTitle = t("Open Studio", "Stüdyoyu Aç");
    s.quitTitle = t("Quit", "Çıkış");
    return s;
}

MenuBarReadPopoverView::MenuBarReadPopoverView(ReadStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                                               const QColor& accent, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_onOpenStudio(std::move(onOpenStudio)), m_accent(accent)
{
    onQuit = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
    setObjectName(QStringLiteral("menuBarPopover"));
    setFixedWidth(panelWidth);
    build();
    // Redraws are gathered: a burst of changes (a sync merging many items) paints once.
    const auto queue = [this] {
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            refresh();
        });
    };
    for (auto signal : { &ReadStudioViewModel::languageChanged, &ReadStudioViewModel::itemsChanged,
                         &ReadStudioViewModel::isArchivingURLChanged, &ReadStudioViewModel::isSyncingFeedsChanged,
                         &ReadStudioViewModel::speechStateChanged, &ReadStudioViewModel::settingsChanged,
                         &ReadStudioViewModel::selectedItemIDChanged, &ReadStudioViewModel::isLoadedChanged })
        connect(&m_viewModel, signal, this, queue);
    refresh();
}

void MenuBarReadPopoverView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->setSizeConstraint(QLayout::SetNoConstraint);

    // Header: mark, title, unread badge.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new PlimBrandMark(18, PlimBrandMarkStyle::app(PlimAppIdentity::tavrel), this));
    header->addWidget(plimLabel(QStringLiteral("Tavrel"), plimFont(13.5, QFont::Bold), PlimGlassTokens::textPrimary(), this));
    header->addStretch(1);
    m_dot = new MenuBarDot(7, this);
    header->addWidget(m_dot);
    header->addSpacing(-3);
    m_unread = label(plimFont(11, QFont::DemiBold, false, true), PlimGlassTokens::textSecondary(), this);
    m_unread->setObjectName(QStringLiteral("popoverUnread"));
    header->addWidget(m_unread);
    column->addLayout(header);

    // Save the address on the clipboard.
    m_save = new MenuBarPopoverButton(MenuBarPopoverButton::Look::prominent, m_accent, this);
    m_save->setObjectName(QStringLiteral("popoverSave"));
    m_save->setControlHeight(34);
    m_save->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_save->setSymbolSize(15);
    m_save->setFont(plimFont(12.5, QFont::DemiBold));
    m_save->setSymbol(QStringLiteral("link.badge.plus"));
    m_save->setHint(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V).toString(QKeySequence::NativeText));
    connect(m_save, &QAbstractButton::clicked, this, [this] { m_viewModel.saveURLFromClipboard(); });
    column->addWidget(m_save);

    // Resume card.
    m_resume = new ResumeCardButton(this);
    m_resume->setObjectName(QStringLiteral("popoverResume"));
    auto* card = new QVBoxLayout(m_resume);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(5);
    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    m_resumeSymbol = new MenuBarSymbolView(11, m_resume);
    m_resumeSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    top->addWidget(m_resumeSymbol);
    m_resumeCaption = label(plimFont(PlimTextStyle::caption2, QFont::DemiBold), m_accent, m_resume);
    top->addWidget(m_resumeCaption);
    top->addStretch(1);
    m_resumePercent = label(plimFont(10, QFont::Bold, true), PlimGlassTokens::textSecondary(), m_resume);
    m_resumePercent->setObjectName(QStringLiteral("popoverResumePercent"));
    top->addWidget(m_resumePercent);
    card->addLayout(top);
    m_resumeTitle = label(plimFont(12.5, QFont::DemiBold), PlimGlassTokens::textPrimary(), m_resume);
    m_resumeTitle->setObjectName(QStringLiteral("popoverResumeTitle"));
    m_resumeTitle->setWordWrap(true);
    card->addWidget(m_resumeTitle);
    m_resumeMeta = label(plimFont(PlimTextStyle::caption2), PlimGlassTokens::textSecondary(), m_resume);
    card->addWidget(m_resumeMeta);
    m_resumeBar = new MenuBarProgressBar(m_accent, m_resume);
    card->addWidget(m_resumeBar);
    connect(m_resume, &QAbstractButton::clicked, this, [this] { m_viewModel.resumeLastRead(); });
    column->addWidget(m_resume);

    // Read-aloud card.
    auto* audio = new AudioCard(this);
    audio->setObjectName(QStringLiteral("popoverAudio"));
    auto* audioColumn = new QVBoxLayout(audio);
    audioColumn->setContentsMargins(9, 9, 9, 9);
    audioColumn->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_audioIcon = new MenuBarSymbolView(16, audio);
    row->addWidget(m_audioIcon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_audioTitle = label(plimFont(PlimTextStyle::caption, QFont::DemiBold), PlimGlassTokens::textPrimary(), audio);
    texts->addWidget(m_audioTitle);
    m_audioLine = label(plimFont(PlimTextStyle::caption2), PlimGlassTokens::textSecondary(), audio);
    m_audioLine->setObjectName(QStringLiteral("popoverAudioLine"));
    m_audioLine->setFixedWidth(190);
    texts->addWidget(m_audioLine);
    row->addLayout(texts, 1);
    m_play = new MenuBarPopoverButton(MenuBarPopoverButton::Look::bordered, m_accent, audio);
    m_play->setObjectName(QStringLiteral("popoverPlay"));
    m_play->setFixedSize(30, 24);
    m_play->setSymbolSize(11);
    connect(m_play, &QAbstractButton::clicked, this, &MenuBarReadPopoverView::togglePlayPause);
    row->addWidget(m_play);
    m_stop = new MenuBarPopoverButton(MenuBarPopoverButton::Look::bordered, m_accent, audio);
    m_stop->setObjectName(QStringLiteral("popoverStop"));
    m_stop->setFixedSize(28, 24);
    m_stop->setSymbolSize(11);
    m_stop->setSymbol(QStringLiteral("stop.fill"));
    connect(m_stop, &QAbstractButton::clicked, this, [this] { m_viewModel.speech().stop(); });
    row->addWidget(m_stop);
    audioColumn->addLayout(row);
    m_audioBar = new MenuBarProgressBar(m_accent, audio);
    m_audioBar->setObjectName(QStringLiteral("popoverAudioProgress"));
    audioColumn->addWidget(m_audioBar);
    column->addWidget(audio);

    column->addWidget(new Divider(this));

    // Sync, open, quit.
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    m_sync = new MenuBarPopoverButton(MenuBarPopoverButton::Look::plain, m_accent, this);
    m_sync->setObjectName(QStringLiteral("popoverSync"));
    m_sync->setSymbol(QStringLiteral("arrow.clockwise"));
    connect(m_sync, &QAbstractButton::clicked, this, [this] { m_viewModel.refreshAllFeeds(false); });
    bottom->addWidget(m_sync);
    bottom->addStretch(1);
    m_open = new MenuBarPopoverButton(MenuBarPopoverButton::Look::prominent, m_accent, this);
    m_open->setObjectName(QStringLiteral("popoverOpenStudio"));
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        if (m_onOpenStudio)
            m_onOpenStudio();
    });
    bottom->addWidget(m_open);
    m_quit = new MenuBarPopoverButton(MenuBarPopoverButton::Look::plain, m_accent, this);
    m_quit->setObjectName(QStringLiteral("popoverQuit"));
    connect(m_quit, &QAbstractButton::clicked, this, [this] {
        if (onQuit)
            onQuit();
    });
    bottom->addWidget(m_quit);
    column->addLayout(bottom);
}

void MenuBarReadPopoverView::togglePlayPause()
{
    StudioSpeechPort& speech = m_viewModel.speech();
    if (speech.isSpeaking() || speech.isPaused())
        speech.togglePlayPause();
    else
        m_viewModel.playSelectedItemAloud();
}

void MenuBarReadPopoverView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        refresh();
    QWidget::changeEvent(event);
}

void MenuBarReadPopoverView::refresh()
{
    m_state = MenuBarPopoverState::from(m_viewModel);
    const MenuBarPopoverState& s = m_state;

    m_dot->setColor(s.unreadIsZero ? PlimGlassTokens::success() : m_accent);
    m_unread->setText(s.unreadText);
    plimMakePlainLabel(m_unread, s.unreadIsZero ? PlimGlassTokens::textSecondary() : m_accent);

    m_save->setText(s.saveTitle);
    m_save->setBusy(s.isArchiving);
    m_save->setEnabled(!s.isArchiving);

    m_resume->setVisible(s.hasResume);
    if (s.hasResume) {
        m_resumeSymbol->setSymbol(s.resumeSymbol, m_accent);
        m_resumeCaption->setText(s.resumeCaption);
        m_resumePercent->setVisible(s.resumePercent.has_value());
        m_resumePercent->setText(s.resumePercent ? QString::number(*s.resumePercent) + u'%' : QString());
        // At most two lines, the second elided when the title goes on; only the start the
        // two lines can hold is laid out, however long the title. The lines are handed to
        // the label as they were broken, so it shows exactly these two.
        const int width = panelWidth - 2 * 14 - 2 * 10;
        const QString title = plimWrappedLines(s.resumeTitle, m_resumeTitle->font(), width, 2).join(u'\n');
        m_resumeTitle->setText(title);
        // The tooltip shows the title as the reading window does: cut at its length limit.
        m_resumeTitle->setToolTip(plimToolTip(PlimTextUtils::cappedText(s.resumeTitle, shownTitleCharacterLimit)));
        m_resumeMeta->setText(s.resumeMeta);
        m_resumeBar->setVisible(s.resumePercent.has_value());
        m_resumeBar->setValue(s.resumeProgress);
    }

    m_audioIcon->setSymbol(s.audioSymbol, s.isSpeaking ? m_accent : PlimGlassTokens::textSecondary());
    m_audioTitle->setText(s.audioTitle);
    m_audioLine->setText(plimElidedLine(s.audioLine, QFontMetricsF(m_audioLine->font()), m_audioLine->width()));
    m_play->setSymbol(s.playSymbol);
    m_play->setAccessibleName(s.playSymbol == QStringLiteral("play.fill") ? m_viewModel.t(QStringLiteral("Play"), QStringLiteral("Oynat"))
                                                                          : m_viewModel.t(QStringLiteral("Pause"), QStringLiteral("Duraklat")));
    m_stop->setAccessibleName(m_viewModel.t(QStringLiteral("Stop"), QStringLiteral("Durdur")));
    m_stop->setVisible(s.showStop);
    m_audioBar->setVisible(s.showStop);
    m_audioBar->setValue(s.audioProgress);

    m_sync->setText(s.syncTitle);
    m_sync->setEnabled(!s.isSyncing);
    m_open->setText(s.openTitle);
    m_quit->setText(s.quitTitle);
    // Fixed width; the height follows the cards shown. The cards are laid out first: a
    // changed title, a bar shown or a font set by the first polish while the panel was
    // closed only post a request to lay out the card again, and until then the panel would
    // measure the card by its old height and squeeze its lines (cut at top and bottom).
    ensurePolished();
    for (QWidget* card : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (card->layout())
            card->layout()->activate();
    layout()->activate();
    setFixedHeight(layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(panelWidth) : layout()->totalSizeHint().height());
    if (window() != this)
        window()->adjustSize();
}

Qt::WindowFlags MenuBarReadPopup::windowFlagsForPlatform()
{
    const Qt::WindowFlags frame = Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return Qt::Window | frame;
    return Qt::Popup | frame;
}

MenuBarReadPopup::MenuBarReadPopup(MenuBarReadPopoverView* view, QWidget* parent)
    : QWidget(parent, windowFlagsForPlatform()), m_view(view)
{
    setObjectName(QStringLiteral("menuBarPopup"));
    // Closing it never ends the application, whatever window it is.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view->setParent(this);
    layout->addWidget(view);
}

void MenuBarReadPopup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = QRectF(rect());
    const QPainterPath path = PlimSquircle::roundedRect(shape, 14);
    p.setClipPath(path);
    PlimGroundBackground::paint(p, shape, PlimProductPalette::deepAmber, layoutDirection());
    p.fillRect(shape, QColor(0, 0, 0, 60));
    p.setClipping(false);
    PlimSquircle::innerBorder(p, shape, 14, PlimGlassTokens::borderSubtle());
}

bool MenuBarReadPopup::event(QEvent* event)
{
    // What closes a pop-up by itself, for the panel shown as a window of its own.
    if (windowType() != Qt::Popup && isVisible()) {
        if (event->type() == QEvent::WindowDeactivate) {
            // Looked at once the events of the moment are through: a panel being closed
            // (by the tray's click) loses the keyboard too, and is no longer shown then.
            QTimer::singleShot(0, this, [this] {
                if (isVisible() && !isActiveWindow()) {
                    m_leftAt.start();
                    hide();
                }
            });
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
            hide();
            return true;
        }
    }
    return QWidget::event(event);
}

bool MenuBarReadPopup::closedByLeavingJustNow() const
{
    return m_leftAt.isValid() && !m_leftAt.hasExpired(500);
}

void MenuBarReadPopup::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit closed();
}
