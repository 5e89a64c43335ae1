// A look at the file system that a share whose server hangs could hold up for the client's
// whole timeout: made on a thread of its own, and waited for only so long; on a local disk, made
// on the spot.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace runtime {

// How long the window waits for a share before it takes the share for not ready.
inline constexpr std::chrono::milliseconds kShareWaitBound{400};

// How a file system answers a look: a local disk's at once, a network or FUSE mount's only when
// its server does, which may be never.
enum class Answering { Promptly, MayHang };

// Copies share what they know of stuck looks: a drive copied for a sort's run sees that its
// share hangs as the window's drive does.
class BoundedProbe {
public:
    explicit BoundedProbe(Answering answering = Answering::MayHang,
                          std::chrono::milliseconds bound = kShareWaitBound)
        : answering_(answering), bound_(bound), stuck_(std::make_shared<std::atomic<int>>(0))
    {
    }

    // The look's answer, or nothing when it outlasts the bound. While a look that outlasted it
    // is still waiting for the file system, none is started: a dead share holds up one thread,
    // and the caller not at all, however often it is asked.
    template <typename Look>
    std::optional<std::invoke_result_t<Look>> run(Look look) const
    {
        using Answer = std::invoke_result_t<Look>;
        struct Call {
            std::mutex mutex;
            std::condition_variable finished;
            std::optional<Answer> answer;
            bool abandoned = false;
        };
        if (stuck_->load() > 0) {
            return std::nullopt;
        }
        if (answering_ == Answering::Promptly) {
            return look();  // a thread for it would cost more than the look, every refresh tick
        }
        auto call = std::make_shared<Call>();
        std::thread([call, stuck = stuck_, look = std::move(look)]() mutable {
            Answer answer = look();
            const std::lock_guard lock(call->mutex);
            call->answer = std::move(answer);
            if (call->abandoned) {
                stuck->fetch_sub(1);
            }
            call->finished.notify_all();
        }).detach();
        std::unique_lock lock(call->mutex);
        if (!call->finished.wait_for(lock, bound_, [&] { return call->answer.has_value(); })) {
            call->abandoned = true;
            stuck_->fetch_add(1);
            return std::nullopt;
        }
        return std::move(call->answer);
    }

private:
    Answering answering_;
    std::chrono::milliseconds bound_;
    std::shared_ptr<std::atomic<int>> stuck_;
};

}  // namespace runtime
