/*
 * Shows the credits account in a fixed-width panel that swaps between a signed-in form and a
 * connect form. Data flows one way: the store's changed signal or a language change calls
 * refresh(), which reads the store anew, has buildForm() make the other form when the account
 * state has flipped, and then writes the texts into it. Buttons only send requests to the store
 * and leave the display alone until the store reports back. The header and the error banner live
 * as long as the panel, while the parts of a form are replaced with it. The store may be null or
 * go away first, and then the connect form is shown.
 */
#include "PlimCreditsWalletPopover.h"

#include "LumiformTheme.h"
#include "PlimActivityIndicator.h"
#include "PlimBudgetViews.h"
#include "PlimCreditsAuthBlock.h"
#include "PlimCreditsHealthDot.h"
#include "PlimCreditsUIFormatter.h"
#include "PlimCreditsViewParts.h"
#include "PlimGlassComponents.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A QFrame without a frame shape draws nothing, so the line is visible only because its
    // background is filled with the palette's Window colour.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, PlimGlassTokens::borderSubtle());
    line->setPalette(palette);
    return line;
}

// Lays the buttons out in a row that wraps when the width runs out. The host becomes their parent
// and so their owner, which is why callers may create them without one.
QWidget* flowOf(std::initializer_list<QWidget*> buttons, QWidget* parent)
{
    auto* host = new QWidget(parent);
    auto* flow = new PlimFlowLayout(7, 7, host);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QWidget* button : buttons) {
        button->setParent(host);
        flow->addWidget(button);
    }
    return host;
}

} // namespace

PlimCreditsBalanceTexts PlimCreditsBalanceTexts::make(const PlimCreditAccountProfile& profile, PlimLanguage language)
{
    using PlimCreditsUIFormatter::formatCredits;
    PlimCreditsBalanceTexts texts;
    texts.amount = formatCredits(plimCreditsFromMicros(profile.availableMicros, profile.creditUnitMicros), language)
        + QLatin1Char(' ') + plimCreditsText("cr", "kr", language);
    // Dollars count a million micros each, whatever the profile's credit unit is. With 12,500,000
    // micros and a unit of 5,000 the card shows 2,500 credits and $12.50.
    double dollars = static_cast<double>(profile.availableMicros) / 1'000'000.0;
    if (!std::isfinite(dollars) || dollars < 0) {
        dollars = 0;
    }
    // asprintf() ignores the locale, so the dollar amount has a decimal point in Turkish as well.
    texts.dollars = QStringLiteral("≈ ") + QString::asprintf("$%.2f", dollars);
    texts.email = profile.email.value_or(QString());
    // With nothing held the text stays empty, and refresh() takes that as the sign to hide the
    // label and give its room to the e-mail.
    if (profile.heldMicros >= 1) {
        texts.held = plimCreditsText("· Held: ", "· Bloke: ", language)
            + formatCredits(plimCreditsFromMicros(profile.heldMicros, profile.creditUnitMicros), language);
    }
    return texts;
}

