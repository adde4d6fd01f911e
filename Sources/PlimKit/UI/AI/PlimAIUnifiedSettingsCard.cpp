/*
 * Shows and edits one AI configuration in three stacked cards: shared account and budgets,
 * provider with API key, and model catalog with manual fields. The build methods create and wire
 * the widgets; the render methods fill them from the configuration, the two stores and the UI
 * state, so a handler changes state first and renders afterwards. Edits made here pass through
 * writeConfig, which stores, announces and redraws, while setConfig takes a configuration from
 * outside without announcing it. Keyring work runs in the background, guarded by a generation
 * counter and a busy flag. Showing the card refreshes the account, then the catalog.
 */
#include "PlimAIUnifiedSettingsCard.h"

#include "LumiformTheme.h"
#include "PlimAIKeyStore.h"
#include "PlimAIModelCatalogStore.h"
#include "PlimBudgetViews.h"
#include "PlimCreditsAccountPort.h"
#include "PlimCreditsAccountStore.h"
#include "PlimCreditsAuthBlock.h"
#include "PlimCreditsHealthDot.h"
#include "PlimCreditsUIFormatter.h"
#include "PlimCreditsViewParts.h"
#include "PlimCreditsWalletPopover.h"
#include "PlimGatewayLocation.h"
#include "PlimGlassComponents.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "PlimTypography.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Replaces the alpha instead of multiplying it, on a copy, so the caller's colour stays as it was.
// The scale is 0 to 1: 0.14 gives about 36 of 255.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// Passing the parent to the constructor installs the layout on it, and a widget holds one layout,
// so call this once per widget. Margins start at zero; callers that need padding set it on the
// returned layout.
QHBoxLayout* row(QWidget* parent, int spacing)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The vertical twin of row(), with the same one-call-per-widget rule.
QVBoxLayout* column(QWidget* parent, int spacing)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A 1-pixel line in borderSubtle.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), PlimGlassTokens::borderSubtle()); }
};

// A label on a rounded plate: `radius` < 0 draws a capsule.
class PlateLabel : public QLabel {
public:
    PlateLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) : QLabel(parent)
    {
        plimMakePlainLabel(this, color);
        setText(text);
        setFont(font);
    }
    void setPlate(const QColor& fill, qreal radius)
    {
        m_fill = fill;
        m_radius = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The plate goes down first, and the painter is ended before the base class paints the
        // text, because two painters must not be active on one widget at the same time. Without
        // the end() call the label's own painting would fail to start.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        const QRectF box(rect());
        // Half the height turns the ends into semicircles: a plate 18 pixels high gets a radius of
        // 9. The value is worked out at paint time, so a capsule stays one when the label changes
        // height.
        const qreal radius = m_radius < 0 ? box.height() / 2 : m_radius;
        painter.drawRoundedRect(box, radius, radius);
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
    qreal m_radius = -1;
};

// A badge of the model list: medium 10 in its tint, on a capsule of the tint at 0.14.
PlateLabel* badge(const QString& text, const QColor& tint, QWidget* parent)
{
    auto* label = new PlateLabel(text, plimFont(10, QFont::Medium), tint, parent);
    // The contents margins leave the tint visible around the text: 12 pixels are added to the
    // width and 4 to the height. The plate itself covers the whole label rectangle, margins
    // included.
    label->setContentsMargins(6, 2, 6, 2);
    label->setPlate(withAlpha(tint, 0.14), -1);
    return label;
}

// A button whose face is the widgets laid into it, on a rounded plate that shows whether it
// is selected. The whole plate is the hit area; Return and Space press it.
class PlateButton : public QAbstractButton {
public:
    // The radius, accent and border opacity are fixed for the button's life; only the selection
    // changes later. The opacity applies to the accent border of a selected button, while an
    // unselected one uses the subtle border colour.
    PlateButton(qreal radius, const QColor& accent, qreal accentBorderOpacity, QWidget* parent)
        : QAbstractButton(parent), m_radius(radius), m_accent(accent), m_accentBorderOpacity(accentBorderOpacity)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    bool isSelected() const { return m_selected; }
    // The button has no text or icon of its own, so its size comes from the layout on it. The base
    // class is the fallback while no layout has been installed.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
    }
    // Faces with a wrapping summary or a flow of badges grow taller as they get narrower. Passing
    // the layout's height-for-width on lets the surrounding column give the button enough height;
    // without it, wrapped content could be cut off.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        return layout() ? layout()->totalHeightForWidth(width) : QAbstractButton::heightForWidth(width);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Insetting by half a pixel centres the 1-pixel pen on whole pixels inside the widget: a
        // 100-pixel-wide button gets a box from 0.5 to 99.5. On the raw rectangle, half the stroke
        // would fall outside and be clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Selection and focus are shown independently: selection picks the border colour and the
        // fill, keyboard focus doubles the pen width. A focused but unselected button therefore
        // keeps the subtle colour with a thicker line.
        painter.setPen(QPen(m_selected ? withAlpha(m_accent, m_accentBorderOpacity) : PlimGlassTokens::borderSubtle(),
                            hasFocus() ? 2 : 1));
        painter.setBrush(m_selected ? PlimGlassTokens::surface3() : PlimGlassTokens::surface1());
        painter.drawRoundedRect(box, m_radius, m_radius);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return and Enter are added here because the base class does not press on them. Space
        // falls through to the base class, which presses on key down and clicks on release.
        // click() also does nothing on a disabled button, so the key respects that state.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    qreal m_radius;
    QColor m_accent;
    qreal m_accentBorderOpacity;
    bool m_selected = false;
};

// A filter chip: a capsule, accent-filled when selected.
class FilterChip : public QAbstractButton {
public:
    FilterChip(const QColor& accent, QWidget* parent) : QAbstractButton(parent), m_accent(accent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        // The label is demi-bold when selected and medium otherwise, so its width changes with the
        // selection. The layout has to ask for the size again, or the heavier text would be
        // squeezed into the old width.
        updateGeometry();
        update();
    }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override
    {
        // Measured with the font that paintEvent uses, then rounded up so that a fraction of a
        // pixel is not lost. A text advance of 40.3 gives 60.3 with the padding, hence a width of
        // 61.
        const QFontMetricsF metrics(labelFont());
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 20)),
                     static_cast<int>(std::ceil(metrics.height() + 9)));
    }

protected:
    QFont labelFont() const { return plimFont(11, m_selected ? QFont::DemiBold : QFont::Medium); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(m_selected ? QPen(Qt::NoPen) : QPen(PlimGlassTokens::borderSubtle(), 1));
        painter.setBrush(m_selected ? m_accent : PlimGlassTokens::surface2());
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        // The focus ring is a second outline without a brush, so it leaves the fill alone. It is
        // drawn before the text and in the accent colour, which makes it visible mainly on an
        // unselected chip.
        if (hasFocus()) {
            painter.setPen(QPen(withAlpha(m_accent, 0.9), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        }
        painter.setFont(labelFont());
        painter.setPen(m_selected ? QColor(0, 0, 0, 230) : PlimGlassTokens::textPrimary());
        painter.drawText(box, Qt::AlignCenter, text());
    }

private:
    QColor m_accent;
    bool m_selected = false;
};

// Labels laid into a button would take the button's text colour; keep their own.
void keepLabelColours(QWidget* button)
{
    // The search is recursive, so labels nested in inner rows are reached too, but it sees just
    // the labels that exist at the time of the call. Call it after the face is complete; a label
    // added later would not be covered.
    for (QLabel* label : button->findChildren<QLabel*>()) {
        label->setForegroundRole(QPalette::WindowText);
    }
}

QString portalHost()
{
    return PlimGatewayLocation::portalHostName();
}

} // namespace

// ---- Construction ----

PlimAIUnifiedSettingsCard::PlimAIUnifiedSettingsCard(const PlimAIConfig& config, const QString& keyringService,
                                                     std::optional<PlimLanguage> language, const QColor& accent,
                                                     QWidget* parent)
    : PlimAIUnifiedSettingsCard(config, keyringService, language, accent, PlimCreditsAccountStore::shared(),
                                PlimAIModelCatalogStore::shared(), parent)
{
}

