# Shared build rules: warnings, sanitizers, ccache and the helpers that turn
# folders into libraries, test programs, fuzz targets and benchmarks.

find_program(MV_CCACHE ccache)
if(MV_CCACHE)
  # A base directory makes the cache hit from any clone of the tree. The
  # compiler's own dependency list (ninja asks for one) identifies a result,
  # so a compile that misses runs once, without a preprocessor pass first:
  # an empty cache's compiles took a tenth less processor time.
  set(_mv_ccache_env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1)
  set(_mv_launcher ${CMAKE_COMMAND} -E env ${_mv_ccache_env} ${MV_CCACHE})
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
  add_link_options(-fsanitize=thread LINKER:--compress-debug-sections=zlib)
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

# Library sources that cannot share a unity compile with their neighbours:
# file-local names of the same spelling as a neighbour's, or the system's
# socket headers (compat/winsock/system.cpp). Most of them can share one
# with others of this list (MV_APART_GROUPS below).
set(MV_NO_UNITY
  compat/d3dx9/effect_runtime.cpp
  compat/d3dx9/texture_save.cpp
  compat/win32/clock.cpp
  compat/win32/cursor.cpp
  compat/win32/dialog.cpp
  compat/win32/globalmem.cpp
  compat/win32/ime.cpp
  compat/win32/process.cpp
  compat/win32/sysparams.cpp
  compat/winsock/system.cpp
  extern/core/lumarc/graphics/gfxBodyMaster.cpp
  extern/core/lumarc/graphics/gfxGeometryPieceMorphed.cpp
  extern/core/lumarc/graphics/gfxGeometryPieceSkinned.cpp
  extern/core/lumarc/graphics/gfxLightImplHemispheric.cpp
  extern/core/lumarc/graphics/gfxLightImplPoint.cpp
  extern/core/lumarc/graphics/gfxLightTriage.cpp
  extern/core/lumarc/graphics/gfxShadowVolume.cpp
  extern/core/lumarc/graphics/gfxShapeSweepBuilders.cpp
  extern/core/lumarc/graphics/gfxSphereBuilder.cpp
  extern/core/lumarc/graphics/gfxSubPhaseShadowVolume.cpp
  extern/core/lumarc/particle/pfxCylinderPointGenerator.cpp
  extern/core/lumarc/particle/pfxEmitFromParticle.cpp
  extern/core/lumarc/particle/pfxKeyframeColorOperator.cpp
  extern/core/lumarc/particle/pfxSequence.cpp
  extern/core/lumarc/particle/pfxTargetColor.cpp
  extern/core/lumarc/physics/phyBodyMassageMachine.cpp
  extern/coreplatform/platform/library/net/netSessionLight.cpp
  extern/coreplatform/platform/library/net/netTcpConnection.cpp
  extern/coreplatform/platform/library/net/netUdpConnection.cpp
  extern/coreplatform/platform/library/sase/ScCodec.cpp
  extern/coreplatform/platform/library/sase/ScCodec6.cpp
  extern/coreplatform/platform/library/sase/ScSynthesis.cpp
  extern/coreplatform/platform/library/voice/ChatClient.cpp
  extern/coreplatform/platform/library/voice/SpeexCodec.cpp
  src/client/mv/gameclient/cameracontroller.cpp
  src/client/mv/gameclient/capsulebuilder.cpp
  src/client/mv/gameclient/clientmovingentitycontroller.cpp
  src/client/mv/gameclient/clientwalkablesurfacemanager.cpp
  src/client/mv/gameclient/gameclientscript.cpp
  src/client/mv/gameclient/gameclientserver.cpp
  src/client/mv/gameclient/inputmappings.cpp
  src/client/mv/gameclient/optionsmanager.cpp
  src/client/mv/gameclient/overheadmanager.cpp
  src/client/mv/gameclient/regionmanagerclient.cpp
  src/client/mv/gameclient/usercontrollerstatenormal.cpp
  src/client/mv/graphics/graphicsutil.cpp
  src/client/mv/graphics/lightimplhemispheric.cpp
  src/client/mv/graphics/lightimplplane.cpp
  src/client/mv/graphics/lightimplpoint.cpp
  src/client/mv/graphics/lightimplspot.cpp
  src/client/mv/graphics/lightkindsupport.cpp
  src/client/mv/graphics/pvs.cpp
  src/client/mv/graphics/scenebody.cpp
  src/client/mv/graphics/terraingeopiece.cpp
  src/client/mv/graphics/terrainphase.cpp
  src/client/mv/graphics/weathermanager.cpp
  src/client/mv/mvmain/debugmon.cpp
  src/client/mv/mvmain/mvmain.cpp
  src/client/mv/specialfx/sfxaudioevent.cpp
  src/client/mv/specialfx/sfxopacityevent.cpp
  src/client/mv/specialfx/sfxpackage.cpp
  src/client/mv/specialfx/sfxtimerevent.cpp
  src/client/mv/terrain/terrainloaderclient.cpp
  src/client/mv/ui/anim/widgetanimdata.cpp
  src/client/mv/ui/drawables/uitext.cpp
  src/client/mv/ui/widgets/editbox.cpp
  src/client/mv/ui/widgets/progressbar.cpp
  src/client/mv/ui/widgets/richuitext.cpp
  src/client/mv/ui/widgets/scrollbar.cpp
  src/client/mv/ui/widgets/slider.cpp
  src/client/mv/ui/widgets/spinner.cpp
  src/client/mv/ui/widgets/togglebutton.cpp
  src/shared/mv/game/movingentitycontroller.cpp
  tools/zonegen/startflora.cpp
  tools/zonegen/startpeople.cpp
  tools/zonegen/startskylayers.cpp
  tools/zonegen/startsparks.cpp
  tools/zonegen/startwater.cpp
  tools/zonegen/texturewriter.cpp
)
# Sources of MV_NO_UNITY that can share a compile with one another, a group
# to a line (each group compiled with both compilers before it was listed).
set(MV_APART_GROUPS
  "compat/d3dx9/effect_runtime.cpp compat/d3dx9/texture_save.cpp"
  "extern/core/lumarc/graphics/gfxBodyMaster.cpp extern/core/lumarc/graphics/gfxGeometryPieceMorphed.cpp extern/core/lumarc/graphics/gfxLightImplHemispheric.cpp extern/core/lumarc/graphics/gfxLightTriage.cpp extern/core/lumarc/graphics/gfxShadowVolume.cpp extern/core/lumarc/graphics/gfxShapeSweepBuilders.cpp extern/core/lumarc/graphics/gfxSubPhaseShadowVolume.cpp extern/core/lumarc/particle/pfxCylinderPointGenerator.cpp"
  "extern/core/lumarc/graphics/gfxGeometryPieceSkinned.cpp extern/core/lumarc/graphics/gfxLightImplPoint.cpp extern/core/lumarc/particle/pfxEmitFromParticle.cpp extern/core/lumarc/particle/pfxKeyframeColorOperator.cpp extern/core/lumarc/physics/phyBodyMassageMachine.cpp"
  "extern/core/lumarc/graphics/gfxSphereBuilder.cpp extern/core/lumarc/particle/pfxSequence.cpp"
  "extern/coreplatform/platform/library/net/netSessionLight.cpp extern/coreplatform/platform/library/net/netTcpConnection.cpp extern/coreplatform/platform/library/voice/ChatClient.cpp extern/coreplatform/platform/library/voice/SpeexCodec.cpp"
  "extern/coreplatform/platform/library/sase/ScCodec.cpp extern/coreplatform/platform/library/sase/ScSynthesis.cpp"
  "src/client/mv/gameclient/cameracontroller.cpp src/client/mv/gameclient/clientwalkablesurfacemanager.cpp src/client/mv/gameclient/gameclientscript.cpp src/client/mv/gameclient/gameclientserver.cpp src/client/mv/gameclient/inputmappings.cpp src/client/mv/graphics/graphicsutil.cpp src/client/mv/graphics/lightimplhemispheric.cpp src/client/mv/graphics/lightkindsupport.cpp"
  "src/client/mv/gameclient/capsulebuilder.cpp src/client/mv/gameclient/optionsmanager.cpp src/client/mv/graphics/lightimplplane.cpp src/client/mv/graphics/pvs.cpp src/client/mv/specialfx/sfxaudioevent.cpp src/client/mv/ui/anim/widgetanimdata.cpp src/client/mv/ui/drawables/uitext.cpp src/client/mv/ui/widgets/scrollbar.cpp"
  "src/client/mv/gameclient/clientmovingentitycontroller.cpp src/client/mv/gameclient/overheadmanager.cpp src/client/mv/graphics/lightimplpoint.cpp src/client/mv/graphics/scenebody.cpp src/client/mv/specialfx/sfxopacityevent.cpp src/client/mv/ui/widgets/editbox.cpp src/client/mv/ui/widgets/slider.cpp src/client/mv/ui/widgets/togglebutton.cpp"
  "src/client/mv/gameclient/regionmanagerclient.cpp src/client/mv/gameclient/usercontrollerstatenormal.cpp src/client/mv/graphics/lightimplspot.cpp src/client/mv/specialfx/sfxpackage.cpp src/client/mv/ui/widgets/progressbar.cpp src/client/mv/ui/widgets/spinner.cpp"
  "src/client/mv/graphics/terraingeopiece.cpp src/client/mv/graphics/weathermanager.cpp src/client/mv/specialfx/sfxtimerevent.cpp src/client/mv/ui/widgets/richuitext.cpp"
  "src/client/mv/graphics/terrainphase.cpp src/client/mv/mvmain/debugmon.cpp src/client/mv/terrain/terrainloaderclient.cpp"
  "tools/zonegen/startflora.cpp tools/zonegen/startpeople.cpp tools/zonegen/startsparks.cpp tools/zonegen/texturewriter.cpp"
  "tools/zonegen/startskylayers.cpp tools/zonegen/startwater.cpp"
)
set(MV_UNITY_BEFORE "#define MV_UNITY_CAT2(a, b) a##_##b
#define MV_UNITY_CAT(a, b) MV_UNITY_CAT2(a, b)
#define kSource MV_UNITY_CAT(kSource, MV_UNITY_ID)")

# mv_library(<name> [TOOL] [ROOT <dir>] [EXCLUDE <subdir>...] [DEPS <target-or-lib>...])
# Builds every .c/.cpp below ROOT (default: the calling folder) into a static
# library. Until a folder holds sources the target is an interface library.
# A TOOL library (the tools' own code, such as the local server) stays off
# the every-library link line: only the programs that name it link it.
function(mv_library name)
  cmake_parse_arguments(A "TOOL" "ROOT" "DEPS;EXCLUDE" ${ARGN})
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
    target_compile_definitions(${name} PRIVATE _REENTRANT)
    if(NOT MV_LIBRARY_PCH_OFF)
      mv_use_precompiled_header(${name} mv_library_pch)
    endif()
    # Eight sources a compile: a library's sources read the same project
    # headers and instantiate the same templates, which each compile did
    # again (the sources so joined took two fifths less processor time at
    # GCC's -O2, a seventh less under clang's sanitizers; sixteen saved no
    # more than eight). Each source's file-local report source `kSource`
    # keeps a name of its own there; the sources in MV_NO_UNITY join only
    # the others of their group in MV_APART_GROUPS, or compile alone. The
    # groups are made at the end of the top-level folder, once every rule
    # has given the sources that stay apart their own options.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
      UNITY_BUILD_UNIQUE_ID MV_UNITY_ID
      UNITY_BUILD_CODE_BEFORE_INCLUDE "${MV_UNITY_BEFORE}"
      UNITY_BUILD_CODE_AFTER_INCLUDE "#undef kSource")
    # Joined, each source is an included file, and GCC warns of a class there
    # that holds a file-local type as it would of one in a header.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _mv_unity_groups [[${name}]])")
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
  if(NOT A_TOOL)
    set_property(GLOBAL APPEND PROPERTY MV_LIBRARIES ${name})
  endif()
