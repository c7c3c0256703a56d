/*
 * Turns each waveOut* call into work on the chosen back end, which lists and opens devices, or on
 * an open device found by its handle in one process-wide table. The table, the back end and the
 * wish behind its choice share one lock, released before a device is asked to do anything, so a
 * callback may call in again. Opening checks the format, maps the device number, opens a stream
 * and hands it to a new device thread; closing drops the table entry once the device has agreed.
 * Changing the back end is refused while the table holds a device.
 */
#include "platform/wavedev/WaveOut.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/framework/Messages.h"
#include "platform/wavedev/AlsaBackend.h"
#include "platform/wavedev/ErrorDetail.h"
#include "platform/wavedev/NullDevice.h"
#include "platform/wavedev/PulseBackend.h"
#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveBackend.h"
#include "platform/wavedev/WaveDevice.h"

namespace {

// A back end that has no devices; each call that finds none says why (what
// failed when the back end was chosen).
class TNoBackend final : public TWaveBackend {
public:
    explicit TNoBackend(std::string Why = "") : FWhy(std::move(Why)) {}
    std::size_t DeviceCount() override {
        // A count has no room for a result code, so the note is what tells waveOutGetNumDevs'
        // caller why it got 0.
        Note();
        return 0;
    }
    MMRESULT DeviceInfo(int, TWaveDeviceInfo&) override { return Note(); }
    MMRESULT Query(int, const TPcmLayout&) override { return Note(); }
    MMRESULT Open(int, const TPcmLayout&, std::unique_ptr<TWaveStream>&) override { return Note(); }

private:
    // Gives the one result that the failing calls share; an empty reason adds no note.
    MMRESULT Note() {
        if (!FWhy.empty()) WaveNoteError(FWhy);
        return MMSYSERR_NODRIVER;
    }
    const std::string FWhy;
};

// The service's state: the chosen back end and the open devices. Handles
// are never reused.
struct TService {
    // Guards every field below, and stays held while a back end is being chosen.
    std::mutex Lock;
    // What was asked for. It stays Auto when the choice resolves to something else, while Chosen
    // takes the outcome.
    TWaveOutBackend Wanted = TWaveOutBackend::Auto;
    TWaveOutBackend Chosen = TWaveOutBackend::Auto;  // Auto: not chosen yet
    // Null means that the next Backend() call has to choose or build one. Being shared, a back end
    // that is replaced lives on until the calls still using it return.
    std::shared_ptr<TWaveBackend> Backend;
    std::map<HWAVEOUT, std::shared_ptr<TWaveDevice>> Devices;
    // Goes up by one for each stream opened, so the first handle is 0x5000 and the next 0x5001.
    std::uintptr_t NextHandle = 0x5000;
    std::string ChoiceDetail;  // what failed while the back end was chosen
};

TService& Service() {
    static TService* s = new TService;  // outlives every static destructor
    return *s;
}

std::shared_ptr<TWaveBackend> MakeBackend(TWaveOutBackend Kind) {
    switch (Kind) {
        case TWaveOutBackend::PulseAudio:
            return CreatePulseBackend();
        case TWaveOutBackend::Alsa:
            return CreateAlsaBackend();
        case TWaveOutBackend::Virtual:
            return CreateVirtualBackend();
        case TWaveOutBackend::Null:
            return CreateNullBackend();
        default:
            // TWaveOutBackend::None ends here: no devices, and no reason to note.
            return std::make_shared<TNoBackend>();
    }
}

// The Pulse back end made by the choice keeps the connection that tried the
// server. Why: what failed on the way, one "; " after another.
TWaveOutBackend Choose(std::shared_ptr<TWaveBackend>& Made, std::string& Why) {
    // ALSA's default may play through the same server: one that took the
    // connection and then did not answer would hold its open for long.
    bool unresponsive = false;
    const std::string before = WaveTakeNotes();  // the call's own, kept for it
    // Moves the notes of the attempt just made into Why. An attempt that noted nothing adds no
    // separator, so two failures read "first; second" and one reads "first".
    auto failed = [&Why] {
        const std::string note = WaveTakeNotes();
        if (note.empty()) return;
        if (!Why.empty()) Why += "; ";
        Why += note;
    };
    TWaveOutBackend kind = TWaveOutBackend::None;
    // Made stays null unless the connection succeeded, so for ALSA the caller builds the back end.
    // The comma runs failed() before ALSA is tried, which keeps the notes of the two attempts
    // apart and in order.
    if ((Made = ConnectPulseBackend(&unresponsive)))
        kind = TWaveOutBackend::PulseAudio;
    else if (failed(), AlsaDefaultOpens(unresponsive))
        kind = TWaveOutBackend::Alsa;
    else
        failed();
    // Drops what a successful attempt may have noted, then puts back the notes the call had before
    // the choice began.
    WaveTakeNotes();
    if (!before.empty()) WaveNoteError(before);
    return kind;
}

// The back end, chosen at the first call. The choice itself may take a
// connection attempt; it is made under the lock so that it is made once.
std::shared_ptr<TWaveBackend> Backend(TWaveOutBackend* Kind = nullptr) {
    TService& s = Service();
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.Backend) {
        std::shared_ptr<TWaveBackend> made;
        s.ChoiceDetail.clear();
        // A back end asked for by name skips Choose, so ChoiceDetail stays empty for it.
        s.Chosen = s.Wanted == TWaveOutBackend::Auto ? Choose(made, s.ChoiceDetail) : s.Wanted;
        // Three cases: a back end made by the choice is used as it is; None with a detail gets one
        // that repeats the reason on each call; anything else is built by kind. The field is
        // assigned last, so if building throws, the next call starts the choice again.
        if (made)
            s.Backend = std::move(made);
        else if (s.Chosen == TWaveOutBackend::None && !s.ChoiceDetail.empty())
            s.Backend = std::make_shared<TNoBackend>(s.ChoiceDetail);
        else
            s.Backend = MakeBackend(s.Chosen);
    }
    // Read under the same lock as the back end, so that the two returned values belong together.
    if (Kind) *Kind = s.Chosen;
    return s.Backend;
}

