/*
 * Builds the budget part of the credits UI: a read-only summary of spending against caps, and a
 * collapsible editor for the two caps. The summary gets its data through setContent(), which turns
 * each period into a PlimBudgetSpendRow and, if capped, a progress bar. The editor keeps state
 * apart from widgets: clicks and typed text go to PlimBudgetEditorUIState, which calls the account
 * port, and its changed signal runs refresh() to write the state back into the widgets. The port's
 * changed signal runs the same refresh().
 */
#include "PlimBudgetViews.h"

#include "LumiformTheme.h"
#include "PlimCreditsUIFormatter.h"
#include "PlimCreditsViewParts.h"
#include "PlimGlassComponents.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString tr2(const char* en, const char* tr, PlimLanguage language)
{
    return plimCreditsText(en, tr, language);
}

// A symbol drawn at paint time, so it is sharp at every pixel ratio.
PlimSymbolView* symbolView(const QString& symbol, qreal points, const QColor& color, QWidget* parent)
{
    auto* view = new PlimSymbolView(symbol, points, color, parent);
    view->setObjectName(symbol);
    return view;
}

QColor withAlpha(QColor color, qreal alpha)
{
    return plimCreditsWithAlpha(color, alpha);
}

// One warning: symbol and gateway message on a tinted rounded rectangle.
class WarningCard : public QWidget {
public:
    WarningCard(const PlimBudgetWarning& warning, QWidget* parent) : QWidget(parent)
    {
        m_color = warning.isCritical() ? PlimGlassTokens::danger() : PlimGlassTokens::warning();
        setObjectName(QStringLiteral("budgetWarning"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(6);
        auto* symbol = symbolView(warning.isCritical() ? QStringLiteral("exclamationmark.octagon.fill")
                                                       : QStringLiteral("exclamationmark.triangle.fill"),
                                  11, m_color, this);
        // The stretch below the symbol holds it at the top, beside the first line of a message
        // that wraps onto several lines.
        auto* symbolColumn = new QVBoxLayout;
        symbolColumn->setContentsMargins(0, 1, 0, 0);
        symbolColumn->addWidget(symbol);
        symbolColumn->addStretch(1);
        row->addLayout(symbolColumn);
        auto* message = plimLabel(warning.message, plimFont(11), PlimGlassTokens::textPrimary(), this);
        message->setWordWrap(true);
        message->setObjectName(QStringLiteral("warningMessage"));
        row->addWidget(message, 1);
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1-pixel pen is centred on the outline, so half of it would fall outside the widget and
        // be clipped. With the inset, a card 100 pixels wide has its outline from 0.5 to 99.5 and
        // the stroke covers 0 to 100.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withAlpha(m_color, 0.32), 1));
        painter.setBrush(withAlpha(m_color, 0.14));
        painter.drawRoundedRect(box, 8, 8);
    }

private:
    QColor m_color;
};

// The panel behind the cap fields: surface1 with a borderSubtle edge.
class Panel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(PlimGlassTokens::borderSubtle(), 1));
        painter.setBrush(PlimGlassTokens::surface1());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

} // namespace

// ---- Progress bar ----

PlimCompactProgressBar::PlimCompactProgressBar(double ratio, const QColor& tint, QWidget* parent)
    : QWidget(parent), m_ratio(ratio), m_tint(tint)
{
    // The ratio is stored as given and clamped only when painting, so ratio() can return more than
    // 1.
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Clamps the share, scales it and lifts a small result to 4. In a bar 120 wide, 0.01 gives 1.2 and
// becomes 4, 0.5 gives 60, and 1.7 is clamped to 1 and gives 120. A share of 0 stays 0, so an
// unused cap shows no stub.
qreal PlimCompactProgressBar::fillWidth(double ratio, qreal width)
{
    const double clamped = PlimCreditsUIFormatter::clampedUnit(ratio);
    return std::max(clamped * width, clamped > 0 ? 4.0 : 0.0);
}

void PlimCompactProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = height() / 2.0;
    painter.setBrush(PlimGlassTokens::surface2());
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // fillWidth() can return 4 even for a bar narrower than that, so the result is cut to the real
    // width here.
    const qreal fill = std::min<qreal>(fillWidth(m_ratio, width()), width());
    if (fill > 0) {
        painter.setBrush(m_tint);
        painter.drawRoundedRect(QRectF(0, 0, fill, height()), radius, radius);
    }
}

