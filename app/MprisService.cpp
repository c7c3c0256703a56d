/*
 * Shows the playing session to desktop clients as an MPRIS player on the session bus and turns
 * their calls into player commands. Update copies the session into FState and announces what
 * changed; Properties and the SetPosition check answer from that copy under FLock and do not ask
 * the session. In the other direction SetProperty and Call change nothing themselves: they hand
 * commands to FPost, and the effect shows up in FState at a later Update. Seeked sends the stored
 * position, so Update has to run between a seek and that call.
 */
#include "app/MprisService.h"

#include <cmath>
#include <filesystem>

#include "app/PlaySession.h"
#include "platform/kernel/ThreadId.h"
#include "wave/MMRIFF.h"
#include "wave/MMWave.h"

namespace {

const char* const ObjectPath = "/org/mpris/MediaPlayer2";
const char* const RootInterface = "org.mpris.MediaPlayer2";
const char* const PlayerInterface = "org.mpris.MediaPlayer2.Player";
const char* const NoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Describes to clients what Properties, SetProperty and Call answer to; a member or property added
// there has to be added here as well, with the same type and access.
const char* const Introspection = R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <method name="Set"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
    <signal name="PropertiesChanged"><arg type="s"/><arg type="a{sv}"/><arg type="as"/></signal>
  </interface>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)";

constexpr std::int64_t UsPerSecond = 1000000;