// Null for a handle that was never given out or is already closed. The returned reference keeps
// the device alive after the lock is released, even if another thread closes the handle meanwhile.
std::shared_ptr<TWaveDevice> Device(HWAVEOUT Handle) {
    TService& s = Service();
    std::lock_guard<std::mutex> g(s.Lock);
    auto it = s.Devices.find(Handle);
    return it == s.Devices.end() ? nullptr : it->second;
}

// Maps a device number to the back end's: -1 for the mapper.
MMRESULT DeviceIndex(TWaveBackend& B, UINT_PTR Id, int& Index) {
    const std::size_t count = B.DeviceCount();
    // The mapper has two spellings where UINT_PTR has 64 bits: a UINT of -1 widens to 0xFFFFFFFF,
    // while a -1 made as UINT_PTR has all 64 bits set.
    if (Id == WAVE_MAPPER || Id == static_cast<UINT_PTR>(-1)) {
        if (count == 0) return MMSYSERR_NODRIVER;
        Index = -1;
        return MMSYSERR_NOERROR;
    }
    // With two devices, ids 0 and 1 pass and 2 is refused. With none, id 0 gives
    // MMSYSERR_BADDEVICEID, whereas the mapper gives MMSYSERR_NODRIVER.
    if (Id >= count) return MMSYSERR_BADDEVICEID;
    Index = static_cast<int>(Id);
    return MMSYSERR_NOERROR;
}

struct TErrorText {
    MMRESULT Code;
    const char* Text;
};

// Searched from the top by waveOutGetErrorTextA; a result code without a row here is answered with
// MMSYSERR_BADERRNUM.
constexpr TErrorText ErrorTexts[] = {
    {MMSYSERR_NOERROR, "The command was carried out."},
    {MMSYSERR_ERROR, "An unspecified error occurred."},
    {MMSYSERR_BADDEVICEID, "The device identifier is out of range."},
    {MMSYSERR_NOTENABLED, "The driver could not be enabled."},
    {MMSYSERR_ALLOCATED, "The device is already in use."},
    {MMSYSERR_INVALHANDLE, "The device handle is invalid."},
    {MMSYSERR_NODRIVER, "No device driver is present."},
    {MMSYSERR_NOMEM, "Not enough memory for the operation."},
    {MMSYSERR_NOTSUPPORTED, "The function is not supported."},
    {MMSYSERR_BADERRNUM, "The error number is out of range."},
    {MMSYSERR_INVALFLAG, "An invalid flag was passed."},
    {MMSYSERR_INVALPARAM, "An invalid parameter was passed."},
    {MMSYSERR_HANDLEBUSY, "The handle is being used by another thread."},
    {MMSYSERR_INVALIDALIAS, "The alias was not found."},
    {MMSYSERR_BADDB, "The driver configuration is invalid."},
    {MMSYSERR_KEYNOTFOUND, "The configuration key was not found."},
    {MMSYSERR_READERROR, "The configuration could not be read."},
    {MMSYSERR_WRITEERROR, "The configuration could not be written."},
    {MMSYSERR_DELETEERROR, "The configuration could not be deleted."},
    {MMSYSERR_VALNOTFOUND, "The configuration value was not found."},
    {MMSYSERR_NODRIVERCB, "The driver does not call back."},
    {WAVERR_BADFORMAT, "The device cannot play this wave format."},
    {WAVERR_STILLPLAYING, "Buffers are still queued on the device."},
    {WAVERR_UNPREPARED, "The wave header is not prepared."},
    {WAVERR_SYNC, "The device is synchronous and cannot be opened without WAVE_ALLOWSYNC."},
};

