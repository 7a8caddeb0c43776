# zek_assemble(<images-var> OUTPUT_DIR <dir> INCLUDE <dir>... SOURCES <file.zs>... [DEPENDS <file>...])
# Assembles each source with zekasm into <dir>/NAME.zek at build time and appends the images to
# <images-var>. The INCLUDE directories are searched first, then the library in include/.
# DEPENDS names further included files the sources share.
file(GLOB zek_library_includes CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.inc)
function(zek_assemble images_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIR" "INCLUDE;SOURCES;DEPENDS")
  set(images ${${images_var}})
  set(include_flags)
  foreach(dir ${arg_INCLUDE} ${PROJECT_SOURCE_DIR}/include)
    list(APPEND include_flags -I ${dir})
  endforeach()
  foreach(source ${arg_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    set(image ${arg_OUTPUT_DIR}/${name}.zek)
    add_custom_command(
      OUTPUT ${image}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_OUTPUT_DIR}
      COMMAND zekasm ${include_flags} -o ${image} ${source}
      DEPENDS zekasm ${source} ${arg_DEPENDS} ${zek_library_includes}
      COMMENT "Assembling ${name}.zs"
      VERBATIM)
    list(APPEND images ${image})
  endforeach()
  set(${images_var} ${images} PARENT_SCOPE)
endfunction()

# zek_quick_source(<out-var> SOURCE <file.zs> OUTPUT_DIR <dir>)
# When the source marks settings with "(quick: N)" in the comment of their .equ line, writes a
# copy to <dir> at build time with those values put in, and sets <out-var> to it; otherwise
# sets <out-var> to the empty string. Sanitizer builds run these shortened variants.
function(zek_quick_source out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;OUTPUT_DIR" "")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_SOURCE})
  file(STRINGS ${arg_SOURCE} marked REGEX "\\(quick: [^)]+\\)")
  if(NOT marked)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name ${arg_SOURCE} NAME)
  set(quick ${arg_OUTPUT_DIR}/${name})
  add_custom_command(
    OUTPUT ${quick}
    COMMAND ${CMAKE_COMMAND} -DIN=${arg_SOURCE} -DOUT=${quick}
            -P ${PROJECT_SOURCE_DIR}/cmake/quick_variant.cmake
    DEPENDS ${arg_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/quick_variant.cmake
    COMMENT "Shortening ${name}"
    VERBATIM)
  set(${out_var} ${quick} PARENT_SCOPE)
endfunction()
