// The command line's playback over the main form's player: several files
// in order (consecutive files of one format as one stream, the device kept
// open), standard input and other streams, an excerpt of each file, repeats, the volume, the
// output device and server, and with -v the reasons of failures and a
// status line. Runs on the main thread; the form forwards the player's
// OnStop to PlayerStopped and asks Cancel on a termination signal.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/FileSequence.h"
#include "platform/framework/Messages.h"

class TMMWavePlayer;
class TMMWave;
class TMMCutList;
class TVolumeStage;
class TStatusLine;
class TPlayControl;
struct TFailurePlace;

class TPlaySession {
public:
    // Output: the device id the player opens, chosen for Line already
    // (RunCommandLine). Finished is called (once, on the main thread, from
    // the message loop or from Start) when nothing is left to play.
    TPlaySession(TMMWavePlayer& Player, TCommandLine Line, std::int32_t Output, std::function<void()> Finished);
    ~TPlaySession();
    TPlaySession(const TPlaySession&) = delete;
    TPlaySession& operator=(const TPlaySession&) = delete;

    void Start();
    void PlayerStopped();
    // No further file is started.
    void Cancel();
    // An error that ended the run on the device early (raised on the
    // notification path). A read error of a file: reported with -v, and
    // the files after it play on. A device error: true when it was
    // reported here (-v); else the caller shows it.
    bool PlaybackError(const std::exception& E);
    // True when a file or the device failed.
    bool Failed() const { return FFailed; }

    // ---- control from keys and the session bus (app/PlayControl) ----------------
    struct TNowPlaying {
        std::size_t Entry = 0;      // index of the file argument
        std::uint32_t Rate = 0;     // frames per second of the file
        std::int64_t Position = 0;  // frames played of the excerpt
        std::int64_t Frames = 0;    // of the excerpt
        bool Paused = false;
        bool Stream = false;  // read forward only: no seek
        bool Length = true;   // Frames is known (a stream may not tell it)
    };
    // What plays now; false while no file plays. Allocates nothing.
    bool NowPlaying(TNowPlaying& Now);
    // True once nothing is left to play.
    bool Ended() const { return FDone; }
    // An entry's file as given ("-": standard input) and as shown in messages.
    const std::string& EntryPath(std::size_t Entry) const;
    const std::string& EntryShown(std::size_t Entry) const;
    // The parsed wave of an entry (its INFO list), or null.
    const TMMWave* EntryWave(std::size_t Entry) const;
    void SetPaused(bool Paused);
    // To Frame of the excerpt playing (limited to it; its end ends the file);
    // nothing for a stream.
    void SeekTo(std::int64_t Frame);
    // Plays the file Delta entries on (negative: back); past the last one
    // the list ends.
    void Skip(int Delta);
    // Ends the list as if it had played out: nothing more is started.
    void Finish();
    unsigned GetVolume() const;
    void SetVolume(unsigned Percent);
    // Plays Path after the file playing (after the run it is joined to);
    // false with Error when it is no playable wave file.
    bool PlayNext(const std::string& Path, std::string& Error);
    // Redraws the status line now (a changed state) and calls OnProgress.
    void Refresh();
    // Called on the main thread as playback moves on (each played buffer)
    // and when a file starts or the list ends.
    std::function<void()> OnProgress;

private:
    struct TEntry;

