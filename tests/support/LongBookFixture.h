#pragma once

#include <QByteArray>
#include <QString>

// Writes to `path` an EPUB titled `title` large enough that its import is still running when
// a test quits or looks at it: `chapters` chapters of plain paragraphs (with few chapters,
// one imported at once). False (with a message on stderr) when it cannot be written.
bool writeLongBook(const QString& path, int chapters, const QByteArray& title = "The Long Harbour");
