// One answer a device for a command, asked once: on a share every look is a request to its server.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>

namespace runtime {

// What a command has learnt of each file system it copies from or to, from any thread. The first
// thread to ask about a device asks the file system; the others wait for its answer.
class DeviceAnswers {
public:
    template <typename Ask>
    bool answer(dev_t device, Ask ask) const
    {
        const std::lock_guard lock(mutex_);
        const auto known = known_.find(device);
        if (known != known_.end()) {
            return known->second;
        }
        const bool answer = ask();
        known_.emplace(device, answer);
        return answer;
    }
    // The device's answer where one was given already: nothing is asked.
    std::optional<bool> known(dev_t device) const
    {
        const std::lock_guard lock(mutex_);
        const auto known = known_.find(device);
        return known != known_.end() ? std::optional<bool>(known->second) : std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<dev_t, bool> known_;  // under mutex_
};

}  // namespace runtime
