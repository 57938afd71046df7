# Shared build rules: warnings, sanitizers, ccache and the helpers that turn
# folders into libraries, test programs, fuzz targets and benchmarks.

find_program(MV_CCACHE ccache)
if(MV_CCACHE)
  # A base directory makes the cache hit from any clone of the tree.
  set(_mv_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${MV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_mv_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_mv_launcher})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# Every program links every library whole; lld does those links in a third of
# the default linker's processor time, for either compiler.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MV_HAVE_LLD)
if(MV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(MV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Every sanitized program holds every library whole; linked position
  # dependent (no run-time relocation table) and with compressed debug
  # sections they take a third less disk, which a small runner needs.
  add_link_options(-no-pie LINKER:--compress-debug-sections=zlib)
endif()
if(MV_TSAN)
  if(MV_SANITIZE)
    message(FATAL_ERROR "MV_TSAN and MV_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(MV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MV_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Include roots: "ostrel2/...", "lumarc/...", "vorrak/...", "shared/mv/...",
# "client/mv/..." and "compat/...".
set(MV_INCLUDE_ROOTS
  ${CMAKE_SOURCE_DIR}/extern/core
  ${CMAKE_SOURCE_DIR}/extern/coreplatform/platform/library/include
  ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_SOURCE_DIR})

# Every library the program links, in dependency order; tests, fuzz targets,
# benchmarks and the executable link them whole so static registrations stay.
set_property(GLOBAL PROPERTY MV_LIBRARIES "")

# mv_library(<name> [ROOT <dir>] [EXCLUDE <subdir>...] [DEPS <target-or-lib>...])
# Builds every .c/.cpp below ROOT (default: the calling folder) into a static
# library. Until a folder holds sources the target is an interface library.
function(mv_library name)
  cmake_parse_arguments(A "" "ROOT" "DEPS;EXCLUDE" ${ARGN})
  if(NOT A_ROOT)
    set(A_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_ROOT}/*.cpp ${A_ROOT}/*.c)
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${A_ROOT}/${ex}/")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${MV_INCLUDE_ROOTS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${MV_INCLUDE_ROOTS})
    set(scope INTERFACE)
  endif()
  # Target names resolve when the build is generated, so a library may name
  # one defined in a later folder.
  if(A_DEPS)
    target_link_libraries(${name} ${scope} ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY MV_LIBRARIES ${name})
endfunction()

# The link line for programs: every library whole, so that static
# registrations in any of them are never dropped.
# Deferred to the end of the top-level directory, so that a program defined
# before some libraries (the client's, beside its library) still gets them all.
function(mv_link_all target)
  # A deferred call reads its variables when it runs: pass the name as text.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _mv_link_all_now [[${target}]])")
endfunction()

function(_mv_link_all_now target)
  get_property(libs GLOBAL PROPERTY MV_LIBRARIES)
  foreach(lib IN LISTS libs)
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      # Raw flags rather than a link feature: the same library is also reached
      # through the others' ordinary dependencies. One flag per library, since
      # CMake folds repeated options and would leave all but the first library
      # outside --whole-archive.
      target_link_options(${target} PRIVATE
        "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
    endif()
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endfunction()
