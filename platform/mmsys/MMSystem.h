// Platform records, result codes and constants of the multimedia services,
// with the exact sizes and field orders the components expect.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using MMRESULT = UINT;
using FOURCC = DWORD;
using HPSTR = char*;

// A window handle: an opaque token issued by the framework's utility windows.
struct HWND__;
using HWND = HWND__*;

// Device handles issued by the wave-out service.
struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;

// The first character lands in the lowest byte, so 'RIFF' gives 0x46464952, the value a
// little-endian read of the four bytes yields. The BYTE casts stop a negative char from
// sign-extending into the higher bytes.
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
    return static_cast<FOURCC>(static_cast<BYTE>(a)) | (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}

// ---- wave formats ---------------------------------------------------------

#pragma pack(push, 1)
// 18 bytes, followed by cbSize extra bytes for non-PCM formats.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    // For PCM this is nSamplesPerSec * nBlockAlign: 44100 Hz, 16-bit stereo gives 44100 * 4 =
    // 176400.
    DWORD nAvgBytesPerSec;
    // The smallest unit of data that can be handled on its own. For PCM it is nChannels *
    // wBitsPerSample / 8, so 16-bit stereo gives 4; for block codecs it is the size of a whole
    // compressed block.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts only the bytes after these 18, so a complete format takes 18 + cbSize bytes.
    WORD cbSize;
};
using PWaveFormatEx = WAVEFORMATEX*;

// 16 bytes: the 'fmt ' chunk of a plain PCM file.
struct PCMWAVEFORMAT {
    // The fields match the first 16 bytes of WAVEFORMATEX, but there is no cbSize: reading a
    // record of this size as WAVEFORMATEX would run 2 bytes past its end.
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
};

// The first three fields are integers and follow the host's byte order in memory; Data4 is a plain
// byte sequence.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

// 40 bytes: WAVEFORMATEX with cbSize 22 and the extensible fields.
struct WAVEFORMATEXTENSIBLE {
    // Its wFormatTag is WAVE_FORMAT_EXTENSIBLE, so the actual coding has to be taken from
    // SubFormat. The 22 in cbSize is 2 + 4 + 16 for the fields below.
    WAVEFORMATEX Format;
    WORD wValidBitsPerSample;  // union with wSamplesPerBlock
    // One bit for each speaker position; channels are interleaved in the order of the set bits,
    // lowest first.
    DWORD dwChannelMask;
    GUID SubFormat;
};

// IMA ADPCM: WAVEFORMATEX with cbSize 2.
struct IMAADPCMWAVEFORMAT {
    WAVEFORMATEX wfx;
    // Samples per channel in one block, including the one stored in the block header. A mono 4-bit
    // block of 256 bytes has a 4-byte header, so it holds (256 - 4) * 2 + 1 = 505.
    WORD wSamplesPerBlock;
};

// One predictor pair, applied to the two previous samples. The values are fixed point with 256
// standing for 1.0.
struct ADPCMCOEFSET {
    std::int16_t iCoef1;
    std::int16_t iCoef2;
};

// Microsoft ADPCM: WAVEFORMATEX, samples per block, coefficient table.
struct ADPCMWAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wSamplesPerBlock;
    WORD wNumCoef;
    // sizeof counts a single entry and gives 26, so storage must be sized from wNumCoef. With the
    // usual 7 pairs cbSize is 2 + 2 + 7 * 4 = 32, and the whole record takes 50 bytes.
    ADPCMCOEFSET aCoef[1];  // wNumCoef entries
};

// GSM 6.10: WAVEFORMATEX with cbSize 2.
struct GSM610WAVEFORMAT {
    WAVEFORMATEX wfx;
    // The usual block of 65 bytes decodes to 320 samples.
    WORD wSamplesPerBlock;
};

// MPEG Layer-3: WAVEFORMATEX with cbSize 12.
struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wID;
    DWORD fdwFlags;
    WORD nBlockSize;
    WORD nFramesPerBlock;
    WORD nCodecDelay;
};
#pragma pack(pop)

// These sizes depend on the one-byte packing above; with natural alignment WAVEFORMATEX would grow
// to 20 bytes and shift every field placed after it.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(PCMWAVEFORMAT) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(sizeof(IMAADPCMWAVEFORMAT) == 20);
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);

constexpr WORD WAVE_FORMAT_UNKNOWN = 0x0000;
constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;
// Another name for the value of WAVE_FORMAT_IMA_ADPCM, so the two cannot both be case labels in
// one switch.
constexpr WORD WAVE_FORMAT_DVI_ADPCM = 0x0011;
constexpr WORD WAVE_FORMAT_GSM610 = 0x0031;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {tag-0000-0010-8000-00AA00389B71}
constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The two GUIDs differ only in Data1, which equals the plain format tag: 1 for PCM, 3 for IEEE
// float.
constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// ---- wave buffers -----------------------------------------------------------

