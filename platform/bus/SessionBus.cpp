/*
 * Runs a D-Bus service on a thread of its own and converts between TBusValue and libdbus messages.
 * Serve connects, registers the object path, requests the name and then loops: it dispatches
 * incoming calls, sends queued signals and polls. HandleMessage reads a call's arguments, routes
 * it to the property, introspection or general handling, and turns the TBusObject's answer into a
 * reply. Other threads share only FSignals and FStopping with the loop, both under FLock; after
 * changing either they write to an eventfd so that the poll returns.
 */
#include "platform/bus/SessionBus.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

// ---- values ---------------------------------------------------------------------------

TBusValue TBusValue::Bool(bool V) {
    // Each factory sets Kind and the one field that belongs to it, leaving the others at their
    // defaults. Readers must therefore look at Kind before they take a field.
    TBusValue v;
    v.Kind = TKind::Bool;
    v.Flag = V;
    return v;
}
TBusValue TBusValue::Int64(std::int64_t V) {
    TBusValue v;
    v.Kind = TKind::Int64;
    v.Int = V;
    return v;
}
TBusValue TBusValue::Double(double V) {
    TBusValue v;
    v.Kind = TKind::Double;
    v.Real = V;
    return v;
}
TBusValue TBusValue::String(std::string V) {
    TBusValue v;
    v.Kind = TKind::String;
    // Taken by value and moved on, so a caller that passes a temporary pays for no copy of the
    // text.
    v.Text = std::move(V);
    return v;
}
TBusValue TBusValue::ObjectPath(std::string V) {
    TBusValue v;
    v.Kind = TKind::ObjectPath;
    v.Text = std::move(V);
    return v;
}
TBusValue TBusValue::StringArray(std::vector<std::string> V) {
    TBusValue v;
    v.Kind = TKind::StringArray;
    v.Texts = std::move(V);
    return v;
}
TBusValue TBusValue::Dict(std::vector<TBusEntry> V) {
    TBusValue v;
    v.Kind = TKind::Dict;
    v.Entries = std::move(V);
    return v;
}

// Compares only the field that Kind selects, so Int64(1) and Double(1.0) differ. Dict entries
// compare in order: the same keys in another sequence count as a change, and a NaN double is
// unequal even to itself.
bool TBusValue::operator==(const TBusValue& O) const {
    if (Kind != O.Kind) return false;
    switch (Kind) {
        case TKind::Bool:
            return Flag == O.Flag;
        case TKind::Int64:
            return Int == O.Int;
        case TKind::Double:
            return Real == O.Real;
        case TKind::String:
        case TKind::ObjectPath:
            return Text == O.Text;
        case TKind::StringArray:
            return Texts == O.Texts;
        case TKind::Dict:
            return Entries == O.Entries;
    }
    return false;
}

