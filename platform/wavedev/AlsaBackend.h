// The ALSA back end (libasound). Device 0 and the wave mapper are the
// "default" PCM; devices 1.. are the hardware PCMs ("hw:...") that the
// device hints list. The library's own error printing is silenced.
#pragma once

#include <memory>

class TWaveBackend;

// True when the "default" PCM opens for playback. With AvoidPulse, a
// default that plays through ALSA's pulse plugin counts as not opening and
// is not opened (the sound server was just found not answering).
bool AlsaDefaultOpens(bool AvoidPulse = false);
std::shared_ptr<TWaveBackend> CreateAlsaBackend();
