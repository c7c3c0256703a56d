#include "ConvertTestSupport.h"

#include <algorithm>
#include <cstdio>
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
    static const TLibrary* pin = new TLibrary(RealACMPath());
    (void)pin;
}
}  // namespace

bool UseRealACM() {
    PinCodecManager();
    MMACMLoadFrom(RealACMPath().c_str());
    return ACMUsable();
}

void UseNoACM() {
    PinCodecManager();
    MMACMLoadFrom("/nonexistent/brisko-no-codec-manager.so");
}

namespace {
TACMSpy* GSpy = nullptr;

DWORD SpyGetVersion() {
    ++GSpy->VersionCalls;
    return GSpy->RealGetVersion();
}

MMRESULT SpySuggest(HACMDRIVER had, LPWAVEFORMATEX Src, LPWAVEFORMATEX Dst, DWORD Size, DWORD Flags) {
    ++GSpy->SuggestCalls;
    if (GSpy->Suggest) return GSpy->Suggest(Src, Dst, Size, Flags);
    return GSpy->RealFormatSuggest(had, Src, Dst, Size, Flags);
}

MMRESULT SpyOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX Src, LPWAVEFORMATEX Dst, WAVEFILTER* Filter,
                 DWORD_PTR Callback, DWORD_PTR Instance, DWORD Flags) {
    ++GSpy->OpenCalls;
    if (Flags & ACM_STREAMOPENF_QUERY) {
        GSpy->QueryFlags.push_back(Flags);
        if (GSpy->Query) return GSpy->Query(Src, Dst, Flags);
    } else {
        GSpy->OpenFlags.push_back(Flags);
    }
    return GSpy->RealStreamOpen(phas, had, Src, Dst, Filter, Callback, Instance, Flags);
}

MMRESULT SpySize(HACMSTREAM has, DWORD In, LPDWORD Out, DWORD Flags) {
    ++GSpy->SizeCalls;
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
    GSpy->ConvertDstRoom.push_back(h->cbDstLength);
    MMRESULT r = GSpy->RealConvert(has, h, Flags);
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
TACMSpy::~TACMSpy() { Uninstall(); }

void TACMSpy::Install() {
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

void TACMSpy::Uninstall() {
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
    w->nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
    w->nAvgBytesPerSec = static_cast<DWORD>(w->nBlockAlign * Rate);
    return f;
}

TFormatBytes ImaAdpcmFormat(int Channels, int Rate, int BlockAlign) {
    TFormatBytes f;
    f.Bytes.assign(sizeof(WAVEFORMATEX) + 2, 0);
    WAVEFORMATEX* w = f.Get();
    w->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    w->nChannels = static_cast<WORD>(Channels);
    w->nSamplesPerSec = static_cast<DWORD>(Rate);
    w->wBitsPerSample = 4;
    w->nBlockAlign = static_cast<WORD>(BlockAlign);
    w->cbSize = 2;
    const int samplesPerBlock = (BlockAlign - 4 * Channels) * 8 / (4 * Channels) + 1;
    w->nAvgBytesPerSec = static_cast<DWORD>(static_cast<std::int64_t>(Rate) * BlockAlign / samplesPerBlock);
    const WORD spb = static_cast<WORD>(samplesPerBlock);
    std::memcpy(f.Bytes.data() + sizeof(WAVEFORMATEX), &spb, 2);
    return f;
}

std::string FormatText(const WAVEFORMATEX* F) {
    if (!F) return "(none)";
    std::ostringstream s;
    s << "tag " << F->wFormatTag << ", " << F->nChannels << " ch, " << F->nSamplesPerSec << " Hz, "
      << F->wBitsPerSample << " bits, align " << F->nBlockAlign;
    return s.str();
}

namespace {
std::uint32_t Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }
}  // namespace

bool ReadWaveFile(const std::string& Path, TWaveData& Wave) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) return false;
    std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFmt = false, haveData = false;
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const BYTE* id = file.data() + pos;
        const std::size_t size = Le32(id + 4);
        const std::size_t start = pos + 8;
        const std::size_t avail = std::min(size, file.size() - start);
        if (std::memcmp(id, "fmt ", 4) == 0 && avail >= 16) {
            Wave.Format.Bytes.assign(std::max<std::size_t>(avail, sizeof(WAVEFORMATEX)), 0);
            std::memcpy(Wave.Format.Bytes.data(), file.data() + start, avail);
            if (avail < sizeof(WAVEFORMATEX)) Wave.Format.Get()->cbSize = 0;
            Wave.Format.Bytes.resize(sizeof(WAVEFORMATEX) +
                                     (Wave.Format.Get()->wFormatTag == WAVE_FORMAT_PCM ? 0 : Wave.Format.Get()->cbSize));
            haveFmt = true;
        } else if (std::memcmp(id, "data", 4) == 0 && haveFmt) {
            Wave.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                             file.begin() + static_cast<std::ptrdiff_t>(start + avail));
            haveData = true;
            break;
        }
        pos = start + size + (size & 1);
    }
    if (!haveFmt || !haveData) return false;
    const std::size_t block = Wave.Format.Get()->nBlockAlign;
    if (block > 0) Wave.Data.resize(Wave.Data.size() / block * block);
    return true;
}