// ---- Summary ----

PlimBudgetSpendRow PlimBudgetSpendRow::make(double spent, std::optional<double> limit, std::optional<double> ratio,
                                            bool exceeded, PlimLanguage language)
{
    using namespace PlimCreditsUIFormatter;
    // Without a cap only amountText is filled: ratio stays 0 and tint stays an invalid colour, so
    // callers must check hasCap before they draw a bar.
    PlimBudgetSpendRow row;
    const QString unit = tr2("cr", "kr", language);
    // A stored cap of 0 counts as no cap, which also keeps a zero divisor out of the division
    // below.
    row.hasCap = limit && *limit > 0;
    if (!row.hasCap) {
        row.amountText = QStringLiteral("%1 %2 \u00B7 %3")
                             .arg(formatCredits(spent, language), unit, tr2("No cap", "Limitsiz", language));
        return row;
    }
    // A ratio that comes with the data wins over one computed here. With none, 45 spent of 50
    // gives 0.9.
    double share = ratio ? *ratio : spent / *limit;
    // Infinity or NaN would spoil the rounding and the colour comparisons, so such a share counts
    // as 0.
    if (!std::isfinite(share)) {
        share = 0;
    }
    // Only the text is capped: 600 spent of 50 gives a share of 12, which would read 1200% but
    // shows 999%, while row.ratio stays 12.
    const qint64 percent = std::min<qint64>(clampedRound(share * 100), 999);
    row.ratio = share;
    row.amountText = QStringLiteral("%1 / %2 %3 (%4%)")
                         .arg(formatCredits(spent, language), formatCredits(*limit, language), unit)
                         .arg(percent);
    // The first matching case wins. 40 of 50 is a share of 0.8 and already a warning, 39 of 50 is
    // 0.78 and still a success, and 50 of 50 is danger even without the exceeded flag.
    row.tint = (share >= 1 || exceeded) ? PlimGlassTokens::danger()
               : share >= 0.8          ? PlimGlassTokens::warning()
                                       : PlimGlassTokens::success();
    return row;
}

PlimAppBudgetSummaryBlock::PlimAppBudgetSummaryBlock(QWidget* parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
}

