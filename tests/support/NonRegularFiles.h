#pragma once

// What other programs may put where a reader expects a regular file: a FIFO, a folder or a
// socket. A reader must refuse each at once; a reader that opened a FIFO the blocking way
// would wait in open() until some program writes to it.

#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace NonRegularFiles {

enum class Kind { fifo, folder, socket };

const QList<Kind>& allKinds();
const char* nameOf(Kind kind);

// Puts a `kind` at `path` (nothing may stand there); false when it could not be made.
bool make(Kind kind, const QString& path);

// Runs `read` on a thread of its own and waits for it, at most `limit`. A read still under
// way then is let go by opening every FIFO in `folder` for writing, and for reading (a
// program that opens one to write waits for a reader), over and over, should it open one
// again, so code that waits fails its test instead of hanging the suite.
// True when `read` returned within the limit.
bool returnsWithin(const std::function<void()>& read, const QString& folder,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace NonRegularFiles
