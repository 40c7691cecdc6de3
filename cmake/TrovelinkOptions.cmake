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
if(TROVELINK_SANITIZE)
  target_compile_options(trovelink_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -Wno-maybe-uninitialized -O1 -g1)
  target_link_options(trovelink_options INTERFACE -fsanitize=address,undefined)
endif()
