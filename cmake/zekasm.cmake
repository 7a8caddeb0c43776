# zek_assemble(<images-var> OUTPUT_DIR <dir> INCLUDE <dir> SOURCES <file.zs>... [DEPENDS <file>...])
# Assembles each source with zekasm into <dir>/NAME.zek at build time and appends the images to
# <images-var>. DEPENDS names the included files the sources share.
function(zek_assemble images_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIR;INCLUDE" "SOURCES;DEPENDS")
  set(images ${${images_var}})
  foreach(source ${arg_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    set(image ${arg_OUTPUT_DIR}/${name}.zek)
    add_custom_command(
      OUTPUT ${image}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_OUTPUT_DIR}
      COMMAND zekasm -I ${arg_INCLUDE} -o ${image} ${source}
      DEPENDS zekasm ${source} ${arg_DEPENDS}
      COMMENT "Assembling ${name}.zs"
      VERBATIM)
    list(APPEND images ${image})
  endforeach()
  set(${images_var} ${images} PARENT_SCOPE)
endfunction()
