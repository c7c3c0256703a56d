/*
 * Links audio nodes into chains and sends formats, state changes and wave buffers along them.
 * Linking from either side sets the pointers of both nodes, detaches their former partners and
 * passes the wave format downstream. A sound device takes open, start and stop calls and relays
 * them to the nodes of its own segment, while the next device carries them further; a node must be
 * opened before it can start. A list of live nodes serves link clean-up and bounds the walks; a
 * locked list of worker threads tells DSPSynchronize which callers must go through the main
 * thread.
 */
#include "chain/MMDSPObj.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "chain/MMUtils.h"
#include "platform/kernel/ThreadId.h"

namespace {
// Created by the first node's constructor and deleted by the last node's destructor, so it is null
// when no node exists.
std::vector<TMMDSPComponent*>* GDSPComponents = nullptr;

// DSPThreads is read by DSPSynchronize on worker threads while the main
// thread creates or destroys threads (and a FreeOnTerminate thread leaves it
// from its own thread), so entries and look-ups go under this lock.
std::mutex GDSPThreadsLock;
std::vector<TMMDSPThread*>* GDSPThreads = nullptr;

std::string CutPortName(const std::string& Name) { return Name.substr(0, std::min(Name.size(), MaxPortNameLength)); }
}  // namespace

const std::vector<TMMDSPComponent*>* DSPComponents() { return GDSPComponents; }

