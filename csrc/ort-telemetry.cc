#include "csrc/ort-telemetry.h"

#include <cstdlib>

extern "C" void TrelvoDisableOrtTelemetry() { setenv("ORT_DISABLE_TELEMETRY", "1", 1); }

namespace {

// Runs before main, so before any ONNX Runtime environment exists.
const bool kTelemetryDisabled = (TrelvoDisableOrtTelemetry(), true);

}  // namespace