// The stores are held by address and not copied, so they must outlive the card. The order matters:
// build() creates the widgets that the render methods write to without a null check, the signals
// are connected next, and the first render and keyring read come last, when both have something to
// write to.
PlimAIUnifiedSettingsCard::PlimAIUnifiedSettingsCard(const PlimAIConfig& config, const QString& keyringService,
                                                     std::optional<PlimLanguage> language, const QColor& accent,
                                                     PlimCreditsAccountStore& creditsStore,
                                                     PlimAIModelCatalogStore& catalogStore, QWidget* parent)
    : QWidget(parent)
    , m_config(config)
    , m_keyringService(keyringService)
    , m_languageOverride(language)
    , m_accent(accent)
    , m_credits(&creditsStore)
    , m_catalog(&catalogStore)
    , m_ui(new PlimAIUnifiedSettingsUIState(this))
{
    setObjectName(QStringLiteral("aiSettingsCard"));
    build();

    // A language change touches texts in the three cards, so it redraws them together. With an
    // override set, language() still answers the override and the redraw gives the same texts.
    connect(m_ui, &PlimLanguageAwareUIState::languageRevisionChanged, this, &PlimAIUnifiedSettingsCard::renderAll);
    for (auto signal : { &PlimCreditsAccountStore::isSignedInChanged, &PlimCreditsAccountStore::profileChanged,
                         &PlimCreditsAccountStore::isRefreshingChanged, &PlimCreditsAccountStore::lastErrorChanged,
                         &PlimCreditsAccountStore::healthStatusChanged }) {
        // The provider card is redrawn as well because its gateway note depends on the sign-in
        // state: it switches between the note about the session token and the request to connect
        // an account.
        connect(m_credits, signal, this, [this] {
            renderCredits();
            renderProvider();
        });
    }
    for (auto signal : { &PlimAIModelCatalogStore::documentChanged,
                         &PlimAIModelCatalogStore::discoveredLocalModelsChanged,
                         &PlimAIModelCatalogStore::isSyncingChanged }) {
        // A catalog change reaches the rows through renderCatalog, which ends in renderRows. The
        // sync signal takes the same path because the update button shows a busy state and is
        // disabled while a sync runs.
        connect(m_catalog, signal, this, &PlimAIUnifiedSettingsCard::renderCatalog);
    }
    renderAll();
    reloadKeyPresence();
}

PlimAIUnifiedSettingsCard::~PlimAIUnifiedSettingsCard() = default;

PlimLanguage PlimAIUnifiedSettingsCard::language() const
{
    // Asked afresh on each call and not cached, so a card without an override follows the current
    // application language at its next render.
    return m_languageOverride.value_or(PlimLanguage::current());
}

QString PlimAIUnifiedSettingsCard::t(const char* en, const char* tr) const
{
    // The literals are decoded as UTF-8 because the Turkish texts hold letters outside ASCII. The
    // language is read at the moment of the call, so the result has to be set again by a render
    // after a language change.
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language());
}

void PlimAIUnifiedSettingsCard::build()
{
    auto* layout = column(this, 14);
    buildCreditsCard(layout);
    buildProviderCard(layout);
    buildCatalogCard(layout);
}

void PlimAIUnifiedSettingsCard::buildCreditsCard(QVBoxLayout* outer)
{
    auto* card = new PlimGlassCard(16, 14, this);
    card->setObjectName(QStringLiteral("creditsCard"));
    card->contentLayout()->setSpacing(12);
    outer->addWidget(card);
    QVBoxLayout* content = card->contentLayout();

    // Header: health, title, Refresh.
    auto* header = new QWidget(card);
    auto* headerRow = row(header, 8);
    auto* dot = new PlimCreditsHealthDot(9, header);
    dot->setObjectName(QStringLiteral("healthDot"));
    m_healthDot = dot;
    headerRow->addWidget(dot);
    m_creditsTitle = plimLabel({}, plimFont(13.5, QFont::Bold), PlimGlassTokens::textPrimary(), header);
    m_creditsTitle->setObjectName(QStringLiteral("creditsTitle"));
    m_creditsTitle->setWordWrap(true);
    headerRow->addWidget(m_creditsTitle, 1);
    m_creditsRefresh = new PlimGlassButton({}, false, header);
    m_creditsRefresh->setObjectName(QStringLiteral("creditsRefresh"));
    m_creditsRefresh->setSymbol(QStringLiteral("arrow.clockwise"));
    m_creditsRefresh->setCompactFont(true);
    headerRow->addWidget(m_creditsRefresh);
    connect(m_creditsRefresh, &QAbstractButton::clicked, this, [this] { m_credits->refresh(); });
    content->addWidget(header);

    // Connected form.
    m_connected = new QWidget(card);
    m_connected->setObjectName(QStringLiteral("creditsConnected"));
    auto* connectedColumn = column(m_connected, 12);
    auto* balanceRow = new QWidget(m_connected);
    auto* balanceLayout = row(balanceRow, 12);
    auto* figures = new QWidget(balanceRow);
    auto* figuresColumn = column(figures, 3);
    auto* amountLine = new QWidget(figures);
    auto* amountRow = row(amountLine, 8);
    m_balance = plimLabel({}, plimFont(21, QFont::Bold, false, true), PlimGlassTokens::textPrimary(), amountLine);
    m_balance->setObjectName(QStringLiteral("creditsBalance"));
    // Baseline alignment puts the large balance and the small dollar figure on one text line.
    // Centring them would leave the smaller text floating beside the larger one.
    amountRow->addWidget(m_balance, 0, Qt::AlignBaseline);
    m_dollars = plimLabel({}, plimFont(12), PlimGlassTokens::textSecondary(), amountLine);
    m_dollars->setObjectName(QStringLiteral("creditsDollars"));
    amountRow->addWidget(m_dollars, 0, Qt::AlignBaseline);
    amountRow->addStretch(1);
    figuresColumn->addWidget(amountLine);
    m_email = plimLabel({}, plimFont(11.5), PlimGlassTokens::textSecondary(), figures);
    m_email->setObjectName(QStringLiteral("creditsEmail"));
    figuresColumn->addWidget(m_email);
    balanceLayout->addWidget(figures, 1);
    auto* actions = new QWidget(balanceRow);
    auto* actionsFlow = new PlimFlowLayout(6, 6, actions);
    m_topUp = new PlimPrimaryButton({}, actions);
    m_topUp->setObjectName(QStringLiteral("creditsTopUp"));
    m_portal = new PlimGlassButton({}, false, actions);
    m_portal->setObjectName(QStringLiteral("creditsPortal"));
    m_signOut = new PlimGlassButton({}, false, actions);
    m_signOut->setObjectName(QStringLiteral("creditsSignOut"));
    actionsFlow->addWidget(m_topUp);
    actionsFlow->addWidget(m_portal);
    actionsFlow->addWidget(m_signOut);
    balanceLayout->addWidget(actions, 0, Qt::AlignVCenter);
    connectedColumn->addWidget(balanceRow);
    connect(m_topUp, &QAbstractButton::clicked, this, [this] { m_credits->openTopUpPage(language()); });
    connect(m_portal, &QAbstractButton::clicked, this, [this] { m_credits->openBudgetsPage(language()); });
    connect(m_signOut, &QAbstractButton::clicked, this, [this] { m_credits->signOut(); });
    connectedColumn->addWidget(new Divider(m_connected));
    m_summary = new PlimAppBudgetSummaryBlock(m_connected);
    m_summary->setObjectName(QStringLiteral("creditsSummary"));
    connectedColumn->addWidget(m_summary);
    // The port has to exist before the budget editor and the sign-in block are made, as both
    // receive its raw pointer in their constructors. Moving this line below either of them would
    // hand over a null pointer.
    m_port = PlimCreditsAccountPort::over(*m_credits);
    m_editor = new PlimAppBudgetEditorBlock(m_port.get(), language(), m_connected);
    m_editor->setObjectName(QStringLiteral("creditsCapsEditor"));
    connectedColumn->addWidget(m_editor);
    content->addWidget(m_connected);

    // Sign-in form.
    m_signIn = new QWidget(card);
    m_signIn->setObjectName(QStringLiteral("creditsSignIn"));
    auto* signInColumn = column(m_signIn, 12);
    m_pitch = plimLabel({}, plimFont(12), PlimGlassTokens::textSecondary(), m_signIn);
    m_pitch->setObjectName(QStringLiteral("creditsPitch"));
    m_pitch->setWordWrap(true);
    signInColumn->addWidget(m_pitch);
    m_authBlock = makeSignInBlock(m_signIn);
    signInColumn->addWidget(m_authBlock);
    content->addWidget(m_signIn);

    // The account's last error.
    auto* banner = new PlateLabel({}, plimFont(11.5), PlimGlassTokens::textPrimary(), card);
    banner->setPlate(withAlpha(PlimGlassTokens::danger(), 0.16), 8);
    banner->setObjectName(QStringLiteral("creditsError"));
    auto* bannerRow = row(banner, 6);
    bannerRow->setContentsMargins(9, 9, 9, 9);
    auto* warningSymbol = new PlimSymbolView(QStringLiteral("exclamationmark.triangle.fill"), 11,
                                             PlimGlassTokens::warning(), banner);
    warningSymbol->setContentsMargins(0, 1, 0, 0);
    bannerRow->addWidget(warningSymbol, 0, Qt::AlignTop);
    m_errorText = plimLabel({}, plimFont(11.5), PlimGlassTokens::textPrimary(), banner);
    m_errorText->setObjectName(QStringLiteral("creditsErrorText"));
    m_errorText->setWordWrap(true);
    bannerRow->addWidget(m_errorText, 1);
    m_errorBanner = banner;
    content->addWidget(banner);
}