PlimCreditsWalletPopover::PlimCreditsWalletPopover(PlimCreditsAccountPort* store, const QColor& accentColor,
                                                   std::optional<PlimLanguage> language, QWidget* parent)
    : QWidget(parent), m_store(store), m_accent(accentColor), m_languageOverride(language)
{
    setObjectName(QStringLiteral("creditsWalletPopover"));
    setFixedWidth(fixedWidth);
    // Opening takes the keyboard focus itself, so no control shows a focus ring until the
    // user tabs to it.
    setFocusPolicy(Qt::StrongFocus);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 14, 14, 14);
    root->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* dot = new PlimCreditsHealthDot(8, this);
    dot->setObjectName(QStringLiteral("healthDot"));
    m_dot = dot;
    m_title = plimLabel({}, plimFont(13.5, QFont::Bold), PlimGlassTokens::textPrimary(), this);
    m_title->setObjectName(QStringLiteral("walletTitle"));
    m_refreshIcon = new PlimSymbolButton(QStringLiteral("arrow.clockwise"), 12, PlimGlassTokens::textSecondary(), {}, this);
    m_refreshIcon->setObjectName(QStringLiteral("refreshIcon"));
    m_refreshSpinner = new PlimActivityIndicator(PlimActivityIndicator::Size::mini, PlimGlassTokens::textSecondary(), this);
    m_refreshSpinner->setObjectName(QStringLiteral("refreshSpinner"));
    header->addWidget(m_dot);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_refreshIcon);
    header->addWidget(m_refreshSpinner);
    root->addLayout(header);

    // An empty layout keeps the form's place between header and banner, so that a form built later
    // lands there and not below the banner.
    m_formSlot = new QVBoxLayout;
    m_formSlot->setContentsMargins(0, 0, 0, 0);
    root->addLayout(m_formSlot);

    auto* banner = new PlimGlassPlate(plimCreditsWithAlpha(PlimGlassTokens::danger(), 0.16), 8, this);
    banner->setObjectName(QStringLiteral("errorBanner"));
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(8, 8, 8, 8);
    bannerRow->setSpacing(6);
    auto* symbolColumn = new QVBoxLayout;
    symbolColumn->setContentsMargins(0, 1, 0, 0);
    symbolColumn->addWidget(
        new PlimSymbolView(QStringLiteral("exclamationmark.triangle.fill"), 11, PlimGlassTokens::warning(), banner));
    symbolColumn->addStretch(1);
    bannerRow->addLayout(symbolColumn);
    m_errorText = plimLabel({}, plimFont(11), PlimGlassTokens::textPrimary(), banner);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    bannerRow->addWidget(m_errorText, 1);
    m_errorBanner = banner;
    root->addWidget(m_errorBanner);

    // The store is looked up at the time of the click: m_store is a QPointer and turns null when
    // the store is destroyed.
    const auto refreshStore = [this] {
        if (m_store) {
            m_store->refresh();
        }
    };
    connect(m_refreshIcon, &QAbstractButton::clicked, this, refreshStore);
    connect(&m_state, &PlimLanguageAwareUIState::languageRevisionChanged, this, &PlimCreditsWalletPopover::refresh);
    if (m_store) {
        connect(m_store, &PlimCreditsAccountPort::changed, this, &PlimCreditsWalletPopover::refresh);
    }
    // Must come last, since it writes to the header and banner widgets made above. As no form
    // exists yet, this first call also builds one.
    refresh();
}

// Worked out on each call and not kept, so a language change needs no bookkeeping here; the portal
// pages opened by a click get the language of that moment.
PlimLanguage PlimCreditsWalletPopover::resolvedLanguage() const
{
    return m_languageOverride.value_or(PlimLanguage::current());
}

