#include "PlimOffloadProgressBanner.h"

#include "LumiformTheme.h"
#include "PlimCreditsUIFormatter.h"
#include "PlimGlassComponents.h"
#include "PlimSuiteWidgetSupport.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using PlimSuiteWidgets::withAlpha;

double fraction(const VanticOffloadLiveProgress& progress)
{
    return PlimCreditsUIFormatter::clampedUnit(progress.fractionCompleted);
}

// A small turning arc while the offload runs.
class Spinner : public QWidget {
public:
    Spinner(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color)
    {
        setFixedSize(14, 14);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
        timer->start(80);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_color, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QColor m_color;
    int m_angle = 0;
};

// The bar: a white 0.1 track and a gradient fill of at least 6 pixels once above zero.
class Bar : public QWidget {
public:
    Bar(double fraction, const QColor& accent, int height, QWidget* parent)
        : QWidget(parent), m_fraction(fraction), m_accent(accent)
    {
        setFixedHeight(height);
        setObjectName(QStringLiteral("offloadBar"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const qreal radius = height() / 2.0;
        painter.setBrush(QColor(255, 255, 255, 26));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        const qreal fill = std::min<qreal>(width(), std::max(m_fraction > 0 ? 6.0 : 0.0, m_fraction * width()));
        if (fill > 0) {
            QLinearGradient gradient(0, 0, fill, 0);
            gradient.setColorAt(0, withAlpha(m_accent, 0.75));
            gradient.setColorAt(1, m_accent);
            painter.setBrush(gradient);
            painter.drawRoundedRect(QRectF(0, 0, fill, height()), radius, radius);
        }
    }

private:
    double m_fraction;
    QColor m_accent;
};

QLabel* capsuleLabel(const QString& text, const QFont& font, const QColor& color, const QColor& fill, int hPad,
                     int vPad, QWidget* parent)
{
    auto* label = plimLabel(text, font, color, parent);
    label->setContentsMargins(hPad, vPad, hPad, vPad);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; color: %3; }")
                             .arg(fill.name(QColor::HexArgb))
                             .arg((QFontMetrics(font).height() + 2 * vPad) / 2)
                             .arg(color.name(QColor::HexArgb)));
    return label;
}

} // namespace

PlimOffloadProgressBanner::PlimOffloadProgressBanner(QWidget* parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
}

QColor PlimOffloadProgressBanner::accentColor(const VanticOffloadLiveProgress& progress)
{
    if (progress.isCompletedSummary) {
        return PlimGlassTokens::success();
    }
    if (progress.livePressure == QLatin1String("critical")) {
        return PlimGlassTokens::danger();
    }
    if (progress.livePressure == QLatin1String("warning")) {
        return PlimGlassTokens::warning();
    }
    return PlimGlassTokens::accentViolet();
}

int PlimOffloadProgressBanner::percent(const VanticOffloadLiveProgress& progress)
{
    return int(PlimCreditsUIFormatter::clampedRound(fraction(progress) * 100, 0, 100));
}

QString PlimOffloadProgressBanner::badgeText(const VanticOffloadLiveProgress& progress, PlimLanguage language)
{
    if (progress.isCompletedSummary) {
        return plimText(QStringLiteral("DONE"), QStringLiteral("TAMAMLANDI"), {}, language);
    }
    return plimText(QStringLiteral("STEP "), QStringLiteral("ADIM "), {}, language)
           + QStringLiteral("%1/%2").arg(progress.stepIndex).arg(progress.totalSteps);
}

PlimOffloadProgressBanner::StepPill PlimOffloadProgressBanner::stepPill(const VanticOffloadLiveProgress& progress,
                                                                        int index)
{
    StepPill pill;
    pill.done = progress.isCompletedSummary || index < progress.stepIndex;
    pill.active = progress.isRunning && index == progress.stepIndex;
    pill.color = pill.done ? PlimGlassTokens::success() : pill.active ? accentColor(progress) : PlimGlassTokens::textMuted();
    pill.fillOpacity = pill.active ? 0.22 : pill.done ? 0.14 : 0.06;
    pill.symbol = pill.done     ? QStringLiteral("checkmark.circle.fill")
                  : pill.active ? QStringLiteral("bolt.circle.fill")
                                : QStringLiteral("circle");
    return pill;
}

