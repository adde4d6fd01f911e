/*
 * Builds the sidebar column and keeps it in step with the view model. Row clicks only assign the
 * view model's selection, and its change signals then bring the rows up to date. A change of the
 * feeds or of the loaded flag regroups and sorts the painted list, then recounts and reselects; a
 * change of items or annotations only recounts; a change of language rewrites the texts and
 * recounts. Smart rows are widgets filled during the recount, while folder and feed rows are
 * records handed to the list as sections, counts and selection. Menu and dialog actions hold a
 * subscription's id, since the feeds can change while either is open.
 */
#include "ReadSidebarView.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimText.h"
#include "PlimTypography.h"
#include "ReadSidebarFeedList.h"
#include "ReadSidebarRow.h"
#include "ReadStudioViewModel.h"
#include "StudioConfirmationDialog.h"
#include "StudioContextMenu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Starts without text; retranslate() fills it in. The 8 pixel margins on each side are the 16 that
// retranslate() adds to the header's minimum width, so change the two together.
QLabel* sectionHeader(QWidget* parent)
{
    QFont font = plimFont(10, QFont::Bold, false, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    QLabel* label = plimLabel(QString(), font, PlimGlassTokens::textMuted(), parent);
    label->setContentsMargins(8, 0, 8, 0);
    return label;
}

QWidget* divider(QWidget* parent)
{
    auto* line = new PlimGlassPlate(PlimGlassTokens::borderSubtle(), 0, parent);
    line->setFixedHeight(1);
    return line;
}

// A menu entry's title as shown: "&" would otherwise mark a keyboard mnemonic.
QString menuTitle(const QString& text)
{
    // replace() edits in place, so it works on a copy. "Delete Feed & Articles" becomes "Delete
    // Feed && Articles", which the menu draws with a single "&".
    return QString(text).replace(u'&', QStringLiteral("&&"));
}

// Rows above and below the one brought into view, so that it does not sit at the edge.
constexpr int visibleMargin = 24;

// Returns a copy, not a pointer into the list, so the result stays usable even if an action on it
// changes the view model's feeds. An id that is no longer there gives nullopt, which callers treat
// as nothing to do.
std::optional<FeedSubscription> findFeed(const QList<FeedSubscription>& feeds, const QUuid& id)
{
    for (const FeedSubscription& feed : feeds)
        if (feed.id == id)
            return feed;
    return std::nullopt;
}

} // namespace