// A public call: its notes are kept only when it fails.
template <typename F>
MMRESULT Call(F&& Body) {
    // Has to exist before Body runs, so that the notes made in Body fall within it.
    TWaveCallScope scope;
    return scope.Done(Body());
}

// A public call whose failures may raise.
template <typename F>
MMRESULT Guarded(F&& Body) {
    // The exceptions are caught inside Call's body, so the scope is told of a raised failure as a
    // result code like any other and keeps its notes.
    return Call([&Body]() -> MMRESULT {
        try {
            return Body();
        } catch (const std::bad_alloc&) {
            return MMSYSERR_NOMEM;
        } catch (const std::system_error&) {
            return MMSYSERR_NOMEM;  // no thread could be started
        } catch (...) {
            return MMSYSERR_ERROR;
        }
    });
}

}  // namespace

UINT waveOutGetNumDevs() {
    TWaveCallScope scope;
    UINT count = 0;
    try {
        // An exception leaves count at 0, so the caller sees it as no devices.
        count = static_cast<UINT>(Backend()->DeviceCount());
    } catch (...) {
    }
    // Finding none is this call's failure: the notes say why.
    scope.Done(count ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER);
    return count;
}

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc) {
    if (!pwoc) return MMSYSERR_INVALPARAM;
    return Guarded([&] {
        auto b = Backend();
        int index = 0;
        MMRESULT r = DeviceIndex(*b, uDeviceID, index);
        if (r != MMSYSERR_NOERROR) return r;
        TWaveDeviceInfo info;
        if ((r = b->DeviceInfo(index, info)) != MMSYSERR_NOERROR) return r;
        WAVEOUTCAPSA caps{};
        caps.wMid = 0xFFFF;  // no maker id
        caps.wPid = 0xFFFF;
        caps.vDriverVersion = 0x0100;
        // The structure was zeroed and at most MAXPNAMELEN - 1 characters are copied, so a longer
        // name is cut and still ends in a null.
        std::strncpy(caps.szPname, info.Name.c_str(), MAXPNAMELEN - 1);
        caps.dwFormats = info.Formats;
        caps.wChannels = info.Channels;
        caps.dwSupport = WAVECAPS_SAMPLEACCURATE;
        // Copies no more than the caller made room for: a smaller cbwoc gets the leading fields
        // only, and 0 succeeds without writing.
        std::memcpy(pwoc, &caps, std::min<std::size_t>(cbwoc, sizeof caps));
        return MMSYSERR_NOERROR;
    });
}