    // Entries are parsed when their turn comes and released once played:
    // only the files being played and the next one are held.
    std::unique_ptr<TEntry> LoadEntry(std::size_t Index);
    TEntry& Entry(std::size_t Index);
    // Null when not held.
    TEntry* LoadedEntry(std::size_t Index);
    void ReleaseEntriesBefore(std::size_t Index);
    // The name of the run's Part, while it is known ("" when not).
    std::string PartName(std::size_t Part) const;
    // The entry of file File as given (parsed now).
    std::unique_ptr<TEntry> MakeEntry(const std::string& File);
    // It can play (again): no error, and not a stream already played.
    bool Playable(std::size_t Index);
    // The play that comes after the run on the device.
    std::size_t UpcomingPlay() const;
    void Insert();
    // The file sequence asks what follows the run's first file as Part.
    TFileSequence::TPart PartAt(std::size_t Part);
    // After takes part in the run on the open device.
    bool Joins(const TEntry& After) const;
    // E's bytes to play are whole blocks of its format.
    static bool WholeBlocks(const TEntry& E);
    // How often each file plays.
    std::size_t PlaysEach() const { return std::size_t{FLine.Repeat} + 1; }
    void NoteShown(std::size_t Part, std::size_t Index, const TEntry& E);
    void ForgetPartsBefore(std::size_t Part);
    // Plays the next run of files; calls Finished when none is left.
    void Next();
    // The file sequence's Part failed to read while the stream played.
    void PartFailed(std::size_t Part, const std::exception& E);
    // With -v: one line, "brisko: FILE: reason" (or "brisko: reason").
    void Report(const std::string& File, const std::string& Reason);
    // The same line, -v or not.
    void Say(const std::string& File, const std::string& Reason);
    // With -v: the output chosen, and each file's format once.
    void Tell(const std::string& Line);
    void TellFormat(TEntry& Entry);
    TFailurePlace Place(const TEntry* Entry, bool Playing) const;
    TFailurePlace Place(const TEntry& Entry, bool Playing) const;
    // A buffer played: follows which part of the run plays, and shows the status line.
    void Played() noexcept;
    struct TShown;
    void ShowStatus(const TNowPlaying& Now, const TShown& Shown, bool Force);
    // NowPlaying, with the play and the part of the run it is in.
    bool Locate(TNowPlaying& Now, std::size_t& Play, std::size_t& Part);

    TMMWavePlayer& FPlayer;
    const TCommandLine FLine;
    const std::int32_t FOutput;
    std::vector<std::string> FFiles;  // the line's files and those added to play next
    std::function<void()> FFinished;
    std::deque<std::unique_ptr<TEntry>> FEntries;  // file arguments FEntryBase, FEntryBase + 1, ...
    std::size_t FEntryBase = 0;
    // Streams, parsed at the start (their headers awaited before anything
    // plays), until their turn comes; null once taken (read only once).
    std::map<std::size_t, std::unique_ptr<TEntry>> FStreams;
    std::size_t FNextPlay = 0;               // plays are file arguments x (Repeat + 1)
    std::size_t FRunFirst = 0, FRunEnd = 0;  // plays the run on the device has taken
    std::size_t FPlayingPart = 0;            // of the run, as the device's position last said
    bool FRunActive = false;
    bool FRunLost = false;         // the device failed while the run played
    std::vector<BYTE> FRunFormat;  // the run's format
    bool FRunWhole = false;        // the run's last file ends on a whole block
    // The file and excerpt of each part from FShownBase on (the part the
    // device plays and those read after it): for the status line and to
    // name the file the device played.
    struct TShown {
        std::size_t Entry;
        double From, To;
        std::int64_t Frames;  // of the excerpt
        bool Stream;
    };
    std::deque<TShown> FShown;
    std::size_t FShownBase = 0;
    std::unique_ptr<TMMCutList> FPlayerCuts;  // the cut list of the player's wave
    std::unique_ptr<TFileSequence> FSequence;
    std::unique_ptr<TVolumeStage> FVolume;
    std::unique_ptr<TStatusLine> FStatus;
    std::unique_ptr<TPlayControl> FControl;
    std::optional<std::int64_t> FStartFrame;  // where the play FStartPlay starts (a seek)
    std::size_t FStartPlay = 0;
    bool FNextChosen = false;          // a control operation set FNextPlay for the next run
    std::int32_t FFileNumBuffers = 0;  // the player's ring for files
    std::int32_t FFileBufferSize = 0;
    HWND FWindow = nullptr;
    bool FStarting = false;
    bool FCancelled = false;
    bool FDone = false;
    bool FFailed = false;
};
