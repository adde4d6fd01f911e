/*
 * Turns reading items into display-ready rows and brings views up to date with few signals.
 * setItems() builds a fresh list, reusing rows that still match, then updates contents in place,
 * removes and inserts runs of rows, or resets. While it compares, m_rowByID still describes the
 * previous list; it is rebuilt once the rows have moved. Ages go stale by time alone, and reused
 * rows keep their old one, so refreshRelativeDates() has to be called for them.
 */
#include "ItemStreamModel.h"

#include "PlimText.h"
#include "ReadStudioViewModel.h"

#include <QLocale>
#include <QSet>
#include <QTimeZone>

#include <cmath>
#include <ctime>

namespace {

constexpr int maxStructuralRuns = 32;

// Whether a row built earlier still shows `item` as it is now (its age aside).
// The format of a feed item's feed, when known.
std::optional<FeedFormat> formatOf(const ReadingItem& item, const ItemStreamModel::FeedFormats& formats)
{
    if (item.kind != ReadingSourceKind::rssFeed || !item.feedID || formats.isEmpty()) {
        return std::nullopt;
    }
    const auto found = formats.constFind(*item.feedID);
    return found == formats.cend() ? std::nullopt : std::optional(*found);
}

// Compares the inputs a row was made from, so an unchanged item costs no formatting. An item field
// that makeRow() starts to use must be compared here too, or setItems() would keep a stale row.
// The 0.02 has to equal the threshold in makeRow(); the language is checked by setItems().
bool showsSame(const ItemStreamRow& row, const ReadingItem& item, qint64 readingTimeKey,
               const std::optional<FeedFormat>& feedFormat)
{
    return row.feedFormat == feedFormat && row.isRead == item.isRead && row.isStarred == item.isStarred && row.kind == item.kind
        && row.publishedAt == item.publishedAt && row.title == item.title && row.sourceName == item.sourceName
        && row.excerpt == item.excerpt && row.url == item.url.value_or(QString())
        && row.hasBookFiles == item.bookDirectoryPath.has_value() && row.readingTimeKey == readingTimeKey
        && row.progressKey == item.displayProgressPercent() && (item.readingProgress > 0.02) == row.showsProgress;
}

// What the reading time text depends on, packed into one number.
qint64 readingTimeKey(const ReadingItem& item)
{
    // Minutes start at bit 32, chapters at bit 16 and comic pages at bit 0, so the parts stay
    // apart while both counts are below 65536. 5 minutes and 3 chapters give 5 * 2^32 + 3 * 65536
    // = 21475033088.
    return (item.estimatedMinutes << 32) ^ (qint64(item.chapters.size()) << 16) ^ qint64(item.comicPages.size());
}

// The calendar day of an instant in the system's zone. The C library reads the zone once
// and converts in well under a microsecond; Qt's conversion works the zone's rules out
// again for every date (a third of building a long stream's rows). Dates the C library
// cannot convert go through Qt.
QDate localDay(const QDateTime& date)
{
    // localtime_r() need not read the zone settings itself, so tzset() has to run before it; the
    // static makes that happen once.
    static const bool zoneRead = (tzset(), true);
    Q_UNUSED(zoneRead);
    const qint64 seconds = date.toSecsSinceEpoch();
    const std::time_t instant = std::time_t(seconds);
    std::tm parts {};
    // The comparison catches seconds that a narrower time_t cannot hold. tm counts years from 1900
    // and months from 0, so tm_year 124 and tm_mon 1 mean February 2024.
    if (qint64(instant) == seconds && localtime_r(&instant, &parts))
        return QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return date.toTimeZone(zone).date();
}

} // namespace

ItemStreamModel::ItemStreamModel(QObject* parent) : QAbstractListModel(parent) { }

