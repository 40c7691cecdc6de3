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
if(TROVELINK_SANITIZE)
  target_compile_options(trovelink_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -Wno-maybe-uninitialized $<IF:$<BOOL:$<TARGET_PROPERTY:TROVELINK_UNOPTIMIZED>>,-O0,-O1> -g1)
  target_link_options(trovelink_options INTERFACE -fsanitize=address,undefined)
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
