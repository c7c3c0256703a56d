/*
 * Holds one wave, either in a file or as a memory image, and plugs it into a DSP chain that plays
 * or records it. TMMWave keeps the parsed IO block and turns the sample range, less its cuts, into
 * a play list; positioning and reading walk that list entry by entry, so a reader sees one
 * continuous run of bytes. Loading parses the new data first, then clears the old wave, installs
 * the new block, rebuilds the list and notifies. TMMCustomWaveFile owns a TMMWave and observes it:
 * without an input it fills buffers from the wave, with one it writes the passing buffers to it.
 */
#include "wave/MMWave.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "chain/MMMulDiv.h"
#include "chain/MMUtils.h"
#include "platform/framework/Forms.h"
#include "platform/framework/Streams.h"
#include "wave/MMPCMSup.h"

namespace {

// sndPlaySoundA flag: the sound named is a memory image.
constexpr UINT SND_MEMORY = 0x0004;

// The platform's simple sound player. This system never starts a sound
// through it, so a stop request has nothing to stop.
void StopPlatformSound(UINT /*Flags*/) {}

[[noreturn]] void RaiseWaveError(int Msg) { throw EMMWaveError(LoadMessage(Msg)); }

// Sets the screen cursor and puts the previous one back on the way out.
class TCursorScope {
public:
    // Without a Screen the default cursor is remembered, and the destructor then has nothing to
    // set unless a Screen exists by that time.
    TCursorScope() : FOld(Screen ? Screen->Cursor() : crDefault) {}
    ~TCursorScope() {
        if (Screen) Screen->SetCursor(FOld);
    }
    TCursorScope(const TCursorScope&) = delete;
    TCursorScope& operator=(const TCursorScope&) = delete;
    static void Set(TCursor Cursor) {
        if (Screen) Screen->SetCursor(Cursor);
    }

private:
    TCursor FOld;
};

// In bytes; a stream must be larger than this before LoadFromStream shows the hourglass.
constexpr std::int64_t HourGlassStreamSize = 500000;

// A property that describes the loaded wave: readable, writes are ignored.
template <class V>
TPropInfo DisplayIntProp(std::string Name, V (TMMWave::*Getter)() const) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkInteger;
    // The cast is unchecked, so the property may only be read on a TMMWave or a descendant.
    p.Get = [Getter](const TObject& o) {
        return TPropValue(static_cast<std::int64_t>((static_cast<const TMMWave&>(o).*Getter)()));
    };
    p.Set = [](TObject&, const TPropValue&) {};
    return p;
}

}  // namespace

// ---- class information ----------------------------------------------------------

const TClassInfo& TMMWave::StaticClass() {
    static const TClassInfo info = [] {
        TClassInfo c{"TMMWave", &TMMObject::StaticClass(), {}, {}};
        c.Props.push_back(EnumProp("TimeFormat", "TMMTimeFormats", {"tfMillisecond", "tfByte", "tfSample"},
                                   &TMMWave::GetTimeFormat, &TMMWave::SetTimeFormat));
        c.Props.push_back(BooleanProp("FileMustExist", &TMMWave::GetFileMustExist, &TMMWave::SetFileMustExist));
        c.Props.push_back(StringProp("FileName", &TMMWave::GetFileName, &TMMWave::SetFileName));
        c.Props.push_back(DisplayIntProp("BitLength", &TMMWave::GetBitLength));
        TPropInfo mode =
            EnumProp<TMMWave, TMMMode>("Mode", "TMMMode", {"mMono", "mStereo"}, &TMMWave::GetMode, nullptr);
        // EnumProp was given no setter above. The empty one installed here makes an assignment a
        // no-op, as for the DisplayIntProp properties; FormatString gets the same treatment below.
        mode.Set = [](TObject&, const TPropValue&) {};
        c.Props.push_back(std::move(mode));
        c.Props.push_back(DisplayIntProp("FormatTag", &TMMWave::GetFormatTag));
        TPropInfo fs = StringProp<TMMWave>("FormatString", &TMMWave::GetFormatString, nullptr);
        fs.Set = [](TObject&, const TPropValue&) {};
        c.Props.push_back(std::move(fs));
        c.Props.push_back(DisplayIntProp("SampleRate", &TMMWave::GetSampleRate));
        c.Props.push_back(DisplayIntProp("FileSize", &TMMWave::GetFileSize));
        c.Props.push_back(DisplayIntProp("DataSize", &TMMWave::GetDataSize));
        c.Props.push_back(IntegerProp("IOBufferSize", &TMMWave::GetIOBufferSize, &TMMWave::SetIOBufferSize));
        return c;
    }();
    return info;
}

// ---- construction -----------------------------------------------------------------

TMMWave::TMMWave() : FPlayList(std::make_unique<TMMCutList>()), FObservers(std::make_unique<TMMObservable>()) {}

// Runs while the play list still exists, which it needs: closing a file that is being written
// rebuilds that list.
TMMWave::~TMMWave() { ClearWave(); }

// A non-null FMemoryImage is the mode switch of the class: from here on SetFileName loads the
// file's contents into memory, and the methods that create or write wave data raise
// msgWaveMemoryWrite. Calling it again keeps the image already held.
void TMMWave::MakeMemoryWave() {
    if (FMemoryImage) return;
    ClearWave();
    FMemoryImage = std::make_unique<TMemoryStream>();
}

// ---- observers and notification -------------------------------------------------

void TMMWave::AddObserver(TMMObserver* Observer) { FObservers->AddObserver(Observer); }
void TMMWave::RemoveObserver(TMMObserver* Observer) { FObservers->RemoveObserver(Observer); }

// While Assign runs, a change is only noted, and Assign sends a single notification at its end.
// Otherwise the inherited notification goes first, then the observers.
void TMMWave::Changed() {
    if (FAssigning) {
        FChangedWhileAssigning = true;
        return;
    }
    FChangedWhileAssigning = false;
    TMMObject::Changed();
    FObservers->NotifyObservers(this);
}

