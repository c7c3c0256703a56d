/*
 * Builds small chains of logging nodes and checks how they link, hand on formats and buffer sizes,
 * walk their notifications, move buffers and run calls from worker threads. The nodes append to
 * one shared Log, which a test clears before the step it looks at and then compares as a single
 * string, so the order of calls is checked as well. Plain nodes log before calling their base
 * class and devices log after it, so a device's entry closes its walk. The registries of live
 * nodes and threads are also shared by the process, and some tests expect them to be absent at the
 * start, so a test must not leave a node or thread alive.
 */
#include "chain/MMDSPObj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/MMUtils.h"
#include "platform/kernel/ThreadId.h"

namespace {

// Every notification and format change of the test nodes, as "Name.What".
std::vector<std::string> Log;

// Puts one blank between items and none at the ends. An empty list gives an empty string, which
// the tests use to show that nobody was notified.
std::string Joined(const std::vector<std::string>& Items) {
    std::string s;
    for (const auto& i : Items) s += (s.empty() ? "" : " ") + i;
    return s;
}

// A link needs the matching port to be published in the class information. These two entries are
// what TPortNode adds or leaves out to get nodes that accept or refuse a link.
TPropInfo InputPort() { return ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput); }
TPropInfo OutputPort() { return ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput); }

// A chain node that logs its state notifications; publishes the ports In/Out say.
template <bool In, bool Out>
class TPortNode : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    TPortNode(const char* Name, TComponent* Owner = nullptr) : TMMDSPComponent(Owner) { SetName(Name); }

    void NotifyOpen() override {
        Note("Open");
        TMMDSPComponent::NotifyOpen();
    }
    void NotifyClose() override {
        Note("Close");
        TMMDSPComponent::NotifyClose();
    }
    void NotifyStart() override {
        Note("Start");
        TMMDSPComponent::NotifyStart();
    }
    void NotifyPause() override {
        Note("Pause");
        TMMDSPComponent::NotifyPause();
    }
    void NotifyRestart() override {
        Note("Restart");
        TMMDSPComponent::NotifyRestart();
    }
    void NotifyStop() override {
        Note("Stop");
        TMMDSPComponent::NotifyStop();
    }
    void NotifyReset() override {
        Note("Reset");
        TMMDSPComponent::NotifyReset();
    }
    // A null format is the message that the format is gone. The entry is written before the base
    // class hands the change on, so a node appears in the log ahead of the nodes below it.
    void InputFormatChanged(WAVEFORMATEX* Format) override {
        Note(Format ? "Format" : "NoFormat");
        TMMDSPComponent::InputFormatChanged(Format);
    }

private:
    void Note(const char* What) { Log.push_back(GetName() + "." + What); }
};

template <bool In, bool Out>
const TClassInfo& TPortNode<In, Out>::StaticClass() {
    // The information is built once for each combination of In and Out, at its first use. The four
    // combinations share the name TPortNode but publish different ports.
    static const TClassInfo info = [] {
        TClassInfo c{"TPortNode", &TMMDSPComponent::StaticClass(), {}, {}};
        if (In) c.Props.push_back(InputPort());
        if (Out) c.Props.push_back(OutputPort());
        return c;
    }();
    return info;
}

using TNode = TPortNode<true, true>;
using TInputOnly = TPortNode<true, false>;
using TOutputOnly = TPortNode<false, true>;  // like the player: linked below a device through AcceptsInput
using TBare = TPortNode<false, false>;

// A source: answers BufferLoad with bytes of its own value.
class TSource : public TNode {
    BRISKO_CLASS_INFO
public:
    using TNode::TNode;
    // Differs from the zeros the test buffer starts with, so a buffer that was not filled is
    // noticed.
    std::uint8_t Fill = 0x5A;
    // The base call comes first and runs the node's OnBufferLoad handler. Then the whole buffer is
    // filled and reported as recorded, and MoreBuffers is set so that the caller knows data may
    // follow.
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override {
        TNode::BufferLoad(lpWaveHdr, MoreBuffers);
        std::memset(lpWaveHdr->lpData, Fill, lpWaveHdr->dwBufferLength);
        lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwBufferLength;
        MoreBuffers = true;
    }
};

const TClassInfo& TSource::StaticClass() {
    // The empty lists add nothing: the Input and Output ports come from the class information of
    // TNode.
    static const TClassInfo info{"TSource", &TNode::StaticClass(), {}, {}};
    return info;
}

// A sound device: logs the base step that ends each of its walks.
class TDevice : public TMMCustomSoundComponent {
    BRISKO_CLASS_INFO
public:
    TDevice(const char* Name, TComponent* Owner = nullptr) : TMMCustomSoundComponent(Owner) { SetName(Name); }