// The text of an INFO item ("INAM", "IART", ...) of Wave, or empty.
std::string InfoText(const TMMWave* Wave, const char* Id) {
    if (!Wave || !Wave->GetIOBlock() || !Wave->GetIOBlock()->InfoList) return "";
    const TInfoList& list = *Wave->GetIOBlock()->InfoList;
    for (const TInfoNode* n = list.FirstNode; n; n = n->Next) {
        // The row is checked against the table's size before it is used as an index, so a node
        // with an unknown row is passed over.
        if (n->Row < 0 || n->Row >= RiffInfoRowCount || std::string(RiffInfoIds[n->Row]) != Id) continue;
        if (n->Text) return n->Text;
        // An offset of 0 or less, or one beyond the data, counts as no text. The node's own Text,
        // when set, has gone before the data of the list.
        if (n->Offset <= 0 || !list.Data || n->Offset >= list.DataSize) return "";
        // Zero-terminated within the list's data (one zero byte follows it).
        std::string text(list.Data + n->Offset);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    return "";
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace

// The process id keeps the names apart when several players run at once, since a bus name has one
// owner at a time.
std::string TMprisService::BusName() {
    return "org.mpris.MediaPlayer2.brisko.instance" + std::to_string(GetCurrentProcessId());
}

std::string TMprisService::FileUri(const std::string& Path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : Path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

bool TMprisService::UriPath(const std::string& Uri, std::string& Path) {
    const std::string scheme = "file://";
    if (Uri.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = Uri.substr(scheme.size());
    // file://localhost/path and file:///path; another host is no local file.
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return false;
    Path.clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#') break;
        if (rest[i] != '%') {
            Path += rest[i];
            continue;
        }
        // Both digits must lie within the string, so a URI ending in "%4" is refused. The second
        // digit is looked at only when the first was valid.
        const int hi = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigit(rest[i + 2]) : -1;
        if (lo < 0) return false;
        const char c = static_cast<char>(hi * 16 + lo);
        // A zero byte would end the path early wherever it is used as a C string.
        if (c == '\0') return false;
        Path += c;
        i += 2;
    }
    return true;
}

// Leaves out PositionUs and Stamp, which differ between any two snapshots of a playing file and
// would make each one count as a change. TrackId needs no comparison of its own while a file
// plays, since Metadata carries it.
bool TMprisService::TState::operator==(const TState& O) const {
    return Status == O.Status && Metadata == O.Metadata && Volume == O.Volume && CanGoNext == O.CanGoNext &&
           CanGoPrevious == O.CanGoPrevious && CanPlay == O.CanPlay && CanSeek == O.CanSeek;
}

TMprisService::TMprisService(TPlaySession& Session, TPost Post, std::function<void(const std::string&)> Failed)
    : FSession(Session), FPost(std::move(Post)) {
    // Taken before the bus is set up, because a client may ask for properties as soon as the
    // object can be reached.
    FState = Take();
    FBus = std::make_unique<TSessionBus>(BusName(), ObjectPath, Introspection, *this, std::move(Failed));
}

// The bus goes first, while the lock, the state and FPost that its calls use still exist, whatever
// order the members are declared in.
TMprisService::~TMprisService() { FBus.reset(); }

TMprisService::TState TMprisService::Take() {
    TState s;
    s.Volume = FSession.GetVolume() / 100.0;
    s.Stamp = std::chrono::steady_clock::now();
    TPlaySession::TNowPlaying now;
    // A rate of 0 is treated like nothing playing, as the positions below are divided by it.
    if (!FSession.NowPlaying(now) || !now.Rate) {
        s.TrackId = NoTrack;
        return s;
    }
    s.Status = now.Paused ? "Paused" : "Playing";
    s.CanPlay = true;
    s.CanSeek = !now.Stream;
    s.CanGoNext = true;  // past the last file the list ends
    s.CanGoPrevious = true;
    // Multiplied before dividing to keep the fraction of a second: 22050 frames at 44100 per
    // second give 500000 microseconds, where dividing first would give 0.
    s.PositionUs = now.Position * UsPerSecond / now.Rate;
    s.TrackId = "/org/mpris/MediaPlayer2/brisko/track/" + std::to_string(now.Entry);
    const TMMWave* wave = FSession.EntryWave(now.Entry);
    std::vector<TBusEntry>& m = s.Metadata;
    m.push_back({"mpris:trackid", TBusValue::ObjectPath(s.TrackId)});
    if (now.Length) m.push_back({"mpris:length", TBusValue::Int64(now.Frames * UsPerSecond / now.Rate)});
    const std::string& path = FSession.EntryPath(now.Entry);
    if (path != "-") {
        std::error_code ec;
        // The error code form does not raise when the current directory cannot be found; the entry
        // then goes without a URL. Normalizing works on the text alone: "/m/a/../b.wav" becomes
        // "/m/b.wav".
        const std::filesystem::path full = std::filesystem::absolute(path, ec);
        if (!ec) m.push_back({"xesam:url", TBusValue::String(FileUri(full.lexically_normal().string()))});
    }
    std::string title = InfoText(wave, "INAM");
    if (title.empty())
        title = path == "-" ? FSession.EntryShown(now.Entry) : std::filesystem::path(path).filename().string();
    m.push_back({"xesam:title", TBusValue::String(title)});
    // For keys whose MPRIS type is a list of strings; the whole INFO text becomes its single
    // element. The album is a plain string and is therefore added separately.
    auto list = [&](const char* Key, const char* Id) {
        const std::string text = InfoText(wave, Id);
        if (!text.empty()) m.push_back({Key, TBusValue::StringArray({text})});
    };
    list("xesam:artist", "IART");
    if (const std::string album = InfoText(wave, "IPRD"); !album.empty())
        m.push_back({"xesam:album", TBusValue::String(album)});
    list("xesam:genre", "IGNR");
    list("xesam:comment", "ICMT");
    return s;
}

void TMprisService::Update() {
    TPlaySession::TNowPlaying now;
    const bool playing = FSession.NowPlaying(now) && now.Rate;
    // Between two files: the state of the one before stands.
    if (!playing && !FSession.Ended()) return;
    {
        // As playback moves on (each buffer) only the position changes:
        // taken without a new snapshot, allocating nothing.
        std::lock_guard<std::mutex> g(FLock);
        // The volume can be compared exactly because Take computes it with the same expression.
        // Only the entry, the pause state and the volume are looked at: anything else that changes
        // within one entry, such as its tags, is not noticed until one of these does.
        const bool same = playing && FState.CanPlay && FEntry == now.Entry &&
                          (FState.Status == "Paused") == now.Paused && FState.Volume == FSession.GetVolume() / 100.0;
        if (same) {
            FState.PositionUs = now.Position * UsPerSecond / now.Rate;
            FState.Stamp = std::chrono::steady_clock::now();
            return;
        }
    }
    // Built before the lock is taken, so that bus calls do not wait while tags are read and paths
    // put together.
    TState next = Take();
    std::vector<TBusEntry> changed;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!(next == FState)) {
            // The properties that differ; the position moves by itself (clients
            // follow it by the clock and Seeked).
            const std::vector<TBusEntry> before = PlayerProperties(FState);
            // The two lists are compared by index, which relies on PlayerProperties giving the
            // same keys in the same order for any state. An entry added there for some states only
            // would pair up different properties.
            std::vector<TBusEntry> after = PlayerProperties(next);
            for (std::size_t i = 0; i < after.size(); ++i)
                if (after[i].Key != "Position" && after[i].Value != before[i].Value)
                    changed.push_back(std::move(after[i]));
        }
        FState = std::move(next);
        // With nothing playing, the largest index stands for no entry, so that it matches no real
        // one.
        FEntry = playing ? now.Entry : ~std::size_t{0};
    }
    // Sent with the lock released, since Properties and Call take the same lock. FState is already
    // the new one, so a client that asks back on the signal gets the new values.
    if (!changed.empty()) FBus->EmitPropertiesChanged(PlayerInterface, std::move(changed));
}

void TMprisService::Seeked() {
    std::int64_t position = 0;
    {
        std::lock_guard<std::mutex> g(FLock);
        position = FState.PositionUs;
    }
    FBus->EmitSignal(PlayerInterface, "Seeked", {TBusValue::Int64(position)});
}

// While playing, the time since the snapshot is added: 3000000 microseconds stored 250 ms ago give
// 3250000. The steady clock keeps a change of the system time out of this. In any other state the
// stored position stands still.
std::int64_t TMprisService::PositionNow(const TState& S) const {
    if (S.Status != "Playing") return S.PositionUs;
    const auto since =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - S.Stamp);
    return S.PositionUs + since.count();
}