void TMMWave::DoProgress(std::int32_t CurByte, std::int32_t NumBytes, bool& Cancel) {
    if (OnProgress) OnProgress(this, CurByte, NumBytes, Cancel);
}

// ---- format arithmetic ------------------------------------------------------------

WAVEFORMATEX* TMMWave::PWaveFormat() const { return FIOBlock ? &FIOBlock->Format : nullptr; }

// Gives 0 while no format is loaded, as BytesToSamples and the time format conversions do.
std::int64_t TMMWave::SamplesToBytes(std::int64_t Samples) const {
    const WAVEFORMATEX* f = PWaveFormat();
    return f ? WaveSamplesToBytesLong(f, Samples) : 0;
}

std::int64_t TMMWave::BytesToSamples(std::int64_t Bytes) const {
    const WAVEFORMATEX* f = PWaveFormat();
    return f ? WaveBytesToSamplesLong(f, Bytes) : 0;
}

// File and play samples have the same numbering here, but the play list, seek and read code still
// converts at each crossing. Keep those calls in place when changing that code.
std::int64_t TMMWave::FileToPlaySample(std::int64_t Sample) const { return Sample; }
std::int64_t TMMWave::PlayToFileSample(std::int64_t Sample) const { return Sample; }

// Expresses a sample count in the unit chosen by FTimeFormat, limited to 32 bits. For 44100
// samples of 16-bit stereo PCM at 44100 Hz the result is 1000 in tfMillisecond, 176400 in tfByte
// and 44100 in tfSample.
std::int32_t TMMWave::SamplesToTimeFormat(std::int64_t Samples) const {
    const WAVEFORMATEX* f = PWaveFormat();
    if (!f) return 0;
    switch (FTimeFormat) {
        case tfMillisecond:
            return Saturate32(WaveSamplesToMsLong(f, Samples));
        case tfByte:
            return Saturate32(WaveSamplesToBytesLong(f, Samples));
        case tfSample:
            break;
    }
    return Saturate32(Samples);
}

std::int64_t TMMWave::TimeFormatToSamples(std::int32_t Value) const {
    const WAVEFORMATEX* f = PWaveFormat();
    if (!f) return 0;
    switch (FTimeFormat) {
        case tfMillisecond:
            return WaveMsToSamplesLong(f, Value);
        case tfByte:
            return WaveBytesToSamplesLong(f, Value);
        case tfSample:
            break;
    }
    return Value;
}

// Byte offset in the wave data at which a sample starts. Formats with a frame table look it up,
// others compute it. With 1000 samples of 16-bit mono PCM, sample 400 gives 800, and sample 1000
// or beyond gives the whole 2000 bytes; a negative result becomes 0.
std::int64_t TMMWave::DataBytesAt(std::int64_t Sample) const {
    if (!FIOBlock) return 0;
    if (Sample >= FIOBlock->DataSamples) return FIOBlock->DataBytes;
    const std::int64_t bytes =
        FIOBlock->FrameOffsets ? WaveIOSampleBytes(FIOBlock.get(), Sample) : SamplesToBytes(Sample);
    return std::clamp<std::int64_t>(bytes, 0, FIOBlock->DataBytes);
}

// ---- format queries -----------------------------------------------------------------

std::uint16_t TMMWave::GetBitLength() const {
    const WAVEFORMATEX* f = PWaveFormat();
    return f ? f->wBitsPerSample : 0;
}

// Exactly two channels count as stereo; every other channel count, and a wave without a format,
// reports mMono.
TMMMode TMMWave::GetMode() const {
    const WAVEFORMATEX* f = PWaveFormat();
    return f && f->nChannels == 2 ? mStereo : mMono;
}

std::uint16_t TMMWave::GetFormatTag() const {
    const WAVEFORMATEX* f = PWaveFormat();
    return f ? f->wFormatTag : 0;
}

// Message 6 is the text returned while there is no format.
std::string TMMWave::GetFormatString() const {
    std::string name = LoadMessage(6);
    if (const WAVEFORMATEX* f = PWaveFormat()) WaveFormatTagName(f, name);
    return name;
}

// Unlike the other format queries, this one answers 11025 rather than 0 when no format is loaded.
std::int32_t TMMWave::GetSampleRate() const {
    const WAVEFORMATEX* f = PWaveFormat();
    return f ? static_cast<std::int32_t>(f->nSamplesPerSec) : 11025;
}

std::int32_t TMMWave::GetFileSize() const { return FIOBlock ? Saturate32(FIOBlock->FileSize) : 0; }

// Counted in units of the current time format, not necessarily bytes: one second at 44100 Hz gives
// 1000 in tfMillisecond.
std::int32_t TMMWave::GetDataSize() const { return FIOBlock ? SamplesToTimeFormat(FIOBlock->DataSamples) : 0; }

bool TMMWave::IsEmpty() const { return GetDataSize() == 0; }

// Returns -1 without a wave, which keeps that case apart from position 0.
std::int32_t TMMWave::GetPosition() const { return FIOBlock ? SamplesToTimeFormat(FPosition) : -1; }

// ---- property writers -------------------------------------------------------------------

void TMMWave::SetTimeFormat(TMMTimeFormats Value) {
    if (Value == FTimeFormat) return;
    FTimeFormat = Value;
    BuildPlayList();
}

void TMMWave::SetFileMustExist(bool Value) {
    // A memory wave keeps the flag it has; the request is dropped without an error.
    if (Value != FFileMustExist && !FMemoryImage) FFileMustExist = Value;
}

void TMMWave::SetIOBufferSize(std::int32_t Value) {
    if (Value == FIOBufferSize) return;
    // Values below MinIOBufferSize are raised to it. An open handle gets the new size at once;
    // otherwise OpenFile or CreateWaveFile applies it later.
    FIOBufferSize = Max(Value, MinIOBufferSize);
    if (FIOBlock && FIOBlock->Handle && WaveIOSetBuffer(FIOBlock.get(), FIOBufferSize) != 0)
        RaiseWaveError(msgWaveIOBuffer);
}

