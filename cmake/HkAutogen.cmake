# Generated registration: hk_autogen() runs tools/autogen/hkautogen.py over a
# unit's sources and compiles the file it writes into the unit's autogen/
# directory (<prefix>_autorun.cpp, committed with the sources).
#
# hk_autogen(<target> UNIT <Hearthkit|Prismkit|reporter|name>
#            [SOURCE_DIR <dir>] [PREFIX <p>] [BELOW <prefix below>]
#            [BELOW_TARGET <target>] [PROGRAM] [REVISION <n>])
#
# The file is written at configure time when missing or stale, and again by
# the build whenever a source of the unit changes; it is rewritten only when
# its content changes, so unchanged markers cost no recompilation.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(HK_AUTOGEN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../tools/autogen/hkautogen.py")
get_filename_component(HK_AUTOGEN_SCRIPT "${HK_AUTOGEN_SCRIPT}" ABSOLUTE)
set(HK_SVN_SERVER "http://svn.veldane.local/svn/dev" CACHE STRING "Server part of the branch URLs the units register")

function(hk_autogen target)
  cmake_parse_arguments(A "PROGRAM" "UNIT;SOURCE_DIR;PREFIX;BELOW;BELOW_TARGET;REVISION" "" ${ARGN})
  if(NOT A_UNIT)
    message(FATAL_ERROR "hk_autogen(${target}): UNIT is required")
  endif()
  if(NOT A_SOURCE_DIR)
    set(A_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(outdir "${A_SOURCE_DIR}/autogen")
  set(args --unit "${A_UNIT}" --source-dir "${A_SOURCE_DIR}" --out-dir "${outdir}")
  set(prefix "${A_PREFIX}")
  if(A_PREFIX)
    list(APPEND args --prefix "${A_PREFIX}")
  elseif(A_UNIT STREQUAL "Hearthkit")
    set(prefix hearthkit)
  elseif(A_UNIT STREQUAL "Prismkit")
    set(prefix prismkit)
  elseif(A_UNIT STREQUAL "reporter")
    set(prefix reporter)
  else()
    message(FATAL_ERROR "hk_autogen(${target}): PREFIX is required for unit ${A_UNIT}")
  endif()
  if(DEFINED A_BELOW)
    list(APPEND args --below "${A_BELOW}")
  endif()
  if(A_PROGRAM)
    list(APPEND args --program)
  endif()
  if(A_REVISION)
    list(APPEND args --revision "${A_REVISION}")
  endif()
  string(TOLOWER "${prefix}" lprefix)
  set(out "${outdir}/${lprefix}_autorun.cpp")

  # The unit's own sources and headers (AUTO_ENUM stands in headers; an
  # AEN_XMACRO enum reads its .inc list), without generated and test files.
  file(GLOB_RECURSE unit_srcs CONFIGURE_DEPENDS "${A_SOURCE_DIR}/*.c" "${A_SOURCE_DIR}/*.cpp" "${A_SOURCE_DIR}/*.h"
    "${A_SOURCE_DIR}/*.inc")
  list(FILTER unit_srcs EXCLUDE REGEX "/autogen/")
  list(FILTER unit_srcs EXCLUDE REGEX "_(test|bench)\\.(c|cpp)$")

  execute_process(COMMAND "${Python3_EXECUTABLE}" "${HK_AUTOGEN_SCRIPT}" ${args}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "hk_autogen(${target}): the generator failed (see above)")
  endif()

  # The enum tables, one file pair per header that declares marked enums;
  # the commands of each source folder, one file per folder.
  # The field tables: a header's pair is compiled here, a source's pair is
  # included by that source.
  file(GLOB enum_files CONFIGURE_DEPENDS "${outdir}/*_h_enums.cpp" "${outdir}/*_h_enums.h"
    "${outdir}/*_ast.cpp" "${outdir}/*_ast.h" "${outdir}/*_cmds_*.cpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen.stamp")
  add_custom_command(OUTPUT "${stamp}"
    BYPRODUCTS "${out}" ${enum_files}
    COMMAND "${Python3_EXECUTABLE}" "${HK_AUTOGEN_SCRIPT}" ${args} --stamp "${stamp}"
    DEPENDS ${unit_srcs} "${HK_AUTOGEN_SCRIPT}"
    COMMENT "Generated registration of ${A_UNIT}"
    VERBATIM)
  add_custom_target(${target}_autogen DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_autogen)

  # The unit's glob may already hold the file; add it only when it does not.
  # Generated files the run above removed (their markers are gone) leave the
  # target too.
  get_target_property(srcs ${target} SOURCES)
  set(kept)
  foreach(f ${srcs})
    string(FIND "${f}" "${outdir}/" at)
    if(at EQUAL 0 AND NOT EXISTS "${f}")
      continue()
    endif()
    list(APPEND kept "${f}")
  endforeach()
  if(NOT kept STREQUAL srcs)
    set_property(TARGET ${target} PROPERTY SOURCES ${kept})
    set(srcs ${kept})
  endif()
  foreach(f "${out}" ${enum_files})
    if(f MATCHES "\\.cpp$" AND NOT f MATCHES "_(c|cpp)_ast\\.cpp$" AND NOT f IN_LIST srcs)
      target_sources(${target} PRIVATE "${f}")
    endif()
  endforeach()
  set_property(SOURCE "${out}" APPEND PROPERTY COMPILE_DEFINITIONS "HK_SVN_SERVER=\"${HK_SVN_SERVER}\"")
  if(A_BELOW_TARGET)
    target_link_libraries(${target} PUBLIC ${A_BELOW_TARGET})
  endif()
endfunction()
