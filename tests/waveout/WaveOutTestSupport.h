// An event recorder and a fixture that runs a wave-out on the virtual device
// one clock step at a time, over the shared test source (tests/support).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/MMDSPObj.h"
#include "chain/MMObj.h"
#include "platform/framework/Forms.h"
#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveOut.h"
#include "tests/support/TestSource.h"
#include "wave/MMPCMSup.h"
#include "waveout/MMWavOut.h"

// Every event of a wave-out, in order, with the thread it came on.
class TEventLog {
public:
    void Add(const std::string& Name) {
        std::lock_guard<std::mutex> g(FLock);
        FNames.push_back(Name);
        FThreads.push_back(std::this_thread::get_id());
    }
    void AddBuffer(const WAVEHDR* H) {
        std::lock_guard<std::mutex> g(FLock);
        FReady.insert(FReady.end(), reinterpret_cast<const BYTE*>(H->lpData),
                      reinterpret_cast<const BYTE*>(H->lpData) + H->dwBufferLength);
        FNames.push_back("ready");
        FThreads.push_back(std::this_thread::get_id());
    }
    int Count(const std::string& Name) const {
        std::lock_guard<std::mutex> g(FLock);
        return static_cast<int>(std::count(FNames.begin(), FNames.end(), Name));
    }
    std::vector<std::string> Names() const {
        std::lock_guard<std::mutex> g(FLock);
        return FNames;
    }
    // The threads an event came on, one entry per time it came.
    std::vector<std::thread::id> ThreadsOf(const std::string& Name) const {
        std::lock_guard<std::mutex> g(FLock);
        std::vector<std::thread::id> r;
        for (std::size_t i = 0; i < FNames.size(); ++i)
            if (FNames[i] == Name) r.push_back(FThreads[i]);
        return r;
    }
    // Position of the first Name in the log, or -1.
    int IndexOf(const std::string& Name) const {
        std::lock_guard<std::mutex> g(FLock);
        auto it = std::find(FNames.begin(), FNames.end(), Name);
        return it == FNames.end() ? -1 : static_cast<int>(it - FNames.begin());
    }
    void Clear() {
        std::lock_guard<std::mutex> g(FLock);
        FNames.clear();
        FThreads.clear();
        FReady.clear();
    }
    std::vector<BYTE> Ready() const {
        std::lock_guard<std::mutex> g(FLock);
        return FReady;
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FNames;
    std::vector<std::thread::id> FThreads;
    std::vector<BYTE> FReady;
};

// Bytes with a pattern that shows any loss, repetition or reordering.
inline std::vector<BYTE> Pattern(std::size_t Bytes, unsigned Seed = 1) {
    std::vector<BYTE> v(Bytes);
    std::uint32_t x = 0x9E3779B9u * Seed;
    for (std::size_t i = 0; i < Bytes; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<BYTE>(x >> 24);
    }
    return v;
}

inline std::vector<BYTE> Concat(std::initializer_list<std::vector<BYTE>> Parts) {
    std::vector<BYTE> r;
    for (const auto& p : Parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

inline std::vector<BYTE> Slice(const std::vector<BYTE>& V, std::size_t From, std::size_t To) {
    return std::vector<BYTE>(V.begin() + static_cast<std::ptrdiff_t>(From),
                             V.begin() + static_cast<std::ptrdiff_t>(To));
}

// A sound device that passes the data through: a wave-out after it has a
// device upstream.
class TTestSoundDevice : public TMMCustomSoundComponent {
    BRISKO_CLASS_INFO
public:
    explicit TTestSoundDevice(TComponent* AOwner) : TMMCustomSoundComponent(AOwner) {}
};

inline const TClassInfo& TTestSoundDevice::StaticClass() {
    static const TClassInfo info{"TTestSoundDevice",
                                 &TMMCustomSoundComponent::StaticClass(),
                                 {ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput),
                                  ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput)},
                                 {}};
    return info;
}

inline std::string Hex8(std::uint32_t V) {
    char s[9];
    std::snprintf(s, sizeof s, "%.8X", V);
    return s;
}

// Source (16-bit stereo, 44100 Hz) -> wave-out, on the virtual device.
class WaveOutFixture : public ::testing::Test {
protected:
    static constexpr int Frame = 4;  // bytes per sample frame

