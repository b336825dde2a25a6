// trelvo-offline: transcribes wave files with a pre-trained ONNX speech model.
#include <cstdio>

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "Usage: trelvo-offline [options] file1.wav [file2.wav ...]\n");
  return 0;
}