std::string CorpusFile(const std::string& Name) { return std::string(BRISKO_CORPUS_DIR) + "/files/" + Name; }
std::string FixtureFile(const std::string& Name) {
    return std::string(BRISKO_SOURCE_DIR) + "/tests/convert/data/" + Name;
}

std::vector<BYTE> ConvertWhole(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, const std::vector<BYTE>& Data,
                               bool& Ok) {
    Ok = false;
    std::vector<BYTE> out;
    HACMSTREAM s = nullptr;
    if (acmStreamOpen(&s, nullptr, const_cast<LPWAVEFORMATEX>(Src), const_cast<LPWAVEFORMATEX>(Dst), nullptr, 0, 0,
                      0) != 0)
        return out;
    std::vector<BYTE> src(Data.empty() ? 1 : Data.size());
    std::copy(Data.begin(), Data.end(), src.begin());
    DWORD dstSize = 0;
    if (acmStreamSize(s, static_cast<DWORD>(src.size()), &dstSize, ACM_STREAMSIZEF_SOURCE) != 0) {
        acmStreamClose(s, 0);
        return out;
    }
    std::vector<BYTE> dst(dstSize + 65536);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = src.data();
    h.cbSrcLength = static_cast<DWORD>(src.size());
    h.pbDst = dst.data();
    h.cbDstLength = static_cast<DWORD>(dst.size());
    bool ok = acmStreamPrepareHeader(s, &h, 0) == 0;
    h.cbSrcLength = static_cast<DWORD>(Data.size());
    for (int round = 0; ok && round < 1000; ++round) {
        if (acmStreamConvert(s, &h, ACM_STREAMCONVERTF_END) != 0) {
            ok = false;
            break;
        }
        out.insert(out.end(), dst.begin(), dst.begin() + h.cbDstLengthUsed);
        const DWORD used = h.cbSrcLengthUsed, produced = h.cbDstLengthUsed;
        // The rest of the source (if the destination was full), then nothing.
        if (used < h.cbSrcLength) {
            std::memmove(src.data(), src.data() + used, h.cbSrcLength - used);
            h.cbSrcLength -= used;
        } else {
            h.cbSrcLength = 0;
            if (produced == 0) break;
        }
    }
    h.cbSrcLength = static_cast<DWORD>(src.size());
    h.cbDstLength = static_cast<DWORD>(dst.size());
    acmStreamUnprepareHeader(s, &h, 0);
    acmStreamClose(s, 0);
    Ok = ok;
    return out;
}

// ---- chain nodes ----------------------------------------------------------------------

const TClassInfo& TTestSource::StaticClass() {
    static const TClassInfo info{"TTestSource",
                                 &TMMDSPComponent::StaticClass(),
                                 {ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput)},
                                 {}};
    return info;
}

TTestSource::TTestSource(TComponent* AOwner) : TMMDSPComponent(AOwner) {}

void TTestSource::SetContent(const TFormatBytes& Format, std::vector<BYTE> Bytes) {
    Data = std::move(Bytes);
    FPosition = 0;
    SetWaveFormat(const_cast<WAVEFORMATEX*>(Format.Get()));
}

