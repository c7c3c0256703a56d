// Builders of small RIFF byte images for the wave tests.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Le16(std::uint32_t V) { return {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8)}; }
inline Bytes Le32(std::uint32_t V) {
    return {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V >> 16),
            static_cast<std::uint8_t>(V >> 24)};
}
inline std::uint32_t Le32At(const Bytes& B, std::size_t At) {
    return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (static_cast<std::uint32_t>(B[At + 3]) << 24);
}
inline Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }
inline Bytes Zeros(std::size_t N, std::uint8_t Value = 0) { return Bytes(N, Value); }
inline Bytes Ramp(std::size_t N) {
    Bytes b(N);
    for (std::size_t i = 0; i < N; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes out;
    for (const Bytes& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chunk: id, size (the body's unless SizeField says otherwise), body, and a
// pad byte when the body's length is odd (unless Pad is false).
inline Bytes Chunk(const char* Id, const Bytes& Body, std::optional<std::uint32_t> SizeField = {}, bool Pad = true) {
    Bytes out =
        Cat({Text(std::string(Id, 4)), Le32(SizeField ? *SizeField : static_cast<std::uint32_t>(Body.size())), Body});
    if (Pad && Body.size() % 2) out.push_back(0);
    return out;
}

// 'RIFF' with a form type; the size covers type and body unless SizeField is given.
inline Bytes Riff(const char* Form, const Bytes& Body, std::optional<std::uint32_t> SizeField = {}) {
    return Cat({Text("RIFF"), Le32(SizeField ? *SizeField : static_cast<std::uint32_t>(Body.size() + 4)),
                Text(std::string(Form, 4)), Body});
}

inline Bytes List(const char* Type, const Bytes& Body) {
    return Chunk("LIST", Cat({Text(std::string(Type, 4)), Body}));
}

// The 16 bytes of a PCMWAVEFORMAT.
inline Bytes Fmt16(std::uint16_t Tag, std::uint16_t Channels, std::uint32_t Rate, std::uint32_t Avg,
                   std::uint16_t Align, std::uint16_t Bits) {
    return Cat({Le16(Tag), Le16(Channels), Le32(Rate), Le32(Avg), Le16(Align), Le16(Bits)});
}

// Count MPEG audio frames of FrameBytes bytes, each the four header bytes
// Header followed by zeros.
inline Bytes MpegFrames(const Bytes& Header, std::size_t FrameBytes, int Count) {
    Bytes out;
    for (int i = 0; i < Count; ++i) {
        Bytes frame(FrameBytes, 0);
        std::copy(Header.begin(), Header.end(), frame.begin());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// An MPEGLAYER3WAVEFORMAT 'fmt ' chunk (30 bytes) as ffmpeg writes it.
inline Bytes Mp3Fmt(std::uint16_t Channels, std::uint32_t Rate, std::uint32_t Avg, std::uint16_t Align,
                    std::uint16_t Tag = 0x0055) {
    return Chunk("fmt ", Cat({Fmt16(Tag, Channels, Rate, Avg, Align, 0), Le16(12), Le16(1), Le32(2), Le16(Align),
                              Le16(1), Le16(0)}));
}

// A consistent PCM 'fmt ' chunk of 16 bytes.
inline Bytes PcmFmt(std::uint16_t Channels, std::uint32_t Rate, std::uint16_t Bits) {
    const std::uint16_t align = static_cast<std::uint16_t>(Channels * Bits / 8);
    return Chunk("fmt ", Fmt16(1, Channels, Rate, align * Rate, align, Bits));
}

// A temporary file removed with the object.
class TempFile {
public:
    explicit TempFile(const Bytes& Content = {}) {
        char name[] = "/tmp/brisko-waveio-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        FPath = name;
        Write(Content);
    }
    ~TempFile() { std::remove(FPath.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return FPath; }
    void Write(const Bytes& Content) const {
        std::ofstream f(FPath, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
    }
    Bytes Read() const {
        std::ifstream f(FPath, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string FPath;
};

}  // namespace fixture
