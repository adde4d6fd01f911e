/*
 * Builds the AI panel of the reader: a header, the request controls and a result area that shows
 * one of four pages. Controls only call the view model; its change signals come back and end in
 * sync(), which reads the view model afresh, enables the buttons and picks the page through
 * state(). The drawer's own piece of state is the item the result belongs to, compared with the
 * selection so that one item's answer is not shown under another. Texts that depend on language or
 * settings are written by retranslate(), which also ends in sync() and must run after every widget
 * exists.
 */
#include "ReaderAIDrawer.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"
#include "ReaderControls.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// A plate of one colour with a continuous rounded rectangle behind its layout.
class TintedPlate : public QWidget {
public:
    TintedPlate(const QColor& color, qreal radius, QWidget* parent) : QWidget(parent), m_color(color), m_radius(radius) { }

protected:
    // Paints just the plate; Qt draws the child widgets of its layout on top afterwards.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        PlimSquircle::fill(painter, QRectF(rect()), m_radius, m_color);
    }

private:
    // May be translucent: the error plate passes the warning colour at 14 percent, so the drawer
    // behind shows through.
    QColor m_color;
    qreal m_radius;
};

} // namespace

// ----- ReaderSelectableText -----------------------------------------------------------------

ReaderSelectableText::ReaderSelectableText(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both scroll bars off the widget has to be as tall as its text. It reports that height
    // through heightForWidth, and the scroll area around it does the scrolling.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptRichText(false);
    // Without the document's own margin the text lines up with the insets of the plate, and the
    // measured height is that of the text alone.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth only when the size policy says that the height depends on the
    // width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Replaces the text together with its look. The order counts: the line spacing is a format of the
// paragraphs, so the text must be in place before the cursor selects the whole document and merges
// the format into each of them.
void ReaderSelectableText::setText(const QString& text, const QFont& font, const QColor& color, qreal lineSpacing)
{
    m_text = text;
    setFont(font);
    document()->setDefaultFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
    setPlainText(text);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    // LineDistanceHeight adds to a line's natural height: a spacing of 4 puts 4 extra pixels
    // between lines whatever the font size.
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
    // A new text has a new height, which the layout would not ask for by itself.
    updateGeometry();
}

// Measures on a clone because the live document's text width belongs to the editor: setting it
// here would wrap the visible text anew each time a layout merely asks. The clone has no parent,
// so it is deleted here.
int ReaderSelectableText::heightForWidth(int width) const
{
    QTextDocument* measure = document()->clone();
    // QTextDocument takes a width of -1 as "do not wrap", so the width is held at 1 or more.
    measure->setTextWidth(std::max(1, width));
    // Rounded up, as a height of 45.2 cut to 45 would clip the last line.
    const int height = static_cast<int>(std::ceil(measure->size().height()));
    delete measure;
    return height;
}

QSize ReaderSelectableText::sizeHint() const
{
    // Before the first layout the widget may be very narrow, which would give a tall column of
    // short lines; below 200 the hint is measured at 200.
    const int width = std::max(200, this->width());
    return {width, heightForWidth(width)};
}

// The minimum height is that of the whole text at the present width. A smaller one would let a
// layout hide lines that no scroll bar could reach.
QSize ReaderSelectableText::minimumSizeHint() const
{
    return {40, heightForWidth(std::max(40, width()))};
}

void ReaderSelectableText::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // Both hints depend on the current width, so a new width makes the old ones stale.
    updateGeometry();
}

// ----- ReaderProviderLine -------------------------------------------------------------------