// Keeps none of its arguments, so a new budget, warning or language shows only after another call.
void PlimAppBudgetSummaryBlock::setContent(const QString& appName, const std::optional<PlimAppBudgetStatus>& budget,
                                           const QList<PlimBudgetWarning>& warnings, PlimLanguage language)
{
    // Taking an item from the layout frees neither the item nor its widget, so both are deleted,
    // the widget first because it is reached through the item. Deletion is immediate: pointers to
    // earlier rows must not be kept across calls.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        // Every row is a widget of its own.
        delete item->widget();
        delete item;
    }

    auto* title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(6);
    titleRow->addWidget(symbolView(QStringLiteral("gauge.with.dots.needle.33percent"), 11,
                                   PlimGlassTokens::textSecondary(), title));
    auto* titleText = plimLabel(appName + tr2(" Spending", " Harcaması", language), plimFont(11.5, QFont::DemiBold),
                                PlimGlassTokens::textPrimary(), title);
    titleText->setObjectName(QStringLiteral("summaryTitle"));
    titleRow->addWidget(titleText);
    titleRow->addStretch(1);
    // Exceeded is tested first below, so a budget with both flags set shows Cap Reached in the
    // danger colour.
    if (budget && (budget->exceeded || budget->nearLimit)) {
        const QColor color = budget->exceeded ? PlimGlassTokens::danger() : PlimGlassTokens::warning();
        auto* badge = plimLabel(budget->exceeded ? tr2("Cap Reached", "Limit Doldu", language)
                                                 : tr2("Near Cap", "Limite Yakın", language),
                                plimFont(10, QFont::DemiBold), color, title);
        badge->setObjectName(QStringLiteral("summaryBadge"));
        badge->setContentsMargins(6, 2, 6, 2);
        // HexArgb writes the alpha into the colour string; the default name() format would drop it
        // and paint an opaque background behind text of the same colour.
        badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; color: %2; }")
                                 .arg(withAlpha(color, 0.16).name(QColor::HexArgb), color.name(QColor::HexArgb)));
        titleRow->addWidget(badge);
    }
    m_layout->addWidget(title);

    if (budget) {
        const auto addRow = [&](const QString& name, const QString& label, double spent, std::optional<double> limit,
                                std::optional<double> ratio) {
            // The exceeded flag belongs to the whole budget, so it is passed on only for a row
            // whose own ratio has reached 1: with 1.2 today and 0.4 this month, only the Today row
            // is marked. A row without a ratio passes false, and make() judges by spent and limit.
            const PlimBudgetSpendRow row
                = PlimBudgetSpendRow::make(spent, limit, ratio, budget->exceeded && ratio.value_or(0) >= 1, language);
            auto* box = new QWidget(this);
            box->setObjectName(name);
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(4);
            auto* line = new QHBoxLayout;
            line->setSpacing(6);
            line->addWidget(plimLabel(label, plimFont(11), PlimGlassTokens::textSecondary(), box));
            line->addStretch(1);
            auto* amount = plimLabel(row.amountText, plimFont(11, row.hasCap ? QFont::Medium : QFont::Normal, true),
                                     row.hasCap ? PlimGlassTokens::textPrimary() : PlimGlassTokens::textSecondary(), box);
            amount->setObjectName(QStringLiteral("amount"));
            line->addWidget(amount);
            column->addLayout(line);
            if (row.hasCap) {
                auto* bar = new PlimCompactProgressBar(row.ratio, row.tint, box);
                bar->setObjectName(QStringLiteral("bar"));
                column->addWidget(bar);
            }
            m_layout->addWidget(box);
        };
        addRow(QStringLiteral("todayRow"), tr2("Today", "Bugün", language), budget->spentTodayCredits,
               budget->dailyLimitCredits, budget->effectiveDailyRatio());
        addRow(QStringLiteral("monthRow"), tr2("This Month", "Bu Ay", language), budget->spentMonthCredits,
               budget->monthlyLimitCredits, budget->effectiveMonthlyRatio());
    } else {
        // This hint needs the budget to be absent; a budget without caps takes the other branch
        // and shows two rows marked No cap.
        auto* none = plimLabel(plimText(QStringLiteral("No spending cap configured for %1 yet."),
                                        QStringLiteral("%1 için henüz harcama limiti tanımlanmadı."), {}, language)
                                   .arg(appName),
                               plimFont(11), PlimGlassTokens::textMuted(), this);
        none->setWordWrap(true);
        none->setObjectName(QStringLiteral("noCap"));
        m_layout->addWidget(none);
    }

    // The container is made only when needed, as an empty one would still cost the layout's
    // 8-pixel spacing.
    if (!warnings.isEmpty()) {
        auto* stack = new QWidget(this);
        stack->setObjectName(QStringLiteral("warnings"));
        auto* column = new QVBoxLayout(stack);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        for (const PlimBudgetWarning& warning : warnings) {
            column->addWidget(new WarningCard(warning, stack));
        }
        m_layout->addWidget(stack);
    }
}

// ---- Caps editor state ----

void PlimBudgetEditorUIState::hydrate(const std::optional<PlimAppBudgetStatus>& budget)
{
    dailyLimitText = PlimCreditsUIFormatter::editableNumberText(budget ? budget->dailyLimitCredits : std::nullopt);
    monthlyLimitText = PlimCreditsUIFormatter::editableNumberText(budget ? budget->monthlyLimitCredits : std::nullopt);
    validationError.reset();
    emit changed();
}

// When opening, hydrate() emits changed while isExpanded is still false, so listeners run twice,
// first with the new texts and then with the open panel. Closing keeps the typed texts, but the
// next opening overwrites them.
void PlimBudgetEditorUIState::toggle(const PlimCreditsAccountPort& store)
{
    if (!isExpanded) {
        hydrate(store.currentAppBudget());
        savedNotice.reset();
    }
    isExpanded = !isExpanded;
    emit changed();
}

