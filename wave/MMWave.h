// The wave object (TMMWave) and the wave file source component
// (TMMCustomWaveFile, TMMWaveFile).
//
// TMMWave stands for one RIFF/WAVE file (or a memory image of one): its
// format, the length of its sample data, the read range with an optional cut
// list turned into a play list, the read position, and the buffered reading
// of sample bytes in play-list order. Positions and lengths seen from outside
// are in TimeFormat units; inside, the wave counts samples (sample frames)
// and bytes in 64 bits, so data beyond 2 GiB play and seek exactly. The
// 32-bit properties seen from outside (GetPosition, GetDataSize,
// GetFileSize, GetPlayTime, TimeFormat values) saturate at INT32_MAX.
// The wave parses the file when FileName is set; the file itself is open
// only between OpenFile and CloseFile. Failures are raised as EMMWaveError
// with a numbered text (LoadMessage).
//
// TMMWaveFile makes a wave a node of the processing chain. Without an Input
// it is a source: it announces the wave's format downstream, opens the file
// when the chain opens and fills each buffer the sink pulls (BufferLoad),
// looping when the sink asks. With an Input it records: it creates the wave's
// file when the chain opens and appends every buffer that passes through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "chain/MMDSPObj.h"
#include "chain/MMObj.h"
#include "chain/MMObsrv.h"
#include "platform/framework/Classes.h"
#include "platform/framework/SysUtils.h"
#include "platform/mmsys/MMSystem.h"
#include "wave/MMCutLst.h"
#include "wave/MMWaveIO.h"

class TStream;
class TMemoryStream;

class EMMWaveError : public Exception {
public:
    using Exception::Exception;
};

// Channel mode reported for a wave: mStereo for two channels, else mMono.
enum TMMMode : std::uint8_t { mMono = 0, mStereo = 1 };

using TMMWaveProgress = std::function<void(TObject* Sender, std::int32_t CurByte, std::int32_t NumBytes, bool& Cancel)>;

// Message numbers (LoadMessage) raised by the wave.
constexpr int msgWaveReadError = 130;    // "Error reading wave file"
constexpr int msgWaveMemoryWrite = 131;  // "Can't write to MemoryWave"
constexpr int msgWaveInvalidFile = 133;  // "Invalid wave file..."
constexpr int msgWaveIOBuffer = 137;     // "Unable to setup file IO buffer"
constexpr int msgWaveOpenError = 138;    // "Unable to open wave file"
constexpr int msgWaveCreateError = 139;  // "Unable to create wave file"
constexpr int msgWaveSeekError = 147;    // "Error seeking file position"
constexpr int msgWaveSizeLimit = 148;    // "Wave file size limit reached"
constexpr int msgWaveStreamEnded = 149;  // "The stream ended before the end of its data"

constexpr std::int32_t DefaultIOBufferSize = 32768;
constexpr std::int32_t MinIOBufferSize = 8192;

// States: Empty (no IOBlock) -> Loaded (parsed, no handle) -> Reading
// (OpenFile .. CloseFile) ; CreateWaveFile -> Writing (WriteData appends,
// CloseFile finishes the file and leaves it Loaded). Each change of name or
// block notifies OnChange and the observers; moving between Loaded and
// Reading, seeking and reading do not.
//
// Threads: no lock. ReadData, BytesLeft and the SetPosition of a loop wrap
// run on the thread that serves the sink's buffers; everything else on the
// main thread.
class TMMWave : public TMMObject {
    BRISKO_CLASS_INFO
public:
    TMMWave();
    ~TMMWave() override;
    TMMWave(const TMMWave&) = delete;
    TMMWave& operator=(const TMMWave&) = delete;

    // Source null: FreeWave and no cut list. Another TMMWave: copies its
    // file (or format, or memory image), settings, range, position and cut
    // list (shared, not copied), with one change notification at the end.
    // Any other class raises EConvertError.
    void Assign(const TPersistent* Source) override;
    // Declares the raw-bytes property "Data" (the memory image), stored only
    // for a memory wave that is not empty.
    void DefineProperties(TFiler& Filer) override;
    void Changed() override;