ReaderProviderLine::ReaderProviderLine(const QColor& accent, QWidget* parent) : QWidget(parent), m_accent(accent)
{
    setObjectName(QStringLiteral("aiProviderLine"));
    setFont(plimFont(PlimTextStyle::caption2, QFont::Normal, true));
    // Maximum lets the line shrink below its hint, where the text is elided, but not stretch
    // beyond it, so the capsule hugs its content.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ReaderProviderLine::setContent(const QString& symbol, const QString& text)
{
    m_symbol = symbol;
    m_text = text;
    // Holds the full text for when paintEvent has to elide it.
    setToolTip(text);
    // The width follows the text, and the repaint is asked for separately since a new text can
    // leave the size as it was.
    updateGeometry();
    update();
}

QSize ReaderProviderLine::sizeHint() const
{
    const QFontMetricsF fm(font());
    // toSize rounds to the nearest integer, and the extra 1 makes up for a fraction lost. A text
    // of 100.4 gives 134.4, so 134, and paintEvent has 134 - 33 = 101 for it; without the 1 it
    // would have 100 and elide a text that should fit.
    return QSizeF(8 + 11 + 6 + fm.horizontalAdvance(m_text) + 8 + 1, 4 + std::max<qreal>(11, fm.height()) + 4).toSize();
}

QSize ReaderProviderLine::minimumSizeHint() const
{
    // Leaves 30 for the text, 63 in all; the height is the same as in the full hint.
    return {8 + 11 + 6 + 30 + 8, sizeHint().height()};
}

void ReaderProviderLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape(rect());
    painter.fillPath(PlimSquircle::capsule(shape), PlimGlassTokens::surface1());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Insets as in sizeHint, mirrored for right to left. At a width of 200 the symbol then starts
    // at 181 and the text runs from 8 to 175, which leaves the same gap of 6.
    const qreal symbolX = rtl ? width() - 8 - 11 : 8;
    PlimSymbol::paint(painter, QRectF(symbolX, (height() - 11) / 2.0, 11, 11), m_symbol, m_accent);
    const QRectF textRect = rtl ? QRectF(8, 0, width() - 8 - 11 - 6 - 8, height())
                                : QRectF(8 + 11 + 6, 0, width() - 8 - 11 - 6 - 8, height());
    painter.setFont(font());
    painter.setPen(PlimGlassTokens::textSecondary());
    const QString shown = QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine, shown);
}

// ----- ReaderAIDrawer -----------------------------------------------------------------------