// Builds the widgets of one form with empty texts; refresh() fills them right after. Members of
// the form not built are left untouched, so they may still point to old widgets until those are
// deleted. Code that uses them therefore goes by the account flag and not by whether a pointer is
// null.
void PlimCreditsWalletPopover::buildForm(bool account)
{
    // Switching forms starts the blocks of the new one from their first state.
    if (m_form) {
        // The old form disappears at once but is deleted from the event loop, because the switch
        // may run inside a signal of one of its own buttons, such as Sign Out.
        m_form->hide();
        m_form->deleteLater();
    }
    const PlimLanguage l = resolvedLanguage();
    m_form = new QWidget(this);
    m_form->setObjectName(account ? QStringLiteral("accountForm") : QStringLiteral("connectForm"));
    auto* column = new QVBoxLayout(m_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Made without a parent because both forms use it at different places: flowOf() adopts the
    // button further down, and adding m_auth to the column gives that block its parent.
    m_manage = new PlimGlassButton({}, false);
    m_manage->setObjectName(QStringLiteral("manageButton"));
    connect(m_manage, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_store->openBudgetsPage(resolvedLanguage());
        }
    });
    m_auth = new PlimCreditsAuthBlock(m_store, m_accent, l, true);
    if (account) {
        auto* card = new PlimGlassCard(10, 10, m_form);
        card->setObjectName(QStringLiteral("balanceCard"));
        card->contentLayout()->setSpacing(4);
        auto* first = new QHBoxLayout;
        first->setSpacing(8);
        m_amount = plimLabel({}, plimFont(22, QFont::Bold, false, true), PlimGlassTokens::textPrimary(), card);
        m_amount->setObjectName(QStringLiteral("balanceAmount"));
        m_dollars = plimLabel({}, plimFont(11.5), PlimGlassTokens::textSecondary(), card);
        m_dollars->setObjectName(QStringLiteral("balanceDollars"));
        // Both labels share a baseline, so the small dollar text sits on the line of the large
        // amount and not at its middle.
        first->addWidget(m_amount, 0, Qt::AlignBaseline);
        first->addWidget(m_dollars, 0, Qt::AlignBaseline);
        first->addStretch(1);
        auto* second = new QHBoxLayout;
        second->setSpacing(6);
        m_email = plimLabel({}, plimFont(11.5), PlimGlassTokens::textSecondary(), card);
        m_email->setObjectName(QStringLiteral("balanceEmail"));
        m_held = plimLabel({}, plimFont(10.5), PlimGlassTokens::textMuted(), card);
        m_held->setObjectName(QStringLiteral("balanceHeld"));
        second->addWidget(m_email);
        second->addWidget(m_held);
        second->addStretch(1);
        card->contentLayout()->addLayout(first);
        card->contentLayout()->addLayout(second);
        column->addWidget(card);

        m_summary = new PlimAppBudgetSummaryBlock(m_form);
        column->addWidget(m_summary);
        column->addWidget(divider(m_form));
        m_editor = new PlimAppBudgetEditorBlock(m_store, l, m_form);
        column->addWidget(m_editor);
        column->addWidget(divider(m_form));

        m_topUp = new PlimPrimaryButton({});
        m_refreshButton = new PlimGlassButton({}, false);
        m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
        m_signOut = new PlimGlassButton({}, false);
        m_signOut->setObjectName(QStringLiteral("signOutButton"));
        connect(m_refreshButton, &QAbstractButton::clicked, this, [this] {
            if (m_store) {
                m_store->refresh();
            }
        });
        connect(m_signOut, &QAbstractButton::clicked, this, [this] {
            if (m_store) {
                m_store->signOut();
            }
        });
        m_topUp->setObjectName(QStringLiteral("topUpButton"));
        column->addWidget(flowOf({m_topUp, m_manage, m_refreshButton, m_signOut}, m_form));
        column->addWidget(m_auth);
    } else {
        m_pitch = plimLabel({}, plimFont(11.5), PlimGlassTokens::textSecondary(), m_form);
        m_pitch->setObjectName(QStringLiteral("connectPitch"));
        m_pitch->setWordWrap(true);
        column->addWidget(m_pitch);
        column->addWidget(m_auth);
        column->addWidget(divider(m_form));
        // Top Up is a primary button in the account form and a glass button here, so the member is
        // a QAbstractButton and its click is connected once, after both branches.
        m_topUp = new PlimGlassButton({}, false);
        m_topUp->setObjectName(QStringLiteral("topUpButton"));
        column->addWidget(flowOf({m_topUp, m_manage}, m_form));
    }
    connect(m_topUp, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_store->openTopUpPage(resolvedLanguage());
        }
    });
    m_formSlot->addWidget(m_form);
    // Shown explicitly because the popover may already be on screen when the forms are swapped.
    m_form->show();
    m_showsAccount = account;
    m_formBuilt = true;
}

