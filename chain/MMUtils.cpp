/*
 * Small helpers for integers, memory blocks, wave format records, waiting and files.
 * CopyWaveFormat sizes its block with WaveFormatSize and takes it from AllocZeroed, so the caller
 * owns the copy and releases it with FreeAndClearBlock. The file routines expand the name to a
 * full path before asking the system.
 */
#include "chain/MMUtils.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/framework/Forms.h"
#include "platform/framework/Messages.h"
#include "platform/framework/SysUtils.h"
#include "platform/kernel/DiskSpace.h"
#include "platform/kernel/Ticks.h"

std::int32_t Min(std::int32_t A, std::int32_t B) { return A < B ? A : B; }
std::int32_t Max(std::int32_t A, std::int32_t B) { return A > B ? A : B; }

std::int32_t Limit(std::int32_t A, std::int32_t Lo, std::int32_t Hi) {
    if (A < Lo) return Lo;
    if (A > Hi) return Hi;
    return A;
}

bool InRange(std::int32_t A, std::int32_t Lo, std::int32_t Hi) { return Lo <= A && A <= Hi; }

void FillBytes(void* Dest, std::int64_t Count, std::uint8_t Value) {
    if (Count <= 0 || !Dest) return;
    std::memset(Dest, Value, static_cast<std::size_t>(Count));
}

void MoveBytes(const void* Source, void* Dest, std::int64_t Count) {
    if (Count <= 0 || Source == Dest || !Source || !Dest) return;
    std::memmove(Dest, Source, static_cast<std::size_t>(Count));
}

void* AllocZeroed(std::size_t Size) {
    // A size of 0 still requests one byte, because calloc may return null for an empty request and
    // that would look like exhausted memory.
    void* p = std::calloc(Size ? Size : 1, 1);
    if (!p) throw EOutOfMemory();
    return p;
}

void FreeAndClearBlock(void*& P) {
    if (!P) return;
    std::free(P);
    P = nullptr;
}

std::size_t WaveFormatSize(const WAVEFORMATEX* Format) {
    if (!Format) return 0;
    // The cbSize of a PCM record is not relied on, so it must not add to the length that
    // CopyWaveFormat reads.
    if (Format->wFormatTag == WAVE_FORMAT_PCM) return sizeof(WAVEFORMATEX);
    return sizeof(WAVEFORMATEX) + Format->cbSize;
}

WAVEFORMATEX* CopyWaveFormat(const WAVEFORMATEX* Format) {
    std::size_t n = WaveFormatSize(Format);
    if (n == 0) return nullptr;
    auto* copy = static_cast<WAVEFORMATEX*>(AllocZeroed(n));
    std::memcpy(copy, Format, n);
    if (copy->wFormatTag == WAVE_FORMAT_PCM) copy->cbSize = 0;
    return copy;
}

void WaitTime(std::int32_t Ms, bool PumpMessages) {
    if (Ms <= 0) return;
    const auto total = static_cast<DWORD>(Ms);
    if (!PumpMessages) {
        Sleep(total);
        return;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        // Messages already waiting are handled first: the wait below wakes
        // only for input that arrives while it waits.
        Application->ProcessMessages();
        if (Application->HasState(csDestroying)) return;
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= total) return;
        // Only arriving input continues the loop, with the wait shortened to the time left; a
        // timeout or a failed wait ends it.
        if (MsgWaitForInput(total - elapsed) != WAIT_OBJECT_0) return;
    }
}

std::int64_t FileSizeOf(const std::string& Name) {
    if (Name.empty()) return -1;
    TSearchRec f;
    std::int64_t size = FindFirst(ExpandFileName(Name), faAnyFile, f) == 0 ? f.Size : -1;
    FindClose(f);
    return size;
}

bool HasDiskSpace(const std::string& Path, std::int64_t Bytes) {
    std::uint64_t free = 0;
    if (!GetDiskFreeSpace(ExpandFileName(Path), free)) return false;
    // Testing for Bytes <= 0 first keeps a negative count from turning into a huge unsigned one. A
    // failed query has already returned false, even for 0 bytes.
    return Bytes <= 0 || free >= static_cast<std::uint64_t>(Bytes);
}