ReaderAIDrawer::ReaderAIDrawer(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_accent(accent), m_resultOwner(viewModel.selectedItemID())
{
    // The result's owner starts as the item selected now, so a new drawer shows at once an answer
    // that the view model already holds.
    setObjectName(QStringLiteral("ReaderAIDrawer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    header->addWidget(plimSymbolLabel(QStringLiteral("sparkles"), QStringLiteral("Tavrel AI"), plimFont(13, QFont::Bold),
                                      accent, accent, this));
    header->addStretch(1);
    m_settingsButton = new ReaderToolButton(QStringLiteral("slider.horizontal.3"), this);
    m_settingsButton->setObjectName(QStringLiteral("aiSettingsButton"));
    m_settingsButton->setSymbolSize(11);
    connect(m_settingsButton, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowSettingsSheet(true); });
    header->addWidget(m_settingsButton);
    m_closeButton = new ReaderSymbolButton(QStringLiteral("xmark"), 11, PlimGlassTokens::textSecondary(), this);
    m_closeButton->setObjectName(QStringLiteral("aiCloseButton"));
    // Only sets the view model's flag; nothing in the drawer hides it directly.
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowAIDrawer(false); });
    header->addWidget(m_closeButton);
    column->addLayout(header);
    column->addWidget(new ReaderDivider(Qt::Horizontal, this));

    // Requests.
    auto* requests = new QVBoxLayout;
    requests->setContentsMargins(12, 12, 12, 12);
    requests->setSpacing(10);
    m_provider = new ReaderProviderLine(accent, this);
    requests->addWidget(m_provider, 0, Qt::AlignLeading);
    // A plain QBoxLayout because fitRequestButtons switches its direction between a row and a
    // column.
    auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    buttons->setSpacing(8);
    m_requestButtons = buttons;
    const QFont requestFont = plimFont(PlimTextStyle::caption, QFont::DemiBold);
    m_fiveButton = new PlimPrimaryButton(QString(), this);
    m_fiveButton->setObjectName(QStringLiteral("aiFiveTakeawaysButton"));
    m_fiveButton->setSymbol(QStringLiteral("list.bullet"));
    m_fiveButton->setFont(requestFont);
    m_fiveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A starting value: fitRequestButtons raises it to the label's width while the two buttons
    // stand side by side.
    m_fiveButton->setMinimumWidth(60);
    connect(m_fiveButton, &QAbstractButton::clicked, this, [this] { m_viewModel.runAIFiveBullets(); });
    m_tldrButton = new PlimGlassButton(QStringLiteral("TL;DR"), false, this);
    m_tldrButton->setObjectName(QStringLiteral("aiTLDRButton"));
    m_tldrButton->setSymbol(QStringLiteral("text.alignleft"));
    m_tldrButton->setFont(requestFont);
    m_tldrButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_tldrButton->setMinimumWidth(60);
    connect(m_tldrButton, &QAbstractButton::clicked, this, [this] { m_viewModel.runAITLDR(); });
    buttons->addWidget(m_fiveButton, 1);
    buttons->addWidget(m_tldrButton, 1);
    requests->addLayout(buttons);

    auto* questionRow = new QHBoxLayout;
    questionRow->setSpacing(6);
    m_question = new QLineEdit(this);
    m_question->setObjectName(QStringLiteral("aiQuestionField"));
    plimGlassInputField(m_question, 8, 8, 6);
    m_question->setFont(plimFont(12));
    // The draft question lives in the view model, so a drawer built anew starts with it.
    m_question->setText(m_viewModel.aiQuestionInput());
    // textEdited reports only what the user types, so a text set by code from the view model is
    // not sent back to it.
    connect(m_question, &QLineEdit::textEdited, this, [this](const QString& text) { m_viewModel.setAIQuestionInput(text); });
    connect(m_question, &QLineEdit::returnPressed, this, [this] { m_viewModel.runAIQuestion(); });
    questionRow->addWidget(m_question, 1);
    m_sendButton = new ReaderSymbolButton(QStringLiteral("arrow.up.circle.fill"), 20, accent, this);
    m_sendButton->setObjectName(QStringLiteral("aiSendButton"));
    connect(m_sendButton, &QAbstractButton::clicked, this, [this] { m_viewModel.runAIQuestion(); });
    questionRow->addWidget(m_sendButton);
    requests->addLayout(questionRow);
    column->addLayout(requests);
    column->addWidget(new ReaderDivider(Qt::Horizontal, this));

    // Result area: one of four states.
    m_states = new QStackedWidget(this);
    m_states->setObjectName(QStringLiteral("aiResultStates"));

    // The pages are made without a parent; the stack takes ownership when they are added below.
    auto* placeholderPage = new QWidget;
    auto* placeholderColumn = new QVBoxLayout(placeholderPage);
    placeholderColumn->setContentsMargins(12, 12 + 16, 12, 12);
    m_placeholder = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textMuted(), placeholderPage);
    m_placeholder->setObjectName(QStringLiteral("aiPlaceholder"));
    m_placeholder->setWordWrap(true);
    placeholderColumn->addWidget(m_placeholder);
    placeholderColumn->addStretch(1);

    auto* loadingPage = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    loadingColumn->setContentsMargins(12, 12, 12, 12);
    auto* loadingRow = new QHBoxLayout;
    loadingRow->setContentsMargins(12, 12, 12, 12);
    loadingRow->setSpacing(8);
    m_spinner = new ReaderSpinner(14, PlimGlassTokens::textSecondary(), loadingPage);
    loadingRow->addWidget(m_spinner);
    m_loadingText = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), loadingPage);
    m_loadingText->setObjectName(QStringLiteral("aiLoadingText"));
    m_loadingText->setWordWrap(true);
    loadingRow->addWidget(m_loadingText, 1);
    loadingColumn->addLayout(loadingRow);
    loadingColumn->addStretch(1);

    // Works on a copy of the colour, so the title and symbol keep the warning colour at full
    // strength.
    QColor warningTint = PlimGlassTokens::warning();
    warningTint.setAlphaF(0.14f);
    // An error text can be long, so this page scrolls too.
    auto* errorScroll = new PlimVerticalScrollArea;
    auto* errorPage = new QWidget;
    auto* errorColumn = new QVBoxLayout(errorPage);
    errorColumn->setContentsMargins(12, 12, 12, 12);
    auto* errorPlate = new TintedPlate(warningTint, 9, errorPage);
    auto* errorInner = new QVBoxLayout(errorPlate);
    errorInner->setContentsMargins(10, 10, 10, 10);
    errorInner->setSpacing(6);
    auto* errorTitleRow = plimSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(),
                                          plimFont(PlimTextStyle::caption, QFont::Bold), PlimGlassTokens::warning(),
                                          PlimGlassTokens::warning(), errorPlate);
    // The label is found by its object name inside the ready-made row so that retranslate can fill
    // it. findChild gives null if that name is missing, hence the check there.
    m_errorTitle = errorTitleRow->findChild<QLabel*>(QStringLiteral("plimSymbolLabelText"));
    errorInner->addWidget(errorTitleRow);
    m_errorText = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), errorPlate);
    m_errorText->setObjectName(QStringLiteral("aiErrorText"));
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    errorInner->addWidget(m_errorText);
    errorColumn->addWidget(errorPlate);
    errorColumn->addStretch(1);
    errorScroll->setContent(errorPage);

    // The answer widget has no scroll bars of its own, so a long answer scrolls here together with
    // its copy button.
    auto* answerScroll = new PlimVerticalScrollArea;
    answerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* answerPage = new QWidget;
    auto* answerColumn = new QVBoxLayout(answerPage);
    answerColumn->setContentsMargins(12, 12, 12, 12);
    auto* answerPlate = new TintedPlate(PlimGlassTokens::surface1(), 10, answerPage);
    auto* answerInner = new QVBoxLayout(answerPlate);
    answerInner->setContentsMargins(10, 10, 10, 10);
    answerInner->setSpacing(8);
    m_answerText = new ReaderSelectableText(answerPlate);
    m_answerText->setObjectName(QStringLiteral("aiAnswerText"));
    answerInner->addWidget(m_answerText);
    auto* copyRow = new QHBoxLayout;
    copyRow->addStretch(1);
    m_copyButton = new ReaderToolButton(QStringLiteral("doc.on.doc"), answerPlate);
    m_copyButton->setObjectName(QStringLiteral("aiCopyButton"));
    m_copyButton->setSymbolSize(11);
    connect(m_copyButton, &QAbstractButton::clicked, this, [this] {
        // Copies the whole answer from the view model, whatever part of it is selected in the
        // widget.
        m_viewModel.copyText(m_viewModel.aiResponseText());
        m_viewModel.showToast(m_viewModel.t(QStringLiteral("AI summary copied"), QStringLiteral("AI özeti kopyalandı")), false);
    });
    copyRow->addWidget(m_copyButton);
    answerInner->addLayout(copyRow);
    answerColumn->addWidget(answerPlate);
    // Takes up the spare height, so a short answer's plate is not stretched down the page.
    answerColumn->addStretch(1);
    answerScroll->setContent(answerPage);

    // The order of these four calls must match the State values, since sync turns a State straight
    // into a page index.
    m_states->addWidget(placeholderPage); // State::placeholder
    m_states->addWidget(loadingPage);     // State::loading
    m_states->addWidget(errorScroll);     // State::error
    m_states->addWidget(answerScroll);    // State::answer
    column->addWidget(m_states, 1);

    // A changed text or error is taken to belong to the item selected at that moment. The claim
    // comes first because sync decides the page from the owner.
    const auto claimThenSync = [this] {
        claimForSelection();
        sync();
    };
    connect(&m_viewModel, &ReadStudioViewModel::aiResponseTextChanged, this, claimThenSync);
    connect(&m_viewModel, &ReadStudioViewModel::aiErrorMessageChanged, this, claimThenSync);
    // A request that starts claims the selected item. Its end does not: the selection may have
    // moved meanwhile, and claiming then would hand the earlier result to the new item.
    connect(&m_viewModel, &ReadStudioViewModel::aiIsLoadingChanged, this, [this, claimThenSync] {
        if (m_viewModel.aiIsLoading())
            claimThenSync();
        else
            sync();
    });
    // Leaves the owner alone. With a result of item A, selecting B shows the placeholder, and
    // going back to A brings the result back if the view model still holds it.
    connect(&m_viewModel, &ReadStudioViewModel::selectedItemIDChanged, this, &ReaderAIDrawer::sync);
    // The provider line and the loading text name the configured provider or model, so they go
    // stale with the settings as well as with the language.
    connect(&m_viewModel, &ReadStudioViewModel::settingsChanged, this, &ReaderAIDrawer::retranslate);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &ReaderAIDrawer::retranslate);
    connect(&m_viewModel, &ReadStudioViewModel::aiQuestionInputChanged, this, [this] {
        // While the user types, the field already holds this text; setting it again would throw
        // the cursor to the end.
        if (m_question->text() != m_viewModel.aiQuestionInput())
            m_question->setText(m_viewModel.aiQuestionInput());
        sync();
    });
    // Fills the labels created empty above and, through sync, sets the first page and the enabled
    // buttons.
    retranslate();
}

