# The LZMA SDK, compiled straight from Debian's lzma-dev: the decoder for
# everything, the encoder for the packer. The SDK's own threaded match finder
# is not in that package; the encoder is built for two threads with ours
# (tools/mksetup/match_finder), which makes the same bytes as the SDK's
# single-threaded finder.
add_library(lzma_dec STATIC ${LZMA_SDK_DIR}/LzmaDec.c)
target_include_directories(lzma_dec SYSTEM PUBLIC ${LZMA_SDK_DIR})

find_package(Threads REQUIRED)
add_library(lzma_enc STATIC ${LZMA_SDK_DIR}/LzmaEnc.c ${LZMA_SDK_DIR}/LzFind.c
  ${PROJECT_SOURCE_DIR}/tools/mksetup/match_finder/threaded_match_finder.cpp)
target_include_directories(lzma_enc SYSTEM PUBLIC ${LZMA_SDK_DIR})
target_include_directories(lzma_enc PRIVATE ${PROJECT_SOURCE_DIR}/tools/mksetup/match_finder)
target_link_libraries(lzma_enc PUBLIC Threads::Threads)
