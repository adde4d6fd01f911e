#pragma once

// What the studio view model's files share of the library's writes: the result of a
// write of the feeds and items (made in ReadStudioViewModelWrites.cpp, read by the quit
// too), the stamp of the library files (loading and writing), the settings write
// (writing and the quit), and the look-up of an item in a list being edited (imports and
// item states).

#include "ReadStudioViewModel.h"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>

struct ReadStudioViewModel::WriteResult {
    bool ok = false;
    ReadLibraryFailure failure;
    bool changedElsewhere = false;
    // Nothing written: a stored list read as empty, and the lists in memory must stand in.
    bool needsMemory = false;
    QByteArray stamp;
    // Only when changed elsewhere: the stored lists to merge with.
    QList<FeedSubscription> feeds;
    QList<ReadingItem> items;
    // Edits refused because the library would have grown past what its file can hold
    // (`failure` says why); the lists above are then what was written.
    int refusedEdits = 0;
};

// Device, inode, size and modification time of the feeds and items files: a write by
// anyone else replaces a file (new inode) or changes its time. Cheap to compare on the
// main thread, unlike the lists themselves.
inline QByteArray libraryStamp(const ReadLibraryStore& store)
{
    QByteArray stamp;
    for (const char* name : { ReadLibraryStore::feedsFileName, ReadLibraryStore::itemsFileName }) {
        struct stat info {};
        if (::stat(QFile::encodeName(store.filePath(name)).constData(), &info) != 0) {
            stamp += "missing;";
            continue;
        }
        stamp += QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino)) + ':'
            + QByteArray::number(qint64(info.st_size)) + ':' + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
            + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ';';
    }
    return stamp;
}

// Writes `settings` into the library's settings file (on the I/O thread); once they are
// there, `stored` holds them.
inline bool saveSettings(ReadLibraryStore& store, const ReadAppSettings& settings, ReadAppSettings& stored)
{
    if (!store.saveSettings(settings))
        return false;
    stored = settings;
    return true;
}

inline ReadingItem* findItem(QList<ReadingItem>& items, const QUuid& id)
{
    for (ReadingItem& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}
