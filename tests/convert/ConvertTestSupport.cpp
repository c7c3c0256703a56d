/*
 * Sets up the codec manager, formats and chain ends that the converter tests work with, and
 * gathers what comes out. A test first binds or unbinds the codec manager, which fills global
 * entry pointers; TACMSpy can then swap those pointers for forwarding functions that all reach
 * their spy through GSpy, so only one spy may be installed at a time. ConvertWhole calls the same
 * pointers without any chain, which gives a reference to hold a chain's output against. TTestSink
 * works from the other end: open, start, pull, stop, close, in the order SourceBytes shows.
 */
#include "ConvertTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "chain/MMUtils.h"
#include "platform/kernel/Library.h"
#include "wave/MMWave.h"

// ---- codec manager states ----------------------------------------------------------

std::string RealACMPath() { return std::string(BRISKO_BIN_DIR) + "/" + ACMLibraryName; }

namespace {
// Keeps the codec manager mapped for the whole process: the thread pools its
// rate converter starts would otherwise be reported as leaks after an unload.
void PinCodecManager() {
    // The object is deliberately never deleted, so its hold on the library lasts until the process
    // ends. The local static makes repeated calls load it once.
    static const TLibrary* pin = new TLibrary(RealACMPath());
    (void)pin;
}
}  // namespace

// The pin is taken before binding, so that a later switch to another path cannot drop the last
// hold on the library. The answer comes from ACMUsable after the load, not from the load itself.
bool UseRealACM() {
    PinCodecManager();
    MMACMLoadFrom(RealACMPath().c_str());
    return ACMUsable();
}

void UseNoACM() {
    PinCodecManager();
    // No file has this path, so the load finds nothing to bind. A test may call UseRealACM
    // afterwards to get the entries back.
    MMACMLoadFrom("/nonexistent/brisko-no-codec-manager.so");
}

namespace {
// The entries are plain functions with no room for a context pointer, so the spy functions find
// their counters here. Install sets it and Uninstall clears it; the functions use it unchecked and
// may run only in between.
TACMSpy* GSpy = nullptr;

DWORD SpyGetVersion() {
    ++GSpy->VersionCalls;
    return GSpy->RealGetVersion();
}

// The call is counted whether the hook or the real entry answers. The hook is not given the driver
// handle.
MMRESULT SpySuggest(HACMDRIVER had, LPWAVEFORMATEX Src, LPWAVEFORMATEX Dst, DWORD Size, DWORD Flags) {
    ++GSpy->SuggestCalls;
    if (GSpy->Suggest) return GSpy->Suggest(Src, Dst, Size, Flags);
    return GSpy->RealFormatSuggest(had, Src, Dst, Size, Flags);
}

// A query opens no stream, so its flags go to a list of their own, and OpenStreams subtracts that
// list's length. Three calls of which two are queries, followed by one close, leave 3 - 2 - 1 = 0
// open streams. The Query hook never sees a real open.
MMRESULT SpyOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX Src, LPWAVEFORMATEX Dst, WAVEFILTER* Filter,
                 DWORD_PTR Callback, DWORD_PTR Instance, DWORD Flags) {
    ++GSpy->OpenCalls;
    if (Flags & ACM_STREAMOPENF_QUERY) {
        GSpy->QueryFlags.push_back(Flags);
        if (GSpy->Query) return GSpy->Query(Src, Dst, Flags);
    } else {
        // Recorded before the entry is called, so an open that is then refused is listed too.
        GSpy->OpenFlags.push_back(Flags);
    }
    return GSpy->RealStreamOpen(phas, had, Src, Dst, Filter, Callback, Instance, Flags);
}

MMRESULT SpySize(HACMSTREAM has, DWORD In, LPDWORD Out, DWORD Flags) {
    ++GSpy->SizeCalls;
    // SizeCalls has already been raised and is at least 1 here, so a FailSizeCall of 0 never
    // matches. With 2, the second call fails and the third reaches the real entry again.
    if (GSpy->FailSizeCall == GSpy->SizeCalls) return MMSYSERR_ERROR;
    return GSpy->RealStreamSize(has, In, Out, Flags);
}

MMRESULT SpyPrepare(HACMSTREAM has, LPACMSTREAMHEADER h, DWORD Flags) {
    ++GSpy->PrepareCalls;
    return GSpy->RealPrepare(has, h, Flags);
}

MMRESULT SpyConvert(HACMSTREAM has, LPACMSTREAMHEADER h, DWORD Flags) {
    ++GSpy->ConvertCalls;
    GSpy->ConvertFlags.push_back(Flags);
    // Taken before the conversion, so it is the room the caller offered, whatever happens to the
    // header later.
    GSpy->ConvertDstRoom.push_back(h->cbDstLength);
    MMRESULT r = GSpy->RealConvert(has, h, Flags);
    // The hook runs after the real entry has filled in the header, so it can alter the used
    // lengths or replace the result. A real failure is returned as it is, without the hook.
    if (r == MMSYSERR_NOERROR && GSpy->Convert) r = GSpy->Convert(has, h, Flags);
    return r;
}

