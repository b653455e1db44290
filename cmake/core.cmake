# The portable core: the platform layer, bounded text, the payload reader and
# pass, the installer state and string lookup, and the two passes' entry
# handlers. Built more than once, each copy with its own decoder library:
# `setup_core` as shipped, `setup_core_faults` for tests, whose platform
# layer can be told to fail, and in the win64 build `setup_core_stub`, small
# rather than fast, for setup.exe.
set(SETUP_CORE_SOURCES
  src/platform/cp1252.cpp
  src/platform/name_case.cpp
  src/platform/platform_faults.cpp
  src/support/bounded_text.cpp
  src/support/name_rule.cpp
  src/support/destination_path.cpp
  src/support/trust_rule.cpp
  src/payload/payload_container.cpp
  src/payload/archive_reader.cpp
  src/payload/file_closer.cpp
  src/payload/decode_pipeline.cpp
  src/payload/archive_pass.cpp
  src/core/installer_state.cpp
  src/core/installer_pass.cpp
  src/core/string_tables.cpp
  src/passes/scan_handler.cpp
  src/passes/language_files.cpp
  src/passes/install_transaction.cpp
  src/passes/install_journal.cpp
  src/passes/package_index.cpp
  src/passes/extract_handler.cpp
  src/passes/pass_events.cpp
  src/passes/scan_job.cpp
  src/passes/extract_job.cpp
  src/passes/install_run.cpp)
# The files come from a backend chosen at link time: the system's, or, for
# tests and fuzzing, memory (SETUP_MEMORY_FILES), never in a shipped program.
if(WIN32)
  list(APPEND SETUP_CORE_SOURCES src/platform/platform_win32.cpp)
  set(SETUP_SYSTEM_FILES)
else()
  list(APPEND SETUP_CORE_SOURCES src/platform/platform_posix.cpp src/platform/platform_posix_runtime.cpp)
  set(SETUP_SYSTEM_FILES src/platform/platform_posix_files.cpp)
endif()
set(SETUP_MEMORY_FILES src/platform/platform_memory_files.cpp)

find_package(Threads REQUIRED)

# The texts, packed at build time (see cmake/pack_texts.sh).
set(PACKED_TEXTS ${CMAKE_BINARY_DIR}/generated/core/packed_texts.inc)
add_custom_command(OUTPUT ${PACKED_TEXTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/core
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/pack_texts.sh ${PROJECT_SOURCE_DIR}/src/core/texts.txt ${PACKED_TEXTS}
  DEPENDS ${PROJECT_SOURCE_DIR}/src/core/texts.txt ${PROJECT_SOURCE_DIR}/cmake/pack_texts.sh
  VERBATIM)
# For the libraries of other folders that compile the core's sources.
add_custom_target(packed_texts DEPENDS ${PACKED_TEXTS})
set(PACKED_TEXTS_INCLUDE ${CMAKE_BINARY_DIR}/generated)

# add_setup_core(name decoder [files...]): the files' backend defaults to the system's.
function(add_setup_core name decoder)
  set(files ${ARGN})
  if(NOT files)
    set(files ${SETUP_SYSTEM_FILES})
  endif()
  add_library(${name} STATIC ${SETUP_CORE_SOURCES} ${files} ${PACKED_TEXTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(${name} PRIVATE ${PACKED_TEXTS_INCLUDE})
  target_link_libraries(${name} PUBLIC ${decoder})
  if(WIN32)
    target_link_libraries(${name} PUBLIC ntdll)
  else()
    target_link_libraries(${name} PUBLIC Threads::Threads)
  endif()
endfunction()

add_setup_core(setup_core lzma_dec)
# The cores of the tests, the fuzz targets and the benchmarks: a shipper's
# build (the shipper presets) has none of them.
if(SETUP_BUILD_TESTS OR SETUP_BUILD_FUZZERS OR SETUP_BUILD_BENCHMARKS)
  add_setup_core(setup_core_faults lzma_dec)
  target_compile_definitions(setup_core_faults PUBLIC PLATFORM_FAULT_INJECTION)
  if(NOT WIN32)
    add_setup_core(setup_core_memory lzma_dec ${SETUP_MEMORY_FILES})
    target_compile_definitions(setup_core_memory PUBLIC PLATFORM_FAULT_INJECTION)
  endif()
endif()

if(WIN32)
  # The stub's own code at -Oz, the smallest, optimised again as a whole
  # when the stub is linked (the objects also hold ordinary code, for the
  # Windows tests that link them without); the decoder, where its time
  # goes, at -Os, outside of that. Small copy and fill loops stay loops:
  # made into calls of the C runtime's memcpy and memset they cost more.
  # -Oz still threads jumps, optimises by dominators, hoists code,
  # shrink-wraps and inlines a function's first part or whole into its one
  # caller, each of which copies code: without them the stub's code is 1.4 KB
  # smaller, on code that waits on files and windows, never on the processor.
  set(STUB_COMPILE_OPTIONS -Oz -mcmodel=small -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
      -fno-tree-loop-distribute-patterns -fno-thread-jumps -fno-code-hoisting -fno-shrink-wrap -fno-partial-inlining
      -fno-inline-functions-called-once -fno-ipa-modref -fno-tree-dominator-opts
      -ffunction-sections -fdata-sections -flto -ffat-lto-objects)
  add_library(lzma_dec_stub STATIC ${LZMA_SDK_DIR}/LzmaDec.c)
  target_include_directories(lzma_dec_stub SYSTEM PUBLIC ${LZMA_SDK_DIR})
  target_compile_options(lzma_dec_stub PRIVATE -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables)
  add_setup_core(setup_core_stub lzma_dec_stub)
  target_compile_options(setup_core_stub PRIVATE ${STUB_COMPILE_OPTIONS})
endif()
