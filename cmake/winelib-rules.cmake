# Make-rules override for the winelib toolchain.
set(CMAKE_EXECUTABLE_SUFFIX ".exe.so")
set(CMAKE_EXECUTABLE_SUFFIX_C ".exe.so")
set(CMAKE_EXECUTABLE_SUFFIX_CXX ".exe.so")
# Wine's resource compiler writes .res files that winegcc links directly.
set(CMAKE_RC_OUTPUT_EXTENSION ".res")
set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> <SOURCE>")
