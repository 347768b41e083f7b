# How the instrument is compiled, stated once. The shipped build (CMakeLists.txt, gcc) and the clang
# sub-builds that fuzz and sanitize it (tests/fuzz/targets, tests/sanitizers/targets) include this
# file, so that what those check is the instrument that ships: the same language, the same JUCE
# options and modules, the same private FFTW, the same sources.
include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

get_filename_component(ALVERIQ_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# FFTW's planner is one per copy of the library: a host that loads another plug-in planning with
# the system's FFTW on another thread would corrupt a shared one. The plug-in gets a private copy
# instead, linked in with its symbols hidden, so only our own planner lock ever guards it.
pkg_check_modules(FFTW3F REQUIRED fftw3f)
find_library(FFTW3F_STATIC NAMES libfftw3f.a REQUIRED)
add_library(alveriq_fftw STATIC IMPORTED)
set_target_properties(alveriq_fftw PROPERTIES IMPORTED_LOCATION ${FFTW3F_STATIC}
  INTERFACE_INCLUDE_DIRECTORIES "${FFTW3F_INCLUDE_DIRS}" INTERFACE_LINK_LIBRARIES m
  INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,libfftw3f.a")

# JUCE's options, for every program that compiles JUCE modules: the instrument, and the test hosts
# that load its bundles. Debian's JUCE comes without its bundled FLAC and Ogg, curl and the web
# browser; the standalone plays through ALSA and JACK.
add_library(alveriq_juce_options INTERFACE)
target_compile_definitions(alveriq_juce_options INTERFACE
  JUCE_USE_CURL=0 JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0 JUCE_WEB_BROWSER=0
  JUCE_VST3_CAN_REPLACE_VST2=0 JUCE_DSP_USE_STATIC_FFTW=1 JUCE_JACK=1
  JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0 JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# The JUCE modules the instrument is built of, from juce_audio_utils down through what it needs (the
# order their objects are linked in). The code that includes their headers sees them configured as
# they were compiled: JUCE's options, and the settings JUCE gives its own module targets (which
# would also compile the modules' sources into every program that links them).
set(ALVERIQ_JUCE_MODULES juce_audio_utils juce_audio_processors juce_gui_extra juce_gui_basics
  juce_graphics juce_events juce_core juce_data_structures juce_audio_basics juce_audio_formats
  juce_audio_devices juce_dsp)
list(TRANSFORM ALVERIQ_JUCE_MODULES PREPEND JUCE_MODULE_AVAILABLE_ OUTPUT_VARIABLE module_definitions)
list(TRANSFORM module_definitions APPEND =1)
add_library(alveriq_juce_settings INTERFACE)
target_compile_definitions(alveriq_juce_settings INTERFACE
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 LINUX=1 ${module_definitions}
  $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
target_link_libraries(alveriq_juce_settings INTERFACE alveriq_juce_options alveriq_fftw)

# Compiles the JUCE modules' sources into the static library `target`, with the definitions the
# plug-in's own sources see (ARGN: its name and formats reach a few modules). Whatever links
# `target` gets the modules' headers and settings, and their system libraries, but not their
# sources again.
function(alveriq_compile_juce_modules target)
  list(TRANSFORM ALVERIQ_JUCE_MODULES PREPEND juce:: OUTPUT_VARIABLE modules)
  target_link_libraries(${target}
    PRIVATE ${modules} juce::juce_recommended_config_flags
            juce::pkgconfig_JUCE_IMG_LINUX_DEPS # the system's image decoders, used in place of JUCE's
    PUBLIC alveriq_juce_settings)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
endfunction()

# The sources of the given JUCE modules, for a sub-build that compiles some of them differently.
function(alveriq_juce_module_sources out)
  set(sources)
  foreach(module ${ARGN})
    file(GLOB module_sources ${JUCE_MODULES_DIR}/${module}/${module}*.cpp)
    list(APPEND sources ${module_sources})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Our own sources: the sound model and the engine (no GUI), and the plug-in around them (all but
# the standalone application, which only the standalone program has).
file(GLOB ALVERIQ_CORE_SOURCES CONFIGURE_DEPENDS
  ${ALVERIQ_ROOT}/source/sound/*.cpp ${ALVERIQ_ROOT}/source/engine/*.cpp)
file(GLOB ALVERIQ_PLUGIN_SOURCES CONFIGURE_DEPENDS
  ${ALVERIQ_ROOT}/source/plugin/*.cpp ${ALVERIQ_ROOT}/source/userdata/*.cpp
  ${ALVERIQ_ROOT}/source/page/*.cpp ${ALVERIQ_ROOT}/source/webview/*.cpp)
