# Where the stand-in source-control DLL is built (see CMakeLists.txt here).
set(HK_TIVVO_STUB_DIR "${CMAKE_BINARY_DIR}/tivvostub")
set(HK_TIVVO_STUB_DLL "${HK_TIVVO_STUB_DIR}/TivvoDLL.dll")
# Makes a test program depend on the stub and tells it the path.
function(hk_use_tivvo_stub target)
  add_dependencies(${target} tivvostub)
  target_compile_definitions(${target} PRIVATE HK_TIVVO_STUB_DLL="${HK_TIVVO_STUB_DLL}")
endfunction()
