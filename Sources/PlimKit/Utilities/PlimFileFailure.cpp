#include "PlimFileFailure.h"

#include <cerrno>

namespace PlimFileFailure {

Kind ofError(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Kind::full;
    case EACCES:
    case EPERM:
    case EROFS:
        return Kind::notWritable;
    default:
        return Kind::other;
    }
}

} // namespace PlimFileFailure