// Tests the youngest ages first and cuts off fractions: 90 seconds give 1m, 7200 give 2h, six and
// a half days 6d. From seven days on it shows the local calendar day. A date in the future has a
// negative age and counts as "now", as does an invalid one. Without `shortDates` the day is
// formatted anew.
QString ItemStreamModel::relativeDateString(const QDateTime& date, const QDateTime& now, PlimLanguage language,
                                            QHash<QDate, QString>* shortDates)
{
    const double age = double(date.msecsTo(now)) / 1000.0;
    if (!date.isValid() || age < 60)
        return plimText(QStringLiteral("now"), QStringLiteral("şimdi"), {}, language);
    if (age < 3600)
        return QString::number(qint64(age / 60)) + u'm';
    if (age < 86400)
        return QString::number(qint64(age / 3600)) + u'h';
    if (age < 604800)
        return QString::number(qint64(age / 86400)) + u'd';
    const QDate day = localDay(date);
    if (shortDates) {
        if (const auto known = shortDates->constFind(day); known != shortDates->cend())
            return *known;
        return *shortDates->insert(day, QLocale().toString(day, QLocale::ShortFormat));
    }
    return QLocale().toString(day, QLocale::ShortFormat);
}

QString ItemStreamModel::openableURL(const ItemStreamRow& row)
{
    return ReadStudioViewModel::isOpenableWebAddress(row.url) ? row.url : QString();
}

ItemStreamModel::FeedFormats ItemStreamModel::feedFormats(const QList<FeedSubscription>& feeds)
{
    FeedFormats formats;
    for (const FeedSubscription& feed : feeds) {
        if (feed.format)
            formats.insert(feed.id, *feed.format);
    }
    return formats;
}

// Both caches may be null; the text is then formatted for this row alone. A `readingTimes` map
// must serve one language only, since its key holds the kind, the minutes and the counts but not
// the language.
ItemStreamRow ItemStreamModel::makeRow(const ReadingItem& item, PlimLanguage language, const QDateTime& now,
                                       QHash<QDate, QString>* shortDates, const FeedFormats& formats,
                                       ReadingTimes* readingTimes)
{
    ItemStreamRow row;
    row.id = item.id;
    row.kind = item.kind;
    row.sourceName = item.sourceName;
    row.title = item.title;
    row.excerpt = item.excerpt;
    row.url = item.url.value_or(QString());
    row.publishedAt = item.publishedAt;
    row.relativeDate = relativeDateString(item.publishedAt, now, language, shortDates);
    row.feedFormat = formatOf(item, formats);
    row.kindLabel = row.feedFormat ? badgeLabel(*row.feedFormat, language) : localizedLabel(item.kind, language);
    row.symbol = symbolName(item.kind);
    if (readingTimes) {
        const ReadingTimeInputs inputs { item.kind, item.estimatedMinutes, item.chapters.size(), item.comicPages.size() };
        auto known = readingTimes->constFind(inputs);
        if (known == readingTimes->cend())
            known = readingTimes->insert(inputs, item.formattedReadingTime(language));
        row.readingTime = *known;
    } else {
        row.readingTime = item.formattedReadingTime(language);
    }
    row.readingTimeKey = readingTimeKey(item);
    row.progressKey = item.displayProgressPercent();
    row.showsProgress = item.readingProgress > 0.02;
    if (row.showsProgress)
        row.progressText = QString::number(row.progressKey) + u'%';
    row.isRead = item.isRead;
    row.isStarred = item.isStarred;
    row.hasBookFiles = item.bookDirectoryPath.has_value();
    return row;
}