// The view model is kept by reference and must outlive the view. Widgets are created without their
// texts, and the first retranslate() and rebuildFeeds() at the end fill them.
ReadSidebarView::ReadSidebarView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReadSidebarView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new PlimVerticalScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("sidebarScrollArea"));
    plimGlassScrollArea(scroll);
    auto* content = new QWidget;
    // Left unfilled so that the tint drawn by paintEvent() shows through behind the rows.
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);

    m_libraryHeader = sectionHeader(content);
    column->addWidget(m_libraryHeader);
    auto* smart = new QVBoxLayout;
    smart->setSpacing(3);
    // Rows stand in the enumeration's order, while m_smartRows finds them by kind. refreshCounts()
    // and refreshSelection() rely on there being one row for each case.
    for (SmartViewKind kind : allCases<SmartViewKind>()) {
        auto* row = new ReadSidebarRow(ReadSidebarRow::Kind::smart, m_accent, content);
        row->setObjectName(QStringLiteral("smartRow.") + toString(kind));
        // The click does not mark the row itself. The mark follows from sidebarSelectionChanged
        // through refreshSelection(), so a selection made elsewhere shows in the same way.
        connect(row, &QAbstractButton::clicked, this,
                [this, kind] { m_viewModel.setSidebarSelection(ReadSidebarSelection::smart(kind)); });
        smart->addWidget(row);
        m_smartRows.insert(kind, row);
    }
    column->addLayout(smart);

    auto* line = divider(content);
    line->setContentsMargins(0, 2, 0, 2);
    column->addWidget(line);

    auto* feedsHeaderRow = new QHBoxLayout;
    feedsHeaderRow->setContentsMargins(0, 0, 0, 0);
    m_feedsHeader = sectionHeader(content);
    feedsHeaderRow->addWidget(m_feedsHeader);
    feedsHeaderRow->addStretch(1);
    m_addFeed = new PlimSymbolButton(QStringLiteral("plus.circle.fill"), 13, m_accent, QString(), content);
    m_addFeed->setObjectName(QStringLiteral("addFeedSymbolButton"));
    connect(m_addFeed, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowAddFeedSheet(true); });
    feedsHeaderRow->addWidget(m_addFeed);
    column->addLayout(feedsHeaderRow);

    m_emptyText = plimLabel(QString(), plimFont(PlimTextStyle::caption), PlimGlassTokens::textMuted(), content);
    m_emptyText->setObjectName(QStringLiteral("sidebarEmptyText"));
    m_emptyText->setWordWrap(true);
    m_emptyText->setContentsMargins(8, 0, 8, 0);
    column->addWidget(m_emptyText);
    m_feedList = new ReadSidebarFeedList(m_accent, content);
    connect(m_feedList, &ReadSidebarFeedList::folderActivated, this,
            [this](const QString& folder) { m_viewModel.setSidebarSelection(ReadSidebarSelection::folder(folder)); });
    connect(m_feedList, &ReadSidebarFeedList::feedActivated, this,
            [this](const QUuid& id) { m_viewModel.setSidebarSelection(ReadSidebarSelection::feed(id)); });
    connect(m_feedList, &ReadSidebarFeedList::feedContextMenuRequested, this, &ReadSidebarView::showFeedMenu);
    // The list reports the row in its own coordinates, but the scroll area needs those of the
    // content. Aiming at the row's centre with half its height as margin brings the whole row in:
    // a row 30 high gets 15 + 24 = 39 pixels above and below its centre.
    connect(m_feedList, &ReadSidebarFeedList::ensureVisibleRequested, this, [this, content](const QRect& rect) {
        const QPoint center = m_feedList->mapTo(content, rect.center());
        m_scroll->ensureVisible(center.x(), center.y(), 0, rect.height() / 2 + visibleMargin);
    });
    column->addWidget(m_feedList);
    column->addStretch(1);
    scroll->setContent(content);
    outer->addWidget(scroll, 1);

    // From here on widgets go into the outer layout, below the scroll area, so the buttons stay in
    // place while the library scrolls.
    outer->addWidget(divider(this));
    auto* actions = new QVBoxLayout;
    actions->setContentsMargins(10, 10, 10, 10);
    actions->setSpacing(6);
    auto makeAction = [this](const QString& symbol, const QString& name) {
        auto* button = new PlimGlassButton(QString(), false, this);
        button->setObjectName(name);
        button->setSymbol(symbol);
        button->setFont(plimFont(11.5, QFont::DemiBold));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return button;
    };
    m_feedButton = makeAction(QStringLiteral("plus"), QStringLiteral("sidebarAddFeedButton"));
    m_saveButton = makeAction(QStringLiteral("link"), QStringLiteral("sidebarSaveURLButton"));
    m_importButton = makeAction(QStringLiteral("book.closed.fill"), QStringLiteral("sidebarImportBookButton"));
    auto* pair = new QHBoxLayout;
    pair->setSpacing(6);
    pair->addWidget(m_feedButton);
    pair->addWidget(m_saveButton);
    actions->addLayout(pair);
    actions->addWidget(m_importButton);
    outer->addLayout(actions);
    connect(m_feedButton, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowAddFeedSheet(true); });
    connect(m_saveButton, &QAbstractButton::clicked, this, [this] { m_viewModel.setShowSaveURLSheet(true); });
    connect(m_importButton, &QAbstractButton::clicked, this, [this] { m_viewModel.presentBookImportPanel(); });

    // The loaded flag also triggers a rebuild because the "no feeds" text depends on it: an empty
    // library that finishes loading has to show that text even if its feeds never changed.
    // Annotations matter to the counts only through the highlights row.
    connect(&m_viewModel, &ReadStudioViewModel::feedsChanged, this, &ReadSidebarView::rebuildFeeds);
    connect(&m_viewModel, &ReadStudioViewModel::isLoadedChanged, this, &ReadSidebarView::rebuildFeeds);
    connect(&m_viewModel, &ReadStudioViewModel::itemsChanged, this, &ReadSidebarView::refreshCounts);
    connect(&m_viewModel, &ReadStudioViewModel::annotationsChanged, this, &ReadSidebarView::refreshCounts);
    connect(&m_viewModel, &ReadStudioViewModel::sidebarSelectionChanged, this, &ReadSidebarView::refreshSelection);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &ReadSidebarView::retranslate);

    // The signals above report later changes only, so the first fill is made by hand.
    // retranslate() gives the smart rows their titles and counts; rebuildFeeds() then fills the
    // list and marks the current selection.
    retranslate();
    rebuildFeeds();
}

