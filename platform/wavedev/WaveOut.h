// The wave-out device service: the platform's waveOut* operations over the
// real back ends (PulseAudio, ALSA) or, for tests, the virtual device.
//
// Notifications (WOM_OPEN, WOM_CLOSE, WOM_DONE) come from the device's own
// thread: with CALLBACK_FUNCTION the callback is called there with
// (handle, code, instance, header, 0); with CALLBACK_WINDOW the messages
// MM_WOM_OPEN/CLOSE/DONE are posted to the window (wParam: handle, lParam:
// header or 0) and so reach its procedure on the window's thread; with
// CALLBACK_THREAD they are posted to the thread id given as callback.
//
// The back end is chosen at the first call: PulseAudio when a server
// answers, else ALSA when its "default" PCM opens, else none (no devices).
// Each follows its own standard configuration (PULSE_SERVER, ALSA's files).
#pragma once

#include <string>
#include <vector>

#include "platform/mmsys/MMSystem.h"

UINT waveOutGetNumDevs();
// Device -1 (WAVE_MAPPER) is the system default.
MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc);
// With WAVE_FORMAT_QUERY in fdwOpen: phwo may be null; nothing is opened.
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* pmmt, UINT cbmmt);
MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText);

// ---- back-end selection ---------------------------------------------------------

enum class TWaveOutBackend { Auto, PulseAudio, Alsa, Virtual, None, Null };

// Selects the back end for the following calls (Auto: the run-time choice
// above; Virtual: the test device of VirtualDevice.h). MMSYSERR_ALLOCATED
// while a device is open.
MMRESULT WaveOutUseBackend(TWaveOutBackend Backend);
// The back end in use; Auto is resolved (and the choice made) by this call.
TWaveOutBackend WaveOutCurrentBackend();

// Why the latest service call of the calling thread that failed did so, in
// the platform's own words (the failing call and the library's text:
// "snd_pcm_open(default): No such file or directory"), or "" when it gave
// none. Each failing call replaces it; a call that succeeds leaves it. A
// call refused because its device was lost gives why the device was lost.
// waveOutGetNumDevs fails (MMSYSERR_NODRIVER) when it finds no device. The
// result codes and their texts stay those above; this says why.
std::string WaveOutLastErrorDetail();
// The result of that call; MMSYSERR_NOERROR when none failed on this thread.
MMRESULT WaveOutLastErrorResult();
// What failed while the back end in use was chosen (a sound server that did
// not answer, then ALSA's default PCM), "; " between them; "" when the first
// one tried answered, or the back end was named.
std::string WaveOutChoiceDetail();

// ---- devices by name --------------------------------------------------------------

struct TWaveOutDeviceName {
    std::string Name;         // what WaveOutSelectDevice takes
    std::string Description;  // the device's own description
};

// The devices of the back end in use (the sinks of a sound server, or
// ALSA's "default" and hardware PCMs), then the null output.
std::vector<TWaveOutDeviceName> WaveOutDeviceNames();
// Chooses the output by name for the following opens and sets DeviceId to
// the id to open. In this order: "null" is the null output (NullDevice.h);
// "alsa:PCM" is the ALSA PCM of that name (when it opens); another Name is the device of
// the back end in use that has that name (a sink when a sound server
// answers); failing that, the ALSA PCM Name when it opens.
// MMSYSERR_NOTENABLED when the PCM of "alsa:PCM" does not open (the
// detail says why); MMSYSERR_BADDEVICEID when nothing has that name;
// MMSYSERR_ALLOCATED while a device is open.
MMRESULT WaveOutSelectDevice(const std::string& Name, UINT& DeviceId);
// The PulseAudio server (its own syntax: unix:PATH, tcp:HOST:PORT, ...) for
// the following calls; the back end becomes PulseAudio, whether or not the
// server answers. MMSYSERR_ALLOCATED while a device is open.
MMRESULT WaveOutUseServer(const std::string& Server);
// How long a device on a sound server whose server goes away waits for it
// (or a new default server) to come back and then plays on; 0: the device
// fails at once. 3000 ms unless set; applies to the devices opened later.
void WaveOutSetReconnectWindow(unsigned Milliseconds);
