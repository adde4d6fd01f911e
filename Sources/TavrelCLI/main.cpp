#include <QCoreApplication>
#include <QTextStream>

#include "PlimBuildInfo.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "tavrel " << PLIM_BUILD_VERSION << " (" << PLIM_BUILD_NUMBER << ")\n";
    return 0;
}
