#pragma once

// The reading surface of comics: the current page (or two facing pages) sized by the comic
// layout mode on a dark backdrop that scrolls both ways, and a control row (previous, page
// slider, counter, next; the arrow keys press the buttons). Pages are decoded off the main
// thread at the size shown; a page that cannot be read is left out but still counted. It
// follows the view model's selected item by itself.

#include "ReadEnumerations.h"
#include "ReadingItem.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

class ReadStudioViewModel;
class PlimGlassButton;
class PlimPrimaryButton;
class QLabel;
class QScrollArea;
class QSlider;
class ComicPagesWidget;

class ComicReaderCanvasView : public QWidget {
    Q_OBJECT
public:
    ComicReaderCanvasView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

    // The frame of one page of `imageSize` in a page area of `area` (logical pixels).
    static QSizeF pageFrame(const QSizeF& imageSize, const QSizeF& area, ComicLayoutMode mode);
    // The largest box a page may take in `area` (singleWidth: its exact width, any height).
    static QSizeF pageBox(const QSizeF& area, ComicLayoutMode mode);

    // The shown page index (clamped) and the page count.
    qint64 shownIndex() const { return m_index; }
    qint64 pageCount() const { return m_pageCount; }
    // Page indexes in view and their frames in the page widget (for tests and painting).
    QList<qint64> shownPages() const;
    QList<QRectF> pageRects() const;
    QSize pageAreaSize() const;
    // Pictures under way.
    bool isLoading() const { return m_loading > 0; }

signals:
    void pagesShown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void requestPages();
    void step(int delta);
    void updateControls();

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    QScrollArea* m_scroll = nullptr;
    ComicPagesWidget* m_pages = nullptr;
    PlimGlassButton* m_previous = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_counter = nullptr;
    PlimPrimaryButton* m_next = nullptr;
    QTimer m_resizeTimer;

    QUuid m_itemID;
    qint64 m_index = 0;
    qint64 m_pageCount = 0;
    ComicLayoutMode m_mode = ComicLayoutMode::singleFit;
    quint64 m_generation = 0;
    int m_loading = 0;
    QString m_requestKey;
    // The shown pages' requester of pictures (the loader's context): pages left drop it,
    // and with it every load nobody else waits for.
    std::unique_ptr<QObject> m_pageRequests;
};
