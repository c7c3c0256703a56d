// The PulseAudio back end (libpulse, asynchronous API on a main loop run
// by the thread that waits on it; also serves PipeWire's pulse server).
// The wave mapper is the server's default sink; devices 0.. are the sinks,
// named by their descriptions. The server is the one libpulse finds by its
// own rules (PULSE_SERVER, the client configuration); it is never spawned.
#pragma once

#include <memory>

class TWaveBackend;

// True when a server accepts a connection within the connect deadline.
bool PulseServerAnswers();
std::shared_ptr<TWaveBackend> CreatePulseBackend();
// A back end that keeps its first connection (made within the connect
// deadline) for its queries and first stream; null when no server answers.
// Unresponsive, when given, tells whether a server took the connection and
// then did not answer (a stopped or hung server).
std::shared_ptr<TWaveBackend> ConnectPulseBackend(bool* Unresponsive = nullptr);