    // ---- overridable operations --------------------------------------------
    // Raw read at the block's current file position (WaveIORead).
    virtual std::int32_t ReadDataBytes(void* Buffer, std::int32_t Count);
    // The format inside the IO block, or null.
    virtual WAVEFORMATEX* PWaveFormat() const;
    // Seeks to Value (TimeFormat units). While not opened only the position
    // is stored; OpenFile seeks to it. EMMWaveError 147 when the seek fails.
    // While opened the wave moves to the start of the block holding Value
    // (limited to 0 .. the play length) and GetPosition reports where it
    // stands, not the value asked for.
    virtual void SetPosition(std::int32_t Value);
    // Format arithmetic of the wave's format; 0 without a format.
    virtual std::int64_t SamplesToBytes(std::int64_t Samples) const;
    virtual std::int64_t BytesToSamples(std::int64_t Bytes) const;
    // Extension points between file and play-list sample numbers (identity here).
    virtual std::int64_t FileToPlaySample(std::int64_t Sample) const;
    virtual std::int64_t PlayToFileSample(std::int64_t Sample) const;
    // Samples to TimeFormat units (saturating) and back.
    virtual std::int32_t SamplesToTimeFormat(std::int64_t Samples) const;
    virtual std::int64_t TimeFormatToSamples(std::int32_t Value) const;
    // Uses List (not owned; it must outlive its use here, or be replaced
    // first) as the cut list and rebuilds the play list.
    virtual void SetCutList(TMMCutList* List);
    // Parses the named file (expanded to a full path). A file wave keeps its
    // state when the name and the file's size are unchanged; an empty name
    // frees the wave. Raises EMMWaveError 133 for an existing file that is
    // not a wave, 130 otherwise (a missing file while FileMustExist); a
    // failed call leaves the wave as it was.
    virtual void SetFileName(const std::string& Value);
    // SetFileName(Parsed's file name), but a file unchanged since Parsed
    // parsed it is taken from Parsed's block instead of being parsed again.
    void SetFileNameFrom(const TMMWave& Parsed);
    virtual void ReadDataProperty(TStream* Stream);
    virtual void WriteDataProperty(TStream* Stream);
    // Hook: False after the file was opened and when the source starts,
    // True before a seek. Does nothing here.
    virtual void PositionReset(bool Seeking);
    // Memory waves only (a file wave ignores the calls): parses the whole of
    // Stream as the new image (EMMWaveError 130 when it is no wave), or
    // writes the image to Stream.
    virtual void LoadFromStream(TStream* Stream);
    virtual void SaveToStream(TStream* Stream);
    // Opens the file for reading and seeks to the stored position; nothing
    // without an IO block. A file being written is finished first. EMMWaveError
    // 138 (cannot open), 137 (buffer).
    virtual void OpenFile();
    // Closes the file (finishing one being written); the position becomes 0.
    virtual void CloseFile();
    // Raises OnProgress when it is assigned.
    virtual void DoProgress(std::int32_t CurByte, std::int32_t NumBytes, bool& Cancel);

