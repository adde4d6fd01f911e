#pragma once

#include "LumiformTheme.h"
#include "PlimAppLogger.h"
#include "PlimAppVersion.h"
#include "PlimLanguage.h"
#include "PlimReleaseLog.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class PlimGlassButton;
class PlimSegmentedControl;
class QButtonGroup;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The version capsule: "v" + short version, with " (build)" when asked, semibold 10
// monospaced in textSecondary, on surface2 with a borderSubtle edge. Clickable.
class PlimVersionBadge : public QAbstractButton {
    Q_OBJECT
public:
    PlimVersionBadge(PlimAppVersion version, bool showBuild, QWidget* parent = nullptr);
    static QString badgeText(const PlimAppVersion& version, bool showBuild);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An application's version, release history and runtime log, with the log's actions
// (level filter, refresh, copy, reveal the folder, clear). Standing alone (with a close
// action) it draws the ground background and a header with the brand mark and a close
// button bound to Escape; embedded it shows the three cards only.
class PlimVersionAndLogsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int listLimit = 120;
    static constexpr int copyLimit = 250;

    PlimVersionAndLogsView(QString appName, PlimAppVersion version, PlimAppLogger& logger, PlimProductPalette palette,
                           PlimLanguage language, QList<PlimReleaseLogRecord> fallbackReleases = {},
                           std::function<void()> onClose = {}, QWidget* parent = nullptr);

    // Reads the release history (bundled, else the fallback) and the log entries.
    void reloadAll();
    void selectMinimumLevel(PlimLogLevel level);
    void refresh();
    void copyLogs();
    void revealFolder();
    void clearLogs();

    PlimLogLevel selectedMinLevel() const { return m_level; }
    const QList<PlimLogEntry>& entries() const { return m_entries; }
    const QList<PlimReleaseLogRecord>& releases() const { return m_releases; }
    bool copiedToast() const { return m_copied; }
    bool hasHeader() const { return static_cast<bool>(m_onClose); }

    // The time column of a log row: the up to 8 characters after the first "T", else the
    // first 8 characters.
    static QString timeColumn(const QString& timestamp);
    // "Sürüm: v1.2" style chips of the summary card.
    static QWidget* infoChip(const QString& title, const QString& value, QWidget* parent = nullptr);

    // Where the bundled history is looked for (tests point it elsewhere).
    void setReleaseLoader(std::function<QList<PlimReleaseLogRecord>(const QString& appName)> loader);
    // How the folder is revealed (tests observe it).
    void setRevealer(std::function<void()> revealer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString t(const char* en, const char* tr) const;
    QWidget* buildHeader();
    QWidget* buildSummaryCard();
    QWidget* buildHistoryCard();
    QWidget* buildLogsCard();
    void showReleases();
    void showEntries();
    void reloadEntries();

    QString m_appName;
    PlimAppVersion m_version;
    PlimAppLogger& m_logger;
    PlimProductPalette m_palette;
    PlimLanguage m_language;
    QList<PlimReleaseLogRecord> m_fallbackReleases;
    std::function<void()> m_onClose;
    std::function<QList<PlimReleaseLogRecord>(const QString&)> m_releaseLoader;
    std::function<void()> m_revealer;

    PlimLogLevel m_level = PlimLogLevel::debug;
    QList<PlimLogEntry> m_entries;
    QList<PlimReleaseLogRecord> m_releases;
    bool m_copied = false;

    QVBoxLayout* m_historyList = nullptr;
    QVBoxLayout* m_entryList = nullptr;
    PlimGlassButton* m_copyButton = nullptr;
    PlimSegmentedControl* m_levelPicker = nullptr;
    QList<PlimLogLevel> m_levels;
};

// The version badge of a window's header: opens the version-and-logs view in a window-
// modal sheet (a new view each time, at least 720 x 560), with an optional compact
// feedback button beside it.
class PlimVersionBadgeButton : public QWidget {
    Q_OBJECT
public:
    PlimVersionBadgeButton(QString appName, PlimAppVersion version, PlimAppLogger* logger, PlimProductPalette palette,
                           PlimLanguage language, bool showBuild, bool showFeedbackButton, QWidget* parent = nullptr);
    PlimVersionBadge* badge() const { return m_badge; }
    QAbstractButton* feedbackButton() const { return m_feedback; }
    static QString tooltipText(const PlimAppVersion& version, PlimLanguage language);
    // Opens the sheet (as pressing the badge does); returns the dialog.
    QWidget* presentSheet();
    bool isPresented() const;

private:
    QString m_appName;
    PlimAppVersion m_version;
    PlimAppLogger& m_logger;
    PlimProductPalette m_palette;
    PlimLanguage m_language;
    PlimVersionBadge* m_badge;
    QAbstractButton* m_feedback = nullptr;
    QPointer<QWidget> m_sheet;
};
