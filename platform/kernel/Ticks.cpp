/*
 * Takes both tick counts from steady_clock, which wall-clock changes do not move; the 32-bit count
 * is the low half of the other.
 */
#include "platform/kernel/Ticks.h"

#include <chrono>
#include <thread>

std::uint64_t GetTickCount64() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD Ms) {
    if (Ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}
