// The ALSA back end (libasound). Device 0 and the wave mapper are the
// "default" PCM; devices 1.. are the hardware PCMs ("hw:...") that the
// device hints list. The library's own error printing is silenced.
#pragma once

#include <memory>

class TWaveBackend;

// True when the "default" PCM opens for playback.
bool AlsaDefaultOpens();
std::shared_ptr<TWaveBackend> CreateAlsaBackend();
