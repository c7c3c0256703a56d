// Integer, memory, wave-format-record, timing and file routines.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mmsys/MMSystem.h"

std::int32_t Min(std::int32_t A, std::int32_t B);
std::int32_t Max(std::int32_t A, std::int32_t B);
std::int32_t Limit(std::int32_t A, std::int32_t Lo, std::int32_t Hi);
bool InRange(std::int32_t A, std::int32_t Lo, std::int32_t Hi);

// Nothing happens when Count <= 0; MoveBytes handles overlapping areas.
void FillBytes(void* Dest, std::int64_t Count, std::uint8_t Value);
void MoveBytes(const void* Source, void* Dest, std::int64_t Count);

// A zero-filled heap block; raises EOutOfMemory when none can be had.
void* AllocZeroed(std::size_t Size);
// Releases a block from AllocZeroed and clears the variable; nothing for null.
void FreeAndClearBlock(void*& P);
template <class T>
void FreeAndClear(T*& P) {
    void* v = const_cast<void*>(static_cast<const void*>(P));
    FreeAndClearBlock(v);
    P = nullptr;
}

// 0 for none; 18 for PCM whatever cbSize says; else 18 + cbSize.
std::size_t WaveFormatSize(const WAVEFORMATEX* Format);
// A new AllocZeroed copy (cbSize 0 for PCM), or null for none.
WAVEFORMATEX* CopyWaveFormat(const WAVEFORMATEX* Format);

// Sleeps Ms milliseconds, or with PumpMessages processes the application's
// messages while it waits. Returns at once for Ms <= 0.
void WaitTime(std::int32_t Ms, bool PumpMessages);

// Size of the file Name (expanded to a full path); -1 when there is none.
std::int64_t FileSizeOf(const std::string& Name);
// True when the volume holding Path has at least Bytes free.
bool HasDiskSpace(const std::string& Path, std::int64_t Bytes);