void TTestSource::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    ++Loads;
    Headers.push_back(lpWaveHdr);
    Requested.push_back(lpWaveHdr->dwBufferLength);
    Seen.push_back(*lpWaveHdr);
    const std::size_t want = lpWaveHdr->dwBufferLength - lpWaveHdr->dwBytesRecorded;
    const std::size_t n = std::min(want, Data.size() - std::min(FPosition, Data.size()));
    if (n > 0) std::memcpy(lpWaveHdr->lpData + lpWaveHdr->dwBytesRecorded, Data.data() + FPosition, n);
    lpWaveHdr->dwBytesRecorded += static_cast<DWORD>(n);
    FPosition += n;
    if (FPosition < Data.size()) {
        MoreBuffers = true;
    } else if (n > 0 && lpWaveHdr->Looping) {
        if (lpWaveHdr->LoopCount > 0) --lpWaveHdr->LoopsLeft;
        if (lpWaveHdr->LoopCount != 0 && lpWaveHdr->LoopsLeft < 0) return;
        FPosition = 0;
        lpWaveHdr->LoopPoint = -1;
        MoreBuffers = true;
    }
}

const TClassInfo& TTestSink::StaticClass() {
    static const TClassInfo info{"TTestSink",
                                 &TMMCustomSoundComponent::StaticClass(),
                                 {ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput),
                                  ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput)},
                                 {}};
    return info;
}

TTestSink::TTestSink(TComponent* AOwner) : TMMCustomSoundComponent(AOwner) {}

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
    TMMDSPComponent::BufferLoad(&h, more);
    load.Bytes.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(h.dwBytesRecorded, Size));
    load.More = more;
    load.LoopPoint = h.LoopPoint;
    return load;
}

std::vector<BYTE> TTestSink::PullAll(std::size_t Size, int MaxLoads) {
    std::vector<BYTE> all;
    bool promised = false;
    LastLoads = 0;
    for (int i = 0; i < MaxLoads; ++i) {
        TLoad l = Pull(Size);
        ++LastLoads;
        if (l.Bytes.empty() && promised) ++EmptyPromised;
        all.insert(all.end(), l.Bytes.begin(), l.Bytes.end());
        promised = l.More;
        if (!l.More) break;
    }
    return all;
}

double MeanAbsDiff16(const std::vector<BYTE>& A, const std::vector<BYTE>& B) {
    const std::size_t n = std::min(A.size(), B.size()) / 2;
    if (n == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t a, b;
        std::memcpy(&a, A.data() + 2 * i, 2);
        std::memcpy(&b, B.data() + 2 * i, 2);
        sum += std::abs(a - b);
    }
    return sum / static_cast<double>(n);
}

std::vector<BYTE> SourceBytes(const std::string& Path, std::vector<BYTE>& Format) {
    TMMWaveFile wave(nullptr);
    TTestSink sink;
    sink.SetInput(&wave);
    Format.clear();
    try {
        wave.GetWave()->SetFileName(Path);
        Format = sink.LastFormat;
        sink.NotifyOpen();
    } catch (const EMMWaveError&) {
        sink.NotifyClose();
        return {};
    }
    sink.NotifyStart();
    std::vector<BYTE> bytes = sink.PullAll(4096);
    sink.NotifyStop();
    sink.NotifyClose();
    return bytes;
}

// ---- corpus manifest -------------------------------------------------------------------

const std::string& TManifestRow::operator[](const std::string& Column) const {
    static const std::string none;
    const auto it = Cells.find(Column);
    return it == Cells.end() ? none : it->second;
}

std::vector<TManifestRow> ReadManifest() {
    std::ifstream in(std::string(BRISKO_CORPUS_DIR) + "/manifest.tsv");
    std::vector<TManifestRow> rows;
    auto split = [](const std::string& Line) {
        std::vector<std::string> cells;
        std::stringstream s(Line);
        std::string cell;
        while (std::getline(s, cell, '\t')) cells.push_back(cell);
        if (!Line.empty() && Line.back() == '\t') cells.push_back("");
        return cells;
    };
    std::string line;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> head = split(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> cells = split(line);
        TManifestRow row;
        for (std::size_t i = 0; i < head.size(); ++i) row.Cells[head[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Md5Hex(const std::vector<BYTE>& Bytes) {
    static constexpr std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static constexpr int R[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
    std::vector<BYTE> m = Bytes;
    const std::uint64_t bits = static_cast<std::uint64_t>(Bytes.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<BYTE>(bits >> (8 * i)));
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t off = 0; off < m.size(); off += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = Le32(m.data() + off + 4 * i);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            f += a + K[i] + w[g];
            a = d;
            d = c;
            c = b;
            const int r = R[(i / 16) * 4 + i % 4];
            b += (f << r) | (f >> (32 - r));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", (h[i / 4] >> (8 * (i % 4))) & 0xFF);
    return hex;
}