void ReaderAIDrawer::claimForSelection()
{
    // With nothing selected the owner becomes empty, and state() then shows the placeholder.
    m_resultOwner = m_viewModel.selectedItemID();
}

// The first match wins, so the order is a rule. Loading comes before the owner check and shows
// whichever item is selected; an error comes before an answer, so a text still held does not hide
// it.
ReaderAIDrawer::State ReaderAIDrawer::state() const
{
    if (m_viewModel.aiIsLoading())
        return State::loading;
    // Only what was produced for the item selected now is shown.
    if (!m_resultOwner || m_resultOwner != m_viewModel.selectedItemID())
        return State::placeholder;
    if (m_viewModel.aiErrorMessage())
        return State::error;
    if (!m_viewModel.aiResponseText().isEmpty())
        return State::answer;
    return State::placeholder;
}

void ReaderAIDrawer::retranslate()
{
    const PlimAIConfig& config = m_viewModel.settings().aiConfig;
    m_settingsButton->setToolTip(m_viewModel.t(QStringLiteral("Configure AI Provider"), QStringLiteral("AI Sağlayıcısını Ayarla")));
    m_closeButton->setAccessibleName(m_viewModel.t(QStringLiteral("Close"), QStringLiteral("Kapat")));
    // The symbol tells where the text goes: a computer for the local provider, a cloud for the
    // others.
    m_provider->setContent(config.provider == PlimAIProvider::ollamaLocal ? QStringLiteral("desktopcomputer")
                                                                          : QStringLiteral("cloud.fill"),
                           toString(config.provider) + QStringLiteral(" · ") + config.model);
    m_fiveButton->setText(m_viewModel.t(QStringLiteral("5 Takeaways"), QStringLiteral("5 Çıkarım")));
    // The new label may be wider or narrower, so the row or column choice is made again; "TL;DR"
    // is the same in both languages.
    fitRequestButtons();
    m_question->setPlaceholderText(m_viewModel.t(QStringLiteral("Ask a question about this text…"),
                                                 QStringLiteral("Bu metin hakkında soru sor…")));
    m_sendButton->setAccessibleName(m_viewModel.t(QStringLiteral("Ask"), QStringLiteral("Sor")));
    m_loadingText->setText(m_viewModel.t(QStringLiteral("Analyzing with ") + config.model + QStringLiteral("…"),
                                         config.model + QStringLiteral(" ile analiz ediliyor…")));
    if (m_errorTitle)
        m_errorTitle->setText(m_viewModel.t(QStringLiteral("AI Request Failed"), QStringLiteral("AI İsteği Başarısız")));
    m_copyButton->setLabel(m_viewModel.t(QStringLiteral("Copy"), QStringLiteral("Kopyala")),
                           plimFont(PlimTextStyle::caption2, QFont::Medium), 4);
    m_placeholder->setText(m_viewModel.t(
        QStringLiteral("Generate 5-bullet key takeaways, a crisp TL;DR, or ask any question about the current article "
                       "or EPUB chapter. Works 100% offline with local Ollama."),
        QStringLiteral("Açık makale veya EPUB bölümü için 5 maddelik çıkarım, kısa TL;DR oluşturun veya soru sorun. "
                       "Yerel Ollama ile %100 çevrimdışı çalışır.")));
    sync();
}

