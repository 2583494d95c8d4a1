# Helpers that every unit, program, test and benchmark uses.

# Compile options shared by all of the project's own code.
add_library(hk_options INTERFACE)
target_compile_definitions(hk_options INTERFACE HK_WINELIB=1 NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
target_compile_options(hk_options INTERFACE
  -Wall -Wextra -Wshadow -Wno-unused-parameter -Wno-missing-field-initializers
  )

# hk_add_program(<name> [GUI] [COMPRESSED_DEBUG] SOURCES <src>...)
# A Win32 program: the module <name>.exe.so plus a <name>.exe link beside it,
# which starts synchronously under wine with the real exit code.
function(hk_add_program name)
  cmake_parse_arguments(P "GUI;COMPRESSED_DEBUG" "" "SOURCES" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE hk_options)
  if(P_GUI)
    target_link_options(${name} PRIVATE -mwindows)
  else()
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  # Programs walk their own stacks and the reporter walks theirs through
  # Wine's dbghelp, which aborts on some large compressed debug sections
  # ("NULL != abbrev_entry"): programs keep theirs uncompressed. Tests and
  # benchmarks (COMPRESSED_DEBUG) keep the compression of the whole build:
  # hundreds of them would take twice the disk.
  if(NOT P_COMPRESSED_DEBUG)
    target_link_options(${name} PRIVATE LINKER:--compress-debug-sections=none)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink "$<TARGET_FILE_NAME:${name}>" "$<TARGET_FILE_DIR:${name}>/${name}.exe"
    VERBATIM)
endfunction()

# hk_add_unit(<name> DIRS <dir>...)
# A static library made of every .c/.cpp below the given directories, minus
# tests and benchmarks. Include root is the unit's directory.
function(hk_add_unit name)
  cmake_parse_arguments(U "" "" "DIRS" ${ARGN})
  set(srcs)
  foreach(d ${U_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c" "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp")
    list(APPEND srcs ${found})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "_(test|bench)\\.(c|cpp)$")
  # A source's generated field tables are included by that source.
  list(FILTER srcs EXCLUDE REGEX "/autogen/[^/]*_(c|cpp)_ast\\.cpp$")
  if(NOT srcs)
    set(srcs "${PROJECT_SOURCE_DIR}/cmake/empty.c")
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC hk_options)
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# hk_include_tree(<target> <dir>...)
# Puts each given directory of the current source directory and every folder
# below it on the target's public include path. Read from the tree at
# configure time; a new source file re-runs the configuration (the unit's
# sources are globbed with CONFIGURE_DEPENDS), so a new sub-folder needs no
# edit here.
function(hk_include_tree target)
  set(dirs)
  foreach(d ${ARGN})
    set(top "${CMAKE_CURRENT_SOURCE_DIR}/${d}")
    list(APPEND dirs "${top}")
    file(GLOB_RECURSE below LIST_DIRECTORIES true "${top}/*")
    foreach(b ${below})
      if(IS_DIRECTORY "${b}")
        list(APPEND dirs "${b}")
      endif()
    endforeach()
  endforeach()
  list(SORT dirs)
  target_include_directories(${target} PUBLIC ${dirs})
endfunction()