void TMMWave::SetCutList(TMMCutList* List) {
    // Only the pointer is kept, so the list must outlive its use here. Entries changed afterwards
    // take effect the next time BuildPlayList runs.
    FCutList = List;
    BuildPlayList();
}

// ---- loading and clearing ---------------------------------------------------------------

void TMMWave::StopSound() { StopPlatformSound(FMemoryImage ? SND_MEMORY : 0); }

// Brings the wave back to its empty state without notifying; callers send Changed themselves. The
// order matters: CloseFile needs the block, and it may rebuild the play list, so the block is
// dropped and the list cleared after it.
void TMMWave::ClearWave() {
    StopSound();
    CloseFile();
    FFileName.clear();
    FIOBlock.reset();
    FPlayList->Clear();
    FStartSample = 0;
    FEndSample = 0;
    FPosition = 0;
    FRemainingBytes = 0;
    FPlayBytes = 0;
    // The image is emptied but not released, so the object stays a memory wave. The block parsed
    // from that memory is already gone at this point.
    if (FMemoryImage) FMemoryImage->Clear();
}

void TMMWave::FreeWave() {
    // With no name, no block and no image data there is nothing to free, and no notification is
    // sent.
    if (FFileName.empty() && !FIOBlock && !(FMemoryImage && FMemoryImage->Size() > 0)) return;
    ClearWave();
    Changed();
}

// Installs a freshly parsed or made block after ClearWave; no notification.
void TMMWave::TakeBlock(PWaveIOBlock Block) {
    // Ownership passes to FIOBlock here; the raw pointer remains valid for the reads below.
    FIOBlock.reset(Block);
    FStartSample = Block->FirstSample;
    FEndSample = Block->LastSample;
    FPosition = Block->Position;
    FRemainingBytes = Block->BytesLeft;
}

// A readable wave file replaces the current wave. An empty name frees a file wave, and a missing
// file is accepted as a bare name when FFileMustExist is off, which is how a recording gets its
// target. Anything else raises, and the old wave survives because parsing comes before ClearWave.
void TMMWave::SetFileName(const std::string& AValue) {
    const std::string Value = ExpandFileName(AValue);

    if (FMemoryImage) {
        // An empty name leaves a memory wave as it is; only a file wave is freed by it.
        if (Value.empty()) return;
        TFileStream stream(Value, fmOpenRead | fmShareDenyNone);
        try {
            LoadFromStream(&stream);
        } catch (const EMMWaveError&) {
            // Replaces the general load error with a more exact one: an existing file that is not
            // a valid wave is reported as invalid, the rest as a read error.
            if (WaveIOFileExists(Value) && !WaveIOIsValidFile(Value, WIOF_FILE)) RaiseWaveError(msgWaveInvalidFile);
            RaiseWaveError(msgWaveReadError);
        }
        return;
    }

    // Same name and same size counts as the same wave, so nothing is parsed and nobody is
    // notified. A file that has grown or shrunk since it was parsed is loaded again.
    if (Value == FFileName && FileSizeOf(Value) == (FIOBlock ? FIOBlock->FileSize : 0)) return;
    // A stream is read once: its name again is the same wave.
    if (Value == FFileName && IsStream()) return;

    if (Value.empty()) {
        FreeWave();
        return;
    }

    const bool exists = WaveIOFileExists(Value);
    PWaveIOBlock parsed = nullptr;
    if (exists && WaveIOOpen(parsed, Value.c_str(), FOURCC_WAVE, WIOF_FILE) == 0 && parsed) {
        // Parsing has succeeded, so the old wave can go. The name is stored after this call
        // because ClearWave erases it.
        ClearWave();
        TakeBlock(parsed);
        FFileName = Value;
        BuildPlayList();
        Changed();
        return;
    }
    if (!exists && !FFileMustExist) {
        ClearWave();
        FFileName = Value;
        Changed();
        return;
    }
    if (exists && !WaveIOIsValidFile(Value, WIOF_FILE)) RaiseWaveError(msgWaveInvalidFile);
    RaiseWaveError(msgWaveReadError);
}

void TMMWave::SetFileNameFrom(const TMMWave& Parsed) {
    const TWaveIOBlock* src = Parsed.FIOBlock.get();
    PWaveIOBlock copy = nullptr;
    // Reuses another wave's parse result by copying its block, which saves reading the headers
    // again. Memory waves, a missing block or name, the same file already loaded, or a file whose
    // size changed since the parse all go the ordinary way through SetFileName. The copy is tried
    // last, so none is made when an earlier test already decided.
    if (FMemoryImage || Parsed.FMemoryImage || !src || Parsed.FFileName.empty() ||
        (Parsed.FFileName == FFileName && FIOBlock) || FileSizeOf(Parsed.FFileName) != src->FileSize ||
        WaveIOCopyBlock(copy, src) != WIOERR_NOERROR) {
        SetFileName(Parsed.FFileName);
        return;
    }
    ClearWave();
    TakeBlock(copy);
    FFileName = Parsed.FFileName;
    BuildPlayList();
    Changed();
}

// ---- play list ------------------------------------------------------------------------------

