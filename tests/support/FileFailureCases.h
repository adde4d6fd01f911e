#pragma once

// The one table of system errors (errno) of a write and what each means to the reader
// (PlimFileFailure::ofError), that every part telling why a file could not be written
// follows: the settings and the library.

#include "PlimFileFailure.h"

#include <QList>

#include <cerrno>
#include <utility>

namespace FileFailureCases {

inline const QList<std::pair<int, PlimFileFailure::Kind>>& all()
{
    using Kind = PlimFileFailure::Kind;
    static const QList<std::pair<int, Kind>> cases {
        { ENOSPC, Kind::full },        { EDQUOT, Kind::full },        { EACCES, Kind::notWritable }, { EPERM, Kind::notWritable },
        { EROFS, Kind::notWritable },  { EIO, Kind::other },          { EFBIG, Kind::other },        { ENOENT, Kind::other },
        { ENOTDIR, Kind::other },      { ETXTBSY, Kind::other },      { 0, Kind::other },
    };
    return cases;
}

} // namespace FileFailureCases