namespace {

// libdbus aborts on a string that is no UTF-8: stray bytes become Latin-1.
std::string ValidUtf8(const std::string& S) {
    // The validator takes a C string and stops at the first NUL, so bytes behind one would go
    // unchecked. The separate search sends such strings through the rebuild below.
    if (dbus_validate_utf8(S.c_str(), nullptr) && S.find('\0') == std::string::npos) return S;
    std::string out;
    for (std::size_t i = 0; i < S.size();) {
        const auto c = static_cast<unsigned char>(S[i]);
        // Sequence length from the lead byte's high bits: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
        // 14, so 3; 0xF0 >> 3 is 30, so 4. A continuation byte such as 0xA9 matches none and gives
        // 0, which marks it as stray.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is checked before the bytes are, so a sequence cut off at the end of the
        // string is not copied whole; its bytes are converted one at a time instead.
        if (n > 1 && i + n <= S.size() && dbus_validate_utf8(S.substr(i, n).c_str(), nullptr)) {
            out.append(S, i, n);
            i += n;
            continue;
        }
        // A NUL would end the C string handed to libdbus, so it is dropped: 'a', NUL, 'b' becomes
        // "ab".
        if (c == 0) {
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Two-byte form of a code point from 0x80 to 0xFF. For 0xE9 the top two bits give 0xC0
            // | 3 = 0xC3 and the low six give 0x80 | 0x29 = 0xA9, which is U+00E9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        ++i;
    }
    return out;
}

// The type a variant announces for its content. It must agree with what AppendValue writes for the
// same Kind, since libdbus checks appended values against the container's signature; a new Kind
// needs a case in both.
const char* Signature(const TBusValue& V) {
    switch (V.Kind) {
        case TBusValue::TKind::Bool:
            return DBUS_TYPE_BOOLEAN_AS_STRING;
        case TBusValue::TKind::Int64:
            return DBUS_TYPE_INT64_AS_STRING;
        case TBusValue::TKind::Double:
            return DBUS_TYPE_DOUBLE_AS_STRING;
        case TBusValue::TKind::String:
            return DBUS_TYPE_STRING_AS_STRING;
        case TBusValue::TKind::ObjectPath:
            return DBUS_TYPE_OBJECT_PATH_AS_STRING;
        case TBusValue::TKind::StringArray:
            return "as";
        case TBusValue::TKind::Dict:
            return "a{sv}";
    }
    return "s";
}

// Declared ahead because AppendEntries and AppendValue call each other: a dictionary holds values,
// and a value may be a dictionary.
bool AppendValue(DBusMessageIter* It, const TBusValue& V);

bool AppendString(DBusMessageIter* It, int Type, const std::string& S) {
    std::string text = ValidUtf8(S);
    // libdbus does not accept a malformed object path, so one is replaced by the root path.
    // "player/1", with no leading slash, goes out as "/", and so does an empty text.
    if (Type == DBUS_TYPE_OBJECT_PATH && !dbus_validate_path(text.c_str(), nullptr)) text = "/";
    const char* p = text.c_str();
    // For string types libdbus wants the address of the char pointer, not the pointer itself. It
    // copies the text into the message, so the local string may end here.
    return dbus_message_iter_append_basic(It, Type, &p);
}

// Writes a{sv}: an array of dict entries, each a string key followed by a variant. Containers nest
// strictly, so the variant is closed before its entry and the entry before the array. An empty
// list still gives a valid empty array.
bool AppendEntries(DBusMessageIter* It, const std::vector<TBusEntry>& Entries) {
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(It, DBUS_TYPE_ARRAY, "{sv}", &array)) return false;
    bool ok = true;
    for (const TBusEntry& e : Entries) {
        DBusMessageIter entry, variant;
        if (!dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) return false;
        ok = ok && AppendString(&entry, DBUS_TYPE_STRING, e.Key);
        if (!dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, Signature(e.Value), &variant)) return false;
        ok = ok && AppendValue(&variant, e.Value);
        // The close call stands left of && so that it runs even when an earlier append failed; the
        // other way round, a false ok would skip it and leave the container open.
        ok = dbus_message_iter_close_container(&entry, &variant) && ok;
        ok = dbus_message_iter_close_container(&array, &entry) && ok;
    }
    return dbus_message_iter_close_container(It, &array) && ok;
}

