#pragma once

#include "platform/WhisperEngine.h"

#include <memory>
#include <span>
#include <vector>

namespace tolvane::whisper {

class WhisperModel;
class WhisperTokenizer;

// The model as decoding sees it: a window of at most 30 s of audio opens a token session whose
// feed answers the next-token logits. Decoding rules are tested through scripted sources.
class WindowTokens {
public:
    virtual ~WindowTokens() = default;
    struct Step {
        std::vector<float> logits;    // of the last token fed: [vocabulary]
        std::vector<float> alignment; // each alignment head's cross-attention of the last token fed: [heads × 1500], or empty
    };
    virtual Step feed(const std::vector<int>& tokens) = 0;
    virtual int length() const = 0;
    // Forgets every token after the first `count`.
    virtual void rewind(int count) = 0;
};

class WindowSource {
public:
    virtual ~WindowSource() = default;
    virtual std::unique_ptr<WindowTokens> open(std::span<const float> window) const = 0;
};

// The native forward pass as a window source.
std::shared_ptr<WindowSource> modelWindowSource(std::shared_ptr<const WhisperModel> model);

// Decodes 16 kHz mono samples (time 0 is the first sample) with the settings, falling back to
// generation_config.json's defaults where a setting is left open. Results come one per decoded
// stretch of audio (the whole audio, or each voice-activity chunk), in time order. earlyStop is
// asked between tokens; when it answers true the window in progress ends there and what was
// decoded so far is answered. Throws ModelFormatError when the model and tokenizer disagree.
std::vector<WhisperResult> decodeSamples(const WindowSource& source, const WhisperTokenizer& tokenizer,
                                         std::span<const float> samples, const WhisperDecodingSettings& settings,
                                         const WhisperEarlyStop& earlyStop);

std::vector<WhisperResult> decodeSamples(std::shared_ptr<const WhisperModel> model, const WhisperTokenizer& tokenizer,
                                         std::span<const float> samples, const WhisperDecodingSettings& settings,
                                         const WhisperEarlyStop& earlyStop);

// zlib-compressed size over raw size of a text's UTF-8 bytes, inverted: repetitive text scores high.
double compressionRatio(const QString& text);

} // namespace tolvane::whisper