MMRESULT SpyUnprepare(HACMSTREAM has, LPACMSTREAMHEADER h, DWORD Flags) {
    ++GSpy->UnprepareCalls;
    return GSpy->RealUnprepare(has, h, Flags);
}

MMRESULT SpyClose(HACMSTREAM has, DWORD Flags) {
    ++GSpy->CloseCalls;
    return GSpy->RealClose(has, Flags);
}
}  // namespace

TACMSpy::TACMSpy() = default;
// Without this the entry pointers would go on leading to functions that use a destroyed spy.
TACMSpy::~TACMSpy() { Uninstall(); }

void TACMSpy::Install() {
    // Saving a second time would record the spy functions as the real entries, and each would then
    // forward to itself.
    if (Installed) return;
    GSpy = this;
    RealGetVersion = acmGetVersion;
    RealFormatSuggest = acmFormatSuggest;
    RealStreamOpen = acmStreamOpen;
    RealStreamSize = acmStreamSize;
    RealPrepare = acmStreamPrepareHeader;
    RealConvert = acmStreamConvert;
    RealUnprepare = acmStreamUnprepareHeader;
    RealClose = acmStreamClose;
    // An entry that is null stays null, so code that tests for a missing codec manager behaves as
    // it would without the spy.
    if (RealGetVersion) acmGetVersion = SpyGetVersion;
    if (RealFormatSuggest) acmFormatSuggest = SpySuggest;
    if (RealStreamOpen) acmStreamOpen = SpyOpen;
    if (RealStreamSize) acmStreamSize = SpySize;
    if (RealPrepare) acmStreamPrepareHeader = SpyPrepare;
    if (RealConvert) acmStreamConvert = SpyConvert;
    if (RealUnprepare) acmStreamUnprepareHeader = SpyUnprepare;
    if (RealClose) acmStreamClose = SpyClose;
    Installed = true;
}

// Puts back what Install saved, nulls included, so the binding must not change while the spy is
// installed: the old entries would overwrite the new. Counters and flag lists are kept for the
// test to read.
void TACMSpy::Uninstall() {
    // A spy that was never installed holds only nulls, which must not be written over a live
    // binding.
    if (!Installed) return;
    acmGetVersion = RealGetVersion;
    acmFormatSuggest = RealFormatSuggest;
    acmStreamOpen = RealStreamOpen;
    acmStreamSize = RealStreamSize;
    acmStreamPrepareHeader = RealPrepare;
    acmStreamConvert = RealConvert;
    acmStreamUnprepareHeader = RealUnprepare;
    acmStreamClose = RealClose;
    GSpy = nullptr;
    Installed = false;
}

// ---- formats and files ---------------------------------------------------------------

TFormatBytes PcmFormat(int Bits, int Channels, int Rate) {
    TFormatBytes f;
    f.Bytes.assign(sizeof(WAVEFORMATEX), 0);
    WAVEFORMATEX* w = f.Get();
    w->wFormatTag = WAVE_FORMAT_PCM;
    w->nChannels = static_cast<WORD>(Channels);
    w->nSamplesPerSec = static_cast<DWORD>(Rate);
    w->wBitsPerSample = static_cast<WORD>(Bits);
    // Multiplied before dividing: 2 channels of 16 bits give 4 bytes a block, and at 44100 Hz
    // 176400 bytes a second.
    w->nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
    w->nAvgBytesPerSec = static_cast<DWORD>(w->nBlockAlign * Rate);
    return f;
}

TFormatBytes ExtensibleFormat(WORD Container, WORD Valid, const GUID& Sub) {
    TFormatBytes f{std::vector<BYTE>(sizeof(WAVEFORMATEXTENSIBLE))};
    WAVEFORMATEXTENSIBLE x{};
    // Block size and byte rate follow the container, not the valid bits: 24-bit containers in 8
    // channels give 24-byte blocks and 2304000 bytes a second.
    x.Format = *PcmFormat(Container, 8, 96000).Get();
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The bytes that the extensible record adds to the 18 of WAVEFORMATEX.
    x.Format.cbSize = 22;
    x.wValidBitsPerSample = Valid;
    x.SubFormat = Sub;
    std::memcpy(f.Bytes.data(), &x, sizeof x);
    return f;
}