    // ---- interface ----------------------------------------------------------
    void AddObserver(TMMObserver* Observer);
    void RemoveObserver(TMMObserver* Observer);
    // GetDataSize() == 0 (also without a file).
    bool IsEmpty() const;
    // Current position in TimeFormat units; -1 without an IO block.
    std::int32_t GetPosition() const;
    // Length of the whole data chunk in TimeFormat units, regardless of range
    // and cuts; 0 without a block.
    std::int32_t GetDataSize() const;
    // Bytes of the play list still to be delivered.
    std::int64_t BytesLeft() const { return FRemainingBytes; }
    // Reads up to Count bytes in play-list order, skipping the cuts: the
    // bytes read; -1 once nothing remains. When the file holds less than it
    // declared (it shrank while open, or a read failed) EMMWaveError 130
    // "Error reading wave file". A compressed wave may end with a partial
    // block: the read that reaches the end carries it whole, so reads of
    // whole blocks give whole blocks and, last, the partial one at the end.
    std::int32_t ReadData(void* Buffer, std::int32_t Count);
    // Appends to a file being written: bytes written, -1 without a block.
    // Fewer bytes than Count (possibly 0) when the file reached its size
    // limit (RecordLimitReached). EMMWaveError 131 for a memory wave.
    std::int32_t WriteData(const void* Buffer, std::int32_t Count);
    // The size a file made by CreateWaveFile may reach, closing chunks
    // included: WaveIOMaxFileSize (the 'RIFF' size must fit 32 bits) unless
    // lowered; at most that.
    std::int64_t GetMaxFileSize() const { return FMaxFileSize; }
    void SetMaxFileSize(std::int64_t Value);
    // A write to the file being made was cut short at the size limit.
    bool RecordLimitReached() const;
    // Creates FileName (replacing an existing file) for writing Format and
    // makes it the wave. Nothing without Format or FileName. EMMWaveError 131
    // (memory wave), 139 (cannot create), 137 (buffer).
    void CreateWaveFile(const std::string& FileName, const WAVEFORMATEX* Format);
    // Makes the wave an empty wave of Format without a file.
    void SetFormat(const WAVEFORMATEX* Format);
    // Makes Block (taken over in every case, freed when refused) the wave's
    // block. EMMWaveError 131 for a memory wave.
    void AttachIOBlock(PWaveIOBlock Block);
    // Drops everything loaded and notifies a change (nothing when empty).
    void FreeWave();
    // Hands the IO block over to the caller (for another wave's
    // AttachIOBlock: a stream, which cannot be parsed twice, moves with its
    // open handle) and leaves this wave empty, notifying a change. Null
    // without a block.
    PWaveIOBlock DetachIOBlock();
    // The wave reads a stream (a pipe, FIFO, socket or character device):
    // forward only. A seek ahead reads and drops the data passed over; a seek
    // back behind what the stream still holds raises 147 "Error seeking file
    // position"; once closed it cannot be opened again (138 "Unable to open
    // wave file"). Its length is not known until it ends (GetDataSize
    // saturates) unless its header gave one; setting its name again does
    // nothing. A stream that ends before the data its header declared raises
    // 149 "The stream ended before the end of its data" from ReadData.
    bool IsStream() const { return FIOBlock && FIOBlock->Stream; }
    // Length of the play list in samples, bytes and TimeFormat units.
    // The bytes are the data the play list covers (a partial last block included).
    std::int64_t GetPlayLength() const;
    std::int64_t GetPlayBytes() const;
    std::int32_t GetPlayTime() const;

    // ---- properties -----------------------------------------------------------
    TMMWaveProgress OnProgress;

    TMMTimeFormats GetTimeFormat() const { return FTimeFormat; }
    // Rebuilds the play list; no change notification.
    void SetTimeFormat(TMMTimeFormats Value);
    bool GetFileMustExist() const { return FFileMustExist; }
    // Ignored for a memory wave.
    void SetFileMustExist(bool Value);
    std::string GetFileName() const { return FFileName; }
    std::uint16_t GetBitLength() const;
    TMMMode GetMode() const;
    std::uint16_t GetFormatTag() const;
    std::string GetFormatString() const;
    std::int32_t GetSampleRate() const;
    std::int32_t GetFileSize() const;
    std::int32_t GetIOBufferSize() const { return FIOBufferSize; }
    // At least MinIOBufferSize; applied at once to an open file
    // (EMMWaveError 137 when that fails).
    void SetIOBufferSize(std::int32_t Value);

    // The file's header sizes were never finished (TWaveIOBlock::SizesUnfinished):
    // its data were taken to the end of the file.
    bool GetSizesUnfinished() const { return FIOBlock && FIOBlock->SizesUnfinished; }
    bool IsMemoryWave() const { return FMemoryImage != nullptr; }
    TMemoryStream* GetMemoryImage() const { return FMemoryImage.get(); }
    PWaveIOBlock GetIOBlock() const { return FIOBlock.get(); }
    TMMCutList* GetCutList() const { return FCutList; }
    const TMMCutList& GetPlayList() const { return *FPlayList; }
    bool GetOpened() const { return FOpened; }
    std::int64_t GetStartSample() const { return FStartSample; }
    std::int64_t GetEndSample() const { return FEndSample; }
    // The position in samples along the play list.
    std::int64_t GetPositionSamples() const { return FPosition; }
    std::int32_t GetPlayIndex() const { return FPlayIndex; }
    std::int64_t GetEntryBytesLeft() const { return FEntryBytesLeft; }

protected:
    // Makes this an empty memory wave, for descendants that keep their wave
    // in memory (no FileName; SetFileName loads the named file's bytes).
    void MakeMemoryWave();

private:
    void ClearWave();
    void BuildPlayList();
    void StopSound();
    void TakeBlock(PWaveIOBlock Block);
    // Byte offset in the data of file sample Sample: whole blocks, the whole
    // data (a partial last block included) from the last sample on.
    std::int64_t DataBytesAt(std::int64_t Sample) const;

