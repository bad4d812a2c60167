#include "platform/linux/AudioStreamLifetime.h"

#include <QCoreApplication>
#include <map>
#include <mutex>

namespace tolvane::AudioStreamLifetime {

namespace {

struct Held {
    std::mutex mutex;
    std::map<const void*, std::function<void()>> releases;
    bool routineAdded = false;
};

// Never destroyed: owners that are statics themselves drop out after the other statics went.
Held& held()
{
    static auto* state = new Held;
    return *state;
}

void releaseAtExit()
{
    std::map<const void*, std::function<void()>> releases;
    {
        std::lock_guard lock(held().mutex);
        releases.swap(held().releases);
        held().routineAdded = false; // a later application object gets the routine again
    }
    for (auto& [owner, release] : releases)
        release();
}

} // namespace

void hold(const void* owner, std::function<void()> release)
{
    auto& state = held();
    std::lock_guard lock(state.mutex);
    state.releases[owner] = std::move(release);
    if (!state.routineAdded) {
        state.routineAdded = true;
        qAddPostRoutine(releaseAtExit);
    }
}

void drop(const void* owner)
{
    auto& state = held();
    std::lock_guard lock(state.mutex);
    state.releases.erase(owner);
}

} // namespace tolvane::AudioStreamLifetime