QWidget* PlimAIUnifiedSettingsCard::makeSignInBlock(QWidget* parent)
{
    // Reads m_port, so buildCreditsCard calls it after the port is created. The language is just
    // the starting value; renderCredits passes on the current one whenever the sign-in form is
    // shown.
    auto* block = new PlimCreditsAuthBlock(m_port.get(), m_accent, language(), false, parent);
    block->setObjectName(QStringLiteral("creditsAuthBlock"));
    return block;
}

void PlimAIUnifiedSettingsCard::buildProviderCard(QVBoxLayout* outer)
{
    auto* card = new PlimGlassCard(16, 14, this);
    card->setObjectName(QStringLiteral("providerCard"));
    card->contentLayout()->setSpacing(12);
    outer->addWidget(card);
    QVBoxLayout* content = card->contentLayout();

    auto* header = new QWidget(card);
    auto* headerRow = row(header, 6);
    headerRow->addWidget(new PlimSymbolView(QStringLiteral("cpu"), 13.5, PlimGlassTokens::textPrimary(), header));
    m_providerTitle = plimLabel({}, plimFont(13.5, QFont::Bold), PlimGlassTokens::textPrimary(), header);
    m_providerTitle->setObjectName(QStringLiteral("providerTitle"));
    headerRow->addWidget(m_providerTitle);
    headerRow->addStretch(1);
    m_halvex = new PlimGlassButton({}, false, header);
    m_halvex->setObjectName(QStringLiteral("connectHalvex"));
    m_halvex->setSymbol(QStringLiteral("bolt.fill"));
    m_halvex->setCompactFont(true);
    m_halvex->hide();
    connect(m_halvex, &QAbstractButton::clicked, this, [this] {
        // The button is hidden while no action is set, yet the handler tests it too, since calling
        // an empty std::function throws. The action is looked up at click time, so a later
        // setConnectHalvexAction takes effect without a new connection.
        if (m_connectHalvex) {
            m_connectHalvex();
        }
    });
    headerRow->addWidget(m_halvex);
    content->addWidget(header);

    // The three tiles.
    auto* tiles = new QWidget(card);
    auto* tilesRow = row(tiles, 8);
    // The order of this table is a contract with renderProvider, which addresses m_tiles by
    // position through its own title, subtitle and provider arrays. Index 0 is the local server, 1
    // the API key provider, 2 the gateway. Adding or moving a tile means changing those arrays in
    // the same way.
    const struct {
        PlimAIProvider provider;
        const char* name;
        const char* symbol;
    } tileRows[] = {
        { PlimAIProvider::ollamaLocal, "providerTile_ollamaLocal", "desktopcomputer" },
        { PlimAIProvider::openAI, "providerTile_openAI", "key.fill" },
        { PlimAIProvider::korvahnCredits, "providerTile_korvahnCredits", "sparkles" },
    };
    for (const auto& tileRow : tileRows) {
        auto* tile = new PlateButton(10, m_accent, 0.85, tiles);
        tile->setObjectName(QString::fromLatin1(tileRow.name));
        auto* tileColumn = column(tile, 4);
        tileColumn->setContentsMargins(10, 10, 10, 10);
        auto* symbols = new QWidget(tile);
        auto* symbolsRow = row(symbols, 6);
        auto* symbol = new PlimSymbolView(QString::fromLatin1(tileRow.symbol), 12, PlimGlassTokens::textSecondary(), symbols);
        symbol->setObjectName(QStringLiteral("tileSymbol"));
        symbolsRow->addWidget(symbol);
        symbolsRow->addStretch(1);
        auto* check = new PlimSymbolView(QStringLiteral("checkmark.circle.fill"), 12, m_accent, symbols);
        check->setObjectName(QStringLiteral("tileCheck"));
        symbolsRow->addWidget(check);
        tileColumn->addWidget(symbols);
        auto* title = plimLabel({}, plimFont(12, QFont::DemiBold), PlimGlassTokens::textPrimary(), tile);
        title->setObjectName(QStringLiteral("tileTitle"));
        tileColumn->addWidget(title);
        auto* subtitle = plimLabel({}, plimFont(10.5), PlimGlassTokens::textSecondary(), tile);
        subtitle->setObjectName(QStringLiteral("tileSubtitle"));
        tileColumn->addWidget(subtitle);
        for (QWidget* child : { static_cast<QWidget*>(symbols), static_cast<QWidget*>(title),
                                static_cast<QWidget*>(subtitle) }) {
            // The inner widgets would otherwise receive the mouse press instead of the tile.
            // Marking the three direct children is enough, because the attribute also covers what
            // is nested inside them, such as the two symbols.
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        keepLabelColours(tile);
        // Copied into a local so that the lambda can capture the value. The table and the loop
        // variable are gone by the time the tile is clicked.
        const PlimAIProvider provider = tileRow.provider;
        connect(tile, &QAbstractButton::clicked, this, [this, provider] { selectProvider(provider); });
        tilesRow->addWidget(tile, 1);
        // Appended in table order, which is what lets renderProvider match tiles to providers by
        // index.
        m_tiles.append(tile);
    }
    content->addWidget(tiles);

    // The API key block (OpenAI-compatible provider).
    m_keyBlock = new QWidget(card);
    m_keyBlock->setObjectName(QStringLiteral("apiKeyBlock"));
    auto* keyColumn = column(m_keyBlock, 6);
    keyColumn->addWidget(new Divider(m_keyBlock));
    auto* keyHeader = new QWidget(m_keyBlock);
    auto* keyHeaderRow = row(keyHeader, 6);
    m_keyTitle = plimLabel({}, plimFont(11.5, QFont::DemiBold), PlimGlassTokens::textSecondary(), keyHeader);
    m_keyTitle->setObjectName(QStringLiteral("apiKeyTitle"));
    m_keyTitle->setWordWrap(true);
    keyHeaderRow->addWidget(m_keyTitle, 1);
    m_keySaved = new QWidget(keyHeader);
    m_keySaved->setObjectName(QStringLiteral("apiKeySaved"));
    auto* savedRow = row(m_keySaved, 4);
    savedRow->addWidget(new PlimSymbolView(QStringLiteral("checkmark.shield.fill"), 11, PlimGlassTokens::success(), m_keySaved));
    m_keySavedText = plimLabel({}, plimFont(11, QFont::Medium), PlimGlassTokens::success(), m_keySaved);
    savedRow->addWidget(m_keySavedText);
    keyHeaderRow->addWidget(m_keySaved);
    keyColumn->addWidget(keyHeader);
    auto* keyInput = new QWidget(m_keyBlock);
    auto* keyInputRow = row(keyInput, 8);
    m_keyField = new QLineEdit(keyInput);
    m_keyField->setObjectName(QStringLiteral("apiKeyField"));
    m_keyField->setEchoMode(QLineEdit::Password);
    plimGlassInputField(m_keyField, 9, 10, 7);
    keyInputRow->addWidget(m_keyField, 1);
    m_saveKey = new PlimPrimaryButton({}, keyInput);
    m_saveKey->setObjectName(QStringLiteral("apiKeySave"));
    keyInputRow->addWidget(m_saveKey);
    m_clearKey = new PlimGlassButton({}, false, keyInput);
    m_clearKey->setObjectName(QStringLiteral("apiKeyClear"));
    keyInputRow->addWidget(m_clearKey);
    keyColumn->addWidget(keyInput);
    m_keyFeedback = plimLabel({}, plimFont(11), PlimGlassTokens::success(), m_keyBlock);
    m_keyFeedback->setObjectName(QStringLiteral("apiKeyFeedback"));
    m_keyFeedback->setWordWrap(true);
    keyColumn->addWidget(m_keyFeedback);
    content->addWidget(m_keyBlock);
    // textEdited fires for typing but not for setText, so renderKeyBlock can write to the field
    // without coming back here. The typed text is stored first because the render compares the
    // field with the stored input and enables the save button from it.
    connect(m_keyField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_ui->apiKeyInput = text;
        renderKeyBlock();
    });
    // Return only ends the edit: only the button saves.
    connect(m_keyField, &QLineEdit::returnPressed, m_keyField, [this] { m_keyField->clearFocus(); });
    connect(m_saveKey, &QAbstractButton::clicked, this, &PlimAIUnifiedSettingsCard::saveKey);
    connect(m_clearKey, &QAbstractButton::clicked, this, &PlimAIUnifiedSettingsCard::clearKey);

    // The gateway note.
    m_creditsNote = new QWidget(card);
    m_creditsNote->setObjectName(QStringLiteral("creditsNote"));
    auto* noteRow = row(m_creditsNote, 6);
    // Left empty here: renderProvider draws the pixmap, since both symbol and colour depend on
    // whether the user is signed in.
    m_creditsNoteSymbol = new QLabel(m_creditsNote);
    noteRow->addWidget(m_creditsNoteSymbol, 0, Qt::AlignTop);
    m_creditsNoteText = plimLabel({}, plimFont(11.5), PlimGlassTokens::textSecondary(), m_creditsNote);
    m_creditsNoteText->setObjectName(QStringLiteral("creditsNoteText"));
    m_creditsNoteText->setWordWrap(true);
    noteRow->addWidget(m_creditsNoteText, 1);
    content->addWidget(m_creditsNote);
}

