// The common behaviour suite on the real back ends, each against its own
// private PulseAudio daemon, and the PulseAudio back end on a private
// PipeWire graph.
#include "tests/platform/wavedev/WaveBehaviourTests.h"
#include "tests/platform/wavedev/WaveRealDrivers.h"

INSTANTIATE_TEST_SUITE_P(Real, WaveBehaviour,
                         ::testing::Values(TDriverParam{"Pulse", [] { return std::make_unique<TPulseDriver>(); }},
                                           TDriverParam{"Alsa", [] { return std::make_unique<TAlsaDriver>(); }},
                                           TDriverParam{"PipeWire",
                                                        [] { return std::make_unique<TPipeWireDriver>(); }}),
                         DriverName);