const TClassInfo& TMMCustomDSPComponent::StaticClass() {
    static const TClassInfo info{"TMMCustomDSPComponent", &TMMNonVisualComponent::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TMMDSPComponent::StaticClass() {
    static const TClassInfo info{"TMMDSPComponent", &TMMCustomDSPComponent::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TMMCustomSoundComponent::StaticClass() {
    static const TClassInfo info{"TMMCustomSoundComponent", &TMMDSPComponent::StaticClass(), {}, {}};
    return info;
}

// ---- construction ---------------------------------------------------------

TMMDSPComponent::TMMDSPComponent(TComponent* AOwner) : TMMCustomDSPComponent(AOwner) {
    if (!GDSPComponents) GDSPComponents = new std::vector<TMMDSPComponent*>;
    GDSPComponents->push_back(this);
}

TMMDSPComponent::~TMMDSPComponent() {
    // Marks the components this one owns as well (the framework's own call in
    // ~TComponent does nothing once the flag is set).
    Destroying();
    SetInput(nullptr);
    SetOutput(nullptr);
    SetWaveFormat(nullptr);
    auto& list = *GDSPComponents;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // ReleaseLink leaves a neighbour's side of a link alone when this node does
    // not publish the port it checks (a node linked below through
    // AcceptsInput, or a link left one-sided by an earlier relink); clear any
    // such side as ReleaseLink would have, so that no pointer outlives us.
    for (TMMDSPComponent* n : list) {
        if (n->FInput == this) n->SetInputPort(nullptr, "");
        if (n->FOutput == this) n->SetOutputPort(nullptr, "");
    }
    if (list.empty()) {
        delete GDSPComponents;
        GDSPComponents = nullptr;
    }
}

// While the node lives, the class is looked up anew on each call. Once it is being destroyed the
// last answer is kept, because a virtual call from a base destructor no longer reaches the derived
// class, whose ports ReleaseLink still has to find.
const TClassInfo& TMMDSPComponent::PortClass() const {
    if (!FPortClass || !HasState(csDestroying)) FPortClass = &ClassType();
    return *FPortClass;
}

bool TMMDSPComponent::PublishesProperty(const std::string& Name) const {
    return FindPropInfo(PortClass(), Name) != nullptr;
}

// True when at least one of the three flags is set. Formats are not passed on during that time;
// Loaded catches up after a load.
bool TMMDSPComponent::IsStreamingOrDying() const {
    return (ComponentState() & (csLoading | csReading | csDestroying)) != 0;
}

void TMMDSPComponent::Loaded() {
    TMMCustomDSPComponent::Loaded();
    // The pointer is the node's own, so SetWaveFormat copies nothing and only passes the format to
    // the output, which was held back during loading.
    SetWaveFormat(FWaveFormat);
}

void TMMDSPComponent::Notification(TComponent* AComponent, TOperation Operation) {
    TMMCustomDSPComponent::Notification(AComponent, Operation);
    if (Operation != TOperation::opRemove) return;
    if (AComponent && AComponent == FInput)
        SetInput(nullptr);
    else if (AComponent && AComponent == FOutput)
        SetOutput(nullptr);
}

// ---- linking ----------------------------------------------------------------

TMMDSPComponent* TMMDSPComponent::GetInput() const { return FInput; }
TMMDSPComponent* TMMDSPComponent::GetOutput() const { return FOutput; }

void TMMDSPComponent::SetInputPort(TMMDSPComponent* Component, const std::string& PortName) {
    // Called for its side effect: it stores the class while the node is still whole, for use
    // during destruction.
    PortClass();
    FInput = Component;
    FInputPort = CutPortName(PortName);
}

void TMMDSPComponent::SetOutputPort(TMMDSPComponent* Component, const std::string& PortName) {
    PortClass();
    FOutput = Component;
    FOutputPort = CutPortName(PortName);
}

// Asks the nodes downstream as well, which keeps a link from closing a loop. In A -> B -> C,
// giving A the input C passes the question to B and then to C, which refuses itself.
bool TMMDSPComponent::CanConnectInput(TMMDSPComponent* Component) const {
    if (!Component || Component == this || !Component->PublishesProperty("Output")) return false;
    if (!FOutput) return true;
    return FOutput->CanConnectInput(Component);
}

bool TMMDSPComponent::CanConnectOutput(TMMDSPComponent* Component) const {
    if (!Component || Component == this) return false;
    if (!Component->PublishesProperty("Input") && !Component->GetAcceptsInput()) return false;
    if (!FInput) return true;
    return FInput->CanConnectOutput(Component);
}

// PortName is the port on Component, not on this node. This node's side is cleared only when it
// points to Component through that port and Component's published property points back here; a
// link already moved elsewhere is left alone.
void TMMDSPComponent::ReleaseLink(TMMDSPComponent* Component, bool InputSide, const std::string& PortName) {
    if (!Component) return;
    TMMDSPComponent* linked = InputSide ? FInput : FOutput;
    const std::string& port = InputSide ? FInputPort : FOutputPort;
    if (linked != Component || port != PortName) return;
    const TPropInfo* p = FindPropInfo(Component->PortClass(), PortName);
    if (!p || p->Kind != TPropKind::pkComponent || !p->Get) return;
    TPropValue held = p->Get(*Component);
    auto* c = std::get_if<TComponent*>(&held);
    if (!c || *c != this) return;
    if (InputSide)
        SetInputPort(nullptr, "");
    else
        SetOutputPort(nullptr, "");
}

void TMMDSPComponent::BroadcastReleaseLink(TMMDSPComponent* Component, bool InputSide, const std::string& PortName) {
    if (!GDSPComponents) return;
    const std::size_t count = GDSPComponents->size();
    for (std::size_t i = 0; i < count && GDSPComponents && i < GDSPComponents->size(); ++i)
        (*GDSPComponents)[i]->ReleaseLink(Component, InputSide, PortName);
}

void TMMDSPComponent::SetInput(TMMDSPComponent* Value) {
    if (Value == FInput) return;
    if (Value && !CanConnectInput(Value)) return;
    NotifyStop();
    if (FInput) {
        // Runs before this node's own side is cleared, because ReleaseLink detaches a neighbour
        // only while this node's port still points to it.
        BroadcastReleaseLink(this, false, "Input");
        SetInputPort(nullptr, "");
        InputFormatChanged(nullptr);
    }
    if (!Value) return;
    // Detaches the node that Value fed until now. With A -> B, setting A as the input of C first
    // clears B's input; after SetOutputPort below, A's port would name C and B would no longer
    // match.
    BroadcastReleaseLink(Value, true, "Output");
    SetInputPort(Value, "Output");
    Value->SetOutputPort(this, "Input");
    UpdateParams();
}

void TMMDSPComponent::SetOutput(TMMDSPComponent* Value) {
    if (Value == FOutput) return;
    if (Value && !CanConnectOutput(Value)) return;
    NotifyStop();
    if (FOutput) {
        TMMDSPComponent* old = FOutput;
        BroadcastReleaseLink(this, true, "Output");
        old->InputFormatChanged(nullptr);
        SetOutputPort(nullptr, "");
    }
    if (!Value) return;
    BroadcastReleaseLink(Value, false, "Input");
    SetOutputPort(Value, "Input");
    Value->SetInputPort(this, "Output");
    UpdateParams();
}

// ---- formats ------------------------------------------------------------------

void TMMDSPComponent::UpdateParams() {
    if (IsStreamingOrDying()) return;
    // With an input, the format is fetched from there and reaches the output through
    // SetWaveFormat; the first node of a chain hands its own format down directly.
    if (FInput)
        InputFormatChanged(FInput->GetWaveFormat());
    else if (FOutput)
        FOutput->InputFormatChanged(GetWaveFormat());
}

void TMMDSPComponent::InputFormatChanged(WAVEFORMATEX* Format) { SetWaveFormat(Format); }

// Each node keeps its own copy of the format and passes it to its output, so one change runs on
// down the chain.
void TMMDSPComponent::SetWaveFormat(WAVEFORMATEX* Format) {
    if (Format != FWaveFormat) {
        if (FStarted) NotifyStop();
        // Copy first: Format may point into a block this node releases.
        WAVEFORMATEX* old = FWaveFormat;
        FWaveFormat = nullptr;
        // Frees the old block when this scope ends, after the copy has been made, and also if the
        // copy throws.
        std::unique_ptr<void, void (*)(void*)> release(old, [](void* p) {
            void* q = p;
            FreeAndClearBlock(q);
        });
        if (Format) FWaveFormat = CopyWaveFormat(Format);
    }
    // Sends the node's own format, not Format, which may have pointed into the block just freed.
    if (!IsStreamingOrDying() && FOutput) FOutput->InputFormatChanged(GetWaveFormat());
}

WAVEFORMATEX* TMMDSPComponent::GetWaveFormat() const { return FWaveFormat; }

// ---- buffer sizes -----------------------------------------------------------------

std::int32_t TMMDSPComponent::GetBufferSize() const { return FOpened ? FRealBufferSize : FBufferSize; }

// Changes only the nominal size; an open node goes on with FRealBufferSize until it is closed and
// opened again.
void TMMDSPComponent::SetBufferSize(std::int32_t Value) {
    if (Value == FBufferSize) return;
    if (FStarted) NotifyStop();
    FBufferSize = Value;
}

// ---- state notifications ----------------------------------------------------------

void TMMDSPComponent::NotifyOpen() {
    if (FOpened) return;
    // A format without a block size cannot be aligned: it keeps the nominal size
    // (the device refuses such a format when it opens).
    if (FWaveFormat && FWaveFormat->nBlockAlign > 0) {
        const std::int32_t align = FWaveFormat->nBlockAlign;
        // Rounds down to whole blocks but never below one: with blocks of 576, a size of 1000
        // becomes 576 and a size of 500 also becomes 576.
        FRealBufferSize = Max(FBufferSize - (FBufferSize % align), align);
    } else {
        FRealBufferSize = FBufferSize;
    }
    FOpened = true;
}

void TMMDSPComponent::NotifyClose() { FOpened = false; }

void TMMDSPComponent::NotifyStart() {
    // A start before NotifyOpen is ignored, not remembered.
    if (!FStarted && FOpened) FStarted = true;
}

void TMMDSPComponent::NotifyPause() {}
void TMMDSPComponent::NotifyRestart() {}
void TMMDSPComponent::NotifyReset() {}
void TMMDSPComponent::NotifyStop() { FStarted = false; }

// ---- buffer traffic -------------------------------------------------------------------

void TMMDSPComponent::BufferReady(PWaveHdr lpWaveHdr) {
    if (OnBufferReady) OnBufferReady(this, lpWaveHdr);
    if (FOutput) FOutput->BufferReady(lpWaveHdr);
}

void TMMDSPComponent::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // This node's handler runs before those upstream, and MoreBuffers is one shared flag, so the
    // last handler to write it decides.
    if (OnBufferLoad) OnBufferLoad(this, lpWaveHdr, MoreBuffers);
    if (FInput) FInput->BufferLoad(lpWaveHdr, MoreBuffers);
}

// ---- sound devices ------------------------------------------------------------------------

TMMCustomSoundComponent::TMMCustomSoundComponent(TComponent* AOwner) : TMMDSPComponent(AOwner) {}

namespace {
bool IsSoundDevice(const TMMDSPComponent* N) { return dynamic_cast<const TMMCustomSoundComponent*>(N) != nullptr; }
}  // namespace

// The call is virtual: when Node is a sound device, it starts that device's own walk, which covers
// the nodes beyond it.
void TMMCustomSoundComponent::Send(TMMDSPComponent* Node, TWalk Walk) {
    switch (Walk) {
        case TWalk::wOpen:
            Node->NotifyOpen();
            break;
        case TWalk::wClose:
            Node->NotifyClose();
            break;
        case TWalk::wStart:
            Node->NotifyStart();
            break;
        case TWalk::wPause:
            Node->NotifyPause();
            break;
        case TWalk::wRestart:
            Node->NotifyRestart();
            break;
        case TWalk::wStop:
            Node->NotifyStop();
            break;
        case TWalk::wReset:
            Node->NotifyReset();
            break;
    }
}

// The qualified calls skip the device's own overrides, which would start the walk again and never
// end.
void TMMCustomSoundComponent::SendBase(TWalk Walk) {
    switch (Walk) {
        case TWalk::wOpen:
            TMMDSPComponent::NotifyOpen();
            break;
        case TWalk::wClose:
            TMMDSPComponent::NotifyClose();
            break;
        case TWalk::wStart:
            TMMDSPComponent::NotifyStart();
            break;
        case TWalk::wPause:
            TMMDSPComponent::NotifyPause();
            break;
        case TWalk::wRestart:
            TMMDSPComponent::NotifyRestart();
            break;
        case TWalk::wStop:
            TMMDSPComponent::NotifyStop();
            break;
        case TWalk::wReset:
            TMMDSPComponent::NotifyReset();
            break;
    }
}

// Finds where this device's part of the chain begins. With no other device above, that is the
// topmost node. If there is one, the nodes between belong to its walk, so this device itself is
// the start.
TMMDSPComponent* TMMCustomSoundComponent::SegmentStart(bool& MetDevice) const {
    MetDevice = false;
    TMMDSPComponent* node = const_cast<TMMCustomSoundComponent*>(this);
    // Bounded by the number of live nodes: links never form a cycle, but a
    // bound keeps a corrupted chain from hanging the walk.
    std::size_t steps = DSPComponents() ? DSPComponents()->size() : 0;
    while (node->GetInput() && steps-- > 0) {
        TMMDSPComponent* up = node->GetInput();
        if (up != this && IsSoundDevice(up)) {
            MetDevice = true;
            return const_cast<TMMCustomSoundComponent*>(this);
        }
        node = up;
    }
    return node;
}

void TMMCustomSoundComponent::WalkDown(TWalk Walk) {
    bool met = false;
    TMMDSPComponent* node = SegmentStart(met);
    if (Walk == TWalk::wOpen) FHasUpstreamDevice = met;
    std::size_t steps = DSPComponents() ? DSPComponents()->size() : 0;
    for (; node && steps-- > 0; node = node->GetOutput()) {
        if (node == this) continue;
        // The size goes in before the open call, as NotifyOpen computes the aligned size from it.
        if (Walk == TWalk::wOpen) node->SetBufferSize(GetBufferSize());
        Send(node, Walk);
        // The next device has already relayed the call to the nodes below it, so going on would
        // notify them twice.
        if (IsSoundDevice(node)) break;
    }
    // This device changes state last, once the nodes around it are ready. In F -> A -> G -> B,
    // with devices A and B, a start at A reaches F, G, B and then A.
    SendBase(Walk);
}

// The nearest device below is told first and passes the call further down before returning, so
// stopping begins at the far end of the chain. In F -> A -> G -> B, with devices A and B, the
// order is B, F, G, A.
void TMMCustomSoundComponent::WalkUp(TWalk Walk) {
    std::size_t steps = DSPComponents() ? DSPComponents()->size() : 0;
    for (TMMDSPComponent* n = GetOutput(); n && steps-- > 0; n = n->GetOutput())
        if (n != this && IsSoundDevice(n)) {
            Send(n, Walk);
            break;
        }
    bool met = false;
    TMMDSPComponent* node = SegmentStart(met);
    steps = DSPComponents() ? DSPComponents()->size() : 0;
    for (; node && steps-- > 0; node = node->GetOutput()) {
        if (node == this) continue;
        if (IsSoundDevice(node)) break;
        Send(node, Walk);
    }
    SendBase(Walk);
}

void TMMCustomSoundComponent::NotifyOpen() { WalkDown(TWalk::wOpen); }
void TMMCustomSoundComponent::NotifyStart() { WalkDown(TWalk::wStart); }
void TMMCustomSoundComponent::NotifyPause() { WalkDown(TWalk::wPause); }
void TMMCustomSoundComponent::NotifyRestart() { WalkDown(TWalk::wRestart); }
void TMMCustomSoundComponent::NotifyReset() { WalkDown(TWalk::wReset); }
void TMMCustomSoundComponent::NotifyClose() { WalkUp(TWalk::wClose); }
void TMMCustomSoundComponent::NotifyStop() { WalkUp(TWalk::wStop); }

// ---- worker threads -----------------------------------------------------------------------

const std::vector<TMMDSPThread*>* DSPThreads() { return GDSPThreads; }

const TClassInfo& TMMDSPThread::StaticClass() {
    static const TClassInfo info{"TMMDSPThread", &TThread::StaticClass(), {}, {}};
    return info;
}

TMMDSPThread::TMMDSPThread(TMMDSPComponent* Target) : FTarget(Target) {
    std::lock_guard<std::mutex> g(GDSPThreadsLock);
    if (!GDSPThreads) GDSPThreads = new std::vector<TMMDSPThread*>;
    GDSPThreads->push_back(this);
}

TMMDSPThread::~TMMDSPThread() {
    std::lock_guard<std::mutex> g(GDSPThreadsLock);
    if (!GDSPThreads) return;
    auto& list = *GDSPThreads;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (list.empty()) {
        delete GDSPThreads;
        GDSPThreads = nullptr;
    }
}

// Worker threads registered in GDSPThreads wait for the main thread to run Method; the main thread
// itself, and a thread not in the list, run it directly.
void DSPSynchronize(const std::function<void()>& Method) {
    if (!Method) return;
    TMMDSPThread* thread = nullptr;
    const DWORD self = GetCurrentThreadId();
    if (self != MainThreadID()) {
        std::lock_guard<std::mutex> g(GDSPThreadsLock);
        if (GDSPThreads)
            for (TMMDSPThread* t : *GDSPThreads)
                if (t->ThreadID() == self) {
                    thread = t;
                    break;
                }
    }
    // The lock is released first: the main thread may be creating or
    // destroying a thread while this one waits for it.
    if (thread)
        TThread::Synchronize(thread, Method);
    else
        Method();
}