    void SetUp() override {
        IsWin95 = IsWin98 = IsWinNT4 = false;
        MMObjInitialize();
        Application->Initialize();
        Application->OnException = [this](TObject*, const std::exception& E) {
            std::lock_guard<std::mutex> g(FExceptionsLock);
            Exceptions.push_back(E.what());
        };
        Main = std::this_thread::get_id();
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Virtual), MMSYSERR_NOERROR);
    }

    void TearDown() override {
        Owner.reset();
        Application->OnException = nullptr;
        IsWin95 = IsWin98 = IsWinNT4 = false;
        VirtualWaveSetup(TVirtualWaveSetup{});
    }

    // Builds the chain over a fresh virtual device.
    void MakeChain(const TVirtualWaveSetup& Setup = TVirtualWaveSetup{}) {
        VirtualWaveSetup(Setup);
        Owner = std::make_unique<TComponent>(nullptr);
        Source = new TTestSource(Owner.get());
        Out = new TMMWaveOut(Owner.get());
        Source->SetPcm(16, 2, 44100);
        Out->SetInput(Source);
        Hook();
    }

    void Hook() {
        Out->OnError = [this](TObject* S) { Seen(S, "error"); };
        Out->OnOpen = [this](TObject* S) { Seen(S, "open"); };
        Out->OnStart = [this](TObject* S) { Seen(S, "start"); };
        Out->OnPause = [this](TObject* S) { Seen(S, "pause"); };
        Out->OnRestart = [this](TObject* S) { Seen(S, "restart"); };
        Out->OnStop = [this](TObject* S) { Seen(S, "stop"); };
        Out->OnClose = [this](TObject* S) { Seen(S, "close"); };
        Out->OnLooping = [this](TObject* S) { Seen(S, "looping"); };
        Out->OnBufferReady = [this](TObject* S, PWaveHdr H) {
            EXPECT_EQ(S, Out);
            Log.AddBuffer(H);
            if (OnReady) OnReady(H);
        };
    }

    void Seen(TObject* Sender, const std::string& Name) {
        EXPECT_EQ(Sender, Out) << Name;
        Log.Add(Name);
    }

    // Handles what the devices sent.
    void Pump() {
        VirtualWaveSettle();
        Application->ProcessMessages();
    }

    // Advances the clock in steps of Frames until Done holds. Work done on
    // a notification thread is not covered by VirtualWaveSettle, so the
    // steps go on until Done holds or a generous deadline passes.
    template <class Pred>
    bool RunUntil(Pred Done, std::uint64_t Frames = 512) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Pump();
        while (!Done() && std::chrono::steady_clock::now() < deadline) {
            VirtualWaveAdvance(Frames);
            Pump();
            std::this_thread::yield();
        }
        return Done();
    }

    bool PlayToStop(std::uint64_t Frames = 512) {
        return RunUntil([this] { return Log.Count("stop") > 0; }, Frames);
    }

    std::vector<BYTE> Played() const { return VirtualWaveLastRecord().Played; }

    std::size_t ExceptionCount() {
        std::lock_guard<std::mutex> g(FExceptionsLock);
        return Exceptions.size();
    }

    std::vector<std::string> TakeExceptions() {
        std::lock_guard<std::mutex> g(FExceptionsLock);
        return std::exchange(Exceptions, {});
    }

    std::unique_ptr<TComponent> Owner;
    TTestSource* Source = nullptr;
    TMMWaveOut* Out = nullptr;
    TEventLog Log;
    std::function<void(PWaveHdr)> OnReady;
    std::thread::id Main;
    std::mutex FExceptionsLock;
    std::vector<std::string> Exceptions;
};