// Runs the cheap checks first: bad flags, a bad target or a bad format are refused before
// Backend(), which may have to try a connection.
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
    return Guarded([&]() -> MMRESULT {
        const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
        TWaveNotifyTarget notify{fdwOpen & CALLBACK_TYPEMASK, dwCallback, dwInstance};
        // A query sends no notification and stores no handle, so the callback and phwo are not
        // looked at.
        if (!query) {
            switch (notify.Kind) {
                case CALLBACK_NULL:
                    break;
                case CALLBACK_WINDOW:
                    if (!IsWindow(reinterpret_cast<HWND>(dwCallback))) return MMSYSERR_INVALPARAM;
                    break;
                case CALLBACK_FUNCTION:
                case CALLBACK_THREAD:
                    if (dwCallback == 0) return MMSYSERR_INVALPARAM;
                    break;
                default:
                    return MMSYSERR_INVALFLAG;
            }
            if (!phwo) return MMSYSERR_INVALPARAM;
        }
        if (!pwfx) return MMSYSERR_INVALPARAM;
        TPcmLayout layout;
        MMRESULT r = CheckWaveFormat(pwfx, layout);
        if (r != MMSYSERR_NOERROR) return r;
        auto b = Backend();
        int index = 0;
        if ((r = DeviceIndex(*b, uDeviceID, index)) != MMSYSERR_NOERROR) return r;
        // Ends a query before a stream or a handle exists.
        if (query) return b->Query(index, layout);

        std::unique_ptr<TWaveStream> stream;
        if ((r = b->Open(index, layout, stream)) != MMSYSERR_NOERROR) return r;
        TService& s = Service();
        // Taken only after the stream is open, so a slow open does not hold up other calls. It
        // covers both Start and the insertion: a WOM_OPEN callback that uses the new handle waits
        // in Device() until the table has it.
        std::lock_guard<std::mutex> g(s.Lock);
        HWAVEOUT h = reinterpret_cast<HWAVEOUT>(s.NextHandle++);
        // The handle is known before WOM_OPEN can arrive.
        *phwo = h;
        s.Devices[h] = TWaveDevice::Start(h, layout, std::move(stream), notify);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    TWaveCallScope scope;
    auto d = Device(hwo);
    if (!d) return scope.Done(MMSYSERR_INVALHANDLE);
    // Closed before it leaves the table, because a refusal such as WAVERR_STILLPLAYING must leave
    // the handle usable. The service lock is not held here, since WOM_CLOSE may run a callback
    // that calls the service.
    const MMRESULT r = d->Close();
    if (r == MMSYSERR_NOERROR) {
        TService& s = Service();
        std::lock_guard<std::mutex> g(s.Lock);
        // d still holds a reference, so the device is not destroyed under the service lock.
        s.Devices.erase(hwo);
    }
    return scope.Done(r);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return Call([&] {
        // d keeps the device alive for the whole call; an unknown or closed handle becomes
        // MMSYSERR_INVALHANDLE.
        auto d = Device(hwo);
        return d ? d->Prepare(pwh) : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return Call([&] {
        auto d = Device(hwo);
        return d ? d->Unprepare(pwh) : MMSYSERR_INVALHANDLE;
    });
}

// The device links the caller's own header into its queue through lpNext, so the header has to
// stay in place, with its links untouched, until the buffer is reported done.
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return Call([&] {
        auto d = Device(hwo);
        return d ? d->Write(pwh) : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    return Call([&] {
        auto d = Device(hwo);
        return d ? d->Pause() : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    return Call([&] {
        auto d = Device(hwo);
        return d ? d->Restart() : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    return Call([&] {
        auto d = Device(hwo);
        return d ? d->Reset() : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* pmmt, UINT cbmmt) {
    if (!pmmt || cbmmt < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    return Call([&] {
        auto d = Device(hwo);
        return d ? d->GetPosition(*pmmt) : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText) {
    if (!pszText || cchText == 0) return MMSYSERR_INVALPARAM;
    // Leaves an empty string, rather than old contents, when the code is not found.
    pszText[0] = '\0';
    for (const TErrorText& e : ErrorTexts) {
        if (e.Code != mmrError) continue;
        // cchText counts the ending null: for MMSYSERR_NOERROR a size of 4 gives "The", and a size
        // of 1 gives an empty string, both with success.
        std::strncpy(pszText, e.Text, cchText - 1);
        pszText[cchText - 1] = '\0';
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_BADERRNUM;
}

MMRESULT WaveOutUseBackend(TWaveOutBackend Backend) {
    TService& s = Service();
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.Devices.empty()) return MMSYSERR_ALLOCATED;
    // Only records the wish and drops the old back end; the next Backend() call does the work, so
    // success here does not mean that a device was found.
    s.Wanted = Backend;
    s.Backend.reset();
    s.Chosen = TWaveOutBackend::Auto;
    s.ChoiceDetail.clear();
    return MMSYSERR_NOERROR;
}

std::string WaveOutChoiceDetail() {
    TService& s = Service();
    std::lock_guard<std::mutex> g(s.Lock);
    // Does not start a choice: before the first call that needs a back end, this is empty.
    return s.ChoiceDetail;
}

TWaveOutBackend WaveOutCurrentBackend() {
    TWaveOutBackend kind = TWaveOutBackend::None;
    try {
        // If the choice throws, kind keeps None.
        Backend(&kind);
    } catch (...) {
    }
    return kind;
}

std::vector<TWaveOutDeviceName> WaveOutDeviceNames() {
    // An exception ends the listing early, and the names gathered so far are returned.
    std::vector<TWaveOutDeviceName> names;
    try {
        TWaveOutBackend kind = TWaveOutBackend::None;
        auto b = Backend(&kind);
        const std::size_t count = b->DeviceCount();
        for (std::size_t i = 0; i < count; ++i) {
            TWaveDeviceInfo info;
            // A device that gives no information or has no name is left out, as the list is meant
            // for choosing by name.
            if (b->DeviceInfo(static_cast<int>(i), info) == MMSYSERR_NOERROR && !info.DeviceName.empty())
                names.push_back({info.DeviceName, info.Name});
        }
        // When the null output is the back end in use, the loop above has already listed it.
        if (kind != TWaveOutBackend::Null) {
            TWaveDeviceInfo info;
            if (CreateNullBackend()->DeviceInfo(0, info) == MMSYSERR_NOERROR)
                names.push_back({info.DeviceName, info.Name});
        }
    } catch (...) {
    }
    return names;
}

MMRESULT WaveOutSelectDevice(const std::string& Name, UINT& DeviceId) {
    return Guarded([&]() -> MMRESULT {
        // Puts a ready-made back end in place. It is built before the lock is taken and let go
        // again if a device is open.
        auto install = [](TWaveOutBackend Kind, std::shared_ptr<TWaveBackend> B) {
            TService& s = Service();
            std::lock_guard<std::mutex> g(s.Lock);
            if (!s.Devices.empty()) return MMSYSERR_ALLOCATED;
            // Chosen has to be set here as well: with a back end installed, Backend() skips the
            // choice and reports Chosen as it stands.
            s.Wanted = s.Chosen = Kind;
            s.Backend = std::move(B);
            s.ChoiceDetail.clear();
            return MMSYSERR_NOERROR;
        };
        // An installed back end is opened through the mapper. The value also remains when the call
        // fails.
        DeviceId = WAVE_MAPPER;
        if (Name == "null") return install(TWaveOutBackend::Null, CreateNullBackend());
        static constexpr std::string_view AlsaPrefix = "alsa:";
        // The size test keeps a bare "alsa:" out, which then goes through the search by name. Only
        // the prefix is cut: "alsa:hw:0" gives the PCM "hw:0".
        if (Name.size() > AlsaPrefix.size() && Name.compare(0, AlsaPrefix.size(), AlsaPrefix) == 0) {
            const std::string pcm = Name.substr(AlsaPrefix.size());
            // Tried before anything is replaced, so a PCM that does not open leaves the current
            // back end in use.
            if (!AlsaPcmOpens(pcm)) return MMSYSERR_NOTENABLED;
            return install(TWaveOutBackend::Alsa, CreateAlsaBackend(pcm));
        }
        auto b = Backend();
        const std::size_t count = b->DeviceCount();
        for (std::size_t i = 0; i < count; ++i) {
            TWaveDeviceInfo info;
            if (b->DeviceInfo(static_cast<int>(i), info) == MMSYSERR_NOERROR && info.DeviceName == Name) {
                // The back end stays the same, so open devices do not matter here; the first
                // device with the name wins.
                DeviceId = static_cast<UINT>(i);
                return MMSYSERR_NOERROR;
            }
        }
        if (!Name.empty() && AlsaPcmOpens(Name)) return install(TWaveOutBackend::Alsa, CreateAlsaBackend(Name));
        return MMSYSERR_BADDEVICEID;
    });
}

MMRESULT WaveOutUseServer(const std::string& Server) {
    TService& s = Service();
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.Devices.empty()) return MMSYSERR_ALLOCATED;
    // The same server again keeps the back end and its connection (over a
    // link, a connection costs three round trips).
    if (const char* now = std::getenv("PULSE_SERVER");
        now && Server == now && s.Backend && s.Chosen == TWaveOutBackend::PulseAudio)
        return MMSYSERR_NOERROR;
    // libpulse takes the server from here when a connection names none.
    if (setenv("PULSE_SERVER", Server.c_str(), 1) != 0) return MMSYSERR_NOMEM;
    // Reached only when the variable was set; a failure above leaves the earlier selection as it
    // was. With Wanted named, the next Backend() call builds PulseAudio without trying ALSA.
    s.Wanted = TWaveOutBackend::PulseAudio;
    s.Backend.reset();
    s.Chosen = TWaveOutBackend::Auto;
    s.ChoiceDetail.clear();
    return MMSYSERR_NOERROR;
}

void WaveOutSetReconnectWindow(unsigned Milliseconds) {
    PulseSetReconnectWindow(std::chrono::milliseconds(Milliseconds));
}