TFormatBytes ImaAdpcmFormat(int Channels, int Rate, int BlockAlign) {
    TFormatBytes f;
    // The two bytes past the record hold the samples per block, which cbSize announces below.
    f.Bytes.assign(sizeof(WAVEFORMATEX) + 2, 0);
    WAVEFORMATEX* w = f.Get();
    w->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    w->nChannels = static_cast<WORD>(Channels);
    w->nSamplesPerSec = static_cast<DWORD>(Rate);
    w->wBitsPerSample = 4;
    w->nBlockAlign = static_cast<WORD>(BlockAlign);
    w->cbSize = 2;
    // Each channel's 4-byte block header carries one sample, and the rest of the block holds 4
    // bits a sample. For 512-byte mono blocks: 508 * 8 / 4 + 1 = 1017.
    const int samplesPerBlock = (BlockAlign - 4 * Channels) * 8 / (4 * Channels) + 1;
    // Widened first, as rate times block size can pass the range of an int. At 22050 Hz with
    // 512-byte blocks the result is 11100, rounded down.
    w->nAvgBytesPerSec = static_cast<DWORD>(static_cast<std::int64_t>(Rate) * BlockAlign / samplesPerBlock);
    const WORD spb = static_cast<WORD>(samplesPerBlock);
    std::memcpy(f.Bytes.data() + sizeof(WAVEFORMATEX), &spb, 2);
    return f;
}

std::string FormatText(const WAVEFORMATEX* F) {
    if (!F) return "(none)";
    std::ostringstream s;
    s << "tag " << F->wFormatTag << ", " << F->nChannels << " ch, " << F->nSamplesPerSec << " Hz, " << F->wBitsPerSample
      << " bits, align " << F->nBlockAlign;
    return s.str();
}

bool ReadWaveFile(const std::string& Path, TWaveData& Wave, bool WholeBlocks) {
    TWavFile file;
    // Wave is left untouched when the file cannot be read.
    if (!ReadWavFile(Path, file)) return false;
    Wave.Format.Bytes = std::move(file.Format);
    Wave.Data = std::move(file.Data);
    const std::size_t block = Wave.Format.Get()->nBlockAlign;
    // With 512-byte blocks, 1000 bytes are cut to 512. A block size of zero skips the cut and so
    // the division.
    if (block > 0 && WholeBlocks) Wave.Data.resize(Wave.Data.size() / block * block);
    return true;
}

std::string FixtureFile(const std::string& Name) {
    return std::string(BRISKO_SOURCE_DIR) + "/tests/convert/data/" + Name;
}

std::string ImaFile() {
    return CorpusPresent() ? CorpusFile("gh-rochars__ima22m.wav") : FixtureFile("ima-22050-mono.wav");
}

std::vector<BYTE> ConvertWhole(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, const std::vector<BYTE>& Data,
                               bool& Ok) {
    Ok = false;
    std::vector<BYTE> out;
    HACMSTREAM s = nullptr;
    if (acmStreamOpen(&s, nullptr, const_cast<LPWAVEFORMATEX>(Src), const_cast<LPWAVEFORMATEX>(Dst), nullptr, 0, 0,
                      0) != 0)
        return out;
    // Empty data still gets a one-byte buffer, so that the size query and the header have a real
    // source to work with.
    std::vector<BYTE> src(Data.empty() ? 1 : Data.size());
    std::copy(Data.begin(), Data.end(), src.begin());
    DWORD dstSize = 0;
    if (acmStreamSize(s, static_cast<DWORD>(src.size()), &dstSize, ACM_STREAMSIZEF_SOURCE) != 0) {
        acmStreamClose(s, 0);
        return out;
    }
    // Room beyond the codec's own estimate; output that still does not fit is collected by further
    // rounds.
    std::vector<BYTE> dst(dstSize + 65536);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = src.data();
    h.cbSrcLength = static_cast<DWORD>(src.size());
    h.pbDst = dst.data();
    h.cbDstLength = static_cast<DWORD>(dst.size());
    bool ok = acmStreamPrepareHeader(s, &h, 0) == 0;
    // Differs from the prepared length only for empty data, where the placeholder byte must not be
    // converted.
    h.cbSrcLength = static_cast<DWORD>(Data.size());
    // The bound ends the loop for a codec that never runs dry.
    for (int round = 0; ok && round < 1000; ++round) {
        if (acmStreamConvert(s, &h, ACM_STREAMCONVERTF_END) != 0) {
            ok = false;
            break;
        }
        out.insert(out.end(), dst.begin(), dst.begin() + h.cbDstLengthUsed);
        const DWORD used = h.cbSrcLengthUsed, produced = h.cbDstLengthUsed;
        // The rest of the source (if the destination was full), then nothing.
        if (used < h.cbSrcLength) {
            // The header was prepared for this buffer, so the remainder moves to its front instead
            // of the pointer moving on. With 600 of 1000 bytes used, 400 are moved; the ranges may
            // overlap, hence memmove.
            std::memmove(src.data(), src.data() + used, h.cbSrcLength - used);
            h.cbSrcLength -= used;
        } else {
            h.cbSrcLength = 0;
            // Ends only once the source is used up and a round brings nothing, so output the codec
            // still held back is collected.
            if (produced == 0) break;
        }
    }
    // A header must be unprepared with the lengths it was prepared with, and the rounds above have
    // changed the source length.
    h.cbSrcLength = static_cast<DWORD>(src.size());
    h.cbDstLength = static_cast<DWORD>(dst.size());
    acmStreamUnprepareHeader(s, &h, 0);
    acmStreamClose(s, 0);
    // Output from rounds before a failed one is still returned, so callers must look at Ok first.
    Ok = ok;
    return out;
}

