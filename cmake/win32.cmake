# What the cross build of the Windows programs takes instead of the Linux packages: GoogleTest
# built from Debian's sources, CLI11, nlohmann-json and stb_image_write from their header-only trees (through
# include directories of their own, so that the Linux /usr/include never reaches mingw), and
# wine with a prefix of the build's own to run the programs.
set(ZEK_BUILD_GUI OFF CACHE BOOL "The SDL2 host is not built for Windows" FORCE)
set(ZEK_BUILD_BENCH OFF CACHE BOOL "No benchmarks in the Windows build" FORCE)
set(ZEK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian googletest)")
set(ZEK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "The wine prefix the tests run in")

# The C library's printf family as C99 has it (%zu, %lld, exact rounding), not msvcrt's.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZEK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own list names the targets GTest::gtest and GTest::gtest_main.
foreach(lib gtest gtest_main)
  target_compile_options(${lib} PRIVATE -w)
endforeach()

# One directory per header-only package, holding only that package's headers.
set(header_root ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_root}/cli11 ${header_root}/stb)
file(CREATE_LINK /usr/include/CLI ${header_root}/cli11/CLI SYMBOLIC)
file(CREATE_LINK /usr/include/stb/stb_image_write.h ${header_root}/stb/stb_image_write.h SYMBOLIC)
add_library(zek_stb_image_write INTERFACE)
target_include_directories(zek_stb_image_write SYSTEM INTERFACE ${header_root}/stb)

# find_package(CLI11 CONFIG) finds this package file, which names the headers above.
file(WRITE ${header_root}/cli11-config/CLI11Config.cmake "\
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${header_root}/cli11
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${header_root}/cli11)
endif()
")
set(CLI11_DIR ${header_root}/cli11-config CACHE PATH "" FORCE)

# nlohmann-json the same way: find_package(nlohmann_json CONFIG) finds this file.
file(MAKE_DIRECTORY ${header_root}/nlohmann)
file(CREATE_LINK /usr/include/nlohmann ${header_root}/nlohmann/nlohmann SYMBOLIC)
file(WRITE ${header_root}/nlohmann-config/nlohmann_jsonConfig.cmake "\
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${header_root}/nlohmann
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${header_root}/nlohmann)
endif()
")
set(nlohmann_json_DIR ${header_root}/nlohmann-config CACHE PATH "" FORCE)

find_program(ZEK_WINE NAMES wine64 wine REQUIRED)
# The test programs (and GoogleTest's discovery of their cases) run through a small script that
# starts a program again when wine failed to start it at all.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env WINEPREFIX=${ZEK_WINEPREFIX} WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh ${ZEK_WINE})
