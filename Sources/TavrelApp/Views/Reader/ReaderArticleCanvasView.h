#pragma once

// The reading surface of articles and EPUB chapters: the themed page of the selected item
// (header, cover, content blocks in the reader's typography), highlights drawn on the
// blocks they quote, four colour dots on the hovered block to add one, and a footer with
// chapter navigation (books) or the finish button (articles). It follows the view model's
// selected item by itself; a comic or no selection leaves it empty.

#include "ReaderCanvasDocument.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

class ReadStudioViewModel;
class ReaderCanvasSurface;
struct ReaderImageSource;
class ReaderCanvasHoverPalette;
class PlimGlassButton;
class PlimPrimaryButton;
class QLabel;
class QStackedWidget;

class ReaderArticleCanvasView : public QWidget {
    Q_OBJECT
public:
    ReaderArticleCanvasView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);
    ~ReaderArticleCanvasView() override;

    // Pages with more text than this are built on a worker thread.
    static constexpr qsizetype backgroundBuildThreshold = 60'000;

    ReaderCanvasSurface* surface() const { return m_surface; }
    // The item whose page is shown (null when none).
    QUuid shownItemID() const { return m_shown.itemID; }
    // Whether a page build is under way (tests wait for it).
    bool isBuilding() const { return m_building; }
    // Whether the page-building thread is idle (no build running or queued).
    static bool isBuildWorkerIdle();
    // Holds page builds on the build thread before they start, until released (a build
    // given up meanwhile goes at once): tests use it to act while a build is known to be
    // under way. `heldBuildCount` tells how many builds wait at the hold.
    static void holdBuilds(bool hold);
    static int heldBuildCount();
    // The record the colour dots are shown on, or -1.
    int hoveredRecord() const { return m_hoveredRecord; }
    const ReaderCanvasColors& colors() const;

signals:
    // A page was put on screen (after a build).
    void pageShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the shown page was built from; another value means a rebuild.
    struct PageKey {
        QUuid itemID;
        qint64 chapter = -1;
        QList<ReadingContentBlock> blocks;
        QString title;
        QString sourceName;
        std::optional<QString> author;
        qint64 wordCount = 0;
        QDateTime publishedAt;
        std::optional<QString> cover;
        std::optional<QString> leadImage;
        ReaderTypographySettings typography;
        PlimLanguage language;
        double columnWidth = 0;
        bool operator==(const PageKey&) const = default;
    };

    void refresh();
    void cancelBuild();
    void rebuild(const ReadingItem& item, const PageKey& key);
    void adopt(ReaderCanvasBuild build, const PageKey& key, bool keepPosition);
    void applyHighlights();
    void loadPictures();
    // Loads the picture of record `index` from `source`, fitted to the column and the
    // record's greatest height (smaller pictures scaled up), for applyPicture.
    void requestPicture(int index, const ReaderImageSource& source);
    void applyPicture(quint64 generation, int record, const QImage& image);
    void updateFooter();
    void placeOverlays();
    // Shows the footer buttons' texts when the row has room for them at `width`, else only
    // their symbols (the text stays as the tooltip).
    void fitFooterTexts(int width);
    void showPaletteFor(int record);
    void addHighlight(HighlightColor color);
    void reportScroll();
    double columnWidth() const;

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    ReaderCanvasSurface* m_surface = nullptr;
    ReaderCanvasHoverPalette* m_palette = nullptr;
    QWidget* m_footer = nullptr;
    QStackedWidget* m_footerKinds = nullptr;
    int m_footerFitWidth = -1; // the width the footer's texts were last fitted to
    PlimGlassButton* m_previousChapter = nullptr;
    QLabel* m_chapterCounter = nullptr;
    PlimPrimaryButton* m_nextChapter = nullptr;
    PlimGlassButton* m_finish = nullptr;
    PlimGlassButton* m_openHighlights = nullptr;

    PageKey m_shown;
    std::optional<PageKey> m_pending;
    bool m_building = false;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
    int m_hoveredRecord = -1;
    std::optional<ReadingSourceKind> m_kind;
    std::optional<QString> m_bookFolder;
    // The shown page's requester of pictures (the loader's context): a page left drops it,
    // and with it every load nobody else waits for.
    std::unique_ptr<QObject> m_pictureRequests;
    // The line a picture of the shown page gets when it cannot be had.
    ReaderCanvasMissingPicture m_missingPicture;
    QTimer m_resizeTimer;
    QTimer m_refreshTimer;
};
