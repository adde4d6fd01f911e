# Precompiled headers for the project's own targets.
#
# Almost all of a source file's compile time here is spent parsing Qt and the standard
# library (a typical file preprocesses to 140,000 lines). Each library and program therefore
# parses the headers its files share once, into a precompiled header of its own: targets
# differ in include paths and definitions, so each builds its own rather than reusing
# another's. Turn TAVREL_PRECOMPILED_HEADERS off to check that every file still includes
# what it uses.
# ccache cannot cache a compile that reads a precompiled header, nor share one between two
# checkouts: where the build compiles through ccache, the headers are not precompiled unless
# asked for, so that every file's compile is cached (and found again from another worktree
# with CCACHE_BASEDIR set above them).
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(TAVREL_PCH_DEFAULT OFF)
else()
  set(TAVREL_PCH_DEFAULT ON)
endif()
option(TAVREL_PRECOMPILED_HEADERS "Precompile the Qt and standard headers every target shares" ${TAVREL_PCH_DEFAULT})

set(TAVREL_PCH_CORE
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash>
  <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QMap> <QObject>
  <QPointer> <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QTimer>
  <QUrl> <QUuid> <QVariant>
  <algorithm> <atomic> <cmath> <expected> <functional> <memory> <mutex> <optional>
  <utility> <vector>)
set(TAVREL_PCH_WIDGETS
  ${TAVREL_PCH_CORE}
  <QAbstractButton> <QApplication> <QColor> <QEvent> <QFont> <QFontMetricsF>
  <QHBoxLayout> <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QMouseEvent>
  <QPainter> <QPainterPath> <QPixmap> <QScrollArea> <QVBoxLayout> <QWidget>)

# tavrel_precompile_headers(<target> CORE|WIDGETS [REUSE_FROM <other>])
# REUSE_FROM shares another target's precompiled header; only for targets whose compile
# flags, include paths and definitions are the same as that target's.
function(tavrel_precompile_headers target family)
  if(NOT TAVREL_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(PCH "" "REUSE_FROM" "" ${ARGN})
  if(PCH_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${PCH_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${TAVREL_PCH_${family}})
  endif()
endfunction()