    // The base call notifies the rest of the segment, so it has to come before the log entry; the
    // other way round D.Open would stand ahead of S.Open.
    void NotifyOpen() override {
        TMMCustomSoundComponent::NotifyOpen();
        Note("Open");
    }
    void NotifyClose() override {
        TMMCustomSoundComponent::NotifyClose();
        Note("Close");
    }
    void NotifyStart() override {
        TMMCustomSoundComponent::NotifyStart();
        Note("Start");
    }
    void NotifyPause() override {
        TMMCustomSoundComponent::NotifyPause();
        Note("Pause");
    }
    void NotifyRestart() override {
        TMMCustomSoundComponent::NotifyRestart();
        Note("Restart");
    }
    void NotifyStop() override {
        TMMCustomSoundComponent::NotifyStop();
        Note("Stop");
    }
    void NotifyReset() override {
        TMMCustomSoundComponent::NotifyReset();
        Note("Reset");
    }

private:
    void Note(const char* What) { Log.push_back(GetName() + "." + What); }
};

const TClassInfo& TDevice::StaticClass() {
    static const TClassInfo info{
        "TDevice",
        &TMMCustomSoundComponent::StaticClass(),
        {InputPort(), OutputPort(),
         IntegerProp("BufferSize", &TMMDSPComponent::GetBufferSize, &TMMDSPComponent::SetBufferSize)},
        {}};
    return info;
}

// BlockAlign is independent of the channels and bits, so a test can ask for sizes such as 6, 5000
// or 0 that do not match 16-bit stereo.
WAVEFORMATEX Pcm(WORD BlockAlign, DWORD Rate = 44100) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = Rate;
    f.nBlockAlign = BlockAlign;
    f.nAvgBytesPerSec = Rate * BlockAlign;
    f.wBitsPerSample = 16;
    f.cbSize = 7;  // ignored for PCM: the copy has 0
    return f;
}

// The links of a node, for before/after comparisons.
struct Links {
    TMMDSPComponent* In;
    TMMDSPComponent* Out;
    std::string InPort, OutPort;
    // Compares the neighbours by address and the port names by text, so a link that was taken away
    // and made again with another port name counts as a change.
    bool operator==(const Links&) const = default;
};
Links LinksOf(const TMMDSPComponent& N) { return {N.GetInput(), N.GetOutput(), N.GetInputPort(), N.GetOutputPort()}; }

// The registry is null while no node is alive, so that is checked first. N is merely compared as
// an address, which allows asking about a node that has been destroyed.
bool Registered(const TMMDSPComponent* N) {
    auto* l = DSPComponents();
    return l && std::find(l->begin(), l->end(), N) != l->end();
}

class DSPChain : public ::testing::Test {
protected:
    void SetUp() override { Log.clear(); }
    // The nodes of a test body are gone by now, so this also drops whatever was logged while they
    // were being destroyed.
    void TearDown() override { Log.clear(); }
};

// ---- linking ---------------------------------------------------------------

TEST_F(DSPChain, LinkingSetsBothSidesAndHandsTheFormatDown) {
    TSource s("S");
    TNode n("N");
    WAVEFORMATEX f = Pcm(4);
    s.SetWaveFormat(&f);
    // This one call makes both halves of the link. Each side also stores the name of its partner's
    // port, which is why n holds "Output" and s holds "Input".
    s.SetOutput(&n);

    EXPECT_EQ(n.GetInput(), &s);
    EXPECT_EQ(s.GetOutput(), &n);
    EXPECT_EQ(n.GetInputPort(), "Output");
    EXPECT_EQ(s.GetOutputPort(), "Input");
    ASSERT_NE(n.GetWaveFormat(), nullptr);
    EXPECT_NE(n.GetWaveFormat(), s.GetWaveFormat()) << "each node owns its own copy";
    EXPECT_EQ(n.GetWaveFormat()->nBlockAlign, 4);
    EXPECT_EQ(n.GetWaveFormat()->cbSize, 0) << "a PCM copy has no extra bytes";
}