bool AppendValue(DBusMessageIter* It, const TBusValue& V) {
    switch (V.Kind) {
        case TBusValue::TKind::Bool: {
            // dbus_bool_t is 32 bits wide and libdbus reads that many bytes through the pointer,
            // so the C++ bool is widened first rather than passed by address.
            const dbus_bool_t b = V.Flag ? TRUE : FALSE;
            return dbus_message_iter_append_basic(It, DBUS_TYPE_BOOLEAN, &b);
        }
        case TBusValue::TKind::Int64: {
            const dbus_int64_t x = V.Int;
            return dbus_message_iter_append_basic(It, DBUS_TYPE_INT64, &x);
        }
        case TBusValue::TKind::Double:
            return dbus_message_iter_append_basic(It, DBUS_TYPE_DOUBLE, &V.Real);
        case TBusValue::TKind::String:
            return AppendString(It, DBUS_TYPE_STRING, V.Text);
        case TBusValue::TKind::ObjectPath:
            return AppendString(It, DBUS_TYPE_OBJECT_PATH, V.Text);
        case TBusValue::TKind::StringArray: {
            DBusMessageIter array;
            if (!dbus_message_iter_open_container(It, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array))
                return false;
            bool ok = true;
            for (const std::string& s : V.Texts) ok = ok && AppendString(&array, DBUS_TYPE_STRING, s);
            return dbus_message_iter_close_container(It, &array) && ok;
        }
        case TBusValue::TKind::Dict:
            return AppendEntries(It, V.Entries);
    }
    return false;
}

// The arguments of a call: basic values as they are, variants unwrapped;
// false for a type the services here take nowhere.
bool ReadValue(DBusMessageIter* It, TBusValue& V) {
    switch (dbus_message_iter_get_arg_type(It)) {
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(It, &b);
            V = TBusValue::Bool(b);
            return true;
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t x = 0;
            dbus_message_iter_get_basic(It, &x);
            V = TBusValue::Int64(x);
            return true;
        }
        // Widened so that a TBusObject meets a single integer kind, whether the caller sent 32 or
        // 64 bits.
        case DBUS_TYPE_INT32: {
            dbus_int32_t x = 0;
            dbus_message_iter_get_basic(It, &x);
            V = TBusValue::Int64(x);
            return true;
        }
        case DBUS_TYPE_DOUBLE: {
            double d = 0;
            dbus_message_iter_get_basic(It, &d);
            V = TBusValue::Double(d);
            return true;
        }
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH: {
            const int type = dbus_message_iter_get_arg_type(It);
            const char* s = nullptr;
            dbus_message_iter_get_basic(It, &s);
            // The text belongs to the message and is copied here. The two kinds stay apart, which
            // matters in HandleProperties: it accepts only String for interface and property
            // names.
            V = type == DBUS_TYPE_STRING ? TBusValue::String(s ? s : "") : TBusValue::ObjectPath(s ? s : "");
            return true;
        }
        // Recursion strips any number of variant layers: a variant holding a variant holding the
        // INT32 7 arrives as Int64(7). An array inside a variant is refused just like a bare one.
        case DBUS_TYPE_VARIANT: {
            DBusMessageIter inner;
            dbus_message_iter_recurse(It, &inner);
            return ReadValue(&inner, V);
        }
        default:
            return false;
    }
}

bool ReadArgs(DBusMessage* M, std::vector<TBusValue>& Args) {
    DBusMessageIter it;
    // False from init means that the message has no arguments, which is a valid call with an empty
    // list.
    if (!dbus_message_iter_init(M, &it)) return true;
    do {
        TBusValue v;
        // One unsupported argument fails the whole call. Args may by then hold the ones before it,
        // so callers must not use it after false.
        if (!ReadValue(&it, v)) return false;
        Args.push_back(std::move(v));
    } while (dbus_message_iter_next(&it));
    return true;
}

const char* const PropertiesInterface = "org.freedesktop.DBus.Properties";
const char* const IntrospectableInterface = "org.freedesktop.DBus.Introspectable";

// Takes over the reference it is given and adds none, so the same message must not be unreferenced
// elsewhere. A null message is allowed.
struct TMessageRef {
    DBusMessage* M;
    explicit TMessageRef(DBusMessage* Message) : M(Message) {}
    ~TMessageRef() {
        if (M) dbus_message_unref(M);
    }
    TMessageRef(const TMessageRef&) = delete;
    TMessageRef& operator=(const TMessageRef&) = delete;
};

}  // namespace