void PlimAIUnifiedSettingsCard::buildCatalogCard(QVBoxLayout* outer)
{
    auto* card = new PlimGlassCard(16, 14, this);
    card->setObjectName(QStringLiteral("catalogCard"));
    card->contentLayout()->setSpacing(12);
    outer->addWidget(card);
    QVBoxLayout* content = card->contentLayout();

    auto* header = new QWidget(card);
    auto* headerRow = row(header, 8);
    auto* titles = new QWidget(header);
    auto* titlesColumn = column(titles, 2);
    auto* titleLine = new QWidget(titles);
    auto* titleRow = row(titleLine, 6);
    titleRow->addWidget(new PlimSymbolView(QStringLiteral("square.stack.3d.up.fill"), 13.5,
                                           PlimGlassTokens::textPrimary(), titleLine));
    m_catalogTitle = plimLabel({}, plimFont(13.5, QFont::Bold), PlimGlassTokens::textPrimary(), titleLine);
    m_catalogTitle->setObjectName(QStringLiteral("catalogTitle"));
    titleRow->addWidget(m_catalogTitle, 1);
    titlesColumn->addWidget(titleLine);
    m_catalogSubtitle = plimLabel({}, plimFont(10.5), PlimGlassTokens::textMuted(), titles);
    m_catalogSubtitle->setObjectName(QStringLiteral("catalogSubtitle"));
    m_catalogSubtitle->setWordWrap(true);
    titlesColumn->addWidget(m_catalogSubtitle);
    headerRow->addWidget(titles, 1);
    m_updateCatalog = new PlimGlassButton({}, false, header);
    m_updateCatalog->setObjectName(QStringLiteral("updateCatalog"));
    m_updateCatalog->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"));
    m_updateCatalog->setCompactFont(true);
    headerRow->addWidget(m_updateCatalog, 0, Qt::AlignTop);
    connect(m_updateCatalog, &QAbstractButton::clicked, this, [this] { m_catalog->refresh(true, true); });
    content->addWidget(header);

    // Search.
    auto* search = new PlimGlassPlate(PlimGlassTokens::surface2(), 9, card);
    search->setObjectName(QStringLiteral("modelSearchRow"));
    auto* searchRow = row(search, 6);
    searchRow->setContentsMargins(10, 7, 10, 7);
    searchRow->addWidget(new PlimSymbolView(QStringLiteral("magnifyingglass"), 12, PlimGlassTokens::textMuted(), search));
    m_search = new QLineEdit(search);
    m_search->setObjectName(QStringLiteral("modelSearch"));
    m_search->setFrame(false);
    m_search->setFont(plimFont(12));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                                .arg(PlimGlassTokens::textPrimary().name(QColor::HexArgb)));
    searchRow->addWidget(m_search, 1);
    m_clearSearch = new PlimSymbolButton(QStringLiteral("xmark.circle.fill"), 12, PlimGlassTokens::textMuted(),
                                         QStringLiteral("Clear search"), search);
    m_clearSearch->setObjectName(QStringLiteral("modelSearchClear"));
    searchRow->addWidget(m_clearSearch);
    content->addWidget(search);
    // The query is stored before rendering, because renderCatalog puts the stored query back into
    // the field whenever the two differ. Rendering first would undo the keystroke.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_ui->searchQuery = text;
        renderCatalog();
    });
    // Clearing the field from code does not fire textEdited, so the handler above does not run.
    // The stored query has to be emptied and the list redrawn explicitly; with the field cleared
    // alone, the old filter would stay in force and the next render would restore its text.
    connect(m_clearSearch, &QAbstractButton::clicked, this, [this] {
        m_ui->searchQuery.clear();
        m_search->clear();
        renderCatalog();
    });

    // Chips.
    auto* chips = new QWidget(card);
    chips->setObjectName(QStringLiteral("modelFilterChips"));
    auto* chipsFlow = new PlimFlowLayout(6, 6, chips);
    // One chip per case, in the order of allCases. renderCatalog walks the same list by index to
    // set titles and selection, so the chips must be created in that order and without gaps.
    for (const PlimAIModelFilterCategory category : allCases<PlimAIModelFilterCategory>()) {
        auto* chip = new FilterChip(m_accent, chips);
        chip->setObjectName(QStringLiteral("modelFilter_") + toString(category));
        connect(chip, &QAbstractButton::clicked, this, [this, category] {
            m_ui->selectedCategory = category;
            renderCatalog();
        });
        chipsFlow->addWidget(chip);
        m_chips.append(chip);
    }
    content->addWidget(chips);

    // The list, or its empty state.
    auto* list = new PlimVerticalScrollArea(card);
    list->setObjectName(QStringLiteral("modelList"));
    plimGlassScrollArea(list);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The list stays between 160 and 260 pixels high however many rows it holds; further rows are
    // reached by scrolling, and the cards below and above keep their place.
    list->setMinimumHeight(160);
    list->setMaximumHeight(260);
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_listContent = new QWidget;
    m_listContent->setObjectName(QStringLiteral("modelListContent"));
    m_listLayout = column(m_listContent, 6);
    m_listLayout->setContentsMargins(0, 2, 0, 2);
    list->setContent(m_listContent);
    m_list = list;
    content->addWidget(list);
    m_emptyList = plimLabel({}, plimFont(11.5), PlimGlassTokens::textMuted(), card);
    m_emptyList->setObjectName(QStringLiteral("modelListEmpty"));
    m_emptyList->setContentsMargins(0, 12, 0, 12);
    content->addWidget(m_emptyList);

    content->addWidget(new Divider(card));

    // Manual override.
    auto* manual = new QWidget(card);
    auto* manualColumn = column(manual, 8);
    m_overrideTitle = plimLabel({}, plimFont(11, QFont::DemiBold), PlimGlassTokens::textSecondary(), manual);
    manualColumn->addWidget(m_overrideTitle);
    // The label and field arrive as references to the member pointers, so the lambda fills in the
    // members that renderCatalog later writes to. They must be passed as the members themselves,
    // and the members are unset until both calls below have run.
    const auto fieldRow = [&](QLabel*& label, QLineEdit*& field, const char* name) {
        auto* line = new QWidget(manual);
        auto* lineRow = row(line, 10);
        label = plimLabel({}, plimFont(11.5, QFont::Medium), PlimGlassTokens::textSecondary(), line);
        lineRow->addWidget(label);
        field = new QLineEdit(line);
        field->setObjectName(QString::fromLatin1(name));
        plimGlassInputField(field, 8, 9, 6);
        field->setFont(plimFont(12, QFont::Normal, true));
        lineRow->addWidget(field, 1);
        manualColumn->addWidget(line);
    };
    fieldRow(m_endpointLabel, m_endpoint, "endpointField");
    fieldRow(m_modelLabel, m_model, "modelField");
    content->addWidget(manual);
    // Changes one field on a copy of the current configuration, so the provider and the model
    // survive an endpoint edit. The assignment to m_config is left to writeConfig, which needs the
    // old value to tell whether the key host changed.
    connect(m_endpoint, &QLineEdit::textEdited, this, [this](const QString& text) {
        PlimAIConfig next = m_config;
        next.endpointURL = text;
        writeConfig(next);
    });
    // The same pattern for the model name. The endpoint is untouched, so the key host stays the
    // same and no keyring read is started; the row marks in the list are updated by the redraw.
    connect(m_model, &QLineEdit::textEdited, this, [this](const QString& text) {
        PlimAIConfig next = m_config;
        next.model = text;
        writeConfig(next);
    });
}

