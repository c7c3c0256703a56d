// Fixtures of the converter tests: a sink that drives the chain like a
// device (the source is tests/support/TestSource.h), wave files read through
// tests/support/WavFile.h, reference decodes straight through the codec
// manager, and a spy over the codec manager's entries that counts calls and
// injects faults.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chain/MMDSPObj.h"
#include "convert/MMACM.h"
#include "convert/MMACMCvt.h"
#include "tests/support/CorpusManifest.h"
#include "tests/support/Md5.h"
#include "tests/support/TestSource.h"
#include "tests/support/WavFile.h"

// ---- codec manager states ----------------------------------------------------------

std::string RealACMPath();
// Binds the codec manager built beside the tests; false when it is not usable.
bool UseRealACM();
// Binds nothing: the codec manager is missing.
void UseNoACM();

// Wraps the bound entries: counts calls, remembers the flags of every stream
// open, and can make chosen calls fail or misbehave. Install after binding;
// Uninstall (or the destructor) puts the real entries back.
struct TACMSpy {
    int VersionCalls = 0;
    int SuggestCalls = 0;
    int OpenCalls = 0;
    int SizeCalls = 0;
    int PrepareCalls = 0;
    int ConvertCalls = 0;
    int UnprepareCalls = 0;
    int CloseCalls = 0;
    std::vector<DWORD> QueryFlags;  // flags of every query-form stream open
    std::vector<DWORD> OpenFlags;   // flags of every real stream open
    std::vector<DWORD> ConvertFlags;
    std::vector<DWORD> ConvertDstRoom;  // cbDstLength of every convert call
    int FailSizeCall = 0;               // 1-based acmStreamSize call to fail; 0 = none
    // Called after every successful real convert; may change the header.
    std::function<MMRESULT(HACMSTREAM, LPACMSTREAMHEADER, DWORD)> Convert;
    // When set, answer the call instead of the real entry.
    std::function<MMRESULT(const WAVEFORMATEX* Src, WAVEFORMATEX* Dst, DWORD Size, DWORD Flags)> Suggest;
    std::function<MMRESULT(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, DWORD Flags)> Query;

    TACMSpy();
    ~TACMSpy();
    void Install();
    void Uninstall();
    int OpenStreams() const { return OpenCalls - static_cast<int>(QueryFlags.size()) - CloseCalls; }

    // The real entries, valid while installed.
    TacmGetVersion RealGetVersion = nullptr;
    TacmFormatSuggest RealFormatSuggest = nullptr;
    TacmStreamOpen RealStreamOpen = nullptr;
    TacmStreamSize RealStreamSize = nullptr;
    TacmStreamPrepareHeader RealPrepare = nullptr;
    TacmStreamConvert RealConvert = nullptr;
    TacmStreamUnprepareHeader RealUnprepare = nullptr;
    TacmStreamClose RealClose = nullptr;
    bool Installed = false;
};

// ---- formats and files ---------------------------------------------------------------

// A format record with room for extra bytes.
struct TFormatBytes {
    std::vector<BYTE> Bytes;
    WAVEFORMATEX* Get() { return reinterpret_cast<WAVEFORMATEX*>(Bytes.data()); }
    const WAVEFORMATEX* Get() const { return reinterpret_cast<const WAVEFORMATEX*>(Bytes.data()); }
};

TFormatBytes PcmFormat(int Bits, int Channels, int Rate);
// An extensible record of 8 channels at 96 kHz: Container bits a sample,
// Valid of them used, sub-format Sub.
TFormatBytes ExtensibleFormat(WORD Container, WORD Valid, const GUID& Sub);
TFormatBytes ImaAdpcmFormat(int Channels, int Rate, int BlockAlign);
std::string FormatText(const WAVEFORMATEX* F);

// The fmt chunk and the sample data of a RIFF/WAVE file.
struct TWaveData {
    TFormatBytes Format;
    std::vector<BYTE> Data;
};
// False when the file cannot be read or has no fmt/data chunk. The data is
// cut to whole blocks unless WholeBlocks is false.
bool ReadWaveFile(const std::string& Path, TWaveData& Wave, bool WholeBlocks = true);
std::string FixtureFile(const std::string& Name);
// IMA ADPCM, 22050 Hz mono, 512-byte blocks: the shared corpus's file when
// the corpus is there, else the project's own (tests/convert/data).
std::string ImaFile();

// Src decoded to Dst by one stream fed the whole data at once and then
// flushed; empty with Ok false when a call fails.
std::vector<BYTE> ConvertWhole(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, const std::vector<BYTE>& Data,
                               bool& Ok);

// ---- chain nodes ----------------------------------------------------------------------

// The end of a chain, driving it like a device: its state operations walk
// the chain, Pull loads one buffer through its Input.
class TTestSink : public TMMCustomSoundComponent {
    BRISKO_CLASS_INFO
public:
    explicit TTestSink(TComponent* AOwner = nullptr);

    void InputFormatChanged(WAVEFORMATEX* Format) override;

    struct TLoad {
        std::vector<BYTE> Bytes;
        bool More = false;
        std::int32_t LoopPoint = 0;
    };
    TLoad Pull(std::size_t Size, bool Looping = false);
    // Pulls buffers of Size bytes until one says no more (at most MaxLoads).
    // EmptyPromised counts loads that brought nothing after a load had
    // promised more.
    std::vector<BYTE> PullAll(std::size_t Size, int MaxLoads = 100000);

    int FormatChanges = 0;
    int EmptyPromised = 0;
    int LastLoads = 0;
    std::vector<BYTE> LastFormat;  // the format last announced to the sink (empty for none)
};

// A converter of type T between a test source and a test sink.
template <typename T>
struct TConverterChain {
    TTestSource Source;
    T Cvt{nullptr};
    TTestSink Sink;
    TConverterChain() {
        Cvt.SetInput(&Source);
        Sink.SetInput(&Cvt);
    }
    void OpenAndStart() {
        Sink.NotifyOpen();
        Sink.NotifyStart();
    }
    const WAVEFORMATEX* Announced() const {
        return Sink.LastFormat.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(Sink.LastFormat.data());
    }
};

// The message of the EMMConverterError F raises.
std::string ErrorOf(const std::function<void()>& F);

// Mean absolute difference of two 16-bit sample streams over their common length.
double MeanAbsDiff16(const std::vector<BYTE>& A, const std::vector<BYTE>& B);

// The bytes a wave file source delivers on its own, and (in Format) the
// format it announces; empty when the file is refused.
std::vector<BYTE> SourceBytes(const std::string& Path, std::vector<BYTE>& Format);
