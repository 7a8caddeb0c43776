# cmake -DSOURCE=<repository> -DSITE=<site dir> -P site_files.cmake
# Copies examples/*.zs, examples/tutorial/*.zs and include/*.inc into the site and writes
# examples/index.json: [{"name": "plasma", "path": "examples/plasma.zs"}, ...] in name order.
file(GLOB includes ${SOURCE}/include/*.inc)
file(COPY ${includes} DESTINATION ${SITE}/include)
set(entries)
foreach(sub "" "tutorial/")
  file(GLOB sources ${SOURCE}/examples/${sub}*.zs)
  list(SORT sources)
  file(COPY ${sources} DESTINATION ${SITE}/examples/${sub})
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    list(APPEND entries "{\"name\": \"${sub}${stem}\", \"path\": \"examples/${sub}${stem}.zs\"}")
  endforeach()
endforeach()
list(JOIN entries ",\n " body)
file(WRITE ${SITE}/examples/index.json.new "[${body}]\n")
file(COPY_FILE ${SITE}/examples/index.json.new ${SITE}/examples/index.json ONLY_IF_DIFFERENT)
file(REMOVE ${SITE}/examples/index.json.new)