// ---- chain nodes ----------------------------------------------------------------------

const TClassInfo& TTestSink::StaticClass() {
    static const TClassInfo info{"TTestSink",
                                 &TMMCustomSoundComponent::StaticClass(),
                                 {ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput),
                                  ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput)},
                                 {}};
    return info;
}

TTestSink::TTestSink(TComponent* AOwner) : TMMCustomSoundComponent(AOwner) {}

// Copies the record with its extra bytes, so LastFormat outlives the caller's memory. A null
// format clears the copy but still counts as a change.
void TTestSink::InputFormatChanged(WAVEFORMATEX* Format) {
    ++FormatChanges;
    if (Format)
        LastFormat.assign(reinterpret_cast<BYTE*>(Format), reinterpret_cast<BYTE*>(Format) + WaveFormatSize(Format));
    else
        LastFormat.clear();
    TMMCustomSoundComponent::InputFormatChanged(Format);
}

TTestSink::TLoad TTestSink::Pull(std::size_t Size, bool Looping) {
    TLoad load;
    std::vector<BYTE> buffer(Size);
    TMMWaveHdrEx h{};
    h.lpData = reinterpret_cast<char*>(buffer.data());
    h.dwBufferLength = static_cast<DWORD>(Size);
    h.Looping = Looping ? -1 : 0;
    bool more = false;
    // The qualified name calls the base class's load directly, past any override.
    TMMDSPComponent::BufferLoad(&h, more);
    // Capped at the buffer, so a node that reports more than it was given room for cannot cause a
    // read past the end.
    load.Bytes.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(h.dwBytesRecorded, Size));
    load.More = more;
    load.LoopPoint = h.LoopPoint;
    return load;
}

std::vector<BYTE> TTestSink::PullAll(std::size_t Size, int MaxLoads) {
    std::vector<BYTE> all;
    bool promised = false;
    // LastLoads starts again with each call, while EmptyPromised adds up over the sink's life.
    LastLoads = 0;
    for (int i = 0; i < MaxLoads; ++i) {
        TLoad l = Pull(Size);
        ++LastLoads;
        // The promise is the previous load's, so the first load can never count.
        if (l.Bytes.empty() && promised) ++EmptyPromised;
        all.insert(all.end(), l.Bytes.begin(), l.Bytes.end());
        promised = l.More;
        // Checked after the bytes are kept, since the last load may bring data too.
        if (!l.More) break;
    }
    return all;
}

double MeanAbsDiff16(const std::vector<BYTE>& A, const std::vector<BYTE>& B) {
    // Counts whole samples only: 7 and 10 bytes compare 3 samples. Streams without a common sample
    // give 0, so a caller must check lengths separately.
    const std::size_t n = std::min(A.size(), B.size()) / 2;
    if (n == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t a, b;
        // Copied out because a byte vector promises no alignment to rely on here; the difference
        // is then taken as int and cannot overflow.
        std::memcpy(&a, A.data() + 2 * i, 2);
        std::memcpy(&b, B.data() + 2 * i, 2);
        sum += std::abs(a - b);
    }
    return sum / static_cast<double>(n);
}

std::vector<BYTE> SourceBytes(const std::string& Path, std::vector<BYTE>& Format) {
    TMMWaveFile wave(nullptr);
    TTestSink sink;
    // Linked before the file is named, so that the format announced on naming reaches the sink.
    sink.SetInput(&wave);
    Format.clear();
    try {
        wave.GetWave()->SetFileName(Path);
        Format = sink.LastFormat;
        sink.NotifyOpen();
    } catch (const EMMWaveError&) {
        // Reached from a refused name or a refused open; the close undoes whatever part of the
        // chain had opened. Format stays filled if only the open failed.
        sink.NotifyClose();
        return {};
    }
    sink.NotifyStart();
    std::vector<BYTE> bytes = sink.PullAll(4096);
    sink.NotifyStop();
    sink.NotifyClose();
    return bytes;
}

// Other exception types pass through to the test. When F raises nothing, the fixed text makes a
// comparison with the expected message fail readably.
std::string ErrorOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const EMMConverterError& e) {
        return e.what();
    }
    return "(no EMMConverterError)";
}
