# What the recognizers of the prompted encoder-decoder families (Cohere Transcribe,
# Canary) share: task prompt, token-table check, signal test, text of decoded ids.

add_library(trelvo-prompted-decoding prompted-decoding.cc)
target_link_libraries(trelvo-prompted-decoding PUBLIC trelvo-core)

trelvo_add_test(prompted-decoding-test SOURCES prompted-decoding-test.cc
                LIBS trelvo-prompted-decoding)