ReadSidebarRow* ReadSidebarView::smartRow(SmartViewKind kind) const
{
    return m_smartRows.value(kind);
}

QString ReadSidebarView::ListedRow::title() const
{
    // Reads the list at the time of the call. A ListedRow holds a position, not a copy of the row,
    // so use it before the next rebuild: afterwards its index may name another row or lie past the
    // end.
    return list->rows().at(index).title;
}

qsizetype ReadSidebarView::ListedRow::count() const
{
    return list->rows().at(index).count;
}

QString ReadSidebarView::ListedRow::badgeText() const
{
    return ReadSidebarRow::badgeText(count());
}

bool ReadSidebarView::ListedRow::isSelectedRow() const
{
    return list->isSelected(index);
}

bool ReadSidebarView::ListedRow::hasWarning() const
{
    return list->rows().at(index).warning;
}

std::optional<ReadSidebarView::ListedRow> ReadSidebarView::folderRow(const QString& folder) const
{
    // rebuildFeeds() hides the list when there are no subscriptions, and a hidden list counts as
    // showing no rows. isHidden() is asked rather than isVisible(), which would also be false
    // while the window itself is not on screen yet.
    const auto index = m_feedList->folderRowIndex(folder);
    if (!index || m_feedList->isHidden())
        return std::nullopt;
    return ListedRow { m_feedList, *index, m_feedList->rowRect(*index) };
}

std::optional<ReadSidebarView::ListedRow> ReadSidebarView::feedRow(const QUuid& feedID) const
{
    const auto index = m_feedList->feedRowIndex(feedID);
    if (!index || m_feedList->isHidden())
        return std::nullopt;
    return ListedRow { m_feedList, *index, m_feedList->rowRect(*index) };
}

int ReadSidebarView::idealWidth() const
{
    // The scroll column's insets and room for its scroll bar.
    constexpr int insets = 2 * 12 + 6;
    // The sidebar's own texts only: the smart views' titles, each beside a count badge of
    // `badgeRoomCount`'s digits, whatever their counts are now. Folder names and feed titles
    // are cut short in their rows instead, and a badge that comes, goes or grows takes room
    // from its title: neither changes the column's width.
    int widest = 0;
    // The titles are read back from the rows, so they must already be in the current language;
    // retranslate() refreshes them before it emits idealWidthChanged().
    for (const ReadSidebarRow* row : m_smartRows) {
        ReadSidebarRow::Look look;
        look.kind = ReadSidebarRow::Kind::smart;
        look.title = row->title();
        look.count = badgeRoomCount;
        widest = std::max(widest, ReadSidebarRow::idealWidth(look));
    }
    widest += insets;
    // The numbers repeat the constructor's layout: 6 between the paired buttons and 10 on each
    // side of them, 12 on each side of the scrolled column. Buttons of 70 and 90 need 70 + 90 + 6
    // + 20 = 186. A margin changed there has to be changed here too.
    const int actions = m_feedButton->sizeHint().width() + m_saveButton->sizeHint().width() + 6 + 2 * 10;
    const int header = m_feedsHeader->sizeHint().width() + m_addFeed->sizeHint().width() + 2 * 12 + 6;
    return std::max({ widest, actions, header, m_importButton->sizeHint().width() + 2 * 10 });
}

QStringList ReadSidebarView::shownFolders() const
{
    QStringList names;
    for (const ReadSidebarFeedList::Row& row : m_feedList->rows())
        if (row.kind == ReadSidebarRow::Kind::folder)
            names << row.folder;
    return names;
}

QList<QUuid> ReadSidebarView::shownFeeds(const QString& folder) const
{
    QList<QUuid> ids;
    // Relies on the list being flat, with each folder row followed directly by its feeds. For the
    // rows General, A, B, Tech, C, asking for General starts at A and stops at Tech, giving A and
    // B. An unknown folder gives an empty list.
    const auto start = m_feedList->folderRowIndex(folder);
    if (!start)
        return ids;
    const QList<ReadSidebarFeedList::Row>& rows = m_feedList->rows();
    for (qsizetype i = *start + 1; i < rows.size() && rows.at(i).kind == ReadSidebarRow::Kind::feed; ++i)
        ids << rows.at(i).feedID;
    return ids;
}

