#pragma once

#include <functional>

namespace tolvane::AudioStreamLifetime {

// An audio stream still open when the process exits would keep its loop thread calling into
// objects that the exit is tearing down. Whatever holds one says so here, and the application
// object's destructor closes them all (as a Qt post routine), while everything is still alive.

// `release` closes what `owner` holds; it may call drop. Replaces an earlier hold of the owner.
void hold(const void* owner, std::function<void()> release);
// The owner has closed what it held.
void drop(const void* owner);

} // namespace tolvane::AudioStreamLifetime
