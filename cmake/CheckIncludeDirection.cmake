# Fails when an include points up the stack, or when folders include each other in a circle.
#
#     cmake -DSOURCE_DIR=<top of the tree> -P cmake/CheckIncludeDirection.cmake
#
# Run by ctest as IncludeDirection. Every source folder must have a place below; a new folder
# gets one here before its first include.

# The stack, lowest first. A folder includes its own files and those of the folders before it;
# a subfolder belongs to the nearest folder listed. Inside platform/ the order is what the
# includes need: the dataset model knows only core; the Firebird layer implements the dataset
# model; the object manager works over the Firebird layer. The vCard code uses only the
# utilities. The in-memory table (platform/memtable) and the widget library (foundation/dialogs)
# are placed before their first file lands.
set(layers
  platform/core
  platform/dataset
  platform/memtable
  platform/firebird
  platform/orm
  foundation/util
  foundation/vcard
  foundation/db
  foundation/erp
  foundation/stock
  foundation/datamodule
  foundation/dialogs
  engine
  engine/families
  exchange
  shell)

# Folders that only the listed folders (and the tools) may include: the widget library is
# linked by the shell alone, so nothing else of the program may reach its headers.
set(only_from_foundation/dialogs shell)

# Tools may include any folder, and each other; nothing of the program includes them.
# db/ holds the tool that makes the program's own databases.
set(tools tests bench fuzz db)

set(source_suffixes h hpp cpp cc cxx def inc ipp)

# ---------------------------------------------------------------------------------------------

cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckIncludeDirection: pass -DSOURCE_DIR=<top of the tree>")
endif()
cmake_path(ABSOLUTE_PATH SOURCE_DIR NORMALIZE)
string(REGEX REPLACE "/$" "" top "${SOURCE_DIR}")