// The cache is looked up by the text as written, while the key is made from its lower-cased form.
// The returned reference survives later insertions, because unordered_map does not move its
// elements when it grows; the sort depends on this, as it holds two keys at once. Only clearing
// the cache ends a reference's life.
const QCollatorSortKey& ReadSidebarView::sortKey(const QString& text)
{
    auto it = m_sortKeys.find(text);
    if (it == m_sortKeys.end())
        it = m_sortKeys.emplace(text, m_collator.sortKey(text.toLower())).first;
    return it->second;
}

void ReadSidebarView::rebuildFeeds()
{
    // With 100 subscriptions the cache may hold 2 * 100 + 64 = 264 keys before it is emptied. This
    // has to happen here, before the sort takes references to keys.
    const QList<FeedSubscription>& feeds = m_viewModel.feeds();
    // Keys of texts no longer shown go once the cache holds far more than is shown.
    if (m_sortKeys.size() > size_t(2 * feeds.size() + 64))
        m_sortKeys.clear();

    // One pass groups the subscriptions by folder ("General" for none), in library order.
    QList<ReadSidebarFeedList::Section> sections;
    // Maps a folder to its index in `sections`, not to a pointer, since appending a section can
    // move the others in memory.
    QHash<QString, qsizetype> sectionOf;
    for (const FeedSubscription& feed : feeds) {
        // A subscription without a folder and one filed under the default folder's name end up in
        // the same section.
        const QString folder = feed.folder.isEmpty() ? FeedSubscription::defaultFolder() : feed.folder;
        auto it = sectionOf.find(folder);
        if (it == sectionOf.end()) {
            it = sectionOf.insert(folder, sections.size());
            sections.append(ReadSidebarFeedList::Section { folder, {} });
        }
        sections[*it].feeds.append(ReadSidebarFeedList::Section::Feed { feed.id, feed.title, feed.lastError.has_value(),
                                                                         m_viewModel.feedStatusText(feed) });
    }
    // The view model's order (folders(), feedsIn()): names and titles compared lower-cased
    // in the user's locale, equal ones in library order; here with collation keys made once
    // per text instead of a locale comparison per pair.
    const auto byKey = [this](const QString& a, const QString& b) { return sortKey(a).compare(sortKey(b)) < 0; };
    // Makes every key before sorting starts, so that the comparisons only look keys up.
    for (const ReadSidebarFeedList::Section& section : std::as_const(sections)) {
        sortKey(section.folder);
        for (const auto& feed : section.feeds)
            sortKey(feed.title);
    }
    // The grouping above is case-sensitive but the order is not: "Tech" and "tech" stay two
    // sections that compare as equal, and the stable sort leaves them in the order in which the
    // library first names them.
    std::ranges::stable_sort(sections, byKey, &ReadSidebarFeedList::Section::folder);
    for (ReadSidebarFeedList::Section& section : sections)
        std::ranges::stable_sort(section.feeds, byKey, &ReadSidebarFeedList::Section::Feed::title);

    // Three states follow: an empty library still loading shows neither text nor list, an empty
    // loaded one shows the text, and one with subscriptions shows the list whether or not loading
    // has finished.
    const bool empty = feeds.isEmpty();
    // No "no feeds" while the library is still loading: its feeds may be on their way.
    m_emptyText->setVisible(empty && m_viewModel.isLoaded());
    m_feedList->setVisible(!empty);
    m_feedList->setSections(sections);
    // The sections carry no counts or selection, so both are handed over again once the new rows
    // are in place.
    refreshCounts();
    refreshSelection();
}

// Also sets the smart rows' symbols and titles, since setContent() takes all three together. That
// is why retranslate() calls it although no count has changed.
void ReadSidebarView::refreshCounts()
{
    const ReadStudioViewModel& vm = m_viewModel;
    for (SmartViewKind kind : allCases<SmartViewKind>()) {
        qsizetype count = 0;
        // A kind without a case here would keep the count 0 and so show no badge.
        switch (kind) {
        case SmartViewKind::inboxUnread: count = vm.unreadTotalCount(); break;
        case SmartViewKind::readLater: count = vm.readLaterCount(); break;
        case SmartViewKind::starred: count = vm.starredCount(); break;
        case SmartViewKind::ebooksAndComics: count = vm.booksCount(); break;
        case SmartViewKind::highlightsNotebook: count = vm.annotations().size(); break;
        case SmartViewKind::allItems: count = vm.items().size(); break;
        }
        m_smartRows.value(kind)->setContent(symbolName(kind), localizedTitle(kind, vm.language()), count);
    }
    // One pass over the items for every subscription's unread count.
    QHash<QUuid, qsizetype> unreadByFeed;
    // Read items and items without a subscription are skipped. Two unread items of feed A and one
    // saved page without a feed give { A: 2 }; a feed with nothing unread has no entry at all.
    for (const ReadingItem& item : vm.items())
        if (!item.isRead && item.feedID)
            ++unreadByFeed[*item.feedID];
    m_feedList->setCounts(unreadByFeed);
}

