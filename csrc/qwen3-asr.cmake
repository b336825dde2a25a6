# Qwen3-ASR: the byte-level BPE tokenizer, the three networks with their key/value cache,
# the sampler and tensor helpers of text generation, and the recognizer.

add_library(trelvo-qwen3-asr-tokenizer qwen-asr-tokenizer.cc)
target_link_libraries(trelvo-qwen3-asr-tokenizer PUBLIC trelvo-runtime
  PRIVATE nlohmann_json::nlohmann_json)

trelvo_add_test(qwen-asr-tokenizer-test SOURCES qwen-asr-tokenizer-test.cc
  LIBS trelvo-qwen3-asr-tokenizer nlohmann_json::nlohmann_json)
