// A small service on the D-Bus session bus: one object at one path, under
// one well-known name, with its properties (org.freedesktop.DBus.Properties)
// and introspection answered here and every other method handed to a
// TBusObject. Over libdbus, on a private connection served by a thread of
// its own: the caller's thread never waits for the bus.
//
// The thread connects, registers the object and asks for the name (each
// with a deadline), then answers calls. TBusObject runs on that thread; it
// must answer from what it holds (a snapshot under a short lock) and hand
// anything that acts on to its own thread. Signals may be emitted from any
// thread: they are queued and sent by the bus thread. When the bus cannot be
// reached, refuses the name or goes away, OnFailed runs once on the bus
// thread with a one-line reason and the service ends; the process goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TBusEntry;

// The values the service reads and writes: the basic types, a string array
// and a string-to-variant dictionary. Texts that are no valid UTF-8 are sent
// with each stray byte taken as Latin-1.
struct TBusValue {
    enum class TKind { Bool, Int64, Double, String, ObjectPath, StringArray, Dict };
    TKind Kind = TKind::String;
    bool Flag = false;
    std::int64_t Int = 0;
    double Real = 0;
    std::string Text;  // String, ObjectPath
    std::vector<std::string> Texts;
    std::vector<TBusEntry> Entries;

    static TBusValue Bool(bool V);
    static TBusValue Int64(std::int64_t V);
    static TBusValue Double(double V);
    static TBusValue String(std::string V);
    static TBusValue ObjectPath(std::string V);
    static TBusValue StringArray(std::vector<std::string> V);
    static TBusValue Dict(std::vector<TBusEntry> V);
    bool operator==(const TBusValue& O) const;
    bool operator!=(const TBusValue& O) const { return !(*this == O); }
};

struct TBusEntry {
    std::string Key;
    TBusValue Value;
    bool operator==(const TBusEntry& O) const { return Key == O.Key && Value == O.Value; }
};

// A failed call: a D-Bus error name and its text.
struct TBusError {
    std::string Name, Text;
};

class TBusObject {
public:
    virtual ~TBusObject() = default;
    // Member of Interface with its arguments (variants unwrapped); false for
    // a method it does not have. Set Error for a call that failed.
    virtual bool Call(const std::string& Interface, const std::string& Member, const std::vector<TBusValue>& Args,
                      TBusError& Error) = 0;
    // Every property of Interface; false for an interface it does not have.
    virtual bool Properties(const std::string& Interface, std::vector<TBusEntry>& Out) = 0;
    // False with Error when the property cannot be written.
    virtual bool SetProperty(const std::string& Interface, const std::string& Name, const TBusValue& Value,
                             TBusError& Error) = 0;
};

class TSessionBus {
public:
    // Starts serving; Object must outlive the service. Introspection is the
    // object's XML description, answered to Introspect.
    TSessionBus(std::string Name, std::string Path, std::string Introspection, TBusObject& Object,
                std::function<void(const std::string& Reason)> OnFailed);
    // Leaves the bus (the name goes with the connection) and ends the thread.
    ~TSessionBus();
    TSessionBus(const TSessionBus&) = delete;
    TSessionBus& operator=(const TSessionBus&) = delete;

    // org.freedesktop.DBus.Properties.PropertiesChanged for Interface.
    void EmitPropertiesChanged(const std::string& Interface, std::vector<TBusEntry> Changed);
    // A signal of the object.
    void EmitSignal(const std::string& Interface, const std::string& Member, std::vector<TBusValue> Args);

    // Bounds of the thread's calls to the bus daemon.
    static constexpr int CallTimeoutMs = 2000;

private:
    struct TSignal {
        std::string Interface, Member;
        std::vector<TBusValue> Args;
    };
    struct TConnection;

    void Serve();
    void Wake();

    const std::string FName, FPath, FIntrospection;
    TBusObject& FObject;
    std::function<void(const std::string&)> FOnFailed;
    int FWakeFd = -1;
    std::mutex FLock;
    std::vector<TSignal> FSignals;  // under FLock
    bool FStopping = false;         // under FLock; also once the service ended
    std::thread FThread;
};
