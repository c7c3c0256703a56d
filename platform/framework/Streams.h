// Byte streams: the abstract TStream, memory streams and file streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/framework/Classes.h"
#include "platform/mmsys/MMSystem.h"

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
    BRISKO_CLASS_INFO
public:
    // Up to Count bytes; the number moved (0 at the end, or for Count <= 0).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // The new position, or -1 when the stream cannot move there.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t Size();
    // Raises EStreamError when the size cannot be set.
    virtual void SetSize(std::int64_t NewSize) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }

    // Exactly Count bytes, else EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);
    // Copies Count bytes from Source's position; Count 0 copies all of Source
    // from its start. Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// A growable block of bytes in memory.
class TMemoryStream : public TStream {
    BRISKO_CLASS_INFO
public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    // Bytes added are zero; the position is kept. EOutOfMemory when no memory is left.
    void SetSize(std::int64_t NewSize) override;

    // The bytes themselves (null while empty); valid until the size changes.
    std::uint8_t* Memory() { return FData.empty() ? nullptr : FData.data(); }
    const std::uint8_t* Memory() const { return FData.empty() ? nullptr : FData.data(); }
    void Clear();
    // Replaces the contents with the whole of Stream (from its start) and rewinds.
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream);
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

// Open modes: one access mode, optionally with a sharing flag (accepted and
// ignored); fmCreate makes a new empty file (or empties an existing one).
constexpr WORD fmOpenRead = 0x0000;
constexpr WORD fmOpenWrite = 0x0001;
constexpr WORD fmOpenReadWrite = 0x0002;
constexpr WORD fmShareCompat = 0x0000;
constexpr WORD fmShareExclusive = 0x0010;
constexpr WORD fmShareDenyWrite = 0x0020;
constexpr WORD fmShareDenyRead = 0x0030;
constexpr WORD fmShareDenyNone = 0x0040;
constexpr WORD fmCreate = 0xFF00;

// A stream over an open file; the file is closed with the stream.
class TFileStream : public TStream {
    BRISKO_CLASS_INFO
public:
    // Raises EFCreateError 'Cannot create file "<name>". <reason>' or
    // EFOpenError 'Cannot open file "<name>". <reason>'.
    TFileStream(const std::string& FileName, WORD Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};