void PlimCreditsWalletPopover::refresh()
{
    const PlimLanguage l = resolvedLanguage();
    const std::optional<PlimCreditAccountProfile> profile = m_store ? m_store->profile() : std::nullopt;
    // Being signed in is not enough: until the store also has a profile the connect form stays. A
    // true value thus guarantees a store and a profile, and the account branch below uses both
    // without checking again.
    const bool account = m_store && m_store->isSignedIn() && profile;
    // The form is rebuilt only when its kind changes. Rebuilding on each refresh would throw away
    // the sign-in block and the budget editor along with what the user has entered there.
    if (!m_formBuilt || account != m_showsAccount) {
        buildForm(account);
    }

    // The cast holds because the constructor stores a PlimCreditsHealthDot in m_dot, which is
    // declared as a plain QWidget. Without a store the dot gets the disconnected colour.
    static_cast<PlimCreditsHealthDot*>(m_dot)->setColor(
        plimCreditsHealthColor(m_store ? m_store->healthStatus() : PlimCreditsHealthStatus::disconnected));
    m_title->setText(plimCreditsText("Korvahn Credits", "Korvahn Kredisi", l));
    const bool refreshing = m_store && m_store->isRefreshing();
    // The icon and the spinner take turns in the same corner of the header, so exactly one of them
    // is visible.
    m_refreshIcon->setVisible(!refreshing);
    m_refreshIcon->setEnabled(!refreshing);
    m_refreshIcon->setToolTip(plimCreditsText("Refresh", "Yenile", l));
    m_refreshIcon->setAccessibleName(plimCreditsText("Refresh", "Yenile", l));
    m_refreshSpinner->setVisible(refreshing);

    m_manage->setText(plimCreditsText("Manage in Portal ↗", "Portalda Yönet ↗", l));
    m_topUp->setText(plimCreditsText("Top Up ↗", "Kredi Yükle ↗", l));
    m_auth->setLanguage(l);
    if (account) {
        const PlimCreditsBalanceTexts texts = PlimCreditsBalanceTexts::make(*profile, l);
        m_amount->setText(texts.amount);
        m_dollars->setText(texts.dollars);
        m_held->setText(texts.held);
        m_held->setVisible(!texts.held.isEmpty());
        // The e-mail gives way in its middle to the held amount.
        const int room = fixedWidth - 28 - 20 - (texts.held.isEmpty() ? 0 : m_held->sizeHint().width() + 6);
        // At least 40 pixels are kept for the e-mail even when the held text is very long. The
        // tooltip carries the full address.
        m_email->setText(m_email->fontMetrics().elidedText(texts.email, Qt::ElideMiddle, std::max(room, 40)));
        m_email->setToolTip(plimToolTip(texts.email));
        m_email->setVisible(!texts.email.isEmpty());
        m_summary->setContent(m_store->currentAppName(), m_store->currentAppBudget(), m_store->budgetWarnings(), l);
        m_editor->setLanguage(l);
        m_refreshButton->setText(plimCreditsText("Refresh", "Yenile", l));
        m_refreshButton->setEnabled(!refreshing);
        m_signOut->setText(plimCreditsText("Sign Out", "Çıkış", l));
    } else {
        // The host is filled in after the language is chosen, so both sentences need their %1.
        m_pitch->setText(plimText(QStringLiteral("Connect your %1 account once to share Korvahn AI credits and per-app "
                                                 "spending limits across all Korvahn apps."),
                                  QStringLiteral("Tek seferde %1 hesabınızı bağlayarak tüm Korvahn uygulamalarında ortak AI "
                                                 "kredisi ve uygulama bazlı harcama limiti kullanın."),
                                  {}, l)
                             .arg(PlimCreditsAuthBlock::portalHost()));
    }

    // No store and no error both end as an empty text, which hides the banner.
    const QString error = m_store ? m_store->lastError().value_or(QString()) : QString();
    m_errorText->setText(error);
    m_errorBanner->setVisible(!error.isEmpty());
}

void PlimCreditsWalletPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(18 / 255.0, 21 / 255.0, 40 / 255.0, 0.97));
}

void PlimCreditsWalletPopover::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_store) {
        // Showing may happen often, so the store is asked only for data it finds stale, unlike the
        // refresh buttons, which ask for a refresh outright.
        m_store->refreshIfStale(300);
    }
}
