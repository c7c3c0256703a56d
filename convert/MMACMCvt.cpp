/*
 * Converts wave data from the Input's format to the one wanted downstream, through a chain of
 * codecs. UpdateConversion picks the destination format and records whether the formats differ and
 * can be converted; OpenConversion then builds the chain and StartConversion lets data through, in
 * that order. Data is either pulled by BufferLoad, which advances FLoadStep until the consumer's
 * buffer is full, or pushed by BufferReady, which converts what it is given at once. Both use the
 * chain's buffers and FLoadHeader; DstPosition up to DstLength marks output not yet delivered. The
 * PCM variant derives the destination from the source and its own settings.
 */
#include "convert/MMACMCvt.h"

#include <cstring>

#include "chain/MMUtils.h"
#include "wave/MMPCMSup.h"

namespace {

// The larger of the two global buffer-size settings; nothing changes them.
constexpr std::int32_t GlobalBufferSize = 65536;

TWaveFormatPtr CopyFormat(const WAVEFORMATEX* Format) { return TWaveFormatPtr(CopyWaveFormat(Format)); }

// Used in both directions around a load: the Input sees the consumer's loop state, and the
// consumer gets back what the Input changed.
void CopyLoopFields(const TMMWaveHdrEx& From, TMMWaveHdrEx& To) {
    To.Looping = From.Looping;
    To.LoopCount = From.LoopCount;
    To.LoopsLeft = From.LoopsLeft;
    To.LoopPoint = From.LoopPoint;
}

[[noreturn]] void RaiseConvertError() { throw EMMConverterError(ConverterErrorText); }

const std::vector<std::string>& QualityNames() {
    static const std::vector<std::string> names{"cqHigh", "cqLow"};
    return names;
}

const std::vector<std::string>& RequiredNames() {
    static const std::vector<std::string> names{"rpBits", "rpChannels", "rpSampleRate"};
    return names;
}

TPropInfo RequiredProp() {
    TPropInfo p;
    p.Name = "Required";
    p.Kind = TPropKind::pkSet;
    p.TypeName = "TMMRequiredParams";
    p.EnumNames = RequiredNames();
    p.Get = [](const TObject& o) {
        TSetValue v;
        const TMMRequiredParams r = static_cast<const TMMPCMConverter&>(o).GetRequired();
        for (std::size_t i = 0; i < RequiredNames().size(); ++i)
            if (r.Contains(static_cast<TMMRequiredParam>(i))) v.push_back(RequiredNames()[i]);
        return TPropValue(v);
    };
    p.Set = [](TObject& o, const TPropValue& v) {
        // Starts from an empty set, so names left out are cleared and unknown ones ignored. The
        // index of a name is its bit number and must match TMMRequiredParam: rpBits and
        // rpSampleRate together give 1 + 4 = 5.
        std::uint8_t bits = 0;
        for (const std::string& name : std::get<TSetValue>(v))
            for (std::size_t i = 0; i < RequiredNames().size(); ++i)
                if (SameText(name, RequiredNames()[i])) bits = static_cast<std::uint8_t>(bits | (1u << i));
        static_cast<TMMPCMConverter&>(o).SetRequired(TMMRequiredParams::FromBits(bits));
    };
    return p;
}

}  // namespace

// The copies come from CopyWaveFormat, which allocates with AllocZeroed, so they must be released
// by the matching routine and not by delete.
void TWaveFormatFree::operator()(WAVEFORMATEX* F) const { FreeAndClear(F); }

// ---- class information ------------------------------------------------------------

const TClassInfo& TMMACMConverter::StaticClass() {
    static const TClassInfo info{"TMMACMConverter",
                                 &TMMDSPComponent::StaticClass(),
                                 {
                                     ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput),
                                     ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput),
                                     EnumProp("Quality", "TMMConvertQuality", QualityNames(),
                                              &TMMACMConverter::GetQuality, &TMMACMConverter::SetQuality),
                                 },
                                 [](TComponent* Owner) -> TComponent* { return new TMMACMConverter(Owner); }};
    return info;
}

