// trelvo-offline-speaker-diarization: finds who spoke when in one wave file.
#include <cstdio>

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "Usage: trelvo-offline-speaker-diarization [options] file.wav\n");
  return 0;
}
