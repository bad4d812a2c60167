#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace tolvane {

enum class SettingsPage : std::uint8_t;

// The picture harnesses: each runs only when its developer key is set.
namespace SettingsSnapshotHarness {
// Selects pages with the selector and writes their pictures, once per process, when the
// snapshot key is set. Stand-in: does nothing.
void runIfRequested(const std::function<void(SettingsPage)>& select);
} // namespace SettingsSnapshotHarness

namespace VerifyNavHarness {
// The navigation harness's first step, writing into outputFolder.
void start(const QString& outputFolder);
} // namespace VerifyNavHarness

} // namespace tolvane
