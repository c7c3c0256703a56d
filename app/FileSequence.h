// A chain node that plays, after the data of its Input (the player's wave
// file source), the data of further waves of the same format, so that
// consecutive files reach the device as one stream with no gap and the
// device stays open between them. Sits between the wave file source and the
// converter; passes the format of its Input on unchanged.
//
// The waves that follow are asked for one at a time (OnPart), each while the
// part before it plays, so that the end of the data is known at the end of
// any buffer and only the part being read and the next one are held. Each
// is opened when its turn comes and closed at its end; the same wave may
// follow more than once (it starts again from its beginning). A part whose
// data does not end on a whole block is padded with silence to one, so that
// the next part starts on a block boundary.
//
// A part that fails to read once playback has begun ends where it failed
// (what it gave plays) and the next part follows; OnPartFailed says which.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>

#include "chain/MMDSPObj.h"

class TMMWave;

class TFileSequence : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    // What follows as a part: a wave of the Input's format (not owned), or
    // nothing to play (Skip: passed over), or neither: the sequence ends.
    struct TPart {
        TMMWave* Wave = nullptr;
        bool Skip = false;
    };

    explicit TFileSequence(TComponent* AOwner);
    ~TFileSequence() override;

    // Asked for part 1, 2, ... (0 is the Input's data) in order, from
    // BufferLoad, while the part before plays; the same part again after a
    // part failed. A wave given for Part must stay valid until the part
    // after it is being read, or the next start. What it raises fails the
    // load.
    std::function<TPart(std::size_t Part)> OnPart;
    // Reading Part failed (E says why) after the sequence had delivered
    // data; called from BufferLoad, which goes on with the next part. Must
    // not raise.
    std::function<void(std::size_t Part, const std::exception& E)> OnPartFailed;

    // Bytes delivered before Part began, for the parts from FirstPart() to
    // PartCount() - 1 (those reached since the start and not forgotten).
    std::uint64_t PartStart(std::size_t Part) const { return FPartStarts[Part - FFirstPart]; }
    std::size_t FirstPart() const { return FFirstPart; }
    std::size_t PartCount() const { return FFirstPart + FPartStarts.size(); }
    // Drops the starts of the parts before Part (at most up to the last one reached).
    void ForgetPartsBefore(std::size_t Part);

    // The part being read (0: the Input's own data).
    std::size_t CurrentPart() const { return FPart; }
    // True when reading a part raised out of BufferLoad since the start
    // (before any data was delivered); Part is that part.
    bool ReadFailed(std::size_t& Part) const {
        Part = FFailedPart;
        return FReadFailed;
    }

    void NotifyStart() override;
    // A reset refills from the Input's position (a seek moved it): the
    // sequence starts over there, with its first part.
    void NotifyReset() override;
    void NotifyClose() override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    void Restart();
    void Load(PWaveHdr lpWaveHdr, bool& MoreBuffers);
    void CloseCurrent();
    // Asks for what follows the current part.
    void FetchNext();
    // Moves to the next part that opens; false when none is left.
    bool Advance();
    void PartFailed(const std::exception& E);
    // Data is still to come after what was delivered.
    bool HasMore();
    // For a compressed format, marks the load that ends a part with
    // WHDR_STREAMEND (the converter restarts its codecs) and answers true:
    // the load ends there.
    bool EndStream(PWaveHdr lpWaveHdr) const;
    // The format's block size; 1 when it has none.
    WORD BlockAlign() const { return FWaveFormat && FWaveFormat->nBlockAlign ? FWaveFormat->nBlockAlign : 1; }

    std::size_t FPart = 0;  // 0: the Input
    TMMWave* FCurrent = nullptr;
    bool FCurrentOpen = false;
    // What follows the current part: known, how many parts are passed over
    // first, and the wave (null: the end).
    bool FNextKnown = false;
    std::size_t FNextSkips = 0;
    TMMWave* FNext = nullptr;
    bool FEnded = false;           // no part follows the current one
    std::uint64_t FDelivered = 0;  // bytes delivered since the start
    std::uint64_t FPartBytes = 0;  // of them, bytes of the current part
    std::uint32_t FPadBytes = 0;   // silence still due before the current part
    std::deque<std::uint64_t> FPartStarts{0};
    std::size_t FFirstPart = 0;
    bool FAnyFailed = false;  // a part failed since the start
    bool FReadFailed = false;
    std::size_t FFailedPart = 0;
};
