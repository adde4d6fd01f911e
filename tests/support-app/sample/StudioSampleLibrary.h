#pragma once

// A library with something of every kind, for the views' tests and the screenshot gallery:
// three feeds in two folders with articles (headings, paragraphs, quotes, list items, code,
// an image), a saved web article, an EPUB book with chapters and nested contents and a CBZ
// comic with drawn pages (both imported by the real book importer), and highlights.

#include "FakeStudioServices.h"
#include "FeedSubscription.h"
#include "PlimLanguage.h"
#include "ReadStudioViewModel.h"
#include "ReadingItem.h"

#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <memory>

namespace StudioSampleLibrary {

struct Contents {
    QList<FeedSubscription> feeds;
    QList<ReadingItem> items;
    QList<ReadingAnnotation> annotations;
    QUuid feedArticleID;  // a feed article with every block kind and a highlight
    QUuid webArticleID;   // a saved web page
    QUuid bookID;         // an EPUB book (several chapters, nested contents)
    QUuid comicID;        // a CBZ comic (several pages)
};

struct Options {
    // Extra feed articles beyond the hand-written ones (for long lists).
    int extraFeedItems = 0;
    bool withBooks = true;
    bool withHighlights = true;
    // Further highlights on the feed article beyond its two (for long lists and counts).
    int extraHighlights = 0;
    // A session's read-aloud port in place of the fake one (fakes().speech is then null).
    std::function<std::unique_ptr<StudioSpeechPort>()> speech = {};
};

// Writes the library files (and the imported books under <folder>/Books) into `folder`.
// Refresh is off (interval 0) so nothing is fetched while a view is shown.
Contents write(const QString& folder, const Options& options = {});

// An EPUB with `chapters` chapters (titled `title`) and a CBZ with `pages` drawn pages,
// written to `path`.
bool writeSampleEPUB(const QString& path, int chapters = 4,
                     const QString& title = QStringLiteral("The Lighthouse Keeper's Almanac"));
bool writeSampleCBZ(const QString& path, int pages = 6);

} // namespace StudioSampleLibrary

// A view model with the test fakes for its services over a fresh library in a temporary
// folder: the sample contents, or an empty (already set up) library.
class StudioSampleSession {
public:
    explicit StudioSampleSession(bool withContents = true, PlimLanguage language = PlimLanguage::en,
                                 const StudioSampleLibrary::Options& options = {});
    ~StudioSampleSession();

    ReadStudioViewModel& viewModel() { return *m_viewModel; }
    FakeStudio& fakes() { return m_fakes; }
    const StudioSampleLibrary::Contents& contents() const { return m_contents; }
    QString folder() const { return m_dir.path(); }

    // Runs the event loop until `condition` holds (false when `ms` passed first).
    static bool waitFor(const std::function<bool()>& condition, int ms = 60000);
    // Waits until every queued library write reached the disk.
    bool settle();
    // Adds items to the library on disk and waits until the view model has reloaded them.
    bool addItems(const QList<ReadingItem>& items);

private:
    QTemporaryDir m_dir;
    FakeStudio m_fakes;
    StudioSampleLibrary::Contents m_contents;
    std::unique_ptr<ReadStudioViewModel> m_viewModel;
};
