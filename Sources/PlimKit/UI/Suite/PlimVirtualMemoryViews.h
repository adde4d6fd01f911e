#pragma once

#include "PlimGlassComponents.h"
#include "PlimLanguage.h"
#include "PlimSuiteApp.h"
#include "PlimVirtualMemorySummary.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>

#include <functional>

class PlimSuiteCommandBus;

// A header capsule with the virtual-memory state: a status dot, a drive or chip symbol and
// "VM: <active parts>" (or "VM ON"). A click runs the host's action, or brings the memory
// tool forward when there is none.
class PlimVirtualMemoryHeaderPill : public QAbstractButton {
    Q_OBJECT
public:
    PlimVirtualMemoryHeaderPill(const PlimVirtualMemorySummary& summary, PlimLanguage language,
                                std::function<void()> onTap, QWidget* parent = nullptr);

    const PlimVirtualMemorySummary& summary() const { return m_summary; }
    PlimLanguage language() const { return m_language; }
    void setSummary(const PlimVirtualMemorySummary& summary, PlimLanguage language);

    // Critical pressure, then the memory tool's own expansion, then warning pressure, else cyan.
    static QColor statusColor(const PlimVirtualMemorySummary& summary);
    static QString symbolName(const PlimVirtualMemorySummary& summary);
    static QString title(const PlimVirtualMemorySummary& summary, PlimLanguage language);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PlimVirtualMemorySummary m_summary;
    PlimLanguage m_language;
    std::function<void()> m_onTap;
};

// A glass card of the virtual-memory state: a header with the title, state badges and the
// memory tool's actions (Smart Offload and Thaw through the command bus, Disk Lab through
// its command file), gauges of physical memory and of the virtual area, and four figures
// (swap, disk pools, virtual disk, RAM disk or frozen applications). Outcomes of the
// actions go to the host's feedback callback. Figures from other processes are held to
// their ranges before they are drawn.
class PlimVirtualMemoryGaugeCard : public PlimGlassCard {
    Q_OBJECT
public:
    using Feedback = std::function<void(const QString&)>;

    PlimVirtualMemoryGaugeCard(const PlimVirtualMemorySummary& summary, PlimLanguage language, const QColor& accentColor,
                               PlimSuiteApp sourceApp, Feedback onFeedback, QWidget* parent = nullptr);

    const PlimVirtualMemorySummary& summary() const { return m_summary; }
    PlimLanguage language() const { return m_language; }
    QColor accentColor() const { return m_accent; }
    PlimSuiteApp sourceApp() const { return m_sourceApp; }

    // Redraws with a new summary and language; re-reads whether the memory tool is reachable.
    void setSummary(const PlimVirtualMemorySummary& summary, PlimLanguage language);
    // The bus the card sends through (the shared bus unless set); it must outlive the
    // commands sent.
    void setCommandBus(PlimSuiteCommandBus* bus);

    // Critical pressure, then the memory tool's own expansion, then swap in use, else success.
    static QColor statusColor(const PlimVirtualMemorySummary& summary);
    // The width of a gauge's fill for `fraction` on a bar `width` wide: held to 0...width
    // (non-finite as 0) and at least 4 once the fraction is above 0.
    static qreal fillWidth(double fraction, qreal width);

    struct Gauge {
        QString title;
        QString value;
        double fraction = 0;
        QColor tint;
    };
    static QList<Gauge> gauges(const PlimVirtualMemorySummary& summary, PlimLanguage language, const QColor& accent);

    struct StatPill {
        QString label;
        QString value;
        QString detail;
        QColor tint;
    };
    static QList<StatPill> statPills(const PlimVirtualMemorySummary& summary, PlimLanguage language);

    // The header's badges: state, live (when the memory tool runs), effective capacity.
    static QStringList badgeTexts(const PlimVirtualMemorySummary& summary, PlimLanguage language);

private:
    void rebuild();
    void report(const QString& text) const;

    PlimVirtualMemorySummary m_summary;
    PlimLanguage m_language;
    QColor m_accent;
    PlimSuiteApp m_sourceApp;
    Feedback m_onFeedback;
    PlimSuiteCommandBus* m_bus;
    QWidget* m_content = nullptr;
};