const TClassInfo& TMMPCMConverter::StaticClass() {
    static const TClassInfo info{
        "TMMPCMConverter",
        &TMMACMConverter::StaticClass(),
        {
            BooleanProp("AutoConvert", &TMMPCMConverter::GetAutoConvert, &TMMPCMConverter::SetAutoConvert),
            IntegerProp("SampleRate", &TMMPCMConverter::GetSampleRate, &TMMPCMConverter::SetSampleRate),
            EnumProp("BitLength", "TMMBits", {"b8Bit", "b16Bit"}, &TMMPCMConverter::GetBitLength,
                     &TMMPCMConverter::SetBitLength),
            EnumProp("Mode", "TMMMode", {"mMono", "mStereo"}, &TMMPCMConverter::GetMode, &TMMPCMConverter::SetMode),
            RequiredProp(),
        },
        [](TComponent* Owner) -> TComponent* { return new TMMPCMConverter(Owner); }};
    return info;
}

// ---- TMMACMConverter ------------------------------------------------------------------

TMMACMConverter::TMMACMConverter(TComponent* AOwner) : TMMDSPComponent(AOwner) {}

TMMACMConverter::~TMMACMConverter() {
    CloseConversion();
    FSrcFormat.reset();
    FReqFormat.reset();
    FDstFormat.reset();
}

void TMMACMConverter::Loaded() {
    TMMDSPComponent::Loaded();
    // SetWaveFormat ignores calls while the component is loading, so the formats are settled here,
    // once loading is done.
    UpdateConversion();
}

void TMMACMConverter::InputFormatChanged(WAVEFORMATEX* Format) {
    // The pointer is compared, not the contents: passing the held copy back changes nothing, and
    // neither does null when there is no source. Null with a source held clears it.
    if (Format == FSrcFormat.get()) return;
    FSrcFormat = CopyFormat(Format);
    UpdateConversion();
}

void TMMACMConverter::SetWaveFormat(WAVEFORMATEX* Format) {
    if (!Format || HasState(csLoading) || HasState(csDestroying)) return;
    // Copied before UpdateConversion runs, because Format may point to FDstFormat, which
    // DeriveDestFormat replaces.
    FReqFormat = CopyFormat(Format);
    UpdateConversion();
}

void TMMACMConverter::DeriveDestFormat() { FDstFormat = CopyFormat(FReqFormat.get()); }

// Leaves one of three outcomes. Equal formats or no source: both flags are false and the base
// class gets the source format. Convertible: both are true and it gets the destination format. Not
// convertible: only FDiffer is true, it gets the source format, and the next OpenConversion raises
// the error.
void TMMACMConverter::UpdateConversion() {
    FDiffer = false;
    FCanConvert = false;
    if (FSrcFormat) {
        DeriveDestFormat();
        if (WaveFormatsDiffer(FSrcFormat.get(), FDstFormat.get())) {
            FDiffer = true;
            if (CanConvertFormat(FSrcFormat.get(), FDstFormat.get(), FQuality)) {
                FCanConvert = true;
                TMMDSPComponent::SetWaveFormat(FDstFormat.get());
                return;
            }
        }
    }
    TMMDSPComponent::SetWaveFormat(FSrcFormat.get());
}

// ---- state notifications --------------------------------------------------------------

