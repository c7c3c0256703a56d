// Chain nodes that convert the stream of their Input through the codec
// manager: TMMACMConverter into a format given with SetWaveFormat,
// TMMPCMConverter into a PCM format derived from its own settings.
//
// Both announce downstream the destination format when the conversion is
// possible, else their input format unchanged (then opening raises
// EMMConverterError "Unable to convert to destination format"). When nothing
// differs they open without a conversion chain and pass buffers through.
//
// Pull (BufferLoad): source data is asked from the Input in chunks of the
// chain's SrcSize (8192 bytes rounded down to whole source blocks) straight
// into the chain's source buffer; converted bytes that do not fit the
// consumer's buffer are delivered first by the next load. Bytes of a short
// last block stay with the codec until the input ends and are then converted
// whole by the end-of-stream steps. At the end of the input the chain is
// flushed until a flush yields nothing; MoreBuffers is then false once every
// converted byte has been delivered. Bytes a codec still keeps back after
// that flush are dropped: the stream has ended. TMMLoadStep names where the
// pull stream stands.
// Push (BufferReady): pushed buffers are converted and handed downstream in
// pieces of at most GetBufferSize bytes; the push path never flushes.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "chain/MMDSPObj.h"
#include "convert/MMACMSup.h"
#include "platform/framework/SysUtils.h"

// Set in dwFlags of a load by a node above a converter (the command line's
// file sequence) when that load ends one stream and the next load begins
// another (a following file): the codecs end the stream with all they hold,
// then start the next one afresh, as at open, so that no codec state carries
// from one file into the next.
inline constexpr DWORD WHDR_STREAMEND = 0x00100000;

class EMMConverterError : public Exception {
public:
    using Exception::Exception;
};

// The converters' one conversion failure text.
inline constexpr const char* ConverterErrorText = "Unable to convert to destination format";

enum TMMBits : std::uint8_t { b8Bit = 0, b16Bit = 1 };
enum TMMRequiredParam : std::uint8_t { rpBits = 0, rpChannels = 1, rpSampleRate = 2 };

// A set of TMMRequiredParam: bit n for element n.
class TMMRequiredParams {
public:
    constexpr TMMRequiredParams() = default;
    constexpr TMMRequiredParams(std::initializer_list<TMMRequiredParam> Params) {
        for (TMMRequiredParam p : Params) FBits = static_cast<std::uint8_t>(FBits | (1u << p));
    }
    static constexpr TMMRequiredParams FromBits(std::uint8_t Bits) {
        TMMRequiredParams s;
        s.FBits = static_cast<std::uint8_t>(Bits & 7u);
        return s;
    }
    constexpr bool Contains(TMMRequiredParam P) const { return (FBits >> P) & 1u; }
    constexpr std::uint8_t Bits() const { return FBits; }
    friend constexpr bool operator==(TMMRequiredParams, TMMRequiredParams) = default;

private:
    std::uint8_t FBits = 0;
};

// Frees a format copy made by CopyWaveFormat.
struct TWaveFormatFree {
    void operator()(WAVEFORMATEX* F) const;
};
using TWaveFormatPtr = std::unique_ptr<WAVEFORMATEX, TWaveFormatFree>;

// Where the pull stream stands after the latest step of BufferLoad. Converted
// bytes pending in the chain always go out before the next step is taken.
enum class TMMLoadStep : std::uint8_t {
    lsNeedsInput,  // the next step asks the Input for a chunk and converts it
    lsDelivered,   // the latest chunk gave converted bytes; the Input has more
    lsAbsorbed,    // the codec took the latest chunk without output yet; the Input has more
    lsFlushed,     // the Input has ended; each next step is an end-of-stream step
    lsEnded,       // an end-of-stream step gave nothing: the stream has ended
};

class TMMACMConverter : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    // Most source bytes per conversion step.
    static constexpr std::int32_t MaxChunkSize = 8192;
    // Source chunks in a row a load feeds a codec that keeps them back whole
    // (takes none of their bytes) before it gives up with EMMConverterError.
    static constexpr int MaxIdleChunks = 64;
    // Source bytes in a row a codec may take without giving output (an MPEG
    // stream behind a long run of bytes that hold no frame) before the load
    // gives up with EMMConverterError: bytes taken are progress, but an
    // endless input that never decodes must not hold a load for ever.
    static constexpr std::int64_t MaxIdleBytes = std::int64_t{16} << 20;

    explicit TMMACMConverter(TComponent* AOwner);
    ~TMMACMConverter() override;

    void Loaded() override;
    void InputFormatChanged(WAVEFORMATEX* Format) override;
    // Sets the requested destination (ignored for null and while loading or
    // destroying) and re-derives the conversion.
    void SetWaveFormat(WAVEFORMATEX* Format) override;
    void NotifyOpen() override;
    void NotifyClose() override;
    void NotifyStart() override;
    void NotifyStop() override;
    void NotifyReset() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;
    // Produces the destination format; this class: a copy of the requested one.
    virtual void DeriveDestFormat();

    // Used at the next UpdateConversion and the next open.
    TMMConvertQuality GetQuality() const { return FQuality; }
    void SetQuality(TMMConvertQuality Value) { FQuality = Value; }

    const WAVEFORMATEX* GetSrcFormat() const { return FSrcFormat.get(); }
    const WAVEFORMATEX* GetReqFormat() const { return FReqFormat.get(); }
    const WAVEFORMATEX* GetDstFormat() const { return FDstFormat.get(); }
    bool GetDiffer() const { return FDiffer; }
    bool GetCanConvert() const { return FCanConvert; }
    bool GetCvtOpened() const { return FCvtOpened; }
    bool GetCvtStarted() const { return FCvtStarted; }
    std::int32_t GetChunkSize() const { return FChunkSize; }
    // The conversion chain while open with a conversion, else null.
    const TACMChain* GetChain() const { return FChain.get(); }
    TMMLoadStep GetLoadStep() const { return FLoadStep; }

