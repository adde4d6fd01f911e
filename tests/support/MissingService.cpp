#include "MissingService.h"

#include <QByteArray>
#include <QtGlobal>

namespace MissingService {

bool runningInCI()
{
    const QByteArray value = qgetenv("CI").trimmed().toLower();
    return !value.isEmpty() && value != "false" && value != "0";
}

void Reporter::operator=(const ::testing::Message& reason) const
{
    if (runningInCI()) {
        const std::string text = reason.GetString() + ciHint;
        GTEST_MESSAGE_AT_(m_file, m_line, text.c_str(), ::testing::TestPartResult::kFatalFailure);
    } else {
        const std::string text = reason.GetString();
        GTEST_MESSAGE_AT_(m_file, m_line, text.c_str(), ::testing::TestPartResult::kSkip);
    }
}

} // namespace MissingService