// ---- State changes ----

void PlimAIUnifiedSettingsCard::setConfig(const PlimAIConfig& config)
{
    // An equal configuration ends here. This also stops an echo: an owner that answers
    // configChanged by passing the same value back causes no second render and no second keyring
    // read.
    if (config == m_config) {
        return;
    }
    // Taken before m_config is overwritten, as the old host could not be worked out afterwards.
    // Whether a key is saved is tracked per host, so the keyring is asked again just when the host
    // differs, not for a new model name.
    const QString previousHost = PlimAIKeyStore::keyHost(m_config.endpointURL);
    m_config = config;
    renderProvider();
    renderCatalog();
    if (PlimAIKeyStore::keyHost(config.endpointURL) != previousHost) {
        reloadKeyPresence();
    }
}

void PlimAIUnifiedSettingsCard::setLanguage(std::optional<PlimLanguage> language)
{
    // Passing no value drops the override and returns the card to the current application
    // language.
    m_languageOverride = language;
    renderAll();
}

void PlimAIUnifiedSettingsCard::setConnectHalvexAction(std::function<void()> action)
{
    // An empty function is a valid argument: the render that follows then hides the button.
    m_connectHalvex = std::move(action);
    renderProvider();
}

void PlimAIUnifiedSettingsCard::writeConfig(const PlimAIConfig& config)
{
    // The central path for edits made in the card. The order is deliberate: old host first, then
    // the new state, then the signal, then the redraw. Because m_config is already updated when
    // the signal goes out, a receiver that passes the same value to setConfig returns at once from
    // the equality test.
    const QString previousHost = PlimAIKeyStore::keyHost(m_config.endpointURL);
    m_config = config;
    emit configChanged(config);
    renderProvider();
    renderCatalog();
    if (PlimAIKeyStore::keyHost(config.endpointURL) != previousHost) {
        reloadKeyPresence();
    }
}

void PlimAIUnifiedSettingsCard::selectProvider(PlimAIProvider provider)
{
    // Feedback about a key belongs to the provider it was given for, so it is dropped before the
    // switch. Without this, a message such as the one for a saved key would still stand in the key
    // block on returning to it.
    m_ui->apiKeyFeedback.reset();
    m_ui->apiKeyFeedbackIsError = false;
    switch (provider) {
    case PlimAIProvider::korvahnCredits: m_ui->selectedCategory = PlimAIModelFilterCategory::korvahn; break;
    case PlimAIProvider::openAI: m_ui->selectedCategory = PlimAIModelFilterCategory::cloud; break;
    case PlimAIProvider::ollamaLocal:
        // The local provider opens on the installed models when there are some. With two
        // discovered models the chip becomes installed; with none it becomes local, so that the
        // user sees models to install instead of an empty list.
        m_ui->selectedCategory = m_catalog->discoveredLocalModels().isEmpty() ? PlimAIModelFilterCategory::local
                                                                               : PlimAIModelFilterCategory::installed;
        break;
    }
    // Endpoint and model are passed as absent, so what was set for the previous provider is not
    // carried over. The category has to be set before this call, since writeConfig redraws the
    // list with it.
    writeConfig(PlimAIConfig(provider, std::nullopt, std::nullopt));
}

void PlimAIUnifiedSettingsCard::applyModelSelection(const PlimUnifiedModelRowItem& row)
{
    // The current provider and the catalog document are read at click time, so a cloud row leads
    // to the gateway or to a direct client depending on the provider chosen at that moment.
    writeConfig(PlimAIModelSelection::configFor(row, m_config.provider, m_catalog->document()));
}

// ---- API key ----

void PlimAIUnifiedSettingsCard::reloadKeyPresence()
{
    // Each read gets its own number, and just the result carrying the latest number is used.
    // Example: read 3 is running when the host changes and read 4 starts; when 3 finishes, 3
    // differs from 4 and its answer is dropped. Otherwise a slow answer for the old host could
    // overwrite the newer one.
    const quint64 generation = ++m_keyGeneration;
    const QString service = m_keyringService;
    const PlimAIConfig config = m_config;
    ++m_keyPending;
    // As a child of the card, the watcher is destroyed with it, and its callback then does not run
    // on a dead card. The finished signal is connected before setFuture is called, so a future
    // that is already done is not missed.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // The pending count goes down before the generation test, and the finished signal is sent
        // on both paths. An outdated read therefore still counts as completed, and the count
        // returns to zero.
        --m_keyPending;
        if (generation != m_keyGeneration) {
            emit apiKeyOperationFinished();
            return; // the endpoint changed meanwhile; a newer read follows
        }
        m_hasSavedKey = watcher->result();
        renderKeyBlock();
        emit apiKeyOperationFinished();
    });
    // One check of the keyring at a time, however often the provider changes.
    watcher->setFuture(PlimAIKeyStore::hasKeyForInBackground(service, config));
}

