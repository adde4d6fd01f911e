#pragma once

#include "PlimLanguage.h"
#include "PlimLiveStatus.h"
#include "PlimSuiteApp.h"
#include "PlimSuiteCommandKind.h"
#include "PlimSuiteCommandResult.h"
#include "PlimVirtualMemorySummary.h"

#include <QColor>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class PlimSuiteCommandBus;
class QScrollArea;

// One row of action chips that commands the suite's memory tool, process killer and
// system monitor from a host application's toolbar: one group per sibling that is reachable
// (its command-line tool is found or it is installed) and is not the host itself. Headless
// commands go through the command bus and report its result; window commands are written
// to the target's command file. Every outcome is one text for the host's feedback callback
// (a toast). Killing frozen applications asks first.
//
// The inputs are constant for one drawing; setInputs() redraws with new ones and refresh()
// re-reads which siblings are reachable.
class PlimSuiteQuickActionsStrip : public QWidget {
    Q_OBJECT
public:
    using Feedback = std::function<void(const QString&)>;

    PlimSuiteQuickActionsStrip(PlimSuiteApp currentApp, std::optional<PlimVirtualMemorySummary> vmSummary,
                               std::optional<SornetLiveStatus> killStatus, PlimLanguage language, bool compact,
                               Feedback onFeedback, QWidget* parent = nullptr);

    PlimSuiteApp currentApp() const { return m_currentApp; }
    const std::optional<PlimVirtualMemorySummary>& vmSummary() const { return m_vmSummary; }
    const std::optional<SornetLiveStatus>& killStatus() const { return m_killStatus; }
    PlimLanguage language() const { return m_language; }
    bool compact() const { return m_compact; }

    void setInputs(std::optional<PlimVirtualMemorySummary> vmSummary, std::optional<SornetLiveStatus> killStatus,
                   PlimLanguage language);
    // Re-reads which siblings are reachable and redraws.
    void refresh();
    // The bus the strip sends through (the shared bus unless set); it must outlive the
    // commands sent.
    void setCommandBus(PlimSuiteCommandBus* bus);

    // One chip: what it shows and what it sends.
    struct Chip {
        PlimSuiteCommandKind kind = PlimSuiteCommandKind::vanticSmartOffload;
        PlimSuiteApp target;
        QString title;
        QString symbol;
        QColor tint;
        bool emphasized = false;
        QString helpText;
        bool viaBus = false;
        bool bringToFront = false;
        QString toast;
    };
    // The chips for these inputs, given which siblings are reachable.
    static QList<Chip> chips(PlimSuiteApp currentApp, const std::optional<PlimVirtualMemorySummary>& vmSummary,
                             const std::optional<SornetLiveStatus>& killStatus, PlimLanguage language, bool compact,
                             const std::function<bool(PlimSuiteApp)>& reachable);
    // The text reported for a bus command's result.
    static QString busFeedbackText(const Chip& chip, const PlimSuiteCommandResult& result, PlimLanguage language);

    // The open confirmation of Kill Frozen, if any.
    QMessageBox* pendingConfirmation() const { return m_confirmation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void trigger(const Chip& chip);
    void confirmThenTrigger(const Chip& chip);
    void report(const QString& text) const;

    PlimSuiteApp m_currentApp;
    std::optional<PlimVirtualMemorySummary> m_vmSummary;
    std::optional<SornetLiveStatus> m_killStatus;
    PlimLanguage m_language;
    bool m_compact;
    Feedback m_onFeedback;
    PlimSuiteCommandBus* m_bus;
    QList<PlimSuiteApp> m_reachable;
    QScrollArea* m_scroll;
    QWidget* m_row = nullptr;
    QPointer<QMessageBox> m_confirmation;
};