void TMMACMConverter::OpenConversion() {
    if (FCvtOpened) return;
    if (FDiffer) {
        // A new tag over the same bytes needs no codec: the buffers pass
        // through as they are.
        if (FCanConvert && !SameSampleBytes(FSrcFormat.get(), GetWaveFormat())) {
            // At least GlobalBufferSize, at most MaxChunkSize: a buffer size of 8000 asks for
            // 65536 bytes, which the upper limit may still reduce.
            FChunkSize = Min(MaxChunkSize, Max(GetBufferSize(), GlobalBufferSize));
            FChain.reset(OpenACMChain(FSrcFormat.get(), GetWaveFormat(), nullptr, FChunkSize, FQuality));
            if (!FChain) FCanConvert = false;
        }
        if (!FCanConvert) RaiseConvertError();
    }
    FCvtOpened = true;
}

void TMMACMConverter::CloseConversion() {
    if (!FCvtOpened) return;
    StopConversion();
    FCvtOpened = false;
    FChain.reset();
}

void TMMACMConverter::StartConversion() {
    if (!FCvtOpened || FCvtStarted) return;
    FCvtStarted = true;
    FInputMore = false;
    FLoadStep = TMMLoadStep::lsNeedsInput;
    FRestartPending = false;
    ClearIdle();
}

void TMMACMConverter::StopConversion() {
    if (!FCvtStarted) return;
    FCvtStarted = false;
    // Moving the position to the end drops undelivered output: with 4096 bytes converted and 1000
    // delivered, the other 3096 are lost. The loops in BufferLoad and BufferReady test
    // FCvtStarted, so a stop from within a nested call ends them.
    if (FChain) FChain->DstPosition = FChain->DstLength;
}

void TMMACMConverter::NotifyOpen() {
    // A format that cannot be converted raises here, before the base class handles the opening.
    OpenConversion();
    TMMDSPComponent::NotifyOpen();
}

void TMMACMConverter::NotifyClose() {
    CloseConversion();
    TMMDSPComponent::NotifyClose();
}

void TMMACMConverter::NotifyStart() {
    TMMDSPComponent::NotifyStart();
    StartConversion();
}

void TMMACMConverter::NotifyStop() {
    StopConversion();
    TMMDSPComponent::NotifyStop();
}

void TMMACMConverter::NotifyReset() {
    TMMDSPComponent::NotifyReset();
    if (FChain) {
        FChain->DstPosition = FChain->DstLength;
        FLoadStep = TMMLoadStep::lsNeedsInput;
        FRestartPending = false;
        ClearIdle();
    }
}

// ---- pull path ---------------------------------------------------------------------------

void TMMACMConverter::DeliverPending(TMMWaveHdrEx& Header, std::int64_t& Want) {
    TACMChain& c = *FChain;
    const std::int32_t pending = c.DstLength - c.DstPosition;
    if (pending <= 0 || Want <= 0) return;
    // The smaller of room and pending output is copied. With DstLength 4096, DstPosition 1000 and
    // Want 2000, 2000 bytes go out, the position becomes 3000 and 1096 bytes wait for the next
    // call.
    const std::int32_t n = static_cast<std::int32_t>(Want < pending ? Want : pending);
    std::memcpy(Header.lpData + Header.dwBytesRecorded, c.DstBuffer + c.DstPosition, static_cast<std::size_t>(n));
    Want -= n;
    c.DstPosition += n;
    Header.dwBytesRecorded += static_cast<DWORD>(n);
}

// Asks the Input for one chunk straight into the chain's source buffer.
std::int32_t TMMACMConverter::LoadInput(TMMWaveHdrEx& Header) {
    TACMChain& c = *FChain;
    std::memset(&FLoadHeader, 0, sizeof(FLoadHeader));
    FLoadHeader.lpData = reinterpret_cast<char*>(c.SrcBuffer);
    FLoadHeader.dwBufferLength = static_cast<DWORD>(c.SrcSize);
    CopyLoopFields(Header, FLoadHeader);
    FInputMore = false;
    TMMDSPComponent::BufferLoad(&FLoadHeader, FInputMore);
    const std::int64_t recorded = FLoadHeader.dwBytesRecorded;
    const std::int32_t got = static_cast<std::int32_t>(recorded < c.SrcSize ? recorded : c.SrcSize);
    CopyLoopFields(FLoadHeader, Header);
    return got;
}