// The chain is A, B, C from top to bottom, with I, O and X left unlinked. The rows try to link a
// node to itself, to close a loop over one or two links, to use a missing port and to repeat a
// link that exists already.
TEST_F(DSPChain, RefusedLinksChangeNothingAndNotifyNobody) {
    struct Case {
        const char* Name;
        std::function<void(TNode& A, TNode& B, TNode& C, TInputOnly& I, TOutputOnly& O, TBare& X)> Act;
    } cases[] = {
        {"A as its own Input", [](TNode& A, TNode&, TNode&, TInputOnly&, TOutputOnly&, TBare&) { A.SetInput(&A); }},
        {"A as its own Output", [](TNode& A, TNode&, TNode&, TInputOnly&, TOutputOnly&, TBare&) { A.SetOutput(&A); }},
        {"B as Input of A while A feeds B",
         [](TNode& A, TNode& B, TNode&, TInputOnly&, TOutputOnly&, TBare&) { A.SetInput(&B); }},
        {"C as Input of A while A is above C",
         [](TNode& A, TNode&, TNode& C, TInputOnly&, TOutputOnly&, TBare&) { A.SetInput(&C); }},
        {"A as Output of C while A is above C",
         [](TNode& A, TNode&, TNode& C, TInputOnly&, TOutputOnly&, TBare&) { C.SetOutput(&A); }},
        {"an Input without an Output port",
         [](TNode&, TNode&, TNode& C, TInputOnly& I, TOutputOnly&, TBare&) { C.SetInput(&I); }},
        {"an Output without an Input port",
         [](TNode&, TNode&, TNode& C, TInputOnly&, TOutputOnly& O, TBare&) { C.SetOutput(&O); }},
        {"a portless node as Input",
         [](TNode&, TNode&, TNode& C, TInputOnly&, TOutputOnly&, TBare& X) { C.SetInput(&X); }},
        {"a portless node as Output",
         [](TNode&, TNode&, TNode& C, TInputOnly&, TOutputOnly&, TBare& X) { C.SetOutput(&X); }},
        {"the same Input again", [](TNode&, TNode& B, TNode& C, TInputOnly&, TOutputOnly&, TBare&) { C.SetInput(&B); }},
        {"the same Output again",
         [](TNode& A, TNode& B, TNode&, TInputOnly&, TOutputOnly&, TBare&) { A.SetOutput(&B); }},
    };
    for (const Case& k : cases) {
        // Fresh nodes for each row keep the outcome of one attempt from reaching the next.
        TNode a("A"), b("B"), c("C");
        TInputOnly i("I");
        TOutputOnly o("O");
        TBare x("X");
        a.SetOutput(&b);
        b.SetOutput(&c);
        ASSERT_EQ(c.GetInput(), &b);
        // A started node shows that no NotifyStop ran either.
        c.NotifyOpen();
        // A and C are started because the rows call setters of these two nodes. An accepted change
        // of a link stops the node whose setter was called, so a node that is still started proves
        // the early return.
        c.NotifyStart();
        a.NotifyOpen();
        a.NotifyStart();
        const std::vector<Links> before = {LinksOf(a), LinksOf(b), LinksOf(c), LinksOf(i), LinksOf(o), LinksOf(x)};
        // Cleared after the set-up, so that the links, opens and starts above do not count as
        // notifications of the refused attempt.
        Log.clear();

        k.Act(a, b, c, i, o, x);

        const std::vector<Links> after = {LinksOf(a), LinksOf(b), LinksOf(c), LinksOf(i), LinksOf(o), LinksOf(x)};
        EXPECT_TRUE(before == after) << k.Name;
        EXPECT_EQ(Joined(Log), "") << k.Name;
        EXPECT_TRUE(a.GetStarted() && c.GetStarted()) << k.Name;
    }
}

TEST_F(DSPChain, AcceptsInputLetsANodeWithoutInputPortBeLinkedBelow) {
    // P publishes no Input port, so the first attempt is refused. The same call succeeds after
    // SetAcceptsInput(true), which stands in for the port.
    TNode a("A");
    TOutputOnly p("P");
    a.SetOutput(&p);
    EXPECT_EQ(a.GetOutput(), nullptr);
    p.SetAcceptsInput(true);
    a.SetOutput(&p);
    EXPECT_EQ(a.GetOutput(), &p);
    EXPECT_EQ(p.GetInput(), &a);
}

TEST_F(DSPChain, RelinkingFromA1ToA2ReleasesBothFormerPartners) {
    TSource a1("A1"), a2("A2");
    TNode b("B"), x("X"), c("C");
    // The two sample rates mark the origin of a format: 8000 stands for A1 and 22050 for A2.
    WAVEFORMATEX f1 = Pcm(4, 8000), f2 = Pcm(6, 22050);
    a1.SetWaveFormat(&f1);
    a2.SetWaveFormat(&f2);
    b.SetInput(&a1);
    b.SetOutput(&c);
    // Gives A2 an Output of its own, so that B later takes over a source that already feeds
    // another node.
    a2.SetOutput(&x);
    ASSERT_EQ(c.GetWaveFormat()->nSamplesPerSec, 8000u);
    Log.clear();

    b.SetInput(&a2);

    EXPECT_EQ(a1.GetOutput(), nullptr);
    EXPECT_EQ(a1.GetOutputPort(), "");
    // X is not told about the loss: it has no entry in the expected log and keeps its format. That
    // differs from setting an Output to null, where the former Output loses its format.
    EXPECT_EQ(x.GetInput(), nullptr) << "A2's former Output loses its Input";
    ASSERT_NE(x.GetWaveFormat(), nullptr) << "and keeps its format";
    EXPECT_EQ(x.GetWaveFormat()->nSamplesPerSec, 22050u);
    EXPECT_EQ(b.GetInput(), &a2);
    EXPECT_EQ(a2.GetOutput(), &b);
    ASSERT_NE(b.GetWaveFormat(), nullptr);
    EXPECT_EQ(b.GetWaveFormat()->nSamplesPerSec, 22050u);
    ASSERT_NE(c.GetWaveFormat(), nullptr);
    EXPECT_EQ(c.GetWaveFormat()->nSamplesPerSec, 22050u) << "the new format travels on down";
    // B stops, drops its old input's format (passing none on), then takes A2's.
    EXPECT_EQ(Joined(Log), "B.Stop B.NoFormat C.NoFormat B.Format C.Format");
}

