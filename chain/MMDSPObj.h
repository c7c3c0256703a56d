// The chain protocol: nodes with one upstream (Input) and one downstream
// (Output) neighbour, format propagation, buffer sizes, the seven state
// notifications and the buffer traffic (BufferLoad pulls, BufferReady pushes).
//
// The pull contract of BufferLoad: on entry dwBufferLength is the number of
// bytes wanted, dwBytesRecorded is 0 and MoreBuffers is false. A node fills up
// to dwBufferLength bytes and sets dwBytesRecorded to what it delivered; it
// delivers less only at the end of its data. MoreBuffers true means data
// remains after this load (or the source just wrapped for a loop). The end of
// data is not a failure; failures are raised as the node's exception.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chain/MMObj.h"
#include "platform/framework/Threads.h"
#include "platform/mmsys/MMSystem.h"

// The platform's buffer header extended by the chain's own fields.
struct TMMWaveHdrEx : WAVEHDR {
    TMMWaveHdrEx* NextHeader;  // set by a device on a played buffer: the one it plays next
    std::int32_t Looping;      // all bits set when the sink wants the source to loop
    std::int32_t LoopCount;    // loops wanted; 0 = endless
    std::int32_t LoopsLeft;    // loops still to play, kept by the sink between loads
    std::int32_t LoopPoint;    // -1 when the source wrapped to the data start during this load
};
using PWaveHdr = TMMWaveHdrEx*;

using TMMBufferEvent = std::function<void(TObject* Sender, PWaveHdr lpWaveHdr)>;
using TMMBufferLoadEvent = std::function<void(TObject* Sender, PWaveHdr lpWaveHdr, bool& MoreBuffers)>;

constexpr std::size_t MaxPortNameLength = 20;

class TMMCustomDSPComponent : public TMMNonVisualComponent {
    BRISKO_CLASS_INFO
public:
    explicit TMMCustomDSPComponent(TComponent* AOwner) : TMMNonVisualComponent(AOwner) {}
};

// A chain node. Publishes nothing itself: a concrete class publishes the
// members it offers ("Input", "Output", "BufferSize", ...) in its class info,
// and the link checks look those names up on the neighbour. Publish the ports
// with the base accessors, e.g.
//   ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput)
// (ReleaseLink reads them while the node is being destroyed, when only its
// TMMDSPComponent part is left).
//
// Destruction unlinks the node with the base operations only; a derived class
// that must act on the way out (a device that stops and closes) does so in
// its own destructor. After the unlinking no live node holds the destroyed
// one as Input or Output, even where one side of a link was left over by a
// neighbour that does not publish the matching port.
class TMMDSPComponent : public TMMCustomDSPComponent {
    BRISKO_CLASS_INFO
public:
    explicit TMMDSPComponent(TComponent* AOwner);
    ~TMMDSPComponent() override;

    TMMBufferEvent OnBufferReady;
    TMMBufferLoadEvent OnBufferLoad;