void PlimOffloadProgressBanner::setProgress(const VanticOffloadLiveProgress& progress, PlimLanguage language,
                                            bool compact, std::function<void()> onCancel,
                                            std::function<void()> onDismiss)
{
    m_progress = progress;
    m_compact = compact;
    m_onCancel = std::move(onCancel);
    m_onDismiss = std::move(onDismiss);
    // A fresh content widget per record; the old one may be running the click that led here.
    if (m_content) {
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_content);
    const QColor accent = accentColor(progress);
    content->setSpacing(compact ? 6 : 8);
    if (compact) {
        m_layout->setContentsMargins(10, 8, 10, 8);
    } else {
        m_layout->setContentsMargins(14, 10, 14, 10);
    }

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (progress.isRunning) {
        auto* spinner = new Spinner(PlimGlassTokens::textSecondary(), m_content);
        spinner->setObjectName(QStringLiteral("offloadSpinner"));
        header->addWidget(spinner);
    } else {
        auto* seal = new QLabel(m_content);
        seal->setObjectName(QStringLiteral("offloadSeal"));
        seal->setPixmap(PlimSymbol::pixmap(QStringLiteral("checkmark.seal.fill"), compact ? 12 : 14,
                                           PlimGlassTokens::success(), devicePixelRatioF()));
        header->addWidget(seal);
    }
    auto* badge = capsuleLabel(badgeText(progress, language), plimFont(compact ? 9 : 9.5, QFont::Bold, true), accent,
                               withAlpha(accent, 0.24), 6, 2, m_content);
    badge->setObjectName(QStringLiteral("offloadBadge"));
    header->addWidget(badge, 0, Qt::AlignVCenter);
    auto* title = plimLabel(plimText(progress.phaseTitleEN, progress.phaseTitleTR, {}, language),
                            plimFont(compact ? 11 : 12.5, QFont::DemiBold), PlimGlassTokens::textPrimary(), m_content);
    title->setObjectName(QStringLiteral("offloadTitle"));
    header->addWidget(title);
    header->addStretch(1);
    header->addSpacing(4);
    if (progress.isRunning && progress.targetBytes > 0) {
        auto* bytes = plimLabel(PlimSuiteWidgets::bytes(progress.allocatedBytes, language) + QStringLiteral(" / ")
                                    + PlimSuiteWidgets::bytes(progress.targetBytes, language),
                                plimFont(compact ? 9.5 : 10.5, QFont::DemiBold, true), PlimGlassTokens::textSecondary(),
                                m_content);
        bytes->setObjectName(QStringLiteral("offloadBytes"));
        header->addWidget(bytes);
    }
    auto* percentLabel = plimLabel(QStringLiteral("%1%").arg(percent(progress)),
                                   plimFont(compact ? 10.5 : 11.5, QFont::Bold, true), accent, m_content);
    percentLabel->setObjectName(QStringLiteral("offloadPercent"));
    header->addWidget(percentLabel);
    if (progress.isRunning && m_onCancel) {
        auto* cancel = new PlimGlassButton(plimText(QStringLiteral("Cancel"), QStringLiteral("İptal"), {}, language),
                                           false, m_content);
        cancel->setObjectName(QStringLiteral("offloadCancel"));
        cancel->setCompactFont(true);
        connect(cancel, &QAbstractButton::clicked, this, [this] {
            if (m_onCancel) {
                m_onCancel();
            }
        });
        header->addWidget(cancel);
    } else if (!progress.isRunning && m_onDismiss) {
        auto* close = new QToolButton(m_content);
        close->setObjectName(QStringLiteral("offloadClose"));
        close->setAutoRaise(true);
        close->setIcon(QIcon(PlimSymbol::pixmap(QStringLiteral("xmark"), 9.5, PlimGlassTokens::textMuted(),
                                                devicePixelRatioF())));
        close->setToolTip(plimText(QStringLiteral("Close"), QStringLiteral("Kapat"), {}, language));
        connect(close, &QAbstractButton::clicked, this, [this] {
            if (m_onDismiss) {
                m_onDismiss();
            }
        });
        header->addWidget(close);
    }
    content->addLayout(header);
    content->addWidget(new Bar(fraction(progress), accent, compact ? 5 : 7, m_content));

    const QString detail = plimText(progress.detailEN, progress.detailTR, {}, language);
    if (!detail.isEmpty()) {
        auto* line = plimLabel(detail, plimFont(compact ? 9.5 : 10.5, QFont::Normal, true),
                               PlimGlassTokens::textSecondary(), m_content);
        line->setObjectName(QStringLiteral("offloadDetail"));
        line->setWordWrap(compact);
        content->addWidget(line);
    }
    if (!compact) {
        static const char* const titles[4][2] = {{"1. Measure RAM", "1. Bellek Ölçümü"},
                                                 {"2. Freeze Idle Apps", "2. Pasifleri Dondur"},
                                                 {"3. Swap Wave", "3. Swap Dalgası"},
                                                 {"4. Release & Verify", "4. İade & Sonuç"}};
        // All four in a row when their titles fit, else two and two: never one left over.
        auto* pillGrid = new QWidget(m_content);
        auto* pills = new PlimSuiteWidgets::BalancedRowsLayout(6, 6, pillGrid);
        for (int index = 1; index <= 4; ++index) {
            const StepPill pill = stepPill(progress, index);
            const QString text = plimText(QString::fromUtf8(titles[index - 1][0]), QString::fromUtf8(titles[index - 1][1]),
                                          {}, language);
            auto* cell = new QWidget(pillGrid);
            cell->setObjectName(QStringLiteral("offloadStep%1").arg(index));
            cell->setAttribute(Qt::WA_StyledBackground);
            cell->setStyleSheet(QStringLiteral("#offloadStep%1 { background: %2; border-radius: 9px; }")
                                    .arg(index)
                                    .arg(withAlpha(pill.color, pill.fillOpacity).name(QColor::HexArgb)));
            cell->setProperty("symbol", pill.symbol);
            auto* row = new QHBoxLayout(cell);
            row->setContentsMargins(7, 3, 7, 3);
            row->setSpacing(4);
            row->addStretch(1);
            auto* symbol = new QLabel(cell);
            symbol->setPixmap(PlimSymbol::pixmap(pill.symbol, 9.5, pill.color, devicePixelRatioF()));
            row->addWidget(symbol);
            auto* label = plimLabel(text, plimFont(9.5, pill.done || pill.active ? QFont::DemiBold : QFont::Normal),
                                    pill.color, cell);
            label->setObjectName(QStringLiteral("stepTitle"));
            row->addWidget(label);
            row->addStretch(1);
            pills->addWidget(cell);
        }
        content->addWidget(pillGrid);
    }
    update();
}

void PlimOffloadProgressBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(m_progress);
    const qreal radius = m_compact ? 10 : 11;
    painter.setPen(QPen(withAlpha(accent, 0.4), 1));
    painter.setBrush(withAlpha(accent, 0.12));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}
