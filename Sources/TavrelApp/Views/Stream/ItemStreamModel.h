#pragma once

// The item stream's rows: one flat list model over the view model's listed items. Every
// text a row shows is worked out when the row is built, so painting only looks things up.
// A new list is applied as the smallest change that gets there: rows whose content changed
// get merged dataChanged runs, removed or inserted rows get remove/insert runs, and only a
// reordering resets the model.

#include "FeedSubscription.h"
#include "PlimLanguage.h"
#include "ReadingItem.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QUuid>

struct ItemStreamRow {
    QUuid id;
    ReadingSourceKind kind = ReadingSourceKind::rssFeed;
    QString sourceName;
    QString title;
    QString excerpt;
    QString url;            // as stored
    QDateTime publishedAt;
    QString relativeDate;
    QString kindLabel;      // the kind, or for a feed item the format of its feed when known
    std::optional<FeedFormat> feedFormat;
    QString symbol;
    QString readingTime;
    QString progressText;   // "42%", empty at 2% or less
    bool isRead = false;
    bool isStarred = false;
    bool hasBookFiles = false;
    // What the texts above were made from, to tell whether a row must be made again.
    qint64 readingTimeKey = 0;
    qint64 progressKey = 0;
    bool showsProgress = false;

    bool operator==(const ItemStreamRow&) const = default;
};

class ItemStreamModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        SourceRole,
        ExcerptRole,
        URLRole,
        OpenableURLRole,
        RelativeDateRole,
        KindLabelRole,
        SymbolRole,
        ReadingTimeRole,
        ProgressTextRole,
        IsReadRole,
        IsStarredRole,
    };

    explicit ItemStreamModel(QObject* parent = nullptr);

    // The format each subscription's document was last read in, by subscription.
    using FeedFormats = QHash<QUuid, FeedFormat>;
    static FeedFormats feedFormats(const QList<FeedSubscription>& feeds);

    // Applies a new list (in the order to show) in `language`, at the time `now`; a feed
    // item's badge names the format of its feed in `formats` ("RSS" when unknown).
    void setItems(const QList<ReadingItem>& items, PlimLanguage language, const QDateTime& now,
                  const FeedFormats& formats = {});
    // Recomputes the ages ("5m", "2h") for `now`; signals only rows whose text changed.
    void refreshRelativeDates(PlimLanguage language, const QDateTime& now);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const ItemStreamRow& rowAt(int row) const { return m_rows.at(row); }
    // The row of an item, or -1.
    int rowOf(const QUuid& id) const { return m_rowByID.value(id, -1); }

    // What a row's reading time is worked out from (ReadingItem::formattedReadingTime).
    struct ReadingTimeInputs {
        ReadingSourceKind kind;
        qint64 minutes;
        qsizetype chapters;
        qsizetype pages;
        bool operator==(const ReadingTimeInputs&) const = default;
    };
    using ReadingTimes = QHash<ReadingTimeInputs, QString>;
    // `shortDates` (optional) keeps the locale's short dates already written, by day;
    // `readingTimes` (optional) the reading times already written, for one language.
    static ItemStreamRow makeRow(const ReadingItem& item, PlimLanguage language, const QDateTime& now,
                                 QHash<QDate, QString>* shortDates = nullptr, const FeedFormats& formats = {},
                                 ReadingTimes* readingTimes = nullptr);
    // The row's link when it may be opened outside (http(s) with a host), else empty.
    static QString openableURL(const ItemStreamRow& row);
    // The compact age of `date` at `now`: "now" below a minute (and for dates in the future),
    // then whole minutes "m", hours "h", days "d" below seven days, else the short date of
    // the current locale.
    static QString relativeDateString(const QDateTime& date, const QDateTime& now, PlimLanguage language,
                                      QHash<QDate, QString>* shortDates = nullptr);

private:
    void rebuildIndex();
    void emitChangedRuns(const QList<int>& rows);
    // Takes over the content of `fresh` (the same ids in the same order), signalling changed rows.
    void applyContentChanges(const QList<ItemStreamRow>& fresh);

    QList<ItemStreamRow> m_rows;
    QHash<QUuid, int> m_rowByID;
    PlimLanguage m_language = PlimLanguage::en;
    QHash<QDate, QString> m_shortDates;
};

inline size_t qHash(const ItemStreamModel::ReadingTimeInputs& inputs, size_t seed = 0)
{
    return qHashMulti(seed, int(inputs.kind), inputs.minutes, inputs.chapters, inputs.pages);
}