void PlimAIUnifiedSettingsCard::saveKey()
{
    // Spaces around a pasted key are removed, and an input of spaces alone counts as empty. The
    // busy test covers saving and clearing alike, so a second write cannot start while one is
    // under way, whatever state the button is in.
    const QString key = PlimTextUtils::trimmedWhitespace(m_ui->apiKeyInput);
    if (key.isEmpty() || m_keyBusy) {
        return;
    }
    m_keyBusy = true;
    ++m_keyGeneration; // a presence read still running is now out of date
    renderKeyBlock();
    const QString service = m_keyringService;
    const PlimAIConfig config = m_config;
    // Kept for the callback, since the user may edit the endpoint while the key is being written.
    // m_config then describes another host than the one the key was saved for.
    const QString endpoint = config.endpointURL;
    using Result = std::expected<void, PlimAIKeyError>;
    ++m_keyPending;
    auto* watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher, endpoint] {
        watcher->deleteLater();
        --m_keyPending;
        m_keyBusy = false;
        const Result result = watcher->result();
        // On success the input is emptied, so the typed key does not linger in the field. On
        // failure it stays, and the user can try again without typing it anew; the error is shown
        // in the language in force when the answer arrives.
        if (result) {
            m_ui->apiKeyInput.clear();
            m_keyField->clear();
            m_ui->apiKeyFeedback = t("API key saved.", "API anahtarı kaydedildi.");
            m_ui->apiKeyFeedbackIsError = false;
            // The saved mark is set just when the card still points at the host the key was
            // written for. If a save for host A ends after a switch to host B, m_hasSavedKey is
            // left to the presence read that the switch started.
            if (PlimAIKeyStore::keyHost(endpoint) == PlimAIKeyStore::keyHost(m_config.endpointURL)) {
                m_hasSavedKey = true;
            }
            emit apiKeyChanged();
        } else {
            m_ui->apiKeyFeedback = result.error().description(language());
            m_ui->apiKeyFeedbackIsError = true;
        }
        renderKeyBlock();
        emit apiKeyOperationFinished();
    });
    // Marked as a write from now on, also while it waits for a worker.
    watcher->setFuture(PlimAIKeyStore::saveInBackground(service, config, key));
}

void PlimAIUnifiedSettingsCard::clearKey()
{
    if (m_keyBusy) {
        return;
    }
    m_keyBusy = true;
    // Outdates a presence read that is still running. One started before the removal could report
    // the key as present and bring the saved mark back after it was cleared.
    ++m_keyGeneration;
    renderKeyBlock();
    const QString service = m_keyringService;
    const PlimAIConfig config = m_config;
    ++m_keyPending;
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        watcher->deleteLater();
        --m_keyPending;
        m_keyBusy = false;
        // The result answers whether a key remains, so true means the removal failed.
        // m_hasSavedKey then stays set, which keeps the clear button visible for another attempt,
        // and apiKeyChanged is sent just when the key is gone.
        m_hasSavedKey = watcher->result();
        m_ui->apiKeyInput.clear();
        m_keyField->clear();
        if (m_hasSavedKey) {
            m_ui->apiKeyFeedback = t("The key could not be removed from the keyring.",
                                     "Anahtar anahtarlıktan silinemedi.");
            m_ui->apiKeyFeedbackIsError = true;
        } else {
            m_ui->apiKeyFeedback = t("API key removed.", "API anahtarı silindi.");
            m_ui->apiKeyFeedbackIsError = false;
            emit apiKeyChanged();
        }
        renderKeyBlock();
        emit apiKeyOperationFinished();
    });
    // Marked as a write from now on; answers whether a key is still there.
    watcher->setFuture(PlimAIKeyStore::removeInBackground(service, config.provider));
}

// ---- Rendering ----

void PlimAIUnifiedSettingsCard::renderAll()
{
    // The three parts read their state afresh and can be run repeatedly. renderProvider includes
    // the key block and renderCatalog the rows, so these need no call of their own here.
    renderCredits();
    renderProvider();
    renderCatalog();
}

void PlimAIUnifiedSettingsCard::renderCredits()
{
    const PlimLanguage lang = language();
    const QString host = portalHost();
    // The member is held as a more general pointer. The cast holds because buildCreditsCard
    // creates the object as a PlimCreditsHealthDot; changing the type there means changing it
    // here.
    static_cast<PlimCreditsHealthDot*>(m_healthDot)->setColor(plimCreditsHealthColor(m_credits->healthStatus()));
    m_creditsTitle->setText(host + t(" Shared Credits & App Budget", " Ortak Kredi & Uygulama Bütçesi"));

    const bool signedIn = m_credits->isSignedIn();
    m_creditsRefresh->setText(t("Refresh", "Yenile"));
    m_creditsRefresh->setVisible(signedIn);
    m_creditsRefresh->setBusy(m_credits->isRefreshing());
    m_creditsRefresh->setEnabled(!m_credits->isRefreshing());

    const auto& profile = m_credits->profile();
    // Being signed in is not enough: the balance needs a profile. While the user is signed in but
    // the profile has not arrived, the sign-in form is still shown, together with the refresh
    // button, which depends on the sign-in alone.
    const bool connected = signedIn && profile.has_value();
    m_connected->setVisible(connected);
    m_signIn->setVisible(!connected);
    // The texts of the visible form are updated and those of the hidden one left alone. This works
    // because each change of account state or language renders again, so a form gets its texts in
    // the same pass that shows it. The profile is dereferenced inside this branch, where it is
    // known to exist.
    if (connected) {
        const PlimCreditsBalanceTexts balance = PlimCreditsBalanceTexts::make(*profile, lang);
        m_balance->setText(balance.amount);
        m_dollars->setText(balance.dollars);
        m_email->setText(balance.email);
        m_email->setVisible(!balance.email.isEmpty());
        m_topUp->setText(t("Top Up ↗", "Kredi Yükle ↗"));
        m_portal->setText(t("Portal ↗", "Portalda Yönet ↗"));
        m_signOut->setText(t("Sign Out", "Çıkış"));
        m_summary->setContent(m_credits->currentAppName(), m_credits->currentAppBudget(), m_credits->budgetWarnings(),
                              lang);
        m_editor->setLanguage(lang);
    } else {
        m_pitch->setText(plimText(
            QStringLiteral("Connect once with %1 to use Korvahn Auto & frontier cloud models across all Korvahn apps "
                           "with per-app daily/monthly caps.")
                .arg(host),
            QStringLiteral("%1 hesabınızı tek tıkla bağlayın; tüm Korvahn uygulamalarında ortak kredi ve uygulama "
                           "bazlı günlük/aylık harcama limiti kullanın.")
                .arg(host),
            {}, lang));
        static_cast<PlimCreditsAuthBlock*>(m_authBlock)->setLanguage(lang);
    }

    // No error and an empty error are treated alike: both give an empty string, which hides the
    // banner.
    const QString error = m_credits->lastError().value_or(QString());
    m_errorText->setText(error);
    m_errorBanner->setVisible(!error.isEmpty());
}

void PlimAIUnifiedSettingsCard::renderProvider()
{
    const QString host = portalHost();
    m_providerTitle->setText(PlimAIProviders::settingTitle(language()));
    m_halvex->setText(t("Connect Halvex", "Halvex Bağla"));
    m_halvex->setVisible(static_cast<bool>(m_connectHalvex));

    // These three arrays run parallel to the tile table in buildProviderCard. Position 1 in each
    // describes the API key provider, for example, and an entry out of place would put the wrong
    // name or selection mark on a tile.
    const QString titles[] = { t("Local Ollama", "Yerel Ollama"), QStringLiteral("OpenAI / BYO Key"),
                               t("Korvahn Credits", "Korvahn Kredisi") };
    const QString subtitles[] = { t("100% Offline", "%100 Çevrimdışı"), t("Your API key", "Kendi anahtarın"), host };
    const PlimAIProvider providers[] = { PlimAIProvider::ollamaLocal, PlimAIProvider::openAI,
                                         PlimAIProvider::korvahnCredits };
    for (int index = 0; index < m_tiles.size(); ++index) {
        auto* tile = static_cast<PlateButton*>(m_tiles.at(index));
        const bool selected = m_config.provider == providers[index];
        tile->setSelected(selected);
        tile->findChild<QLabel*>(QStringLiteral("tileTitle"))->setText(titles[index]);
        tile->findChild<QLabel*>(QStringLiteral("tileSubtitle"))->setText(subtitles[index]);
        auto* symbol = tile->findChild<PlimSymbolView*>(QStringLiteral("tileSymbol"));
        // Passes the symbol's own name back in, so that just the colour changes: accent for the
        // selected tile, secondary text colour for the others.
        symbol->setSymbol(symbol->symbol(), selected ? m_accent : PlimGlassTokens::textSecondary());
        tile->findChild<QWidget*>(QStringLiteral("tileCheck"))->setVisible(selected);
        tile->setAccessibleName(titles[index]);
    }

    // The provider decides which extra block appears: the API key block for the OpenAI-compatible
    // one, the note for the gateway, and neither for the local server.
    m_keyBlock->setVisible(m_config.provider == PlimAIProvider::openAI);
    const bool gateway = m_config.provider == PlimAIProvider::korvahnCredits;
    m_creditsNote->setVisible(gateway);
    if (gateway) {
        const bool signedIn = m_credits->isSignedIn();
        const QString symbol = signedIn ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("info.circle");
        const QColor color = signedIn ? PlimGlassTokens::success() : m_accent;
        // The pixmap is drawn for the screen's pixel ratio, so it stays sharp on a scaled display.
        // It is made again at each render of the note and not on a ratio change by itself.
        m_creditsNoteSymbol->setPixmap(PlimSymbol::pixmap(symbol, 12, color, devicePixelRatioF()));
        // The object name follows the symbol in use, so a lookup by name finds this label under a
        // different name when signed in than when signed out.
        m_creditsNoteSymbol->setObjectName(symbol);
        m_creditsNoteText->setText(
            signedIn ? plimText(QStringLiteral("Automatically authenticated with your shared %1 session token.").arg(host),
                                QStringLiteral("Ortak %1 oturum jetonunuzla otomatik olarak yetkilendirilir.").arg(host),
                                {}, language())
                     : plimText(QStringLiteral("Connect your %1 account above — no separate API key needed.").arg(host),
                                QStringLiteral("Yukarıdan %1 hesabınızı bağlayın — ayrıca API anahtarı gerekmez.").arg(host),
                                {}, language()));
    }
    // Run for every provider, also while the block is hidden, so its texts and button states are
    // up to date when it appears.
    renderKeyBlock();
}