// The link is undone from its lower end. The loss of the format travels on from B to C, while A
// keeps the format it was given.
TEST_F(DSPChain, UnlinkingTheInputLeavesTheChainBelowWithoutFormat) {
    TSource a("A");
    TNode b("B"), c("C");
    WAVEFORMATEX f = Pcm(4);
    a.SetWaveFormat(&f);
    a.SetOutput(&b);
    b.SetOutput(&c);
    ASSERT_NE(c.GetWaveFormat(), nullptr);

    b.SetInput(nullptr);

    EXPECT_EQ(a.GetOutput(), nullptr);
    EXPECT_EQ(b.GetInput(), nullptr);
    EXPECT_EQ(b.GetWaveFormat(), nullptr);
    EXPECT_EQ(c.GetWaveFormat(), nullptr);
    EXPECT_EQ(c.GetInput(), &b) << "the link below stays";
    ASSERT_NE(a.GetWaveFormat(), nullptr);
}

// The link is undone from its upper end this time. A was never started, so its Stop entry shows
// that the setter sends the stop whatever state the node is in.
TEST_F(DSPChain, UnlinkingTheOutputTellsTheFormerOutput) {
    TSource a("A");
    TNode b("B");
    WAVEFORMATEX f = Pcm(4);
    a.SetWaveFormat(&f);
    a.SetOutput(&b);
    Log.clear();
    a.SetOutput(nullptr);
    EXPECT_EQ(b.GetInput(), nullptr);
    EXPECT_EQ(b.GetWaveFormat(), nullptr);
    EXPECT_EQ(Joined(Log), "A.Stop B.NoFormat");
}

TEST_F(DSPChain, ANodeDestroyedWhileLinkedClearsItsNeighbours) {
    TSource a("A");
    TNode c("C");
    WAVEFORMATEX f = Pcm(4);
    a.SetWaveFormat(&f);
    auto b = std::make_unique<TNode>("B");
    a.SetOutput(b.get());
    b->SetOutput(&c);
    ASSERT_NE(c.GetWaveFormat(), nullptr);
    // The address is kept for the search in the registry and is not dereferenced after the node is
    // gone.
    TMMDSPComponent* dead = b.get();

    b.reset();

    EXPECT_FALSE(Registered(dead));
    EXPECT_EQ(a.GetOutput(), nullptr);
    EXPECT_EQ(a.GetOutputPort(), "");
    EXPECT_EQ(c.GetInput(), nullptr);
    EXPECT_EQ(c.GetWaveFormat(), nullptr) << "the node below loses its format";
    ASSERT_NE(a.GetWaveFormat(), nullptr);
}

// A node without a published Input port that was linked below through
// AcceptsInput: its upstream neighbour keeps its side of the link through
// ReleaseLink, so the destructor must clear it.
TEST_F(DSPChain, ANodeWithoutInputPortDestroyedWhileLinkedClearsItsInput) {
    TDevice d("D");
    auto p = std::make_unique<TOutputOnly>("P");
    p->SetAcceptsInput(true);
    d.SetOutput(p.get());
    ASSERT_EQ(d.GetOutput(), p.get());

    p.reset();

    EXPECT_EQ(d.GetOutput(), nullptr);
    d.NotifyOpen();  // walks the chain below the device: must not reach the dead node
    d.NotifyClose();
}

// S, N, D and P form one chain and belong to the same owner, which deletes them, while Z hangs
// below P and survives. Wherever the deletion starts, a node must not reach a neighbour that is
// already gone.
TEST_F(DSPChain, NodesDestroyedByTheirOwnerUnlinkCleanly) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TSource* s = new TSource("S", owner.get());
    TNode* n = new TNode("N", owner.get());
    TDevice* d = new TDevice("D", owner.get());
    TOutputOnly* p = new TOutputOnly("P", owner.get());
    p->SetAcceptsInput(true);
    WAVEFORMATEX f = Pcm(4);
    s->SetWaveFormat(&f);
    s->SetOutput(n);
    n->SetOutput(d);
    d->SetOutput(p);
    TNode outsider("Z");
    p->SetOutput(&outsider);
    // The format has passed through the device and through P, so its absence after the deletion is
    // a real change.
    ASSERT_NE(outsider.GetWaveFormat(), nullptr);

    owner.reset();

    EXPECT_EQ(outsider.GetInput(), nullptr);
    EXPECT_EQ(outsider.GetWaveFormat(), nullptr);
    ASSERT_NE(DSPComponents(), nullptr);
    // Z is the one node left alive, so the four owned nodes have taken themselves out of the
    // registry.
    EXPECT_EQ(DSPComponents()->size(), 1u);
}