void TMMWave::BuildPlayList() {
    // Splits the range from FStartSample to FEndSample into the pieces left between the cuts,
    // which are walked in list order and therefore need to be sorted by start. With range 0 to
    // 1000 and cuts 200+100 and 500+100, the entries are 0+200, 300+200 and 600+400
    // (start+length).
    FPlayList->Clear();
    if (!FIOBlock) return;

    // An entry's bytes start with the block that holds its first sample, so
    // that an excerpt inside one block keeps that block.
    auto add = [this](std::int64_t Start, std::int64_t Length) {
        const std::int64_t startBytes = std::min(WaveIOBlockStart(FIOBlock.get(), Start), DataBytesAt(Start));
        // The byte length is measured from the block start, so it can cover more than the entry's
        // samples alone would take.
        FPlayList->AddCut(TCutEntry{Start, startBytes, Length, DataBytesAt(Start + Length) - startBytes, 0});
    };

    std::int64_t a = FileToPlaySample(FStartSample);
    const std::int64_t b = FileToPlaySample(FEndSample);
    const std::int32_t n = FCutList ? FCutList->GetCount() : 0;
    if (n == 0) {
        add(a, b - a);
        return;
    }

    // Cut ranges come from outside: their ends saturate instead of overflowing.
    auto cutStart = [this](std::int32_t i) -> std::int64_t { return FCutList->Get(i).Start; };
    auto cutEnd = [this](std::int32_t i) -> std::int64_t {
        const TCutEntry c = FCutList->Get(i);
        std::int64_t end;
        // A sum can only overflow when both operands have the same sign, so the sign of Length
        // tells which limit applies.
        if (__builtin_add_overflow(c.Start, c.Length, &end)) return c.Length > 0 ? INT64_MAX : INT64_MIN;
        return end;
    };

    // Cuts that end before the range starts play no part and are skipped.
    std::int32_t i = 0;
    while (i < n && a > cutEnd(i)) ++i;
    // A range that starts inside a cut begins at the end of that cut: start 250 with a cut from
    // 200 to 300 gives 300.
    if (i < n && a >= cutStart(i)) a = std::max(a, cutEnd(i));

    bool added = false;
    while (i <= n) {
        std::int64_t len;
        if (i < n && cutStart(i) < b) {
            len = cutStart(i) - a;
        } else {
            // No further cut starts before the end of the range, so the rest forms the last piece.
            // Setting i to n ends the loop after this pass.
            len = b - a;
            i = n;
        }
        // Cuts that touch or overlap leave no piece between them, and none is added.
        if (len > 0) {
            add(a, len);
            added = true;
        }
        if (i < n) a = cutEnd(i);
        ++i;
    }
    // When the cuts remove everything, one empty entry is still added, because SetPosition needs
    // an entry to seek to and raises if the list has none.
    if (!added) add(a, 0);
}

std::int64_t TMMWave::GetPlayLength() const {
    if (!FIOBlock) return 0;
    const std::int32_t count = FPlayList->GetCount();
    if (count == 0) return FileToPlaySample(FEndSample - FStartSample);
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i) sum += FPlayList->Get(i).Length;
    return sum;
}

std::int64_t TMMWave::GetPlayBytes() const {
    const std::int32_t count = FPlayList->GetCount();
    if (count == 0) return SamplesToBytes(GetPlayLength());
    // Adds up the entries' own byte counts instead of converting the play length, since an entry
    // may start earlier, at its block boundary. SetPosition and ReadData count down from this
    // total.
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i) sum += FPlayList->Get(i).LengthBytes;
    return sum;
}

std::int32_t TMMWave::GetPlayTime() const { return SamplesToTimeFormat(GetPlayLength()); }

// ---- reading ------------------------------------------------------------------------------------

void TMMWave::PositionReset(bool /*Seeking*/) {}

// Reopens the block for reading. The buffer is set after the reopen, the play list is rebuilt
// before it is positioned on, and FOpened must be true before SetPosition, which otherwise only
// stores the value without seeking.
void TMMWave::OpenFile() {
    if (!FIOBlock) return;
    // A file being written is finished before it is read.
    if (FIOBlock->Handle && FIOBlock->Flags == 0 && !FOpened) CloseFile();
    if (WaveIOReopen(FIOBlock.get()) != 0) RaiseWaveError(msgWaveOpenError);
    if (WaveIOSetBuffer(FIOBlock.get(), FIOBufferSize) != 0) RaiseWaveError(msgWaveIOBuffer);
    BuildPlayList();
    PositionReset(false);
    FOpened = true;
    SetPosition(GetPosition());
}

void TMMWave::CloseFile() {
    if (FIOBlock) {
        // Taken before WaveIOClose, because the test depends on the handle that is about to be
        // closed.
        const bool writing = FIOBlock->Handle && FIOBlock->Flags == 0;
        WaveIOClose(FIOBlock.get());
        // A finished recording is a loaded wave: its range covers what was written.
        if (writing) {
            FStartSample = FIOBlock->FirstSample;
            FEndSample = FIOBlock->LastSample;
            BuildPlayList();
        }
    }
    FOpened = false;
    // Closing also rewinds. A position set while the wave is closed is kept and used by the next
    // OpenFile.
    FPosition = 0;
    FRemainingBytes = 0;
}