protected:
    void UpdateConversion();
    void OpenConversion();
    void CloseConversion();
    void StartConversion();
    void StopConversion();

    bool FCvtOpened = false;
    // Written by stop notifications while a load may be running on another
    // thread; the data loops re-read it on every pass.
    std::atomic<bool> FCvtStarted{false};
    std::int32_t FChunkSize = 0;
    TWaveFormatPtr FSrcFormat;
    TWaveFormatPtr FReqFormat;
    TWaveFormatPtr FDstFormat;
    bool FDiffer = false;
    bool FCanConvert = false;
    TACMChainHolder FChain;
    // The MoreBuffers answer of the latest upstream load.
    bool FInputMore = false;
    TMMLoadStep FLoadStep = TMMLoadStep::lsNeedsInput;
    // The Input ended a stream with more to come (WHDR_STREAMEND): once the
    // end-of-stream steps give nothing, the chain restarts.
    bool FRestartPending = false;
    // Chunks in a row the codec kept back whole, and bytes in a row it took,
    // without output.
    int FIdleChunks = 0;
    std::int64_t FIdleBytes = 0;
    TMMConvertQuality FQuality = cqLow;
    TMMWaveHdrEx FLoadHeader{};

private:
    // A new run of chunks without output starts.
    void ClearIdle() {
        FIdleChunks = 0;
        FIdleBytes = 0;
    }
    void DeliverPending(TMMWaveHdrEx& Header, std::int64_t& Want);
    std::int32_t LoadInput(TMMWaveHdrEx& Header);
    // The one step of the pull stream that FLoadStep calls for; answers the
    // step it leads to.
    TMMLoadStep NextStep(TMMWaveHdrEx& Header);
    TMMLoadStep ConvertChunk(TMMWaveHdrEx& Header);
    TMMLoadStep FlushStep();
    // Whether a later load can bring more, by the step reached.
    bool MoreToCome() const;
};

class TMMPCMConverter : public TMMACMConverter {
    BRISKO_CLASS_INFO
public:
    static constexpr std::int32_t MinSampleRate = 8000;
    static constexpr std::int32_t MaxSampleRate = 88200;

    explicit TMMPCMConverter(TComponent* AOwner);

    // Accepts only simple PCM (IsSimplePcmFormat; not checked in design
    // mode), else raises EMMConverterError "Invalid WaveFormat".
    void SetWaveFormat(WAVEFORMATEX* Format) override;
    // The target rule: with AutoConvert the PCM form of the source; without,
    // the source's PCM form with the Required parameters forced from
    // BitLength, Mode and SampleRate; with no source, the settings' format.
    void DeriveDestFormat() override;

    // The format the output device takes in place of the derived target
    // (any PCM or float layout; not checked as SetWaveFormat checks), or
    // null for none: re-derives the conversion. Cleared when the Input
    // announces another format.
    void SetDeviceFormat(const WAVEFORMATEX* Format);
    const WAVEFORMATEX* GetDeviceFormat() const { return FDeviceFormat.get(); }
    void InputFormatChanged(WAVEFORMATEX* Format) override;

    bool GetAutoConvert() const { return FAutoConvert; }
    void SetAutoConvert(bool Value);
    std::int32_t GetSampleRate() const { return FSampleRate; }
    // Stores Value limited to MinSampleRate..MaxSampleRate.
    void SetSampleRate(std::int32_t Value);
    TMMBits GetBitLength() const { return FBitLength; }
    void SetBitLength(TMMBits Value);
    TMMMode GetMode() const { return FMode; }
    // Values of 2 or more are ignored.
    void SetMode(TMMMode Value);
    TMMRequiredParams GetRequired() const { return FRequired; }
    void SetRequired(TMMRequiredParams Value);

protected:
    // With AutoConvert: derives the target and sets it as the requested format.
    void ApplySettings();

    bool FAutoConvert = true;
    TMMBits FBitLength = b8Bit;
    TMMMode FMode = mMono;
    std::int32_t FSampleRate = 11025;
    TMMRequiredParams FRequired{rpBits, rpChannels, rpSampleRate};
    TWaveFormatPtr FDeviceFormat;
};