void PlimAIUnifiedSettingsCard::renderKeyBlock()
{
    const QString host = PlimAIKeyStore::keyHost(m_config.endpointURL);
    // An endpoint without a recognisable host, such as an empty field, gives an empty name; the
    // title then says so instead of showing a gap.
    const QString shownHost = host.isEmpty() ? t("no host", "sunucu yok") : host;
    m_keyTitle->setText(plimText(QStringLiteral("API Key for %1 (keyring)").arg(shownHost),
                                 QStringLiteral("%1 için API Anahtarı (anahtarlık)").arg(shownHost), {}, language()));
    m_keySavedText->setText(t("Saved securely", "Güvenle kayıtlı"));
    m_keySaved->setVisible(m_hasSavedKey);
    m_keyField->setPlaceholderText(m_hasSavedKey ? t("Saved in the keyring — enter a new key to replace…",
                                                     "Anahtarlıkta kayıtlı — değiştirmek için yeni anahtar girin…")
                                                 : QStringLiteral("sk-…"));
    // Writes just when the texts differ, because setText moves the cursor to the end and clears
    // the undo history. While the user types, field and state are already equal, so the cursor
    // stays where it is.
    if (m_keyField->text() != m_ui->apiKeyInput) {
        m_keyField->setText(m_ui->apiKeyInput);
    }
    m_saveKey->setText(t("Save Key", "Kaydet"));
    // The same conditions that saveKey tests, so the button is not offered when a click would do
    // nothing. An input of three spaces is empty after trimming and leaves it disabled.
    m_saveKey->setEnabled(!m_keyBusy && !PlimTextUtils::trimmedWhitespace(m_ui->apiKeyInput).isEmpty());
    m_clearKey->setText(t("Clear", "Temizle"));
    m_clearKey->setVisible(m_hasSavedKey);
    m_clearKey->setEnabled(!m_keyBusy);
    m_keyFeedback->setVisible(m_ui->apiKeyFeedback.has_value());
    m_keyFeedback->setText(m_ui->apiKeyFeedback.value_or(QString()));
    plimMakePlainLabel(m_keyFeedback, m_ui->apiKeyFeedbackIsError ? PlimGlassTokens::danger() : PlimGlassTokens::success());
}

void PlimAIUnifiedSettingsCard::renderCatalog()
{
    const PlimLanguage lang = language();
    m_catalogTitle->setText(t("Korvahn AI Model Catalog", "Korvahn AI Model Kataloğu"));
    m_updateCatalog->setText(t("Update Catalog", "Kataloğu Güncelle"));
    // A running sync disables the button as well as marking it busy, so a second one cannot be
    // started from here until isSyncingChanged renders again.
    m_updateCatalog->setBusy(m_catalog->isSyncing());
    m_updateCatalog->setEnabled(!m_catalog->isSyncing());
    m_search->setPlaceholderText(t("Search models (korvahn-auto, Claude, GPT, Gemini, Qwen, Llama…)",
                                   "Model ara (korvahn-auto, Claude, GPT, Gemini, Qwen, Llama…)"));
    // Compared first for the sake of the cursor: this method runs on each keystroke in the search
    // field, and an unconditional setText would throw the cursor to the end.
    if (m_search->text() != m_ui->searchQuery) {
        m_search->setText(m_ui->searchQuery);
    }
    m_clearSearch->setVisible(!m_ui->searchQuery.isEmpty());
    const QList<PlimAIModelFilterCategory>& categories = allCases<PlimAIModelFilterCategory>();
    for (int index = 0; index < m_chips.size(); ++index) {
        auto* chip = static_cast<FilterChip*>(m_chips.at(index));
        chip->setText(PlimAIModelFilterCategories::title(categories.at(index), lang));
        chip->setSelected(categories.at(index) == m_ui->selectedCategory);
    }

    m_overrideTitle->setText(t("Manual Endpoint & Model Override", "Manuel Uç Nokta & Model Ayarı"));
    m_endpointLabel->setText(t("Endpoint", "Uç Nokta"));
    m_modelLabel->setText(t("Model ID", "Model Kimliği"));
    // Both labels as wide as the wider one (72 at least), so the two fields line up.
    const QFontMetrics labelMetrics(m_endpointLabel->font());
    // Measured from the translated texts, so it has to follow the two setText calls above. Widths
    // of 48 and 61 give 72, while 95 and 61 give 95.
    const int labelWidth = std::max({ 72, labelMetrics.horizontalAdvance(m_endpointLabel->text()),
                                      labelMetrics.horizontalAdvance(m_modelLabel->text()) });
    m_endpointLabel->setFixedWidth(labelWidth);
    m_modelLabel->setFixedWidth(labelWidth);
    // The placeholders come into view when a field is empty and name the defaults of the chosen
    // provider. They change with the provider even if the text does not.
    m_endpoint->setPlaceholderText(PlimAIProviders::defaultEndpoint(m_config.provider));
    m_model->setPlaceholderText(PlimAIProviders::defaultModel(m_config.provider));
    // Typing in either manual field comes back here through writeConfig with text and
    // configuration already equal, so the field is left alone. A difference arises when a
    // provider, a row or an outside change supplied the value.
    if (m_endpoint->text() != m_config.endpointURL) {
        m_endpoint->setText(m_config.endpointURL);
    }
    if (m_model->text() != m_config.model) {
        m_model->setText(m_config.model);
    }
    renderRows();
}

