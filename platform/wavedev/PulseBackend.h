// The PulseAudio back end (libpulse, asynchronous API on a main loop run
// by the thread that waits on it; also serves PipeWire's pulse server).
// The wave mapper is the server's default sink; devices 0.. are the sinks,
// named by their descriptions. The server is the one libpulse finds by its
// own rules (PULSE_SERVER, the client configuration); it is never spawned.
#pragma once

#include <chrono>
#include <memory>

class TWaveBackend;

// How long an open stream whose server went away waits for it (or a new
// default server) to come back before it fails; 0: it fails at once. The
// stream then goes on from the first frame the old server had not reported
// played. 3 s unless set. Any thread; takes effect at the next open.
void PulseSetReconnectWindow(std::chrono::milliseconds Window);

// True when a server accepts a connection within the connect deadline.
bool PulseServerAnswers();
std::shared_ptr<TWaveBackend> CreatePulseBackend();
// A back end that keeps its first connection (made within the connect
// deadline) for its queries and first stream; null when no server answers.
// Unresponsive, when given, tells whether a server took the connection and
// then did not answer (a stopped or hung server).
std::shared_ptr<TWaveBackend> ConnectPulseBackend(bool* Unresponsive = nullptr);