// The platform's buffer header; the chain extends it (TMMWaveHdrEx).
struct WAVEHDR {
    // This record is outside the packed section and holds pointers, so its size follows the host:
    // 48 bytes with 8-byte pointers, 32 with 4-byte ones.
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using PWAVEHDR = WAVEHDR*;

// The WHDR_ values are separate bits of WAVEHDR.dwFlags and can be set together, so test them with
// a mask rather than by equality.
constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_BEGINLOOP = 0x00000004;
constexpr DWORD WHDR_ENDLOOP = 0x00000008;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

// ---- result codes -----------------------------------------------------------

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
constexpr MMRESULT MMSYSERR_INVALIDALIAS = 13;
constexpr MMRESULT MMSYSERR_BADDB = 14;
constexpr MMRESULT MMSYSERR_KEYNOTFOUND = 15;
constexpr MMRESULT MMSYSERR_READERROR = 16;
constexpr MMRESULT MMSYSERR_WRITEERROR = 17;
constexpr MMRESULT MMSYSERR_DELETEERROR = 18;
constexpr MMRESULT MMSYSERR_VALNOTFOUND = 19;
constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;
// An upper bound for range checks, equal to the last code above, not an error of its own.
constexpr MMRESULT MMSYSERR_LASTERROR = 20;

// Each family of codes starts at its own base (0, 32 here, 256 for mmio, 512 for ACM), and the
// ranges do not overlap, so an MMRESULT value alone tells its family.
constexpr MMRESULT WAVERR_BASE = 32;
constexpr MMRESULT WAVERR_BADFORMAT = WAVERR_BASE + 0;
constexpr MMRESULT WAVERR_STILLPLAYING = WAVERR_BASE + 1;
constexpr MMRESULT WAVERR_UNPREPARED = WAVERR_BASE + 2;
constexpr MMRESULT WAVERR_SYNC = WAVERR_BASE + 3;
constexpr MMRESULT WAVERR_LASTERROR = WAVERR_BASE + 3;

constexpr MMRESULT ACMERR_BASE = 512;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

constexpr UINT MAXERRORLENGTH = 256;
// The length includes the terminating null, leaving 31 characters for a name.
constexpr UINT MAXPNAMELEN = 32;

// ---- wave-out device ----------------------------------------------------------

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

// waveOutOpen flags
constexpr DWORD WAVE_FORMAT_QUERY = 0x00000001;
constexpr DWORD WAVE_ALLOWSYNC = 0x00000002;
constexpr DWORD WAVE_MAPPED = 0x00000004;
// The callback kind is a number inside these bits, not a set of flags: CALLBACK_FUNCTION equals
// CALLBACK_WINDOW | CALLBACK_TASK. Mask the open flags first, then compare for equality.
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_TASK = 0x00020000;
constexpr DWORD CALLBACK_THREAD = CALLBACK_TASK;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

// Notification codes passed to a callback function ...
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;
// ... and the window messages posted for them (wParam: device handle; lParam: header).
constexpr UINT MM_WOM_OPEN = 0x3BB;   // 955
constexpr UINT MM_WOM_CLOSE = 0x3BC;  // 956
constexpr UINT MM_WOM_DONE = 0x3BD;   // 957

using WAVEOUTCALLBACK = void (*)(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2);

struct WAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};

// dwFormats bits: rate (11/22/44 kHz), channels (M/S), size (08/16)
constexpr DWORD WAVE_INVALIDFORMAT = 0x00000000;
// The bit index is 4 * rate + 2 for 16-bit + 1 for stereo, with the rate counted from 0. 44 kHz
// stereo 16-bit gives 8 + 2 + 1 = 11, which is 0x800.
constexpr DWORD WAVE_FORMAT_1M08 = 0x00000001;
constexpr DWORD WAVE_FORMAT_1S08 = 0x00000002;
constexpr DWORD WAVE_FORMAT_1M16 = 0x00000004;
constexpr DWORD WAVE_FORMAT_1S16 = 0x00000008;
constexpr DWORD WAVE_FORMAT_2M08 = 0x00000010;
constexpr DWORD WAVE_FORMAT_2S08 = 0x00000020;
constexpr DWORD WAVE_FORMAT_2M16 = 0x00000040;
constexpr DWORD WAVE_FORMAT_2S16 = 0x00000080;
constexpr DWORD WAVE_FORMAT_4M08 = 0x00000100;
constexpr DWORD WAVE_FORMAT_4S08 = 0x00000200;
constexpr DWORD WAVE_FORMAT_4M16 = 0x00000400;
constexpr DWORD WAVE_FORMAT_4S16 = 0x00000800;

// dwSupport bits
constexpr DWORD WAVECAPS_PITCH = 0x0001;
constexpr DWORD WAVECAPS_PLAYBACKRATE = 0x0002;
constexpr DWORD WAVECAPS_VOLUME = 0x0004;
constexpr DWORD WAVECAPS_LRVOLUME = 0x0008;
constexpr DWORD WAVECAPS_SYNC = 0x0010;
constexpr DWORD WAVECAPS_SAMPLEACCURATE = 0x0020;

// wType says which union member is valid. A device may answer in another unit than the one
// requested, so check wType again after a position query.
struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
        struct {
            BYTE hour, min, sec, frame, fps, dummy;
            BYTE pad[2];
        } smpte;
        struct {
            DWORD songptrpos;
        } midi;
    } u;
};

constexpr UINT TIME_MS = 0x0001;
constexpr UINT TIME_SAMPLES = 0x0002;
constexpr UINT TIME_BYTES = 0x0004;
constexpr UINT TIME_SMPTE = 0x0008;
constexpr UINT TIME_MIDI = 0x0010;
constexpr UINT TIME_TICKS = 0x0020;