endfunction()

# The library's sources in the order given, eight of a language a compile, as
# a batched unity build joins them (each language counted apart); the sources
# in MV_NO_UNITY take their MV_APART_GROUPS group, or none.
function(_mv_unity_groups name)
  get_target_property(srcs ${name} SOURCES)
  set(joined_C 0)
  set(joined_CXX 0)
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.c$")
      set(lang C)
    elseif(src MATCHES "\\.cpp$")
      set(lang CXX)
    else()
      continue()
    endif()
    # Sources with options of their own are never joined.
    set(apart OFF)
    foreach(prop SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} TARGET_DIRECTORY ${name} ${prop})
      if(value)
        set(apart ON)
      endif()
    endforeach()
    if(apart)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel IN_LIST MV_NO_UNITY)
      set(group "")
      set(g 0)
      foreach(members IN LISTS MV_APART_GROUPS)
        string(REPLACE " " ";" members "${members}")
        if(rel IN_LIST members)
          set(group apart${g})
        endif()
        math(EXPR g "${g} + 1")
      endforeach()
    else()
      math(EXPR group "${joined_${lang}} / 8")
      math(EXPR joined_${lang} "${joined_${lang}} + 1")
    endif()
    if(group STREQUAL "")
      set_source_files_properties(${src} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      set_source_files_properties(${src} TARGET_DIRECTORY ${name} PROPERTIES UNITY_GROUP ${group})
    endif()
  endforeach()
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

# ---- precompiled headers ------------------------------------------------------
# Standard and third-party headers that most sources of a kind read are parsed
# once per tree by a precompiled header that those sources share. Such a header
# holds system headers only, so no project header's meaning depends on it.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The driver finds <header>.pch beside an included header as GCC finds
  # .gch: a plain path option, which the compiler cache rewrites relative to
  # the tree (the default -Xclang form keeps the clone's absolute path).
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()
if(MV_CCACHE)
  # The compiler cache takes a precompiled header's users only with these
  # sloppinesses (the header holds no time macros and is built with one set of
  # definitions), and hashes the header's checksum file in its place.
  set(MV_PCH_LAUNCHER ${CMAKE_COMMAND} -E env ${_mv_ccache_env}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_PCH_EXTSUM=1 ${MV_CCACHE})
endif()

# mv_precompiled_header(<donor> HEADERS <header>... [OPTIONS <option>...])
# Builds the header in an object library of its own. A shared header must be
# built with the flags of its users: the caller gives the donor their usage
# requirements and options.
function(mv_precompiled_header donor)
  cmake_parse_arguments(A "" "" "HEADERS;OPTIONS" ${ARGN})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${donor}.cpp CONTENT "")
  add_library(${donor} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${donor}.cpp)
  target_compile_options(${donor} PRIVATE ${A_OPTIONS})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${donor}.dir)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # A header restored from the compiler cache is newer than its time stamp
    # says; without one, clang checks only the headers it was built from.
    target_compile_options(${donor} PRIVATE -Xclang -fno-pch-timestamp)
    set(pch ${dir}/cmake_pch.hxx.pch)
  else()
    set(pch ${dir}/cmake_pch.hxx.gch)
  endif()
  target_precompile_headers(${donor} PRIVATE ${A_HEADERS})
  if(MV_CCACHE AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    set_target_properties(${donor} PROPERTIES CXX_COMPILER_LAUNCHER "${MV_PCH_LAUNCHER}")
    add_custom_command(OUTPUT ${pch}.sum
      COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DOUT=${pch}.sum -DHEADER=${dir}/cmake_pch.hxx
              "-DFLAGS=-std=c++${CMAKE_CXX_STANDARD};$<TARGET_PROPERTY:${donor},COMPILE_OPTIONS>;$<$<BOOL:$<TARGET_PROPERTY:${donor},COMPILE_DEFINITIONS>>:-D$<JOIN:$<TARGET_PROPERTY:${donor},COMPILE_DEFINITIONS>,;-D>>"
              -P ${CMAKE_SOURCE_DIR}/cmake/MvPchSum.cmake
      DEPENDS ${pch} ${CMAKE_SOURCE_DIR}/cmake/MvPchSum.cmake
      VERBATIM)
    add_custom_target(${donor}_sum DEPENDS ${pch}.sum)
    add_dependencies(${donor}_sum ${donor})
  endif()
endfunction()

# mv_use_precompiled_header(<target> <donor>): the target's sources read the
# donor's header first.
function(mv_use_precompiled_header target donor)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  if(MV_CCACHE)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${MV_PCH_LAUNCHER}")
    add_dependencies(${target} ${donor}_sum)
  endif()
endfunction()

# The libraries' header: the standard headers their sources read most (a third
# of a sanitized library source's compile; in an optimised one a quarter of the
# user time, part of it spent again as system time reading the larger header).
# SDL2's flags bring _REENTRANT to most libraries; every library defines it, so
# that all share one header (with _GNU_SOURCE, which the compilers define for
# C++, it changes nothing in the C library's headers).
set(MV_LIBRARY_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <functional> <list> <map> <memory> <mutex> <new>
  <set> <string> <thread> <unordered_map> <utility> <vector>)
mv_precompiled_header(mv_library_pch OPTIONS -D_REENTRANT HEADERS ${MV_LIBRARY_PCH_HEADERS})