std::vector<TBusEntry> TMprisService::PlayerProperties(const TState& S) const {
    return {
        {"PlaybackStatus", TBusValue::String(S.Status)},
        {"Rate", TBusValue::Double(1)},
        {"Metadata", TBusValue::Dict(S.Metadata)},
        {"Volume", TBusValue::Double(S.Volume)},
        {"Position", TBusValue::Int64(PositionNow(S))},
        {"MinimumRate", TBusValue::Double(1)},
        {"MaximumRate", TBusValue::Double(1)},
        {"CanGoNext", TBusValue::Bool(S.CanGoNext)},
        {"CanGoPrevious", TBusValue::Bool(S.CanGoPrevious)},
        {"CanPlay", TBusValue::Bool(S.CanPlay)},
        {"CanPause", TBusValue::Bool(S.CanPlay)},
        {"CanSeek", TBusValue::Bool(S.CanSeek)},
        {"CanControl", TBusValue::Bool(true)},
    };
}

bool TMprisService::Properties(const std::string& Interface, std::vector<TBusEntry>& Out) {
    if (Interface == RootInterface) {
        Out = {
            {"CanQuit", TBusValue::Bool(true)},
            {"CanRaise", TBusValue::Bool(false)},
            {"HasTrackList", TBusValue::Bool(false)},
            {"Identity", TBusValue::String("Brisko")},
            {"SupportedUriSchemes", TBusValue::StringArray({"file"})},
            {"SupportedMimeTypes", TBusValue::StringArray({"audio/x-wav", "audio/wav", "audio/vnd.wave"})},
        };
        return true;
    }
    if (Interface != PlayerInterface) return false;
    // Copied under the lock and turned into bus values after it, which keeps Update from waiting.
    TState s;
    {
        std::lock_guard<std::mutex> g(FLock);
        s = FState;
    }
    Out = PlayerProperties(s);
    return true;
}