    std::unique_ptr<TMemoryStream> FMemoryImage;
    TWaveIOBlockPtr FIOBlock;
    std::string FFileName;
    bool FFileMustExist = true;
    std::int32_t FIOBufferSize = DefaultIOBufferSize;
    TMMTimeFormats FTimeFormat = tfSample;
    std::int64_t FStartSample = 0;
    std::int64_t FEndSample = 0;
    std::int64_t FPosition = 0;
    std::int64_t FRemainingBytes = 0;
    std::int64_t FPlayBytes = 0;
    TMMCutList* FCutList = nullptr;  // not owned
    std::unique_ptr<TMMCutList> FPlayList;
    std::int32_t FPlayIndex = -1;
    std::int64_t FEntryBytesLeft = -1;
    std::int64_t FMaxFileSize = WaveIOMaxFileSize;
    bool FOpened = false;
    bool FAssigning = false;
    bool FChangedWhileAssigning = false;
    std::unique_ptr<TMMObservable> FObservers;
};

// The wave file source (no Input) or recorder (with an Input).
//
// Source: BufferLoad delivers the wave's data while the chain is started and
// Enabled, else a full buffer of silence (FillByte: 128 for 8-bit PCM, 0
// otherwise); an empty wave delivers nothing. MoreBuffers stays false with
// the last data unless the sink asks for looping (Looping, LoopCount,
// LoopsLeft in the header): then the source wraps to the start, raises
// OnLooping and sets LoopPoint. Each start seeks to StartPosition, the
// position taken when the file was opened. The data end where the 'data'
// chunk says (never its pad byte); a compressed wave may end with a partial
// block, which a sink asking for whole blocks (as RealBufferSize is) gets
// whole, at the end of the load that has MoreBuffers false. A file that
// holds less than it declared raises EMMWaveError 130 out of BufferLoad.
//
// Recorder: opening creates the wave's FileName in the Input's format; each
// buffer that passes (BufferLoad from upstream, or BufferReady from a device
// above) is appended. The recording ends quietly (NotifyClose) when the
// file's volume has less than IOBufferSize + the buffer's bytes + 10240
// bytes free, or a write fails. At the file size limit (the wave's
// GetMaxFileSize) the file keeps the whole blocks that fit, is finished
// (NotifyClose) and EMMWaveError 148 "Wave file size limit reached" is
// raised to the caller of BufferLoad/BufferReady.
//
// OnOpen/OnClose reach the owner on the main thread (DSPSynchronize);
// OnLooping is raised on the thread that serves buffer loads.
class TMMCustomWaveFile : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    explicit TMMCustomWaveFile(TComponent* AOwner);
    ~TMMCustomWaveFile() override;

    void SetWaveFormat(WAVEFORMATEX* Format) override;
    void NotifyOpen() override;
    void NotifyClose() override;
    void NotifyStart() override;
    void NotifyStop() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    TMMWave* GetWave() const { return FWave.get(); }
    // Copies Value's settings and file into the owned wave (Assign).
    void SetWave(TMMWave* Value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    std::int32_t GetStartPosition() const { return FStartPosition; }
    std::uint16_t GetFillByte() const { return FFillByte; }
    bool GetFileOpened() const { return FFileOpened; }
    bool GetFileStarted() const { return FFileStarted; }

    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;
    TNotifyEvent OnChange;
    TNotifyEvent OnChanged;
    TNotifyEvent OnLooping;

protected:
    // Reacts to a change of the wave: OnChange, the wave's format as this
    // node's (unless the wave may lack a file and has no format), OnChanged.
    virtual void WaveChanged();
    virtual void DoOpen();
    virtual void DoClose();

private:
    void SetWaveObject(std::unique_ptr<TMMWave> NewWave);
    void RecordBuffer(PWaveHdr lpWaveHdr);

    std::unique_ptr<TMMWave> FWave;
    std::int32_t FStartPosition = 0;
    std::uint16_t FFillByte = 128;
    bool FEnabled = true;
    bool FFileOpened = false;
    bool FFileStarted = false;
    std::unique_ptr<TMMObserver> FObserver;
};

// Publishes Input, Output, Enabled and the events OnOpen, OnClose, OnChange,
// OnChanged, OnLooping. The wave is reached with GetWave()/SetWave().
class TMMWaveFile : public TMMCustomWaveFile {
    BRISKO_CLASS_INFO
public:
    explicit TMMWaveFile(TComponent* AOwner) : TMMCustomWaveFile(AOwner) {}
};
