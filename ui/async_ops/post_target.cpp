#include "ui/async_ops/post_target.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

namespace dolbrix {

// A plain child object of the window; posted calls are addressed to it. It needs no meta-object
// of its own: it is found again by name.
class PostAnchor : public QObject {
  public:
    static constexpr const char* NAME = "dolbrix_post_anchor";

    PostAnchor(QObject* window, std::shared_ptr<PostTarget> target)
        : QObject(window), target_(std::move(target)) {
        setObjectName(QString::fromLatin1(NAME));
        target_->anchor_ = this;
        // The window's own destructor runs before its children go; calls that arrive from
        // now on must not run against a half-destroyed window.
        QObject::connect(window, &QObject::destroyed, this, [t = target_] { t->detach(); });
    }

    // Clears the guard before QObject's destructor removes the calls still queued for us.
    ~PostAnchor() override { target_->detach(); }

    const std::shared_ptr<PostTarget>& target() const { return target_; }

  private:
    std::shared_ptr<PostTarget> target_;
};

std::shared_ptr<PostTarget> PostTarget::of(QObject* window) {
    if (window == nullptr) {
        return std::make_shared<PostTarget>();
    }
    for (QObject* child : window->children()) {
        if (child->objectName() == QLatin1String(PostAnchor::NAME)) {
            if (auto* anchor = dynamic_cast<PostAnchor*>(child)) {
                return anchor->target();
            }
        }
    }
    auto target = std::make_shared<PostTarget>();
    new PostAnchor(window, target);  // owned by the window
    return target;
}

bool PostTarget::post(std::function<void()> call) {
    if (!call) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (anchor_ == nullptr) {
        return false;
    }
    // Holding the lock keeps the anchor from being destroyed while the call is queued for it.
    return QMetaObject::invokeMethod(anchor_, std::move(call), Qt::QueuedConnection);
}

bool PostTarget::alive() const {
    std::lock_guard lock(mutex_);
    return anchor_ != nullptr;
}

void PostTarget::detach() noexcept {
    std::lock_guard lock(mutex_);
    anchor_ = nullptr;
}

}  // namespace dolbrix
