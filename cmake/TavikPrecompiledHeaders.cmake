# Precompiled headers: the heavy outside headers that nearly every file of a kind includes are
# parsed once per kind instead of once per translation unit.
#
# One header set per kind of target. The first target of a kind compiles the set; the others of
# that kind reuse its result, which GCC accepts only when they are compiled alike (same -f and -O
# options, and every macro defined when the header was made defined the same way). Targets of one
# kind below link the same libraries, so their flags match; a mismatch would not break the build,
# GCC would silently parse the headers again (-Winvalid-pch shows it).
#
# A kind's set holds only headers its targets may include: the sets of targets below the views hold
# no QtWidgets header, so the layer rule stays visible to the compiler, not only to check-layers.

# Not with GCC: loading its precompiled headers (hundreds of megabytes each, and parsed again where
# a target's flags differ) cost more than they saved. On a sample of the tree (core and engine
# libraries, three test executables, no cache, built side by side): clang with them 567
# CPU-seconds, GCC with them about 18 % more, GCC without them 576.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TAVIK_PRECOMPILE_HEADERS_DEFAULT OFF)
else()
  set(TAVIK_PRECOMPILE_HEADERS_DEFAULT ON)
endif()
option(TAVIK_PRECOMPILE_HEADERS "Precompile the heavy shared headers" ${TAVIK_PRECOMPILE_HEADERS_DEFAULT})

set(TAVIK_PCH_STD
  <algorithm> <any> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstring>
  <deque> <exception> <functional> <map> <memory> <mutex> <optional> <span> <stdexcept> <string>
  <string_view> <thread> <type_traits> <unordered_map> <utility> <variant> <vector>)
# The runtime's asio, the engine's cryptography and logging.
set(TAVIK_PCH_ENGINE
  <asio/executor_work_guard.hpp> <asio/io_context.hpp> <asio/ip/tcp.hpp> <openssl/evp.h>
  <spdlog/logger.h>)
set(TAVIK_PCH_QT
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QFuture> <QHash>
  <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QLocale> <QObject> <QPointer> <QSet>
  <QSettings> <QString> <QStringList> <QTimer> <QUrl> <QUuid> <QCoro/QCoroTask> <spdlog/logger.h>)
set(TAVIK_PCH_WIDGETS
  <QApplication> <QColor> <QFont> <QFrame> <QHBoxLayout> <QLabel> <QLineEdit> <QMenu>
  <QMouseEvent> <QPainter> <QPushButton> <QScrollArea> <QToolButton> <QVBoxLayout> <QWidget>)
set(TAVIK_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

set(TAVIK_PCH_KIND_engine ${TAVIK_PCH_STD} ${TAVIK_PCH_ENGINE})
set(TAVIK_PCH_KIND_qt ${TAVIK_PCH_STD} ${TAVIK_PCH_QT})
set(TAVIK_PCH_KIND_widgets ${TAVIK_PCH_STD} ${TAVIK_PCH_QT} ${TAVIK_PCH_WIDGETS})
set(TAVIK_PCH_KIND_engine_tests ${TAVIK_PCH_STD} ${TAVIK_PCH_ENGINE} ${TAVIK_PCH_GTEST})
set(TAVIK_PCH_KIND_qt_tests ${TAVIK_PCH_STD} ${TAVIK_PCH_QT} <QTest> ${TAVIK_PCH_GTEST})
set(TAVIK_PCH_KIND_widgets_tests ${TAVIK_PCH_STD} ${TAVIK_PCH_QT} ${TAVIK_PCH_WIDGETS} <QTest>
  ${TAVIK_PCH_GTEST})

# tavik_precompile_headers(TARGET KIND): gives TARGET the header set of KIND, compiled by the first
# target of that kind.
function(tavik_precompile_headers target kind)
  if(NOT TAVIK_PRECOMPILE_HEADERS)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY TAVIK_PCH_OWNER_${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    # C++ headers only: a C source of the target gets an empty set.
    set(headers ${TAVIK_PCH_KIND_${kind}})
    list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${headers})
    set_property(GLOBAL PROPERTY TAVIK_PCH_OWNER_${kind} ${target})
  endif()
endfunction()
