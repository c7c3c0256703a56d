// Single keys typed on the controlling terminal, read on a thread of its own.
//
// While a TTerminalKeys lives, the terminal has line editing and echo off
// (signals from the keyboard, output processing and everything else as they
// were); its destructor puts the saved settings back. RestoreTerminalModes
// does the same at once from anywhere, a signal handler or a terminate
// handler included, for the ways out that run no destructor. An uncaught
// exception restores the terminal before the process aborts. Job control
// works as usual: Ctrl-Z puts the settings back before the process stops,
// and continuing in the foreground takes the key mode again (the process
// handles SIGTSTP and SIGCONT while a TTerminalKeys lives); in the
// background no key is read.
//
// Keys are decoded from the bytes read: a printable byte is its own code,
// the cursor keys (CSI or SS3 sequences, with or without modifiers) are the
// Key* codes below; other sequences and control bytes are dropped. OnKey
// runs on the reader thread, once per key, in the order typed; it may lock,
// allocate or post a message to the main loop.
#pragma once

#include <functional>
#include <memory>
#include <thread>

constexpr int KeyUp = 0x101;
constexpr int KeyDown = 0x102;
constexpr int KeyRight = 0x103;
constexpr int KeyLeft = 0x104;

class TTerminalKeys {
public:
    // The terminal to read: standard input when it is one; when standard
    // input carries data (InputIsData) or is no terminal, /dev/tty when
    // InputIsData. Null when there is no terminal, when the process is not
    // in the terminal's foreground, or when its settings cannot be changed.
    static std::unique_ptr<TTerminalKeys> Open(bool InputIsData, std::function<void(int Key)> OnKey);

    ~TTerminalKeys();
    TTerminalKeys(const TTerminalKeys&) = delete;
    TTerminalKeys& operator=(const TTerminalKeys&) = delete;

private:
    TTerminalKeys(int Fd, bool OwnFd, std::function<void(int)> OnKey);
    void Read();

    int FFd;
    bool FOwnFd;
    int FWakeFd = -1;
    std::function<void(int)> FOnKey;
    std::thread FThread;
};

// Puts back the settings of the terminal a TTerminalKeys changed, if any.
// Async-signal-safe; harmless when nothing was changed or it ran before.
void RestoreTerminalModes() noexcept;

// The keys in Bytes, decoded as TTerminalKeys does (Used: the bytes taken;
// an incomplete escape sequence at the end is left unless Final).
template <typename Out>
std::size_t DecodeKeys(const unsigned char* Bytes, std::size_t Count, bool Final, Out&& Emit);

// ---- implementation of the template --------------------------------------------------

template <typename Out>
std::size_t DecodeKeys(const unsigned char* Bytes, std::size_t Count, bool Final, Out&& Emit) {
    std::size_t i = 0;
    while (i < Count) {
        const unsigned char b = Bytes[i];
        if (b != 0x1b) {
            if (b >= 0x20 && b < 0x7f) Emit(static_cast<int>(b));
            ++i;
            continue;
        }
        // ESC: CSI ("ESC [" parameters, final byte) or SS3 ("ESC O" final byte).
        if (i + 1 >= Count) {
            if (!Final) return i;
            ++i;
            continue;
        }
        const unsigned char kind = Bytes[i + 1];
        if (kind != '[' && kind != 'O') {
            i += 1;  // a lone ESC (or Alt + key): dropped
            continue;
        }
        std::size_t j = i + 2;
        while (j < Count && Bytes[j] >= 0x20 && Bytes[j] < 0x40) ++j;
        if (j >= Count) {
            if (!Final) return i;
            i = Count;
            continue;
        }
        switch (Bytes[j]) {
            case 'A':
                Emit(KeyUp);
                break;
            case 'B':
                Emit(KeyDown);
                break;
            case 'C':
                Emit(KeyRight);
                break;
            case 'D':
                Emit(KeyLeft);
                break;
            default:
                break;
        }
        i = j + 1;
    }
    return i;
}
