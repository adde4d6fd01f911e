#pragma once

// What a system error (errno) of a write means to the reader, one classification for every
// part that tells why a file could not be written (the settings, the library): whether
// there is no room for it, whether it may not be written, or neither. Where it may not be
// written, each caller tells by what it tried whether the folder or the file itself refused.
namespace PlimFileFailure {

enum class Kind {
    other,
    full,        // ENOSPC, EDQUOT: no space left on its disk, or the user's quota used up
    notWritable, // EACCES, EPERM, EROFS: no permission, a file or folder locked by the system
                 // (immutable), or a read-only file system
};

Kind ofError(int error);

} // namespace PlimFileFailure
