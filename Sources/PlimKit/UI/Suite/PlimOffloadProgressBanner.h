#pragma once

#include "PlimLanguage.h"
#include "PlimLiveStatus.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QVBoxLayout;

// How far the memory tool's RAM offload has got, drawn from its latest published progress
// record: spinner or done seal, step badge, phase title, byte figures, percentage and a
// Cancel or close button, a progress bar, a detail line and (in the full layout) four step
// pills. Keeps no state of its own: every record redraws it. The record comes from another
// process, so its fraction is limited to 0...1 (non-finite as 0) before it is drawn.
class PlimOffloadProgressBanner : public QWidget {
    Q_OBJECT
public:
    explicit PlimOffloadProgressBanner(QWidget* parent = nullptr);

    void setProgress(const VanticOffloadLiveProgress& progress, PlimLanguage language, bool compact,
                     std::function<void()> onCancel, std::function<void()> onDismiss);

    static QColor accentColor(const VanticOffloadLiveProgress& progress);
    static int percent(const VanticOffloadLiveProgress& progress);
    static QString badgeText(const VanticOffloadLiveProgress& progress, PlimLanguage language);

    struct StepPill {
        bool done = false;
        bool active = false;
        QColor color;
        qreal fillOpacity = 0.06;
        QString symbol;
    };
    static StepPill stepPill(const VanticOffloadLiveProgress& progress, int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VanticOffloadLiveProgress m_progress;
    bool m_compact = false;
    std::function<void()> m_onCancel;
    std::function<void()> m_onDismiss;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
};
