#pragma once

#include "platform/WhisperEngine.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tolvane::whisper {

// Word timings from the decoder's cross-attention: the alignment heads are normalised and
// smoothed, averaged, and the cheapest monotone path through the tokens × audio frames matrix
// (dynamic time warping) tells when each token begins.

inline constexpr int kAudioFrames = 1500; // encoder frames of one 30 s window
inline constexpr double kSecondsPerFrame = 0.02;
inline constexpr int kMedianFilterWidth = 7;

// Encoder frames that hold `samples` 16 kHz samples of real audio (the rest is padding).
inline int audioFramesFor(size_t samples)
{
    return int(std::clamp<size_t>(samples / 320, 1, kAudioFrames));
}

struct TextToken {
    int id = 0;
    QByteArray bytes; // the token's text as raw bytes (a character may span tokens)
    float probability = 0.0f;
};

struct WordTimingInput {
    // The window's text tokens in spoken order: no special or timestamp tokens.
    std::vector<TextToken> tokens;
    // Per decoding step, the softmaxed cross-attention of every alignment head: [heads × 1500]
    // (WhisperDecoder::Output::lastAlignment). Step j is the one whose logits chose token j; the
    // step after the last token (the one that chose what ended the text) gives the last word's
    // end, and may be missing.
    std::vector<std::vector<float>> alignment;
    int heads = 0;
    // Encoder frames holding real audio (20 ms each, audioFramesFor); frames past it are padding.
    int audioFrames = kAudioFrames;
    // Added to every time: where the window starts in the decoded audio, in seconds.
    double timeOffset = 0.0;
    // The language writes without spaces between words: every character is a word.
    bool spaceless = false;
};

struct AlignedWord {
    WhisperWordTiming timing;
    int firstToken = 0; // index into WordTimingInput::tokens
    int tokenCount = 0;
};

// The words of the tokens, in spoken order, with start and end in seconds (monotone, each word
// at least one frame long) and the mean probability of their tokens. Empty when there are no
// tokens or no alignment rows.
std::vector<AlignedWord> alignWords(const WordTimingInput& input);
std::vector<WhisperWordTiming> wordTimings(const WordTimingInput& input);

// Languages written without spaces between words.
bool isSpacelessLanguage(const QString& code);

// --- steps, exposed for tests

// Median of `width` neighbours along each row of a [rows × columns] matrix, with the row
// reflected at its ends; rows no longer than width / 2 are left as they are.
std::vector<float> medianFilterRows(const std::vector<float>& matrix, int rows, int columns, int width);

// The cheapest path from (0, 0) to (rows-1, columns-1) through a [rows × columns] cost matrix,
// stepping right, down or diagonally; answers (row, column) pairs from start to end.
std::vector<std::pair<int, int>> dynamicTimeWarp(const std::vector<float>& cost, int rows, int columns);

// Groups tokens into the pieces that decode to whole characters, then into words, and merges
// punctuation into its neighbours. Each word: its text, its tokens, and the tokens its times
// come from (a merged mark takes no time of its own).
struct WordTokens {
    QString text;
    int firstToken = 0;
    int tokenCount = 0;
    int timedFirstToken = 0;
    int timedTokenCount = 0;
};
std::vector<WordTokens> splitWords(const std::vector<TextToken>& tokens, bool spaceless);

} // namespace tolvane::whisper
