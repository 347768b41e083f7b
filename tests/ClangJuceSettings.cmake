# What a clang sub-build needs to compile our sources and the JUCE modules they use, as a program of
# its own (no plug-in wrapper): include paths (our sources, the embedded resources the main build
# generated, the JUCE modules) and JUCE's module settings.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

add_library(alveriq_clang_juce INTERFACE)
target_include_directories(alveriq_clang_juce INTERFACE ${REPO}/source ${BINARY_DATA} ${JUCE_MODULES})
target_compile_definitions(alveriq_clang_juce INTERFACE
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 JUCE_STANDALONE_APPLICATION=1
  JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0 JUCE_ALSA=0 JUCE_JACK=0 JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_MODULE_AVAILABLE_juce_core=1 JUCE_MODULE_AVAILABLE_juce_events=1
  JUCE_MODULE_AVAILABLE_juce_data_structures=1 JUCE_MODULE_AVAILABLE_juce_graphics=1
  JUCE_MODULE_AVAILABLE_juce_gui_basics=1 JUCE_MODULE_AVAILABLE_juce_gui_extra=1
  JUCE_MODULE_AVAILABLE_juce_audio_basics=1 JUCE_MODULE_AVAILABLE_juce_audio_devices=1
  JUCE_MODULE_AVAILABLE_juce_audio_processors=1
  JucePlugin_Name="ALVERIQ" NDEBUG=1)

# The modules' sources by module, for sub-builds that compile some of them differently.
function(alveriq_juce_module_sources out)
  set(sources)
  foreach(module ${ARGN})
    file(GLOB module_sources ${JUCE_MODULES}/${module}/${module}*.cpp)
    list(APPEND sources ${module_sources})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Our own sources that a program of its own needs (everything but the standalone application).
file(GLOB ALVERIQ_CLANG_SOURCES ${REPO}/source/plugin/*.cpp ${REPO}/source/userdata/*.cpp
                                ${REPO}/source/page/*.cpp ${REPO}/source/webview/*.cpp
                                ${REPO}/source/sound/*.cpp ${REPO}/source/engine/*.cpp)
file(GLOB ALVERIQ_CLANG_BINARY_DATA ${BINARY_DATA}/BinaryData*.cpp)