// Reads everything from the view model and remembers nothing about the change, so it can follow
// any signal and be repeated without harm.
void ReaderAIDrawer::sync()
{
    const bool loading = m_viewModel.aiIsLoading();
    m_fiveButton->setEnabled(!loading);
    m_tldrButton->setEnabled(!loading);
    // A question of blanks alone counts as empty and leaves the button disabled.
    m_sendButton->setEnabled(!loading && !m_viewModel.aiQuestionInput().trimmed().isEmpty());
    const State shown = state();
    if (shown == State::error)
        m_errorText->setText(m_viewModel.aiErrorMessageText());
    // Set only when it differs: writing the same text again would drop a selection the reader has
    // made in it.
    if (shown == State::answer && m_answerText->text() != m_viewModel.aiResponseText())
        m_answerText->setText(m_viewModel.aiResponseText(), plimFont(12.5), PlimGlassTokens::textPrimary(), 4);
    // Clears the widget once another page is due, so an old answer does not stay behind in it.
    // When the answer page returns, the comparison above sees a difference and fills it again.
    if (shown != State::answer && !m_answerText->text().isEmpty())
        m_answerText->setText(QString(), plimFont(12.5), PlimGlassTokens::textPrimary(), 4);
    // The page changes last, when its text is already in place.
    m_states->setCurrentIndex(static_cast<int>(shown));
}