void ReadSidebarView::refreshSelection()
{
    const ReadSidebarSelection& selection = m_viewModel.sidebarSelection();
    for (auto it = m_smartRows.cbegin(); it != m_smartRows.cend(); ++it)
        it.value()->setSelectedRow(selection == ReadSidebarSelection::smart(it.key()));
    // At most one of the two gets a value. With a smart view selected both stay empty, which tells
    // the list that none of its rows is selected.
    std::optional<QString> folder;
    std::optional<QUuid> feed;
    if (selection.kind() == ReadSidebarSelection::Kind::folder)
        folder = selection.folderName();
    else if (selection.kind() == ReadSidebarSelection::Kind::feed)
        feed = selection.feedID();
    m_feedList->setSelection(folder, feed);
}

void ReadSidebarView::retranslate()
{
    const ReadStudioViewModel& vm = m_viewModel;
    m_libraryHeader->setText(vm.t(QStringLiteral("LIBRARY"), QStringLiteral("KÜTÜPHANE")));
    m_feedsHeader->setText(vm.t(QStringLiteral("FEEDS & FOLDERS"), QStringLiteral("BESLEMELER & KLASÖRLER")));
    // Keeps the layout from squeezing a header below its text: the text's width, 16 for the
    // label's own margins and 4 to spare, so a text 110 wide gets at least 130.
    for (QLabel* header : { m_libraryHeader, m_feedsHeader })
        header->setMinimumWidth(QFontMetrics(header->font()).horizontalAdvance(header->text()) + 16 + 4);
    const QString addFeed = vm.t(QStringLiteral("Add RSS / Atom / JSON Feed"), QStringLiteral("RSS / Atom / JSON Besleme Ekle"));
    m_addFeed->setAccessibleName(addFeed);
    m_addFeed->setToolTip(plimToolTip(addFeed));
    m_emptyText->setText(vm.t(QStringLiteral("No feeds subscribed yet. Click + to add RSS, Atom, or JSON feeds or import OPML."),
                              QStringLiteral("Henüz besleme eklenmedi. RSS, Atom veya JSON beslemesi eklemek için + düğmesine tıklayın.")));
    m_feedButton->setText(vm.t(QStringLiteral("Feed"), QStringLiteral("Besleme")));
    m_saveButton->setText(vm.t(QStringLiteral("Save URL"), QStringLiteral("URL Kaydet")));
    m_importButton->setText(vm.t(QStringLiteral("Import EPUB / CBZ"), QStringLiteral("EPUB / CBZ İçe Aktar")));
    // Has to come before the signal: a listener that asks for idealWidth() measures the smart
    // rows' titles, which this call translates.
    refreshCounts();
    emit idealWidthChanged();
}

QMenu* ReadSidebarView::buildFeedMenu(const FeedSubscription& feed, QWidget* parent)
{
    const ReadStudioViewModel& vm = m_viewModel;
    auto* menu = new QMenu(parent ? parent : this);
    menu->setObjectName(QStringLiteral("feedContextMenu"));
    studioStyleContextMenu(menu);
    const QUuid id = feed.id;
    QPointer<ReadSidebarView> self(this);
    // Fetches the subscription as it is when an action fires, not as it was when the menu was
    // built. It gives nullopt when the view or the subscription is gone, and the action then does
    // nothing.
    auto current = [self, id]() -> std::optional<FeedSubscription> {
        return self ? findFeed(self->m_viewModel.feeds(), id) : std::nullopt;
    };

    QAction* refresh = menu->addAction(menuTitle(vm.t(QStringLiteral("Refresh Feed"), QStringLiteral("Beslemeyi Yenile"))));
    refresh->setObjectName(QStringLiteral("refreshFeedAction"));
    connect(refresh, &QAction::triggered, this, [this, current] {
        if (const auto feed = current())
            m_viewModel.refreshSingleFeed(*feed);
    });
    // Only a web address goes to the browser: a feed can name any scheme as its site.
    if (feed.siteURL && ReadStudioViewModel::isOpenableWebAddress(*feed.siteURL)) {
        QAction* open = menu->addAction(menuTitle(vm.t(QStringLiteral("Open Website"), QStringLiteral("Web Sitesini Aç"))));
        open->setObjectName(QStringLiteral("openWebsiteAction"));
        connect(open, &QAction::triggered, this, [this, id] { m_viewModel.openFeedWebsite(id); });
    }
    menu->addSeparator();
    QAction* unsubscribe = menu->addAction(
        menuTitle(vm.t(QStringLiteral("Unsubscribe (Keep Articles)"), QStringLiteral("Abonelikten Çık (Makaleleri Koru)"))));
    unsubscribe->setObjectName(QStringLiteral("unsubscribeAction"));
    // Runs without a question, as `false` leaves the articles in the library. Deleting them as
    // well passes `true`, and only after confirmDeleteFeed() has been accepted.
    connect(unsubscribe, &QAction::triggered, this, [this, current] {
        if (const auto feed = current())
            m_viewModel.deleteFeed(*feed, false);
    });
    QAction* remove = menu->addAction(menuTitle(vm.t(QStringLiteral("Delete Feed & Articles"), QStringLiteral("Beslemeyi ve Makaleleri Sil"))));
    remove->setObjectName(QStringLiteral("deleteFeedAction"));
    connect(remove, &QAction::triggered, this, [this, current] {
        if (const auto feed = current())
            confirmDeleteFeed(*feed);
    });
    return menu;
}