// The components a node owns are marked as being destroyed before any of
// them goes (their own destructors and removal notifications can tell).
TEST_F(DSPChain, NodesOwnedByADestroyedNodeAreMarkedDestroyingFirst) {
    // The probe reports into a variable of the test, since the probe itself no longer exists when
    // the result is checked. Its destructor body runs before those of its base classes, so a mark
    // found there was set from outside, by the owner.
    struct TProbe : TNode {
        TProbe(const char* Name, TComponent* Owner, bool& Seen) : TNode(Name, Owner), FSeen(Seen) {}
        ~TProbe() override { FSeen = HasState(csDestroying); }
        bool& FSeen;
    };
    bool seen = false;
    auto owner = std::make_unique<TNode>("Owner");
    TSource* s = new TSource("S", owner.get());
    s->SetOutput(new TProbe("P", owner.get(), seen));

    owner.reset();

    EXPECT_TRUE(seen);
}

TEST_F(DSPChain, RemovalNotificationUnlinksTheRemovedNeighbour) {
    TComponent owner(nullptr);
    TNode* a = new TNode("A", &owner);
    TNode* b = new TNode("B", &owner);
    a->SetOutput(b);
    // Both ends of the link are cleared although the nodes are alive. The call also ends the
    // ownership, so A has to be deleted by hand below, while B is left to the owner.
    owner.RemoveComponent(a);  // b hears of the removal
    EXPECT_EQ(b->GetInput(), nullptr);
    EXPECT_EQ(a->GetOutput(), nullptr);
    delete a;
}

// Without live nodes the registry is a null pointer and not an empty list. The first check
// therefore also fails when an earlier test left a node behind. Live nodes are listed in the order
// of their creation.
TEST_F(DSPChain, RegistryHoldsExactlyTheLiveNodes) {
    EXPECT_EQ(DSPComponents(), nullptr);
    {
        TNode a("A");
        auto b = std::make_unique<TNode>("B");
        ASSERT_NE(DSPComponents(), nullptr);
        EXPECT_EQ(*DSPComponents(), (std::vector<TMMDSPComponent*>{&a, b.get()}));
        b.reset();
        EXPECT_EQ(*DSPComponents(), (std::vector<TMMDSPComponent*>{&a}));
    }
    EXPECT_EQ(DSPComponents(), nullptr);
}

