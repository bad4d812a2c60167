#pragma once

#include <functional>

namespace tolvane::QtAudioLifetime {

// Qt Multimedia's PulseAudio engine goes with the process's statics, after the application
// object; a sink or source still open by then crashes the exit inside libpulse. Whatever holds
// one says so here, and the application object's destructor releases them all (as a Qt post
// routine), before anything of Qt Multimedia is torn down.

// `release` closes what `owner` holds; it may call drop. Replaces an earlier hold of the owner.
void hold(const void* owner, std::function<void()> release);
// The owner has closed what it held.
void drop(const void* owner);

} // namespace tolvane::QtAudioLifetime
