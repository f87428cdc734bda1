# The project's build helpers, included once before any subdirectory. Each
# names the targets it needs rather than reading variables other
# directories set, so the order of add_subdirectory does not matter.
#
#   vesk_product_code(<target>)      the flags of subsystems 1-5
#   vesk_host_executable(<target>)   a host executable that loads guest images
#   vesk_add_layer(<name> ...)       a static PIC library images are built from
#   vesk_add_image(<target> ...)     an application image made of layers

# Subsystems 1-5: C-style C++ that never reaches the C library's allocator
# and whose POSIX-like names stay inside their image.
function(vesk_product_code target)
  target_compile_options(${target} PRIVATE
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fvisibility=hidden $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>
    -fstack-protector-strong -mstack-protector-guard=global
    -fno-builtin-malloc -fno-builtin-free -fno-builtin-calloc -fno-builtin-realloc
    -fno-asynchronous-unwind-tables -fno-unwind-tables)
  target_compile_definitions(${target} PRIVATE VESK_PRODUCT_CODE=1)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# Executables that load guest images export the trap entries of the
# stand-in's host layer (platform/, target vesk_host).
function(vesk_host_executable target)
  target_link_libraries(${target} PRIVATE vesk_host)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# vesk_add_layer(<name> SOURCES <sources>
#                [IMAGE_SOURCES <sources>] [USES <layers>] [LINK_OPTIONS <options>])
#
# A layer is product code that application images are built from (the
# runtime, the object store): compiled once per word size into the static,
# position-independent library vesk_layer_<name>, and linked whole into each
# image that names it. Relative paths are taken from the calling directory.
#   SOURCES        the layer proper
#   IMAGE_SOURCES  the small units every image compiles for itself, because
#                  they hold what differs per image (the runtime's record of
#                  the image's layout, sized by its HEAP_SIZE)
#   USES           layers whose public headers this one includes; an image
#                  names every layer it is built from in its own LAYERS
#   LINK_OPTIONS   what every image built from the layer links with
# The layer's public headers are the calling directory's include/, its
# private ones src/; an image sees only the public ones.
function(vesk_add_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;IMAGE_SOURCES;USES;LINK_OPTIONS" ${ARGN})
  set(layer vesk_layer_${name})
  add_library(${layer} STATIC ${LAYER_SOURCES})
  vesk_product_code(${layer})
  target_include_directories(${layer}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${layer} PUBLIC basalt_headers vesk_support)
  foreach(used IN LISTS LAYER_USES)
    target_include_directories(${layer} PUBLIC
      $<TARGET_PROPERTY:vesk_layer_${used},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_options(${layer} INTERFACE ${LAYER_LINK_OPTIONS})
  list(TRANSFORM LAYER_IMAGE_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  set_target_properties(${layer} PROPERTIES VESK_IMAGE_SOURCES "${LAYER_IMAGE_SOURCES}")
endfunction()

# vesk_add_image(<target> HEAP_SIZE <bytes> SOURCES <application sources>
#                LAYERS <layers>)
#
# An application image: a 32-bit shared object entered at the runtime's
# start-up code, exporting nothing, depending on no part of basalt. Each
# layer is linked whole, as if its sources were the image's own, so the image
# holds the same code whichever of the layer's functions the application
# happens to call.
function(vesk_add_image target)
  cmake_parse_arguments(IMG "" "HEAP_SIZE" "SOURCES;LAYERS" ${ARGN})
  if(NOT IMG_HEAP_SIZE OR NOT IMG_LAYERS)
    message(FATAL_ERROR "vesk_add_image(${target}): HEAP_SIZE and LAYERS are required")
  endif()
  add_library(${target} SHARED ${IMG_SOURCES})
  vesk_product_code(${target})
  target_compile_definitions(${target} PRIVATE VESK_APP_HEAP_SIZE=${IMG_HEAP_SIZE})
  foreach(layer IN LISTS IMG_LAYERS)
    target_sources(${target} PRIVATE $<TARGET_PROPERTY:vesk_layer_${layer},VESK_IMAGE_SOURCES>)
    target_link_libraries(${target} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,vesk_layer_${layer}>)
  endforeach()
  target_link_options(${target} PRIVATE
    -nostartfiles -Wl,-z,now -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/image.map)
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/image.map)
endfunction()