// One chunk from the Input through the chain. The chunk that comes with the
// end of the input may end in a short block: the block-aligned step keeps it
// back, and the end-of-stream steps that follow convert it whole.
TMMLoadStep TMMACMConverter::ConvertChunk(TMMWaveHdrEx& Header) {
    const std::int32_t got = LoadInput(Header);
    // A stream end with more input behind it means another stream follows: this one is flushed
    // first, then FlushStep restarts the chain.
    FRestartPending = FInputMore && (FLoadHeader.dwFlags & WHDR_STREAMEND) != 0;
    const bool ended = !FInputMore || got <= 0 || FRestartPending;
    if (got <= 0 || !FCvtStarted) return ended ? TMMLoadStep::lsFlushed : TMMLoadStep::lsNeedsInput;
    TACMChain& c = *FChain;
    const std::int32_t r = ConvertACMChain(&c, got);
    if (r > 0) {
        ClearIdle();
        return ended ? TMMLoadStep::lsFlushed : TMMLoadStep::lsDelivered;
    }
    if (ended) return TMMLoadStep::lsFlushed;
    // A codec that took the bytes without output yet has made progress; one
    // that keeps the chunks back without taking any is stuck. Both are
    // bounded: one that never gives anything has failed.
    if (r == 0 && c.Absorbed) {
        FIdleChunks = 0;
        FIdleBytes += got;
        if (FIdleBytes <= MaxIdleBytes) return TMMLoadStep::lsAbsorbed;
    } else if (r == 0 && c.Carry && ++FIdleChunks < MaxIdleChunks) {
        // Reached for the first MaxIdleChunks - 1 chunks kept back without progress; the next one
        // falls through to the error.
        return TMMLoadStep::lsAbsorbed;
    }
    FCanConvert = false;
    RaiseConvertError();
}

TMMLoadStep TMMACMConverter::FlushStep() {
    // The step stays lsFlushed as long as output appears, so BufferLoad delivers it and comes back
    // for more.
    if (FlushACMChain(FChain.get(), 0) > 0) return TMMLoadStep::lsFlushed;
    if (!FRestartPending) return TMMLoadStep::lsEnded;
    // The stream ended; the next one starts from the codecs' open state.
    FRestartPending = false;
    ClearIdle();
    if (!RestartACMChain(FChain.get())) {
        FCanConvert = false;
        RaiseConvertError();
    }
    return TMMLoadStep::lsNeedsInput;
}

TMMLoadStep TMMACMConverter::NextStep(TMMWaveHdrEx& Header) {
    switch (FLoadStep) {
        case TMMLoadStep::lsNeedsInput:
        case TMMLoadStep::lsDelivered:
        case TMMLoadStep::lsAbsorbed:
            return ConvertChunk(Header);
        case TMMLoadStep::lsFlushed:
            return FlushStep();
        case TMMLoadStep::lsEnded:
            break;
    }
    return TMMLoadStep::lsEnded;
}

bool TMMACMConverter::MoreToCome() const {
    const TACMChain& c = *FChain;
    if (c.DstLength - c.DstPosition > 0) return true;
    switch (FLoadStep) {
        case TMMLoadStep::lsNeedsInput:
        case TMMLoadStep::lsDelivered:
        case TMMLoadStep::lsAbsorbed:
            return true;
        case TMMLoadStep::lsFlushed:
            // The final end-of-stream step has not run (the load was cut short):
            // bytes a stage keeps back may still convert; or another stream follows.
            return c.Carry || FRestartPending;
        case TMMLoadStep::lsEnded:
            break;
    }
    return false;
}

