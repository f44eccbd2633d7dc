# Lists the built interface and the splash files and hands them to the embedding tool.
set(args)
file(GLOB_RECURSE dist_files RELATIVE ${DIST} ${DIST}/*)
list(SORT dist_files)
foreach(f IN LISTS dist_files)
  list(APPEND args "${f}=${DIST}/${f}")
endforeach()
if(EXISTS ${SPLASH}/splash.html)
  list(APPEND args "splash.html=${SPLASH}/splash.html"
                   "splash/splash.js=${SPLASH}/splash.js"
                   "splash/splash.css=${SPLASH}/splash.css")
endif()
if(EXISTS ${INTER})
  list(APPEND args "splash/inter.woff2=${INTER}")
endif()
execute_process(COMMAND ${TOOL} ${OUT} ${args} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding the interface failed")
endif()