bool TMprisService::SetProperty(const std::string& Interface, const std::string& Name, const TBusValue& Value,
                                TBusError& Error) {
    if (Interface == PlayerInterface && Name == "Volume" && Value.Kind == TBusValue::TKind::Double) {
        // At most the 10 times that --volume takes.
        const double v = std::isfinite(Value.Real) ? std::min(std::max(Value.Real, 0.0), 10.0) : 1.0;
        // The player counts volume in percent. Rounding matters: 0.29 * 100 comes out just below
        // 29 in floating point, and cutting it off would give 28. A value that is not finite has
        // become 1.0, which is 100.
        FPost({TPlayControl::TCommand::VolumeTo, static_cast<std::int64_t>(std::lround(v * 100)), {}});
        return true;
    }
    // The rate is fixed at 1: writing 1 is allowed and changes nothing.
    if (Interface == PlayerInterface && Name == "Rate" && Value.Kind == TBusValue::TKind::Double && Value.Real == 1)
        return true;
    // Reached for unknown names too, for a Volume that is no double and for a rate other than 1.
    Error = {"org.freedesktop.DBus.Error.PropertyReadOnly", "the property " + Name + " cannot be written"};
    return false;
}

// True means that the member is known here, even when its arguments were wrong and Error is set;
// false means that the interface or member is unknown. Posting a command does not wait for its
// effect.
bool TMprisService::Call(const std::string& Interface, const std::string& Member, const std::vector<TBusValue>& Args,
                         TBusError& Error) {
    using C = TPlayControl::TCommand;
    auto post = [this](C Command, std::int64_t Value = 0, std::string Text = {}) {
        FPost({Command, Value, std::move(Text)});
        return true;
    };
    auto intArg = [&Args](std::size_t I, std::int64_t& V) {
        if (I >= Args.size() || Args[I].Kind != TBusValue::TKind::Int64) return false;
        V = Args[I].Int;
        return true;
    };
    if (Interface == RootInterface) {
        // Accepted without doing anything, in keeping with CanRaise, which is false.
        if (Member == "Raise") return true;
        if (Member == "Quit") return post(C::Quit);
        return false;
    }
    if (Interface != PlayerInterface) return false;
    if (Member == "PlayPause") return post(C::TogglePause);
    if (Member == "Play") return post(C::Play);
    if (Member == "Pause") return post(C::Pause);
    // Stopped, a command-line player has nothing left to do: it ends the list.
    if (Member == "Stop") return post(C::Quit);
    if (Member == "Next") return post(C::Next);
    if (Member == "Previous") return post(C::Previous);
    if (Member == "Seek") {
        std::int64_t offset = 0;
        if (!intArg(0, offset)) {
            Error = {"org.freedesktop.DBus.Error.InvalidArgs", "Seek takes an offset in microseconds"};
            return true;
        }
        // The offset is relative and may be negative; it is passed on without a check against the
        // track's length.
        return post(C::SeekBy, offset);
    }
    if (Member == "SetPosition") {
        std::int64_t position = 0;
        // The count is tested first, so Args[0] exists when its kind is read.
        if (Args.size() != 2 || Args[0].Kind != TBusValue::TKind::ObjectPath || !intArg(1, position)) {
            Error = {"org.freedesktop.DBus.Error.InvalidArgs", "SetPosition takes a track id and a position"};
            return true;
        }
        std::string track;
        // Stays 0 when the metadata has no length, and then position 0 is the only one let through
        // below.
        std::int64_t length = 0;
        {
            // Track id and length are read under one lock so that both belong to the same file. A
            // client still holding the id of the file before, say .../track/3 while .../track/4
            // plays, is then ignored.
            std::lock_guard<std::mutex> g(FLock);
            track = FState.TrackId;
            for (const TBusEntry& e : FState.Metadata)
                if (e.Key == "mpris:length") length = e.Value.Int;
        }
        // Not the track playing, or outside it: ignored, as the interface says.
        if (Args[0].Text != track || position < 0 || position > length) return true;
        return post(C::SeekTo, position);
    }
    if (Member == "OpenUri") {
        std::string path;
        if (Args.size() != 1 || Args[0].Kind != TBusValue::TKind::String || !UriPath(Args[0].Text, path)) {
            Error = {"org.freedesktop.DBus.Error.NotSupported", "only file:// URIs of wave files are played"};
            return true;
        }
        // Only the form of the URI has been checked; whether the file exists or is a wave file is
        // not known here.
        return post(C::Open, 0, path);
    }
    return false;
}