set(rank 0)
foreach(folder IN LISTS layers)
  set(rank_${folder} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()
set(all_folders ${layers} ${tools})
set(top_folders)
foreach(folder IN LISTS all_folders)
  string(REGEX REPLACE "/.*" "" first "${folder}")
  list(APPEND top_folders ${first})
endforeach()
list(REMOVE_DUPLICATES top_folders)

# The listed folder that holds the tree-relative folder DIR, or "" when none does.
function(owner_of dir out)
  set(best "")
  foreach(folder IN LISTS all_folders)
    if(dir STREQUAL folder OR dir MATCHES "^${folder}/")
      string(LENGTH "${folder}" len)
      string(LENGTH "${best}" best_len)
      if(len GREATER best_len)
        set(best ${folder})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Every source file of the tree, tree-relative; build folders (a CMakeCache.txt at their top)
# and hidden folders are left out.
set(files)
file(GLOB children LIST_DIRECTORIES true RELATIVE "${top}" "${top}/*")
foreach(child IN LISTS children)
  if(NOT IS_DIRECTORY "${top}/${child}" OR child MATCHES "^\\." OR EXISTS "${top}/${child}/CMakeCache.txt")
    continue()
  endif()
  set(globs)
  foreach(suffix IN LISTS source_suffixes)
    list(APPEND globs "${top}/${child}/*.${suffix}")
  endforeach()
  file(GLOB_RECURSE found RELATIVE "${top}" ${globs})
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(violations)
set(nodes)
foreach(file IN LISTS files)
  cmake_path(GET file PARENT_PATH dir)
  owner_of("${dir}" from)
  if(from STREQUAL "")
    list(APPEND violations "${file}: the folder ${dir} has no place in cmake/CheckIncludeDirection.cmake")
    continue()
  endif()
  list(APPEND nodes "${dir}")
  file(STRINGS "${top}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  foreach(line IN LISTS lines)
    # A ";" in a line splits it into list items: only the item with the include counts.
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
      continue()
    endif()
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\1;\\2" parsed "${line}")
    list(GET parsed 0 bracket)
    list(GET parsed 1 name)
    # A quoted name next to the file, or relative to it, wins; otherwise a name that starts
    # with one of our top folders is ours (generated headers included); anything else is a
    # system header.
    set(target "")
    if(bracket STREQUAL "\"" AND (EXISTS "${top}/${dir}/${name}" OR name MATCHES "^\\.\\.?/"))
      set(target "${dir}/${name}")
      cmake_path(NORMAL_PATH target)
      if(target MATCHES "^\\.\\./")
        list(APPEND violations "${file}: includes ${name}, outside the tree")
        continue()
      endif()
    else()
      string(REGEX REPLACE "/.*" "" first "${name}")
      if(name MATCHES "/" AND first IN_LIST top_folders)
        set(target "${name}")
        cmake_path(NORMAL_PATH target)
      endif()
    endif()
    if(target STREQUAL "")
      continue()
    endif()
    cmake_path(GET target PARENT_PATH target_dir)
    if(target_dir STREQUAL dir)
      continue()
    endif()
    owner_of("${target_dir}" to)
    if(to STREQUAL "")
      list(APPEND violations "${file}: includes ${name}, in ${target_dir}, a folder with no place in the order")
      continue()
    endif()

    # The folder graph for the circle check, with the first include that makes each edge.
    list(APPEND edges_${dir} "${target_dir}")
    if(NOT DEFINED why_${dir}__${target_dir})
      set(why_${dir}__${target_dir} "${file} includes ${name}")
    endif()

    if(from STREQUAL to OR from IN_LIST tools)
      continue()
    endif()
    if(to IN_LIST tools)
      list(APPEND violations "${file}: includes ${name}, but nothing of the program includes ${to}/")
    elseif(DEFINED only_from_${to} AND NOT from IN_LIST only_from_${to})
      list(JOIN only_from_${to} ", " allowed)
      list(APPEND violations "${file}: includes ${name}, but only ${allowed} may include ${to}/")
    elseif(NOT rank_${to} LESS rank_${from})
      list(APPEND violations "${file}: includes ${name}, which points up the stack (${from} is below ${to})")
    endif()
  endforeach()
endforeach()

# Folder circles: take away, again and again, every folder whose includes all lead to folders
# already taken away; what stays lies on a circle or leads into one.
list(REMOVE_DUPLICATES nodes)
foreach(node IN LISTS nodes)
  if(DEFINED edges_${node})
    list(REMOVE_DUPLICATES edges_${node})
  endif()
endforeach()
set(remaining ${nodes})
set(changed TRUE)
while(changed)
  set(changed FALSE)
  set(kept)
  foreach(node IN LISTS remaining)
    set(blocked FALSE)
    foreach(next IN LISTS edges_${node})
      if(next IN_LIST remaining)
        set(blocked TRUE)
        break()
      endif()
    endforeach()
    if(blocked)
      list(APPEND kept ${node})
    else()
      set(changed TRUE)
    endif()
  endforeach()
  set(remaining ${kept})
endwhile()

if(remaining)
  # Walk from a remaining folder along remaining folders until one repeats: that is a circle.
  list(GET remaining 0 node)
  set(path ${node})
  while(TRUE)
    set(next "")
    foreach(candidate IN LISTS edges_${node})
      if(candidate IN_LIST remaining)
        set(next ${candidate})
        break()
      endif()
    endforeach()
    list(FIND path ${next} seen)
    list(APPEND path ${next})
    set(node ${next})
    if(NOT seen EQUAL -1)
      break()
    endif()
  endwhile()
  list(SUBLIST path ${seen} -1 circle)
  list(JOIN circle " -> " circle_text)
  set(text "folders include each other in a circle: ${circle_text}")
  list(LENGTH circle count)
  math(EXPR last "${count} - 2")
  foreach(i RANGE 0 ${last})
    math(EXPR j "${i} + 1")
    list(GET circle ${i} a)
    list(GET circle ${j} b)
    string(APPEND text "\n    ${why_${a}__${b}}")
  endforeach()
  list(APPEND violations "${text}")
endif()

list(LENGTH files file_count)
if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Include direction: ${count} fault(s) in ${file_count} files\n  ${text}\n")
endif()
message(STATUS "Include direction: ${file_count} files, every include points down the stack")
