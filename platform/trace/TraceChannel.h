// The local channel to an external trace viewer.
//
// A viewer listens on a Unix-domain stream socket named "TDebugForm" in the
// user's runtime directory ($XDG_RUNTIME_DIR, which belongs to the user and
// is closed to others); without a runtime directory there is no viewer.
// Every fragment travels on a connection of its own:
//
//   sender -> viewer   1 byte   n, the length of the text (0..255)
//                      n bytes  the text (any bytes)
//   viewer -> sender   1 byte   any value, written once the viewer has
//                               handled the fragment
//
// so a delivery returns only after the viewer has handled the fragment. A
// viewer that is not run by the same user is not talked to, and a viewer that
// does not answer within TraceReplyTimeoutMs is given up.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

constexpr const char* TraceViewerName = "TDebugForm";
constexpr std::size_t MaxTraceFragment = 255;
constexpr int TraceReplyTimeoutMs = 5000;

// "<runtime directory>/TDebugForm", or empty when there is no runtime directory.
std::string TraceViewerPath();

// Looks for the viewer (one connection attempt) and, when it answers,
// delivers the first 255 bytes of Text followed by Tail and waits for its
// reply. False when there is no viewer or the delivery failed.
bool DeliverTraceFragment(std::string_view Text, std::string_view Tail = {});

// The viewer side of the channel: listens at a path and hands each fragment
// to a handler on a thread of its own, one fragment at a time, before the
// sender is released. For tests and for a viewer program.
class TTraceViewer {
public:
    using THandler = std::function<void(const std::string& Fragment)>;

    // Replaces whatever socket is at Path. Listening() tells whether it worked.
    TTraceViewer(std::string Path, THandler Handler);
    ~TTraceViewer();
    TTraceViewer(const TTraceViewer&) = delete;
    TTraceViewer& operator=(const TTraceViewer&) = delete;

    bool Listening() const;
    const std::string& Path() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
