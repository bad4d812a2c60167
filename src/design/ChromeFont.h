#pragma once

#include <QFont>
#include <QString>

class QPaintDevice;

namespace tolvane {

// The family the chrome face answers to (the first of chromeFaceNames() that Qt has), or empty.
QString chromeFaceFamily();
// The chrome face is registered or installed.
bool isChromeFaceAvailable();
// Forgets the face looked up so far, so the next use looks again; called after fonts were
// registered.
void forgetChromeFace();

// The chrome face at a size in points (one point is one logical pixel), upright, with the
// system's fixed-width face behind it for the characters it lacks (it has no ▾, ⚠ or ⇧). Only the
// fixed-width face while the chrome face is missing. Build it at each use: a font kept from
// before registration would keep the fallback.
QFont chromeFont(double size);
// The system's fixed-width face at a size in points, regular weight.
QFont monoFont(double size);

// Sizes the font in logical pixels: whole sizes as pixel sizes, fractional ones as the point size
// that gives them on the device (the primary screen when none is given).
void setFontSizePx(QFont& font, double px, const QPaintDevice* device = nullptr);

} // namespace tolvane
