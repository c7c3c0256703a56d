/*
 * Finds words for a failure after it has happened. For input, InputFailure has BadInputReason look
 * at the path again and walk the file's chunks, and puts that finding before the original message.
 * For playback, PlayFailure sorts the exception by type and text and adds the format, the output
 * and what the wave-out layer last reported. That report is read at the time of the call, so the
 * text should be made before further device calls can replace it. An empty string from the helpers
 * means that they have nothing to add.
 */
#include "app/FailureText.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "chain/MMUtils.h"
#include "convert/MMACM.h"
#include "convert/MMACMCvt.h"
#include "convert/MMACMSup.h"
#include "platform/wavedev/WaveOut.h"
#include "waveout/MMWavOut.h"

namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct TFileCloser {
    void operator()(std::FILE* F) const { std::fclose(F); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

std::uint32_t Le32(const unsigned char* B) {
    // The top byte is widened to unsigned first: from 0x80 up, shifting it by 24 would not fit an
    // int.
    return B[0] | (B[1] << 8) | (B[2] << 16) | (static_cast<std::uint32_t>(B[3]) << 24);
}

// A FOURCC as text, unprintable bytes as '?'.
std::string FourCC(const unsigned char* B) {
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i)
        if (B[i] >= 0x20 && B[i] < 0x7F) s[static_cast<std::size_t>(i)] = static_cast<char>(B[i]);
    return s;
}

// Another kind of audio file, by its first bytes; "" when none.
std::string OtherKind(const unsigned char* B, std::size_t N) {
    auto starts = [&](const char* Magic) {
        const std::size_t n = std::strlen(Magic);
        return N >= n && std::memcmp(B, Magic, n) == 0;
    };
    if (starts("fLaC")) return "a FLAC file";
    if (starts("OggS")) return "an Ogg file";
    // Without an ID3 tag, an MP3 starts with a frame header whose first eleven bits are set: for
    // FF FB, FB & E0 is E0.
    if (starts("ID3") || (N >= 2 && B[0] == 0xFF && (B[1] & 0xE0) == 0xE0)) return "an MP3 file";
    if (starts("FORM")) return "an AIFF (IFF) file";
    if (starts(".snd")) return "an AU file";
    return "";
}

std::string Quoted(const std::string& Id) { return "'" + Id + "'"; }

std::string Bytes(std::uint64_t N) { return std::to_string(N) + (N == 1 ? " byte" : " bytes"); }

// The result text of the latest failed service call, when Text ends with it.
bool EndsWithDeviceText(const std::string& Text, MMRESULT Result) {
    // Guards against pairing an exception with the report of some other call: the detail is used
    // only when the message ends with the text of that same result code.
    if (Result == MMSYSERR_NOERROR) return false;
    char text[MAXERRORLENGTH] = {};
    if (waveOutGetErrorTextA(Result, text, sizeof text) != MMSYSERR_NOERROR) return false;
    const std::size_t n = std::strlen(text);
    return n > 0 && Text.size() >= n && Text.compare(Text.size() - n, n, text) == 0;
}

// The component's text as one line, and the platform's words for it when
// the failing service call gave any.
std::string Kept(const std::exception& E) {
    std::string text = OneLineText(E.what());
    // Other exceptions do not come from the wave-out, so its last report says nothing about them.
    if (!dynamic_cast<const EMMWaveOutError*>(&E)) return text;
    if (EndsWithDeviceText(E.what(), WaveOutLastErrorResult())) {
        const std::string detail = WaveOutLastErrorDetail();
        if (!detail.empty()) text += "; " + OneLineText(detail);
    } else if (std::string(E.what()) == LoadMessage(msgWaveOutNoDevice)) {
        // The count that found none says why; else what was tried when choosing.
        const std::string tried =
            WaveOutLastErrorResult() == MMSYSERR_NODRIVER ? WaveOutLastErrorDetail() : WaveOutChoiceDetail();
        if (!tried.empty()) text += "; " + OneLineText(tried);
    }
    return text;
}

// Looks at the outer tag only, so an EXTENSIBLE format counts as linear whatever its sub-format
// is.
bool IsLinearTag(WORD Tag) {
    return Tag == WAVE_FORMAT_PCM || Tag == WAVE_FORMAT_IEEE_FLOAT || Tag == WAVE_FORMAT_EXTENSIBLE;
}

// The tags the codec manager has a codec for.
bool HasCodec(WORD Tag) {
    switch (Tag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_IEEE_FLOAT:
        case WAVE_FORMAT_EXTENSIBLE:
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
        case WAVE_FORMAT_ADPCM:
        case WAVE_FORMAT_IMA_ADPCM:
        case WAVE_FORMAT_GSM610:
        case WAVE_FORMAT_MPEGLAYER3:
            return true;
        default:
            return false;
    }
}

// The tag a format's samples really have (an EXTENSIBLE's sub-format).
WORD SampleTag(const WAVEFORMATEX& F) {
    // The plain header is 18 bytes, and 22 more make the 40 of the extensible one. A smaller
    // cbSize means that the sub-format is not there to be copied.
    if (F.wFormatTag == WAVE_FORMAT_EXTENSIBLE && F.cbSize >= 22) {
        WAVEFORMATEXTENSIBLE x;
        std::memcpy(&x, &F, sizeof x);
        // For sub-formats derived from a format tag, the GUID's first field holds that tag in its
        // low 16 bits.
        return static_cast<WORD>(x.SubFormat.Data1);
    }
    return F.wFormatTag;
}

// Why the codec manager could not be used; "" when it can.
std::string CodecManagerNote() {
    if (ACMUsable()) return "";
    const std::string name = ACMLibraryName;
    if (!ACMPresent)
        return "the format needs the codec manager (" + name +
               "), which was not found or could not be loaded beside the program or in ../lib/brisko";
    return "the format needs the codec manager, and the " + name + " found is too old or incomplete";
}

}  // namespace