TEST_F(DSPChain, PortNamesAreCutToTwentyCharacters) {
    TNode a("A"), b("B");
    // Of the 26 letters the first 20 are kept, so the stored name ends with T.
    a.SetInputPort(&b, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    a.SetOutputPort(&b, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(a.GetInputPort(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(a.GetOutputPort(), "abcdefghijklmnopqrst");
    // B is declared last and so destroyed first. The links are taken out before that, so that A
    // holds no pointer to it.
    a.SetInputPort(nullptr, "");
    a.SetOutputPort(nullptr, "");
}

// B holds A as its Input under the port name "Output". The second argument selects the side to
// release, and the call has an effect when the partner, the side and the exact name agree.
TEST_F(DSPChain, ReleaseLinkNeedsTheSamePortNameAndTheHoldingProperty) {
    TNode a("A"), b("B");
    a.SetOutput(&b);
    b.ReleaseLink(&a, true, "output");  // case matters
    EXPECT_EQ(b.GetInput(), &a);
    b.ReleaseLink(&a, false, "Output");  // the wrong side
    EXPECT_EQ(b.GetInput(), &a);
    b.ReleaseLink(&a, true, "Output");  // A's Output holds B
    EXPECT_EQ(b.GetInput(), nullptr);
    EXPECT_EQ(a.GetOutput(), &b) << "only the receiving end changes";
    // A's half of the link still points at B, which is destroyed before A, so it is cleared by
    // hand.
    a.SetOutputPort(nullptr, "");
}

// ---- formats ---------------------------------------------------------------

TEST_F(DSPChain, ANewFormatStopsAStartedNode) {
    TNode n("N");
    WAVEFORMATEX f = Pcm(4);
    n.NotifyOpen();
    n.NotifyStart();
    ASSERT_TRUE(n.GetStarted());
    // The new format takes the node out of the started state, so a caller that wants to go on has
    // to start it again.
    n.SetWaveFormat(&f);
    EXPECT_FALSE(n.GetStarted());
}

// Both the format and the link are set while A is loading, so neither step may hand anything to B.
// Loaded then sends the format down the link that exists by that time.
TEST_F(DSPChain, LoadedSendsTheFormatHeldBackWhileLoading) {
    TSource a("A");
    TNode b("B");
    WAVEFORMATEX f = Pcm(4);
    a.SetState(csLoading, true);
    a.SetWaveFormat(&f);
    a.SetOutput(&b);
    EXPECT_EQ(b.GetWaveFormat(), nullptr) << "no format traffic while loading";
    a.Loaded();
    ASSERT_NE(b.GetWaveFormat(), nullptr);
    EXPECT_EQ(b.GetWaveFormat()->nBlockAlign, 4);
}

// ---- buffer sizes ------------------------------------------------------------

TEST_F(DSPChain, NotifyOpenRoundsTheBufferToWholeBlocks) {
    struct Case {
        const char* Name;
        std::int32_t Size;
        int BlockAlign;  // -1: no format
        std::int32_t Want;
    } cases[] = {
        {"4096 in blocks of 4", 4096, 4, 4096},
        {"4096 in blocks of 6", 4096, 6, 4092},
        {"4096 in blocks of 5000 (never less than one block)", 4096, 5000, 5000},
        {"no format keeps the nominal size", 4096, -1, 4096},
        {"a block size of 0 keeps the nominal size", 4096, 0, 4096},
        {"odd size in blocks of 3", 1001, 3, 999},
    };
    for (const Case& k : cases) {
        TNode n("N");
        // For -1 the 4 is just a filler, since that format is not handed to the node.
        WAVEFORMATEX f = Pcm(static_cast<WORD>(k.BlockAlign < 0 ? 4 : k.BlockAlign));
        if (k.BlockAlign >= 0) n.SetWaveFormat(&f);
        n.SetBufferSize(k.Size);
        EXPECT_EQ(n.GetBufferSize(), k.Size) << k.Name << ": nominal before opening";
        n.NotifyOpen();
        EXPECT_TRUE(n.GetOpened()) << k.Name;
        EXPECT_EQ(n.GetRealBufferSize(), k.Want) << k.Name;
        // GetBufferSize answers with the nominal size while the node is closed and with the
        // rounded one once it is open.
        EXPECT_EQ(n.GetBufferSize(), k.Want) << k.Name;
    }
}

// Buffers in use keep their size while the node is open, so the new value is stored as the nominal
// size alone. After the close 1000 is reported, and the next open rounds it to 166 * 6 = 996.
TEST_F(DSPChain, SetBufferSizeWhileOpenedTakesEffectAtTheNextOpen) {
    TNode n("N");
    WAVEFORMATEX f = Pcm(6);
    n.SetWaveFormat(&f);
    n.SetBufferSize(4096);
    n.NotifyOpen();
    ASSERT_EQ(n.GetBufferSize(), 4092);

    n.SetBufferSize(1000);
    EXPECT_EQ(n.GetNominalBufferSize(), 1000);
    EXPECT_EQ(n.GetBufferSize(), 4092);
    n.NotifyOpen();  // a second open changes nothing
    EXPECT_EQ(n.GetBufferSize(), 4092);

    n.NotifyClose();
    EXPECT_EQ(n.GetBufferSize(), 1000);
    n.NotifyOpen();
    EXPECT_EQ(n.GetBufferSize(), 996);
}

TEST_F(DSPChain, SetBufferSizeStopsAStartedNodeOnlyWhenTheSizeChanges) {
    TNode n("N");
    n.NotifyOpen();
    n.NotifyStart();
    // A new node starts with 2048, so this call is no change. With another default it would stop
    // the node and the test would fail.
    n.SetBufferSize(2048);  // the current size
    EXPECT_TRUE(n.GetStarted());
    n.SetBufferSize(1024);
    EXPECT_FALSE(n.GetStarted());
}

// A start before the open is ignored without an error, so callers have to keep the order open,
// start, stop.
TEST_F(DSPChain, StartNeedsOpen) {
    TNode n("N");
    n.NotifyStart();
    EXPECT_FALSE(n.GetStarted());
    n.NotifyOpen();
    n.NotifyStart();
    EXPECT_TRUE(n.GetStarted());
    n.NotifyStop();
    EXPECT_FALSE(n.GetStarted());
}

// ---- walks of the sound devices ------------------------------------------------

using TWalkOp = void (TMMDSPComponent::*)();
// Op points to a method of the base class, but the call through it is virtual, so the override in
// TDevice runs.
struct WalkCase {
    const char* Name;
    TWalkOp Op;
    const char* Want;
};

// S -> N -> D -> P, the program's shape (P like the player, below the device).
TEST_F(DSPChain, OneDeviceWalksItsWholeChainThenItself) {
    const WalkCase cases[] = {
        {"open", &TMMDSPComponent::NotifyOpen, "S.Open N.Open P.Open D.Open"},
        {"start", &TMMDSPComponent::NotifyStart, "S.Start N.Start P.Start D.Start"},
        {"pause", &TMMDSPComponent::NotifyPause, "S.Pause N.Pause P.Pause D.Pause"},
        {"restart", &TMMDSPComponent::NotifyRestart, "S.Restart N.Restart P.Restart D.Restart"},
        {"reset", &TMMDSPComponent::NotifyReset, "S.Reset N.Reset P.Reset D.Reset"},
        {"stop", &TMMDSPComponent::NotifyStop, "S.Stop N.Stop P.Stop D.Stop"},
        {"close", &TMMDSPComponent::NotifyClose, "S.Close N.Close P.Close D.Close"},
    };
    TSource s("S");
    TNode n("N");
    TDevice d("D");
    TOutputOnly p("P");
    p.SetAcceptsInput(true);
    s.SetOutput(&n);
    n.SetOutput(&d);
    d.SetOutput(&p);
    // The rows run on one chain in the order of a whole play, from open to close, so a new row has
    // to fit the state the row before it leaves.
    for (const WalkCase& k : cases) {
        Log.clear();
        (d.*k.Op)();
        EXPECT_EQ(Joined(Log), k.Want) << k.Name;
    }
}

// A new node has a nominal size of 2048, so 4096 in S and N can have come from the device alone.
// Each node then rounds to blocks of 6 by itself and gets 4092.
TEST_F(DSPChain, OpenGivesTheSegmentTheDevicesNominalSize) {
    TSource s("S");
    TNode n("N");
    TDevice d("D");
    WAVEFORMATEX f = Pcm(6);
    s.SetWaveFormat(&f);
    s.SetOutput(&n);
    n.SetOutput(&d);
    d.SetBufferSize(4096);
    d.NotifyOpen();
    for (TMMDSPComponent* node :
         {static_cast<TMMDSPComponent*>(&s), static_cast<TMMDSPComponent*>(&n), static_cast<TMMDSPComponent*>(&d)}) {
        EXPECT_TRUE(node->GetOpened()) << node->GetName();
        EXPECT_EQ(node->GetNominalBufferSize(), 4096) << node->GetName();
        EXPECT_EQ(node->GetBufferSize(), 4092) << node->GetName();
    }
    EXPECT_FALSE(d.GetHasUpstreamDevice());
}

// The block size of 0 keeps the size from being rounded. S also reports 4096, so the size of the
// device still reached the node above it.
TEST_F(DSPChain, ADeviceOpensWithABlockSizeOfZeroWithoutCrashing) {
    TSource s("S");
    TDevice d("D");
    WAVEFORMATEX f = Pcm(0);
    s.SetWaveFormat(&f);
    s.SetOutput(&d);
    d.SetBufferSize(4096);
    d.NotifyOpen();
    EXPECT_EQ(s.GetBufferSize(), 4096);
    EXPECT_EQ(d.GetBufferSize(), 4096);
}

// S -> N1 -> D1 -> N2 -> D2 -> N3: D1 owns S, N1 and N2; D2 owns N3.
TEST_F(DSPChain, TwoDevicesSplitTheChainIntoSegments) {
    struct Case {
        const char* Name;
        bool Lower;  // run on D2 instead of D1
        TWalkOp Op;
        const char* Want;
    } const cases[] = {
        {"D1 open", false, &TMMDSPComponent::NotifyOpen, "S.Open N1.Open N2.Open N3.Open D2.Open D1.Open"},
        {"D1 start", false, &TMMDSPComponent::NotifyStart, "S.Start N1.Start N2.Start N3.Start D2.Start D1.Start"},
        {"D1 pause", false, &TMMDSPComponent::NotifyPause, "S.Pause N1.Pause N2.Pause N3.Pause D2.Pause D1.Pause"},
        {"D1 restart", false, &TMMDSPComponent::NotifyRestart,
         "S.Restart N1.Restart N2.Restart N3.Restart D2.Restart D1.Restart"},
        {"D1 reset", false, &TMMDSPComponent::NotifyReset, "S.Reset N1.Reset N2.Reset N3.Reset D2.Reset D1.Reset"},
        {"D1 stop", false, &TMMDSPComponent::NotifyStop, "N3.Stop D2.Stop S.Stop N1.Stop N2.Stop D1.Stop"},
        {"D1 close", false, &TMMDSPComponent::NotifyClose, "N3.Close D2.Close S.Close N1.Close N2.Close D1.Close"},
        {"D2 open", true, &TMMDSPComponent::NotifyOpen, "N3.Open D2.Open"},
        {"D2 start", true, &TMMDSPComponent::NotifyStart, "N3.Start D2.Start"},
        {"D2 stop", true, &TMMDSPComponent::NotifyStop, "N3.Stop D2.Stop"},
        {"D2 close", true, &TMMDSPComponent::NotifyClose, "N3.Close D2.Close"},
    };
    TSource s("S");
    TNode n1("N1"), n2("N2"), n3("N3");
    TDevice d1("D1"), d2("D2");
    s.SetOutput(&n1);
    n1.SetOutput(&d1);
    d1.SetOutput(&n2);
    n2.SetOutput(&d2);
    d2.SetOutput(&n3);
    for (const Case& k : cases) {
        Log.clear();
        ((k.Lower ? d2 : d1).*k.Op)();
        EXPECT_EQ(Joined(Log), k.Want) << k.Name;
    }
    // The last rows closed both devices, so the chain is opened again before asking which device
    // has another one above it.
    d1.NotifyOpen();
    EXPECT_FALSE(d1.GetHasUpstreamDevice());
    EXPECT_TRUE(d2.GetHasUpstreamDevice());
}

// ---- buffer traffic --------------------------------------------------------------

TEST_F(DSPChain, BufferLoadPullsFromTheTopAndBufferReadyTravelsDown) {
    TSource s("S");
    TNode n("N");
    TDevice d("D");
    s.SetOutput(&n);
    n.SetOutput(&d);
    std::vector<std::string> events;
    for (TMMDSPComponent* node :
         {static_cast<TMMDSPComponent*>(&s), static_cast<TMMDSPComponent*>(&n), static_cast<TMMDSPComponent*>(&d)}) {
        node->OnBufferLoad = [&events](TObject* Sender, PWaveHdr, bool&) {
            events.push_back("load:" + static_cast<TComponent*>(Sender)->GetName());
        };
        node->OnBufferReady = [&events](TObject* Sender, PWaveHdr) {
            events.push_back("ready:" + static_cast<TComponent*>(Sender)->GetName());
        };
    }
    char data[16] = {};
    TMMWaveHdrEx hdr{};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof data;
    // Starts as false, so the true found afterwards must have come from the source.
    bool more = false;

    d.BufferLoad(&hdr, more);

    EXPECT_TRUE(more);
    EXPECT_EQ(hdr.dwBytesRecorded, sizeof data);
    // The last byte is checked, which shows that the buffer was filled to its end.
    EXPECT_EQ(data[15], 0x5A);
    d.BufferReady(&hdr);
    EXPECT_EQ(Joined(events), "load:D load:N load:S ready:D");
    events.clear();
    s.BufferReady(&hdr);  // from the top it reaches every node
    EXPECT_EQ(Joined(events), "ready:S ready:N ready:D");
}

// ---- worker threads ----------------------------------------------------------------

class TTestDSPThread : public TMMDSPThread {
public:
    using TMMDSPThread::TMMDSPThread;
    ~TTestDSPThread() override {
        // Execute writes to members of this class, so a running worker has to finish before they
        // are destroyed. A thread that was not started is left out, since it would never finish.
        if (!Suspended()) WaitFor();
    }
    DWORD RanOn = 0;
    DWORD Worker = 0;
    bool DoneWhenReturned = false;

protected:
    // The call refers to a local variable of the worker, which is valid only because
    // DSPSynchronize returns after the call has run. An early return would leave DoneWhenReturned
    // false.
    void Execute() override {
        Worker = GetCurrentThreadId();
        bool done = false;
        DSPSynchronize([&] {
            RanOn = GetCurrentThreadId();
            done = true;
        });
        DoneWhenReturned = done;
    }
};

TEST(DSPThread, RegistryHoldsTheLiveThreadsInCreationOrder) {
    EXPECT_EQ(DSPThreads(), nullptr);
    TNode target("T");
    {
        TTestDSPThread t1(&target);
        // Held by pointer so that it can go before t1, which shows that the registry drops the
        // right entry. Both threads stay suspended, so Execute does not run here.
        auto t2 = std::make_unique<TTestDSPThread>(&target);
        EXPECT_EQ(t1.GetTarget(), &target);
        EXPECT_TRUE(t1.Suspended());
        ASSERT_NE(DSPThreads(), nullptr);
        EXPECT_EQ(*DSPThreads(), (std::vector<TMMDSPThread*>{&t1, t2.get()}));
        t2.reset();
        EXPECT_EQ(*DSPThreads(), (std::vector<TMMDSPThread*>{&t1}));
    }
    EXPECT_EQ(DSPThreads(), nullptr);
}

TEST(DSPThread, SynchronizeFromADSPThreadRunsOnTheMainThread) {
    // The test has to run on the main thread, because that is the thread which carries out the
    // calls of the workers.
    ASSERT_EQ(GetCurrentThreadId(), MainThreadID());
    TTestDSPThread t(nullptr);
    t.Start();
    // A plain join would hang: the worker waits for the main thread to run its call while the main
    // thread waits for the worker. The results are read after this line, when the worker no longer
    // writes them.
    t.WaitFor();  // serves the thread's call
    EXPECT_NE(t.Worker, MainThreadID());
    EXPECT_EQ(t.RanOn, MainThreadID());
    EXPECT_TRUE(t.DoneWhenReturned) << "the worker waits until the call has run";
}

TEST(DSPThread, SynchronizeElsewhereRunsAtOnceOnTheCallingThread) {
    TTestDSPThread registered(nullptr);  // the registry exists but holds no caller below
    DWORD ranOn = 0;
    // The main thread has to run the call directly, since waiting for itself would never end.
    DSPSynchronize([&] { ranOn = GetCurrentThreadId(); });
    EXPECT_EQ(ranOn, MainThreadID()) << "called on the main thread";

    DWORD caller = 0;
    ranOn = 0;
    std::thread other([&] {
        caller = GetCurrentThreadId();
        DSPSynchronize([&] { ranOn = GetCurrentThreadId(); });
    });
    // This join serves no calls. If the foreign thread handed its call to the main thread, neither
    // of the two could go on.
    other.join();
    EXPECT_EQ(ranOn, caller) << "called on a thread that is no DSP thread";
    DSPSynchronize({});  // an empty method does nothing
}

}  // namespace