// Converts the value from the current time format and, on an open wave, finds the play list entry
// holding it, seeks there and sets the counters that ReadData runs on. On a closed wave only
// FPosition changes.
void TMMWave::SetPosition(std::int32_t Value) {
    if (!FIOBlock) return;
    FPosition = TimeFormatToSamples(Value);
    if (!FOpened) return;

    const std::int64_t length = GetPlayLength();
    // Positions before the start or past the end are moved to the nearest end of the play list.
    const std::int64_t p = std::clamp<std::int64_t>(FileToPlaySample(FPosition), 0, length);
    FPlayBytes = GetPlayBytes();
    FPlayIndex = -1;
    FEntryBytesLeft = -1;
    PositionReset(true);

    std::int64_t sum = 0;
    std::int64_t bytesBefore = 0;
    const std::int32_t count = FPlayList->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const TCutEntry e = FPlayList->Get(i);
        sum += e.Length;
        // A position exactly on the border of two entries belongs to the end of the earlier one;
        // ReadData then steps to the next entry by itself.
        if (sum < p) {
            bytesBefore += e.LengthBytes;
            continue;
        }
        // With entries 0+200, 300+200 and 600+400, play position 250 stops at the second entry
        // with sum 400, giving 300 + 200 - (400 - 250) = 350: 50 samples into that entry.
        const std::int64_t target = e.Start + e.Length - (sum - p);
        const std::int64_t fileSample = PlayToFileSample(target);
        // A failed seek is repeated once before it is reported.
        if (WaveIOSeek(FIOBlock.get(), fileSample) != 0 && WaveIOSeek(FIOBlock.get(), fileSample) != 0)
            RaiseWaveError(msgWaveSeekError);
        if (p >= length) {
            // At the end: nothing remains, whatever block the file stands on.
            FRemainingBytes = 0;
            FEntryBytesLeft = 0;
            FPosition = PlayToFileSample(length);
        } else {
            // The block layer moved to the start of a whole block: count from there.
            const std::int64_t seekBytes = DataBytesAt(FIOBlock->LastSample) - FIOBlock->BytesLeft;
            // Keeps the byte position inside the entry, so that the bytes left in it are neither
            // negative nor more than it holds.
            const std::int64_t at = std::clamp<std::int64_t>(seekBytes, e.StartBytes, e.StartBytes + e.LengthBytes);
            FEntryBytesLeft = e.StartBytes + e.LengthBytes - at;
            // Continuing the example in 16-bit mono PCM: the entries hold 400, 400 and 800 bytes,
            // 1600 in all. Sample 350 is byte 700 and the entry starts at 600, so 300 bytes are
            // left in the entry and 1600 - 400 - 100 = 1100 overall, which makes FPosition 250
            // again.
            FRemainingBytes = FPlayBytes - bytesBefore - (at - e.StartBytes);
            FPosition = PlayToFileSample(BytesToSamples(FPlayBytes - FRemainingBytes));
        }
        FPlayIndex = i;
        return;
    }
    // The last sum equals the play length, which p does not exceed, so a list with entries has
    // returned by now; an empty list ends here.
    RaiseWaveError(msgWaveSeekError);
}

std::int32_t TMMWave::ReadDataBytes(void* Buffer, std::int32_t Count) {
    return WaveIORead(FIOBlock.get(), Buffer, Count);
}

// Fills the buffer across entry borders, so cuts leave no gap. Returns the bytes read, -1 when
// there is no wave or nothing remains, and 0 when the buffer has no room. If a file yields nothing
// although bytes were still expected, it returns 1 with a single zero byte, and the next call
// gives -1.
std::int32_t TMMWave::ReadData(void* Buffer, std::int32_t Count) {
    if (!FIOBlock || FRemainingBytes <= 0) return -1;
    // No room for even the closing byte: nothing is read and nothing ends.
    if (Count <= 0 || !Buffer) return 0;
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t want = std::min<std::int64_t>(Count, FRemainingBytes);
    std::int32_t done = 0;
    while (want > 0) {
        if (FEntryBytesLeft > 0) {
            const auto chunk = static_cast<std::int32_t>(std::min(want, FEntryBytesLeft));
            const std::int32_t n = ReadDataBytes(out + done, chunk);
            if (n <= 0) break;
            want -= n;
            done += n;
            FEntryBytesLeft -= n;
            // A stream gives what has arrived; the load goes on with that.
            if (FIOBlock->Stream) break;
        } else if (FPlayIndex < FPlayList->GetCount() - 1) {
            // The current entry is used up, so reading goes on at the start of the next. A
            // 600-byte request over two entries of 400 bytes takes 400, seeks past the cut and
            // takes 200 more.
            ++FPlayIndex;
            const TCutEntry e = FPlayList->Get(FPlayIndex);
            FEntryBytesLeft = e.LengthBytes;
            WaveIOSeek(FIOBlock.get(), PlayToFileSample(e.Start));
        } else {
            FRemainingBytes = 0;
            break;
        }
    }
    // The file holds less than it declared: it shrank, or a read failed.
    if (FIOBlock->ReadFailed) {
        // The counters are cleared before raising, so a later call returns -1 instead of trying
        // the failed read again.
        FRemainingBytes = 0;
        FEntryBytesLeft = 0;
        RaiseWaveError(FIOBlock->StreamEnded ? msgWaveStreamEnded : msgWaveReadError);
    }
    // The end of a stream whose data had no size is the end of the play list.
    if (FIOBlock->StreamEnded) {
        // Set to the bytes just read so that the subtraction below leaves exactly 0.
        FRemainingBytes = done;
        FEntryBytesLeft = 0;
    }
    if (done > 0) {
        FRemainingBytes -= done;
        // The position is derived from the bytes consumed out of the play total, the same way
        // SetPosition computes it.
        FPosition = PlayToFileSample(BytesToSamples(FPlayBytes - FRemainingBytes));
        return done;
    }
    if (FIOBlock->Stream) {
        // A stream that delivered nothing is treated as ended.
        FRemainingBytes = 0;
        FEntryBytesLeft = 0;
        return -1;
    }
    out[0] = 0;
    FRemainingBytes = 0;
    FEntryBytesLeft = 0;
    FPosition = GetPlayLength();
    return 1;
}

// ---- writing ------------------------------------------------------------------------------------

PWaveIOBlock TMMWave::DetachIOBlock() {
    if (!FIOBlock) return nullptr;
    FOpened = false;
    // Released before ClearWave, which would otherwise close and destroy the block. The caller
    // owns it from here.
    PWaveIOBlock block = FIOBlock.release();
    ClearWave();
    Changed();
    return block;
}

void TMMWave::AttachIOBlock(PWaveIOBlock Block) {
    // Attaching the block already held must do nothing: going on would give it two owners and free
    // it in ClearWave.
    if (Block == FIOBlock.get()) return;
    // Ownership is taken at once, so the block is freed even when the next line raises for a
    // memory wave.
    TWaveIOBlockPtr owned(Block);
    if (FMemoryImage) RaiseWaveError(msgWaveMemoryWrite);
    if (!Block) return;
    ClearWave();
    TakeBlock(owned.release());
    BuildPlayList();
    Changed();
}

