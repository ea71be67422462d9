#pragma once

#include <utility>
#include <vector>

// Takes the items of queue that pred picks out of it, in their order: a
// handler run for them afterwards may change the queue freely.
template <typename Queue, typename Pred>
std::vector<typename Queue::value_type> takeIf(Queue &queue, Pred pred)
{
    std::vector<typename Queue::value_type> taken;
    for (auto it = queue.begin(); it != queue.end();) {
        if (pred(*it)) {
            taken.push_back(std::move(*it));
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}
