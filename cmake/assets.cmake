# The front end, built and embedded in the executable.
#
#   ui/ sources --npm run build--> ui/build/ --asset_pack--> generated/embedded_assets.cpp
#
# The npm packages must already be installed (the Makefile's npm-deps runs
# `npm ci` first); the build never installs or fetches anything itself.
# Library quorvel_assets holds the generated table and the context that hands
# it out (src/app/context.cpp), so the core and its unit tests never need a built
# front end.

find_program(QUORVEL_NPM npm REQUIRED)

set(QUORVEL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(QUORVEL_WINDOW_ICON ${CMAKE_SOURCE_DIR}/icons/icon.rgba)
set(QUORVEL_UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
set(QUORVEL_GENERATED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

# ---------------------------------------------------------------- the packer
# A host tool: it only runs during the build.
add_executable(asset_pack tools/asset_pack.cpp)
target_include_directories(asset_pack PRIVATE src tools)
target_link_libraries(asset_pack PRIVATE PkgConfig::SODIUM PkgConfig::BROTLI)
quorvel_set_warnings(asset_pack)

# ---------------------------------------------------------------- npm run build
file(GLOB_RECURSE QUORVEL_UI_SOURCES CONFIGURE_DEPENDS
  ${QUORVEL_UI_DIR}/src/*
  ${QUORVEL_UI_DIR}/static/*)
list(APPEND QUORVEL_UI_SOURCES
  ${QUORVEL_LIMITS_JSON}
  ${QUORVEL_UI_DIR}/package.json
  ${QUORVEL_UI_DIR}/package-lock.json
  ${QUORVEL_UI_DIR}/svelte.config.js
  ${QUORVEL_UI_DIR}/vite.config.ts
  ${QUORVEL_UI_DIR}/tsconfig.json)

# The build rewrites all of ui/build/, whose hashed names change with the
# sources, so a stamp stands for the whole directory.
add_custom_command(
  OUTPUT ${QUORVEL_UI_STAMP}
  COMMAND ${QUORVEL_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${QUORVEL_UI_STAMP}
  WORKING_DIRECTORY ${QUORVEL_UI_DIR}
  DEPENDS ${QUORVEL_UI_SOURCES}
  COMMENT "Building the front end (npm run build)"
  VERBATIM
  USES_TERMINAL)

# ---------------------------------------------------------------- the table
add_custom_command(
  OUTPUT ${QUORVEL_GENERATED_ASSETS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND asset_pack ${QUORVEL_UI_DIR}/build ${QUORVEL_WINDOW_ICON} ${QUORVEL_GENERATED_ASSETS}
  DEPENDS ${QUORVEL_UI_STAMP} asset_pack ${QUORVEL_WINDOW_ICON}
  COMMENT "Embedding the front end (asset_pack)"
  VERBATIM)

# The steps above belong to a target of their own so that the front end builds
# alongside the C++ code; as steps of quorvel_assets they would wait for its
# link dependency, the core library, first.
add_custom_target(quorvel_ui DEPENDS ${QUORVEL_GENERATED_ASSETS})

add_library(quorvel_assets STATIC ${QUORVEL_GENERATED_ASSETS} src/app/context.cpp)
set_source_files_properties(src/app/context.cpp PROPERTIES COMPILE_DEFINITIONS
  "QUORVEL_UPDATE_ENDPOINT=\"${QUORVEL_UPDATE_ENDPOINT}\";QUORVEL_UPDATE_PUBKEY=\"${QUORVEL_UPDATE_PUBKEY}\";QUORVEL_RELEASE_PAGE_BASE=\"${QUORVEL_RELEASE_PAGE_BASE}\"")
add_dependencies(quorvel_assets quorvel_ui)
target_link_libraries(quorvel_assets PUBLIC quorvel_core)
quorvel_set_warnings(quorvel_assets)
