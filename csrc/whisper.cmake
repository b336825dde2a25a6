# Whisper: the timestamp algorithms, the encoder-decoder model with its language table,
# the greedy search and the recognizer.

add_library(trelvo-whisper-timestamps offline-whisper-timestamps.cc)
target_link_libraries(trelvo-whisper-timestamps PUBLIC trelvo-runtime)
trelvo_add_test(offline-whisper-timestamps-test SOURCES offline-whisper-timestamps-test.cc
                LIBS trelvo-whisper-timestamps)