// Line breaks and tabs become blanks, runs of blanks shrink to one, and both ends are trimmed:
// "a\r\n b\n" becomes "a b".
std::string OneLineText(const std::string& Text) {
    std::string out;
    for (char c : Text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Goes from the path to the file's kind, its header and then its chunks, and returns the first
// fault found. "" means that nothing was found or that it cannot tell, so the caller must keep its
// own message.
std::string BadInputReason(const std::string& Path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(Path, ec);
    if (ec || !fs::exists(st)) {
        // A directory on the way that may not be searched also ends here, and must not be reported
        // as a missing file.
        if (ec == std::errc::permission_denied) return "permission denied";
        return "no such file";
    }
    if (fs::is_directory(st)) return "a directory, not a file";
    // A pipe or a device is not opened again (an open could wait for a writer).
    if (!fs::is_regular_file(st)) return "";
    // Cleared so that the value read after a failed open belongs to that open.
    errno = 0;
    TFile f(std::fopen(Path.c_str(), "rb"));
    if (!f) return errno == EACCES ? "permission denied" : std::string("cannot be opened: ") + std::strerror(errno);
    const std::uint64_t size = fs::file_size(Path, ec);
    if (ec) return "";
    unsigned char head[12] = {};
    // A short read is no error here: the count tells an empty file from one cut off within its
    // header.
    const std::size_t got = std::fread(head, 1, sizeof head, f.get());
    if (got == 0) return "an empty file";
    const bool riff = got >= 4 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                                   std::memcmp(head, "BW64", 4) == 0);
    if (!riff) {
        const std::string kind = OtherKind(head, got);
        return kind.empty() ? "not a RIFF file" : kind + ", not a RIFF/WAVE file";
    }
    if (got < 12) return "cut short: " + Bytes(size) + ", less than a RIFF header";
    if (std::memcmp(head + 8, "WAVE", 4) != 0) return "a RIFF file of form " + Quoted(FourCC(head + 8)) + ", not WAVE";

    // The chunks, each checked against what the file holds.
    bool fmt = false, data = false;
    std::string cut;
    std::uint64_t at = 12;
    // Each round needs a complete 8-byte chunk header within the file. The count bounds the walk
    // through a file made of very many tiny chunks.
    for (int n = 0; n < 100000 && at + 8 <= size; ++n) {
        unsigned char c[8];
        if (std::fseek(f.get(), static_cast<long>(at), SEEK_SET) != 0 || std::fread(c, 1, 8, f.get()) != 8) break;
        const std::string id = FourCC(c);
        const std::uint32_t length = Le32(c + 4);
        const bool unknownSize = length == 0xFFFFFFFF;  // RF64, or a header written to a pipe
        if (id == "fmt ") {
            fmt = true;
            if (length < 16) return "its 'fmt ' chunk is too short (" + Bytes(length) + ", at least 16 expected)";
        }
        if (id == "data") data = true;
        // With 1000 bytes in the file, a chunk at 36 that claims 2000 has only 1000 - 36 - 8 =
        // 956. An unknown size claims nothing that could be checked.
        if (!unknownSize && at + 8 + length > size) {
            cut = "cut short: its " + Quoted(id) + " chunk claims " + Bytes(length) + ", " + Bytes(size - at - 8) +
                  " are there";
            break;
        }
        // A chunk of unknown size cannot be stepped over, and what follows the sound data is not
        // examined.
        if (unknownSize || data) break;
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14. The 64-bit sum
        // cannot wrap for a length near 2^32.
        at += 8 + std::uint64_t{length} + (length & 1);
    }
    // A cut is named before a missing chunk, since the missing chunk may have been in the part
    // that is gone.
    if (!fmt && !cut.empty()) return cut;
    if (!fmt) return "a WAVE file without a 'fmt ' chunk";
    if (!data && !cut.empty()) return cut;
    if (!data) return "a WAVE file without a 'data' chunk";
    if (!cut.empty()) return cut;
    return "";
}

// The finding leads and the original message follows in parentheses; when one of them is empty,
// the other stands alone.
std::string InputFailure(const std::string& Path, const std::string& Text) {
    const std::string reason = BadInputReason(Path);
    const std::string kept = OneLineText(Text);
    if (reason.empty()) return kept;
    return kept.empty() ? reason : reason + " (" + kept + ")";
}

bool IsOutputLost(const std::exception& E) {
    // A failed fill has the same type but means that the data ran out, not that the device went
    // away.
    return dynamic_cast<const EMMWaveOutError*>(&E) && std::string(E.what()) != LoadMessage(msgWaveOutFillFailed);
}

// The order of the tests matters: the messages with a known meaning are compared first, and
// Place.Playing decides only for what is left. Format may be null, in which case the codec checks
// are skipped and the text says "its format".
std::string PlayFailure(const std::exception& E, const TFailurePlace& Place) {
    const std::string what = E.what();
    const std::string kept = Kept(E);
    const std::string format = Place.Format ? FormatDescription(*Place.Format) : std::string("its format");
    auto around = [&kept](const std::string& Reason) { return Reason + " (" + kept + ")"; };
    if (dynamic_cast<const EMMConverterError*>(&E)) {
        if (Place.Format && !HasCodec(SampleTag(*Place.Format))) return around("no codec for " + format);
        return around("cannot convert " + format + " for " + Place.Output);
    }
    if (dynamic_cast<const EMMWaveOutError*>(&E)) {
        // Searched for, not compared, so the refusal is still recognised inside a longer message.
        if (what.find(LoadMessage(msgWaveOutFormatRefused)) != std::string::npos) {
            // Blames the codec only when the manager is usable; otherwise the note below gives the
            // manager as the reason.
            if (Place.Format && !HasCodec(SampleTag(*Place.Format)) && ACMUsable())
                return around("no codec for " + format);
            std::string reason = around(Place.Output + " cannot play " + format);
            const std::string note = Place.Format && IsLinearTag(Place.Format->wFormatTag) ? "" : CodecManagerNote();
            return note.empty() ? reason : reason + "; " + note;
        }
        if (what == LoadMessage(msgWaveOutNoDevice)) return around("no output device");
        // Must come before the Playing test, which would call this a lost output.
        if (what == LoadMessage(msgWaveOutFillFailed)) return around("its data ended early");
        if (Place.Playing) return around(Place.Output + " was lost while playing");
        // The default output, when a sound server was tried before it: what that said.
        const std::string tried = WaveOutChoiceDetail();
        // Kept may already have added this detail, so it is left out when it would appear twice.
        if (!tried.empty() && kept.find(tried) == std::string::npos)
            return Place.Output + " failed to open (" + kept + "; tried before: " + OneLineText(tried) + ")";
        return around(Place.Output + " failed to open");
    }
    // Neither converter nor wave-out: during playback this is put down to reading, and before it
    // the message stands as it is.
    if (Place.Playing) return around("reading failed while playing");
    return kept;
}
