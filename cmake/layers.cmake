# The code is built as one static library per layer, each seeing only the layers below it:
#
#   text        encodings and text
#   support     what every part leans on, declared platform-neutrally
#   platform    support's POSIX or Windows implementation (the one folder picked here)
#   cli         what both programs' command lines share
#   manifest    the manifest, its retrieval and the local files' state
#   patch       block indexes and the scan of an old copy
#   download    the download step
#   updater     the updater's program (src/bin/updater)
#   publisher   the publisher's companion (src/bin/manifest)
#
# A layer's sources are compiled with an include folder of its own that holds links to its
# own source folder and to those of the layers it sees, and to nothing else: an include
# of a higher layer ("manifest/..." from support/) fails to compile, so the order holds by
# construction, not by review.

# The settings every layer and program shares.
add_library(tarnwick_common INTERFACE)
target_compile_definitions(tarnwick_common INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                           TARNWICK_UPDATE_HOST="${TARNWICK_UPDATE_HOST}"
                           TARNWICK_VERSION="${PROJECT_VERSION}")
target_link_libraries(tarnwick_common INTERFACE Threads::Threads)
if(WIN32)
  tarnwick_windows_core(tarnwick_common)
else()
  target_link_libraries(tarnwick_common INTERFACE CURL::libcurl OpenSSL::Crypto ${CMAKE_DL_LIBS})
endif()

# The source folder of each layer, and every test source (unit tests sit beside the code and
# go into one test program).
set(tarnwick_layer_folder_text text)
set(tarnwick_layer_folder_support support)
set(tarnwick_layer_folder_platform platform/${TARNWICK_PLATFORM})
set(tarnwick_layer_folder_cli cli)
set(tarnwick_layer_folder_manifest manifest)
set(tarnwick_layer_folder_patch patch)
set(tarnwick_layer_folder_download download)
set(tarnwick_layer_folder_updater bin/updater)
set(tarnwick_layer_folder_publisher bin/manifest)
set(TARNWICK_TEST_SOURCES)

# tarnwick_layer(NAME SEES lower layers...): the library tarnwick_NAME of the layer's folder,
# linked to the layers it sees.
function(tarnwick_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SEES")
  set(folder ${tarnwick_layer_folder_${name}})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  set(tests ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(TARNWICK_TEST_SOURCES ${TARNWICK_TEST_SOURCES} ${tests} PARENT_SCOPE)

  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  foreach(seen ${name} ${layer_SEES})
    set(seen_folder ${tarnwick_layer_folder_${seen}})
    get_filename_component(parent ${root}/${seen_folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${seen_folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen_folder} ${root}/${seen_folder} SYMBOLIC)
    endif()
  endforeach()

  add_library(tarnwick_${name} STATIC ${sources})
  target_include_directories(tarnwick_${name} PRIVATE ${root})
  target_link_libraries(tarnwick_${name} PUBLIC tarnwick_common)
  foreach(seen ${layer_SEES})
    target_link_libraries(tarnwick_${name} PUBLIC tarnwick_${seen})
  endforeach()
  tarnwick_warnings(tarnwick_${name})
endfunction()

tarnwick_layer(text)
tarnwick_layer(support SEES text)
tarnwick_layer(platform SEES text support)
# support's declarations are defined by the platform layer: whoever links support gets both.
target_link_libraries(tarnwick_support PUBLIC tarnwick_platform)
tarnwick_layer(cli SEES text)
tarnwick_layer(manifest SEES text support)
tarnwick_layer(patch SEES text support)
tarnwick_layer(download SEES text support manifest patch)
tarnwick_layer(updater SEES text support cli manifest patch download)
tarnwick_layer(publisher SEES text support cli manifest patch)

# Everything: what the unit tests, the benchmarks and the programs' own main files build
# against, with the whole source tree on the include path.
add_library(tarnwick_all INTERFACE)
target_link_libraries(tarnwick_all INTERFACE tarnwick_updater tarnwick_publisher)
target_include_directories(tarnwick_all INTERFACE ${PROJECT_SOURCE_DIR}/src)
