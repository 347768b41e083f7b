# The instrument as a clang sub-build (tests/fuzz/targets, tests/sanitizers/targets) compiles it,
# as a program of its own rather than a plug-in: the settings the shipped build is made with
# (cmake/AlveriqSettings.cmake), and what the shipped build hands over (SHIPPED_BUILD, written by
# tests/CMakeLists.txt: the definitions, include paths and options our sources are compiled with,
# the embedded resources).
#
# What still differs from the shipped build, and why:
#  - the compiler and its instrumentation, which each sub-build sets per source file (with what
#    clang needs to read JUCE 7.0.5's headers at all, in tests/sanitizers/targets);
#  - the warnings: JUCE's recommended set differs between GCC and clang, warnings change no code,
#    and the shipped build is the one kept free of them;
#  - position-independent code and hidden symbols: the programs are executables, not a shared
#    object, so these would change nothing in them;
#  - JUCE's plug-in wrappers (juce_audio_plugin_client, which also puts a few helpers of theirs in
#    the shared code): the programs drive the processor directly, as a host does through them.
# tests/ClangBuildsMatchShipped.mjs checks that nothing else differs.
include(${REPO}/cmake/AlveriqSettings.cmake)
include(${SHIPPED_BUILD})

# Our sources, for sub-builds that instrument them apart from the JUCE modules.
set(ALVERIQ_INSTRUMENT_SOURCES ${ALVERIQ_CORE_SOURCES} ${ALVERIQ_PLUGIN_SOURCES})

# Adds the static library `name`, with `name`_core, `name`_juce and `name`_resources beside it: the
# shipped build's libraries (the plug-in's shared code, the sound model and the engine, the JUCE
# modules, the embedded resources), each compiled with the definitions, include paths and
# optimisation it has there; whatever links `name` sees the headers as the code that links the
# shipped plug-in does.
function(alveriq_instrument_library name)
  add_library(${name}_juce STATIC)
  alveriq_compile_juce_modules(${name}_juce ${ALVERIQ_PLUGIN_DEFINITIONS})

  add_library(${name}_core STATIC ${ALVERIQ_CORE_SOURCES})
  target_compile_definitions(${name}_core PRIVATE ${ALVERIQ_CORE_DEFINITIONS})
  target_compile_options(${name}_core PRIVATE ${ALVERIQ_CORE_OPTIONS})
  target_include_directories(${name}_core PUBLIC ${ALVERIQ_ROOT}/source)
  target_link_libraries(${name}_core PUBLIC ${name}_juce)

  add_library(${name}_resources STATIC ${ALVERIQ_RESOURCES_SOURCES})
  target_include_directories(${name}_resources INTERFACE ${ALVERIQ_RESOURCES_INCLUDE_DIRS})

  add_library(${name} STATIC ${ALVERIQ_PLUGIN_SOURCES})
  target_compile_definitions(${name} PRIVATE ${ALVERIQ_PLUGIN_DEFINITIONS}
                                     INTERFACE ${ALVERIQ_PLUGIN_INTERFACE_DEFINITIONS})
  target_include_directories(${name} PRIVATE ${ALVERIQ_PLUGIN_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE ${name}_resources PUBLIC ${name}_core ${name}_juce)
endfunction()