void ReaderAIDrawer::fitRequestButtons()
{
    // Side by side, each button is at least as wide as its label needs (an even split
    // would cut the longer one while the shorter has room to spare).
    const int needed = m_fiveButton->sizeHint().width() + m_tldrButton->sizeHint().width() + m_requestButtons->spacing();
    // With label widths of 130 and 90 and the spacing of 8, 228 is needed. A drawer of 300 has 276
    // and keeps the row; one of 240 has 216 and stacks the buttons.
    const int room = width() - 2 * 12; // the requests' insets
    const bool sideBySide = room >= needed;
    m_requestButtons->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stacked, the minimum goes back to 60; the width kept from an earlier row would otherwise
    // still be demanded in a narrow drawer.
    m_fiveButton->setMinimumWidth(sideBySide ? m_fiveButton->sizeHint().width() : 60);
    m_tldrButton->setMinimumWidth(sideBySide ? m_tldrButton->sizeHint().width() : 60);
}

// The room for the buttons comes from the drawer's width, so the choice is made again on each
// resize; the same width gives the same result, so it settles.
void ReaderAIDrawer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitRequestButtons();
}

void ReaderAIDrawer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A translucent dark wash, so what lies behind the drawer still shows through; the child
    // widgets are drawn over it.
    painter.fillRect(rect(), plimColor(0x000000, 0.24));
}