void TMMACMConverter::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    if (!FCvtOpened || !FCvtStarted || !FInput || !lpWaveHdr) return;
    if (!FDiffer || !FCanConvert || !FChain) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        lpWaveHdr->dwFlags &= ~WHDR_STREAMEND;  // the mark is for this node only
        return;
    }
    TMMWaveHdrEx& h = *lpWaveHdr;
    TACMChain& c = *FChain;
    // Room left in the consumer's buffer behind what it already holds.
    std::int64_t want = static_cast<std::int64_t>(h.dwBufferLength) - h.dwBytesRecorded;
    // Delivery comes before the next step, so output left from an earlier load goes out first.
    // NextStep runs only while room is left, which means DeliverPending has emptied the chain's
    // output and a new conversion overwrites nothing. A loop point ends the load after the
    // delivery, so no further chunk is fetched into the same buffer.
    for (;;) {
        DeliverPending(h, want);
        if (h.LoopPoint != 0 || !FCvtStarted || want <= 0 || FLoadStep == TMMLoadStep::lsEnded) break;
        FLoadStep = NextStep(h);
    }
    // The consumer's buffer is full just as the input has ended: find out now
    // whether the codec still holds output, so that MoreBuffers never promises
    // a load that brings nothing.
    if (FCvtStarted && FLoadStep == TMMLoadStep::lsFlushed && h.LoopPoint == 0 && c.DstPosition >= c.DstLength)
        FLoadStep = FlushStep();
    MoreBuffers = MoreToCome();
}

// ---- push path -----------------------------------------------------------------------------

void TMMACMConverter::BufferReady(PWaveHdr lpWaveHdr) {
    if (!FCvtOpened || !FCvtStarted || !FOutput || !lpWaveHdr) return;
    if (!FDiffer || !FCanConvert || !FChain) {
        TMMDSPComponent::BufferReady(lpWaveHdr);
        return;
    }
    TACMChain& c = *FChain;
    std::int64_t left = lpWaveHdr->dwBytesRecorded;
    std::int64_t offset = 0;
    while (FCvtStarted && left > 0) {
        // The producer's data is fed in slices that fit the source buffer: with SrcSize 65536,
        // 150000 bytes go as 65536, 65536 and 18928.
        const std::int32_t n = static_cast<std::int32_t>(left < c.SrcSize ? left : c.SrcSize);
        MoveBytes(lpWaveHdr->lpData + offset, c.SrcBuffer, n);
        try {
            const std::int32_t r = ConvertACMChain(&c, n);
            if (r < 0 || (r == 0 && !c.Carry && !c.Absorbed)) RaiseConvertError();
        } catch (...) {
            FCanConvert = false;
            throw;
        }
        left -= n;
        offset += n;
        // All output of this slice leaves before the next conversion reuses the buffer, in pieces
        // of at most GetBufferSize() bytes: 10000 bytes with a size of 4096 go as 4096, 4096 and
        // 1808. A size of 0 sends it whole.
        while (FCvtStarted && c.DstPosition < c.DstLength) {
            std::memset(&FLoadHeader, 0, sizeof(FLoadHeader));
            const std::int32_t size = GetBufferSize();
            std::int32_t m = c.DstLength - c.DstPosition;
            if (size > 0) m = Min(m, size);
            // The header points into the chain's own buffer, which the next conversion reuses, so
            // a receiver that needs the bytes later must copy them.
            FLoadHeader.lpData = reinterpret_cast<char*>(c.DstBuffer + c.DstPosition);
            FLoadHeader.dwBufferLength = static_cast<DWORD>(m);
            FLoadHeader.dwBytesRecorded = static_cast<DWORD>(m);
            // Advanced before the call: a stop inside it sets the position to DstLength, and
            // adding m afterwards would push it past the end.
            c.DstPosition += m;
            TMMDSPComponent::BufferReady(&FLoadHeader);
        }
    }
}

// ---- TMMPCMConverter -----------------------------------------------------------------------

TMMPCMConverter::TMMPCMConverter(TComponent* AOwner) : TMMACMConverter(AOwner) {}

