#pragma once

// Marks of book imports in progress, as the tests plant them: the mark an import of this
// process writes, changed to stand for another importer (a running process, one that has
// ended, a reused process number, another boot or machine).

#include <QJsonObject>
#include <QString>

namespace BookImportMarks {

// The mark an import of this process writes into `booksDirectory` (read from a real mark,
// which is removed again).
QJsonObject ofThisProcess(const QString& booksDirectory);
// `mark` standing for process `pid` started at `started` (clock ticks after boot, as
// /proc/<pid>/stat gives it).
QJsonObject forProcess(QJsonObject mark, qint64 pid, const QString& started);
// `mark` standing for a process of this machine that has ended (a child that exited and
// was waited for).
QJsonObject ofAnEndedProcess(const QJsonObject& mark);
// When process `pid` started, as /proc/<pid>/stat gives it; empty when unknown.
QString startTime(qint64 pid);
// Writes `mark` as the mark of the import of the book folder <booksDirectory>/<name>.
bool plant(const QString& booksDirectory, const QString& name, const QJsonObject& mark);
// Whether the book folder <booksDirectory>/<name> is marked.
bool isMarked(const QString& booksDirectory, const QString& name);

} // namespace BookImportMarks