void PlimAIUnifiedSettingsCard::renderRows()
{
    const PlimLanguage lang = language();
    // The full list is built again on each call, also for a keystroke in the search field, and
    // then filtered. The filter keeps the order, so the shown rows follow the builder's sorting.
    const QList<PlimUnifiedModelRowItem> all =
        PlimUnifiedCatalogBuilder::buildRows(m_catalog->document(), m_catalog->discoveredLocalModels(), lang);
    m_totalRows = static_cast<int>(all.size());
    m_shownRows.clear();
    for (const PlimUnifiedModelRowItem& item : all) {
        if (item.matches(m_ui->selectedCategory, m_ui->searchQuery)) {
            m_shownRows.append(item);
        }
    }
    // The model count is the number of rows before filtering, so it does not move as the user
    // searches. The second count is the number of discovered local models, not the number of rows
    // marked as installed. With 42 rows and 3 discovered models the English text after the version
    // reads "42 models · 3 local installed".
    m_catalogSubtitle->setText(QStringLiteral("%1 · %2 %3 · %4 %5")
                                   .arg(m_catalog->document().catalogVersion)
                                   .arg(m_totalRows)
                                   .arg(t("models", "model"))
                                   .arg(m_catalog->discoveredLocalModels().size())
                                   .arg(t("local installed", "yerel yüklü")));

    // Rows are replaced whole; the old ones go later, since a click inside one may be what
    // brought us here.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        // takeAt hands over the layout item, which is deleted below, but not its widget, which
        // needs its own deletion. The stretch at the end has no widget and goes the same way, so
        // stretches do not pile up. The old widget is hidden and its name cleared at once, because
        // it still exists until the event loop runs and a lookup by name could find it in place of
        // the new row.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        delete item;
    }
    for (const PlimUnifiedModelRowItem& item : std::as_const(m_shownRows)) {
        auto* rowButton = new PlateButton(9, m_accent, 0.8, m_listContent);
        rowButton->setObjectName(QStringLiteral("modelRow:") + item.id);
        rowButton->setAccessibleName(item.displayName);
        // Just names are compared, not providers, so more than one row can be marked when the
        // configured name fits several. A name typed by hand marks its row as well.
        rowButton->setSelected(PlimAIModelSelection::isRowSelected(item, m_config.model));
        auto* rowColumn = column(rowButton, 5);
        rowColumn->setContentsMargins(10, 8, 10, 8);

        auto* nameLine = new QWidget(rowButton);
        auto* nameRow = row(nameLine, 6);
        auto* name = plimLabel(item.displayName, plimFont(12, QFont::DemiBold), PlimGlassTokens::textPrimary(), nameLine);
        name->setObjectName(QStringLiteral("modelName"));
        nameRow->addWidget(name, 0);
        if (item.isManagedAutoRouter) {
            auto* recommended = badge(t("Recommended", "Önerilen"), m_accent, nameLine);
            recommended->setObjectName(QStringLiteral("recommendedBadge"));
            nameRow->addWidget(recommended);
        }
        if (item.isInstalledLocally) {
            auto* installed = badge(t("Installed", "Yüklü"), PlimGlassTokens::success(), nameLine);
            installed->setObjectName(QStringLiteral("installedBadge"));
            nameRow->addWidget(installed);
        }
        nameRow->addStretch(1);
        nameRow->addSpacing(4);
        auto* vendor = plimLabel(item.vendor, plimFont(10.5, QFont::Medium), PlimGlassTokens::textMuted(), nameLine);
        vendor->setObjectName(QStringLiteral("modelVendor"));
        nameRow->addWidget(vendor);
        // Reads the selection set on the button a few lines above, so setSelected has to come
        // before the name line is built.
        if (rowButton->isSelected()) {
            auto* check = new PlimSymbolView(QStringLiteral("checkmark.circle.fill"), 13, m_accent, nameLine);
            check->setObjectName(QStringLiteral("modelSelectedMark"));
            nameRow->addWidget(check);
        }
        rowColumn->addWidget(nameLine);

        if (!item.summaryText.isEmpty()) {
            auto* summary = plimLabel(item.summaryText, plimFont(11), PlimGlassTokens::textSecondary(), rowButton);
            summary->setObjectName(QStringLiteral("modelSummary"));
            summary->setWordWrap(true);
            const QFontMetrics metrics(summary->font());
            // Limits the summary to two lines: a line spacing of 14 gives 30 pixels. Longer text
            // wraps further but is cut off at that height.
            summary->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
            rowColumn->addWidget(summary);
        }

        auto* badges = new QWidget(rowButton);
        badges->setObjectName(QStringLiteral("modelBadges"));
        auto* badgesFlow = new PlimFlowLayout(5, 4, badges);
        const QString context = PlimCreditsUIFormatter::formatContextWindow(item.contextWindow);
        // The formatter may return nothing to show, and an empty badge would appear as a bare
        // capsule, so it is left out.
        if (!context.isEmpty()) {
            badgesFlow->addWidget(badge(context, PlimGlassTokens::textSecondary(), badges));
        }
        badgesFlow->addWidget(badge(PlimAIModelSelection::priceText(item, lang),
                                    item.isLocal ? PlimGlassTokens::success() : PlimGlassTokens::textSecondary(), badges));
        if (const auto memory = PlimAIModelSelection::memoryBadgeText(item)) {
            // Green is the starting value and remains when the badge was made from the installed
            // size alone, as there is no minimum to judge against. With a minimum above zero the
            // fit decides: a model needing 8 GB whose fit is tight gets the warning colour.
            QColor tint = PlimGlassTokens::success();
            if (item.minRamGb && *item.minRamGb > 0) {
                switch (item.ramFit) {
                case PlimAIRamFit::comfortable: tint = PlimGlassTokens::success(); break;
                case PlimAIRamFit::tight: tint = PlimGlassTokens::warning(); break;
                case PlimAIRamFit::exceeds: tint = PlimGlassTokens::danger(); break;
                case PlimAIRamFit::cloud: tint = PlimGlassTokens::textSecondary(); break;
                }
            }
            auto* memoryBadge = badge(*memory, tint, badges);
            memoryBadge->setObjectName(QStringLiteral("memoryBadge"));
            // Stores the colour as a dynamic property, so it can be read from the widget by name
            // without examining its pixels.
            memoryBadge->setProperty("tint", tint);
            badgesFlow->addWidget(memoryBadge);
        }
        if (item.supportsReasoning) {
            badgesFlow->addWidget(badge(t("Reasoning", "Akıl Yürütme"), m_accent, badges));
        }
        if (item.supportsVision) {
            badgesFlow->addWidget(badge(t("Vision", "Görsel"), PlimGlassTokens::textSecondary(), badges));
        }
        if (item.supportsTools) {
            badgesFlow->addWidget(badge(t("Tools", "Araç"), PlimGlassTokens::textSecondary(), badges));
        }
        rowColumn->addWidget(badges);
        // Lets the whole row take the click, including its text and badges. Direct children are
        // enough, since the attribute covers their contents, but the loop has to come after the
        // last child has been added.
        for (QWidget* child : rowButton->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        keepLabelColours(rowButton);
        // The row is captured by value because the click leads through writeConfig back to this
        // method, which clears m_shownRows. A reference into that list would be invalid while the
        // handler is still running.
        connect(rowButton, &QAbstractButton::clicked, this, [this, item] { applyModelSelection(item); });
        m_listLayout->addWidget(rowButton);
    }
    // Takes up the spare height, so a few rows stay at the top with their natural height instead
    // of being spread over the list.
    m_listLayout->addStretch(1);
    // The list and the empty message exclude each other: exactly one of them is shown, depending
    // on whether a row passed the filter.
    m_list->setVisible(!m_shownRows.isEmpty());
    m_emptyList->setText(t("No models match this filter.", "Bu filtreyle eşleşen model bulunamadı."));
    m_emptyList->setVisible(m_shownRows.isEmpty());
}

// ---- Start-up refresh ----

void PlimAIUnifiedSettingsCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One start-up run at a time: a further show event during a run is ignored. m_refreshesOnShow
    // turns the automatic refresh off altogether.
    if (m_startupRunning || !m_refreshesOnShow) {
        return;
    }
    // Set before the call, so the flag is already true even if the callback is invoked at once.
    // Set afterwards, it would skip the catalog step and then stay true, blocking later runs.
    m_startupRunning = true;
    // The account refresh can outlast the card, so the callback holds a guarded pointer that
    // becomes null on destruction, and tests it before touching a member.
    QPointer<PlimAIUnifiedSettingsCard> self(this);
    m_credits->refreshIfStale(300, [self] {
        if (!self) {
            return;
        }
        // The catalog follows the account step just if the flag is still set. If the card is
        // hidden in between, the step is skipped. If it is hidden and shown again before the first
        // answer, that answer starts the catalog refresh and clears the flag, and a second answer
        // then finds it cleared and does nothing.
        if (self->m_startupRunning) {
            self->m_catalog->refresh(false, true);
        }
        self->m_startupRunning = false;
    });
}

void PlimAIUnifiedSettingsCard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Clearing the flag also lets the next show event begin a new run. The account request already
    // under way is not cancelled; its callback just finds the flag unset.
    m_startupRunning = false; // leaving the screen: the catalog step is not started
}