void PlimBudgetEditorUIState::saveCaps(PlimCreditsAccountPort& store, PlimLanguage language)
{
    validationError.reset();
    savedNotice.reset();
    const auto daily = PlimCreditsUIFormatter::parseLimitInput(dailyLimitText);
    const auto monthly = PlimCreditsUIFormatter::parseLimitInput(monthlyLimitText);
    // One unreadable field stops the whole save, so the store does not receive the other cap
    // alone.
    if (!daily.valid || !monthly.valid) {
        validationError = tr2("Enter valid non-negative numbers (or leave blank for unlimited).",
                              "Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın).", language);
        emit changed();
        return;
    }
    // Emitted before the request starts, so that an old message leaves the screen while the save
    // runs.
    emit changed();
    // The store may answer after this object is gone; the QPointer then reads null and the
    // callback does nothing. If the save fails, the typed texts stay for another try.
    QPointer<PlimBudgetEditorUIState> self(this);
    store.saveAppBudget(daily.value, monthly.value, [self, language](bool saved) {
        if (self && saved) {
            self->savedNotice = tr2("App limits updated.", "Uygulama limitleri güncellendi.", language);
            emit self->changed();
        }
    });
}

// Unlike saveCaps(), this touches nothing until the store has confirmed: the typed caps and any
// message stay as they are if the removal fails.
void PlimBudgetEditorUIState::clearCaps(PlimCreditsAccountPort& store, PlimLanguage language)
{
    QPointer<PlimBudgetEditorUIState> self(this);
    store.deleteAppBudget([self, language](bool removed) {
        if (self && removed) {
            self->dailyLimitText.clear();
            self->monthlyLimitText.clear();
            // refresh() prefers an error to a notice, so a leftover error would hide the notice
            // set next.
            self->validationError.reset();
            self->savedNotice = tr2("Caps removed.", "Limitler kaldırıldı.", language);
            emit self->changed();
        }
    });
}

// ---- Caps editor view ----

PlimAppBudgetEditorBlock::PlimAppBudgetEditorBlock(PlimCreditsAccountPort* store, PlimLanguage language, QWidget* parent)
    : QWidget(parent), m_store(store), m_language(language)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_header = new PlimCreditsDisclosureRow(plimFont(11.5, QFont::DemiBold), PlimGlassTokens::textPrimary(), this);
    m_header->setObjectName(QStringLiteral("capsHeader"));
    m_header->trailingLabel()->setObjectName(QStringLiteral("capsHeaderAction"));
    column->addWidget(m_header);

    m_panel = new Panel(this);
    m_panel->setObjectName(QStringLiteral("capsPanel"));
    auto* panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(10, 10, 10, 10);
    panel->setSpacing(8);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(8);
    // The parameters are references to the member pointers, so each call sets the members
    // themselves. The header gives them no initial value, so all must exist before refresh() runs
    // at the end of the constructor.
    const auto addField = [&](QLabel*& label, QLineEdit*& edit, const QString& name) {
        auto* box = new QVBoxLayout;
        box->setSpacing(3);
        label = plimLabel({}, plimFont(10.5, QFont::Medium), PlimGlassTokens::textSecondary(), m_panel);
        edit = new QLineEdit(m_panel);
        edit->setObjectName(name);
        plimGlassInputField(edit, 8, 8, 5);
        box->addWidget(label);
        box->addWidget(edit);
        fields->addLayout(box);
    };
    addField(m_dailyLabel, m_daily, QStringLiteral("dailyCap"));
    addField(m_monthlyLabel, m_monthly, QStringLiteral("monthlyCap"));
    panel->addLayout(fields);
    m_message = plimLabel({}, plimFont(11), PlimGlassTokens::danger(), m_panel);
    m_message->setObjectName(QStringLiteral("capsMessage"));
    m_message->setWordWrap(true);
    panel->addWidget(m_message);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_save = new PlimPrimaryButton({}, m_panel);
    m_save->setObjectName(QStringLiteral("saveCaps"));
    m_clear = new PlimGlassButton({}, false, m_panel);
    m_clear->setObjectName(QStringLiteral("clearCaps"));
    buttons->addWidget(m_save);
    buttons->addWidget(m_clear);
    buttons->addStretch(1);
    panel->addLayout(buttons);
    column->addWidget(m_panel);

    // m_store is a QPointer and turns null when the port is destroyed, so each handler tests it at
    // the click.
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_state.toggle(*m_store);
        }
    });
    // textEdited fires for user input only, not for the setText() calls in refresh(), so writing
    // the state back cannot loop. The text is stored without emitting changed, as nothing else on
    // screen depends on it before Save is pressed.
    connect(m_daily, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.dailyLimitText = text; });
    connect(m_monthly, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.monthlyLimitText = text; });
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_state.saveCaps(*m_store, m_language);
        }
    });
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_state.clearCaps(*m_store, m_language);
        }
    });
    connect(&m_state, &PlimBudgetEditorUIState::changed, this, &PlimAppBudgetEditorBlock::refresh);
    if (m_store) {
        connect(m_store, &PlimCreditsAccountPort::changed, this, &PlimAppBudgetEditorBlock::refresh);
    }
    refresh();
}

