# What the WebAssembly build (emcmake, Debian's emscripten) takes instead of the Linux packages:
# the interpreter as the engine, stb_image_write for PNGs, and CLI11 and nlohmann-json from their
# header-only trees through include directories of their own, so that the host's /usr/include
# never reaches the compiler. Nothing is fetched: emscripten's ports are not used.
set(ZEK_BUILD_GUI OFF CACHE BOOL "No SDL2 host in the web build" FORCE)
set(ZEK_BUILD_BENCH OFF CACHE BOOL "No benchmarks in the web build" FORCE)
set(ZEK_JIT OFF CACHE BOOL "The translator emits x86-64 code: not in the web build" FORCE)

set(header_root ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_root}/cli11 ${header_root}/stb ${header_root}/nlohmann)
foreach(link cli11/CLI:/usr/include/CLI stb/stb_image_write.h:/usr/include/stb/stb_image_write.h
             nlohmann/nlohmann:/usr/include/nlohmann)
  string(REPLACE ":" ";" parts ${link})
  list(GET parts 0 name)
  list(GET parts 1 target)
  if(NOT EXISTS ${header_root}/${name})
    file(CREATE_LINK ${target} ${header_root}/${name} SYMBOLIC)
  endif()
endforeach()
add_library(zek_stb_image_write INTERFACE)
target_include_directories(zek_stb_image_write SYSTEM INTERFACE ${header_root}/stb)
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${header_root}/cli11)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_root}/nlohmann)

# C++ exceptions are caught (CLI11's --help, std::bad_alloc while loading); emscripten ignores
# them by default.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