StudioConfirmationDialog* ReadSidebarView::confirmDeleteFeed(const FeedSubscription& feed)
{
    // Only one question stands at a time. A new request rejects the earlier one, so its deletion
    // does not run.
    if (m_deleteQuestion)
        m_deleteQuestion->reject();
    const ReadStudioViewModel& vm = m_viewModel;
    // Counts read and unread articles alike, unlike the row's badge. The number is fixed when the
    // question opens and does not follow later changes.
    qsizetype articles = 0;
    for (const ReadingItem& item : vm.items())
        if (item.feedID == feed.id)
            ++articles;
    auto* question = new StudioConfirmationDialog(
        vm.t(QStringLiteral("Delete “%1” and its articles?").arg(feed.title),
             QStringLiteral("“%1” ve makaleleri silinsin mi?").arg(feed.title)),
        plimCountedText(QStringLiteral("The subscription and its %1 are removed from the library. Their highlights are "
                                       "kept in the Highlights Notebook. This cannot be undone.")
                            .arg(plimEnglishCount(articles, QStringLiteral("%1 article"), QStringLiteral("%1 articles"))),
                        QStringLiteral("The subscription and its %1 articles are removed from the library. Their highlights "
                                       "are kept in the Highlights Notebook. This cannot be undone.")
                            .arg(articles),
                        QStringLiteral("Abonelik ve %1 makalesi kütüphaneden kaldırılır. Vurguları Vurgu Defteri'nde kalır. "
                                       "Bu işlem geri alınamaz.")
                            .arg(articles),
                        {}, vm.language()),
        vm.t(QStringLiteral("Delete"), QStringLiteral("Sil")), vm.t(QStringLiteral("Cancel"), QStringLiteral("Vazgeç")),
        window());
    question->setObjectName(QStringLiteral("deleteFeedConfirmation"));
    const QUuid id = feed.id;
    QPointer<ReadSidebarView> self(this);
    // The dialog belongs to the top-level window, so it can outlive this view. Using the view as
    // the connection's context and checking `self` keeps a late answer from reaching a destroyed
    // sidebar.
    connect(question, &QDialog::accepted, this, [self, id] {
        if (!self)
            return;
        // Looked up again: the subscription may have gone meanwhile.
        if (const auto current = findFeed(self->m_viewModel.feeds(), id))
            self->m_viewModel.deleteFeed(*current, true);
    });
    m_deleteQuestion = question;
    // open() returns at once, so the answer arrives only through the accepted signal and the
    // caller gets a dialog that is still waiting.
    question->open();
    return question;
}

void ReadSidebarView::showFeedMenu(const QUuid& feedID, const QPoint& globalPosition)
{
    const auto feed = findFeed(m_viewModel.feeds(), feedID);
    if (!feed)
        return;
    QMenu* menu = buildFeedMenu(*feed, this);
    // popup() does not wait for the menu to close, so the menu has to delete itself. Otherwise
    // each right click would leave another menu behind as a child of the view.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(globalPosition);
}

void ReadSidebarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A translucent black laid over whatever is behind the column, darkening it rather than hiding
    // it.
    painter.fillRect(rect(), plimColor(0x000000, 0.16));
}