void TMMWave::SetFormat(const WAVEFORMATEX* Format) {
    // Gives the object an empty block that has a format but no file name. A null format, or a
    // block that cannot be created, leaves the current wave in place.
    if (!Format) return;
    PWaveIOBlock block = nullptr;
    if (WaveIOCreateBlock(block, Format) == 0 && block) AttachIOBlock(block);
}

// Starts a recording: an existing file of that name is deleted, a new one is created, and its
// block replaces the current wave. Any failure on the way raises msgWaveCreateError.
void TMMWave::CreateWaveFile(const std::string& FileName, const WAVEFORMATEX* Format) {
    if (FMemoryImage) RaiseWaveError(msgWaveMemoryWrite);
    if (!Format || FileName.empty()) return;
    const std::string path = ExpandFileName(FileName);
    PWaveIOBlock raw = nullptr;
    if (WaveIOFileNameValid(path)) {
        if (WaveIOFileExists(path)) WaveIODeleteFile(path);
        // The size limit is put on the block before the file is created and written.
        if (WaveIOCreateBlock(raw, Format) == 0 && raw) raw->MaxFileSize = FMaxFileSize;
        if (raw && WaveIOCreateFile(raw, path.c_str()) == 0) {
            AttachIOBlock(raw);
            // Has to follow AttachIOBlock, which clears the name through ClearWave.
            FFileName = path;
            if (WaveIOSetBuffer(FIOBlock.get(), FIOBufferSize) != 0) RaiseWaveError(msgWaveIOBuffer);
            return;
        }
    }
    // Frees a block whose file could not be created; raw is still null if the name was invalid.
    TWaveIOBlockPtr discard(raw);
    RaiseWaveError(msgWaveCreateError);
}

void TMMWave::SetMaxFileSize(std::int64_t Value) {
    FMaxFileSize = std::clamp<std::int64_t>(Value, 0, WaveIOMaxFileSize);
    // A block being written gets the new limit at once; otherwise CreateWaveFile applies it to the
    // next file.
    if (FIOBlock && FIOBlock->Flags == 0) FIOBlock->MaxFileSize = FMaxFileSize;
}

bool TMMWave::RecordLimitReached() const { return FIOBlock && FIOBlock->LimitReached; }

std::int32_t TMMWave::WriteData(const void* Buffer, std::int32_t Count) {
    if (FMemoryImage) RaiseWaveError(msgWaveMemoryWrite);
    if (!FIOBlock) return -1;
    return WaveIOWrite(FIOBlock.get(), Buffer, Count);
}

// ---- memory images --------------------------------------------------------------------------------

void TMMWave::LoadFromStream(TStream* Stream) {
    // Does nothing unless MakeMemoryWave was called before.
    if (!FMemoryImage || !Stream) return;
    TCursorScope cursor;
    if (Stream->Size() > HourGlassStreamSize) TCursorScope::Set(crHourGlass);

    // The data is copied and parsed in a separate image, so a stream that cannot be read leaves
    // the current wave untouched.
    auto image = std::make_unique<TMemoryStream>();
    image->LoadFromStream(*Stream);
    PWaveIOBlock parsed = nullptr;
    int rc;
    try {
        const std::int64_t size = image->Size();
        // The size is passed on as a 32-bit number, so larger images are refused instead of being
        // cut short.
        rc = size > std::numeric_limits<std::int32_t>::max()
                 ? WIOERR_FILEERROR
                 : WaveIOOpenMemory(parsed, image->Memory(), static_cast<std::int32_t>(size));
    } catch (...) {
        // An exception from opening the image is turned into an error code, so it reaches the
        // caller as the EMMWaveError that SetFileName catches.
        rc = WIOERR_FILEERROR;
    }
    TWaveIOBlockPtr block(parsed);
    if (rc != 0 || !block) RaiseWaveError(msgWaveReadError);

    ClearWave();
    // Moving the pointer leaves the stream object where it is, so the memory handed to
    // WaveIOOpenMemory stays valid for the block. The old block was dropped in ClearWave before
    // its image is replaced here.
    FMemoryImage = std::move(image);
    TakeBlock(block.release());
    FPosition = 0;
    BuildPlayList();
    Changed();
}

void TMMWave::SaveToStream(TStream* Stream) {
    // Only a memory wave with data is saved, and it is written as the unchanged image it was
    // loaded from.
    if (!FMemoryImage || !Stream || FMemoryImage->Size() <= 0) return;
    TCursorScope::Set(crHourGlass);
    try {
        Stream->WriteBuffer(FMemoryImage->Memory(), FMemoryImage->Size());
    } catch (...) {
        TCursorScope::Set(crDefault);
        throw;
    }
    TCursorScope::Set(crDefault);
}

void TMMWave::ReadDataProperty(TStream* Stream) { LoadFromStream(Stream); }
void TMMWave::WriteDataProperty(TStream* Stream) { SaveToStream(Stream); }

void TMMWave::DefineProperties(TFiler& Filer) {
    TMMObject::DefineProperties(Filer);
    // The data is stored with the component only for a memory wave that is not empty. On reading,
    // LoadFromStream ignores it unless the object is already a memory wave.
    Filer.DefineBinaryProperty(
        "Data", [this](TStream& S) { ReadDataProperty(&S); }, [this](TStream& S) { WriteDataProperty(&S); },
        FMemoryImage && !IsEmpty());
}

// ---- Assign ---------------------------------------------------------------------------------------------

