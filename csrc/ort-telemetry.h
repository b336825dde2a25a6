// Keeps ONNX Runtime from writing telemetry (a database and a device id under the
// user's cache folder). The library reads ORT_DISABLE_TELEMETRY when the first
// environment is created; every program linking trelvo-runtime sets it before main.
#ifndef TRELVO_CSRC_ORT_TELEMETRY_H_
#define TRELVO_CSRC_ORT_TELEMETRY_H_

// Sets ORT_DISABLE_TELEMETRY=1 in the process environment. Runs once before main;
// calling it again does no harm. A C name, so that the link can require it
// (runtime.cmake), which keeps its initialiser in every program.
extern "C" void TrelvoDisableOrtTelemetry();

#endif  // TRELVO_CSRC_ORT_TELEMETRY_H_
