// The virtual wave-out device: a back end for tests, selected with
// WaveOutUseBackend(TWaveOutBackend::Virtual) and never chosen otherwise.
//
// Its clock does not run by itself: a frame is played only when the test
// advances the clock (VirtualWaveAdvance), or at once when InstantPlay is
// set. Each stream opened records every byte it played, with the pause,
// restart, reset and close boundaries, and faults can be injected at any
// time. VirtualWaveAdvance and VirtualWaveSettle return only after every
// open device has taken in what was written and sent the notifications
// that follow (callbacks have run; window messages have been posted).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mmsys/MMSystem.h"

class TWaveBackend;

struct TVirtualWaveSetup {
    UINT DeviceCount = 1;  // 0: no devices at all
    std::string Name = "Virtual Wave Out";
    DWORD Formats = 0x0FFF;    // dwFormats of the capabilities
    WORD Channels = 2;         // wChannels of the capabilities
    bool InstantPlay = false;  // written frames count as played at once
    DWORD BufferFrames = 0;    // frames the device takes ahead of its clock; 0: no limit
    DWORD PositionStart = 0;   // sample counter at open, e.g. 0xFFFFFF00 to see it wrap
    // Formats accepted besides the service's own checks (query and open); empty: all.
    std::function<bool(const WAVEFORMATEX& Format)> Accepts;
};

struct TVirtualWaveFaults {
    MMRESULT OpenResult = MMSYSERR_NOERROR;   // the real open fails with this
    MMRESULT WriteResult = MMSYSERR_NOERROR;  // the device fails with this when it takes data
    MMRESULT CloseResult = MMSYSERR_NOERROR;  // close fails with this (the device stays open)
    std::uint64_t DieAtFrame = UINT64_MAX;    // the device dies when it has played this many frames
};

enum class TVirtualWaveEventKind { Pause, Restart, Reset, Died, Close };

struct TVirtualWaveEvent {
    TVirtualWaveEventKind Kind;
    std::uint64_t At;  // bytes of Played before the event
};

struct TVirtualWaveRecord {
    int Device = 0;            // -1: the mapper
    WAVEFORMATEX Format{};     // the format opened (PCM/float layout)
    std::vector<BYTE> Played;  // every byte played, in order
    std::vector<TVirtualWaveEvent> Events;
    std::uint64_t Written = 0;  // bytes the device took in
    bool Open = false;
};

// Replaces the setup and clears the faults and the records.
void VirtualWaveSetup(const TVirtualWaveSetup& Setup);
void VirtualWaveSetFaults(const TVirtualWaveFaults& Faults);
// Runs the clock of every open device by Frames (paused ones only lose the time).
void VirtualWaveAdvance(std::uint64_t Frames);
// Waits until every open device has processed what it was given.
void VirtualWaveSettle();
// Every open device dies now (MMSYSERR_NODRIVER).
void VirtualWaveKill();
// The streams opened since the last setup, oldest first.
std::size_t VirtualWaveStreamCount();
TVirtualWaveRecord VirtualWaveRecord(std::size_t Index);
TVirtualWaveRecord VirtualWaveLastRecord();

std::shared_ptr<TWaveBackend> CreateVirtualBackend();
