#pragma once

// What the kernel counts of the reads and writes of this process (/proc/self/io) or of the
// calling thread alone (/proc/thread-self/io). A process's counts take in those of the
// children it has collected, so a program a test ran and waited for is counted too.

#include <QByteArrayView>

#include <optional>

namespace ProcessIo {

enum class Of { thisProcess, thisThread };

// Bytes handed back by read() and its kind (from files, pipes, sockets; "rchar").
std::optional<qint64> bytesRead(Of of);

// Bytes handed to write() and its kind ("wchar").
std::optional<qint64> bytesWritten(Of of);

} // namespace ProcessIo