void TMMPCMConverter::SetWaveFormat(WAVEFORMATEX* Format) {
    if (!Format || HasState(csLoading) || HasState(csDestroying)) return;
    // While designing, other formats may be set; at run time they raise message 28062, "Invalid
    // WaveFormat".
    if (!HasState(csDesigning) && !IsSimplePcmFormat(Format)) throw EMMConverterError(LoadMessage(62));
    TMMACMConverter::SetWaveFormat(Format);
}

// Works from the source and the settings, not from FReqFormat. With AutoConvert the suggested PCM
// format is taken as it is; without it, the fields named in FRequired replace those of the
// suggestion. If 16 bits, 2 channels and 44100 are suggested, and just rpSampleRate is required
// with FSampleRate 22050, the result is 16 bits, 2 channels and 22050.
void TMMPCMConverter::DeriveDestFormat() {
    FDstFormat.reset();
    WAVEFORMATEX t{};
    if (FAutoConvert && FSrcFormat) {
        SuggestPCMFormat(FSrcFormat.get(), t);
    } else if (FSrcFormat) {
        WAVEFORMATEX s{};
        SuggestPCMFormat(FSrcFormat.get(), s);
        std::int32_t bits = s.wBitsPerSample;
        std::int32_t channels = s.nChannels;
        std::int32_t rate = static_cast<std::int32_t>(s.nSamplesPerSec);
        if (FRequired.Contains(rpBits)) bits = (FBitLength + 1) * 8;
        if (FRequired.Contains(rpChannels)) channels = FMode + 1;
        if (FRequired.Contains(rpSampleRate)) rate = FSampleRate;
        SetPcmFormat(t, bits, channels, rate);
    } else {
        SetPcmFormat(t, (FBitLength + 1) * 8, FMode + 1, FSampleRate);
    }
    // A device format overrides everything computed above once a source is known. t lives on the
    // stack, so a copy is stored.
    FDstFormat = CopyFormat(FDeviceFormat && FSrcFormat ? FDeviceFormat.get() : &t);
}

void TMMPCMConverter::SetDeviceFormat(const WAVEFORMATEX* Format) {
    if (!Format && !FDeviceFormat) return;
    FDeviceFormat = CopyFormat(Format);
    UpdateConversion();
}

void TMMPCMConverter::InputFormatChanged(WAVEFORMATEX* Format) {
    // A device format holds for one source, so a new source drops it. This must precede the base
    // call, which derives the destination again.
    if (Format != FSrcFormat.get()) FDeviceFormat.reset();
    TMMACMConverter::InputFormatChanged(Format);
}

void TMMPCMConverter::ApplySettings() {
    // With AutoConvert off a changed setting is only stored and is read at the next
    // UpdateConversion.
    if (!FAutoConvert) return;
    DeriveDestFormat();
    SetWaveFormat(FDstFormat.get());
}

void TMMPCMConverter::SetAutoConvert(bool Value) {
    if (Value == FAutoConvert) return;
    FAutoConvert = Value;
    ApplySettings();
}

void TMMPCMConverter::SetSampleRate(std::int32_t Value) {
    if (Value == FSampleRate) return;
    FSampleRate = Limit(Value, MinSampleRate, MaxSampleRate);
    ApplySettings();
}

void TMMPCMConverter::SetBitLength(TMMBits Value) {
    if (Value == FBitLength) return;
    FBitLength = Value;
    ApplySettings();
}

void TMMPCMConverter::SetMode(TMMMode Value) {
    // Larger values are refused, since DeriveDestFormat uses FMode + 1 as the channel count.
    if (Value == FMode || Value >= 2) return;
    FMode = Value;
    ApplySettings();
}

void TMMPCMConverter::SetRequired(TMMRequiredParams Value) {
    if (Value == FRequired) return;
    FRequired = Value;
    ApplySettings();
}
