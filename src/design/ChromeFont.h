#pragma once

#include <QFont>
#include <QString>

class QPaintDevice;

namespace tolvane {

// The family the chrome face answers to (the first of chromeFaceNames() that Qt has), or empty.
QString chromeFaceFamily();
// The chrome face is registered or installed.
bool isChromeFaceAvailable();
// Forgets the face looked up so far and every font kept (here, in the tokens and in
// FontMetrics), so the next use builds them again; called after fonts were registered.
void forgetChromeFace();

// Fonts are built once per size and thread and kept until the fonts change: the chrome face is
// registered, the font database changes, or the system's fonts do (a theme change). Each change
// counts one here, so what was measured with the old fonts can tell it is stale.
quint64 fontGeneration();

// The chrome face at a size in points (one point is one logical pixel), upright, with the
// system's fixed-width face behind it for the characters it lacks (it has no ▾, ⚠ or ⇧). Only the
// fixed-width face while the chrome face is missing.
QFont chromeFont(double size);
// The system's fixed-width face at a size in points, regular weight.
QFont monoFont(double size);

namespace detail {
// A font kept per key for the calling thread (a font's engine belongs to the thread that used
// it), built afresh after the fonts changed.
QFont keptFont(int kind, double size, int weight, QFont (*build)(double size, int weight));
} // namespace detail

// Sizes the font in logical pixels: whole sizes as pixel sizes, fractional ones as the point size
// that gives them on the device (the primary screen when none is given).
void setFontSizePx(QFont& font, double px, const QPaintDevice* device = nullptr);

} // namespace tolvane