void PlimAppBudgetEditorBlock::setLanguage(PlimLanguage language)
{
    m_language = language;
    refresh();
}

// Only reads the state and the store and writes to the widgets, so it can run any number of times
// and from either signal.
void PlimAppBudgetEditorBlock::refresh()
{
    const bool expanded = m_state.isExpanded;
    m_header->setExpanded(expanded);
    m_header->setTitle(tr2("App Spending Caps", "Uygulama Harcama Limitleri", m_language));
    m_header->setTrailingText(expanded ? tr2("Hide", "Gizle", m_language) : tr2("Edit", "Düzenle", m_language));
    m_panel->setVisible(expanded);
    m_dailyLabel->setText(tr2("Daily Cap (cr)", "Günlük Limit (kr)", m_language));
    m_monthlyLabel->setText(tr2("Monthly Cap (cr)", "Aylık Limit (kr)", m_language));
    for (QLineEdit* edit : {m_daily, m_monthly}) {
        edit->setPlaceholderText(tr2("Unlimited", "Limitsiz", m_language));
    }
    // setText() moves the cursor to the end and clears the undo history, so it runs only when the
    // texts differ, as after hydrate() or clearCaps(). A refresh caused by the store leaves typing
    // undisturbed.
    if (m_daily->text() != m_state.dailyLimitText) {
        m_daily->setText(m_state.dailyLimitText);
    }
    if (m_monthly->text() != m_state.monthlyLimitText) {
        m_monthly->setText(m_state.monthlyLimitText);
    }
    // One label serves both kinds of message: an error wins over a notice, the colour follows the
    // choice, and with neither the label is hidden and takes no room.
    const bool error = m_state.validationError.has_value();
    m_message->setText(error ? *m_state.validationError : m_state.savedNotice.value_or(QString()));
    plimMakePlainLabel(m_message, error ? PlimGlassTokens::danger() : PlimGlassTokens::success());
    m_message->setVisible(!m_message->text().isEmpty());

    const bool saving = m_store && m_store->isSavingBudget();
    // While a save or clear runs, a mini spinner leads the label.
    m_save->setText(tr2("Save Caps", "Limitleri Kaydet", m_language));
    m_save->setBusy(saving);
    // Save and Clear are both locked while a request runs, so these buttons cannot start a second
    // one alongside it.
    m_save->setEnabled(!saving);
    m_clear->setText(tr2("Clear", "Kaldır", m_language));
    // Clear goes by the stored budget, not the typed text: typing 50 does not show it until the
    // store holds a cap above 0. A cap of 0 counts as none, as in PlimBudgetSpendRow::make().
    const auto budget = m_store ? m_store->currentAppBudget() : std::nullopt;
    m_clear->setVisible(budget && (budget->dailyLimitCredits.value_or(0) > 0 || budget->monthlyLimitCredits.value_or(0) > 0));
    m_clear->setEnabled(!saving);
}
