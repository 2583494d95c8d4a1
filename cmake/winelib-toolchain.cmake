# Winelib toolchain: 32-bit Win32 code built with wineg++ against Debian i386
# libraries and run under Wine.
#
# CMAKE_SYSTEM_NAME stays unset on purpose: CMake sees a Linux host, so code
# and build files branch on HK_WINELIB, never on WIN32/UNIX.

set(HK_WINELIB ON CACHE BOOL "Building with the winelib toolchain" FORCE)

find_program(HK_WINEGCC winegcc REQUIRED)
find_program(HK_WINEGXX wineg++ REQUIRED)
find_program(HK_WRC wrc REQUIRED)

set(CMAKE_C_COMPILER   "${HK_WINEGCC}")
set(CMAKE_CXX_COMPILER "${HK_WINEGXX}")
set(CMAKE_RC_COMPILER  "${HK_WRC}")

set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# -mcygwin: glibc C runtime (-mno-cygwin breaks libstdc++).
# SSE arithmetic without contraction so floats match a Windows build bit for bit.
# DWARF 4: Wine's debugger and dbghelp cannot read DWARF 5.
set(_hk_flags "-m32 -mcygwin -msse2 -mfpmath=sse -ffp-contract=off -mstackrealign -gdwarf-4 -DNOMINMAX")
set(CMAKE_C_FLAGS_INIT   "${_hk_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_hk_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -mcygwin")

# Modules are x.exe.so (set in the rules file, the toolchain's own setting is
# reset by CMake), always started through wine.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/winelib-rules.cmake")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
