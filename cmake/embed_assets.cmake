# The interface is built with Vite and embedded, compressed, in the executable.
add_executable(embed_assets cmake/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
  ${UI_DIR}/src/* ${UI_DIR}/public/* ${UI_DIR}/splash/*)
list(APPEND UI_INPUTS ${UI_DIR}/index.html ${UI_DIR}/vite.config.ts ${UI_DIR}/package-lock.json)

if(TARNBECK_BUILD_UI)
  add_custom_command(OUTPUT ${UI_STAMP}
    COMMAND npx vite build --outDir ${UI_DIST} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
    WORKING_DIRECTORY ${UI_DIR}
    DEPENDS ${UI_INPUTS}
    COMMENT "Building the web interface"
    VERBATIM)
else()
  add_custom_command(OUTPUT ${UI_STAMP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UI_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP})
endif()

set(INTER_WOFF2 ${UI_DIR}/node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/embedded_assets.cpp
  COMMAND ${CMAKE_COMMAND}
    -DTOOL=$<TARGET_FILE:embed_assets> -DDIST=${UI_DIST} -DSPLASH=${UI_DIR}/splash
    -DINTER=${INTER_WOFF2} -DOUT=${CMAKE_BINARY_DIR}/embedded_assets.cpp
    -P ${CMAKE_SOURCE_DIR}/cmake/run_embed.cmake
  DEPENDS embed_assets ${UI_STAMP} ${CMAKE_SOURCE_DIR}/cmake/run_embed.cmake
  COMMENT "Embedding the interface"
  VERBATIM)