// ---- the connection, owned by the bus thread ------------------------------------------------

struct TSessionBus::TConnection {
    DBusConnection* C = nullptr;
    ~TConnection() {
        if (C) {
            // libdbus requires a private connection to be closed before its last reference is
            // dropped.
            dbus_connection_close(C);
            dbus_connection_unref(C);
        }
    }
};

namespace {

// What libdbus hands back to HandleMessage as user data. It holds borrowed pointers only, so the
// object and the text must outlive the dispatching.
struct THandlerContext {
    TBusObject* Object;
    const std::string* Introspection;
};

DBusHandlerResult Reply(DBusConnection* C, DBusMessage* Reply) {
    // Null is a failed allocation by the caller. NEED_MEMORY makes libdbus keep the message and
    // dispatch it again later.
    if (!Reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    TMessageRef r(Reply);
    // Sending only queues the message, and the connection takes its own reference, so releasing
    // ours on return is right. The bytes go out in Serve's read_write step.
    dbus_connection_send(C, Reply, nullptr);
    return DBUS_HANDLER_RESULT_HANDLED;
}

DBusHandlerResult ReplyError(DBusConnection* C, DBusMessage* Call, const TBusError& E) {
    const std::string text = ValidUtf8(E.Text);
    // An error without a name is reported as the general D-Bus failure, because an error message
    // must carry a name.
    return Reply(C, dbus_message_new_error(Call, E.Name.empty() ? DBUS_ERROR_FAILED : E.Name.c_str(), text.c_str()));
}

DBusHandlerResult HandleProperties(DBusConnection* C, DBusMessage* M, TBusObject& Object,
                                   const std::vector<TBusValue>& Args) {
    const char* member = dbus_message_get_member(M);
    const std::string name = member ? member : "";
    // A missing argument or one that is not a string reads as empty, so the code below needs no
    // count checks of its own for Get and GetAll.
    auto text = [&](std::size_t I) -> std::string {
        return I < Args.size() && Args[I].Kind == TBusValue::TKind::String ? Args[I].Text : std::string();
    };
    if (name == "Get" || name == "GetAll") {
        std::vector<TBusEntry> props;
        // Get and GetAll both fetch the full property list of the interface; Get then searches it.
        // Should a key occur twice, the search runs on and the last one is answered.
        if (!Object.Properties(text(0), props))
            return ReplyError(C, M, {DBUS_ERROR_UNKNOWN_INTERFACE, "no interface '" + text(0) + "'"});
        DBusMessage* reply = dbus_message_new_method_return(M);
        if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
        TMessageRef r(reply);
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        if (name == "GetAll") {
            AppendEntries(&it, props);
        } else {
            const std::string prop = text(1);
            const TBusEntry* found = nullptr;
            for (const TBusEntry& e : props)
                if (e.Key == prop) found = &e;
            if (!found) return ReplyError(C, M, {DBUS_ERROR_UNKNOWN_PROPERTY, "no property '" + prop + "'"});
            DBusMessageIter variant;
            if (!dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, Signature(found->Value), &variant))
                return DBUS_HANDLER_RESULT_NEED_MEMORY;
            AppendValue(&variant, found->Value);
            dbus_message_iter_close_container(&it, &variant);
        }
        dbus_connection_send(C, reply, nullptr);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (name == "Set") {
        TBusError error;
        // The size check comes first, so Args[2] is read only when it exists. If the object
        // refuses without naming an error, or the count is wrong, the caller gets InvalidArgs.
        if (Args.size() != 3 || !Object.SetProperty(text(0), text(1), Args[2], error)) {
            if (error.Name.empty()) error = {DBUS_ERROR_INVALID_ARGS, "cannot set '" + text(1) + "'"};
            return ReplyError(C, M, error);
        }
        return Reply(C, dbus_message_new_method_return(M));
    }
    // For a method call that nobody handled, libdbus itself replies with an unknown-method error.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult HandleMessage(DBusConnection* C, DBusMessage* M, void* Data) {
    auto& ctx = *static_cast<THandlerContext*>(Data);
    if (dbus_message_get_type(M) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* iface = dbus_message_get_interface(M);
    const char* member = dbus_message_get_member(M);
    const std::string interfaceName = iface ? iface : "";
    std::vector<TBusValue> args;
    // Arguments are read before routing, so an unsupported type is refused for every interface,
    // before the object is asked.
    if (!ReadArgs(M, args)) return ReplyError(C, M, {DBUS_ERROR_INVALID_ARGS, "arguments of an unexpected type"});
    // libdbus is C code and calls this function, so an exception from the object must not pass
    // through it; it becomes an error reply instead.
    try {
        if (interfaceName == PropertiesInterface) return HandleProperties(C, M, *ctx.Object, args);
        if (interfaceName == IntrospectableInterface && member && std::string(member) == "Introspect") {
            DBusMessage* reply = dbus_message_new_method_return(M);
            const char* xml = ctx.Introspection->c_str();
            if (reply) dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
            return Reply(C, reply);
        }
        TBusError error;
        // Three outcomes: false gives UnknownMethod, true with an Error name gives that error, and
        // true without one gives an empty reply. Call has no way to return values, and an Error
        // with text but no name counts as success.
        if (!ctx.Object->Call(interfaceName, member ? member : "", args, error))
            return ReplyError(C, M,
                              {DBUS_ERROR_UNKNOWN_METHOD, std::string("no method '") + (member ? member : "") + "'"});
        if (!error.Name.empty()) return ReplyError(C, M, error);
        return Reply(C, dbus_message_new_method_return(M));
    } catch (const std::exception& E) {
        return ReplyError(C, M, {DBUS_ERROR_FAILED, E.what()});
    }
}

// The session bus's address: the environment's, else the user's bus in the
// runtime folder. A bus is never started for us (no autolaunch).
std::string SessionAddress() {
    // A variable that is set but empty counts as unset. With XDG_RUNTIME_DIR as /run/user/1000 the
    // fallback is unix:path=/run/user/1000/bus, given only if that socket exists.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return "";
    const std::string path = std::string(run) + "/bus";
    return ::access(path.c_str(), F_OK) == 0 ? "unix:path=" + path : "";
}

// A private connection, registered on the bus (Hello) with a deadline.
bool Connect(DBusConnection*& C, std::string& Reason) {
    const std::string address = SessionAddress();
    if (address.empty()) {
        Reason = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return false;
    }
    DBusError e;
    dbus_error_init(&e);
    // Private, because a shared connection could be in use elsewhere in the process and must not
    // be closed by one user. Once set, C belongs to the caller's TConnection, which releases it on
    // the failure paths too.
    C = dbus_connection_open_private(address.c_str(), &e);
    if (!C) {
        Reason = std::string("no session bus (") + (e.message ? e.message : "cannot connect") + ")";
        dbus_error_free(&e);
        return false;
    }
    // A bus that goes away must not end the process.
    dbus_connection_set_exit_on_disconnect(C, FALSE);
    // A connection opened by address is not yet registered, and the bus expects Hello before any
    // other call.
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    if (!hello) return false;
    TMessageRef h(hello);
    // Null covers a timeout, a lost connection and an error reply alike; e then holds the message.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(C, hello, TSessionBus::CallTimeoutMs, &e);
    if (!reply) {
        Reason = std::string("the session bus did not answer (") + (e.message ? e.message : "no reply") + ")";
        dbus_error_free(&e);
        return false;
    }
    TMessageRef r(reply);
    const char* unique = nullptr;
    if (!dbus_message_get_args(reply, &e, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID) ||
        !dbus_bus_set_unique_name(C, unique)) {
        Reason = "the session bus gave no name";
        dbus_error_free(&e);
        return false;
    }
    return true;
}

// RequestName with a deadline: 1 when the name is ours.
bool RequestName(DBusConnection* C, const std::string& Name, std::string& Reason) {
    DBusMessage* call =
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName");
    if (!call) return false;
    TMessageRef c(call);
    const char* name = Name.c_str();
    // Without this flag the bus would put us in a waiting line for a taken name, and the service
    // could become its owner much later. With it, the answer is final.
    const dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
    DBusError e;
    dbus_error_init(&e);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(C, call, TSessionBus::CallTimeoutMs, &e);
    if (!reply) {
        Reason = std::string("the name ") + Name + " was not granted (" + (e.message ? e.message : "no answer") + ")";
        dbus_error_free(&e);
        return false;
    }
    TMessageRef r(reply);
    dbus_uint32_t result = 0;
    // A reply that cannot be read leaves result at 0, which is not the owner code, so it ends in
    // the refusal below.
    if (!dbus_message_get_args(reply, &e, DBUS_TYPE_UINT32, &result, DBUS_TYPE_INVALID)) dbus_error_free(&e);
    if (result != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        Reason = "the name " + Name + " is taken";
        return false;
    }
    return true;
}

}  // namespace

// ---- the service --------------------------------------------------------------------------

TSessionBus::TSessionBus(std::string Name, std::string Path, std::string Introspection, TBusObject& Object,
                         std::function<void(const std::string&)> OnFailed)
    : FName(std::move(Name)),
      FPath(std::move(Path)),
      FIntrospection(std::move(Introspection)),
      FObject(Object),
      FOnFailed(std::move(OnFailed)) {
    // Non-blocking, so that a read with nothing pending returns at once instead of stalling the
    // bus thread.
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) throw std::system_error(errno, std::generic_category(), "session bus");
    // Started last, since Serve uses the other members at once.
    FThread = std::thread([this] { Serve(); });
}

TSessionBus::~TSessionBus() {
    {
        std::lock_guard<std::mutex> g(FLock);
        // The flag is set before the wake-up, so the loop finds it when poll returns. Signals
        // still in FSignals at that point are not sent.
        FStopping = true;
    }
    Wake();
    // The start-up calls do not watch the eventfd, so a stop during Hello or RequestName can wait
    // up to 2000 ms for each. The descriptor is closed only after the join, as the thread polls it
    // until then.
    FThread.join();
    ::close(FWakeFd);
}

void TSessionBus::Wake() {
    const std::uint64_t one = 1;
    if (::write(FWakeFd, &one, sizeof one) < 0) {
        // Fails only on counter overflow: the thread is awake anyway.
    }
}

void TSessionBus::EmitPropertiesChanged(const std::string& Interface, std::vector<TBusEntry> Changed) {
    // The signal's three arguments are the interface, the changed properties with their values,
    // and the names of properties changed without a value. The last list is always empty here.
    std::vector<TBusValue> args{TBusValue::String(Interface), TBusValue::Dict(std::move(Changed)),
                                TBusValue::StringArray({})};
    EmitSignal(PropertiesInterface, "PropertiesChanged", std::move(args));
}

void TSessionBus::EmitSignal(const std::string& Interface, const std::string& Member, std::vector<TBusValue> Args) {
    {
        std::lock_guard<std::mutex> g(FLock);
        // Once the service has ended nobody empties the queue, so a late signal is dropped rather
        // than kept.
        if (FStopping) return;
        FSignals.push_back(TSignal{Interface, Member, std::move(Args)});
    }
    Wake();
}

void TSessionBus::Serve() {
    // From here on signals are dropped, not queued for nobody.
    struct TEnd {
        TSessionBus& Bus;
        ~TEnd() {
            std::lock_guard<std::mutex> g(Bus.FLock);
            Bus.FStopping = true;
            Bus.FSignals.clear();
        }
    } end{*this};
    // Runs OnFailed on this thread without holding FLock, so the callback may emit signals. It
    // must not destroy the bus, whose destructor would join the thread it runs on. Exceptions are
    // swallowed because one leaving the thread function would end the process.
    auto fail = [this](const std::string& Reason) {
        try {
            if (FOnFailed) FOnFailed(Reason);
        } catch (...) {
        }
    };
    // A function-local static is initialised once per process, even if several buses start at the
    // same moment.
    static const bool threads = dbus_threads_init_default();
    (void)threads;
    DBusError e;
    dbus_error_init(&e);
    TConnection conn;
    std::string reason;
    if (!Connect(conn.C, reason)) {
        fail(reason);
        return;
    }
    // libdbus keeps only the address of ctx, so it has to stay in this scope for as long as
    // messages are dispatched.
    THandlerContext ctx{&FObject, &FIntrospection};
    DBusObjectPathVTable table{};
    table.message_function = HandleMessage;
    if (!dbus_connection_register_object_path(conn.C, FPath.c_str(), &table, &ctx)) {
        fail("cannot serve " + FPath);
        return;
    }
    // The name comes after the object is registered: clients may call as soon as the name is
    // owned, and the path must answer by then.
    if (!RequestName(conn.C, FName, reason)) {
        fail(reason);
        return;
    }
    int fd = -1;
    if (!dbus_connection_get_unix_fd(conn.C, &fd)) {
        fail("the session bus connection has no descriptor");
        return;
    }
    for (;;) {
        // Runs before the poll because messages read during the blocking start-up calls already
        // sit in libdbus's queue, where the descriptor no longer reports them.
        while (dbus_connection_dispatch(conn.C) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        std::vector<TSignal> signals;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FStopping) break;
            // Taking the whole queue in one swap keeps the lock short: emitting threads do not
            // wait while messages are built. Order is kept within the batch and between batches.
            signals.swap(FSignals);
        }
        for (const TSignal& s : signals) {
            DBusMessage* m = dbus_message_new_signal(FPath.c_str(), s.Interface.c_str(), s.Member.c_str());
            if (!m) continue;
            TMessageRef r(m);
            DBusMessageIter it;
            dbus_message_iter_init_append(m, &it);
            bool ok = true;
            for (const TBusValue& v : s.Args) ok = ok && AppendValue(&it, v);
            // A signal whose arguments could not all be written is skipped, not sent with part of
            // them.
            if (ok) dbus_connection_send(conn.C, m, nullptr);
        }
        if (!dbus_connection_get_is_connected(conn.C)) {
            fail("the session bus went away");
            break;
        }
        // POLLOUT is asked for only while output is queued. A socket is writable nearly all the
        // time, so asking always would make poll return at once and spin the loop.
        pollfd fds[2] = {
            {fd, static_cast<short>(POLLIN | (dbus_connection_has_messages_to_send(conn.C) ? POLLOUT : 0)), 0},
            {FWakeFd, POLLIN, 0}};
        // The deadline only bounds the wait; every event wakes it.
        const int n = ::poll(fds, 2, 1000);
        // A signal handler's interruption is no failure; both revents are still 0 then, and the
        // loop simply goes round.
        if (n < 0 && errno != EINTR) {
            fail("the session bus connection failed");
            break;
        }
        if (fds[1].revents) {
            std::uint64_t count = 0;
            // Reading resets the counter to 0, so several wake-ups collapse into one pass. None is
            // lost: emitters queue before they write, and the queue is looked at again after this
            // read.
            if (::read(FWakeFd, &count, sizeof count) < 0) {
                // Nothing was pending: another wake-up already took it.
            }
        }
        // Reads what came and writes what is queued, without waiting.
        if (!dbus_connection_read_write(conn.C, 0) && !dbus_connection_get_is_connected(conn.C)) {
            fail("the session bus went away");
            break;
        }
    }
}