void ItemStreamModel::setItems(const QList<ReadingItem>& items, PlimLanguage language, const QDateTime& now,
                               const FeedFormats& formats)
{
    // Has to be worked out before m_language is overwritten: rows made in another language cannot
    // be reused, even for unchanged items.
    const bool sameLanguage = m_language == language;
    m_language = language;
    if (!sameLanguage || m_shortDates.size() > 4096)
        m_shortDates.clear();
    QList<ItemStreamRow> fresh;
    fresh.reserve(items.size());
    ReadingTimes readingTimes;
    bool sameOrder = items.size() == m_rows.size();
    for (const ReadingItem& item : items) {
        // rowOf() answers for the previous list here. The order holds while an item's old position
        // equals fresh.size(), the place it is about to take. A repeated id breaks it, as one id
        // cannot have had two positions.
        const int old = rowOf(item.id);
        sameOrder = sameOrder && old == fresh.size();
        if (sameLanguage && old >= 0 && showsSame(m_rows.at(old), item, readingTimeKey(item), formatOf(item, formats)))
            fresh.append(m_rows.at(old));
        else
            fresh.append(makeRow(item, language, now, &m_shortDates, formats, &readingTimes));
    }
    // The usual case (a flag or text of some rows changed): the same rows in the same order.
    if (sameOrder) {
        applyContentChanges(fresh);
        return;
    }
    QSet<QUuid> freshIDs;
    freshIDs.reserve(items.size());
    for (const ReadingItem& item : items)
        freshIDs.insert(item.id);

    // Rows both lists keep must keep their order; anything else is a new layout.
    QList<QUuid> keptBefore;
    for (const ItemStreamRow& row : std::as_const(m_rows))
        if (freshIDs.contains(row.id))
            keptBefore.append(row.id);
    QList<QUuid> keptAfter;
    for (const ItemStreamRow& row : std::as_const(fresh))
        if (m_rowByID.contains(row.id))
            keptAfter.append(row.id);
    // Each run of removed or inserted rows moves the rows after it; past a few dozen runs
    // (a search typed or cleared) one reset is cheaper for the model and the view alike.
    int runs = 0;
    // Counts the first row of a run: one that is gone while the row before it stayed, or that
    // opens the list. Going from A B C D to A X D makes one removed run (B C) and one inserted run
    // (X), two in all.
    for (int i = 0; i < m_rows.size(); ++i)
        if (!freshIDs.contains(m_rows.at(i).id) && (i == 0 || freshIDs.contains(m_rows.at(i - 1).id)))
            ++runs;
    for (int i = 0; i < fresh.size(); ++i)
        if (!m_rowByID.contains(fresh.at(i).id) && (i == 0 || m_rowByID.contains(fresh.at(i - 1).id)))
            ++runs;
    // Fewer ids than rows means an id occurs twice, which the steps below, working by id, could
    // not place.
    if (keptBefore != keptAfter || freshIDs.size() != fresh.size() || runs > maxStructuralRuns) {
        beginResetModel();
        m_rows = std::move(fresh);
        // Comes before endResetModel() so that a view reacting to the reset finds ids at their new
        // positions.
        rebuildIndex();
        endResetModel();
        return;
    }

    // Removals, as runs from the end so earlier row numbers stay valid.
    for (int last = int(m_rows.size()) - 1; last >= 0;) {
        if (freshIDs.contains(m_rows.at(last).id)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !freshIDs.contains(m_rows.at(first - 1).id))
            --first;
        beginRemoveRows({}, first, last);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
    // Insertions, in runs, at their final positions.
    for (int first = 0; first < fresh.size();) {
        // Relies on m_rowByID still listing the previous rows: an id absent from it is new. Rows
        // before `first` are already final, so a position in `fresh` is also the position in
        // m_rows.
        if (m_rowByID.contains(fresh.at(first).id)) {
            ++first;
            continue;
        }
        int end = first;
        while (end < fresh.size() && !m_rowByID.contains(fresh.at(end).id))
            ++end;
        beginInsertRows({}, first, end - 1);
        for (int i = first; i < end; ++i)
            m_rows.insert(i, fresh.at(i));
        endInsertRows();
        first = end;
    }
    rebuildIndex();
    // Content changes of the rows that stayed.
    applyContentChanges(fresh);
}

// Needs `fresh` to hold the same ids in the same order as m_rows; setItems() has seen to that
// before either call. `changed` comes out ascending, as emitChangedRuns() expects.
void ItemStreamModel::applyContentChanges(const QList<ItemStreamRow>& fresh)
{
    QList<int> changed;
    for (int i = 0; i < fresh.size(); ++i) {
        if (!(m_rows.at(i) == fresh.at(i))) {
            m_rows[i] = fresh.at(i);
            changed.append(i);
        }
    }
    emitChangedRuns(changed);
}

// Touches nothing but the age text and signals the rows where it came out different: an item going
// from 125 to 170 seconds stays at 2m and stays silent.
void ItemStreamModel::refreshRelativeDates(PlimLanguage language, const QDateTime& now)
{
    QList<int> changed;
    for (int i = 0; i < m_rows.size(); ++i) {
        QString text = relativeDateString(m_rows.at(i).publishedAt, now, language, &m_shortDates);
        if (text != m_rows.at(i).relativeDate) {
            m_rows[i].relativeDate = std::move(text);
            changed.append(i);
        }
    }
    emitChangedRuns(changed);
}

// Takes ascending row numbers without repeats. Of twenty rows, 2, 3 and 7 give two signals, one
// for 2 to 3 and one for 7.
void ItemStreamModel::emitChangedRuns(const QList<int>& rows)
{
    if (rows.isEmpty())
        return;
    // Many scattered changes: one signal over the whole span is cheaper than hundreds.
    if (rows.size() > m_rows.size() / 2) {
        emit dataChanged(index(rows.first()), index(rows.last()));
        return;
    }
    int first = rows.first();
    int last = first;
    // Goes one step past the end on purpose: at i == rows.size() nothing can continue the run, so
    // the last one is emitted too.
    for (qsizetype i = 1; i <= rows.size(); ++i) {
        if (i < rows.size() && rows.at(i) == last + 1) {
            last = rows.at(i);
            continue;
        }
        emit dataChanged(index(first), index(last));
        if (i < rows.size())
            first = last = rows.at(i);
    }
}

// The map stores positions, which an insertion or removal shifts for the rows behind it, so it is
// built anew after such changes.
void ItemStreamModel::rebuildIndex()
{
    m_rowByID.clear();
    m_rowByID.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        m_rowByID.insert(m_rows.at(i).id, i);
}

int ItemStreamModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ItemStreamModel::data(const QModelIndex& index, int role) const
{
    // An index that is invalid, out of range or from another model gives an empty QVariant instead
    // of reaching at().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ItemStreamRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return row.title;
    case Qt::ToolTipRole: return row.url;
    case IdRole: return row.id;
    case KindRole: return int(row.kind);
    case SourceRole: return row.sourceName;
    case ExcerptRole: return row.excerpt;
    case URLRole: return row.url;
    case OpenableURLRole: return openableURL(row);
    case RelativeDateRole: return row.relativeDate;
    case KindLabelRole: return row.kindLabel;
    case SymbolRole: return row.symbol;
    case ReadingTimeRole: return row.readingTime;
    case ProgressTextRole: return row.progressText;
    case IsReadRole: return row.isRead;
    case IsStarredRole: return row.isStarred;
    default: return {};
    }
}

QHash<int, QByteArray> ItemStreamModel::roleNames() const
{
    // Starting from the base names keeps those of the standard roles, such as display.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(KindRole, "kind");
    names.insert(SourceRole, "sourceName");
    names.insert(ExcerptRole, "excerpt");
    names.insert(URLRole, "url");
    names.insert(OpenableURLRole, "openableURL");
    names.insert(RelativeDateRole, "relativeDate");
    names.insert(KindLabelRole, "kindLabel");
    names.insert(SymbolRole, "symbol");
    names.insert(ReadingTimeRole, "readingTime");
    names.insert(ProgressTextRole, "progressText");
    names.insert(IsReadRole, "isRead");
    names.insert(IsStarredRole, "isStarred");
    return names;
}
