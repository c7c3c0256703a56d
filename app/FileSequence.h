// A chain node that plays, after the data of its Input (the player's wave
// file source), the data of further waves of the same format, so that
// consecutive files reach the device as one stream with no gap and the
// device stays open between them. Sits between the wave file source and the
// converter; passes the format of its Input on unchanged.
//
// Each following wave is opened when its turn comes and closed at its end;
// the same wave may follow more than once (it starts again from its
// beginning). A part whose data does not end on a whole block is padded
// with silence to one, so that the next part starts on a block boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "chain/MMDSPObj.h"

class TMMWave;

class TFileSequence : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    explicit TFileSequence(TComponent* AOwner);
    ~TFileSequence() override;

    // The waves that follow the Input's data, in order (not owned; each
    // must have the Input's format). Takes effect at the next start.
    void SetFollowing(std::vector<TMMWave*> Waves);
    // Bytes delivered before each part began: 0 for the Input's own data,
    // then one entry for each following wave reached so far.
    const std::vector<std::uint64_t>& PartStarts() const { return FPartStarts; }

    // The part being read (0: the Input's own data).
    std::size_t CurrentPart() const { return FPart; }
    // True when reading a part raised since the start; Part is that part.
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
    // Moves to the next part; false when none is left.
    bool Advance();
    // For a compressed format, marks the load that ends a part with
    // WHDR_STREAMEND (the converter restarts its codecs) and answers true:
    // the load ends there.
    bool EndStream(PWaveHdr lpWaveHdr) const;

    std::vector<TMMWave*> FFollowing;
    std::size_t FPart = 0;  // 0: the Input; n: FFollowing[n - 1]
    bool FCurrentOpen = false;
    std::uint64_t FDelivered = 0;  // bytes delivered since the start
    std::uint64_t FPartBytes = 0;  // of them, bytes of the current part
    std::uint32_t FPadBytes = 0;   // silence still due before the current part
    std::vector<std::uint64_t> FPartStarts{0};
    bool FReadFailed = false;
    std::size_t FFailedPart = 0;
};
