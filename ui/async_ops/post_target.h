#pragma once
// Carries calls from any thread onto the UI thread, addressed to one window, and drops them
// once that window is gone.
//
// A worker never touches the window itself: it posts through a small anchor object that lives
// as a child of the window. The anchor's destructor clears the shared guard under a mutex
// before Qt tears the anchor down, and Qt removes calls still queued for an object when it is
// destroyed. So a post either reaches a live window or is dropped, whichever thread it comes
// from and whenever the window goes away.

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace dolbrix {

class PostAnchor;

class PostTarget {
  public:
    // The target of `window`, made on first use and shared by everything that posts to it, so
    // that all calls for one window run in the order in which they were posted. Call it on the
    // window's (the UI) thread. A null window gives a target that drops every call.
    static std::shared_ptr<PostTarget> of(QObject* window);

    // Any thread: queues `call` to run on the window's thread at the next turn of its event
    // loop, after the calls posted before it. Returns false, and drops the call, when the
    // window no longer exists; a call dropped later, because the window went away before it
    // ran, is destroyed without running.
    bool post(std::function<void()> call);

    // Any thread: whether the window still exists (a snapshot; it can go away right after).
    bool alive() const;

    PostTarget() = default;
    PostTarget(const PostTarget&) = delete;
    PostTarget& operator=(const PostTarget&) = delete;

  private:
    friend class PostAnchor;
    void detach() noexcept;

    mutable std::mutex mutex_;
    PostAnchor* anchor_ = nullptr;
};

}  // namespace dolbrix