void TMMWave::Assign(const TPersistent* Source) {
    // Assigning null frees the wave and also lets go of the cut list.
    if (!Source) {
        FreeWave();
        SetCutList(nullptr);
        return;
    }
    const auto* src = dynamic_cast<const TMMWave*>(Source);
    if (!src) {
        TMMObject::Assign(Source);
        return;
    }
    // Assigning a wave to itself would clear it before copying.
    if (src == this) return;

    ClearWave();
    SetFileMustExist(src->FFileMustExist);
    // From here to the end the loading methods and setters may each report a change; the flag
    // merges these into one notification.
    FAssigning = true;
    try {
        if (FMemoryImage) {
            // A memory wave takes a file wave by loading the file it names, and another memory
            // wave by copying its image.
            if (!src->FMemoryImage) {
                if (!src->FFileName.empty())
                    SetFileName(src->FFileName);
                else
                    Changed();
            } else if (!src->IsEmpty()) {
                LoadFromStream(src->FMemoryImage.get());
            }
        } else {
            // A file wave cannot take over a memory image, so that case is left to the inherited
            // Assign. A source with only a format passes on the format.
            if (src->FMemoryImage)
                TMMObject::Assign(Source);
            else if (!src->FFileName.empty())
                SetFileName(src->FFileName);
            else if (src->PWaveFormat())
                SetFormat(src->PWaveFormat());
            else
                Changed();
        }
        SetTimeFormat(src->FTimeFormat);
        // Copied after loading, because TakeBlock sets the range and position from the new block.
        // SetCutList comes last and rebuilds the play list from the copied range.
        FStartSample = src->FStartSample;
        FEndSample = src->FEndSample;
        FPosition = src->FPosition;
        SetIOBufferSize(src->FIOBufferSize);
        SetCutList(src->FCutList);
    } catch (...) {
        // Cleared before Changed is called, which would otherwise only note the change again.
        // Observers hear of what was already altered, then the error goes on to the caller.
        FAssigning = false;
        if (FChangedWhileAssigning) Changed();
        throw;
    }
    FAssigning = false;
    if (FChangedWhileAssigning) Changed();
}

// =====================================================================================================
// TMMCustomWaveFile
// =====================================================================================================

const TClassInfo& TMMCustomWaveFile::StaticClass() {
    static const TClassInfo info{"TMMCustomWaveFile", &TMMDSPComponent::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TMMWaveFile::StaticClass() {
    static const TClassInfo info = [] {
        TClassInfo c{"TMMWaveFile", &TMMCustomWaveFile::StaticClass(), {}, {}};
        c.Props.push_back(EventProp("OnOpen", &TMMCustomWaveFile::OnOpen));
        c.Props.push_back(EventProp("OnClose", &TMMCustomWaveFile::OnClose));
        c.Props.push_back(EventProp("OnChange", &TMMCustomWaveFile::OnChange));
        c.Props.push_back(EventProp("OnChanged", &TMMCustomWaveFile::OnChanged));
        c.Props.push_back(EventProp("OnLooping", &TMMCustomWaveFile::OnLooping));
        c.Props.push_back(ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput));
        c.Props.push_back(ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput));
        c.Props.push_back(BooleanProp("Enabled", &TMMCustomWaveFile::GetEnabled, &TMMCustomWaveFile::SetEnabled));
        c.Create = [](TComponent* Owner) -> TComponent* { return new TMMWaveFile(Owner); };
        return c;
    }();
    return info;
}

TMMCustomWaveFile::TMMCustomWaveFile(TComponent* AOwner)
    : TMMDSPComponent(AOwner), FObserver(std::make_unique<TMMObserver>()) {
    // The handler captures this object, and the wave holds a plain pointer to the observer. The
    // observer therefore has to exist before the wave is installed and outlive it, an order the
    // destructor keeps.
    FObserver->OnNotify = [this](TObject*, TObject*) { WaveChanged(); };
    SetWaveObject(std::make_unique<TMMWave>());
}

TMMCustomWaveFile::~TMMCustomWaveFile() {
    try {
        NotifyClose();
    } catch (...) {
        // A failing close (or OnClose handler) must not leave the destructor;
        // the wave object below still closes its file.
    }
    // Keeps the owner's handler from being called while the wave is torn down.
    if (FWave) FWave->OnChange = nullptr;
    SetWaveObject(nullptr);
    FObserver.reset();
}

void TMMCustomWaveFile::SetWaveObject(std::unique_ptr<TMMWave> NewWave) {
    if (FWave) {
        // Unregistered first, while the wave still exists.
        FWave->RemoveObserver(FObserver.get());
        FWave.reset();
    }
    FWave = std::move(NewWave);
    if (FWave) FWave->AddObserver(FObserver.get());
}

void TMMCustomWaveFile::SetWave(TMMWave* Value) {
    // The contents are copied; the component keeps its own wave object and the caller keeps Value.
    // Null empties the wave.
    if (Value != FWave.get()) FWave->Assign(Value);
}

void TMMCustomWaveFile::WaveChanged() {
    // OnChange is called before the new format goes through the chain, OnChanged after it, also
    // when a component rejects the format with an exception.
    if (OnChange) OnChange(this);
    try {
        // A wave without a format that need not exist, such as a recording target, leaves the
        // chain's format alone. With FileMustExist set, a null format is passed on.
        if (FWave->GetFileMustExist() || FWave->PWaveFormat()) SetWaveFormat(FWave->PWaveFormat());
    } catch (...) {
        if (OnChanged) OnChanged(this);
        throw;
    }
    if (OnChanged) OnChanged(this);
}

void TMMCustomWaveFile::SetWaveFormat(WAVEFORMATEX* Format) {
    TMMDSPComponent::SetWaveFormat(Format);
    const WAVEFORMATEX* f = GetWaveFormat();
    // Samples of 8-bit PCM are unsigned, so silence is 128; the other formats are filled with 0.
    FFillByte = f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8 ? 128 : 0;
}

void TMMCustomWaveFile::DoOpen() {
    if (OnOpen) OnOpen(this);
}

void TMMCustomWaveFile::DoClose() {
    if (OnClose) OnClose(this);
}