    virtual void UpdateParams();
    virtual void ReleaseLink(TMMDSPComponent* Component, bool InputSide, const std::string& PortName);
    virtual void SetInput(TMMDSPComponent* Value);
    virtual TMMDSPComponent* GetInput() const;
    virtual void SetOutput(TMMDSPComponent* Value);
    virtual TMMDSPComponent* GetOutput() const;
    virtual void InputFormatChanged(WAVEFORMATEX* Format);
    virtual void SetWaveFormat(WAVEFORMATEX* Format);
    virtual WAVEFORMATEX* GetWaveFormat() const;
    virtual std::int32_t GetBufferSize() const;
    virtual void SetBufferSize(std::int32_t Value);
    virtual void NotifyOpen();
    virtual void NotifyClose();
    virtual void NotifyStart();
    virtual void NotifyPause();
    virtual void NotifyRestart();
    virtual void NotifyStop();
    virtual void NotifyReset();
    virtual void BufferReady(PWaveHdr lpWaveHdr);
    virtual void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers);
    virtual void SetInputPort(TMMDSPComponent* Component, const std::string& PortName);
    virtual void SetOutputPort(TMMDSPComponent* Component, const std::string& PortName);
    virtual bool CanConnectInput(TMMDSPComponent* Component) const;
    virtual bool CanConnectOutput(TMMDSPComponent* Component) const;

    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

    // Calls ReleaseLink on every live node, in registry order.
    static void BroadcastReleaseLink(TMMDSPComponent* Component, bool InputSide, const std::string& PortName);

    bool GetAcceptsInput() const { return FAcceptsInput; }
    void SetAcceptsInput(bool Value) { FAcceptsInput = Value; }
    bool GetOpened() const { return FOpened; }
    bool GetStarted() const { return FStarted; }
    std::int32_t GetNominalBufferSize() const { return FBufferSize; }
    std::int32_t GetRealBufferSize() const { return FRealBufferSize; }
    const std::string& GetInputPort() const { return FInputPort; }
    const std::string& GetOutputPort() const { return FOutputPort; }
    // True when this node's class (as it was when linked) publishes a property Name.
    bool PublishesProperty(const std::string& Name) const;

protected:
    // True while the component is being loaded, read or destroyed.
    bool IsStreamingOrDying() const;

    TMMDSPComponent* FInput = nullptr;
    TMMDSPComponent* FOutput = nullptr;
    WAVEFORMATEX* FWaveFormat = nullptr;
    std::int32_t FBufferSize = 2048;
    std::int32_t FRealBufferSize = 2048;
    bool FOpened = false;
    bool FStarted = false;
    bool FAcceptsInput = false;
    std::string FInputPort;
    std::string FOutputPort;

private:
    const TClassInfo& PortClass() const;
    // The class info captured while the node was whole, so that the link
    // checks made during its destruction still see its published ports.
    mutable const TClassInfo* FPortClass = nullptr;
};

// The live chain nodes, or null when there are none.
const std::vector<TMMDSPComponent*>* DSPComponents();

// The base of worker threads owned by chain components. Created suspended
// (TThread); Execute is left to the derived class, which must also stop the
// thread in its own destructor when Execute uses its members.
class TMMDSPThread : public TThread {
    BRISKO_CLASS_INFO
public:
    // Raises EThread when no thread can be created; the thread is then not registered.
    explicit TMMDSPThread(TMMDSPComponent* Target);
    ~TMMDSPThread() override;

    TMMDSPComponent* GetTarget() const { return FTarget; }

protected:
    TMMDSPComponent* FTarget;  // the component served; not owned
};

// The live DSP threads, in creation order, or null when there are none.
// Read it on the main thread only.
const std::vector<TMMDSPThread*>* DSPThreads();

// Called on a registered DSP thread: runs Method on the main thread through
// that thread's Synchronize (the caller waits; an exception from Method is
// raised again here). Anywhere else (the main thread, a thread that is not a
// DSP thread): runs Method at once. An empty Method does nothing.
void DSPSynchronize(const std::function<void()>& Method);

// A chain node that is a sound device: spreads the state notifications over
// its segment of the chain.
class TMMCustomSoundComponent : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    explicit TMMCustomSoundComponent(TComponent* AOwner);

    void NotifyOpen() override;
    void NotifyClose() override;
    void NotifyStart() override;
    void NotifyPause() override;
    void NotifyRestart() override;
    void NotifyStop() override;
    void NotifyReset() override;

    bool GetHasUpstreamDevice() const { return FHasUpstreamDevice; }

protected:
    bool FHasUpstreamDevice = false;

private:
    enum class TWalk { wOpen, wClose, wStart, wPause, wRestart, wStop, wReset };
    void Send(TMMDSPComponent* Node, TWalk Walk);
    void SendBase(TWalk Walk);
    TMMDSPComponent* SegmentStart(bool& MetDevice) const;
    void WalkDown(TWalk Walk);
    void WalkUp(TWalk Walk);
};
