// The command line's playback as a media player on the session bus (MPRIS:
// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at
// /org/mpris/MediaPlayer2, named org.mpris.MediaPlayer2.brisko.instance<pid>).
//
// Calls arrive on the bus thread: properties are answered from a snapshot
// the main thread keeps current (Update), methods become requests for the
// play control. The main thread only swaps the snapshot under a short lock
// and queues signals; it never waits for the bus.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/PlayControl.h"
#include "platform/bus/SessionBus.h"

class TPlaySession;

class TMprisService : public TBusObject {
public:
    using TPost = std::function<void(TPlayControl::TRequest)>;
    // Post takes the requests (from the bus thread); Failed reports, from the
    // bus thread, why the service could not start or ended.
    TMprisService(TPlaySession& Session, TPost Post, std::function<void(const std::string&)> Failed);
    ~TMprisService() override;

    // On the main thread, as playback moves on: takes the session's state
    // and signals what changed.
    void Update();
    // After a seek: signals Seeked with the new position.
    void Seeked();

    static std::string BusName();
    // "file://" URI of a path (percent-encoded), and the path of a file://
    // URI; false for another scheme or a malformed one.
    static std::string FileUri(const std::string& Path);
    static bool UriPath(const std::string& Uri, std::string& Path);

private:
    struct TState {
        std::string Status = "Stopped";
        std::vector<TBusEntry> Metadata;
        double Volume = 1;
        bool CanGoNext = false, CanGoPrevious = false, CanPlay = false, CanSeek = false;
        std::int64_t PositionUs = 0;
        std::chrono::steady_clock::time_point Stamp{};
        std::string TrackId;
        bool operator==(const TState& O) const;
    };

    bool Call(const std::string& Interface, const std::string& Member, const std::vector<TBusValue>& Args,
              TBusError& Error) override;
    bool Properties(const std::string& Interface, std::vector<TBusEntry>& Out) override;
    bool SetProperty(const std::string& Interface, const std::string& Name, const TBusValue& Value,
                     TBusError& Error) override;
    TState Take();
    std::int64_t PositionNow(const TState& S) const;
    std::vector<TBusEntry> PlayerProperties(const TState& S) const;

    TPlaySession& FSession;
    TPost FPost;
    std::mutex FLock;
    TState FState;                         // under FLock
    std::size_t FEntry = ~std::size_t{0};  // the entry FState shows, under FLock
    std::unique_ptr<TSessionBus> FBus;
};