// Opens the chain first, then the file, once. With an input the named file is created for
// recording in the input's format; without one a non-empty wave is opened for playback.
void TMMCustomWaveFile::NotifyOpen() {
    TMMDSPComponent::NotifyOpen();
    if (FFileOpened) return;
    if (FInput) {
        SetWaveFormat(FInput->GetWaveFormat());
        if (GetWaveFormat() && !FWave->GetFileName().empty()) {
            FWave->CreateWaveFile(FWave->GetFileName(), GetWaveFormat());
            FFileOpened = true;
        }
    } else if (!FWave->IsEmpty()) {
        FWave->OpenFile();
        // Remembered so that each NotifyStart after a stop begins from here again.
        FStartPosition = FWave->GetPosition();
        FFileOpened = true;
    }
    if (FFileOpened && OnOpen) DSPSynchronize([this] { DoOpen(); });
}

void TMMCustomWaveFile::NotifyStart() {
    TMMDSPComponent::NotifyStart();
    if (FFileStarted || !FFileOpened) return;
    FFileStarted = true;
    if (!FInput) FWave->SetPosition(FStartPosition);
    FWave->PositionReset(false);
}

void TMMCustomWaveFile::NotifyStop() {
    // The file stays open, and a later start can go on with it.
    if (FFileOpened && FFileStarted) FFileStarted = false;
    TMMDSPComponent::NotifyStop();
}

void TMMCustomWaveFile::NotifyClose() {
    if (FFileOpened) {
        // Stopping first clears FFileStarted, so no buffer is recorded into a file that is
        // closing.
        NotifyStop();
        // A recording without data still gets a data chunk of one silent block.
        if (FInput && !FWave->GetFileName().empty() && GetWaveFormat() && FWave->GetDataSize() == 0) {
            const std::uint8_t silence[4] = {0, 0, 0, 0};
            FWave->WriteData(silence, sizeof silence);
        }
        FWave->CloseFile();
        // Cleared before OnClose is raised, so a second close, for instance from the handler or
        // the destructor, does not close the file again.
        FFileOpened = false;
        if (OnClose) DSPSynchronize([this] { DoClose(); });
    }
    TMMDSPComponent::NotifyClose();
}

// With an input, the buffer is filled further up the chain and recorded here. Without one it is
// filled from the wave, or with silence while stopped or disabled. MoreBuffers is set only when
// another buffer should follow.
void TMMCustomWaveFile::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    if (FInput) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        if (FFileStarted && FEnabled && !FWave->GetFileName().empty() && lpWaveHdr->dwBytesRecorded > 0)
            RecordBuffer(lpWaveHdr);
        return;
    }

    const bool empty = FWave->IsEmpty();
    if (!empty && FFileStarted && FEnabled) {
        const auto want = static_cast<std::int32_t>(
            std::min<DWORD>(lpWaveHdr->dwBufferLength, std::numeric_limits<std::int32_t>::max()));
        // ReadData's -1 for the end becomes 0 bytes, and MoreBuffers is then left as it was.
        const std::int32_t n = Max(FWave->ReadData(lpWaveHdr->lpData, want), 0);
        lpWaveHdr->dwBytesRecorded = static_cast<DWORD>(n);
        if (n == 0) return;
        if (FWave->BytesLeft() > 0) {
            MoreBuffers = true;
            return;
        }
        if (lpWaveHdr->Looping == 0) return;
        if (lpWaveHdr->LoopCount > 0) --lpWaveHdr->LoopsLeft;
        // A LoopCount of 0 repeats without end. Otherwise, with LoopsLeft at 2, the end of the
        // wave is reached with 1 and then 0, both of which rewind, and the third time with -1,
        // which stops: two repeats after the first pass.
        if (lpWaveHdr->LoopCount != 0 && lpWaveHdr->LoopsLeft < 0) return;
        // Rewinds to the start of the play list, not to FStartPosition.
        FWave->SetPosition(0);
        if (OnLooping) OnLooping(this);
        MoreBuffers = true;
        lpWaveHdr->LoopPoint = -1;
    } else if (!empty) {
        // The buffer counts as full, so the chain keeps running in silence until playback is
        // started or enabled.
        FillBytes(lpWaveHdr->lpData, lpWaveHdr->dwBufferLength, static_cast<std::uint8_t>(FFillByte));
        lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwBufferLength;
        MoreBuffers = true;
    } else {
        lpWaveHdr->dwBytesRecorded = 0;
    }
}

// Records the buffer before handing it on, so the file gets the data as it arrived here.
void TMMCustomWaveFile::BufferReady(PWaveHdr lpWaveHdr) {
    if (FFileStarted && FEnabled && FInput && !FWave->GetFileName().empty() && lpWaveHdr->dwBytesRecorded > 0)
        RecordBuffer(lpWaveHdr);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMCustomWaveFile::RecordBuffer(PWaveHdr lpWaveHdr) {
    const std::int64_t bytes = lpWaveHdr->dwBytesRecorded;
    // Asks for room for this buffer, one IO buffer and 10240 bytes more: with an IO buffer of
    // 32768 and 8192 recorded bytes, 51200 must be free.
    const std::int64_t needed = static_cast<std::int64_t>(FWave->GetIOBufferSize()) + bytes + 10240;
    const auto count =
        static_cast<std::int32_t>(std::min<std::int64_t>(bytes, std::numeric_limits<std::int32_t>::max()));
    if (!HasDiskSpace(FWave->GetFileName(), needed)) {
        // Too little space ends the recording without raising; closing finishes the file with what
        // was written so far.
        NotifyClose();
        return;
    }
    const std::int32_t written = FWave->WriteData(lpWaveHdr->lpData, count);
    if (FWave->RecordLimitReached()) {
        // The file ends at the last whole block that fit; it is finished
        // before the limit is reported.
        NotifyClose();
        RaiseWaveError(msgWaveSizeLimit);
    }
    // A write that stores nothing or fails also ends the recording.
    if (written <= 0) NotifyClose();
}
