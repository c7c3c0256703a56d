// libasound, loaded when the ALSA back end first calls it: a program that
// plays through a sound server never maps it. This module defines the
// library's functions the back end uses, each forwarding to the loaded
// library; while the library cannot be loaded, each fails as a missing
// device would (-ENOENT, a null hint, a disconnected PCM). The global
// configuration tree `snd_config` is the library's as the last
// snd_config_update() left it. A new libasound call in the back end needs its
// line in AlsaLib.cpp (the link fails without it).
#pragma once

// True when libasound is loaded, loading it on the first call.
bool AlsaLibLoaded();
