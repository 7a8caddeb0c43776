# The page's tests (label web), included by tests/web when ZEK_WEB_BUILD names the web build
# tree: the running-time text under node, and the page in the system's headless chromium,
# compared with the native zekrun.
set(page_dir ${PROJECT_SOURCE_DIR}/web/page)
add_test(NAME web.page.report COMMAND ${ZEK_NODE} ${page_dir}/test/report.test.mjs)
set_tests_properties(web.page.report PROPERTIES LABELS web)

find_program(ZEK_CHROMIUM chromium)
if(NOT ZEK_CHROMIUM)
  message(WARNING "chromium not found: the page's browser tests are left out")
  return()
endif()
foreach(name loads screenshot state diagnostics share hooks files reload stop keys pointer)
  add_test(NAME web.page.${name}
           COMMAND ${ZEK_NODE} ${page_dir}/test/page.test.mjs --site ${ZEK_WEB_BUILD}/site
                   --case ${name} --zekrun $<TARGET_FILE:zekrun>
                   --expected ${PROJECT_SOURCE_DIR}/tests/examples/expected.json)
  set_tests_properties(web.page.${name} PROPERTIES LABELS web TIMEOUT 600
                       ENVIRONMENT ZEK_CHROMIUM=${ZEK_CHROMIUM})
endforeach()
