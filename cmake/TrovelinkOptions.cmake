# One interface target carries the language level, the warning set and Qt's strictness
# defines; every target of ours links it.
add_library(trovelink_options INTERFACE)
target_compile_features(trovelink_options INTERFACE cxx_std_20)
target_compile_options(trovelink_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Woverloaded-virtual -Wnon-virtual-dtor
  -Wconversion -Wsign-conversion -Werror)
target_compile_definitions(trovelink_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_FOREACH)
# Includes are written from the top of the tree: "foundation/util/MyStrUtils.h".
target_include_directories(trovelink_options INTERFACE ${PROJECT_SOURCE_DIR})

# trovelink_sources(<target> <folder> <file>...): adds sources of one folder to a target.
function(trovelink_sources target folder)
  set(files)
  foreach(f IN LISTS ARGN)
    list(APPEND files ${folder}/${f})
  endforeach()
  target_sources(${target} PRIVATE ${files})
endfunction()

# Every target of ours under AddressSanitizer and UndefinedBehaviorSanitizer; undefined
# behaviour stops the program like a memory error does. Qt and Firebird are not instrumented.
# The instrumentation misleads gcc's flow analysis into false maybe-uninitialized warnings;
# the regular build keeps that warning. This build (the one CI runs the tests on) compiles at
# -O1 with line tables only: AddressSanitizer's own advice, reports still give file and line,
# and little more than half the compile time of -O2 -g.
# Test and benchmark code (the targets that trovelink_unoptimized_code marks) compiles at -O0:
# the checks are the same, the code under test stays at -O1, and the tests' own code, which
# the run spends little time in, compiles in about half the time.
# Their executables link as position-dependent (-no-pie; the sources stay -fPIC, as Qt asks): an
# instrumented test executable holds some two million pointers in its data (the sanitizers' own
# records of every global and check), which a position-independent one has the loader relocate,
# page by page, at each start; the suite starts one process a test, some 1,600 of them. The
# program itself stays position-independent.
if(TROVELINK_SANITIZE)
  target_compile_options(trovelink_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -Wno-maybe-uninitialized $<IF:$<BOOL:$<TARGET_PROPERTY:TROVELINK_UNOPTIMIZED>>,-O0,-O1> -g1)
  target_link_options(trovelink_options INTERFACE -fsanitize=address,undefined
    $<$<AND:$<BOOL:$<TARGET_PROPERTY:TROVELINK_UNOPTIMIZED>>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>>:-no-pie>)
endif()

# trovelink_unoptimized_code(<folder>): marks every target defined in the folder and below it as
# test or benchmark code (see the sanitizer build above; other builds ignore the mark).
function(trovelink_unoptimized_code folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "UTILITY" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      set_property(TARGET ${target} PROPERTY TROVELINK_UNOPTIMIZED ON)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    trovelink_unoptimized_code(${sub})
  endforeach()
endfunction()

# Compiling through ccache when it is installed (TROVELINK_CCACHE=OFF to do without): a second
# build of the same sources, in this folder or a clone elsewhere, takes what the first left.
option(TROVELINK_CCACHE "Compile through ccache when it is installed" ON)
find_program(TROVELINK_CCACHE_PROGRAM ccache)
if(TROVELINK_CCACHE AND TROVELINK_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ccache-launcher.sh.in ${CMAKE_BINARY_DIR}/ccache-launcher @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_BINARY_DIR}/ccache-launcher)
endif()

# Precompiled headers of Qt, the standard library and GoogleTest: the targets named in
# CMakeLists.txt parse them once (one .gch for the targets of the same flags), not once for each
# source. On by default in the sanitizer build, where parsing them is a third to a half of a
# source's compile; off in the others, whose compiles then show a missing #include. GCC only (the
# clang builds, fuzz and tidy, go without). Through ccache, whose launcher sets the sloppiness a
# precompiled header needs and writes the .gch's checksum beside it (.gch.sum, hashed in its
# stead): -fpch-preprocess lets ccache hash a source without the .gch's contents spelled out,
# and a clone elsewhere that finds the .gch in the cache finds its sources there.
if(TROVELINK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(trovelink_pch_default ON)
else()
  set(trovelink_pch_default OFF)
endif()
option(TROVELINK_PCH "Precompiled headers for the libraries and test executables (GCC)" ${trovelink_pch_default})

# trovelink_precompiled_headers([TESTS] [WIDGETS] <target>...): the third-party headers most of
# our sources include, with Qt Widgets' and GoogleTest's where asked. The first target makes the
# header and the others reuse it: they must compile with the same flags (the same optimisation,
# the same macros of the system's and Qt's headers, such as _LARGEFILE64_SOURCE), or GCC refuses
# the header and the build stops (CMake adds -Winvalid-pch, and -Werror). Targets that are not
# defined (a part of the build switched off) are skipped.
function(trovelink_precompiled_headers)
  cmake_parse_arguments(ARG "TESTS;WIDGETS" "" "" ${ARGN})
  if(NOT TROVELINK_PCH)
    return()
  endif()
  set(headers
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <limits> <map> <memory> <optional> <set> <stdexcept> <string> <type_traits>
    <utility> <vector>
    <QByteArray> <QCoreApplication> <QDate> <QDateTime> <QDir> <QElapsedTimer> <QFile>
    <QFileInfo> <QHash> <QList> <QObject> <QPointer> <QProcess> <QRegularExpression> <QSet>
    <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer> <QUuid> <QVariant>)
  if(ARG_WIDGETS)
    list(APPEND headers
      <QAction> <QApplication> <QComboBox> <QHBoxLayout> <QLabel> <QLineEdit> <QListWidget>
      <QMenu> <QPushButton> <QStyle> <QTableView> <QToolButton> <QVBoxLayout> <QWidget>)
  endif()
  if(ARG_TESTS)
    list(APPEND headers <gtest/gtest.h> <QTest>)
  endif()
  set(maker "")
  foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(NOT TARGET ${target})
      continue()
    endif()
    if(maker)
      target_precompile_headers(${target} REUSE_FROM ${maker})
    else()
      target_precompile_headers(${target} PRIVATE ${headers})
      set(maker ${target})
    endif()
    if(CMAKE_CXX_COMPILER_LAUNCHER)
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endforeach()
endfunction()
